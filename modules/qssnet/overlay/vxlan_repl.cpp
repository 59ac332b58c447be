// Head-end replication (the middle function of stage 21 "VXLAN Replicate"):
// the encapsulated frames of a flood in a unicast segment go once to every
// remote VTEP of the segment, each copy with its own outer destination
// address and next-hop MAC (sticky ARP through the VTEP interface's
// gateway outside its subnet); the last VTEP takes the context itself.
// Each copy owns its outer Ethernet and IPv4 headers; the host's partial
// copy holds only the bytes it copies, so the frames are copied whole. The
// list's read lock is held for the walk.
#include <cstring>

#include "dhcp/qk_arp.h"
#include "overlay/qk_vtep.h"
#include "overlay/qk_vxlan_encap.h"
#include "pipeline/qk_packet.h"
#include "pipeline/qk_pipeline_log.h"
#include "pipeline/qk_stage.h"
#include "platform/qk_platform_nop.h"
#include "platform/qk_platform_pkt.h"
#include "platform/qk_platform_pktlist.h"
#include "qk_byteorder.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

#define VR_LOG(level, ...) QK_LOG(qk_debug_print_qklisp, (level), __VA_ARGS__)

namespace {

constexpr int32_t PRIVATE_BYTES = 34;  // outer Ethernet and IPv4 headers
// A copy length beyond any frame: the partial copy takes each frame whole.
constexpr int32_t WHOLE_FRAME = 0x7fffffff;

void drop_context(qk_packet_context *ctx)
{
    qk_l2lisp_incr_droprepl_stats(ctx, ctx->lisp.orig_bd, qk_platform_pktlist_size(ctx->pkt_list));
    qk_platform_pktlist_free(ctx->pkt_list);
    qk_platform_pktlist_clear(ctx->pkt_list);
    qk_free_packet(ctx);
}

// The next hop of a remote VTEP from the VTEP interface: its gateway when
// the VTEP lies outside the interface's subnet.
uint32_t next_hop(const qk_packet_context *ctx, uint32_t remote)
{
    uint32_t index = 0, gateway = 0, netmask = 0;
    if (qk_l2lisp_lookup_active_xface_nolock(ctx->encap_ltl, &index)) {
        gateway = qk_l2lisp_act_xfaces[index].gateway;
        netmask = qk_l2lisp_act_xfaces[index].netmask;
    }
    uint32_t target = (gateway != 0 && (netmask & (ctx->lisp.outer_sip ^ remote)) != 0) ? gateway : remote;
    VR_LOG(0x40, "%s: Rem VTEP 0x%x, GW 0x%x, Netmask 0x%x. ARP for 0x%x\n", "qk_lisp_repl_list_stage", remote,
           gateway, netmask, target);
    return target;
}

// Points c's packets at the VTEP and its next hop and hands c on; false
// when none was left (c freed when it is not the input context).
bool send_copy(qk_packet_context *c, qk_packet_context *in, uint32_t remote, const uint8_t *mac,
               qk_ctx_list *active)
{
    const char *fn = "qk_lisp_repl_list_stage";
    alignas(16) uint8_t space[QK_PLATFORM_MAX_PKTLIST_SIZE];
    qk_platform_pktlist_t tmp = reinterpret_cast<qk_platform_pktlist_t>(space);
    qk_platform_pktlist_clear(tmp);
    uint32_t count = 0;
    uint64_t bytes = 0;
    qk_platform_pkt_t p;
    while ((p = qk_platform_pktlist_dequeue(c->pkt_list, nullptr)) != nullptr) {
        if (qk_platform_packet_mapped_length(p) < PRIVATE_BYTES) {
            qk_l2lisp_incr_droprepl_stats(in, in->lisp.orig_bd, 1);
            qk_platform_free_packet(p);
            qk_vxlan_no_clone_offload(in);
            continue;
        }
        uint8_t *f = qk_platform_packet_contents(p);
        qk_put_be32(f + 30, remote);
        memcpy(f, mac, 6);
        qk_ip_hdr_checksum_set(f + 14);
        qk_platform_pktlist_enqueue(tmp, p, nullptr);
        count++;
        bytes += qk_platform_packet_length(p);
        VR_LOG(0x40, "%s:cloned packet for ltl:%d, src_ip:%x, vlan:%d, resIp:%x length:%d!!\n", fn, in->encap_ltl,
               in->lisp.outer_sip, in->lisp.outer_vlan, remote, (int)qk_platform_packet_length(p));
    }
    c->pkt_list = qk_packet_own_list(c);
    qk_platform_pktlist_clear(c->pkt_list);
    qk_platform_pktlist_append(c->pkt_list, tmp);
    memcpy(c->da, mac, 6);
    c->list_count = count;
    c->list_bytes = bytes;
    c->lisp.outer_dip = remote;
    memcpy(c->lisp.outer_dmac, mac, 6);
    VR_LOG(0x40, "%s: Enqueued %d packets_list to new context !!\n", fn, (int)count);
    if (c->lisp.flags & LISP_L2_MCAST) {
        VR_LOG(0x40, "%s: Unicast Mode VTEP 0x%x\n", fn, remote);
        qk_vxlan_mcast_encap_offload(c, remote);
    }
    if (count == 0) {
        if (c != in)
            qk_free_packet(c);
        return false;
    }
    c->stage_mask |= 1ull << QK_STAGE_LAYER2 | 1ull << QK_STAGE_FLOOD;
    c->parsed_mask = 0;
    c->match_mask = 0;
    c->no_learn = 1;
    qk_vxlan_repl_stats(in, in->lisp.orig_bd);
    c->lisp.flags &= ~LISP_L2_GW_ONLY;
    qk_packet_set_platform_pkt(c, qk_platform_pktlist_head(c->pkt_list));
    qk_ctx_list_append(active, c);
    VR_LOG(0x40, "%s: Enqueued newContext to ctxlist !!\n", fn);
    return true;
}

}  // namespace

