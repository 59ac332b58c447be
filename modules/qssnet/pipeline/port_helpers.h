// The small functions of the port stages (port_helpers.cpp): the list
// function of Ingress, the middle function of the destination-MAC rewrite,
// the leaf-mode Ingress, the pre-ingress capture filter, the pre-egress
// set-up, the output offload action and the 802.1Q tag test.
#pragma once
#include <cstdint>

#include "pipeline/qk_stage.h"

qk_stage_result qk_port_hswpkt_ingress(qk_packet_context *ctx);
qk_stage_result qk_port_ingress_list_stage(qk_packet_context *ctx);
qk_stage_result qk_port_dmac_rewrite_mid_stage(qk_packet_context *ctx, qk_ctx_list *active);
// 1 when the current frame carries an 802.1Q tag in its bytes.
int qk_packet_has_vlan_tag(qk_packet_context *ctx);
void qk_print_preingress_filter(qk_packet_context *ctx, uint32_t by_segment);
void qk_pre_egress_setup(qk_packet_context *ctx);
uint32_t qk_output_offload_setup(void *param, void *unused, uint32_t *dest);
