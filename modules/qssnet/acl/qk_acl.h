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
