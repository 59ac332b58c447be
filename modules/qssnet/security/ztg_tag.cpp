// The security-group tag in frames: the 8-byte metadata tag behind the MAC
// addresses (0x8909, ver 1, len 1, option 0x0001, SGT), recognised and
// removed on receive, inserted on leaving a propagating port (with the
// checksum that offload left pending), written into a VXLAN inner frame;
// and the source SGT every parsed frame gets.
#include <cstring>

#include <hsw/qkdebug_level.h>

#include "pipeline/qk_packet.h"
#include "platform/qk_platform_pkt.h"
#include "platform/qk_platform_pkt_inline.h"
#include "platform/qk_platform_pktlist.h"
#include "porttable/qk_port_entry.h"
#include "qk_byteorder.h"
#include "qk_csum.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "security/qk_security.h"
#include "security/qk_ztg.h"

#define ZTG_LOG(level, ...) QK_LOG(qk_debug_print_qkztg, (level), __VA_ARGS__)

namespace {

constexpr uint32_t ZTG_CLONE_HEADROOM = 22;
constexpr uint32_t VXLAN_INNER = 50;

void write_tag(uint8_t *f, uint16_t sgt)
{
    qk_ztg_meta_tag t;
    qk_put_be16(&t.ethertype, QK_ZTG_ETHERTYPE);
    t.ver = 1;
    t.len = 1;
    qk_put_be16(&t.opt_len, 1);
    qk_put_be16(&t.sgt, sgt);
    memcpy(f + 12, &t, sizeof t);
}

qk_port_entry_t *valid_port(uint32_t ltl)
{
    return ltl <= QK_PORT_LTL_MAX ? qk_get_ltl_port_entry_valid(ltl) : nullptr;
}

}  // namespace

void qk_ztg_ip_hdr_csum(uint8_t *ip)
{
    qk_csum_ip4_set(ip);
}

uint32_t qk_ztg_l4_csum_complete(uint8_t *ip, uint32_t avail)
{
    const uint32_t ihl = (ip[0] & 0x0F) * 4u, total = qk_get_be16(ip + 2);
    uint32_t off;
    if (ip[9] == 6)
        off = 16;
    else if (ip[9] == 17)
        off = 6;
    else
        return 0xFFFFFFFFu;
    // Only a segment that lies within the bytes at hand.
    if (ihl < 20 || total < ihl + off + 2 || total > avail)
        return 0xFFFFFFFFu;
    qk_csum_complete(ip + ihl, total - ihl, off, ip[9] == 17);
    return 0;
}

uint32_t qk_is_packet_jmd_tagged(qk_packet_context *ctx, qk_port_entry_t *)
{
    uint8_t *f = qk_platform_packet_mac_header(ctx->platform_pkt);
    if (!f || qk_platform_packet_mapped_length(ctx->platform_pkt) < 20 || qk_get_be16(f + 12) != QK_ZTG_ETHERTYPE)
        return 0;
    ctx->ztg_tagged = 1;
    ctx->incoming_sgt = qk_get_be16(f + 18);
    ZTG_LOG(QKDEBUG_PACKET, "INGRESS Packet received with ZTG JMD Tag, ethtype: %x                    vlan: %d, s-ltl: %d",
            QK_ZTG_ETHERTYPE, ctx->vlan, ctx->src_ltl);
    ZTG_LOG(QKDEBUG_PACKET, "ver: %d, len: %d opt_len: %d incoming_sgt: %d", f[14], f[15], qk_get_be16(f + 16),
            ctx->incoming_sgt);
    return 1;
}

uint32_t qk_ztg_decap(qk_packet_context *ctx)
{
    uint32_t outcome = 0;
    qk_platform_pkt_t p = qk_platform_ztg_decap(ctx->platform_pkt, &outcome);
    if (!outcome || !p) {
        ZTG_LOG(QKDEBUG_ERROR, "ZTG_DECAP Error in ztg decap, LTL[%d] Vlan[%d] ", ctx->src_ltl, ctx->vlan);
        ctx->platform_pkt = nullptr;
        return 0;
    }
    ctx->platform_pkt = p;
    ctx->checked_len = 0;
    ctx->len = qk_platform_packet_length(p);
    if (ctx->len < 60)
        ctx->modified = 1;
    return outcome;
}

