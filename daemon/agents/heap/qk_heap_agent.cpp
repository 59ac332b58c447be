// The heap-statistics agent: the data path asks (notification 30) for the
// daemon's heap usage page by page and is answered with operation 611.
#include "qk_heap_agent.h"

#include <cstring>

#include <hsw/qk_dpa_indirect.h>

#include "framework/qk_agent.h"
#include "qk_byteorder.h"
#include "dpa_call.h"
#include "qk_heap.h"
#include "qk_log.h"
#include "framework/qk_notify.h"
#include "qkdebug_flags.h"

namespace {

// The request: {u32 cursor, u32 unused, u32 identification[2], char name[16]}.
constexpr uint32_t REQ_CURSOR = 0, REQ_IDENT = 8, REQ_NAME = 16;
// The word at 4 is set to 1 when there is no heap to report.
constexpr uint32_t ANS_MORE_DONE = 4, ANS_IDENT = 8;

// One record of the answer (host order, 32-bit call-trace words):
// {size, line, caller[64], trace[7], heap name[16], reserved}.
void put_record(uint8_t *r, const qk_heap_usage_record_t &u)
{
    qk_put_host32(r, u.size);
    qk_put_host32(r + 4, u.line);
    memcpy(r + 8, u.caller, QK_HEAP_CALLER_SIZE);
    // Only the low 32 bits of each trace address fit the record.
    for (uint32_t i = 0; i < QK_HEAP_TRACE_DEPTH; i++)
        qk_put_host32(r + 72 + 4 * i, (uint32_t)(uintptr_t)u.trace[i]);
    memcpy(r + 100, u.heap_name, QK_HEAP_NAME_SIZE);
}
// 100 + 16 + 4 = 120 bytes. The last word is not written and stays zero from the cleared answer.
static_assert(100 + QK_HEAP_NAME_SIZE + 4 == QK_HEAP_USAGE_RECORD_SIZE);

}  // namespace

// Answers one page per request and keeps no state between them: the cursor and heap name in the
// request say where to go on. It returns 0 in every case, and a failed send is only logged.
int qk_heap_hndl(void *data)
{
    if (!data) {
        QK_LOG(qk_debug_print_qkdpanotify, QKDEBUG_DEBUG, "%s: NULL data\n", "qk_heap_hndl");
        return 0;
    }
    const uint8_t *rq = (const uint8_t *)data;
    uint32_t cursor;
    memcpy(&cursor, rq + REQ_CURSOR, 4);
    char name[QK_HEAP_NAME_SIZE + 1];
    memcpy(name, rq + REQ_NAME, QK_HEAP_NAME_SIZE);
    // A name may fill all 16 bytes, so the terminator needs a byte of its own.
    name[QK_HEAP_NAME_SIZE] = 0;

    uint8_t answer[QK_HEAP_USAGE_ANSWER_SIZE];
    memset(answer, 0, sizeof answer);
    memcpy(answer + ANS_IDENT, rq + REQ_IDENT, 8);
    memcpy(answer + QK_HEAP_USAGE_NAME_AT, rq + REQ_NAME, QK_HEAP_NAME_SIZE);

    qk_heap_t *heap = name[0] ? qk_heap_find(name) : nullptr;
    // A cursor below the page size moves on to the heap after the named one, while a larger one
    // stays on the named heap for its next page. An empty name starts from null.
    if (cursor <= QK_HEAP_USAGE_RECORDS - 1)
        heap = qk_heap_find_next(heap);
    if (heap) {
        qk_heap_usage_t report;
        memset(&report, 0, sizeof report);
        // The count carries the cursor into the dump and comes back as the value for the answer.
        report.count = cursor;
        memcpy(report.name, heap->name, QK_HEAP_NAME_SIZE);
        qk_put_host32(answer, cursor);
        memcpy(answer + QK_HEAP_USAGE_NAME_AT, heap->name, QK_HEAP_NAME_SIZE);
        // Held only while the report is filled, not during the call to the data path.
        qk_spin_lock(&qk_heap_usage_lock);
        qk_dump_heap_info(heap, &report);
        qk_spin_unlock(&qk_heap_usage_lock);
        // The count can exceed one page, so the copy is limited to the records the report holds.
        uint32_t n = report.count < QK_HEAP_USAGE_RECORDS ? report.count : QK_HEAP_USAGE_RECORDS;
        for (uint32_t i = 0; i < n; i++)
            put_record(answer + QK_HEAP_USAGE_RECORDS_AT + i * QK_HEAP_USAGE_RECORD_SIZE, report.records[i]);
        qk_put_host32(answer, report.count);
    } else {
        qk_put_host32(answer + ANS_MORE_DONE, 1);
    }
    if (qk_dpa_call_indirect_simple(QK_OP_SET_DPA_HEAP_USAGE, 0, QK_DPA_FLAG_IN, answer, sizeof answer) !=
        QK_DPA_STATUS_OK)
        QK_LOG(qk_debug_print_qkdpanotify, QKDEBUG_DEBUG, "dpa_qk_set_dpa__heap_usage FAILURE\n");
    return 0;
}

int qk_heap_agent_init(void)
{
    qk_dpa_register_notification({QK_DP_NOTIFY_HEAP_STATS, qk_heap_hndl, 36});
    return 0;
}

void qk_heap_agent_exit(void) {}
