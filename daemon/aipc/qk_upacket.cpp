#include "qk_upacket.h"

#include <cstring>

#include "qk_assert.h"
#include "qk_log.h"
#include "qk_mempool.h"
#include "qkdebug_flags.h"
#include <hsw/qkdebug_level.h>

qk_heap_t *qk_platform_packet_heap;

namespace {

qk_mempool_t *qk_upacket_pool;
// The descriptors' debug flags (the daemon's debug-control table has no
// qkpacket row).
uint32_t qk_debug_print_qkpacket = QKDEBUG_DEFAULT_FLAGS;

}  // namespace

int qk_upacket_init(void)
{
    qk_upacket_pool = qk_mempool_create("uspace packet", sizeof(qk_upacket_t));
    if (!qk_upacket_pool)
        return -1;
    qk_mempool_set_max(qk_upacket_pool, QK_UPACKET_POOL_MAX);
    qk_mempool_prealloc(qk_upacket_pool, QK_UPACKET_POOL_PREALLOC);
    return 0;
}

void qk_upacket_exit(void)
{
    if (QK_ASSERT(qk_upacket_pool != NULL))
        return;
    qk_mempool_destroy(qk_upacket_pool);
    qk_upacket_pool = nullptr;
}

uint32_t qk_upacket_in_use(void)
{
    return qk_upacket_pool ? qk_upacket_pool->total_objects - qk_upacket_pool->avail_objects : 0;
}

qk_upacket_t *qk_alloc_upacket(void)
{
    if (!qk_upacket_pool)
        return nullptr;
    // The pool grows by one page when its free list is empty, up to its maximum.
    auto *pak = static_cast<qk_upacket_t *>(qk_mempool_alloc(qk_upacket_pool));
    if (!pak)
        return nullptr;
    memset(pak, 0, sizeof(*pak));
    pak->refcnt = 1;
    QK_LOG(qk_debug_print_qkpacket, QKDEBUG_DEBUG, "qk_alloc_upacket %p", (void *)pak);
    return pak;
}

void qk_free_upacket(qk_upacket_t *pak)
{
    if (!pak)
        return;
    QK_LOG(qk_debug_print_qkpacket, QKDEBUG_DEBUG, "qk_free_upacket %p", (void *)pak);
    if (pak->flags & QK_UPACKET_MAC_ON_AGENT_HEAP) {
        if (pak->mac && qk_agent_heap)
            qk_heap_free(qk_agent_heap, pak->mac);
        pak->mac = nullptr;
        pak->flags &= ~QK_UPACKET_MAC_ON_AGENT_HEAP;
    }
    pak->nxt = nullptr;
    qk_mempool_free(qk_upacket_pool, pak);
}

void qk_free_upacket_frame(qk_upacket_t *pak)
{
    dpa_platform_free_packet(pak->pkt);
    pak->pkt = nullptr;
    qk_free_upacket(pak);
}

qk_upacket_t *qk_replicate_upacket(qk_upacket_t *pak)
{
    qk_upacket_t *r = qk_alloc_upacket();
    if (!r) {
        QK_LOG(qk_debug_print_qkpacket, QKDEBUG_LOG,
               "DPA_PKT_ERR qk_replicate_upacket: qk_alloc_upacket returned NULL\n");
        return nullptr;
    }
    r->pkt = dpa_platform_copy_packet(pak->pkt, (uint32_t)pak->bufsize);
    if (!r->pkt) {
        QK_LOG(qk_debug_print_qkpacket, QKDEBUG_LOG,
               "DPA_PKT_NULL qk_replicate_upacket: qk_platform_copy_upacket returned NULL\n");
        qk_free_upacket(r);
        return nullptr;
    }
    r->length = pak->length;
    r->bufsize = pak->bufsize;
    r->dev = pak->dev;
    r->copy = 1;
    r->refcnt = 1;
    auto at = [&](uint8_t *p) { return p ? r->pkt + (p - pak->pkt) : nullptr; };
    r->start = at(pak->start);
    r->cur = at(pak->cur);
    r->mac = (pak->flags & QK_UPACKET_MAC_ON_AGENT_HEAP) ? nullptr : at(pak->mac);
    return r;
}

void qk_upacket_queue_init(qk_upacket_queue_t *q)
{
    q->head = q->tail = nullptr;
    q->length = 0;
}

void qk_upacket_enqueue(qk_upacket_queue_t *q, qk_upacket_t *pak)
{
    if (!q || !pak || q->tail == pak || pak->nxt)
        return;
    if (q->tail)
        q->tail->nxt = pak;
    else
        q->head = pak;
    q->tail = pak;
    q->length++;
}

