// Bodies of the Ethernet and network-header decoders, the tag decap and the
// basic parse, over a set of packet calls P (qk_packet_attach.h's members and
// vlan_decap). qk_eth_decode_at, qk_nh_decode_n_check_encap, qk_vlan_decap and
// qk_packet_parse_basic instantiate them with the exported platform calls;
// the list scheduler's parse, on the host's packets only, with the inline
// ones (qk_packet_calls_inl), so that one frame's parse is one call.
#pragma once
#include <cstddef>
#include <cstring>

#include <hsw/qk_orvalis.h>

#include "pipeline/packet_parse.h"
#include "pipeline/qk_hdr.h"
#include "pipeline/qk_packet_attach.h"
#include "pipeline/qk_pipeline_log.h"
#include "pipeline/qk_pipeline_ops.h"
#include "pipeline/qk_sched_stats.h"
#include "platform/qk_platform_vmk.h"
#include "switch/qk_sched_control.h"

#define QK_HDR_INLINE [[gnu::always_inline]] inline

// An assertion reported under the name of the exported decoder.
#define QK_ASSERT_IN(cond, text, func) \
    (__builtin_expect(!!(cond), 1) ? 0 : qk_assert_bad_final((text), __FILE__, __LINE__, (func)))

inline bool qk_ids_on(int check)
{
    return check && QK_KNOB(ids_checks);
}

// Makes sure the first `need` bytes are mapped; false when they cannot be.
inline bool qk_ensure_mapped(qk_packet_context *ctx, uint32_t need)
{
    if (need <= ctx->mapped_len)
        return true;
    if (need > ctx->len)
        return false;
    qk_packet_map_len(ctx, need);
    return need <= ctx->mapped_len;
}

inline uint8_t qk_rx_type_of(uint16_t t)
{
    if (t == QK_ETH_P_IP)
        return QK_RX_IPV4;
    switch (t) {
    case QK_ETH_P_ARP: return QK_RX_ARP;
    case QK_ETH_P_IPV6: return QK_RX_IPV6;
    default: return QK_RX_OTHER;
    }
}

inline constexpr const char *qk_nh_name = "qk_nh_decode_n_check_encap";

// The Ethernet II header's fields, with mcast (a group address other than
// broadcast) read from the frame.
QK_HDR_INLINE void qk_eth_store_ethii(qk_packet_context *ctx, uint8_t *ether, uint16_t t, bool mcast)
{
    ctx->rx_type = qk_rx_type_of(t);
    ctx->mcast = mcast;
    ctx->l3_offset = 14;
    // The encapsulation and the type as one store (the byte between them is
    // padding).
    static_assert(offsetof(qk_packet_context, ethertype) == offsetof(qk_packet_context, encap_type) + 2);
    uint32_t encap_word = QK_ENCAP_ETHII | (uint32_t)t << 16;
    memcpy(&ctx->encap_type, &encap_word, 4);
    ctx->oui = 0;
    ctx->nh.raw = ether + 14;
    ctx->l2_valid = 1;
    ctx->parsed_mask |= QK_HF_L2;
    ctx->hdr_len = 14;
}

// An Ethernet II header (type t of 1501 and above, not jumbo LLC) of at
// least 14 mapped bytes.
QK_HDR_INLINE void qk_eth_decode_ethii(qk_packet_context *ctx, uint8_t *ether, uint16_t t)
{
    bool group = ether[0] & 1;
    bool bcast = group && qk_get_be32(ether) == 0xffffffffu && qk_get_be16(ether + 4) == 0xffff;
    qk_eth_store_ethii(ctx, ether, t, group && !bcast);
}