uint32_t qk_ztg_encap(qk_packet_context *ctx, qk_platform_iter_t iter, qk_platform_pkt_t pkt)
{
    const uint16_t sgt = ctx->src_sgt;
    ZTG_LOG(QKDEBUG_PACKET, "Encap ZTG  outgoing sgt: %d", sgt);
    // The pull fails on a buffer that may not be written, too.
    if (qk_platform_packet_pull_inl(pkt, QK_ZTG_TAG_LEN) != 0) {
        qk_platform_pkt_t copy = qk_platform_copy_packet(pkt, QK_ZTG_TAG_LEN);
        if (!copy) {
            ZTG_LOG(QKDEBUG_ERROR, "PLFMESX_INTERNAL_WARN %s: Failed to make room for ztg tag", __func__);
            return 0;
        }
        ZTG_LOG(QKDEBUG_PACKET, "%s call iter replace", __func__);
        qk_platform_iter_replace(iter, copy);
        pkt = copy;
    }
    uint8_t *f = qk_platform_packet_mac_header_inl(pkt);
    // The two MACs move 8 bytes to the front (through a copy: the ranges
    // overlap), the tag follows them.
    uint8_t macs[12];
    memcpy(macs, f + QK_ZTG_TAG_LEN, 12);
    memcpy(f, macs, 12);
    write_tag(f, sgt);

    if (qk_platform_packet_is_large_tcp_inl(pkt) || ctx->rx_type != QK_RX_IPV4 ||
        !qk_platform_packet_is_must_csum_inl(pkt))
        return 1;
    const uint32_t l3 = ctx->l3_offset + QK_ZTG_TAG_LEN;
    if (qk_platform_packet_mapped_length_inl(pkt) < l3 + 20)
        return 1;
    const uint32_t needed = l3 + qk_get_be16(f + l3 + 2);
    if (qk_platform_packet_mapped_length_inl(pkt) < needed || !qk_platform_packet_is_writable(pkt)) {
        ZTG_LOG(QKDEBUG_PACKET, "%s mapped len smaller or pcket not writable", __func__);
        qk_platform_pkt_t clone = qk_platform_clone_packet(pkt, needed, ZTG_CLONE_HEADROOM);
        if (!clone) {
            ZTG_LOG(QKDEBUG_ERROR, "IPUTILS_PKT_CLONE L%d pkt clone failed", 835);
            return 0;
        }
        qk_platform_iter_replace(iter, clone);
        ZTG_LOG(QKDEBUG_PACKET, "pkt cloned - old maplen: %d", ctx->mapped_len);
        pkt = clone;
        ctx->mapped_len = (uint16_t)qk_platform_packet_mapped_length(pkt);
        f = qk_platform_packet_mac_header(pkt);
    }
    const uint32_t mapped = qk_platform_packet_mapped_length(pkt);
    if (qk_ztg_l4_csum_complete(f + l3, mapped > l3 ? mapped - l3 : 0) == 0) {
        ZTG_LOG(QKDEBUG_PACKET, "%s tcp_udp checksum success", __func__);
        qk_platform_packet_clear_must_csum(pkt);
    } else {
        ZTG_LOG(QKDEBUG_PACKET, "%s tcp_udp checksum failed", __func__);
    }
    return 1;
}

uint32_t qk_ztg_encap_vxlan(qk_packet_context *ctx, qk_platform_pkt_t pkt)
{
    if (!valid_port(ctx->src_ltl)) {
        ZTG_LOG(QKDEBUG_ERROR, "source port entry is NULL for ltl%u", ctx->src_ltl);
        return 0xFFFFFFFFu;
    }
    if (!valid_port(ctx->dest_ltl)) {
        ZTG_LOG(QKDEBUG_ERROR, "destination port entry is NULL for ltl%u", ctx->dest_ltl);
        return 0xFFFFFFFFu;
    }
    // A frame too short for an inner Ethernet header behind the room left
    // for the tag is not written.
    uint8_t *f = qk_platform_packet_mac_header(pkt);
    if (!f || qk_platform_packet_mapped_length(pkt) < VXLAN_INNER + 22)
        return 0xFFFFFFFFu;
    memmove(f + VXLAN_INNER, f + VXLAN_INNER + QK_ZTG_TAG_LEN, 12);
    write_tag(f + VXLAN_INNER, ctx->src_sgt);
    ZTG_LOG(QKDEBUG_PACKET, "Encap ZTG vxlan outgoing sgt: %d", ctx->src_sgt);
    return 1;
}

