// The Ingress stage and its parse and check of a received frame
// (stage_ingress.cpp).
#pragma once
#include <cstdint>

#include "pipeline/qk_stage.h"

qk_stage_result qk_port_ingress_stage(qk_packet_context *ctx);
// The mark beside the length in a context's checked_len of a frame that the
// basic parse took through the common frame's decode (an Ethernet II frame
// whose IPv4 header's lengths it checked): Ingress need not check them again.
constexpr uint32_t QK_CHECKED_COMMON = 0x80000000u;
// 0 parsed, 1 bad frame.
int qk_parse_n_check_packet(qk_packet_context *ctx);
// Whether the parse and check would take the context's marked decode as it
// stands: an Ethernet II frame with an IPv4 header, decoded and checked by
// the basic parse and unchanged since.
bool qk_packet_decode_checked(const qk_packet_context *ctx);
// The list function: receive counters and the capture of marked frames.
qk_stage_result qk_port_ingress_list_stage(qk_packet_context *ctx);
// Ingress in leaf mode.
qk_stage_result qk_port_hswpkt_ingress(qk_packet_context *ctx);
// The pre-ingress capture filter (by_segment: a decapsulated frame, matched by
// its segment).
void qk_print_preingress_filter(qk_packet_context *ctx, uint32_t by_segment);
