// VXLAN encapsulation: the 50-byte outer header written in front of a
// segment frame and the checksum helpers of the encapsulating code.
#include "overlay/qk_vxlan_encap.h"

#include <cstring>

#include "bridge/qk_bd.h"
#include "card/qk_card.h"
#include "overlay/qk_hdr_utils.h"
#include "overlay/qk_ip_prefrag.h"
#include "overlay/qk_vtep.h"
#include "pipeline/qk_packet.h"
#include "platform/qk_platform_nop.h"
#include "platform/qk_platform_pkt.h"
#include "platform/qk_platform_pktlist.h"
#include "porttable/qk_port_caps.h"
#include "porttable/qk_port_entry.h"
#include "qk_byteorder.h"
#include "pipeline/qk_stage.h"
#include "qk_csum.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "security/qk_security.h"

#define VE_LOG(level, ...) QK_LOG(qk_debug_print_qklisp, (level), __VA_ARGS__)

namespace {

// An uplink that offloads VXLAN gets the packet marked as carrying it.
void offload_mark(qk_packet_context *ctx, qk_platform_pkt_t pkt)
{
    if (qkplatform_vxlan_offload_supported(ctx->dest_ltl) == 1) {
        qk_platform_pkt_mark_vxlan_offload(pkt);
        qk_platform_pkt_update_header_info(pkt);
    }
}

}  // namespace

void qk_ip_hdr_checksum_set(uint8_t *ip)
{
    qk_csum_ip4_set(ip);
}

uint32_t qk_l4_checksum_complete(uint8_t *ip, uint32_t avail)
{
    uint8_t proto = ip[9];
    if (proto != 17 && proto != 6)
        return QK_L4_CSUM_FAILED;
    uint32_t hlen = 4u * (ip[0] & 0x0f);
    uint32_t total = (uint32_t)ip[2] << 8 | ip[3];
    uint32_t field = proto == 17 ? 6 : 16;
    // Only what the frame holds is summed: a total length that claims more
    // (or too little for the checksum field) is refused.
    if (hlen < 20 || total > avail || total < hlen + field + 2)
        return QK_L4_CSUM_FAILED;
    qk_csum_complete(ip + hlen, total - hlen, field, proto == 17);
    return 0;
}

void qk_l2lisp_update_header(qk_packet_context *ctx, qk_platform_pkt_t pkt, uint32_t inner_len, uint32_t tag_bytes)
{
    uint8_t *h = qk_platform_packet_contents(pkt);
    memcpy(h, ctx->lisp.outer_dmac, 6);
    memcpy(h + 6, ctx->lisp.outer_smac, 6);
    qk_put_be16(h + 12, 0x0800);
    ctx->lisp.tag_inserted = 0;
    if (tag_bytes != 0) {
        qk_ztg_encap_vxlan(ctx, pkt);
        ctx->lisp.tag_inserted = 1;
    }
    uint16_t len = (uint16_t)(inner_len + tag_bytes);
    uint8_t *ip = h + QK_ETHER_HDR_LEN;
    ip[0] = 0x45;
    ip[1] = ctx->l3_type == QK_L3_IPV4 ? h[QK_VXLAN_HDR_LEN + ctx->l3_offset + 1] : 0;
    qk_put_be16(ip + 2, (uint16_t)(len + 36));
    qk_put_be16(ip + 4, 0);  // no stale bytes of the buffer leave
    qk_put_be16(ip + 6, 0x4000);
    ip[8] = 64;
    ip[9] = 17;
    qk_put_be32(ip + 12, ctx->lisp.outer_sip);
    qk_put_be32(ip + 16, ctx->lisp.outer_dip);
    uint8_t *udp = ip + 20;
    qk_put_be16(udp, qk_packet_alloc_udp_sport(ctx, h + QK_VXLAN_HDR_LEN));
    qk_put_be16(udp + 2, __atomic_load_n(&qk_global_vxlan_udp_port, __ATOMIC_RELAXED));
    qk_put_be16(udp + 4, (uint16_t)(len + 16));
    qk_put_be16(udp + 6, 0);
    uint8_t *vx = udp + 8;
    vx[0] = 0x08;
    vx[1] = vx[2] = vx[3] = 0;
    vx[4] = (uint8_t)(ctx->lisp.vni >> 16);
    vx[5] = (uint8_t)(ctx->lisp.vni >> 8);
    vx[6] = (uint8_t)ctx->lisp.vni;
    vx[7] = 0;
    qk_ip_hdr_checksum_set(ip);
    ctx->lisp.hdr = h;
}

