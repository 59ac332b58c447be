// Service actions: the action of the current service is cached in the
// packet's state record, then the cached actions are applied service after
// service (permit and passthru go on, deny drops, a redirect wraps the
// packet for the current node and ends the evaluation).
#include <cstring>

#include "bridge/qk_bd.h"
#include "pipeline/qk_hdr.h"
#include "pipeline/qk_packet.h"
#include "pipeline/qk_port_stage_inline.h"
#include "platform/qk_platform_nop.h"
#include "platform/qk_platform_vmk.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "service/qk_sdp.h"
#include "service/qk_skein.h"
#include "service/qk_vns_flow.h"

// Turns a service's verdict into the fate of the packet. The evaluation loop stores the new
// verdict at the current position and acts on it; if the packet may go on, it steps the position
// and has the path validation pick the next node, whose stored verdict is then applied. Ingress
// walks positions upward, egress downward. A redirect goes to a helper for its direction, which
// prepares the packet for the current node and selects the stages that follow. Results are 0 to go
// on and 1 to drop.
#define SDPR_LOG(level, ...) QK_LOG(qk_debug_print_skein, (level), __VA_ARGS__)
#define LTLS(ctx) (int)(ctx)->src_ltl, (int)(ctx)->dest_ltl

namespace {

constexpr uint16_t PKT_FLAG_NO_OFFLOAD = 0x40;
constexpr uint8_t MARK_SERVICE_FRAME = 0x04;
constexpr uint64_t STAGES_EGRESS_REDIRECT = 0x10006801000ull;  // 12, 23, 25, 26, 40
constexpr uint64_t LIST_STAGES_EGRESS_REDIRECT = 0x10000000008ull;  // 3, 40

// Does nothing when no counters block is attached, so callers need no check of their own.
void count(qk_packet_context *ctx, uint32_t n)
{
    if (ctx->vns.counters && n < QK_VNS_SVC_COUNTERS)
        ctx->vns.counters[n]++;
}

// Index 0 means no node. This test has to pass before a caller takes the address of a table entry.
bool node_usable(uint32_t i)
{
    return i >= 1 && i < QK_VNS_SDP_MAX_VSN && qk_vns_sdp_vsn_table &&
           qk_vns_sdp_vsn_usable(&qk_vns_sdp_vsn_table->vsn[i]);
}

// Without a state record, or from position 3 on, the caller gets a per-thread dummy that each call
// resets to redirect. A verdict written there is lost: the next read yields redirect whatever was
// stored.
uint8_t *action_slot(qk_packet_context *ctx)
{
    static thread_local uint8_t none;
    if (!ctx->vns.state || ctx->vns.position >= 3) {
        none = VNS_ACT_REDIRECT;
        return &none;
    }
    return &ctx->vns.state->svc_action[ctx->vns.position];
}

// The encapsulated frame's addressing: 0, or 1 for a node BD not valid.
uint32_t address_frame(qk_packet_context *ctx, const qk_vns_sdp_vsn *n, bool egress)
{
    // In L3 mode the frame takes its vlan, bridge domain and source port from the context's l3
    // record and keeps its segment. Otherwise it leaves from the internal port in the node's own
    // bridge domain and takes over that domain's segment.
    if (__atomic_load_n(&n->flags, __ATOMIC_ACQUIRE) & QK_VSN_L3_MODE) {
        ctx->vlan = ctx->l3.vlan;
        ctx->bd = ctx->l3.bd;
        ctx->src_ltl = ctx->l3.ltl;
        return 0;
    }
    qk_bd *b = n->bd < QK_VNS_SDP_MAX_BD ? qk_bd_get_valid_ptr(n->bd) : nullptr;
    if (!b) {
        SDPR_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} Invalid BD %d\n", LTLS(ctx), (int)n->bd);
        return 1;
    }
    ctx->vlan = qk_bd_vlan(b);
    ctx->src_ltl = QK_VNS_SDP_INTERNAL_LTL;
    ctx->bd = n->bd;
    ctx->seg = __atomic_load_n(&b->seg_id, __ATOMIC_RELAXED);
    if (egress)
        ctx->lisp.flags &= ~0x80u;
    return 0;
}

