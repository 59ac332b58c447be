// The QoS records of the data path's call interface (packed, host byte
// order): the decoded policy pieces the agent stages and the data path
// keeps, the staging requests of operations 200 and 205, the event of
// notification 44 and the statistics answers of operations 239, 240, 260
// and 506.
#pragma once
#include <cstddef>
#include <cstdint>

#include <hsw/qkbmp_template.h>

struct __attribute__((packed)) qk_qos_set_action_t {
    uint32_t kind;
    uint8_t value[21];
};

struct __attribute__((packed)) qk_qos_action_group_t {
    uint64_t class_id;
    uint64_t policer_id;
    uint64_t queuing_id;
    uint32_t set_count;
    uint32_t word28;
    qk_qos_set_action_t set_actions[2];
};

struct __attribute__((packed)) qk_qos_policer_t {
    uint64_t cir, pir, bc, be;
    uint32_t rate_unit;
    uint32_t burst_unit;
    uint8_t flags;
    uint8_t pad[3];
    qk_qos_set_action_t conform_action;
};

struct __attribute__((packed)) qk_qos_filter_t {
    uint32_t filter_id;
    uint8_t negate;
    uint8_t type;
    uint8_t param[20];
};

// A policy instance: the local policy id to the LTL.
struct __attribute__((packed)) qk_qos_pinst_t {
    uint64_t policy_id;
    uint32_t pinst_id;
    uint8_t use_flags;
    uint8_t target_kind;
    uint8_t flags;
    uint32_t target;
};

struct __attribute__((packed)) qk_qos_set_action_bw_t {
    uint8_t b0;
    uint32_t w1;
    uint64_t bw;
    uint64_t w13;
};
static_assert(sizeof(qk_qos_set_action_bw_t) == 21);

struct __attribute__((packed)) qk_qos_set_action_ql_t {
    uint32_t w0, w4;
    uint64_t qlimit;
};
static_assert(sizeof(qk_qos_set_action_ql_t) == 16);

struct __attribute__((packed)) qk_qos_policy_t {
    uint32_t class_array_size;
    qk_qos_action_group_t classes[];
};
static_assert(sizeof(qk_qos_policy_t) == 4);

struct __attribute__((packed)) qk_qos_classmap_t {
    uint8_t op;
    uint8_t b1;
    uint8_t filter_count;
    uint8_t filters[];
};
static_assert(sizeof(qk_qos_classmap_t) == 3);

struct __attribute__((packed)) qk_qos_policy_node_t {
    uint8_t kind;
    uint8_t pad[3];
    union __attribute__((packed)) {
        qk_qos_classmap_t cmap;
        qk_qos_policer_t policer;
    };
};
static_assert(sizeof(qk_qos_policy_node_t) == 73);

// The parameters of a class-map filter (its 20 bytes or, for a range list,
// more): an access list or a nested class map by id, a bit field of 4, 8
// or 16 bytes behind its size word, a list of ranges, a protocol, a queue.
struct __attribute__((packed)) qk_match_access_group_t {
    uint64_t acl_id;
};
struct __attribute__((packed)) qk_match_classmap_t {
    uint64_t cmap_id;
};
using bmp32_t = bmp32;
using bmp64_t = bmp64;
using bmp128_t = bmp128;
struct __attribute__((packed)) qk_match_int_range_t {
    uint32_t low;
    uint32_t high;
};
struct __attribute__((packed)) qk_match_int_mrange_t {
    uint32_t count;
    qk_match_int_range_t ranges[];
};
struct __attribute__((packed)) qk_match_protocol_t {
    uint16_t protocol;
};
// The host traffic protocols of match types 11 and 12 (11, the switch's
// control traffic, has no name of its own).
enum : uint16_t {
    QK_QOS_PROT_TQL_MGMT = 12,
    QK_QOS_PROT_TQL_PKT = 13,
    QK_QOS_PROT_VMW_FT = 14,
    QK_QOS_PROT_VMW_ISCSI = 15,
    QK_QOS_PROT_VMW_MGMT = 16,
    QK_QOS_PROT_VMW_NFS = 17,
    QK_QOS_PROT_VMW_VMOTION = 18,
};
struct __attribute__((packed)) qk_match_queue_t {
    uint16_t w0;
    uint16_t w2;
};

// The policy statistics the supervisor asks for and the answer's entries:
// an instance {u8, u32}; a request's list of u32 entries and its list of
// instances; an answer's entry (a 12-byte header whose third word counts
// the u64 values behind it) and the answer's list of entries.
struct __attribute__((packed)) qk_qos_stats_pinst_t {
    uint8_t b0;
    uint8_t pad[3];
    uint32_t w4;
};
struct __attribute__((packed)) qk_qos_stats_req_list_t {
    uint32_t count;
    uint32_t entries[];
};
struct __attribute__((packed)) qk_qos_stats_req_pinst_t {
    uint32_t count;
    qk_qos_stats_pinst_t entries[];
};
struct __attribute__((packed)) qk_qos_stats_resp_ent_t {
    uint32_t w0;
    uint32_t w4;
    uint32_t count;
    uint64_t values[];
};
struct __attribute__((packed)) qk_qos_stats_resp_t {
    uint32_t count;
    qk_qos_stats_resp_ent_t entries[];
};
// A request in one block: the flag, the offsets from the block's start of
// its list and of its instance list, then the list and, right behind the
// list's entries, the instance list.
struct __attribute__((packed)) qk_qos_stats_req_t {
    uint8_t flag;
    uint8_t pad[3];
    uint32_t list_at;
    uint32_t pinst_at;
};