uint32_t qk_l2lisp_encap_stage(qk_packet_context *ctx)
{
    if (ctx->lisp.outer_dip != 0) {
        ctx->mid_stage_mask |= 1ull << QK_STAGE_VXLAN_ENCAP;
        ctx->lisp.flags |= LISP_ENCAP_NEEDED;
        return QK_STAGE_HELD;
    }
    if (ctx->lisp.flags & LISP_L2_REPLICATE) {
        ctx->mid_stage_mask |= 1ull << QK_STAGE_VXLAN_ENCAP | 1ull << QK_STAGE_VXLAN_REPLICATE;
        ctx->lisp.flags |= LISP_ENCAP_NEEDED;
        return QK_STAGE_HELD;
    }
    return QK_STAGE_CONTINUE;
}

qk_platform_pkt_t qk_l2lisp_encap_one_pkt(qk_packet_context *ctx, qk_platform_pkt_t pkt, qk_platform_pkt_t *clone,
                                          uint32_t *extra)
{
    if (!ctx || !pkt)
        return nullptr;
    uint32_t len = qk_platform_packet_length(pkt);
    *clone = nullptr;
    *extra = 0;
    if (ctx->lisp.flags & LISP_L2_FLOOD_LOCAL) {
        *clone = qk_platform_clone_packet(pkt, len, 0);
        if (!*clone)
            VE_LOG(0x01, "VXLAN_CLONE_FAIL %s: Fail to clone pkt for flood to local\n", __func__);
    }
    if (ctx->lisp.mtu == QK_VXLAN_NO_MTU) {
        VE_LOG(0x01, "VXLAN_NO_MTU %s: Can't get MTU for LTL %d\n", __func__, ctx->dest_ltl);
        qk_platform_free_packet(pkt);
        qk_l2lisp_encap_drop_one_pkt(ctx, 13);
        return nullptr;
    }
    if (qk_platform_packet_pull(pkt, QK_VXLAN_HDR_LEN) != 0) {
        VE_LOG(0x10, "%s: Not enough headroom.\n", __func__);
        qk_platform_pkt_t c = qk_platform_copy_packet(pkt, QK_VXLAN_HDR_LEN);
        qk_l2lisp_count_headroom_copy(ctx->src_ltl);
        qk_platform_free_packet(pkt);
        if (!c) {
            VE_LOG(0x10, "%s: Copy failed.\n", __func__);
            qk_l2lisp_encap_drop_one_pkt(ctx, 1);
            return nullptr;
        }
        pkt = c;
    }
    // A large TCP packet is cut after encapsulation (or by the uplink): no
    // MTU check, its checksum left to the segments.
    if (qk_platform_packet_is_large_tcp(pkt)) {
        qk_l2lisp_update_header(ctx, pkt, len, 0);
        qk_l2lisp_count_tso(ctx->src_ltl);
        offload_mark(ctx, pkt);
        return pkt;
    }
    enum { FITS, PREFRAG, TOO_BIG } mode = FITS;
    if (len + 36 > ctx->lisp.mtu) {
        if (__atomic_load_n(&qk_lisp_prefrag, __ATOMIC_RELAXED) == 0 && ctx->l3_type != QK_L3_IPV6) {
            const uint32_t at = QK_VXLAN_HDR_LEN + ctx->l3_offset;
            if (at < qk_platform_packet_mapped_length(pkt) && at < QK_VXLAN_HDR_LEN + len &&
                (qk_platform_packet_contents(pkt)[at] >> 4) == 4) {
                mode = PREFRAG;
            } else {
                qk_platform_free_packet(pkt);
                qk_l2lisp_encap_drop_one_pkt(ctx, 15);
                return nullptr;
            }
        } else {
            VE_LOG(0x10, "Lisp prefrag disabled\n");
            if (ctx->l3_type != QK_L3_IPV4 && ctx->l3_type != QK_L3_IPV6) {
                qk_platform_free_packet(pkt);
                qk_l2lisp_encap_drop_one_pkt(ctx, 0);
                return nullptr;
            }
            mode = TOO_BIG;
        }
    }
    bool csum = qk_platform_packet_is_must_csum(pkt) != 0;
    // A too-big message quotes the inner header and what follows it: the
    // whole frame is mapped for it.
    uint32_t need = csum || mode == TOO_BIG ? len + QK_VXLAN_HDR_LEN : ctx->l3_offset + 70u;
    if (need > len + QK_VXLAN_HDR_LEN)
        need = len + QK_VXLAN_HDR_LEN;
    if (qk_platform_packet_mapped_length(pkt) < need) {
        qk_platform_pkt_t c = qk_platform_clone_packet(pkt, need > len + QK_VXLAN_HDR_LEN ? need : len + QK_VXLAN_HDR_LEN, 0);
        qk_platform_free_packet(pkt);
        if (!c || qk_platform_packet_mapped_length(c) < need) {
            if (c)
                qk_platform_free_packet(c);
            qk_l2lisp_encap_drop_one_pkt(ctx, 1);
            return nullptr;
        }
        pkt = c;
    }
    if (csum && ctx->l3_type == QK_L3_IPV4) {
        uint8_t *ip = qk_platform_packet_contents(pkt) + QK_VXLAN_HDR_LEN + ctx->l3_offset;
        if (qk_l4_checksum_complete(ip, len - ctx->l3_offset) == 0) {
            qk_platform_packet_clear_must_csum(pkt);
        } else if (ip[9] == 6 || ip[9] == 17) {
            // Its total length claims more than the frame holds.
            qk_platform_free_packet(pkt);
            qk_l2lisp_encap_drop_one_pkt(ctx, 1);
            return nullptr;
        }
    }
    if (mode == PREFRAG) {
        qk_prefrag_frag frag = {};
        uint32_t r = do_ip_prefrag(ctx, &pkt, ctx->lisp.mtu, &frag, QK_VXLAN_HDR_LEN + ctx->l3_offset);
        if (r == QK_PREFRAG_ERROR) {
            qk_platform_free_packet(pkt);
            qk_l2lisp_encap_drop_one_pkt(ctx, 15);
            return nullptr;
        }
        if (r == QK_PREFRAG_NO) {
            mode = TOO_BIG;
        } else {
            // The second fragment goes next, at the head of the context's list.
            qk_l2lisp_update_header(ctx, frag.pkt, frag.len - QK_VXLAN_HDR_LEN, 0);
            qk_platform_pktlist_add_head(ctx->pkt_list, frag.pkt);
            *extra = 1;
            qk_l2lisp_count_prefrag(ctx->src_ltl);
            len = ctx->len - QK_VXLAN_HDR_LEN;
        }
    }
    if (mode == TOO_BIG) {
        VE_LOG(0x10, "%s: MTU Check Failed: PNIC MTU %d: Pkt Length %d\n", __func__, ctx->lisp.mtu, len);
        uint32_t r = qk_l2lisp_send_icmp_unreachable(ctx, pkt, (uint16_t)(ctx->lisp.mtu - QK_VXLAN_HDR_LEN));
        if (r == QK_VXLAN_NO_MTU)
            VE_LOG(0x10, "%s: Failed to send ICMP Unreachable Pkt Too Big\n", __func__);
        else if (r == 0)
            VE_LOG(0x10, "%s: Rate limited ICMP Unreachable Pkt Too Big\n", __func__);
        else
            qk_l2lisp_count_too_big_sent(ctx->src_ltl);
        qk_platform_free_packet(pkt);
        qk_l2lisp_encap_drop_one_pkt(ctx, 0);
        return nullptr;
    }
    qk_l2lisp_update_header(ctx, pkt, len, 0);
    offload_mark(ctx, pkt);
    return pkt;
}

