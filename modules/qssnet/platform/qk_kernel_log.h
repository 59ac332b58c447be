// The data path's event log and port log: two rings of 144-byte entries over
// 4 MiB buffers, their writers, controls and read-out operations, and the
// host-log rate window of the logging macro. The records, the control
// operations and the read-out records are declared in qk_log.h; this header
// adds what only the data path has.
#pragma once
#include <atomic>
#include <cstdint>

#include <hsw/export.h>

#include "qk_log.h"

// Guard words around an installed ring area (stored little-endian).
inline constexpr uint64_t QK_LOG_GUARD_BEGIN = 0x9BADC75E101055FFull;
inline constexpr uint64_t QK_LOG_GUARD_END = 0x05071218C8440708ull;
inline constexpr uint64_t QK_PORTLOG_GUARD_BEGIN = 0xAFECAFEFACECAFECull;
inline constexpr uint64_t QK_PORTLOG_GUARD_END = 0xFECAFEFACECAFECAull;
inline constexpr uint32_t QK_LOG_GUARD_SIZE = 8;
// A buffer of an installed ring: guard, ring area, guard.
inline constexpr uint32_t QK_LOG_DP_ALLOC_SIZE = QK_LOG_DP_BUFFER_SIZE + 2 * QK_LOG_GUARD_SIZE;

// Host-log rate window: a window holds at most this many lines (the one that
// opens it and 25 more).
inline constexpr uint32_t QK_LOG_WINDOW_LINES = 26;

// The rate-limit words, exported to the other kernel modules: second at which
// the current window began, microseconds set at module start, lines counted
// in the window.
extern QK_EXPORT uint32_t log_ts_sec;
extern QK_EXPORT uint32_t log_ts_usec;
extern QK_EXPORT uint32_t log_count_in_interval;

// Decides whether a line stored in a ring also goes to the host log, and
// moves the window: true for the line that opens a window (the current
// second at least two past the window's start) and for the next 25.
bool qk_log_rate_allows(void);

// Stores a daemon entry (operation 502, key = which: 0 event log, other keys
// the port log): 0, or 0xFFFFFFFF when the log is not initialised (for the
// port log: it or the event log), not running, or the index is out of range.
// Sets the entry's module to 99 first.
uint32_t qk_add_log_entry(uint32_t which, void *entry);
uint32_t qk_add_portlog_entry(void *entry);

// Operations 1034 and 1035: the per-level counters (qk_dbg_count_t).
uint32_t qk_hsw_get_printk_counts(uint32_t key, void *buffer);
uint32_t qk_hsw_clear_printk_counts(uint32_t key, void *buffer);

// A never-sleeping lock that serialises the writers and the controls of one
// ring (the ring itself takes none). Readers take it for the copy of one
// entry, so a slot is never read half written.
struct qk_log_claim_t {
    std::atomic<uint32_t> taken{0};
};
void qk_log_claim_take(qk_log_claim_t *claim);
void qk_log_claim_give(qk_log_claim_t *claim);

struct qk_log_claim_scope {
    explicit qk_log_claim_scope(qk_log_claim_t *c) : claim(c) { qk_log_claim_take(claim); }
    ~qk_log_claim_scope() { qk_log_claim_give(claim); }
    qk_log_claim_scope(const qk_log_claim_scope &) = delete;
    qk_log_claim_scope &operator=(const qk_log_claim_scope &) = delete;
    qk_log_claim_t *claim;
};

// The ring's append step, written inline for the stores: claims the next slot
// of a running ring (counting dropped and overflow writes), zeroes its header
// and stops the ring once the stop limit is passed. The slot's entry area, or
// null. Called with the store's claim lock held.
uint8_t *qk_log_ring_claim_slot(qk_cbuf_t *ring);
