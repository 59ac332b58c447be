// Tagged frames over the MTU: an IPv4 packet that the tag pushed over the
// destination's MTU is split in two tagged fragments, answered with ICMP
// "fragmentation needed" (MTU less the tag) when it may not or cannot be,
// and a large TCP packet is cut into tagged segments in software.
#include <cstring>

#include <hsw/qkdebug_level.h>

#include "bridge/qk_bd.h"
#include "bridge/qk_mac_table.h"
#include "ctlframes/qk_ctl_frames.h"
#include "pipeline/qk_packet.h"
#include "platform/qk_platform_pkt.h"
#include "platform/qk_platform_pktlist.h"
#include "platform/qk_platform_vmk.h"
#include "porttable/qk_port_entry.h"
#include "qk_byteorder.h"
#include "qk_csum.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "security/qk_ztg.h"

#define ZTG_LOG(level, ...) QK_LOG(qk_debug_print_qkztg, (level), __VA_ARGS__)

namespace {

constexpr int32_t HR_FRAG_BLOCKS = 64;
constexpr uint16_t FR_MIN_HR = 22;
constexpr uint32_t ZTG_TSO_MAX_SEGS = 47;
constexpr uint32_t ZTG_TSO_L3 = 22;  // 14 + the tag
constexpr uint32_t ZTG_SERVICE_LTL = 6;

// The port a reply to the packet's sender is injected from: the host
// kernel NIC behind the packet's destination MAC, else the internal service
// port.
uint32_t reply_ltl(const qk_packet_context *ctx)
{
    const uint32_t bd = ctx->bd;
    if (QK_PLATFORM_ASSERT(bd < QK_MAX_HWBDS) || !qk_bd_valid_below_max(bd))
        return ZTG_SERVICE_LTL;
    const uint32_t ltl = bridge_rtlookup(&ft, ctx->da, bd);
    if (ltl > QK_PORT_LTL_MAX)
        return ZTG_SERVICE_LTL;
    qk_port_entry_t *p = qk_get_ltl_port_entry_valid(ltl);
    return p && qk_port_ld(p->port_type) == QK_PORT_TYPE_VIRT ? ltl : ZTG_SERVICE_LTL;
}

}  // namespace

uint32_t do_ip_prefrag_ztg(qk_packet_context *ctx, qk_platform_pkt_t *pkt, qk_platform_iter_t iter, uint32_t mtu,
                           qk_ztg_frag_rec *second, uint32_t nh)
{
    if (!pkt || !ctx || !*pkt || !second) {
        ZTG_LOG(QKDEBUG_ERROR, "IPUTILS_INVAL_ARGS L%d NULL check failed", 688);
        return 2;
    }
    if (ctx->rx_type != QK_RX_IPV4) {
        ZTG_LOG(QKDEBUG_PACKET, "Non-ip pkt");
        return 2;
    }
    ZTG_LOG(QKDEBUG_PACKET, "%s - %d mtu: %d, l3_offset: %d", __func__, __LINE__, (int)mtu, (int)nh);
    uint8_t *f = qk_platform_packet_mac_header(*pkt);
    if (!f || qk_platform_packet_mapped_length(*pkt) < nh + 20)
        return 2;
    uint8_t *ip = f + nh;
    const uint16_t fo = qk_get_be16(ip + 6);
    if ((ip[0] >> 4) != 4 || (fo & 0x4000)) {
        ZTG_LOG(QKDEBUG_PACKET, "Can't frag - Use icmp");
        ZTG_LOG(QKDEBUG_PACKET, "fo: 0x%04x mask: 0x%04x", fo, 0x4000);
        return 1;
    }
    const uint32_t total = nh + qk_get_be16(ip + 2), ihl = (ip[0] & 0x0F) * 4u;
    if (total + nh + ihl > 2 * mtu) {
        ZTG_LOG(QKDEBUG_PACKET, "Pkt(%d) won't fit in 2 frags", (int)total);
        return 1;
    }
    const uint32_t e = nh + ihl;
    // Below an MTU of E + 520 there is no room for the held-back blocks: the
    // first fragment would start before the payload.
    const int32_t nfb = (((int32_t)mtu - (int32_t)e) >> 3) - HR_FRAG_BLOCKS;
    if (nfb <= 0)
        return 1;
    const uint32_t first = e + 8 * (uint32_t)nfb;
    if (first >= total || total > qk_platform_packet_length(*pkt))
        return 2;
    if (qk_platform_packet_mapped_length(*pkt) < total || !qk_platform_packet_is_writable(*pkt)) {
        ZTG_LOG(QKDEBUG_PACKET, "%s - %d mapped len small or pkt not writable", __func__, __LINE__);
        qk_platform_pkt_t clone = qk_platform_clone_packet(*pkt, total, FR_MIN_HR);
        if (!clone) {
            ZTG_LOG(QKDEBUG_ERROR, "IPUTILS_PKT_CLONE L%d pkt clone failed", 722);
            return 2;
        }
        qk_platform_iter_replace(iter, clone);
        *pkt = clone;
        ZTG_LOG(QKDEBUG_PACKET, "pkt cloned - old maplen: %d", ctx->mapped_len);
        ctx->mapped_len = (uint16_t)qk_platform_packet_mapped_length(clone);
        f = qk_platform_packet_mac_header(clone);
        ip = f + nh;
    }
    const uint32_t rest = total - first;
    ZTG_LOG(QKDEBUG_PACKET, "%s - %d hdr_len: %d, nfb: %d, mtu: %d, len: %d,             HR_FRAG_BLOCKS: %d, FR_MIN_HR: %d",
            __func__, __LINE__, (int)e, (int)nfb, (int)mtu, (int)first, HR_FRAG_BLOCKS, FR_MIN_HR);
    // The second fragment: the header bytes (tag included), then room for
    // the rest of the payload.
    qk_platform_pkt_t frag = qk_platform_partial_cp_htroom(*pkt, e, FR_MIN_HR, (uint16_t)rest);
    uint8_t *g = frag && qk_platform_set_pkt_len(frag, e + rest) == 0 ? qk_platform_packet_mac_header(frag) : nullptr;
    if (!g) {
        if (frag)
            qk_platform_free_packet(frag);
        ZTG_LOG(QKDEBUG_ERROR, "IPUTILS_PKT_PART_COPY L%d Can't allocate fragment", 750);
        return 2;
    }
    qk_platform_copy_packet_meta_data(*pkt, frag);
    memcpy(g + e, f + first, rest);
    uint8_t *gip = g + nh;
    qk_put_be16(gip + 2, (uint16_t)(ihl + rest));
    qk_put_be16(gip + 6, (uint16_t)(fo + nfb));
    qk_ztg_ip_hdr_csum(gip);
    second->pkt = frag;
    second->len = e + rest;
    ZTG_LOG(QKDEBUG_PACKET, "Added frag len: %d nfb: %d", (int)(e + rest), (int)nfb);

    qk_put_be16(ip + 6, (uint16_t)(fo | 0x2000));
    qk_put_be16(ip + 2, (uint16_t)(ihl + 8 * (uint32_t)nfb));
    qk_ztg_ip_hdr_csum(ip);
    qk_platform_set_pkt_len(*pkt, first);
    ctx->len = first;
    ZTG_LOG(QKDEBUG_PACKET, "First pkt len: %d", (int)first);
    return 0;
}

