// Segment decapsulation preparation: a frame switched to an active VTEP
// interface is checked to be VXLAN for this host and for a segment it has
// (outer headers, fragments, addresses, group delivery, uplink pinning),
// its inner source MAC is learned behind the sending VTEP, and a multi-MAC
// clean frame goes to the move cache. The frame's bytes are not touched.
// Also the loop-detection exemption of a local port's classes of traffic.
#include <cstring>

#include <hsw/qk_cfg_dp.h>

#include "bridge/qk_bd.h"
#include "bridge/qk_mac.h"
#include "card/qk_card.h"
#include "channel/qk_pc_hash.h"
#include "bridge/qk_mmac_walker.h"
#include "overlay/qk_hdr_utils.h"
#include "overlay/qk_l3lisp.h"
#include "overlay/qk_vtep.h"
#include "overlay/qk_vxlan_encap.h"
#include "pipeline/l2_learn.h"
#include "pipeline/qk_hdr.h"
#include "pipeline/qk_hdr_inline.h"
#include "pipeline/qk_packet.h"
#include "pipeline/qk_port_stage_inline.h"
#include "pipeline/qk_stage.h"
#include "porttable/qk_port_features.h"
#include "qk_byteorder.h"
#include "qk_log.h"
#include "qk_mactext.h"
#include "qkdebug_flags.h"

// Decides whether a received frame goes on to decapsulation, and records in the context's lisp
// part what that step and the learning need. qk_vnsegment_decap_prep returns 0 to go on, 1 when
// the frame ends here and 3 when it is not a frame for this path. Its checks run in order, and
// outer_bd has to be set before source learning, the loop test and the clean-frame parser, which
// read it. The loop test runs only for a source about to be learned, and its answer is passed into
// the learning call.
#define VS_LOG(level, ...) QK_LOG(qk_debug_print_qkvnsegment, (level), __VA_ARGS__)

namespace {

constexpr uint8_t MMAC_CLEAN_DA[6] = {0x01, 0x80, 0xc2, 0x00, 0x00, 0x0e};
// HSRP and VRRP virtual MACs end in a group number, so just five bytes are compared:
// 00:00:0c:07:ac:05 matches as group 5.
constexpr uint8_t HSRP_PREFIX[5] = {0x00, 0x00, 0x0c, 0x07, 0xac};
// The appliance class of bit 0x10, the same prefix the VLAN side exempts.
constexpr uint8_t ZIRN_PREFIX[5] = {0x00, 0x0b, 0xfc, 0xfe, 0x1b};
constexpr uint8_t VRRP_PREFIX[5] = {0x00, 0x00, 0x5e, 0x00, 0x01};

// Returns 1 so that a check can record its reason and end the frame in a single return statement.
uint32_t drop(qk_packet_context *ctx, uint16_t reason)
{
    ctx->lisp.drop_reason = reason;
    ctx->lisp.flags |= LISP_L2_DECAP_DROP;
    return 1;
}

bool is_zero6(const uint8_t *m)
{
    static const uint8_t z[6] = {};
    return memcmp(m, z, 6) == 0;
}

}  // namespace