uint32_t qk_lisp_repl_list_stage(qk_packet_context *ctx, qk_ctx_list *active)
{
    if (QK_ASSERT_TEXT(active != nullptr, "ctxlist != NULL")) {
        drop_context(ctx);
        return 1;
    }
    VR_LOG(0x40, "%s: Got pc->segbd %d \n", __func__, ctx->lisp.orig_bd);
    qk_vtep_list_t *list = qk_vtep_bd_get_list(ctx->lisp.orig_bd);
    uint32_t n = qk_platform_pktlist_size(ctx->pkt_list);
    if (n == 0 || !list) {
        VR_LOG(0x40, "%s: No[%d] packets to replicate!!\n", __func__, n);
        drop_context(ctx);
        return 1;
    }
    qk_read_lock(&list->lock);
    if (!list->head) {
        VR_LOG(0x40, "%s: VTEP list empty!!\n", __func__);
        qk_read_unlock(&list->lock);
        drop_context(ctx);
        return 1;
    }
    bool gw_only = ctx->lisp.flags & LISP_L2_GW_ONLY;
    bool used = false;
    for (qk_vtep_entry_t *e = list->head; e; e = e->next) {
        bool last = e->next == nullptr;
        if (gw_only && !(e->flags & QK_VTEP_FLAG_GW)) {
            VR_LOG(0x40, "%s: Skipping Vtep[%x] to replicate, replication only to GW!!\n", __func__, e->ip);
            continue;
        }
        uint32_t target = next_hop(ctx, e->ip);
        uint8_t mac[6];
        if (qk_arp_sticky_resolve(ctx->encap_ltl, ctx->lisp.outer_sip, ctx->bd, target, QK_ARP_APP_VXLAN, 0, mac) !=
            0) {
            VR_LOG(0x40, "%s: Unable to resolve ARP for ltl:%d, src_ip:%x, vlan:%d, resIp:%x!!\n", __func__,
                   ctx->encap_ltl, ctx->lisp.outer_sip, ctx->lisp.outer_vlan, target);
            qk_vxlan_no_clone_offload(ctx);
            if (last)
                break;
            qk_l2lisp_incr_droprepl_stats(ctx, ctx->lisp.orig_bd, n);
            continue;
        }
        VR_LOG(0x40, "%s:resolved ARP for ltl:%d, src_ip:%x, vlan:%d, resIp:%x!!\n", __func__, ctx->encap_ltl,
               ctx->lisp.outer_sip, ctx->lisp.outer_vlan, target);
        qk_packet_context *c = ctx;
        if (!last) {
            c = qk_alloc_and_copy_packet_context(ctx);
            if (!c) {
                qk_l2lisp_incr_droprepl_stats(ctx, ctx->lisp.orig_bd, n);
                VR_LOG(0x01, "VXLAN_CLONE_CONTEXT %s: Failed to clone packet context\n", __func__);
                qk_vxlan_no_clone_offload(ctx);
                continue;
            }
            c->pkt_list = qk_packet_own_list(c);
            c->list_count = 0;
            c->list_bytes = 0;
            if (qk_platform_pktlist_clone_by_pktlen(c->pkt_list, ctx->pkt_list, WHOLE_FRAME, 0) != 0) {
                qk_l2lisp_incr_droprepl_stats(ctx, ctx->lisp.orig_bd, n);
                qk_free_packet(c);
                VR_LOG(0x01, "VXLAN_CLONE_CONTEXT %s: Failed to clone packet list\n", __func__);
                qk_vxlan_no_clone_offload(ctx);
                continue;
            }
            VR_LOG(0x40, "%s: allocated new context !!\n", __func__);
        } else {
            VR_LOG(0x40, "%s: Last vtep, using pc!!\n", __func__);
            used = true;
        }
        if (!send_copy(c, ctx, e->ip, mac, active) && c == ctx) {
            qk_read_unlock(&list->lock);
            qk_free_packet(ctx);
            return 1;
        }
    }
    qk_read_unlock(&list->lock);
    if (!used) {
        drop_context(ctx);
        return 1;
    }
    return 0;
}
