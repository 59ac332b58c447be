// The two-bucket token policer: one record, refilled by a periodic timer
// and charged by the packet path with one of three verdicts. Its users
// (the QoS class policers and the control tunnel's policer) embed the
// record; the packet-context charges are qos/'s.
#pragma once
#include <cstdint>

#include "platform/qk_platform_timer.h"
#include "qk_lock.h"

// flags 2: tokens are bytes, else packets. The owner sets flags, refills and
// depths, then starts it; it never allocates or frees the record.
inline constexpr uint8_t QK_POLICE_BYTES = 2;
enum : uint32_t { QK_POLICE_CONFORM = 0, QK_POLICE_EXCEED = 1, QK_POLICE_VIOLATE = 2 };
struct qk_police_bucket {
    qk_platform_timer_t timer;  // 0 when none was started
    qk_spinlock_t *lock;        // guards tokens and counters; null when not made
    uint8_t flags;
    uint64_t committed_refill, peak_refill;
    uint64_t committed_depth, peak_depth;
    uint64_t committed_tokens, peak_tokens;
    uint64_t conform_bytes, conform_packets;
    uint64_t exceed_bytes, exceed_packets;
    uint64_t violate_bytes, violate_packets;
};
static_assert(sizeof(qk_police_bucket) == 120);
// Starts the refill timer (period in microseconds) with full buckets: the
// timer handle (QK_PLATFORM_TIMER_INVALID when it could not start).
qk_platform_timer_t qk_police_bucket_start(qk_police_bucket *b, uint32_t period_us, const char *name);
void qk_police_bucket_stop(qk_police_bucket *b);
uint32_t qk_bucket_to(qk_police_bucket *b);
// Charges amount tokens and counts bytes and packets under the verdict:
// 0 conform, 1 exceed, 2 violate.
uint32_t qk_police_charge(qk_police_bucket *b, uint64_t amount, uint64_t bytes, uint64_t packets);