// Operation 200: the policy's head, its localized body behind it.
struct __attribute__((packed)) qk_qos_add_policy_req {
    uint32_t policy_id;
    char pmap_name[41];
    uint8_t pmap_type;
    uint8_t policy[];
};

// Operation 205 (and the elements of 973): the statistics id, the
// port-channel members (zero unless the target is a channel), the instance.
struct __attribute__((packed)) qk_qos_add_inst_req {
    uint32_t pinst_id;
    uint32_t member_count;
    uint32_t members[8];
    qk_qos_pinst_t pinst;
};

// Notification 44, a port gaining or losing a policy map, in two views: the
// 32 bytes the data path sends (qk_qos_pinst_event) and the first 16 of
// them, which are what the agent reads (qk_qos_pinst_event_head).
struct __attribute__((packed)) qk_qos_pinst_event {
    uint32_t lltl;
    uint32_t policy_id;
    uint8_t type;
    uint8_t b9;
    uint8_t use_flags;
    uint8_t operation;  // 1 attach, 0 detach
    uint8_t rest[20];
};

struct __attribute__((packed)) qk_qos_pinst_event_head {
    uint32_t lltl;
    uint32_t policy_id;
    uint8_t type;
    uint8_t b9;
    uint8_t use_flags;
    uint8_t operation;
    uint8_t rest[4];
};

// Operation 239's answer (received into 8 bytes): the classes of the
// instance's policy and the filters of its match-any (op_OR) classes.
struct __attribute__((packed)) qk_qos_stats_prep_t {
    uint16_t classes;
    uint16_t filters;
};

// Operation 240: one class's counters, written behind the instance record.
// The drop counters and rates are a queuing class's; the policer id is
// 0xFFFFFFFF (-1) when the class has none, and only then are the buckets
// not written: {committed, peak} tokens added per period, maximum tokens,
// tokens available, then {bytes, packets} conforming, exceeding, violating.
struct __attribute__((packed)) qk_qos_class_stats {
    uint32_t class_id;
    uint32_t filter_count;
    uint64_t bytes, packets;
    uint64_t drop_bytes, drop_packets;
    uint64_t rate_in, rate_out;
    uint32_t policer_id;
    uint32_t unused;
    uint64_t bucket[12];
};
using qk_qos_class_stats_t = qk_qos_class_stats;

// Operation 260: one filter counter of a match-any class.
struct __attribute__((packed)) qk_qos_filter_stats {
    uint32_t filter_id;
    uint64_t bytes, packets;
};
using qk_qos_filter_stats_t = qk_qos_filter_stats;

// Operation 506: a class queue's per-second rates on an uplink (the class
// id in, the rates and a kind byte of 3 back).
struct __attribute__((packed)) qk_qos_dpa_qrate {
    uint32_t class_id;
    uint32_t reserved;
    uint32_t pkts_in, pkts_out, bytes_in, bytes_out, pkts_drop, bytes_drop;
    uint8_t kind;
};

static_assert(sizeof(qk_qos_set_action_t) == 25);
static_assert(sizeof(qk_qos_action_group_t) == 82 && offsetof(qk_qos_action_group_t, set_actions) == 32);
static_assert(sizeof(qk_qos_policer_t) == 69 && offsetof(qk_qos_policer_t, flags) == 40 &&
              offsetof(qk_qos_policer_t, conform_action) == 44);
static_assert(sizeof(qk_qos_filter_t) == 26);
static_assert(sizeof(qk_qos_pinst_t) == 19);
static_assert(sizeof(qk_qos_add_policy_req) == 46);
static_assert(sizeof(qk_qos_add_inst_req) == 59 && offsetof(qk_qos_add_inst_req, member_count) == 4 &&
              offsetof(qk_qos_add_inst_req, pinst) == 40);
static_assert(sizeof(qk_qos_pinst_event) == 32);
static_assert(sizeof(qk_qos_stats_prep_t) == 4);
static_assert(sizeof(qk_qos_class_stats) == 160 && offsetof(qk_qos_class_stats, policer_id) == 56 &&
              offsetof(qk_qos_class_stats, bucket) == 64);
static_assert(sizeof(qk_qos_filter_stats) == 20);
static_assert(sizeof(qk_qos_dpa_qrate) == 33 && offsetof(qk_qos_dpa_qrate, pkts_in) == 8);
static_assert(sizeof(qk_qos_pinst_event_head) == 16 &&
              offsetof(qk_qos_pinst_event_head, operation) == offsetof(qk_qos_pinst_event, operation));
static_assert(sizeof(qk_match_access_group_t) == 8 && sizeof(qk_match_classmap_t) == 8);
static_assert(sizeof(bmp32_t) == 8 && sizeof(bmp64_t) == 12 && sizeof(bmp128_t) == 20);
static_assert(sizeof(qk_match_int_range_t) == 8 && sizeof(qk_match_int_mrange_t) == 4);
static_assert(sizeof(qk_match_protocol_t) == 2 && sizeof(qk_match_queue_t) == 4);
static_assert(sizeof(qk_qos_stats_pinst_t) == 8 && offsetof(qk_qos_stats_pinst_t, w4) == 4);
static_assert(sizeof(qk_qos_stats_req_list_t) == 4 && sizeof(qk_qos_stats_req_pinst_t) == 4);
static_assert(sizeof(qk_qos_stats_resp_ent_t) == 12 && sizeof(qk_qos_stats_resp_t) == 4);
static_assert(sizeof(qk_qos_stats_req_t) == 12 && offsetof(qk_qos_stats_req_t, pinst_at) == 8);