namespace {

// An enabled uplink's IPv4 frame: the tag of its source address, else the
// port's.
[[gnu::noinline]] void ztg_derive_uplink_sgt(qk_packet_context *ctx, uint16_t port_sgt)
{
    uint16_t sgt;
    if (qk_ztg_ipsgt_lookup(ctx->ip_sa, &sgt)) {
        ZTG_LOG(QKDEBUG_PACKET, "Found ip/sgt pair, assign sgt = %d", sgt);
        ctx->src_sgt = sgt;
        return;
    }
    ZTG_LOG(QKDEBUG_PACKET, "Not Found ip/sgt pair, assign sgt = %d", port_sgt);
    ctx->src_sgt = port_sgt;
}

}  // namespace

// The look-up of an uplink's source address is off the straight line, which
// then saves no registers.
void qk_ztg_derive_ingress_sgt(qk_packet_context *ctx, qk_port_entry_t *p)
{
    if (!p) {
        ctx->src_sgt = 0;
        return;
    }
    if (ctx->ztg_tagged && qk_port_ld(p->ztg_trust)) {
        ctx->src_sgt = ctx->incoming_sgt;
        return;
    }
    const uint16_t port_sgt = qk_port_ld(p->sgt);
    if (qk_ltl_is_uplink(p->ltl) && qk_port_ld(p->ztg_enable) && ctx->rx_type == QK_RX_IPV4)
        return ztg_derive_uplink_sgt(ctx, port_sgt);
    ctx->src_sgt = port_sgt;
}

void qk_ztg_egress_list(qk_packet_context *ctx, qk_port_entry_t *dst)
{
    // A port whose MTU was never set (QK_MTU_NOT_SET) has Ethernet's.
    const uint32_t set = qk_port_ld(dst->mtu), mtu = set > QK_MTU_NOT_SET ? set : QK_ZTG_DEFAULT_MTU;
    alignas(16) uint8_t space[QK_PLATFORM_MAX_ITER_SIZE] = {};
    qk_platform_iter_t iter = reinterpret_cast<qk_platform_iter_t>(space);
    qk_platform_iter_start(iter, ctx->pkt_list);
    while (!qk_platform_iter_is_at_end(iter)) {
        qk_platform_pkt_t pkt = qk_platform_iter_get_pkt(iter);
        if (!qk_ztg_encap(ctx, iter, pkt)) {
            ZTG_LOG(QKDEBUG_ERROR, "ZTG Encap failed");
            qk_platform_iter_remove_pkt(iter, &pkt);
            if (pkt)
                qk_platform_free_packet(pkt);
            continue;
        }
        pkt = qk_platform_iter_get_pkt(iter);
        const uint32_t len = qk_platform_packet_length_inl(pkt);
        ZTG_LOG(QKDEBUG_PACKET, "packet len after ztg enacp: %d, d_port_mtu: %d", len, mtu);
        if (qk_platform_packet_is_large_tcp_inl(pkt)) {
            ZTG_LOG(QKDEBUG_PACKET, "%s large tcp packet Do SW TSO", __func__);
            qk_ztg_tso(ctx, iter, pkt);
            qk_platform_iter_move(iter);
            continue;
        }
        if (len <= ctx->l3_offset + mtu) {
            qk_platform_iter_move(iter);
            continue;
        }
        ZTG_LOG(QKDEBUG_PACKET, "packet len more than mtu Frag packet");
        qk_ztg_frag_rec second = {};
        uint32_t r = do_ip_prefrag_ztg(ctx, &pkt, iter, mtu, &second, ctx->l3_offset + QK_ZTG_TAG_LEN);
        if (r == 0) {
            ZTG_LOG(QKDEBUG_PACKET, "ZTG Frag success");
            qk_platform_iter_insert_after(iter, second.pkt);
            qk_platform_iter_move(iter);
            qk_platform_iter_move(iter);
            continue;
        }
        if (r == 1) {
            ZTG_LOG(QKDEBUG_PACKET, "Can't Fragment, send ICMP");
            uint8_t *f = qk_platform_packet_mac_header(pkt);
            if (f)
                qk_ztg_send_icmp_too_big(ctx, f + ctx->l3_offset + QK_ZTG_TAG_LEN, (uint16_t)(mtu - QK_ZTG_TAG_LEN));
        } else {
            ZTG_LOG(QKDEBUG_ERROR, "ZTG Frag Failed");
        }
        qk_platform_iter_remove_pkt(iter, &pkt);
        if (pkt)
            qk_platform_free_packet(pkt);
    }
}
