// The list function of stage 40 "Egress": the end of the pipeline for a
// context. Counts the traffic on the destination, drops lists to LTL 0,
// applies the hardware VLAN tag and hands the list to the destination's
// transmit-list operation. The context leaves with no list and no packet.
#include <cstring>

#include <hsw/qk_ltl.h>

#include "pipeline/packet_print.h"
#include "pipeline/qk_fwd_features.h"
#include "pipeline/qk_pipeline_log.h"
#include "pipeline/qk_pipeline_ops.h"
#include "pipeline/qk_port_stage_inline.h"
#include "pipeline/qk_sched_stats.h"
#include "pipeline/qk_sched_trace.h"
#include "pipeline/stage_egress_list.h"
#include "platform/qk_platform_nop.h"
#include "platform/qk_platform_pkt_inline.h"
#include "platform/qk_platform_pktlist.h"
#include "platform/qk_platform_vmk.h"
#include "porttable/qk_porttable.h"

namespace {

[[gnu::always_inline]] inline qk_port_entry_t *valid_entry(uint32_t ltl)
{
    return ltl < QK_PORT_TABLE_ENTRIES ? qk_get_ltl_port_entry_valid(ltl) : nullptr;
}

[[gnu::always_inline]] inline qk_stage_result done(qk_packet_context *ctx)
{
    ctx->pkt_list = nullptr;
    ctx->platform_pkt = nullptr;
    return 0;
}

void print_list(qk_packet_context *ctx, uint16_t point)
{
    for (qk_platform_pkt_t p = qk_platform_pktlist_head(ctx->pkt_list); p;
         p = qk_platform_pktlist_next(ctx->pkt_list, p))
        qk_packet_print(ctx, p, nullptr, 1, point, 0, nullptr);
}

// 4. A list to LTL 0 from a known source: counted on the source's storm
// counters and the last destination's drops, and freed.
[[gnu::noinline]] qk_stage_result egress_list_drop(qk_packet_context *ctx, qk_port_entry_t *src)
{
    qk_platform_pktlist_offload_and_drop(ctx);
    uint32_t n = qk_platform_pktlist_size_inl(ctx->pkt_list);
    QK_PORT_LOG(0x10, "Egress dropping packet list ltl %d packets %d", ctx->dest_ltl, n);
    if (ctx->bcast_storm_drop)
        qk_port_count(&src->storm_counters[0], n);
    else if (ctx->mcast_storm_drop)
        qk_port_count(&src->storm_counters[1], n);
    if (ctx->print == 2)
        print_list(ctx, 8);
    if (qk_sched_log_on())
        qk_sched_log_egress_list(QK_EV_DROP_LIST, ctx);
    bool timed = (QK_LOG_FLAGS(qk_debug_print_qkport) & 0x10) != 0;
    uint64_t start = timed ? qk_platform_cycle_counter() : 0;
    qk_platform_pktlist_free(ctx->pkt_list);
    if (timed)
        QK_PORT_LOG(0x10, "Egress free packet list time %lu", (unsigned long)(qk_platform_cycle_counter() - start));
    qk_sched_stats_inc(QK_SS_TX_LISTS_DROPPED);
    qk_sched_stats_add(QK_SS_TX_PKTS_DROPPED, n);
    qk_port_entry_t *last = valid_entry(ctx->last_dest_ltl);
    if (last)
        qk_port_count(&last->stats.tx_drops, n);
    return done(ctx);
}

// The segment worker's queue takes the list through its own transmit tx
// with the frame's thread record.
[[gnu::noinline]] qk_stage_result egress_list_to_segment(qk_packet_context *ctx, qk_port_tx_list_fn tx)
{
    qk_segment_handoff rec;
    rec.src_ltl = ctx->src_ltl;
    rec.vlan_tag = ((uint32_t)ctx->cos << 13) | ctx->vlan;
    rec.thread = qk_fwd_features.vxlan_get_thread(ctx);
    rec.vxlan_pass = ctx->vxlan_pass;
    tx(QK_SEG_LTL, &rec, ctx->pkt_list, ctx);
    return done(ctx);
}

// 7. A list whose source entry is gone is freed uncounted.
[[gnu::noinline]] qk_stage_result egress_list_no_source(qk_packet_context *ctx)
{
    QK_PORT_LOG(0x10, "Source or Destination port entry is NULL, exit");
    if (!qk_platform_pktlist_is_empty_inl(ctx->pkt_list))
        qk_platform_pktlist_free(ctx->pkt_list);
    qk_platform_pktlist_clear_inl(ctx->pkt_list);
    return done(ctx);
}

[[gnu::noinline]] void egress_list_log_no_ztg(qk_packet_context *ctx)
{
    QK_PORT_LOG(0x10, "EGRESS sending packet with NO ZTG s-ltl: %d                              d-ltl %d ",
                ctx->src_ltl, ctx->dest_ltl);
}

// 10. The hardware tag of every frame; no_ztg: the frames get no
// security-group tag, which the debug log tells for each.
[[gnu::noinline]] void egress_list_hw_tags(qk_packet_context *ctx, bool no_ztg)
{
    uint16_t tag;
    if (ctx->vlan_word) {
        QK_PORT_LOG(0x10, "Egress tagging packet list ltl %d with encap vlan %d", ctx->dest_ltl, ctx->vlan_word);
        tag = (uint16_t)(((uint32_t)ctx->cos << 13) | ctx->vlan_word);
    } else {
        tag = (uint16_t)(((uint32_t)ctx->cos << 13) | ctx->vlan);
    }
    bool logged = no_ztg && (QK_LOG_FLAGS(qk_debug_print_qkport) & 0x10) != 0;
    for (qk_platform_pkt_t p = qk_platform_pktlist_head(ctx->pkt_list); p;
         p = qk_platform_pktlist_next(ctx->pkt_list, p)) {
        qk_platform_set_hw_vlan_tag(p, tag);
        if (logged)
            egress_list_log_no_ztg(ctx);
    }
}

// A destination without a transmit: the list is freed, every frame
// dropped.
[[gnu::noinline]] uint32_t egress_list_no_tx(qk_packet_context *ctx)
{
    QK_PORT_LOG(0x80, "PORT_NO_TX_FUNC tx_list_func not set");
    uint32_t dropped = qk_platform_pktlist_size_inl(ctx->pkt_list);
    if (qk_sched_log_on())
        qk_sched_log_egress_list(QK_EV_DROP_LIST, ctx);
    qk_platform_pktlist_free(ctx->pkt_list);
    return dropped;
}

// Frames the transmit did not send.
[[gnu::noinline]] void egress_list_tx_drops(qk_port_entry_t *dst, uint32_t dropped)
{
    qk_sched_stats_inc(QK_SS_TX_LISTS_DROPPED);
    qk_sched_stats_add(QK_SS_TX_PKTS_DROPPED, dropped);
    qk_port_count(&dst->stats.tx_drops, dropped);
}

// The marked frames, once for each print reason of bits 1..11.
[[gnu::noinline]] void egress_list_print_marked(qk_packet_context *ctx)
{
    for (uint32_t bit = 1; bit <= 11; bit++)
        if (ctx->print_reason & (1u << bit))
            print_list(ctx, (uint16_t)(bit + 1));
}

[[gnu::noinline]] qk_stage_result egress_list_any(qk_packet_context *ctx);

// The stage for a context. Logged: the debug lines of level 0x10 or the
// scheduler log may be on; without them (mostly) the stage skips their
// tests and the send's cycle count. Plain (never with Logged): both entries
// are there, mostly so; a context without one goes the whole way through
// egress_list_any, which looks both up again (the same answers) before it
// has changed anything.
template <bool Logged, bool Plain = false>
[[gnu::always_inline]] inline qk_stage_result egress_list(qk_packet_context *ctx)
{
    static_assert(!(Logged && Plain));
    if (!ctx->pkt_list)
        return done(ctx);

    // 1. Destination.
    qk_port_entry_t *dst = qk_ctx_dest_entry(ctx, ctx->dest_ltl);
    if (Plain && !dst)
        return egress_list_any(ctx);
    if (dst && ctx->dest_ltl == QK_SEG_LTL) {
        if (qk_port_tx_list_fn tx = qk_port_ld(dst->tx_list_fn))
            return egress_list_to_segment(ctx, tx);
    }
    if (!dst) {
        ctx->dest_ltl = 0;
        dst = qk_get_ltl_port_entry_valid(0);
    }

    // 2. Source.
    qk_port_entry_t *src = qk_ctx_src_entry(ctx, ctx->src_ltl);
    if (Plain && !src)
        return egress_list_any(ctx);
    if (Logged && !src)
        QK_PORT_LOG(0x10, "port entry is NULL for ltl%u", ctx->src_ltl);

    // 3. Counters.
    if (dst) {
        if (Logged)
            QK_PORT_LOG(0x10, "Egress %d packets %lld bytes %lld", ctx->dest_ltl, (long long)ctx->list_count,
                        (long long)ctx->list_bytes);
        if (ctx->flags & 0x8)
            qk_port_count(&dst->stats.tx_flood_pkts, ctx->list_count);
        if (Logged && qk_ip_len_is_jumbo(ctx->ip_total_len))
            QK_PORT_LOG(0x10, "Egress_jumbo len %d", ctx->ip_total_len);
        qk_port_count_traffic(dst, QK_PC_TX, ctx->da, ctx->list_count, ctx->list_bytes, ctx->ip_total_len);
    }

    // 4. Drop; a list without a source entry is freed at 7.
    if (ctx->dest_ltl == 0 && src)
        return egress_list_drop(ctx, src);

    // 5, 6.
    if (qk_mac_is_ipv4_mcast(ctx->da) && ctx->ip_proto != 2)
        qk_action_offload(1, ctx, &ctx->dest_ltl);
    if (Logged) {
        QK_PORT_LOG(0x10, "Egress sending packet list ltl %d packets %d EG %d", ctx->dest_ltl,
                    qk_platform_pktlist_size_inl(ctx->pkt_list), ctx->tag_needed);
        if (qk_sched_log_on())
            qk_sched_log_egress_list(QK_EV_SEND_LIST, ctx);
    }
    // The cycles of the send are only ever logged.
    bool timed = Logged && (QK_LOG_FLAGS(qk_debug_print_qkport) & 0x10) != 0;
    uint64_t start = timed ? qk_platform_cycle_counter() : 0;

    // 7.
    if (!src || !dst)
        return egress_list_no_source(ctx);

    // 9. One path: late segmentation, leaf-mode encapsulation, or the tags.
    // Mostly neither feature of the first two: one test says so.
    uint32_t features = ctx->feature_flags;
    bool late_tso = false, delayed_encap = false;
    if (__builtin_expect((features & (QK_FEATURE_LATE_TSO | 0x100000)) != 0, 0)) {
        late_tso = (features & QK_FEATURE_LATE_TSO) != 0;
        delayed_encap = !late_tso && qk_port_ld(dst->mode) == QK_PORT_MODE_TRUNK;
    }
    if (late_tso) {
        qk_fwd_features.vxlan_late_tso(ctx);
    } else if (delayed_encap) {
        qk_fwd_calls.vxlan_delayed_encap(ctx);
        if (qk_platform_pktlist_is_empty_inl(ctx->pkt_list))
            return done(ctx);
    } else if (__builtin_expect(qk_port_ld(dst->ztg_propagate) != 0, 0) && qk_port_ld(src->ztg_enable) != 0) {
        // 8, 10. The security-group tag: IPv4 out of a propagating port
        // from an enabled source; the hardware tag first.
        bool ipv4 = ctx->ethertype == 0x0800;
        if (ctx->tag_needed)
            egress_list_hw_tags(ctx, Logged && !ipv4);
        if (ipv4)
            qk_pipeline_ops.ztg_egress_list(ctx, dst);
    } else if (ctx->tag_needed) {
        egress_list_hw_tags(ctx, Logged);
    }

    // 11. Send.
    if (qk_platform_pktlist_is_empty_inl(ctx->pkt_list)) {
        if (Logged)
            QK_PORT_LOG(0x10, "Packet List is empty, do not send");
        return done(ctx);
    }
    if (ctx->print == 1)
        egress_list_print_marked(ctx);
    uint32_t dropped;
    qk_port_tx_list_fn tx = qk_port_ld(dst->tx_list_fn);
    if (tx)
        dropped = tx(ctx->dest_ltl, qk_port_ld(dst->platform_device), ctx->pkt_list, ctx);
    else
        dropped = egress_list_no_tx(ctx);
    if (dropped)
        egress_list_tx_drops(dst, dropped);
    if (Logged)
        QK_PORT_LOG(0x10, "Egress free packet list time %lu",
                    (unsigned long)(timed ? qk_platform_cycle_counter() - start : 0));
    return done(ctx);
}

[[gnu::noinline]] qk_stage_result egress_list_logged(qk_packet_context *ctx)
{
    return egress_list<true>(ctx);
}

[[gnu::noinline]] qk_stage_result egress_list_any(qk_packet_context *ctx)
{
    return egress_list<false>(ctx);
}

}  // namespace

qk_stage_result qk_port_egress_list_stage(qk_packet_context *ctx)
{
    if (__builtin_expect((QK_LOG_FLAGS(qk_debug_print_qkport) & 0x10) != 0 || qk_sched_log_on(), 0))
        return egress_list_logged(ctx);
    return egress_list<false, true>(ctx);
}
