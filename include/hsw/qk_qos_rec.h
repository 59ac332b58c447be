// The QoS records of the data path's call interface (packed, host byte
// order): the decoded policy pieces the agent stages and the data path
// keeps, the staging requests of operations 200 and 205, and the event of
// notification 44.
#pragma once
#include <cstddef>
#include <cstdint>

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
static_assert(sizeof(qk_qos_pinst_event_head) == 16 &&
              offsetof(qk_qos_pinst_event_head, operation) == offsetof(qk_qos_pinst_event, operation));