qk_upacket_t *qk_upacket_dequeue(qk_upacket_queue_t *q)
{
    if (!q || !q->head)
        return nullptr;
    qk_upacket_t *pak = q->head;
    q->head = pak->nxt;
    if (!q->head)
        q->tail = nullptr;
    pak->nxt = nullptr;
    if (q->length > 0)
        q->length--;
    return pak;
}

void qk_upacket_requeue(qk_upacket_t *pak, qk_upacket_queue_t *q)
{
    if (!q || !pak || pak->nxt || q->tail == pak)
        return;
    pak->nxt = q->head;
    q->head = pak;
    if (!q->tail)
        q->tail = pak;
    q->length++;
}

void qk_upacket_insqueue(qk_upacket_t *before, qk_upacket_t *pak, qk_upacket_queue_t *q)
{
    if (pak->nxt || (q->tail == pak)) {
        QK_LOG(qk_debug_print_qkpacket, QKDEBUG_LOG, "DPA_PKT_NULL qk_upacket_insqueue failed, epak->nxt != NULL\n");
        return;
    }
    if (!before || before == q->head) {
        pak->nxt = q->head;
        q->head = pak;
        if (!q->tail)
            q->tail = pak;
        q->length++;
        return;
    }
    qk_upacket_t *p = q->head;
    while (p && p->nxt != before)
        p = p->nxt;
    if (!p) {
        QK_LOG(qk_debug_print_qkpacket, QKDEBUG_LOG, "DPA_PKT_NULL qk_upacket_insqueue failed, ppak not found\n");
        return;
    }
    pak->nxt = before;
    p->nxt = pak;
    q->length++;
}

qk_upacket_t *qk_upacket_queue_head(qk_upacket_queue_t *q)
{
    return q ? q->head : nullptr;
}

qk_upacket_t *qk_upacket_queue_tail(qk_upacket_queue_t *q)
{
    return q ? q->tail : nullptr;
}

int32_t qk_upacket_queue_len(qk_upacket_queue_t *q)
{
    return q ? q->length : 0;
}

int qk_upacket_queue_empty(qk_upacket_queue_t *q)
{
    return !q || !q->head;
}

void qk_upacket_queue_purge(qk_upacket_queue_t *q)
{
    while (qk_upacket_t *pak = qk_upacket_dequeue(q))
        qk_free_upacket_frame(pak);
    qk_upacket_queue_init(q);
}

int qk_platform_packet_heap_init(void)
{
    qk_platform_packet_heap =
        qk_heap_create("Platform PKT", QK_PLATFORM_PACKET_HEAP_INITIAL, QK_PLATFORM_PACKET_HEAP_MAX);
    return qk_platform_packet_heap ? 0 : -1;
}

void qk_platform_packet_heap_exit(void)
{
    if (QK_ASSERT(qk_platform_packet_heap != NULL))
        return;
    qk_heap_destroy(qk_platform_packet_heap, 1);
    qk_platform_packet_heap = nullptr;
}

uint8_t *qk_platform_alloc_packet_internal(uint32_t size, const char *caller, uint32_t line)
{
    if (!qk_platform_packet_heap)
        return nullptr;
    auto *b = static_cast<uint8_t *>(qk_heap_alloc_internal(qk_platform_packet_heap, size, caller, line));
    if (b)
        memset(b, 0, size);
    return b;
}

namespace {

// A zeroed buffer of size bytes whose first n bytes are a copy of buf.
uint8_t *copy_into_new(const uint8_t *buf, uint32_t n, uint32_t size, const char *caller, uint32_t line)
{
    if (!qk_platform_packet_heap)
        return nullptr;
    auto *b = static_cast<uint8_t *>(qk_heap_alloc_internal(qk_platform_packet_heap, size, caller, line));
    if (b) {
        memcpy(b, buf, n);
        memset(b + n, 0, size - n);
    }
    return b;
}

}  // namespace

int dpa_platform_free_packet(uint8_t *buf)
{
    if (buf && qk_platform_packet_heap)
        qk_heap_free(qk_platform_packet_heap, buf);
    return 0;
}

uint8_t *dpa_platform_copy_packet(const uint8_t *buf, uint32_t length)
{
    if (!buf)
        return nullptr;
    return copy_into_new(buf, length, length + 16, "qk_platform_copy_packet", __LINE__);
}

uint8_t *dpa_platform_clone_packet(const uint8_t *buf, uint32_t length)
{
    return dpa_platform_copy_packet(buf, length);
}
