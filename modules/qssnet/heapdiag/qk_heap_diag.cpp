// The heap and pool diagnostic operations and the binary heap's self test. The usage relay: a tool's call
// (op 610) asks the agent by a notification and sleeps until the agent's
// answer (op 611) wakes it, 25 records at a time, one collection at a time.
#include <cstring>
#include <iterator>

#include <hsw/qk_dpa_indirect.h>
#include <hsw/qvs_trq.h>

#include "agent/qk_dpa_ops.h"
#include "heapdiag/qk_heap_diag.h"
#include "pipeline/qk_pipeline_log.h"
#include "platform/qk_platform_vmk.h"
#include "qk_binheap.h"
#include "qk_heap.h"
#include "qk_mempool.h"
#include "qk_byteorder.h"

namespace {

// The relay state, under qk_heap_relay_lock.
struct qk_heap_usage_relay_t {
    uint16_t in_progress;
    uint16_t delivered;
    uint64_t instance;
    uint8_t waiting;   // a tool's call sleeps on the answer chunk
    uint8_t answered;  // the answer chunk holds an answer for it
    uint8_t answer[QK_HEAP_USAGE_CHUNK_SIZE];
};

vmk_Lock qk_heap_relay_lock = VMK_LOCK_INVALID;
qk_heap_usage_relay_t qk_heap_usage;

vmk_WorldEventID relay_event(void)
{
    return (vmk_WorldEventID)qk_heap_usage.answer;
}

// The name of a record, terminated within its 16-byte field before use.
void record_name(const uint8_t *field, char out[16])
{
    memcpy(out, field, 16);
    out[15] = 0;
}

void relay_end(void)
{
    qk_heap_usage.in_progress = 0;
    qk_heap_usage.delivered = 0;
}

// The binary heap's self test (none in this build: it answers all ones).
uint32_t qk_bh_unit_test_op(uint32_t)
{
    return (uint32_t)qk_bh_unit_test();
}

#define OP(op, name, fn, size) {op, name, nullptr, fn, nullptr, nullptr, size, 0}
const qk_dpa_op_impl qk_heap_diag_rows[] = {
    OP(298, "qk_get_heap_info", qk_get_heap_info, QK_HEAP_INFO_SIZE),
    OP(299, "qk_get_mempool_info", qk_get_mempool_info, QK_MEMPOOL_INFO_SIZE),
    OP(610, "qk_get_dpa_heap_usage", qk_get_dpa_heap_usage, QK_HEAP_USAGE_CHUNK_SIZE),
    OP(611, "qk_set_dpa_heap_usage", qk_set_dpa_heap_usage, QK_HEAP_USAGE_CHUNK_SIZE),
    OP(831, "qk_get_dp_heap_usage", qk_get_dp_heap_usage, QK_HEAP_USAGE_CHUNK_SIZE),
    OP(1002, "qk_get_heap_tracing", qk_get_heap_tracing, 4),
    OP(1003, "qk_set_heap_tracing", qk_set_heap_tracing, 4),
    {1080, "qk_bh_unit_test", qk_bh_unit_test_op, nullptr, nullptr, nullptr, 0, 0},
};
#undef OP

}  // namespace

uint32_t qk_heap_diag_init(void)
{
    memset(&qk_heap_usage, 0, sizeof(qk_heap_usage));
    if (qk_heap_relay_lock == VMK_LOCK_INVALID) {
        vmk_SpinlockCreateProps props = {};
        props.moduleID = qk_platform_get_module_id();
        props.heapID = vmk_ModuleGetHeapID(props.moduleID);
        vmk_NameInitialize(&props.name, "qk_dpa_heap_usage");
        props.type = VMK_SPINLOCK;
        props.domain = qk_dp_lock_class;
        props.rank = VMK_SPINLOCK_UNRANKED;
        if (vmk_SpinlockCreate(&props, &qk_heap_relay_lock) != VMK_OK)
            return 1;
    }
    if (qk_dpa_op_register(qk_heap_diag_rows, (uint32_t)std::size(qk_heap_diag_rows)) != 0) {
        vmk_SpinlockDestroy(qk_heap_relay_lock);
        qk_heap_relay_lock = VMK_LOCK_INVALID;
        return 1;
    }
    return 0;
}

