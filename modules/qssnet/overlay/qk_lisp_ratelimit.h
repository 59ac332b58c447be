// The rate limiter of the messages the data path sends on its own: one
// record per (local EID, remote RLOC, type) in the "lispdb" heap suppresses
// further messages of that type for the pair until operation 538 ages it
// out (older than 15 s).
#pragma once
#include <cstdint>

#include "platform/qk_rwlock.h"
#include "qk_heap.h"

inline constexpr uint32_t QK_LISPDB_BUCKETS = 19;
inline constexpr uint32_t QK_LISPDB_HEAP_INITIAL = 20480;
inline constexpr uint32_t QK_LISPDB_HEAP_MAX = 102400;
inline constexpr uint32_t QK_LISPDB_LOCK_RANK = 4;
inline constexpr uint32_t QK_LISPDB_AGE_S = 15;

enum : uint32_t { QK_LISPDB_TYPE_SMR = 0, QK_LISPDB_TYPE_PKTTOOBIG = 1 };

// A record: an IPv4 pair keeps each address (host order) in its first four
// bytes.
struct qk_lispdb_rl_entry {
    qk_lispdb_rl_entry *next;
    qk_lispdb_rl_entry **pprev;
    uint32_t type;
    uint8_t local[16];
    uint8_t remote[16];
    uint32_t created;  // uptime seconds
};

struct qk_lispdb_bucket {
    qk_rwlock_t lock;
    qk_lispdb_rl_entry *head;
};

// The records' heap and the buckets.
extern qk_heap_t *qk_lispdb_heap;
extern qk_lispdb_bucket qk_lispdb_rl_table[QK_LISPDB_BUCKETS];

// 1: suppress the packet-too-big message of the pair; 0: send it (the pair
// is now recorded).
uint32_t qk_lisp_db_ratelimit_pkttoobig(uint32_t local_eid, uint32_t remote_rloc);
// The solicit-map-request of the pair (local EID, remote RLOC) sent and
// recorded, unless its record is there.
void qk_lisp_db_send_ratelimited_smr(uint32_t local_rloc, uint32_t remote_rloc, uint32_t local_eid,
                                     uint32_t remote_eid, uint32_t remote_pkt);
uint32_t qk_lisp_db_ratelimit_v6_pkttoobig(const uint8_t *local_eid, const uint8_t *remote_rloc);
// 1 and the record when the pair's record of the type is there, else 0;
// locked: the caller holds the bucket's lock.
uint32_t qk_lispdb_get_rl_ipv4_entry(uint32_t local, uint32_t remote, uint32_t type, qk_lispdb_rl_entry *out,
                                     uint32_t locked);
void qk_lispdb_add_rl_ipv4_entry(uint32_t local, uint32_t remote, uint32_t type);
uint32_t qk_lispdb_get_rl_ipv6_entry(const uint8_t *local, const uint8_t *remote, qk_lispdb_rl_entry *out,
                                     uint32_t locked);
void qk_lispdb_add_rl_ipv6_entry(const uint8_t *local, const uint8_t *remote);
// Operation 538: removes the records older than 15 s; 0.
uint32_t qk_lispdb_rl_ager(uint32_t key);
