// The per-packet scheduler (sched_packet.cpp): the fixed sequence of feature
// steps and its last step, the egress.
#pragma once
#include <cstdint>

#include <hsw/export.h>

#include "pipeline/qk_packet.h"

// Runs the fixed per-packet sequence on a context with packet and source
// LTL set (and on the copies chained behind it); owns the context and its
// packet from then on.
QK_EXPORT uint32_t qk_datapath_sched(qk_packet_context *ctx);
// The egress transmits the frame through its destination's list transmit
// (or frees it) and releases the context: 0, or 2 when the frame must run
// the sequence again (the context kept).
uint32_t qk_port_egress(qk_packet_context *ctx);
