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
