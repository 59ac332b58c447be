// The small functions of the port stages: the list function of Ingress
// (receive counters, capture), the middle function of the DMAC rewrite, the
// leaf-mode Ingress, the pre-ingress capture filter, the pre-egress set-up,
// the output offload action, and helpers on contexts, MACs and bridge
// domains.
#include <cstring>

#include "bridge/qk_bd.h"
#include "pipeline/packet_print.h"
#include "pipeline/port_helpers.h"
#include "pipeline/qk_fwd_features.h"
#include "pipeline/qk_pipeline_log.h"
#include "pipeline/qk_fwd_settings.h"
#include "pipeline/qk_port_stage_inline.h"
#include "pipeline/qk_stage.h"
#include "porttable/qk_port_addr.h"
#include "porttable/qk_porttable.h"
#include "qk_hash.h"
#include "qk_lock.h"

namespace {

// Gives the port stages their small steps, each called on its own with a packet context. Those
// that need a port go through one range check before the port table, and a port without a valid
// entry skips the work that depends on it. The Ingress list function counts a whole list at once
// and then prints it if marked, with the rare cases moved out of line. The DMAC rewrite takes over
// its context and either queues or frees it, while the pre-egress set-up adds the destination
// port's stages and the header decodes they need.
[[gnu::always_inline]] inline qk_port_entry_t *valid_entry(uint32_t ltl)
{
    if (ltl >= QK_PORT_TABLE_ENTRIES)
        return nullptr;
    return qk_get_ltl_port_entry_valid(ltl);
}

// The frames marked at Ingress, printed at capture point 1. The printing and
// the jumbo log are off the stage's straight line, which then saves no
// registers.
[[gnu::cold, gnu::noinline]] qk_stage_result ingress_list_print(qk_packet_context *ctx)
{
    for (qk_platform_pkt_t p = qk_platform_pktlist_head(ctx->pkt_list); p;
         p = qk_platform_pktlist_next(ctx->pkt_list, p))
        qk_packet_print(ctx, p, nullptr, 1, 1, 0, nullptr);
    return 0;
}

[[gnu::always_inline]] inline qk_stage_result ingress_list_print_marked(qk_packet_context *ctx)
{
    if (ctx->print == 1 && (ctx->print_reason & 1) && ctx->pkt_list)
        return ingress_list_print(ctx);
    return 0;
}

// Has to end in the print test itself, since the stage returns this result directly; otherwise
// marked jumbo frames would not be printed.
[[gnu::noinline]] qk_stage_result ingress_list_jumbo_log(qk_packet_context *ctx)
{
    QK_PORT_LOG(0x10, "ingress_jumbo_Packet len %d \n ", ctx->ip_total_len);
    return ingress_list_print_marked(ctx);
}

}  // namespace

qk_stage_result qk_port_ingress_list_stage(qk_packet_context *ctx)
{
    if (ctx->flags & QK_PKT_FLAG_FROM_CPU)
        return 0;
    // The original source port, when set, gets the counts instead of the current one.
    uint32_t ltl = ctx->orig_src_ltl ? ctx->orig_src_ltl : ctx->src_ltl;
    qk_port_entry_t *e = valid_entry(ltl);
    if (e) {
        // One call accounts for the whole list, with the context's destination MAC and IP length
        // standing for all its frames.
        qk_port_count_traffic(e, QK_PC_RX, ctx->da, ctx->list_count, ctx->list_bytes, ctx->ip_total_len);
        if (qk_ip_len_is_jumbo(ctx->ip_total_len))
            return ingress_list_jumbo_log(ctx);
    }
    // Reached without a valid port entry too, so marked frames are still printed, only not
    // counted.
    return ingress_list_print_marked(ctx);
}

qk_stage_result qk_port_dmac_rewrite_mid_stage(qk_packet_context *ctx, qk_ctx_list *active)
{
    QK_PORT_LOG(0x40, "%s: Entered function.", __func__);
    // On this return the context is neither queued nor freed.
    if (QK_ASSERT_TEXT(active != nullptr, "ctxlist != NULL"))
        return 1;
    QK_PORT_LOG(0x40, "%s: From ltl %d to ltl %d: %d packets", __func__, ctx->src_ltl, ctx->dest_ltl,
                ctx->pkt_list ? qk_platform_pktlist_size(ctx->pkt_list) : 0);
    if (ctx->pkt_list) {
        // A single copy taken before the walk gives every frame of the list the same MAC.
        uint8_t gw[6];
        memcpy(gw, orlen_gw_mac_global, 6);
        for (qk_platform_pkt_t p = qk_platform_pktlist_head(ctx->pkt_list); p;
             p = qk_platform_pktlist_next(ctx->pkt_list, p)) {
            uint8_t *mac = qk_platform_packet_mac_header(p);
            if (mac)
                memcpy(mac, gw, 6);
        }
    }
    qk_platform_pkt_t first = ctx->pkt_list ? qk_platform_pktlist_head(ctx->pkt_list) : nullptr;
    if (first) {
        // The context's own frame must be the list's head before later stages read it, and its old
        // link is cleared before it joins another list.
        qk_packet_set_platform_pkt(ctx, first);
        ctx->next = nullptr;
        qk_ctx_list_append(active, ctx);
    } else {
        // With no frame left the context ends here, so a caller must not use it after this stage.
        qk_free_packet(ctx);
    }
    return 0;
}

