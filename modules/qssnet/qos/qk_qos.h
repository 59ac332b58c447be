// QoS: the QoS policy table. The only place its functions are declared.
#pragma once
#include <cstdint>

#include "pipeline/qk_stage.h"

uint32_t qk_qos_table_init(void);
void qk_qos_table_exit(void);

// A channel member's queues join (op 1) or leave (op 2) the channel's, and
// the channel's policers are recomputed.
void qk_update_mbr(uint32_t member, uint32_t pc_ltl, uint32_t index, uint32_t op);
void qk_qos_update_policers(uint32_t pc_ltl);

// The QoS stages; the per-packet scheduler also calls them directly.
qk_stage_result qk_port_ingress_qos(qk_packet_context *ctx);
qk_stage_result qk_port_egress_qos(qk_packet_context *ctx);
