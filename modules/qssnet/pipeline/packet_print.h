// Packet print: a context's frame into the packet log, and its decision and
// decoded headers into the text log.
#pragma once
#include <cstdint>

#include "pipeline/qk_packet.h"

void qk_packet_print(qk_packet_context *ctx, qk_platform_pkt_t pkt, const void *hdr32, uint8_t flags, uint16_t point,
                     uint32_t limit, const void *extra64);
void qk_packet_print_parse(qk_packet_context *ctx);