// The Ethernet decoder on the mapped frame `ether` of the context's packet.
template <class P>
QK_HDR_INLINE int qk_eth_decode_t(qk_packet_context *ctx, uint8_t *ether, int check)
{
    if (QK_ASSERT_IN(ether != NULL, "ether != NULL", "qk_eth_decode_at"))
        return 0;
    if (__builtin_expect(ctx->mapped_len < 14, 0)) {
        bool ok = qk_ensure_mapped(ctx, 14);
        ether = P::mac_header(ctx->platform_pkt);
        if (!ok) {
            ctx->rx_type = QK_RX_OTHER;
            ctx->l2_valid = 0;
            return 0;
        }
    }
    uint16_t t = qk_get_be16(ether + 12);
    if (__builtin_expect(t < 1501 || t == QK_ETH_P_JUMBO_LLC, 0))
        return qk_eth_decode_llc(ctx, ether, t, check);
    qk_eth_decode_ethii(ctx, ether, t);
    return 0;
}

// An IPv4 header cut by the mapped bytes: no layer 3 or 4, IPv4 parsed.
QK_HDR_INLINE int qk_nh_ipv4_cut(qk_packet_context *ctx)
{
    ctx->l3_type = QK_L3_NONE;
    ctx->l4_type = QK_L4_NONE;
    ctx->nh.raw = nullptr;
    ctx->h.raw = nullptr;
    ctx->parsed_mask |= QK_HF_IPV4;
    return 0;
}

// The IPv4 header's fields a decode writes, all read before the first is
// written.
struct qk_ipv4_fields {
    uint64_t key[2];
    uint16_t total, frag_word;
    uint64_t addrs;  // the source address in the low half, the destination in the high one
    uint8_t tos, proto;
};

// A big-endian header word as one load: a decoder that tested the word's
// first byte would otherwise rebuild it from the other three.
QK_HDR_INLINE uint32_t qk_hdr_be32_word(const uint8_t *p)
{
    uint32_t w;
    memcpy(&w, p, 4);
    asm("" : "+r"(w));
    return __builtin_bswap32(w);
}

// The fields from the header's first two words, and qk_ipv4_quick_key's key
// made of the same words: the first word, the fragment field as the frame
// holds it, the protocol; the two addresses.
QK_HDR_INLINE void qk_ipv4_read_fields(const uint8_t *ip, qk_ipv4_fields *f)
{
    uint32_t w0 = qk_hdr_be32_word(ip);
    uint32_t w1 = qk_hdr_be32_word(ip + 4);
    f->tos = (uint8_t)(w0 >> 16);
    f->total = (uint16_t)w0;
    f->frag_word = (uint16_t)w1;
    f->proto = ip[9];
    // Both addresses from one load: swapped whole, each is in host order in
    // the other's half.
    uint64_t a;
    memcpy(&a, ip + 12, 8);
    uint64_t swapped = __builtin_bswap64(a);
    f->addrs = swapped >> 32 | swapped << 32;
    f->key[0] = ((uint64_t)w0 << 32) | ((uint64_t)__builtin_bswap16(f->frag_word) << 8) | f->proto;
    f->key[1] = a;
}

// The header's length, the transport offset and the quick key.
QK_HDR_INLINE void qk_nh_ipv4_place(qk_packet_context *ctx, const qk_ipv4_fields &f, uint32_t hl, uint32_t l4)
{
    ctx->ip_hdr_len = (uint16_t)hl;
    ctx->l4_offset = (uint16_t)l4;
    ctx->quick_key[0] = f.key[0];
    ctx->quick_key[1] = f.key[1];
}

