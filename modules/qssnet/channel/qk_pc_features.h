// The features above the channel code that a member's joining or leaving
// updates: storm control (acl/), QoS (qos/) and leaf mode (leaf/). Their members of this table,
// filled whole at the port table's start step (qk_<folder>_join_channel,
// called by the module root); the load checks every member.
#pragma once
#include <cstdint>

struct qk_pc_feature_ops_t {
    // A member takes the channel's storm-control rates (op 1) or has its
    // own reset (op 2).
    void (*update_storm_config)(uint32_t member, uint32_t pc_ltl, uint32_t op);
    // A member's queues join (op 1) or leave (op 2) the channel's (index:
    // the channel's entry); the channel's policers are recomputed.
    uint32_t (*update_mbr)(uint32_t member, uint32_t pc_ltl, uint32_t index, uint32_t op);
    void (*update_policers)(uint32_t pc_ltl);
    // A channel's members were programmed: leaf mode's uplink set follows.
    void (*set_pc_uplinks)(void);
};
extern qk_pc_feature_ops_t qk_pc_features;
