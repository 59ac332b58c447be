// 802.1Q tags as host packet metadata: the decap takes a frame's tag into
// its context's VLAN and CoS (the host's tag status: 0 when a tag was taken,
// 2 when the frame is lost); the encap puts them back as the frame's tag (0,
// or 1 when the host refused it).
#pragma once
#include <cstdint>

#include "pipeline/qk_packet.h"

uint32_t qk_vlan_decap(qk_packet_context *ctx, uint32_t cap);
uint32_t qk_vlan_encap(qk_packet_context *ctx, uint32_t cap);
