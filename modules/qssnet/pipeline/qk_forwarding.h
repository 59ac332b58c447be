// The forwarding stages and tables of the pipeline that register with the
// scheduler: Layer2 learning and
// look-up, the local-target index map, the Flood stages, and the per-packet
// scheduler. The only place their functions are declared.
#pragma once
#include <cstdint>

#include "pipeline/qk_stage.h"

uint32_t qk_layer2_init(void);
void qk_layer2_exit(void);
uint32_t qk_pixmtable_init(void);
void qk_pixmtable_exit(void);
uint32_t qk_flood_init(void);
void qk_flood_exit(void);

// The stages the scheduler's start registers: port pre-ingress, ingress
// (and its leaf-mode form) with its list stage, Layer2 (and its leaf-mode
// form), Flood, destination-MAC rewrite, egress set-up, egress with its list
// stage.
qk_stage_result qk_port_pre_ingress_stage(qk_packet_context *ctx);
qk_stage_result qk_port_ingress_stage(qk_packet_context *ctx);
qk_stage_result qk_port_hswpkt_ingress(qk_packet_context *ctx);
qk_stage_result qk_port_ingress_list_stage(qk_packet_context *ctx);
qk_stage_result qk_layer2_lookup(qk_packet_context *ctx);
qk_stage_result qk_layer2_qwpa_lookup(qk_packet_context *ctx);
qk_stage_result qk_flood_stage(qk_packet_context *ctx);
qk_stage_result qk_port_dmac_rewrite_stage(qk_packet_context *ctx);
qk_stage_result qk_port_dmac_rewrite_mid_stage(qk_packet_context *ctx, qk_ctx_list *active);
qk_stage_result qk_egress_setup_stage(qk_packet_context *ctx);
qk_stage_result qk_port_egress_stage(qk_packet_context *ctx);
qk_stage_result qk_port_egress_list_stage(qk_packet_context *ctx);

// The ingress stage's parse and check of a received frame: 0 parsed, 1 bad
// frame.
int qk_parse_n_check_packet(qk_packet_context *ctx);

// The Flood stage's list work; the scheduler calls it for flood-list
// contexts: 0 when it took the context, else the context goes on as any other.
int qk_flood_list_stage(qk_packet_context *ctx, qk_ctx_list *active);
// The per-packet scheduler's flood step: 0 go on (no multi-destination
// destination), 1 drop the frame (its replicas follow on chain_next).
qk_stage_result qk_flood_if_needed(qk_packet_context *ctx);

// Runs the fixed per-packet sequence on a context with packet and source
// LTL set (and on the copies chained behind it); owns the context and its
// packet from then on.
uint32_t qk_datapath_sched(qk_packet_context *ctx);