void qk_heap_diag_exit(void)
{
    qk_dpa_op_unregister(qk_heap_diag_rows, (uint32_t)std::size(qk_heap_diag_rows));
    if (qk_heap_relay_lock != VMK_LOCK_INVALID) {
        vmk_SpinlockDestroy(qk_heap_relay_lock);
        qk_heap_relay_lock = VMK_LOCK_INVALID;
    }
}

uint32_t qk_get_heap_info(uint32_t, void *buf)
{
    if (!buf)
        return QK_DPA_STATUS_INVALID;
    uint8_t *b = static_cast<uint8_t *>(buf);
    char name[16];
    record_name(b + 88, name);
    qk_heap_t *h = qk_heap_find_next(name[0] ? qk_heap_find(name) : nullptr);
    if (!h)
        return QK_DPA_STATUS_NOENT;
    const uint64_t v[11] = {h->objects,   h->bytes,     h->denied,    h->denied_bytes, h->max_obj,   h->max_bytes,
                            h->min_bytes, h->null_ptrs, h->bad_magic, h->bad_redzone,  h->wrong_heap};
    for (uint32_t i = 0; i < 11; i++)
        qk_put_host64(b + (i * 8), v[i]);
    memset(b + 88, 0, 16);
    memcpy(b + 88, h->name, strnlen(h->name, 15));
    return QK_DPA_STATUS_OK;
}

uint32_t qk_get_mempool_info(uint32_t, void *buf)
{
    if (!buf)
        return QK_DPA_STATUS_INVALID;
    uint8_t *b = static_cast<uint8_t *>(buf);
    char name[16];
    record_name(b + 80, name);
    qk_mempool_t *p = qk_mempool_find_next(name[0] ? qk_mempool_find(name) : nullptr);
    if (!p)
        return QK_DPA_STATUS_NOENT;
    const uint64_t v[10] = {p->objsize, p->pagesize,      p->objs_per_page, p->total_pages, p->min,
                            p->max,     p->total_objects, p->avail_objects, p->lwm,         p->hwm};
    for (uint32_t i = 0; i < 10; i++)
        qk_put_host64(b + (i * 8), v[i]);
    memset(b + 80, 0, 16);
    memcpy(b + 80, p->name, strnlen(p->name, 15));
    return QK_DPA_STATUS_OK;
}

uint32_t qk_get_dp_heap_usage(uint32_t, void *buf)
{
    if (!buf)
        return QK_DPA_STATUS_INVALID;
    char name[16];
    record_name(static_cast<const uint8_t *>(buf) + QK_HEAP_USAGE_NAME_OFFSET, name);
    if (name[0]) {
        QK_PKT_LOG(0x10, "%s: Heap Trace Not supported ", __func__);
        return QK_DPA_STATUS_FAIL;
    }
    QK_PKT_LOG(0x01, "%s: Heap Info Invalid ", __func__);
    return QK_DPA_STATUS_INVALID;
}

uint32_t qk_get_heap_tracing(uint32_t, void *buf)
{
    if (!buf)
        return QK_DPA_STATUS_INVALID;
    uint32_t on = (uint32_t)qk_heap_is_trace_enabled();
    memcpy(buf, &on, 4);
    return QK_DPA_STATUS_OK;
}

uint32_t qk_set_heap_tracing(uint32_t, void *buf)
{
    if (!buf)
        return QK_DPA_STATUS_INVALID;
    uint32_t v;
    memcpy(&v, buf, 4);
    if (v == 0)
        return (uint32_t)qk_heap_disable_tracing();
    return (uint32_t)qk_heap_enable_tracing();
}