// Returns 1 when the frame is exempt. The source LTL must be in the ranges below, and the inner
// source MAC must belong to a port in the virtual ranges of the same BD; that port's
// configuration, not the receiving port's, picks the exempt classes. Any failed lookup or mapping
// gives 0, so loop detection stays in force.
uint32_t qk_check_seg_disable_loop_detect(uint32_t src_ltl, qk_packet_context *ctx)
{
    VS_LOG(0x10, "Inside %s\n", __func__);
    if (!((src_ltl >= 18 && src_ltl <= 49) || (src_ltl >= 1040 && src_ltl <= 1047))) {
        VS_LOG(0x10, "%s: packet is not recvd on a phy ltl %d\n", __func__, src_ltl);
        return 0;
    }
    const uint8_t *smac = ctx->encap_src_mac;
    uint32_t owner = qk_vnseg_bd_lookup_ltl(ctx->lisp.outer_bd, smac);
    if (!((owner >= 1 && owner <= 17) || (owner >= 50 && owner <= 1039))) {
        VS_LOG(0x10, "%s: src_mac is not found on Veth.  MAC: %s BD: %d, LTL: %d\n", __func__, qk_mac_str(smac).s,
               ctx->lisp.outer_bd, owner);
        return 0;
    }
    qk_dis_loop_cfg cfg{};
    if (qk_get_port_dis_loop_cfg(owner, &cfg) != 0) {
        VS_LOG(0x80, "VNSEGMENT_INTERNAL_ERR %s: Can't get cfg for %d\n", __func__, owner);
        return 0;
    }
    if (cfg.flags == 0) {
        VS_LOG(0x10, "%s: dis-loop-detect is not enabled on %d\n", __func__, owner);
        return 0;
    }
    if (!ctx->platform_pkt) {
        VS_LOG(0x80, "VNSEGMENT_INTERNAL_ERR %s: Pltfm_pkt is NULL for %p\n", __func__, (void *)ctx);
        return 0;
    }
    uint32_t nh = (uint32_t)(ctx->nh.raw - qk_platform_packet_contents(ctx->platform_pkt));
    // From the outer network header, 78 is 20 (IPv4) + 8 (UDP) + 8 (VXLAN) + 14 (inner Ethernet) +
    // 20 (inner IPv4) + 8 bytes of the inner transport header.
    if (!qk_ensure_mapped(ctx, nh + 78) || !ctx->h.raw) {
        VS_LOG(0x80, "VNSEGMENT_INTERNAL_ERR %s: Couldn't map packet\n", __func__);
        return 0;
    }
    // h points at the outer UDP header, so 8 + 8 + 14 reaches the inner IPv4 header. The pointer
    // is formed after the mapping call so that it refers to the mapped bytes.
    const uint8_t *ip = ctx->h.raw + 30;
    uint32_t dest = qk_get_be32(ip + 16);
    uint8_t proto = ip[9];
    uint16_t dport = (proto == 17 || proto == 6) ? qk_get_be16(ip + 22) : 0;
    VS_LOG(0x10, "%s: Pkt Fields: dest_addr: 0x%x, proto: %d, dest_port: %d\n", __func__, dest, proto, dport);
    if ((cfg.flags & 0x06) && proto == 112 && dest == 0xe0000012 && memcmp(smac, VRRP_PREFIX, 5) == 0) {
        VS_LOG(0x10, "%s: VRRP/CARP Packet hit.\n", __func__);
        return 1;
    }
    // HSRP hellos are UDP to port 1985 at 224.0.0.2.
    if ((cfg.flags & 0x08) && proto == 17 && dport == 1985 && dest == 0xe0000002 &&
        memcmp(smac, HSRP_PREFIX, 5) == 0) {
        VS_LOG(0x10, "%s: HSRP Packet hit.\n", __func__);
        return 1;
    }
    if ((cfg.flags & 0x10) && memcmp(smac, ZIRN_PREFIX, 5) == 0) {
        VS_LOG(0x10, "%s: ZIRN Packet hit.\n", __func__);
        return 1;
    }
    // The custom rule is tried last because a mismatch returns 0 at once and would hide the other
    // classes. A zero field matches anything, and the fields that are set must all match.
    if (cfg.flags & 0x01) {
        if (cfg.ip_proto && cfg.ip_proto != proto) {
            VS_LOG(0x10, "IP Proto does not match %d != %d", cfg.ip_proto, proto);
            return 0;
        }
        // The rule's address is read as big-endian bytes, the same way as dest, so the two compare
        // equal on any host.
        const uint32_t rule_ip = qk_get_be32(reinterpret_cast<const uint8_t *>(&cfg.dest_ip));
        if (rule_ip && rule_ip != dest) {
            VS_LOG(0x10, "IP does not match 0x%x != 0x%x", rule_ip, dest);
            return 0;
        }
        if (cfg.port_no && cfg.port_no != dport) {
            VS_LOG(0x10, "IP/UDP dest port does not match %d != %d", cfg.port_no, dport);
            return 0;
        }
        // An all-zero upper end means no range is set. Both ends are inclusive, and memcmp orders
        // MACs numerically because their highest byte comes first.
        if (!is_zero6(cfg.mac_range.high) &&
            (memcmp(smac, cfg.mac_range.low, 6) < 0 || memcmp(smac, cfg.mac_range.high, 6) > 0)) {
            VS_LOG(0x10, "MAC addr is not in range.");
            return 0;
        }
        VS_LOG(0x10, "%s: CUSTOM-RP Packet hit.\n", __func__);
        return 1;
    }
    VS_LOG(0x10, "%s: No disable-loop-detect hit...\n", __func__);
    return 0;
}

