// The buffers of the command API's VLAN operations (host byte order): 2
// the next non-empty bucket and its count, 3 the VLANs of a bucket, 4 one
// VLAN, 9 and 11 a page of the profiles or interfaces using a VLAN.
#pragma once
#include <cstdint>

enum : uint16_t {
    QK_API_GET_VLAN_COUNT_PER_HASH = 2,
    QK_API_GET_VLAN_BULK = 3,
    QK_API_GET_VLAN_INFO = 4,
    QK_API_GET_PP_IN_VLAN = 9,
    QK_API_GET_INTF_IN_VLAN = 11,
};

struct qk_vlan_hash_count {
    uint32_t hash;   // in: first bucket; out: bucket found, 1024 for none
    uint32_t count;  // out: its VLANs
};
static_assert(sizeof(qk_vlan_hash_count) == 8);

// Operation 3: u32 bucket, then one record per VLAN of the bucket, as many
// as the request's element count (bytes) holds.
struct qk_vlan_bulk_entry {
    uint32_t vlan_id;
    uint32_t state;
    uint32_t flags;
};
static_assert(sizeof(qk_vlan_bulk_entry) == 12);
inline constexpr uint32_t QK_VLAN_BULK_HEAD = 4;

struct qk_vlan_info {
    uint32_t vlan_id;
    uint8_t state;
    uint8_t type;
    uint16_t reserved;
    uint8_t igmp_state;
    uint8_t igmp_ll_grp_supp;
    uint8_t igmp_fast_leave;
    uint8_t igmp_expl_tracking;
    uint32_t pp_count;
    uint32_t encap_prof_count;
    uint32_t if_count;
    uint32_t nw_count;
};
static_assert(sizeof(qk_vlan_info) == 28);

inline constexpr uint32_t QK_VLAN_MEMBER_PAGE_IDS = 20;
struct qk_vlan_member_page {
    uint32_t vlan_id;
    uint32_t offset;  // in: the last id of the previous page; out: of this one when full
    uint32_t ids[QK_VLAN_MEMBER_PAGE_IDS];
};
static_assert(sizeof(qk_vlan_member_page) == 88);
