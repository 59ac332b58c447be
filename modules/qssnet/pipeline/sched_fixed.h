// The per-packet scheduler's first step, the reduced Ingress
// (sched_fixed.cpp).
#pragma once
#include <cstdint>

#include "pipeline/qk_packet.h"

// 0 go on, 1 drop.
uint32_t qk_port_ingress(qk_packet_context *ctx);
