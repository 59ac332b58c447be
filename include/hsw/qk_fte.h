// The forwarding-table entry record of the agent's MAC-table operations, as
// it crosses the data path's device (host byte order).
#pragma once
#include <cstddef>
#include <cstdint>

enum : uint8_t {
    QK_FTE_F_STATIC = 0x01,
    QK_FTE_F_PVLAN = 0x04,
    QK_FTE_F_SECURE = 0x08,
    QK_FTE_F_DROP = 0x10,
    QK_FTE_F_SECURE_PENDING = 0x20,
    QK_FTE_F_SWINSTALL = 0x40,
    QK_FTE_F_ALL = 0xff,
};

struct qk_fte {
    uint32_t ltl;
    uint32_t svlan;
    uint32_t start_time;
    uint32_t now;
    uint8_t mac[6];
    uint8_t flags;
    uint8_t dsn;
    uint32_t reason;
    uint32_t ip;  // network byte order
    uint32_t reserved;
    uint32_t slot;
    uint32_t encap_id;
};
static_assert(sizeof(qk_fte) == 44);
static_assert(offsetof(qk_fte, mac) == 16 && offsetof(qk_fte, flags) == 22 && offsetof(qk_fte, reason) == 24);
static_assert(offsetof(qk_fte, ip) == 28 && offsetof(qk_fte, slot) == 36 && offsetof(qk_fte, encap_id) == 40);

// The batch buffer of the MAC-table walk (operation 877): the resume point
// (the MAC and its bridge domain; all zero: from the start), set by the walk
// to the last entry visited, the walk's end flag, the records wanted and
// then returned, and the records.
struct qk_fte_batch {
    uint8_t mac[6];
    uint8_t complete;
    uint8_t pad;
    uint32_t cookie_bd;
    uint32_t count;
    qk_fte entries[];
};
static_assert(sizeof(qk_fte_batch) == 16);
static_assert(offsetof(qk_fte_batch, complete) == 6 && offsetof(qk_fte_batch, cookie_bd) == 8);
static_assert(offsetof(qk_fte_batch, count) == 12);
using qk_fte_batch_req = qk_fte_batch;

// The MAC counting filter of operations 1046 and 1047, in and out. The agent
// fills the selectors (active and bd_given say what it asked); the data path
// keeps its resume point in resume and resume_mac, sets done at the end and
// adds to count.
struct qk_mac_count_filter {
    uint32_t ltl;
    uint8_t mac[6];
    uint8_t active;  // a selector other than the bridge domain is set
    uint8_t unused0;
    uint32_t bd;  // hardware BD (operation 1046)
    uint8_t static_only;
    uint8_t dynamic_only;
    uint8_t secure_only;
    uint8_t match_mac;
    uint8_t bd_given;
    uint8_t match_ltl;
    uint8_t resume;
    uint8_t resume_mac[6];
    uint8_t done;
    uint8_t unused1[2];
    uint32_t cursor;  // cleared by the agent before the first call
    uint32_t count;
};
static_assert(sizeof(qk_mac_count_filter) == 40);
static_assert(offsetof(qk_mac_count_filter, active) == 10 && offsetof(qk_mac_count_filter, bd) == 12);
static_assert(offsetof(qk_mac_count_filter, static_only) == 16 && offsetof(qk_mac_count_filter, match_mac) == 19);
static_assert(offsetof(qk_mac_count_filter, bd_given) == 20 && offsetof(qk_mac_count_filter, match_ltl) == 21);
static_assert(offsetof(qk_mac_count_filter, resume) == 22 && offsetof(qk_mac_count_filter, resume_mac) == 23);
static_assert(offsetof(qk_mac_count_filter, done) == 29 && offsetof(qk_mac_count_filter, cursor) == 32);
static_assert(offsetof(qk_mac_count_filter, count) == 36);

// The MAC-distribution entry count of operation 848, in and out: the counts
// so far and the slot the walk resumes at (0 in the first call and once the
// walk is done).
struct qk_l2_md_count {
    uint32_t local;
    uint32_t remote;
    uint32_t total;
    uint32_t slot;
};
static_assert(sizeof(qk_l2_md_count) == 16 && offsetof(qk_l2_md_count, slot) == 12);