uint32_t qk_vxlan_encap_local_pkt(uint8_t *buf, uint32_t n, uint32_t seg_id, uint32_t *vlan)
{
    if (!vlan)
        return QK_VXLAN_NO_MTU;
    const bool tagged = qk_platform_tag_required() != 0;
    uint32_t ip = 0, ltl = 0;
    qk_l2lisp_get_mcast_xface(&ip, &ltl);
    if (ip == 0 || ltl == 0) {
        VE_LOG(0x01, "%s : No Encapsulating interface found to send ICMP\n", __func__);
        return QK_VXLAN_NO_MTU;
    }
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e) {
        VE_LOG(0x01, "%s : No port entry for ltl %d\n", __func__, (int)ltl);
        return QK_VXLAN_NO_MTU;
    }
    *vlan = qk_port_ld(e->native_vlan);
    uint8_t smac[6];
    if (qk_get_card_mac_address(1, smac) != 0) {
        VE_LOG(0x01, "%s: Could not get internal MAC \n", __func__);
        return QK_VXLAN_NO_MTU;
    }
    uint32_t eth = QK_ETHER_HDR_LEN;
    if (tagged) {
        qk_encap_ether_vlan_hdr(buf, smac, e->mac_addr, (uint16_t)*vlan, 0x0800);
        eth = QK_ETHER_VLAN_HDR_LEN;
    } else {
        qk_encap_ether_hdr(buf, smac, e->mac_addr, 0x0800);
    }
    uint8_t *h = buf + eth;
    h[0] = 0x45;
    h[1] = 0;
    qk_put_be16(h + 2, (uint16_t)(n + 36));
    qk_put_be16(h + 6, 0x4000);
    h[8] = 64;
    h[9] = 17;
    qk_put_be32(h + 12, 0);
    qk_put_be32(h + 16, ip);
    qk_put_be16(h + 20, qk_global_vxlan_udp_port);
    qk_put_be16(h + 22, qk_global_vxlan_udp_port);
    qk_put_be16(h + 24, (uint16_t)(n + 16));
    qk_put_be16(h + 26, 0);
    qk_put_be32(h + 28, 0x08000000u);
    qk_put_be32(h + 32, seg_id << 8);
    qk_ip_hdr_checksum_set(h);
    return n + 36 + eth;
}
