// Segmentation of VXLAN-encapsulated TCP: after encapsulation a large TCP
// packet (the host's segmentation offload) is either left to an uplink that
// segments VXLAN itself, or cut here into complete encapsulated segments
// within the outgoing port's MTU, with their own inner and outer lengths,
// sequence numbers and checksums, in the large packet's place in the list.
#include <cstring>

#include "overlay/qk_overlay.h"
#include "overlay/qk_vxlan_encap.h"
#include "pipeline/qk_packet.h"
#include "platform/qk_platform_pkt.h"
#include "platform/qk_platform_pktlist.h"
#include "porttable/qk_port_caps.h"
#include "porttable/qk_port_entry.h"
#include "qk_byteorder.h"
#include "qk_csum.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

#define TSO_LOG(level, ...) QK_LOG(qk_debug_print_qktcputils, (level), __VA_ARGS__)

namespace {

constexpr uint32_t INNER_L3 = QK_VXLAN_HDR_LEN + 14;  // 64
constexpr uint32_t MAX_PKTS = 48;                     // the first segment and 47 more
constexpr uint32_t DEFAULT_MTU = 1500;
constexpr uint16_t FIN_RST = 0x0005;

// The geometry of an encapsulated TCP frame: the inner network header at
// l3, TCP at t, payload at h of p bytes; ipv6 for an inner IPv6 header.
struct tso_geom {
    uint32_t l3, t, thl, h, p;
    bool ipv6;
};

// The port's MTU where one is set (not for 1, unset), else 1500.
uint32_t tso_mtu(uint32_t ltl)
{
    qk_port_entry_t *e = ltl <= QK_PORT_LTL_MAX ? qk_get_ltl_port_entry_valid(ltl) : nullptr;
    uint32_t mtu = e ? qk_port_ld(e->mtu) : DEFAULT_MTU;
    return mtu <= 1 ? DEFAULT_MTU : mtu;
}

// Reads the inner headers (mapped or not) and checks that they describe a
// TCP segment inside the frame.
bool read_geom(qk_packet_context *ctx, qk_platform_pkt_t pkt, bool ipv6, tso_geom *g)
{
    const uint32_t frame = qk_platform_packet_length(pkt);
    uint8_t ip[40];
    if (!ipv6) {
        const uint32_t l3 = ctx->lisp.tag_inserted ? INNER_L3 + QK_VXLAN_SGT_LEN : INNER_L3;
        if (l3 + 20 > frame || qk_platform_copy_unmapped(ip, 20, l3, pkt) != 0)
            return false;
        const uint32_t ihl = 4u * (ip[0] & 0x0f), total = qk_get_be16(ip + 2);
        if ((ip[0] >> 4) != 4 || ihl < 20 || ip[9] != 6 || total < ihl + 20 || l3 + total > frame)
            return false;
        uint8_t off;
        if (qk_platform_copy_unmapped(&off, 1, l3 + ihl + 12, pkt) != 0)
            return false;
        const uint32_t thl = 4u * (off >> 4);
        if (thl < 20 || ihl + thl > total)
            return false;
        *g = {l3, l3 + ihl, thl, l3 + ihl + thl, total - ihl - thl, false};
        return true;
    }
    // The parse before encapsulation: the TCP header behind the IPv6 header
    // and its extension headers.
    const uint32_t nh = ctx->l4_offset > ctx->l3_offset ? (uint32_t)(ctx->l4_offset - ctx->l3_offset) : 0;
    const uint32_t t = ctx->l4_offset + QK_VXLAN_HDR_LEN;
    if (ctx->ip_proto != 6 || nh < 40 || t + 20 > frame || qk_platform_copy_unmapped(ip, 40, INNER_L3, pkt) != 0)
        return false;
    const uint32_t total = qk_get_be16(ip + 4) + 40u;
    uint8_t off;
    if ((ip[0] >> 4) != 6 || qk_platform_copy_unmapped(&off, 1, t + 12, pkt) != 0)
        return false;
    const uint32_t thl = 4u * (off >> 4);
    if (thl < 20 || nh + thl > total || INNER_L3 + total > frame)
        return false;
    *g = {INNER_L3, t, thl, t + thl, total - nh - thl, true};
    return true;
}

// The pseudo-header sum of the inner header at ip for a TCP length.
uint32_t pseudo_sum(const uint8_t *ip, bool ipv6, uint32_t tcp_len)
{
    return ipv6 ? qk_csum_pseudo6(ip, 6, tcp_len) : qk_csum_pseudo4(ip, 6, tcp_len);
}

// The lengths of a segment of n payload bytes (inner and outer headers,
// frame length).
void set_lengths(uint8_t *f, qk_platform_pkt_t pkt, const tso_geom &g, uint32_t n)
{
    const uint32_t len = g.h + n;
    uint8_t *ip = f + g.l3;
    if (g.ipv6) {
        qk_put_be16(ip + 4, (uint16_t)(len - g.l3 - 40));
    } else {
        qk_put_be16(ip + 2, (uint16_t)(len - g.l3));
        qk_ip_hdr_checksum_set(ip);
    }
    qk_put_be16(f + 14 + 2, (uint16_t)(len - 14));
    qk_put_be16(f + 34 + 4, (uint16_t)(len - 34));
    qk_ip_hdr_checksum_set(f + 14);
    qk_platform_set_pkt_len(pkt, len);
}

// The TCP checksum of a segment: its header words (checksum taken as 0),
// the payload sum and the pseudo-header sum.
void set_tcp_csum(uint8_t *f, const tso_geom &g, uint32_t payload_sum, uint32_t pseudo)
{
    uint8_t *tcp = f + g.t;
    tcp[16] = tcp[17] = 0;
    qk_put_be16(tcp + 16, qk_csum_finish((uint64_t)qk_csum_add(0, tcp, g.thl) + payload_sum + pseudo));
}

void tag_pkt(qk_packet_context *ctx, qk_platform_pkt_t pkt)
{
    const uint16_t vlan = ctx->vlan_word ? ctx->vlan_word : ctx->vlan;
    qk_platform_set_hw_vlan_tag(pkt, (uint16_t)((ctx->cos & 7u) << QK_TCI_PRIO_SHIFT | (vlan & QK_TCI_VLAN_MASK)));
}

int32_t vxlan_tso(qk_packet_context *ctx, qk_platform_iter_t iter, qk_platform_pkt_t pkt, bool ipv6)
{
    const char *fn = ipv6 ? "qk_vxlan_tso_ipv6" : "qk_vxlan_tso";
    if (!ctx || !pkt || !qk_platform_packet_contents(pkt) || qk_platform_packet_mapped_length(pkt) == 0)
        return -1;
    tso_geom g;
    if (!read_geom(ctx, pkt, ipv6, &g)) {
        TSO_LOG(0x04, "%s: not a TCP segment within the frame\n", fn);
        return -1;
    }
    const uint32_t mtu = tso_mtu(ctx->dest_ltl);
    int64_t seg = qk_platform_packet_get_large_tcp_mss(pkt);
    if ((int64_t)mtu - (int64_t)g.h < seg)
        seg = (int64_t)mtu - (int64_t)g.h;
    if ((int64_t)g.p <= seg) {
        TSO_LOG(0x04, "TSO not needed - seg size: %d\n", (int)g.p);
        qk_platform_packet_clear_large_tcp(pkt);
        // Its checksum was left to the segments: completed here.
        if (qk_platform_packet_is_must_csum(pkt) && qk_platform_packet_is_writable(pkt) &&
            qk_platform_packet_mapped_length(pkt) >= g.h + g.p) {
            uint8_t *f = qk_platform_packet_contents(pkt);
            set_tcp_csum(f, g, qk_csum_add(0, f + g.h, g.p), pseudo_sum(f + g.l3, g.ipv6, g.thl + g.p));
            qk_platform_packet_clear_must_csum(pkt);
        }
        return 0;
    }
    if (seg < 1) {
        TSO_LOG(0x04, "%s: segment size %lld\n", fn, (long long)seg);
        return -1;
    }
    const uint32_t s = (uint32_t)seg;
    if ((g.p + s - 1) / s > MAX_PKTS) {
        TSO_LOG(0x80, "TCPUTILS_INTERNAL_ERR %s: too many segments\n", fn);
        return -1;
    }
    // The whole frame readable in one piece: mapped, or copied out.
    const uint32_t end = g.h + g.p;
    const uint8_t *src = qk_platform_packet_contents(pkt);
    if (qk_platform_packet_mapped_length(pkt) < end)
        src = nullptr;

    qk_platform_pkt_t segs[MAX_PKTS];
    uint32_t nsegs = 0;
    auto release = [&] {
        for (uint32_t i = 0; i < nsegs; i++)
            qk_platform_packet_free(segs[i]);
    };
    // First segment: the first H + seg bytes.
    qk_platform_pkt_t first = qk_platform_packet_alloc(g.h + s);
    if (!first || (src ? (memcpy(qk_platform_packet_contents(first), src, g.h + s), false)
                       : qk_platform_copy_unmapped(qk_platform_packet_contents(first), g.h + s, 0, pkt) != 0)) {
        if (ipv6 && first)
            TSO_LOG(0x04, "Error While tso first pkt of len:%d\r\n", (int)(g.h + s));
        if (first)
            qk_platform_packet_free(first);
        return -1;
    }
    segs[nsegs++] = first;
    uint8_t *f = qk_platform_packet_contents(first);
    uint8_t *tcp = f + g.t;
    const uint32_t seq = qk_get_be32(tcp + 4);
    const uint16_t flags = qk_get_be16(tcp + 12);
    qk_put_be16(tcp + 12, (uint16_t)(flags & ~FIN_RST));
    set_lengths(f, first, g, s);
    const uint32_t pseudo = pseudo_sum(f + g.l3, ipv6, g.thl + s);
    set_tcp_csum(f, g, qk_csum_add(0, f + g.h, s), pseudo);
    qk_platform_packet_clear_large_tcp(pkt);
    qk_platform_packet_clear_must_csum(pkt);
    qk_platform_copy_packet_meta_data(pkt, first);
    if (ctx->tag_needed) {
        TSO_LOG(0x10, ctx->vlan_word ? "Egress tagging packet list ltl %d with encap vlan %d\n"
                                     : "Egress tagging packet list ltl %d with vlan %d\n",
                (int)ctx->dest_ltl, (int)(ctx->vlan_word ? ctx->vlan_word : ctx->vlan));
        tag_pkt(ctx, first);
    }

    uint32_t remain = g.p - s, at = g.h + s, sq = seq;
    while (remain > 0) {
        const uint32_t n = remain < s ? remain : s;
        qk_platform_pkt_t p = qk_platform_packet_alloc(g.h + s);
        if (!p) {
            release();
            return -1;
        }
        segs[nsegs++] = p;
        qk_platform_copy_packet_meta_data(first, p);
        uint8_t *d = qk_platform_packet_contents(p);
        if (src) {
            memcpy(d + g.h, src + at, n);
        } else if (qk_platform_copy_unmapped(d + g.h, n, at, pkt) != 0) {
            if (ipv6)
                TSO_LOG(0x04, "Error While tso middle pkt of len:%d from offset:%d \r\n", (int)n, (int)at);
            release();
            return -1;
        }
        const uint32_t psum = qk_csum_add(0, d + g.h, n);
        memcpy(d, f, g.h);
        uint32_t ph = pseudo;
        if (n < s) {
            if (!ipv6)
                TSO_LOG(0x10, "%s\n", "last_pkt_fixup");
            set_lengths(d, p, g, n);
            ph = pseudo_sum(d + g.l3, ipv6, g.thl + n);
        }
        sq += s;
        qk_put_be32(d + g.t + 4, sq);
        if (remain - n == 0)
            qk_put_be16(d + g.t + 12, flags);
        set_tcp_csum(d, g, psum, ph);
        remain -= n;
        at += n;
    }

    // In the large packet's place, in order; the iterator ends on the last.
    alignas(16) uint8_t space[QK_PLATFORM_MAX_ITER_SIZE];
    if (!iter) {
        iter = reinterpret_cast<qk_platform_iter_t>(space);
        qk_platform_iter_seek_pkt(ctx->pkt_list, iter, pkt);
        if (qk_platform_iter_get_pkt(iter) != pkt) {
            release();
            return -1;
        }
    }
    qk_platform_iter_replace(iter, first);
    for (uint32_t i = 1; i < nsegs; i++) {
        qk_platform_iter_insert_after(iter, segs[i]);
        qk_platform_iter_move(iter);
    }
    return (int32_t)(nsegs - 1);
}

}  // namespace