// Nodes of type 3 only get preprocessing here; the list stage selected in the mask does their
// encapsulation. For other nodes the header is added at once and the list stage merely completes
// it.
uint32_t redirect_ingress(qk_packet_context *ctx)
{
    const uint32_t ni = ctx->vns.vsn_index;
    if (!node_usable(ni)) {
        count(ctx, 10);
        return 1;
    }
    const qk_vns_sdp_vsn *n = &qk_vns_sdp_vsn_table->vsn[ni];
    if (n->type == 3) {
        if (vns_tun_encap_preprocess(ctx) != 0)
            return 1;
        ctx->list_stage_mask |= 1ull << (ctx->seg ? 17 : 34);
        return 0;
    }
    const uint32_t dest = ctx->dest_ltl;
    // The encapsulation runs with the internal port as destination. The real one is put back
    // before the result is tested, so the failure path logs and leaves the right port too.
    ctx->dest_ltl = QK_VNS_SDP_INTERNAL_LTL;
    uint32_t rflags = 0;
    const int32_t rc = vs_tun_encap(ctx, &rflags, QK_SKEIN_PDU_DATA);
    ctx->dest_ltl = dest;
    if (rc != 0) {
        SDPR_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} ENCAP(I) FAILED\n", LTLS(ctx));
        count(ctx, 2);
        return 1;
    }
    if (address_frame(ctx, n, false) != 0)
        return 1;
    // A frame back from one node and sent on to the next is no longer a
    // frame for the internal port's stage.
    ctx->vns.marks &= (uint8_t)~MARK_SERVICE_FRAME;
    ctx->orig_src_ltl = 0;
    // This choice has to follow address_frame, which may have replaced seg: a nonzero segment
    // selects list stage 7, a zero one selects 28.
    if (rflags & 1)
        ctx->list_stage_mask |= 1ull << (ctx->seg ? 7 : 28);
    SDPR_LOG(QKDEBUG_DEBUG,
             "{%05d-->%05d} ENCAP-PRELIM (I) done, vlan %d bd %d seg %dVSNIndex %x ProfileId %x flags 0x%x\n",
             LTLS(ctx), (int)ctx->vlan, (int)ctx->bd, (int)ctx->seg, (unsigned)ctx->vns.vsn_index,
             (unsigned)ctx->vns.profile_id, ctx->service_flags);
    ctx->cos = 6;
    count(ctx, 1);
    return 0;
}

uint32_t redirect_egress(qk_packet_context *ctx)
{
    // A frame whose channel pinning check was deferred must pass it before
    // it is sent on toward the node.
    if (ctx->orig_src_ltl != 0 && (ctx->flags & QK_PKT_FLAG_SUBGRP_CHECK) &&
        qk_vns_sdp_ops.check_iscsi_dqk_hm_pinning(ctx->orig_src_ltl, ctx->dest_ltl) != 0) {
        SDPR_LOG(QKDEBUG_DEBUG, "%s: pinning check failed\n", "qk_vns_sdp_egress_redirect_packet");
        return 1;
    }
    const uint32_t ni = ctx->vns.vsn_index;
    if (!node_usable(ni)) {
        count(ctx, 24);
        return 1;
    }
    const qk_vns_sdp_vsn *n = &qk_vns_sdp_vsn_table->vsn[ni];
    if (n->type == 3) {
        if (vns_tun_encap_preprocess(ctx) != 0)
            return 1;
        ctx->list_stage_mask |= 1ull << 34;
        return 0;
    }
    uint32_t rflags = 0;
    if (vs_tun_encap(ctx, &rflags, QK_SKEIN_PDU_DATA) != 0) {
        SDPR_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} ENCAP (E) FAILED\n", LTLS(ctx));
        count(ctx, 16);
        return 1;
    }
    if (address_frame(ctx, n, true) != 0)
        return 1;
    ctx->vns.marks &= (uint8_t)~MARK_SERVICE_FRAME;
    ctx->orig_src_ltl = 0;
    // Both masks are replaced, not extended, so stages still pending for the original destination
    // no longer apply to the wrapped frame. The list stage bit below has to be added afterwards,
    // or this assignment would erase it.
    ctx->stage_mask = STAGES_EGRESS_REDIRECT;
    ctx->list_stage_mask = LIST_STAGES_EGRESS_REDIRECT;
    if (rflags & 1)
        ctx->list_stage_mask |= 1ull << (ctx->seg ? 7 : 28);
    SDPR_LOG(QKDEBUG_DEBUG,
             "{%05d-->%05d} ENCAP-PRELIM (E) done, vlan %d, bd %d seg %d VSNIndex %d ProfileId 0x%x flags %x\n",
             LTLS(ctx), (int)ctx->vlan, (int)ctx->bd, (int)ctx->seg, (int)ctx->vns.vsn_index,
             (unsigned)ctx->vns.profile_id, ctx->service_flags);
    ctx->cos = 6;
    count(ctx, 15);
    return 0;
}

