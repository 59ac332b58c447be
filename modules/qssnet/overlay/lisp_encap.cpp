// The middle functions of the encapsulating and decapsulating stages: each
// packet of a marked context goes through its one-packet step (VXLAN, or
// L3 LISP's outer header, overlay/l3lisp_encap.cpp), local-flood
// clones leave in a copy of the context towards the local flood LTL, and
// the context is re-based on its first packet and handed on: an
// encapsulated one from its VTEP interface, a decapsulated one into the
// Layer2 and Flood stages of its segment; an L3 LISP one goes on in its
// new VLAN.
#include <cstring>

#include "overlay/qk_l3lisp.h"
#include "overlay/qk_overlay.h"
#include "overlay/qk_vtep.h"
#include "overlay/qk_vxlan_encap.h"
#include "pipeline/qk_hdr.h"
#include "pipeline/qk_packet.h"
#include "pipeline/qk_pipeline_log.h"
#include "pipeline/qk_port_stage_inline.h"
#include "pipeline/qk_stage.h"
#include "platform/qk_platform_pkt.h"
#include "platform/qk_platform_pktlist.h"
#include "qk_log.h"
#include "service/qk_service.h"
#include "qkdebug_flags.h"

#define LE_LOG(level, ...) QK_LOG(qk_debug_print_qklisp, (level), __VA_ARGS__)

namespace {

void count(uint32_t i, uint64_t n)
{
    if (!qk_lisp_dpstats)
        return;
    qk_write_lock(&qk_lisp_dpstats_lock);
    qk_lisp_dpstats[i] += n;
    qk_write_unlock(&qk_lisp_dpstats_lock);
}

// A host list in caller memory.
struct stack_list {
    alignas(16) uint8_t space[QK_PLATFORM_MAX_PKTLIST_SIZE];
    qk_platform_pktlist_t get()
    {
        return reinterpret_cast<qk_platform_pktlist_t>(space);
    }
};

void drop_context(qk_packet_context *ctx)
{
    if (ctx->pkt_list) {
        qk_platform_pktlist_free(ctx->pkt_list);
        qk_platform_pktlist_clear(ctx->pkt_list);
    }
    qk_free_packet(ctx);
}

}  // namespace

qk_platform_pkt_t qk_lisp_encap_one_pkt(qk_packet_context *ctx, qk_platform_pkt_t pkt, qk_platform_pkt_t *clone,
                                        uint32_t *extra)
{
    if (!ctx || !pkt)
        return nullptr;
    if (!(ctx->lisp.flags & LISP_L2_ENCAP_NEEDED)) {
        *clone = nullptr;
        *extra = 0;
        return qk_l3lisp_encap_one_pkt(ctx, pkt);
    }
    return qk_l2lisp_encap_one_pkt(ctx, pkt, clone, extra);
}

qk_platform_pkt_t qk_lisp_decap_one_pkt(qk_packet_context *ctx, qk_platform_pkt_t pkt)
{
    if (!ctx || !pkt)
        return nullptr;
    if (!(ctx->lisp.flags & LISP_L2_DECAP))
        return qk_l3lisp_decap_one_pkt(ctx, pkt);
    return qk_l2lisp_decap_one_pkt(ctx, pkt);
}

// The context re-based on its encapsulated frame: the outer VLAN and its
// domain, no segment, the outer MACs, nothing parsed (a VXLAN frame then
// comes from its VTEP interface).
uint32_t qk_lisp_reparse_basic(qk_packet_context *ctx, qk_platform_pkt_t pkt)
{
    ctx->vlan = ctx->lisp.outer_vlan;
    ctx->bd = ctx->lisp.outer_bd;
    ctx->seg = 0;
    ctx->ethertype = 0x0800;
    const uint8_t *mac = pkt ? qk_platform_packet_contents(pkt) : nullptr;
    if (mac) {
        memcpy(ctx->da, mac, 6);
        memcpy(ctx->sa, mac + 6, 6);
    }
    ctx->match_mask = 0;
    ctx->parsed_mask = 0;
    return ctx->src_ltl;
}

