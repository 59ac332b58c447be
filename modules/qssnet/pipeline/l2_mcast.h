// The Layer2 stage's look-up of an IPv4 multicast frame in its domain's
// group table (l2_mcast.cpp).
#pragma once
#include <cstdint>

#include "pipeline/qk_packet.h"

// The group's LTL, the domain's default group, the flood LTL, or 0 (drop).
uint32_t qk_l2mcast_lookup(qk_packet_context *ctx);