int32_t qk_vxlan_tso(qk_packet_context *ctx, void *iter, void *pkt)
{
    return vxlan_tso(ctx, static_cast<qk_platform_iter_t>(iter), static_cast<qk_platform_pkt_t>(pkt), false);
}

int32_t qk_vxlan_tso_ipv6(qk_packet_context *ctx, void *iter, void *pkt)
{
    return vxlan_tso(ctx, static_cast<qk_platform_iter_t>(iter), static_cast<qk_platform_pkt_t>(pkt), true);
}

void vxlan_late_tso(qk_packet_context *ctx)
{
    if (!ctx || !ctx->pkt_list)
        return;
    alignas(16) uint8_t space[QK_PLATFORM_MAX_ITER_SIZE];
    qk_platform_iter_t iter = reinterpret_cast<qk_platform_iter_t>(space);
    qk_platform_iter_start(iter, ctx->pkt_list);
    uint32_t dropped = 0;
    while (!qk_platform_iter_is_at_end(iter)) {
        qk_platform_pkt_t pkt = qk_platform_iter_get_pkt(iter);
        if (!qk_platform_packet_is_large_tcp(pkt)) {
            if (ctx->tag_needed)
                tag_pkt(ctx, pkt);
        } else if (qkplatform_vxlan_offload_supported(ctx->dest_ltl) == 1) {
            qk_platform_pkt_mark_vxlan_offload(pkt);
            qk_platform_pkt_update_header_info(pkt);
            if (ctx->tag_needed)
                tag_pkt(ctx, pkt);
        } else if (ctx->l3_type == QK_L3_IPV6 || ctx->l3_type == QK_L3_IPV4) {
            int32_t r = vxlan_tso(ctx, iter, pkt, ctx->l3_type == QK_L3_IPV6);
            if (r < 0) {
                // Not sent oversized with a partial checksum: dropped.
                qk_platform_pkt_t gone = nullptr;
                qk_platform_iter_remove_pkt(iter, &gone);
                if (gone)
                    qk_platform_free_packet(gone);
                dropped++;
                continue;
            }
            // Segmented, or not needed: a packet that fits is tagged as any.
            if (r == 0 && ctx->tag_needed)
                tag_pkt(ctx, pkt);
        } else {
            TSO_LOG(0x01, "%s INVALID PACKET\n", "vxlan_late_tso");
        }
        qk_platform_iter_move(iter);
    }
    for (uint32_t i = 0; i < dropped; i++)
        qk_l2lisp_count_drop(ctx->act_src_ltl, QK_VXLAN_DROP_TSO);
}