// The fields of a mapped header of a valid version and length hl (which
// qk_nh_ipv4_place also writes). The fields side by side are written as
// three stores: the addresses, the fragment fields with the type of service
// and the header length (the byte after ip_frag is padding), and the total
// length.
static_assert(offsetof(qk_packet_context, ip_da) == offsetof(qk_packet_context, ip_sa) + 4);
static_assert(offsetof(qk_packet_context, ip_frag) == offsetof(qk_packet_context, ip_sa) + 8);
static_assert(offsetof(qk_packet_context, ip_frag_word) == offsetof(qk_packet_context, ip_frag) + 2);
static_assert(offsetof(qk_packet_context, ip_tos) == offsetof(qk_packet_context, ip_frag) + 4);
static_assert(offsetof(qk_packet_context, ip_newtos) == offsetof(qk_packet_context, ip_frag) + 5);
static_assert(offsetof(qk_packet_context, ip_hdr_len) == offsetof(qk_packet_context, ip_frag) + 6);
QK_HDR_INLINE void qk_nh_ipv4_store(qk_packet_context *ctx, const qk_ipv4_fields &f, uint32_t hl)
{
    uint32_t frag_off = f.frag_word & 0x1fff;
    ctx->l3_type = QK_L3_IPV4;
    ctx->ip_proto = f.proto;
    memcpy(&ctx->ip_sa, &f.addrs, 8);
    uint64_t frag = (uint64_t)(frag_off != 0) | (uint64_t)f.frag_word << 16 | (uint64_t)f.tos << 32 |
                    (uint64_t)f.tos << 40 | (uint64_t)(uint16_t)hl << 48;
    memcpy(&ctx->ip_frag, &frag, 8);
    ctx->ip_total_len = f.total;
}

// The lengths check of such a header of hl bytes at offset l3 of a frame of
// len bytes: false sends it to qk_nh_decode_ipv4_lengths.
QK_HDR_INLINE bool qk_nh_ipv4_lengths_ok(const qk_ipv4_fields &f, uint32_t l3, uint32_t hl, uint32_t len)
{
    uint32_t frag_off = f.frag_word & 0x1fff;
    int64_t payload = (int64_t)f.total - hl + 8 * (int64_t)frag_off;
    return payload <= 65535 && hl <= f.total && len >= (uint32_t)f.total + l3;
}

// The end of the decode of a mapped header of a valid version and length
// whose lengths passed the check: the transport header's place, IPv4 parsed.
QK_HDR_INLINE void qk_nh_ipv4_done(qk_packet_context *ctx, uint8_t *ip, uint32_t hl, uint32_t l4)
{
    ctx->hdr_len = (uint16_t)l4;
    ctx->h.raw = ip + hl;
    ctx->parsed_mask |= QK_HF_IPV4;
}

// A mapped header of a valid version and length: its fields, then the
// lengths check.
QK_HDR_INLINE int qk_nh_ipv4_finish(qk_packet_context *ctx, const qk_ipv4_fields &f, uint8_t *ip, uint32_t l3,
                                    uint32_t hl, uint32_t l4, int check)
{
    qk_nh_ipv4_store(ctx, f, hl);
    if (__builtin_expect(!qk_nh_ipv4_lengths_ok(f, l3, hl, ctx->len), 0))
        return qk_nh_decode_ipv4_lengths(ctx, check);
    qk_nh_ipv4_done(ctx, ip, hl, l4);
    return 0;
}

// The IPv4 decoder on the header `ip` at offset l3 of the mapped frame, of
// which the first `mapped` bytes are mapped (the context's values).
QK_HDR_INLINE int qk_nh_decode_ipv4_at(qk_packet_context *ctx, uint8_t *ip, uint32_t l3, uint32_t mapped, int check)
{
    if (__builtin_expect(l3 + 20 > mapped, 0)) {
        return qk_nh_ipv4_cut(ctx);
    }
    // Every header byte is read before the first field is written (a byte
    // store could otherwise alias them).
    uint32_t ihl = ip[0] & 0x0f;
    uint32_t version = ip[0] >> 4;
    uint32_t hl = 4 * ihl;
    uint32_t l4 = l3 + hl;
    qk_ipv4_fields f;
    qk_ipv4_read_fields(ip, &f);
    qk_nh_ipv4_place(ctx, f, hl, l4);
    if (__builtin_expect(l4 > mapped, 0)) {
        return qk_nh_ipv4_cut(ctx);
    }
    if (__builtin_expect(ihl < 5 || version != 4, 0))
        return qk_nh_decode_ipv4_bad(ctx, check, ihl, version);
    return qk_nh_ipv4_finish(ctx, f, ip, l3, hl, l4, check);
}