// Returns 1 only after a node has been handed to the move cache. On 0 the caller carries on with
// the frame as an ordinary one.
uint32_t qk_parse_multi_mac_clean_pkt(qk_packet_context *ctx)
{
    if (!ctx->platform_pkt || !ctx->nh.raw)
        return 0;
    uint32_t nh = (uint32_t)(ctx->nh.raw - qk_platform_packet_contents(ctx->platform_pkt));
    // The inner frame starts 36 bytes after the outer network header; its
    // fixed part runs to byte 34, the addresses after it.
    if (!qk_ensure_mapped(ctx, nh + 36 + 34)) {
        VS_LOG(0x10, "%s: Couldn't map packet\n", __func__);
        return 0;
    }
    VS_LOG(0x10, "%s: Parsing Multi-Mac clean pkt.\n", __func__);
    VS_LOG(0x40, "%s: mapped length %u. packet length %u.\n", __func__, (unsigned)ctx->mapped_len,
           (unsigned)qk_platform_packet_length(ctx->platform_pkt));
    const uint8_t *in = ctx->nh.raw + 36;
    if (memcmp(in, MMAC_CLEAN_DA, 6) != 0)
        return 0;
    // These fields are little-endian and are put together byte by byte, so alignment and host
    // order do not matter. The top byte is widened to unsigned first so that its shift into bit 31
    // is well defined.
    uint32_t flags = in[22] | in[23] << 8 | in[24] << 16 | (uint32_t)in[25] << 24;
    uint32_t module = in[26] | in[27] << 8 | in[28] << 16 | (uint32_t)in[29] << 24;
    uint32_t count = in[30] | in[31] << 8;
    VS_LOG(0x10, "%s: Multimacpkt rcvd with mod:%d With Flags:%x  BD:%d Num Vteps:%x\n", __func__, module, flags,
           ctx->lisp.outer_bd, count);
    // More addresses than a node holds, or addresses past the frame: the
    // frame is not taken.
    if (count > QK_MMAC_MAX_VTEPS || !qk_ensure_mapped(ctx, nh + 36 + 34 + 4 * count))
        return 0;
    in = ctx->nh.raw + 36;
    // Allocated after the last check that can reject the frame, so no early return has a node to
    // give back.
    qk_multi_mac_vmotion_cache_node *n = qk_multi_mac_vmotion_cache_node_alloc();
    if (!n)
        return 0;
    n->hwbd = ctx->lisp.outer_bd;
    n->state = 1;
    n->module = module;
    n->num_vteps = count;
    for (uint32_t i = 0; i < count; i++)
        memcpy(&n->vteps[i], in + 34 + 4 * i, 4);
    VS_LOG(0x10, "%s: Vtep [0]:%x Vtep [1]:%x Vtep [2]:%x\n", __func__, n->vteps[0], n->vteps[1], n->vteps[2]);
    // Processing gets the node once its fields are complete, and this function does not touch it
    // afterwards.
    qk_multi_mac_vmotion_cache_node_process(n);
    return 1;
}

