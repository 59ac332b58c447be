// The two-bucket token policer: start (full buckets, the refill timer),
// stop, the refill and the charge.
#include "policer/qk_police.h"

#include "qk_binheap.h"
#include "qk_heap.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

// Polices traffic with a committed and a peak token count in one record. Starting makes the lock,
// fills both counts and sets a periodic timer; ticks add tokens, and charges remove them and
// return a verdict. Ticks and charges exclude each other through the record's spin lock.
#define POLICER_LOG(level, ...) QK_LOG(qk_debug_print_qkpolicer, (level), __VA_ARGS__)

namespace {

constexpr uint32_t QK_POLICE_LOCK_RANK = 5;

void qk_bucket_timer(uint64_t arg)
{
    qk_bucket_to(reinterpret_cast<qk_police_bucket *>(arg));
}

}  // namespace

qk_platform_timer_t qk_police_bucket_start(qk_police_bucket *b, uint32_t period_us, const char *name)
{
    b->lock = static_cast<qk_spinlock_t *>(qk_heap_alloc(qk_datapath_heap, sizeof(qk_spinlock_t)));
    // A lock that cannot be initialised is freed and left null, which turns refills and charges
    // off without failing the start.
    if (b->lock && qk_spin_lock_init(b->lock, QK_POLICE_LOCK_RANK) != 0) {
        qk_heap_free(qk_datapath_heap, b->lock);
        b->lock = nullptr;
    }
    b->committed_tokens = b->committed_depth;
    b->peak_tokens = b->peak_depth;
    // Started last, since a tick needs the lock and the token counts in place.
    b->timer = qk_platform_timer_start_periodic(qk_bucket_timer, reinterpret_cast<uint64_t>(b), period_us, name);
    return b->timer;
}

void qk_police_bucket_stop(qk_police_bucket *b)
{
    // The timer is cancelled before the lock goes, because its callback takes that lock.
    if (b->timer && b->timer != QK_PLATFORM_TIMER_INVALID)
        qk_platform_timer_cancel(b->timer);
    if (b->lock) {
        qk_spin_lock_destroy(b->lock);
        qk_heap_free(qk_datapath_heap, b->lock);
        b->lock = nullptr;
    }
}

uint32_t qk_bucket_to(qk_police_bucket *b)
{
    if (!b->lock)
        return 0;
    qk_spin_lock(b->lock);
    uint64_t c = b->committed_tokens + b->committed_refill;
    // With 900 tokens, a refill of 200 and a depth of 1000, the sum 1100 is cut to 1000.
    b->committed_tokens = c < b->committed_depth ? c : b->committed_depth;
    uint64_t p = b->peak_tokens + b->peak_refill;
    b->peak_tokens = p < b->peak_depth ? p : b->peak_depth;
    POLICER_LOG(0x10, "filling bucket %llu now %llu\n", (unsigned long long)b->committed_refill,
                (unsigned long long)b->committed_tokens);
    qk_spin_unlock(b->lock);
    return 0;
}

uint32_t qk_police_charge(qk_police_bucket *b, uint64_t amount, uint64_t bytes, uint64_t packets)
{
    // A bucket whose lock could not be made is not charged.
    if (!b->lock)
        return QK_POLICE_CONFORM;
    qk_spin_lock(b->lock);
    bool violate = false, exceed = false;
    // Both buckets are charged whatever the other one says, and a bucket that is short is emptied.
    // With 500 peak tokens, 100 committed and an amount of 300, peak drops to 200 and committed to
    // 0, which gives EXCEED.
    if (amount > b->peak_tokens) {
        b->peak_tokens = 0;
        violate = true;
    } else {
        b->peak_tokens -= amount;
    }
    if (amount > b->committed_tokens) {
        b->committed_tokens = 0;
        exceed = true;
    } else {
        b->committed_tokens -= amount;
    }
    uint32_t verdict;
    // A short peak bucket outranks a short committed one, so one charge adds to a single pair of
    // counters.
    if (violate) {
        verdict = QK_POLICE_VIOLATE;
        b->violate_bytes += bytes;
        b->violate_packets += packets;
        POLICER_LOG(0x10, "policer returning VIOLATE\n");
    } else if (exceed) {
        verdict = QK_POLICE_EXCEED;
        b->exceed_bytes += bytes;
        b->exceed_packets += packets;
        POLICER_LOG(0x10, "policer returning EXCEED\n");
    } else {
        verdict = QK_POLICE_CONFORM;
        b->conform_bytes += bytes;
        b->conform_packets += packets;
        POLICER_LOG(0x10, "policer returning CONFORM\n");
    }
    qk_spin_unlock(b->lock);
    return verdict;
}

