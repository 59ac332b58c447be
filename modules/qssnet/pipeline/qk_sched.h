// The scheduler's entry points: the packet-list scheduler that takes every
// list the host hands to the switch, and the stage runs the other schedulers
// use (with the variants that take the statistics row of the run's CPU).
#pragma once
#include <cstdint>

#include "pipeline/qk_packet.h"

void qk_sched_packet_list(uint32_t src_ltl, qk_platform_pktlist_t list, uint32_t thread, uint32_t vlan_hint);
void qk_enqueue_packet_context_list(qk_packet_context *ctx);
void qk_packet_setup_context(qk_packet_context *ctx, qk_platform_pkt_t pkt, uint32_t src_ltl);
void qk_sched_run_stages(qk_packet_context *ctx);
void qk_sched_run_list_stages(qk_packet_context *ctx, uint32_t limit);

// The same with the statistics row of the run's CPU.
struct qk_sched_cpu_stats;
void qk_sched_run_stages_st(qk_packet_context *ctx, qk_sched_cpu_stats *st);
void qk_sched_run_list_stages_st(qk_packet_context *ctx, uint32_t limit, qk_sched_cpu_stats *st);