// qk_nh_decode_ipv4_at for the header behind a 14-byte Ethernet header. The
// common header, version 4 with five words (first byte 0x45), has its
// lengths and offsets fixed: both mapping tests are one, and the version
// and length fields need no decoding. Any other first byte takes the
// general decoder.
QK_HDR_INLINE int qk_nh_decode_ipv4_eth(qk_packet_context *ctx, uint8_t *ip, uint32_t mapped, int check)
{
    constexpr uint32_t l3 = 14, hl = 20, l4 = l3 + hl;
    if (__builtin_expect(ip[0] != 0x45, 0))
        return qk_nh_decode_ipv4_at(ctx, ip, l3, mapped, check);
    if (__builtin_expect(l4 > mapped, 0))
        return qk_nh_ipv4_cut(ctx);
    qk_ipv4_fields f;
    qk_ipv4_read_fields(ip, &f);
    qk_nh_ipv4_place(ctx, f, hl, l4);
    return qk_nh_ipv4_finish(ctx, f, ip, l3, hl, l4, check);
}

// qk_nh_decode_ipv4_eth for a header it decodes without a call: a first
// byte of 0x45, mapped whole, lengths that pass the check. True when it was
// such a header and is decoded; false, with nothing written, for any other
// (which qk_nh_decode_ipv4_eth then decodes).
QK_HDR_INLINE bool qk_nh_decode_ipv4_eth_plain(qk_packet_context *ctx, uint8_t *ip, uint32_t mapped)
{
    constexpr uint32_t l3 = 14, hl = 20, l4 = l3 + hl;
    // The header's first byte is read only once it is known to be mapped.
    if (l4 > mapped || ip[0] != 0x45)
        return false;
    qk_ipv4_fields f;
    qk_ipv4_read_fields(ip, &f);
    if (!qk_nh_ipv4_lengths_ok(f, l3, hl, ctx->len))
        return false;
    qk_nh_ipv4_place(ctx, f, hl, l4);
    qk_nh_ipv4_store(ctx, f, hl);
    qk_nh_ipv4_done(ctx, ip, hl, l4);
    return true;
}

template <class P>
QK_HDR_INLINE int qk_nh_decode_t(qk_packet_context *ctx, int check)
{
    if (QK_ASSERT_IN(ctx->platform_pkt != NULL, "pkt->platform_pkt != NULL", qk_nh_name))
        return 0;
    if (!ctx->l2_valid)
        return 0;
    if (__builtin_expect(!ctx->nh.raw, 0))
        return qk_nh_decode_no_header(ctx);
    uint8_t rx = ctx->rx_type;
    if (__builtin_expect(rx == QK_RX_IPV4, 1))
        return qk_nh_decode_ipv4_at(ctx, ctx->nh.raw, ctx->l3_offset, ctx->mapped_len, check);
    switch (rx) {
    case QK_RX_IPV6:
        return qk_nh_decode_ipv6(ctx);
    case QK_RX_ARP:
        return qk_nh_decode_arp(ctx);
    default:
        qk_nh_decode_other(ctx);
        return 0;
    }
}