uint32_t qk_lisp_encap_list_stage(qk_packet_context *ctx, qk_ctx_list *active)
{
    if (QK_ASSERT_TEXT(active != nullptr, "ctxlist != NULL")) {
        drop_context(ctx);
        return 1;
    }
    qk_lisp_ctx &L = ctx->lisp;
    if (!(L.flags & LISP_ENCAP_NEEDED)) {
        qk_ctx_list_append(active, ctx);
        return 0;
    }
    const bool vxlan = (L.flags & LISP_L2_ENCAP_NEEDED) != 0;
    if (vxlan)
        LE_LOG(0x40, "%s: LISP_L2_ENCAP_NEEDED\n", __func__);
    const uint32_t eid = ctx->ip_da, n = qk_platform_pktlist_size(ctx->pkt_list);
    // The packets are taken off the context's list, where the one-packet
    // step puts a second fragment at the head; the results gather in out.
    stack_list out_space, local_space;
    qk_platform_pktlist_t outl = out_space.get(), local = local_space.get();
    qk_platform_pktlist_clear(outl);
    qk_platform_pktlist_clear(local);
    uint32_t floods = 0, failed = 0;
    qk_platform_pkt_t p;
    while ((p = qk_platform_pktlist_dequeue(ctx->pkt_list, nullptr)) != nullptr) {
        qk_platform_pkt_t clone = nullptr;
        uint32_t extra = 0;
        ctx->platform_pkt = p;
        qk_platform_pkt_t out = qk_lisp_encap_one_pkt(ctx, p, &clone, &extra);
        if (out) {
            qk_platform_pktlist_enqueue(outl, out, nullptr);
            for (uint32_t i = 0; i < extra; i++) {
                qk_platform_pkt_t x = qk_platform_pktlist_dequeue(ctx->pkt_list, nullptr);
                if (!x)
                    break;
                qk_platform_pktlist_enqueue(outl, x, nullptr);
            }
        } else {
            LE_LOG(0x10, "%s: LISP encapsulation failed for a pkt!\n", __func__);
            failed++;
        }
        if (clone) {
            qk_platform_pktlist_enqueue(local, clone, nullptr);
            floods++;
        }
    }
    qk_vxlan_encap_offload(ctx);
    qk_platform_pktlist_append(ctx->pkt_list, outl);
    if (failed)
        count(qk_lisp_stat::encap_fail, failed);
    if (floods) {
        LE_LOG(0x40, "%s: There are %d packets for local flooding\n", __func__, floods);
        qk_packet_context *c = qk_alloc_and_copy_packet_context(ctx);
        if (c) {
            c->pkt_list = qk_packet_own_list(c);
            qk_platform_pktlist_clear(c->pkt_list);
            qk_platform_pktlist_append(c->pkt_list, local);
            c->list_count = 0;
            c->list_bytes = 0;
            qk_packet_set_platform_pkt(c, qk_platform_pktlist_head(c->pkt_list));
            c->dest_ltl = L.flood_ltl;
            c->lisp.flags &= ~(LISP_ENCAP_NEEDED | LISP_L2_ENCAP_NEEDED | LISP_L2_UUCAST | LISP_L2_MCAST |
                               LISP_L2_BCAST | LISP_L2_REPLICATE);
            c->mid_stage_mask &= ~(1ull << QK_STAGE_VXLAN_REPLICATE);
            qk_ctx_list_append(active, c);
        } else {
            LE_LOG(QKDEBUG_DEBUG, "VXLAN_CLONE_CONTEXT %s: Failed to clone packet context\n", __func__);
            qk_platform_pktlist_free(local);
        }
    }
    qk_platform_pkt_t first = qk_platform_pktlist_head(ctx->pkt_list);
    if (!first) {
        qk_free_packet(ctx);
        return 0;
    }
    qk_packet_set_platform_pkt(ctx, first);
    qk_lisp_reparse_basic(ctx, first);
    if (vxlan) {
        if (floods)
            count(qk_lisp_stat::vxlan_local_floods, floods);
        ctx->src_ltl = ctx->encap_ltl;
    } else {
        qk_lisp_update_encap_l3_stats(ctx, eid, n - failed);
    }
    if ((L.outer_dip >> 28) == 0xe) {
        ctx->match_mask |= QK_HF_L4;
        qk_packet_parse_header(ctx, QK_HF_L4);
        LE_LOG(0x40, "%s: Reparsed for multicast encap\n", __func__);
    }
    qk_ctx_list_append(active, ctx);
    L.flags &= ~(LISP_ENCAP_NEEDED | LISP_L2_ENCAP_NEEDED);
    L.flags |= LISP_ENCAPPED;
    // VXLAN's large TCP packets are cut (or marked) at the egress list.
    if (vxlan)
        ctx->feature_flags |= QK_FEATURE_LATE_TSO;
    return 0;
}

