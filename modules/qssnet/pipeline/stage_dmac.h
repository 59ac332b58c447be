// The destination-MAC rewrite stage and the runt padding of a frame leaving
// by a port (stage_dmac.cpp).
#pragma once
#include <cstdint>

#include "pipeline/qk_stage.h"

qk_stage_result qk_port_dmac_rewrite_stage(qk_packet_context *ctx);
// 0: the context holds a 60-byte frame; 1: the frame is freed and
// platform_pkt is none.
uint32_t qk_pad_runt(qk_packet_context *ctx);
qk_stage_result qk_port_dmac_rewrite_mid_stage(qk_packet_context *ctx, qk_ctx_list *active);