uint32_t qk_vnsegment_decap_prep(qk_packet_context *ctx)
{
    if (ctx->src_ltl == QK_VNSEG_SPAN_LTL) {
        VS_LOG(0x40, "%s: Skip decap for src ltl %d\n", __func__, ctx->src_ltl);
        return 3;
    }
    if (!ctx->platform_pkt)
        return 1;
    qk_lisp_ctx &L = ctx->lisp;
    // Set before the frame is examined, so the stage shows in the mask for dropped and passed-over
    // frames too.
    ctx->list_stage_mask |= 1ull << QK_STAGE_VXLAN_DECAP;
    ctx->encap_ltl = ctx->dest_ltl;
    if (!qk_packet_require_fields(ctx, QK_HF_IP_DA | QK_HF_IP_SA | QK_HF_IP_PROTO | QK_HF_L4_DPORT))
        return drop(ctx, 5);
    if (ctx->l3_type != QK_L3_IPV4)
        return 3;
    // The port is a global read with a relaxed atomic load: the value cannot be torn, and nothing
    // else depends on its ordering. Other IPv4 traffic gets the timestamp and size handling and
    // leaves with 3.
    if (ctx->ip_proto != 17 || ctx->l4_type != QK_L4_TCPUDP ||
        ctx->l4_dport != __atomic_load_n(&qk_global_vxlan_udp_port, __ATOMIC_RELAXED)) {
        qk_l2lisp_update_ts_if_query(ctx);
        qk_l2lisp_check_pkt_too_big(ctx);
        return 3;
    }
    if (!qk_packet_require_fields(ctx, QK_HF_VXLAN) || !ctx->inner_valid)
        return drop(ctx, 5);
    // 0x3fff covers the more-fragments bit and the 13-bit offset but not don't-fragment: 0x4000
    // passes, while a first fragment with 0x2000 is dropped.
    if (ctx->ip_frag || (ctx->ip_frag_word & 0x3fff)) {
        VS_LOG(0x40, "%s Outer Header is Fragmented - Drop!\n", __func__);
        return drop(ctx, 6);
    }
    uint32_t dip = ctx->ip_da, sip = ctx->ip_sa;
    if ((dip >> 28) != 0xe) {
        uint32_t ours = 0;
        if (!qk_l2lisp_get_encap_xface_ip(ctx->dest_ltl, &ours) || ours == 0) {
            VS_LOG(0x40, "Couldn't get VTEP IP, dropping\n");
            return drop(ctx, 6);
        }
        if (ours != dip) {
            VS_LOG(0x40, "%s Destination IP not our VTEP IP: dropping %s\n", __func__, ip_print_addr(dip));
            return drop(ctx, 8);
        }
    }
    VS_LOG(0x40, "%s: Got L2 LISP Data Packet!! From LTL %d\n", __func__, ctx->src_ltl);
    qk_lisp_print_pkt_hdr(ctx);
    VS_LOG(0x40, "%s: Outer DMAC %s Outer DIP %s\n", __func__, qk_mac_str(ctx->da).s, ip_print_addr(dip));
    VS_LOG(0x40, "%s: Outer SMAC %s Outer SIP %s\n", __func__, qk_mac_str(ctx->sa).s, ip_print_addr(sip));
    memcpy(L.outer_dmac, ctx->da, 6);
    L.outer_bd = (uint16_t)qk_vnseg_get_hwbd(0, ctx->seg);
    if (L.outer_bd == 0) {
        VS_LOG(0x40, "%s: No BD for Segment ID %d\n", __func__, ctx->seg);
        return drop(ctx, 9);
    }
    VS_LOG(0x40, "%s: SegID %d LISP BD %d\n", __func__, ctx->seg, L.outer_bd);
    // A frame sent from one of this host's own addresses must stop before learning, or its inner
    // MAC would be recorded as remote behind this host.
    if (qk_l2lisp_is_our_ip(sip))
        return drop(ctx, 7);
    const uint8_t *odm = ctx->da;
    // True when an original source LTL is recorded and differs from the current one; zero counts
    // as none recorded.
    bool member = ctx->orig_src_ltl != 0 && ctx->orig_src_ltl != ctx->src_ltl;
    if (qk_mac_is_ipv4_mcast(odm) || qk_mac_is_ipv6_mcast(odm)) {
        if (!qk_l2lisp_is_mcast_xface(ctx->dest_ltl)) {
            VS_LOG(0x40, "%s: Mcast encapped packet not for 0th interface\n", __func__);
            return drop(ctx, 11);
        }
        // For group traffic with the check flag set, the original port must pass the pinning test
        // for this interface, or the frame is dropped with reason 12.
        if (member && (ctx->flags & QK_PKT_FLAG_SUBGRP_CHECK)) {
            if (qk_check_iscsi_dqk_hm_pinning(ctx->orig_src_ltl, ctx->dest_ltl) != 0) {
                VS_LOG(0x40, "%s: pinning check failed\n", __func__);
                return drop(ctx, 12);
            }
            ctx->flags |= 0x200;
        }
        qk_bd *bdp = qk_bd_valid_below_max(L.outer_bd);
        if (!bdp)
            return drop(ctx, 9);
        // The outer destination must be the very group configured for the BD, so a frame for
        // another segment's group is not accepted on the strength of its segment ID alone.
        if (__atomic_load_n(&bdp->group, __ATOMIC_RELAXED) != dip)
            return drop(ctx, 10);
    } else if (member) {
        ctx->flags |= 0x200;
    }
    ctx->flags &= (uint16_t)~QK_PKT_FLAG_SUBGRP_CHECK;

    const uint8_t *ism = ctx->encap_src_mac;
    // Learning needs an inner source that is a single station and an outer source that can be sent
    // to, so group MACs and multicast or zero addresses are left out.
    if (!qk_mac_is_group(ism) && (sip >> 28) != 0xe && sip != 0) {
        // The port count is tested first, which skips the lookups and mapping of the loop test
        // when no such port exists.
        bool exempt = qk_card_get_vrrp_port_count() != 0 && qk_check_seg_disable_loop_detect(ctx->src_ltl, ctx);
        if (exempt)
            VS_LOG(0x10, "%s: VRRP Adv Packet... \n", __func__);
        L.learned_vtep_ip = sip;
        uint32_t r = qk_l2_seg_update(L.outer_bd, ism, ctx->src_ltl, sip, exempt);
        if (r != 0) {
            VS_LOG(0x80, "VNSEGMENT_INTERNAL_ERR %s: Couldn't learn remote IP for MAC %s in BD %d\n", __func__,
                   qk_mac_str(ism).s, L.outer_bd);
            // A result of 1 ends the frame here with no drop reason set; other nonzero results are
            // logged and decapsulation goes on.
            if (r == 1)
                return 1;
        }
    } else {
        VS_LOG(0x40, "%s: Skip learning for MAC %s IP %s\n", __func__, qk_mac_str(ism).s, ip_print_addr(sip));
        L.learned_vtep_ip = 0;
    }
    // A group inner source never takes the learning branch above, so a clean frame reaches the
    // parser without leaving a MAC entry. A frame the parser declines still goes on to
    // decapsulation.
    if (qk_mac_is_group(ism) && qk_parse_multi_mac_clean_pkt(ctx)) {
        VS_LOG(0x10, "%s: Multi_Mac_clean_pkt Processd successfully!\n", __func__);
        return 1;
    }
    // Set only at this point, so a frame that left earlier does not ask for decapsulation.
    L.flags |= LISP_DECAP_STARTED | LISP_DECAP_NEEDED | LISP_L2_DECAP;
    VS_LOG(0x40, "%s: Decap Done!\n", __func__);
    return 0;
}