uint32_t qk_lisp_decap_list_stage(qk_packet_context *ctx, qk_ctx_list *active)
{
    if (QK_ASSERT_TEXT(active != nullptr, "ctxlist != NULL")) {
        drop_context(ctx);
        return 1;
    }
    qk_lisp_ctx &L = ctx->lisp;
    const bool vxlan = (L.flags & LISP_L2_DECAP) != 0;
    if (!vxlan && !(L.flags & LISP_DECAP_STARTED)) {
        qk_ctx_list_append(active, ctx);
        return 0;
    }
    if (vxlan)
        LE_LOG(0x40, "%s: L2 LISP Decapsulation\n", __func__);
    stack_list in_space;
    qk_platform_pktlist_t in = in_space.get();
    qk_platform_pktlist_clear(in);
    qk_platform_pktlist_append(in, ctx->pkt_list);
    uint32_t failed = 0;
    qk_platform_pkt_t p;
    while ((p = qk_platform_pktlist_dequeue(in, nullptr)) != nullptr) {
        qk_platform_pkt_t out = qk_lisp_decap_one_pkt(ctx, p);
        if (out) {
            qk_platform_pktlist_enqueue(ctx->pkt_list, out, nullptr);
        } else {
            LE_LOG(0x10, "%s: LISP decapsulation failed for a pkt!\n", __func__);
            failed++;
            qk_vxlan_decap_drop_one_pkt(ctx, 6);
        }
    }
    qk_vxlan_decap_offload(ctx);
    if (failed)
        count(qk_lisp_stat::decap_fail, failed);
    qk_platform_pkt_t first = qk_platform_pktlist_head(ctx->pkt_list);
    if (!first) {
        qk_free_packet(ctx);
        return 0;
    }
    qk_packet_set_platform_pkt(ctx, first);
    if (!vxlan) {
        // The receiver's VLAN and domain and the new MACs came with the
        // one-packet step.
        const uint32_t n = qk_platform_pktlist_size(ctx->pkt_list);
        ctx->parsed_mask = 0;
        qk_packet_parse_header(ctx, ctx->match_mask);
        L.flags &= ~(LISP_DECAP_STARTED | LISP_DECAP_NEEDED);
        qk_lisp_update_decap_l3_stats(n);
        qk_ctx_list_append(active, ctx);
        return 0;
    }
    ctx->bd = L.outer_bd;
    ctx->vlan = 0;
    ctx->dest_ltl = 0;
    memcpy(ctx->sa, ctx->encap_src_mac, 6);
    memcpy(ctx->da, ctx->encap_dst_mac, 6);
    ctx->parsed_mask = 0;
    ctx->match_mask = QK_HF_ETHERTYPE;
    qk_packet_parse_header(ctx, QK_HF_L2);
    L.flags &= ~(LISP_DECAP_STARTED | LISP_L2_DECAP);
    ctx->src_ltl = ctx->encap_ltl;
    // Learnt behind its VTEP already: the Layer2 stage does not learn it
    // again on the VTEP interface.
    ctx->no_learn = 1;
    // A service node's domain: its ARP is looked at as on a VLAN.
    if (qk_vns_sdp_vsnbd(ctx->bd)) {
        LE_LOG(0x40, "%s: Send packet in bd[%d] to ARP\n", __func__, (int)ctx->bd);
        ctx->stage_mask |= 1ull << QK_STAGE_ARP;
    }
    L.flags |= LISP_L2_DECAPPED;
    ctx->stage_mask |= 1ull << QK_STAGE_LAYER2 | 1ull << QK_STAGE_FLOOD;
    // The inner frame's headers are decoded afresh by the stages that ask.
    ctx->parsed_mask = 0;
    ctx->l2_valid = 0;
    ctx->l3_type = 0;
    ctx->l4_type = 0;
    // A frame the gateway refuses (no VLAN for its segment) goes no further.
    if (qk_qzgw_bridge_vxlan_to_vlan(ctx) == 1) {
        drop_context(ctx);
        return 1;
    }
    qk_ctx_list_append(active, ctx);
    return 0;
}