void qk_ztg_send_icmp_too_big(qk_packet_context *ctx, const uint8_t *ip, uint16_t mtu)
{
    ZTG_LOG(QKDEBUG_PACKET, "{%05d-->%05d} sending ICMP too big", ctx->src_ltl, ctx->dest_ltl);
    const uint32_t quote = (ip[0] & 0x0F) * 4u + 8;
    uint8_t buf[14 + 20 + 8 + 60 + 8] = {};
    if (quote > 68)
        return;
    // The fragmentation-needed frame of the ICMP builders (the overlay
    // folder's builder cannot be called from here without a folder
    // circle): untagged, from the destination's MAC and address to the
    // sender's, TTL 255, identification and flags 0.
    memcpy(buf, ctx->sa, 6);
    memcpy(buf + 6, ctx->da, 6);
    qk_put_be16(buf + 12, 0x0800);
    uint8_t *h = buf + 14;
    h[0] = 0x45;
    qk_put_be16(h + 2, (uint16_t)(20 + 8 + quote));
    h[8] = 255;
    h[9] = 1;
    qk_put_be32(h + 12, ctx->ip_da);  // from the packet's destination
    qk_put_be32(h + 16, ctx->ip_sa);  // to its source
    qk_ztg_ip_hdr_csum(h);
    uint8_t *icmp = h + 20;
    icmp[0] = 3;
    icmp[1] = 4;
    qk_put_be16(icmp + 6, mtu);
    memcpy(icmp + 8, ip, quote);
    qk_put_be16(icmp + 2, qk_csum(icmp, 8 + quote));
    const uint32_t size = 14 + 20 + 8 + quote;
    const uint32_t ltl = reply_ltl(ctx);
    ZTG_LOG(QKDEBUG_PACKET, "src_addr: %x, dst_addr: %x, l3_encap_ip: %x, ltl: %d,              vlan: %d, icmp_sz: %d",
            qk_get_be32(h + 12), qk_get_be32(h + 16), 0u, (int)ltl, ctx->vlan, (int)size);
    qssnet_send_packet(buf, size, ltl, QK_SEND_PORT_VIRTUAL, ctx->vlan);
}

