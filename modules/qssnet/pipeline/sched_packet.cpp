// The per-packet scheduler: one frame at a time through a fixed sequence of
// feature steps, each guarded by one bit of the context's stage mask, for
// the context and every copy the flood step chains behind it. No stage
// registry, no grouping. The last step transmits the frame through its
// destination's list transmit and releases the context.
#include <cstdint>

#include "pipeline/qk_fwd_features.h"
#include "pipeline/qk_pipeline_log.h"
#include "pipeline/sched_fixed.h"
#include "pipeline/sched_packet.h"
#include "pipeline/stage_egress.h"
#include "pipeline/stage_egress_list.h"
#include "pipeline/stage_layer2.h"
#include "platform/qk_platform_pkt.h"
#include "platform/qk_platform_pktlist.h"
#include "platform/qk_platform_vmk.h"
#include "switch/qk_datapath_enabled.h"

namespace {

// One step of the sequence: the stage-mask bit that guards it, whether the
// bit is cleared before the call, and whether a result of 2 starts the
// sequence again (otherwise 2 is taken as 0). The function is read from its
// slot at each call (the features' slots are in qk_fwd_features).
struct qk_sched_step {
    uint32_t bit;
    const qk_stage_fn *fn;
    bool clear;
    bool restarts;
};

qk_stage_result qk_port_ingress_step(qk_packet_context *ctx)
{
    return qk_port_ingress(ctx);
}
const qk_stage_fn qk_sched_ingress_slot = qk_port_ingress_step;
const qk_stage_fn qk_sched_layer2_slot = qk_layer2_lookup;

// Steps 1-6 (before the pre-egress set-up) and 8-13 (after it).
const qk_sched_step qk_sched_steps_in[] = {
    {3, &qk_sched_ingress_slot, true, true},
    {6, &qk_fwd_features.arp_input, true, true},
    {14, &qk_fwd_features.ingress_netflow, false, true},
    {9, &qk_fwd_features.ingress_acl, true, true},
    {11, &qk_fwd_features.ingress_qos, true, false},
    {12, &qk_sched_layer2_slot, true, true},
};
const qk_sched_step qk_sched_steps_out[] = {
    {23, &qk_fwd_features.flood_if_needed, true, false},
    {30, &qk_fwd_features.egress_qos, true, false},
    {31, &qk_fwd_features.egress_acl, true, true},
    {32, &qk_fwd_features.egress_rbacl, true, true},
    {33, &qk_fwd_features.egress_netflow, true, true},
    {35, &qk_fwd_features.arp_filter, true, true},
};

enum step_outcome { STEP_ON, STEP_DROP, STEP_RESTART };

step_outcome run_steps(qk_packet_context *ctx, const qk_sched_step *steps, uint32_t n)
{
    for (uint32_t i = 0; i < n; i++) {
        const qk_sched_step &s = steps[i];
        uint64_t bit = 1ull << s.bit;
        if (!(ctx->stage_mask & bit))
            continue;
        if (s.clear)
            ctx->stage_mask &= ~bit;
        qk_stage_result r = (*s.fn)(ctx);
        if (r == QK_STAGE_DROP)
            return STEP_DROP;
        if (r == QK_STAGE_HELD && s.restarts)
            return STEP_RESTART;
    }
    return STEP_ON;
}

void release(qk_packet_context *ctx)
{
    if (ctx->platform_pkt)
        qk_platform_free_packet(ctx->platform_pkt);
    ctx->platform_pkt = nullptr;
    qk_free_packet(ctx);
}

}  // namespace

uint32_t qk_datapath_sched(qk_packet_context *ctx)
{
    if (!ctx)
        return 0;
    uint32_t src = ctx->src_ltl;
    uint64_t start = qk_platform_cycle_counter();
    uint64_t mid = start;

    if (!qk_get_datapath_enabled()) {
        if (ctx->chain_next)
            QK_SCHED_LOG(0x80, "BASE_INTERNAL_ERR BUG: qk_datapath_sched entered with pkt list");
        release(ctx);
        return 0;
    }

    qk_packet_context *c = ctx;
    while (c) {
        step_outcome o = run_steps(c, qk_sched_steps_in, sizeof(qk_sched_steps_in) / sizeof(qk_sched_steps_in[0]));
        if (o == STEP_RESTART)
            continue;
        if (o == STEP_ON) {
            qk_pre_egress_setup(c);
            o = run_steps(c, qk_sched_steps_out, sizeof(qk_sched_steps_out) / sizeof(qk_sched_steps_out[0]));
            if (o == STEP_RESTART)
                continue;
        }
        qk_packet_context *next = c->chain_next;
        c->chain_next = nullptr;
        if (o == STEP_DROP) {
            release(c);
            c = next;
            continue;
        }
        mid = qk_platform_cycle_counter();
        if (qk_port_egress(c) == QK_STAGE_HELD) {
            c->chain_next = next;
            continue;
        }
        c = next;
    }
    uint64_t end = qk_platform_cycle_counter();
    QK_SCHED_LOG(0x10, "Old sched start-mid src %d packets %d cycles %ld", src, 1, (long)(mid - start));
    QK_SCHED_LOG(0x10, "Old sched mid-end src %d packets %d cycles %ld", src, 1, (long)(end - mid));
    return 0;
}

uint32_t qk_port_egress(qk_packet_context *ctx)
{
    qk_stage_result r = ctx->platform_pkt ? qk_port_egress_stage(ctx) : QK_STAGE_DROP;
    if (r == QK_STAGE_HELD)
        return QK_STAGE_HELD;
    if (r == QK_STAGE_DROP)
        ctx->dest_ltl = 0;
    // The frame leaves as a list of one through the egress list stage, which
    // counts it, transmits it or frees it.
    qk_platform_pktlist_t own = qk_packet_own_list(ctx);
    qk_platform_pktlist_clear(own);
    ctx->pkt_list = own;
    ctx->list_count = 0;
    ctx->list_bytes = 0;
    if (ctx->platform_pkt) {
        qk_platform_pktlist_enqueue(own, ctx->platform_pkt, nullptr);
        ctx->list_count = 1;
        ctx->list_bytes = ctx->len;
    }
    qk_port_egress_list_stage(ctx);
    qk_free_packet(ctx);
    return 0;
}