template <class P>
QK_HDR_INLINE uint32_t qk_vlan_decap_t(qk_packet_context *ctx, uint32_t cap)
{
    uint16_t tag = 0;
    uint32_t status = 2;
    qk_platform_pkt_t pkt = P::vlan_decap(ctx->platform_pkt, cap, &tag, &status);
    if (__builtin_expect(!pkt, 0)) {
        QK_PKT_LOG(0x80, "VLAN_DECAP Error in vlan decap, LTL[%d] Vlan[%d] HW_CAP[%d]", ctx->src_ltl, ctx->vlan, cap);
        ctx->platform_pkt = nullptr;
        return status;
    }
    if (__builtin_expect(pkt != ctx->platform_pkt, 0)) {
        ctx->platform_pkt = pkt;
        ctx->checked_len = 0;
        ctx->len = P::length(pkt);
    }
    if (status == 0) {
        ctx->flags |= QK_PKT_FLAG_VLAN_DECAP;
        ctx->cos = (uint8_t)(tag >> 13);
        ctx->vlan = tag & 0xfff;
    }
    if (ctx->len < 60)
        ctx->modified = 1;
    QK_PKT_LOG(0x10, "Trunk port TAG found vlan %d COS %d src LTL %d ret %d", ctx->vlan, ctx->cos, ctx->src_ltl,
               status);
    return status;
}

// The basic parse from the Ethernet decode on, with the frame mapped at mac.
template <class P>
QK_HDR_INLINE int qk_parse_basic_decode(qk_packet_context *ctx, const qk_sched_port *port, uint32_t control,
                                        uint8_t *mac)
{
    // Ethernet II and IPv4 decoded straight from the values at hand: what
    // the two decoders below do for such a frame.
    uint32_t mapped = ctx->mapped_len;
    int nh;
    if (__builtin_expect(mapped >= 14 && mac && mac[12] == 0x08 && mac[13] == 0x00, 1)) {
        qk_eth_decode_ethii(ctx, mac, QK_ETH_P_IP);
        nh = qk_nh_decode_ipv4_at(ctx, mac + 14, 14, mapped, 1);
    } else {
        if (qk_eth_decode_t<P>(ctx, mac, 1))
            return qk_parse_refuse_l2(ctx, port);
        nh = qk_nh_decode_t<P>(ctx, 1);
    }
    if (__builtin_expect(nh, 0))
        return qk_parse_refuse_l3(ctx, port);
    ctx->modified = (uint8_t)control;
    qk_pipeline_ops.ztg_derive_ingress_sgt(ctx, port ? port->entry : nullptr);
    return 0;
}