qk_stage_result qk_port_hswpkt_ingress(qk_packet_context *ctx)
{
    // Capture marking needs a capture program; without one nothing is marked.
    (void)ctx;
    return 0;
}

void qk_print_preingress_filter(qk_packet_context *ctx, uint32_t by_segment)
{
    qk_port_entry_t *e = valid_entry(ctx->src_ltl);
    if (!e)
        return;
    uint32_t filter_ltl = __atomic_load_n(&qk_fwd.print_preingress_ltl, __ATOMIC_RELAXED);
    // Filter 20 matches a frame from port 20 and one from port 5 whose entry has 20 as pc_ltl. The
    // test for 0 keeps an unset filter from matching an entry whose pc_ltl is 0.
    bool ltl_match = filter_ltl != 0 && (filter_ltl == qk_port_ld(e->pc_ltl) || filter_ltl == ctx->src_ltl);
    uint32_t vnid = __atomic_load_n(&qk_fwd.print_preingress_vnid, __ATOMIC_RELAXED);
    if (by_segment) {
        // A decapsulated frame is captured by its segment alone.
        if (ltl_match && vnid != 0 && vnid == (ctx->encap_id & 0xFFFFFFu))
            qk_packet_print(ctx, ctx->platform_pkt, nullptr, 1, QK_CAPTURE_POINT_PREINGRESS, 0, nullptr);
        return;
    }
    // A segment filter leaves the capture to the by_segment call.
    if (vnid != 0)
        return;
    uint32_t filter_vlan = __atomic_load_n(&qk_fwd.print_preingress_vlan, __ATOMIC_RELAXED);
    // VLAN 10 with port 0 takes VLAN 10 from any port, port 20 with VLAN 0 takes all of port 20,
    // and both 0 take nothing.
    bool match = filter_vlan ? (filter_ltl == 0 || ltl_match) && filter_vlan == ctx->vlan : ltl_match;
    if (match && qk_fwd_features.capture_prefix_evaluation(QK_CAPTURE_POINT_PREINGRESS, ctx) == 1)
        qk_packet_print(ctx, ctx->platform_pkt, nullptr, 1, QK_CAPTURE_POINT_PREINGRESS, 0, nullptr);
}

void qk_pre_egress_setup(qk_packet_context *ctx)
{
    if (ctx->dest_ltl == 0)
        return;
    qk_port_entry_t *e = valid_entry(ctx->dest_ltl);
    if (!e)
        return;
    ctx->egress_parse_flags = qk_port_ld(e->egress_flags);
    // Added to the mask, so stages already chosen stay.
    ctx->stage_mask |= qk_port_ld(e->flags);
    // Decodes only what egress asks for and the earlier parse has not done: 0x6 against 0 decodes
    // the network header, then the transport header if the frame is IP.
    if ((ctx->egress_parse_flags & 0x2) && !(ctx->parse_flags & 0x2)) {
        qk_nh_decode_encap(ctx);
        if ((ctx->egress_parse_flags & 0x4) && !(ctx->parse_flags & 0x4) &&
            (ctx->rx_type == QK_RX_IPV4 || ctx->rx_type == QK_RX_IPV6))
            qk_th_decode_encap(ctx);
    }
}

uint32_t qk_output_offload_setup(void *param, void *, uint32_t *dest)
{
    QK_PORT_LOG(0x10, "In %s.", __func__);
    if (!param || !dest) {
        QK_PORT_LOG(0x80, "%s: Got NULL params.", __func__);
        return 0;
    }
    // Copies exactly four bytes, whatever the alignment of param.
    memcpy(dest, param, 4);
    QK_PORT_LOG(0x10, "%s: Set out_ltl: %d.", __func__, *dest);
    return 0;
}

int qk_packet_has_vlan_tag(qk_packet_context *ctx)
{
    uint8_t *mac = ctx->platform_pkt ? qk_platform_packet_mac_header(ctx->platform_pkt) : nullptr;
    // The type field ends at byte 14, hence the length test. Only 0x8100 counts; a frame starting
    // with an 0x88a8 tag gives 0.
    return mac && ctx->mapped_len >= 14 && mac[12] == 0x81 && mac[13] == 0x00;
}
