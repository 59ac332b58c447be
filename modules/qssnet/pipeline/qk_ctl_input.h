// The control frames the Ingress stage hands to the uplinks (uplink/ takes
// them through qk_fwd_features): the tests that pick them run inline on
// every frame; only a picked frame makes the call.
#pragma once
#include <cstdint>
#include <cstring>

#include <hsw/qk_ltl.h>

#include "pipeline/qk_fwd_features.h"
#include "pipeline/qk_packet.h"
#include "pipeline/qk_port_stage_inline.h"

inline constexpr uint16_t QK_ECP_ETHERTYPE = 0x8940;

// An LACPDU queued as input at the LACP port.
inline bool qk_lacp_input_picks(const qk_packet_context *ctx)
{
    return ctx->src_ltl == QK_LTL_LACP_INDEX && std::memcmp(ctx->da, QK_LACP_MAC, 6) == 0;
}

// Every frame while the relay is on; otherwise an ECP frame the agent handed
// over (operation 977), which leaves even when the relay was switched off
// before it came back at the internal port.
inline bool qk_ecp_input_picks(const qk_packet_context *ctx)
{
    return __atomic_load_n(&ecp_status, __ATOMIC_RELAXED) != 0 ||
           (ctx->src_ltl == QK_LTL_LACP_INDEX && ctx->ethertype == QK_ECP_ETHERTYPE);
}