uint32_t redirect(qk_packet_context *ctx, uint32_t ingress)
{
    return ingress ? redirect_ingress(ctx) : redirect_egress(ctx);
}

}  // namespace

// Returns 1 only after qk_action_offload has been called for the flow; 0 means that nothing was
// offloaded for this verdict.
uint32_t qk_vns_sdp_offload_actions(qk_packet_context *ctx, uint32_t action, uint32_t ingress)
{
    const bool ready = ctx->vns.marks & QK_VNS_MARK_OFFLOAD_READY;
    const uint32_t fid = ctx->vns.state ? ctx->vns.state->flow_id : 0;
    SDPR_LOG(QKDEBUG_DEBUG, "%s: num_svc %d action %d ingress %d ready %d\n", "qk_vns_sdp_offload_actions",
             (int)ctx->vns.no_of_svc, (int)action, (int)ingress, (int)ready);
    if (!ready || !vns_fid_valid(fid)) {
        SDPR_LOG(QKDEBUG_DEBUG, "%s: Skipping, ready %d fid %d\n", "qk_vns_sdp_offload_actions", (int)ready,
                 (int)vns_fid_valid(fid));
        return 0;
    }
    // Clearing the mark lasts for the rest of the evaluation, so a permit from a later service
    // cannot offload a flow that this service has not settled.
    if (action != VNS_ACT_DENY && action != VNS_ACT_PERMIT) {
        SDPR_LOG(QKDEBUG_DEBUG, "%s: flow not offloadable because service %d is %d\n", "qk_vns_sdp_offload_actions",
                 (int)ctx->vns.position, (int)action);
        ctx->vns.marks &= (uint8_t)~QK_VNS_MARK_OFFLOAD_READY;
        return 0;
    }
    // A permit counts for the whole chain only at the last service of the walk, since the ones
    // still to come could deny. With three services, ingress permits at positions 0 and 1 return
    // here and the one at 2 is offloaded; for egress the last position is 0. A deny is final at
    // any position.
    if (action == VNS_ACT_PERMIT && ctx->vns.no_of_svc > 1 &&
        ctx->vns.position != (ingress ? ctx->vns.no_of_svc - 1 : 0))
        return 0;
    uint32_t oa;
    if (action == VNS_ACT_DENY) {
        oa = 14;
    } else {
        const vns_flowentry_t *f = vns_flow_at(fid);
        // A flow with protocol 6 (TCP) and layer 4 gets 12. Any other permit gets 13, including
        // one whose flow entry is not found.
        oa = f && f->proto == 6 && f->layer == 4 ? 12 : 13;
    }
    qk_action_offload(oa, ctx, vns_flow_at(fid));
    SDPR_LOG(QKDEBUG_DEBUG, "%s: Offload for orig_src %d src %d ingress %d svc_index %d offload_action %d action %d\n",
             "qk_vns_sdp_offload_actions", (int)ctx->orig_src_ltl, (int)ctx->src_ltl, (int)ingress,
             (int)ctx->vns.position, (int)oa, (int)action);
    return 1;
}

