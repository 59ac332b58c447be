// The NetFlow heap and the NetFlow agent's logging helper.
#include "qk_nf_heap.h"

#include <hsw/qkdebug_level.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "qk_log.h"
#include "qkdebug_flags.h"

// Wraps one heap so that each block it hands out is zeroed and counted under its class, and gives
// the same code a log helper with a fixed buffer. qk_nf_heap_init has to succeed first: until then
// an allocation logs an error and yields null.
qk_heap_t *qk_nf_heap = nullptr;
int32_t qk_nf_heap_counters[QK_NF_MEM_CLASSES];

int qk_nf_heap_init(void)
{
    if (qk_nf_heap)
        return 1;
    qk_nf_heap = qk_heap_create("netflow_agent", QK_NF_HEAP_INITIAL, QK_NF_HEAP_MAX);
    return qk_nf_heap ? 0 : 1;
}

void qk_nf_heap_exit(void)
{
    if (qk_nf_heap)
        qk_heap_destroy(qk_nf_heap, 1);
    // Cleared so that later allocations fail cleanly and qk_nf_heap_init can build a new heap.
    qk_nf_heap = nullptr;
}

void *qk_nf_heap_alloc(const char *caller, uint32_t mem_class, uint32_t size)
{
    if (!qk_nf_heap) {
        qk_nf_agent_dbgs(1, "%s():%d %s: Netflow memory alloc without heap init\n", __func__, __LINE__, caller);
        return nullptr;
    }
    void *p = qk_heap_alloc_internal(qk_nf_heap, size, caller, __LINE__);
    if (!p) {
        qk_nf_agent_dbgs(1, "%s():%d %s: Netflow memory alloc failed for type: %d, size: %d\n", __func__, __LINE__,
                         caller, (int)mem_class, (int)size);
        return nullptr;
    }
    memset(p, 0, size);
    // A class outside the counters still gets its block but is not counted. Pass the same class to
    // the free, or the counters drift.
    if (mem_class < QK_NF_MEM_CLASSES)
        qk_nf_heap_counters[mem_class]++;
    return p;
}

void qk_nf_heap_free(const char *, uint32_t mem_class, void *block)
{
    if (!block)
        return;
    qk_heap_free(qk_nf_heap, block);
    if (mem_class < QK_NF_MEM_CLASSES)
        qk_nf_heap_counters[mem_class]--;
}

void qk_nf_agent_dbgs(uint32_t level, const char *format, ...)
{
    if (!(QK_LOG_FLAGS(qk_debug_print_qknfagent) & 0xFFu & (level ? QKDEBUG_ERROR : QKDEBUG_DEBUG)))
        return;  // nothing formatted for a level that is off
    char text[128];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    // The text goes through "%s" so that a percent sign in it is not taken for a conversion.
    if (level)
        QK_LOG(qk_debug_print_qknfagent, QKDEBUG_ERROR, "%s", text);
    else
        QK_LOG(qk_debug_print_qknfagent, QKDEBUG_DEBUG, "%s", text);
}

int qk_nf_alloc_tlv_struct_from_heap(void **out, const void *tlv, int (*size_fn)(const void *tlv, int length),
                                     int length)
{
    // Without a size function the size is 0, which like a negative one returns 1 and leaves *out
    // untouched.
    int size = size_fn ? size_fn(tlv, length) : 0;
    if (size <= 0)
        return 1;
    qk_nf_agent_dbgs(0, "Netflow Heap Alloc Size: %d", size);
    *out = qk_nf_heap_alloc(__func__, QK_NF_MEM_BUF, (uint32_t)size);
    return 0;
}
