// Double of the forwarding stages (forwarding_double.cpp), with the hooks of
// a fixture that observes or answers them (none by default: every stage lets
// the frame go on, the per-packet scheduler drops it). Set before the data
// path runs.
#pragma once
#include <atomic>
#include <cstdint>

#include "pipeline/qk_stage.h"

struct hsw_forwarding_double {
    // Every stage, by its short name ("pre_ingress", "ingress",
    // "hswpkt_ingress", "ingress_list", "layer2", "layer2_qwpa", "flood",
    // "dmac_rewrite", "dmac_rewrite_mid", "egress_setup", "egress",
    // "egress_list").
    std::atomic<qk_stage_result (*)(const char *stage, qk_packet_context *ctx)> stage{nullptr};
    // Layer2 and the Egress list stage on their own, over `stage` (for a
    // fixture that answers them on every frame without matching names).
    std::atomic<qk_stage_result (*)(qk_packet_context *ctx)> layer2{nullptr};
    std::atomic<qk_stage_result (*)(qk_packet_context *ctx)> egress_list{nullptr};
    std::atomic<int (*)(qk_packet_context *ctx)> parse_n_check_packet{nullptr};
    std::atomic<int (*)(qk_packet_context *ctx, qk_ctx_list *list)> flood_list_stage{nullptr};
    std::atomic<uint32_t (*)(qk_packet_context *ctx)> datapath_sched{nullptr};
};
hsw_forwarding_double &hsw_forwarding();