// The whole basic parse (qk_packet_parse_basic).
template <class P>
int qk_parse_basic_full(qk_packet_context *ctx, const qk_sched_port *port, uint32_t control, uint32_t vlan_hint)
{
    ctx->bd_set = 1;
    if (__builtin_expect(ctx->len <= 55, 0)) {
        qk_sched_stats_inc(QK_SS_IDS_TOO_SMALL);
        QK_PKT_LOG(0x10, "Packet on src %d too small", ctx->src_ltl);
        return qk_parse_refuse(ctx, port);
    }
    uint32_t need = ctx->len < 66 ? ctx->len : 66;
    if (__builtin_expect(need > ctx->mapped_len, 0)) {
        qk_sched_stats_inc(QK_SS_PKTS_REMAPPED);
        qk_platform_pkt_t clone = qk_packet_contiguous_clone(ctx->platform_pkt, need);
        if (!clone) {
            QK_PKT_LOG(0x10, "Context Mapped Length %d needed %d", ctx->mapped_len, need);
            qk_sched_stats_inc(QK_SS_REMAP_CLONE_FAIL);
            return qk_parse_refuse(ctx, port);
        }
        qk_platform_free_packet(ctx->platform_pkt);
        qk_packet_set_platform_pkt(ctx, clone);
        if (need > ctx->mapped_len) {
            QK_PKT_LOG(0x10, "Context Mapped Length %d needed %d", ctx->mapped_len, need);
            qk_sched_stats_inc(QK_SS_REMAP_TOO_SMALL);
            return qk_parse_refuse(ctx, port);
        }
    }
    qk_platform_pkt_t pkt = ctx->platform_pkt;
    uint8_t *mac = P::mac_header(pkt);
    if (__builtin_expect(!mac, 0)) {
        qk_sched_stats_inc(QK_SS_NO_MAPPED_HDR);
        QK_PKT_LOG(0x10, "No ethernet header on src %d", ctx->src_ltl);
        return qk_parse_refuse(ctx, port);
    }
    memcpy(ctx->da, mac, 6);
    memcpy(ctx->sa, mac + 6, 6);
    ctx->hdr_len = 14;
    ctx->cos = 0;
    ctx->cos_type = 0;
    memcpy(&ctx->ethertype, mac + 12, 2);  // network byte order until the Ethernet decoder runs
    bool ztg_type = mac[12] == 0x89 && mac[13] == 0x09;
    bool changed = false;  // the frame's bytes were replaced or stripped

    bool bound = port && port->seg_id != 0 && port->seg_mode != 1;
    ctx->vlan = port && !bound ? port->native_vlan : 0;

    uint32_t tag_status;
    if (vlan_hint == 0xFFFFFFFFu) {
        tag_status = qk_vlan_decap_t<P>(ctx, port ? port->hw_tag_cap : 0);
        if (__builtin_expect(tag_status == 2, 0)) {
            qk_sched_stats_inc(QK_SS_VLAN_DECAP_FAIL);
            QK_PKT_LOG(0x10, "VLAN Decap failed src %d dst %d", ctx->src_ltl, ctx->dest_ltl);
            return qk_parse_refuse(ctx, port);
        }
    } else {
        ctx->vlan = vlan_hint & 0xFFF;
        ctx->cos = (vlan_hint >> 13) & 7;
        tag_status = 0;
    }

    if (__builtin_expect(ztg_type, 0) && qk_pipeline_ops.is_packet_jmd_tagged(ctx, port ? port->entry : nullptr)) {
        int64_t r = qk_parse_ztg(ctx, port);
        if (r < 0)
            return 1;
        tag_status = (uint32_t)r;
        changed = true;
    } else {
        ctx->ztg_tagged = 0;
        ctx->incoming_sgt = 0;
        ctx->ztg_inner_tag = 0;
        QK_PKT_LOG(0x10, "INGRESS Packet received with NO ZTG JMD Tag, ethtype: %x                  vlan: %d, s-ltl: %d ",
                   ctx->ethertype, ctx->vlan, ctx->src_ltl);
    }

    bool access_like = port && port->mode != 1;
    if (__builtin_expect(access_like && tag_status == 0 && ctx->vlan != port->native_vlan, 0)) {
        if (qk_parse_access_vlan(ctx, port))
            return 1;
    } else if (port && port->vlan_vxlan_map && (tag_status != 0 || ctx->vlan == port->native_vlan)) {
        ctx->seg = port->seg_id;
        ctx->vlan = 0;
        ctx->bd = (uint16_t)port->seg_bd;
        goto ids;
    }

    if (__builtin_expect(ctx->vlan == QK_INJECT_VLAN, 0)) {
        QK_PKT_LOG(0x10, "%s: Got packet on Inject VLAN %d", "qk_packet_parse_basic", QK_INJECT_VLAN);
        changed = true;
        if (qk_decode_injected_bd(ctx)) {
            QK_PKT_LOG(0x10, "%s: BD Injection packet failed parsing", "qk_packet_parse_basic");
            qk_sched_stats_inc(QK_SS_BD_INJECT_DROPS);
            return qk_parse_refuse_port(ctx, port);
        }
    }

ids:
    // The frame moved only when a step above replaced or stripped the packet.
    if (__builtin_expect(ctx->platform_pkt != pkt || changed, 0)) {
        if (!ctx->platform_pkt) {
            QK_PKT_LOG(0x10, "%s: IDS L2 checks failed on vlan[%d]", "qk_packet_parse_basic", ctx->vlan);
            return qk_parse_refuse_port(ctx, port);
        }
        mac = P::mac_header(ctx->platform_pkt);
    }
    return qk_parse_basic_decode<P>(ctx, port, control, mac);
}
