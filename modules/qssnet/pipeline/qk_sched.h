// The scheduler's entry points: its start and stop (with the stage
// registry's core stages), the packet-list scheduler that takes every list
// the host hands to the switch, and the stage runs the other schedulers use.
#pragma once
#include <cstdint>

#include "pipeline/qk_packet.h"

// The start puts the pipeline's own stages in the registry (Ingress, Layer2,
// DMAC rewrite, EgressSetup, Egress); the features' owners put theirs in
// after it, at the same start step of the data path. The stop empties the
// whole registry.
int qk_scheduler_init(void);
int qk_scheduler_exit(void);

void qk_sched_packet_list(uint32_t src_ltl, qk_platform_pktlist_t list, uint32_t thread, uint32_t vlan_hint);
void qk_enqueue_packet_context_list(qk_packet_context *ctx);
void qk_packet_setup_context(qk_packet_context *ctx, qk_platform_pkt_t pkt, uint32_t src_ltl);
void qk_sched_run_stages(qk_packet_context *ctx);
void qk_sched_run_list_stages(qk_packet_context *ctx, uint32_t limit);