// Serves both directions despite its name: ingress selects the counters, the redirect helper and
// the walking order. The action passed in belongs to the current position only; later positions
// use what the state record holds for them. With no services in the chain the result is 0.
uint32_t qk_vns_sdp_egress_redirect_packet(qk_packet_context *ctx, uint32_t action, uint32_t ingress)
{
    uint32_t r = 0;
    *action_slot(ctx) = (uint8_t)action;
    const bool returned = ctx->service_flags & QK_SVC_F_DECAP;
    while (ctx->vns.position < ctx->vns.no_of_svc) {
        const uint8_t a = *action_slot(ctx);
        SDPR_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} cached action %s\n", LTLS(ctx), vns_action_name(a));
        uint32_t offloaded = 0;
        switch (a) {
        case VNS_ACT_NONE: {
            count(ctx, 31);
            const uint32_t ni = ctx->vns.vsn_index;
            if (node_usable(ni) && (qk_vns_sdp_vsn_table->vsn[ni].flags & QK_VSN_FAIL_OPEN))
                r = redirect(ctx, ingress);
            else
                r = 1;
            break;
        }
        case VNS_ACT_DENY:
            count(ctx, returned ? (ingress ? 4 : 18) : (ingress ? 6 : 20));
            offloaded = qk_vns_sdp_offload_actions(ctx, VNS_ACT_DENY, ingress);
            r = 1;
            break;
        case VNS_ACT_PERMIT:
            count(ctx, returned ? (ingress ? 3 : 17) : (ingress ? 5 : 19));
            offloaded = qk_vns_sdp_offload_actions(ctx, VNS_ACT_PERMIT, ingress);
            r = 0;
            break;
        // No offload is requested here, but the ready mark stays set, so a permit from the last
        // service can still offload the flow.
        case VNS_ACT_PASSTHRU:
            count(ctx, ingress ? 13 : 27);
            r = 0;
            break;
        case VNS_ACT_ABORT: {
            // The protocol and TCP flags tested below come from parsed header fields, so these
            // have to be requested first.
            qk_packet_require_fields(ctx, (qk_hdr_field_mask)0x7FE0);
            const bool ipv4 = ctx->l3_type == QK_L3_IPV4;
            // With QK_SVC_F_INJECT_REV set, IPv4 ICMP and TCP pass and the rest is dropped.
            // Without it only an IPv4 TCP segment with RST (0x04) passes, which lets the endpoints
            // still tear the connection down.
            if (ctx->service_flags & QK_SVC_F_INJECT_REV) {
                r = ipv4 && (ctx->ip_proto == 1 || ctx->ip_proto == 6) ? 0 : 1;
            } else if (ipv4 && ctx->ip_proto == 6 && (ctx->tcp_offset_flags & 0x04)) {
                SDPR_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} RST pkt on abort flow, PERMIT\n", LTLS(ctx));
                r = 0;
            } else {
                r = 1;
            }
            break;
        }
        case VNS_ACT_REDIRECT:
            r = redirect(ctx, ingress);
            break;
        default:
            r = 1;
            break;
        }
        if (offloaded) {
            qk_platform_skein_packet(ctx->platform_pkt);
            if (returned && (ctx->vns.marks & QK_VNS_MARK_OFFLOAD_READY))
                qk_platform_skein_packet_redir(ctx->platform_pkt);
        } else {
            qk_platform_skein_sp_packet(ctx->platform_pkt);
        }
        // A redirect ends the walk even when it succeeds, because the packet is now prepared for
        // that node and must not be judged by the next service.
        if (r == 1 || (a != VNS_ACT_ABORT && a != VNS_ACT_PERMIT && a != VNS_ACT_PASSTHRU)) {
            if (a == VNS_ACT_REDIRECT && (ctx->service_flags & QK_SVC_F_INJECT_REV)) {
                SDPR_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} remove inject flag\n", LTLS(ctx));
                ctx->service_flags &= ~QK_SVC_F_INJECT_REV;
                ctx->stage_mask &= ~(1ull << 3);
            }
            break;
        }
        // The order matters: stepping merges the counters into the node being left, and only then
        // is a node selected for the new position. The validation also overwrites r, so when the
        // walk ends here the result is its drop decision and not the last verdict.
        vns_sdp_next_service(ctx, ingress);
        if (qk_vns_sdp_svcpath_validate_vsn(ctx, ingress, &r) != 0)
            break;
    }
    if (!(ctx->vns.marks & QK_VNS_MARK_OFFLOAD_READY)) {
        ctx->flags |= PKT_FLAG_NO_OFFLOAD;
        SDPR_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} offload prevented, likely redirect\n", LTLS(ctx));
    }
    return r;
}