uint32_t qk_get_dpa_heap_usage(uint32_t, void *buf)
{
    if (!buf)
        return QK_DPA_STATUS_INVALID;
    uint8_t *req = static_cast<uint8_t *>(buf);
    uint32_t count = qk_get_host32(req);
    if (count > QK_HEAP_USAGE_RECORDS)
        return QK_DPA_STATUS_INVALID;
    char name[16];
    record_name(req + QK_HEAP_USAGE_NAME_OFFSET, name);
    qk_heap_usage_relay_t &r = qk_heap_usage;

    vmk_SpinlockLock(qk_heap_relay_lock);
    if (!r.in_progress) {
        if (!name[0]) {
            r.instance++;
            qk_put_host64(r.answer + 8, r.instance);
        }
        r.in_progress = 1;
    } else if (!name[0]) {
        uint64_t cursor = qk_get_host64(req + 8);
        if (cursor == 0) {
            qk_put_host64(req + 8, r.delivered);
            vmk_SpinlockUnlock(qk_heap_relay_lock);
            return QK_DPA_STATUS_NOENT;
        }
        if (cursor < r.delivered) {
            QK_PKT_LOG(0x10, " HSWCMD Heap COLLECTION IN PROGRESS");
            vmk_SpinlockUnlock(qk_heap_relay_lock);
            return QK_DPA_STATUS_FAIL;
        }
        QK_PKT_LOG(0x10, "The execution instance could have died");
        r.delivered = 0;
    }

    uint8_t note[QK_HEAP_USAGE_NOTIFY_SIZE] = {};
    memcpy(note, req, 8);
    qk_put_host64(note + 8, r.instance);
    memcpy(note + 16, name, 16);
    if (qk_dp_send_notify(QK_NOTIFY_DPA_HEAP_USAGE, note, sizeof(note)) != 0) {
        QK_PKT_LOG(0x10, "%s Notification send failed", __func__);
        relay_end();
        vmk_SpinlockUnlock(qk_heap_relay_lock);
        return QK_DPA_STATUS_FAIL;
    }
    r.waiting = 1;
    r.answered = 0;
    qk_platform_thread_wait(relay_event(), QK_HEAP_USAGE_WAIT_MS, &qk_heap_relay_lock);

    vmk_SpinlockLock(qk_heap_relay_lock);
    r.waiting = 0;
    if (!r.answered) {
        QK_PKT_LOG(0x10, "%s Thread woken up before info received from DPA ", __func__);
        relay_end();
        vmk_SpinlockUnlock(qk_heap_relay_lock);
        return QK_DPA_STATUS_FAIL;
    }
    r.answered = 0;
    uint32_t n = qk_get_host32(r.answer);
    uint32_t done = qk_get_host32(r.answer + 4);
    memcpy(req + QK_HEAP_USAGE_NAME_OFFSET, r.answer + QK_HEAP_USAGE_NAME_OFFSET, 16);
    memcpy(req, r.answer, 8);
    memcpy(req + 16, r.answer + 16, (size_t)n * QK_HEAP_USAGE_RECORD_SIZE);
    if (done)
        relay_end();
    else
        r.delivered = (uint16_t)(r.delivered + n);
    vmk_SpinlockUnlock(qk_heap_relay_lock);
    return QK_DPA_STATUS_OK;
}

uint32_t qk_set_dpa_heap_usage(uint32_t, void *buf)
{
    if (!buf)
        return QK_DPA_STATUS_INVALID;
    const uint8_t *ans = static_cast<const uint8_t *>(buf);
    qk_heap_usage_relay_t &r = qk_heap_usage;
    vmk_SpinlockLock(qk_heap_relay_lock);
    // More records than the answer chunk holds end the collection.
    if (qk_get_host32(ans) > QK_HEAP_USAGE_RECORDS) {
        relay_end();
        vmk_SpinlockUnlock(qk_heap_relay_lock);
        return QK_DPA_STATUS_INVALID;
    }
    if (qk_get_host64(ans + 8) != qk_get_host64(r.answer + 8)) {
        QK_PKT_LOG(0x10, "Hswcmd and DPA Notification instances are different");
        relay_end();
        vmk_SpinlockUnlock(qk_heap_relay_lock);
        return QK_DPA_STATUS_INVALID;
    }
    if (!r.waiting) {
        QK_PKT_LOG(0x10, "No thread to wakeup");
        relay_end();
        vmk_SpinlockUnlock(qk_heap_relay_lock);
        return QK_DPA_STATUS_FAIL;
    }
    uint32_t n = qk_get_host32(ans);
    memcpy(r.answer, ans, 8);
    memcpy(r.answer + 16, ans + 16, (size_t)n * QK_HEAP_USAGE_RECORD_SIZE);
    memcpy(r.answer + QK_HEAP_USAGE_NAME_OFFSET, ans + QK_HEAP_USAGE_NAME_OFFSET, 16);
    r.answered = 1;
    qk_platform_thread_wakeup(relay_event());
    vmk_SpinlockUnlock(qk_heap_relay_lock);
    return QK_DPA_STATUS_OK;
}
