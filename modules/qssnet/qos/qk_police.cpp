// The two-bucket policer: its refill timer, its charge of a context.
#include <cstring>

#include "pipeline/qk_packet.h"
#include "platform/qk_platform_timer.h"
#include "qk_binheap.h"
#include "qk_heap.h"
#include "qk_lock.h"
#include "qos/qk_qos.h"

namespace {

constexpr uint32_t QK_POLICE_LOCK_RANK = 7;

void refill(uint64_t data)
{
    auto *b = reinterpret_cast<qk_police_bucket *>(data);
    qk_spin_lock(b->lock);
    b->cir_tokens = b->cir_tokens + b->cir_refill > b->cir_depth ? b->cir_depth : b->cir_tokens + b->cir_refill;
    b->pir_tokens = b->pir_tokens + b->pir_refill > b->pir_depth ? b->pir_depth : b->pir_tokens + b->pir_refill;
    qk_spin_unlock(b->lock);
}

}  // namespace

uint64_t qk_police_bucket_start(qk_police_bucket *b, uint32_t period_us, const char *name)
{
    if (!b)
        return 0;
    b->lock = static_cast<qk_spinlock_t *>(qk_heap_alloc(qk_datapath_heap, sizeof(qk_spinlock_t)));
    if (!b->lock || qk_spin_lock_init(b->lock, QK_POLICE_LOCK_RANK) != 0) {
        if (b->lock)
            qk_heap_free(qk_datapath_heap, b->lock);
        b->lock = nullptr;
        return 0;
    }
    b->cir_tokens = b->cir_depth;
    b->pir_tokens = b->pir_depth;
    qk_platform_timer_t t = qk_platform_timer_start_periodic(refill, reinterpret_cast<uint64_t>(b), period_us, name);
    if (t == QK_PLATFORM_TIMER_INVALID) {
        qk_spin_lock_destroy(b->lock);
        qk_heap_free(qk_datapath_heap, b->lock);
        b->lock = nullptr;
        return 0;
    }
    b->timer = t;
    return t;
}

void qk_police_bucket_stop(qk_police_bucket *b)
{
    if (!b)
        return;
    if (b->timer) {
        qk_platform_timer_cancel(b->timer);
        b->timer = 0;
    }
    if (b->lock) {
        qk_spin_lock_destroy(b->lock);
        qk_heap_free(qk_datapath_heap, b->lock);
        b->lock = nullptr;
    }
}

uint32_t qk_police_list(qk_packet_context *ctx, qk_police_bucket *b, uint32_t force)
{
    if (!ctx || !b || !b->lock)
        return QK_POLICE_CONFORM;
    uint64_t pkts = ctx->list_count ? ctx->list_count : 1;
    uint64_t bytes = ctx->list_bytes ? ctx->list_bytes : ctx->len;
    if (!force && (ctx->flags & QK_PKT_FLAG_FROM_CPU))
        return QK_POLICE_CONFORM;
    uint64_t n = (b->flags & QK_POLICE_CHARGE_BYTES) ? bytes : pkts;
    uint32_t r;
    qk_spin_lock(b->lock);
    if (b->pir_tokens < n) {
        r = QK_POLICE_VIOLATE;
        b->violate_pkts += pkts;
        b->violate_bytes += bytes;
    } else if (b->cir_tokens < n) {
        r = QK_POLICE_EXCEED;
        b->pir_tokens -= n;
        b->exceed_pkts += pkts;
        b->exceed_bytes += bytes;
    } else {
        r = QK_POLICE_CONFORM;
        b->cir_tokens -= n;
        b->pir_tokens -= n;
        b->conform_pkts += pkts;
        b->conform_bytes += bytes;
    }
    qk_spin_unlock(b->lock);
    return r;
}
