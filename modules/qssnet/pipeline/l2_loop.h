// The Layer2 stage's loop, BPDU guard and filter, and duplicate checks
// (l2_loop.cpp).
#pragma once
#include <cstdint>

#include "pipeline/qk_packet.h"

// The loop check of the Layer2 stage for a frame from an uplink or channel:
// 1 drop (dest_ltl 0), 0 go on with *loop_exempt set.
uint32_t qk_l2_loop_check(qk_packet_context *ctx, uint32_t *loop_exempt);
uint32_t qk_check_disable_loop_detect(uint32_t ltl, qk_packet_context *ctx);
uint32_t qk_check_bpdu_guard_violation(qk_packet_context *ctx);
uint32_t qk_check_bpdu_filter_violation(qk_packet_context *ctx);
uint32_t qk_check_apc_duplicate_packet(qk_packet_context *ctx);
uint32_t qk_check_apc_duplicate_encap_packet(qk_packet_context *ctx);