uint32_t qk_ztg_tso(qk_packet_context *ctx, qk_platform_iter_t iter, qk_platform_pkt_t pkt)
{
    uint8_t *f = qk_platform_packet_mac_header(pkt);
    if (!f || qk_platform_packet_mapped_length(pkt) < ZTG_TSO_L3 + 40)
        return 0xFFFFFFFFu;
    const uint8_t *ip = f + ZTG_TSO_L3;
    const uint32_t ihl = (ip[0] & 0x0F) * 4u;
    const uint8_t *tcp = ip + ihl;
    const uint32_t thl = (uint32_t)(tcp[12] >> 4) * 4u;
    const uint32_t hdr = ZTG_TSO_L3 + ihl + thl;
    qk_port_entry_t *d = ctx->dest_ltl <= QK_PORT_LTL_MAX ? qk_get_ltl_port_entry_valid(ctx->dest_ltl) : nullptr;
    const uint32_t set = d ? qk_port_ld(d->mtu) : 0;
    const int32_t mtu = (int32_t)(set > QK_MTU_NOT_SET ? set : QK_ZTG_DEFAULT_MTU);
    int32_t seg = mtu - (int32_t)(ZTG_TSO_L3 + ihl) - (int32_t)thl;
    const int32_t mss = (int32_t)qk_platform_packet_get_large_tcp_mss(pkt);
    if (mss > 0 && mss < seg)
        seg = mss;
    const uint32_t iplen = qk_get_be16(ip + 2);
    if (iplen < ihl + thl || seg <= 0)
        return 0xFFFFFFFFu;
    const uint32_t payload = iplen - ihl - thl;
    if ((uint32_t)seg >= payload) {
        ZTG_LOG(QKDEBUG_PACKET, "TSO not needed - seg size: %d", (int)payload);
        qk_platform_packet_clear_large_tcp(pkt);
        return 0;
    }
    const uint32_t s = (uint32_t)seg;
    const uint8_t flags = tcp[13];
    const uint32_t seq = qk_get_be32(tcp + 4);
    qk_platform_pkt_t kept[ZTG_TSO_MAX_SEGS];
    uint32_t nkept = 0;

    // The first segment.
    const uint32_t z = hdr + s;
    qk_platform_pkt_t first = qk_platform_packet_alloc_trunc_copy(pkt, 0, z);
    uint8_t *ff = first ? qk_platform_packet_mac_header(first) : nullptr;
    bool ok = ff != nullptr;
    if (ok) {
        qk_platform_copy_packet_meta_data(pkt, first);
        qk_platform_set_pkt_len(first, z);
        uint8_t *fip = ff + ZTG_TSO_L3, *ft = fip + ihl;
        qk_put_be16(fip + 2, (uint16_t)(z - ZTG_TSO_L3));
        qk_ztg_ip_hdr_csum(fip);
        ft[13] = flags & 0xFA;
        qk_put_be16(ft + 16, (uint16_t)qk_csum_pseudo4(fip, 6, z - ZTG_TSO_L3 - ihl));
        qk_platform_packet_clear_large_tcp(first);
        if (qk_ztg_l4_csum_complete(fip, z - ZTG_TSO_L3) == 0)
            qk_platform_packet_clear_must_csum(first);
        if (ctx->tag_needed)
            qk_platform_set_hw_vlan_tag(first, (uint16_t)(((uint32_t)ctx->cos << 13) | ctx->vlan));
    }
    uint32_t left = payload - s, off = hdr + s, sq = seq + s;
    while (ok && left != 0) {
        if (nkept == ZTG_TSO_MAX_SEGS) {
            ZTG_LOG(QKDEBUG_ERROR, "TCPUTILS_INTERNAL_ERR %s: too many segments", __func__);
            ok = false;
            break;
        }
        const uint32_t k = left < s ? left : s;
        qk_platform_pkt_t p = qk_platform_packet_alloc_trunc_copy(first, 0, z);
        uint8_t *pf = p ? qk_platform_packet_mac_header(p) : nullptr;
        if (!pf || qk_platform_copy_unmapped(pf + hdr, k, off, pkt) != 0) {
            if (p)
                qk_platform_free_packet(p);
            ok = false;
            break;
        }
        qk_platform_copy_packet_meta_data(first, p);
        uint8_t *pip = pf + ZTG_TSO_L3, *pt = pip + ihl;
        qk_put_be16(pip + 2, (uint16_t)(ihl + thl + k));
        qk_ztg_ip_hdr_csum(pip);
        qk_platform_set_pkt_len(p, hdr + k);
        qk_put_be32(pt + 4, sq);
        pt[13] = left - k == 0 ? flags : (uint8_t)(flags & 0xFA);
        qk_put_be16(pt + 16, 0);
        qk_put_be16(pt + 16, qk_csum_finish(qk_csum_add(qk_csum_pseudo4(pip, 6, thl + k), pt, thl + k)));
        kept[nkept++] = p;
        sq += s;
        off += k;
        left -= k;
    }
    if (!ok) {
        for (uint32_t i = 0; i < nkept; i++)
            qk_platform_free_packet(kept[i]);
        if (first)
            qk_platform_free_packet(first);
        return 0xFFFFFFFFu;
    }
    qk_platform_iter_replace(iter, first);
    for (uint32_t i = 0; i < nkept; i++) {
        qk_platform_iter_insert_after(iter, kept[i]);
        qk_platform_iter_move(iter);
    }
    return nkept;
}
