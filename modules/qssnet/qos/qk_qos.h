// QoS: policy tables, policers, classification and marking, stages,
// instances, statistics and attachment. The only place its functions are
// declared for the rest of the data path.
#pragma once
#include <cstdint>

#include "pipeline/qk_stage.h"
#include "policer/qk_police.h"

inline constexpr uint32_t QK_STAGE_INGRESS_QOS = 11;
inline constexpr uint32_t QK_STAGE_EGRESS_QOS = 30;

// A whole packet context, or one frame; control traffic conforms unless
// forced.
uint32_t qk_police_list(qk_packet_context *ctx, qk_police_bucket *b, uint8_t force);
uint32_t qk_police(qk_packet_context *ctx, qk_police_bucket *b);
uint32_t qk_police_is_l3_control(qk_packet_context *ctx);

// Stages 11 "Ingress QoS" and 30 "Egress QoS" into the scheduler's registry
// (called by the scheduler step of the start table).
void qk_qos_stages_register(void);
qk_stage_result qk_port_ingress_qos_list(qk_packet_context *ctx);
qk_stage_result qk_port_egress_qos_list(qk_packet_context *ctx);

uint32_t qk_qos_table_init(void);
void qk_qos_table_exit(void);

// A channel member's queues join (op 1) or leave (op 2) the channel's, and
// the channel's policers are recomputed.
// 0 when every step succeeded.
uint32_t qk_update_mbr(uint32_t member, uint32_t pc_ltl, uint32_t index, uint32_t op);
void qk_qos_update_policers(uint32_t pc_ltl);
// Operation 303: 0, or 1 for a port that is not in use.
uint32_t qk_qos_update_policers_ltl(uint32_t ltl);

// The QoS stages; the per-packet scheduler also calls them directly.
qk_stage_result qk_port_ingress_qos(qk_packet_context *ctx);
qk_stage_result qk_port_egress_qos(qk_packet_context *ctx);

// A named policy (41 bytes) attached to or detached from a port through the
// agent (notification 44): direction 1 out-bound, 2 in-bound; queuing 1 for
// a queuing policy. The attach answers 0 when sent, 1 for an unknown policy
// or direction.
uint32_t qk_dp_add_qos(const char *name, uint8_t dir, uint32_t ltl, uint8_t queuing);
uint32_t qk_dp_delete_qos(const char *name, uint8_t dir, uint32_t ltl, uint8_t queuing);

// Port destruction: deletes every QoS policy instance of a port, and the
// QoS queues of an uplink.
uint32_t qk_del_all_pinst(uint32_t ltl);
uint32_t qk_del_pinst_queue(uint32_t ltl);

// The port table's calls into QoS: this folder's members of its
// configuration's ops table, filled at the port table's start step.
struct qk_port_cfg_ops_t;
void qk_qos_join_port_config(qk_port_cfg_ops_t *o);
// The channel code's calls into QoS at a member's joining and leaving: this
// folder's members of its features' table.
struct qk_pc_feature_ops_t;
void qk_qos_join_channel(qk_pc_feature_ops_t *o);
