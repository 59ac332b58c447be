// ACL and classification: the ACL tables, ACL flows and storm control. The
// only place their functions are declared.
#pragma once
#include <cstdint>

#include "pipeline/qk_stage.h"

uint32_t qk_acl_init(void);
void qk_acl_exit(void);
uint32_t qk_aclflow_init(void);
void qk_aclflow_exit(void);
// Resets storm control on every LTL: 0 or non-zero.
uint32_t qk_storm_control_reset_all_ltl(void);
void qk_storm_control_exit(void);

// A channel member takes the channel's storm-control rates (op 1) or has
// its own reset (op 2).
void qk_update_storm_config(uint32_t member, uint32_t pc_ltl, uint32_t op);
// Aborts every open access-list session and deletes the installed port
// access lists (also operation 212).
uint32_t qk_acl_cleanup(void);

// The access-list stages; the per-packet scheduler also calls them directly.
qk_stage_result qk_port_ingress_acl(qk_packet_context *ctx);
qk_stage_result qk_port_egress_acl(qk_packet_context *ctx);

// Port access lists: a named list (65 bytes) attached to or detached from a
// port, direction 1 in-bound or 2 out-bound, protocol 0 IPv4, 1 IPv6, 2 MAC:
// 0 (also when only a forward reference is recorded or removed), 1 on failure.
uint32_t qk_dp_add_acl(const char *name, uint8_t dir, uint32_t ltl, uint32_t proto);
uint32_t qk_dp_delete_acl(const char *name, uint8_t dir, uint32_t ltl, uint32_t proto);
// Storm control of a port: the limit of a storm kind (1-3 broadcast, 4-6
// multicast, 7-9 unknown unicast): 0, 1 for no port. A class (1 broadcast,
// 2 multicast, 3 unknown unicast) reset: 0.
struct qk_storm_rate_req_t {
    uint64_t rate;
    uint32_t kind;
};
uint32_t qk_set_storm_control_allowed_rate(uint32_t ltl, const qk_storm_rate_req_t *req);
uint32_t qk_reset_storm_control_allowed_rate(uint32_t ltl, uint32_t storm_class);

// Port destruction: resets the port's storm-control state.
void qk_reset_storm_control_port(uint32_t ltl);

// The port table's calls into storm control: this folder's members of its
// configuration's ops table, filled at the port table's start step.
struct qk_port_cfg_ops_t;
void qk_acl_join_port_config(qk_port_cfg_ops_t *o);
// The channel code's call into storm control at a member's joining and
// leaving: this folder's member of its features' table.
struct qk_pc_feature_ops_t;
void qk_acl_join_channel(qk_pc_feature_ops_t *o);
