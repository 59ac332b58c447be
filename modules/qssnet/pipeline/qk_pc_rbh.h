// The frame's side of the port-channel hash: the RBH (0..7) of a frame for a
// sub-group of n members, from the header fields the channel's selection
// picks (parsed on demand and marked in the context's match mask); the
// member selection of channel/qk_pc_hash.h takes it as its hash.
#pragma once
#include <cstdint>

struct qk_packet_context;

uint8_t qk_pc_get_rbh(qk_packet_context *ctx, uint32_t n);
// Marks the headers of mask as matched and parses them when not yet parsed:
// 1 when present.
int qk_packet_use_headers(qk_packet_context *ctx, uint32_t mask);
