// The EgressSetup and Egress stages (stage_egress.cpp).
#pragma once
#include <cstdint>

#include "pipeline/qk_stage.h"

qk_stage_result qk_egress_setup_stage(qk_packet_context *ctx);
qk_stage_result qk_port_egress_stage(qk_packet_context *ctx);
// The destination port's egress parse needs and stages, before Egress.
void qk_pre_egress_setup(qk_packet_context *ctx);
uint32_t qk_output_offload_setup(void *param, void *unused, uint32_t *dest);
// 1 when the current frame carries an 802.1Q tag in its bytes.
int qk_packet_has_vlan_tag(qk_packet_context *ctx);
