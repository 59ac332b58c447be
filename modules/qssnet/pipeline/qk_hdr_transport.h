// The transport header's decode of a mapped header, and the parse by field
// mask when nothing but the transport group is left to decode: inline, for
// the parse itself and for the stages that ask for the transport fields on
// the packet path. The full decode (qk_th_decode_encap) stays out of line:
// it maps a header cut by the mapped bytes and logs a missing one.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "pipeline/qk_hdr.h"

// The transport group's parse through the full decode, p the groups parsed
// before it: 1.
int qk_parse_transport_full(qk_packet_context *ctx, uint32_t p);

// The transport header's length and type by protocol.
[[gnu::always_inline]] inline uint32_t qk_th_len(uint8_t proto, uint8_t *type)
{
    switch (proto) {
    case 1: *type = QK_L4_ICMP; return 8;
    case 2: *type = QK_L4_IGMP; return 12;
    case 6: *type = QK_L4_TCPUDP; return 20;
    case 17: *type = QK_L4_TCPUDP; return 8;
    case 58: *type = QK_L4_ICMPV6; return 4;
    default: *type = QK_L4_NONE; return 0;
    }
}

// The source and destination ports of a TCP or UDP header as one load and
// one store: the first word swapped whole has each port in host order in
// the other's half.
static_assert(offsetof(qk_packet_context, l4_dport) == offsetof(qk_packet_context, l4_sport) + 2);
[[gnu::always_inline]] inline void qk_th_store_ports(qk_packet_context *ctx, const uint8_t *th)
{
    uint32_t w;
    memcpy(&w, th, 4);
    w = __builtin_bswap32(w);
    w = w >> 16 | w << 16;
    memcpy(&ctx->l4_sport, &w, 4);
}

// The transport fields of a mapped header.
[[gnu::always_inline]] inline void qk_th_store(qk_packet_context *ctx, uint32_t need, uint8_t type)
{
    const uint8_t *th = ctx->h.raw;
    switch (ctx->ip_proto) {
    case 1:
    case 2:
    case 58:
        ctx->icmp_type = th[0];
        ctx->icmp_code = th[1];
        break;
    case 6:
        qk_th_store_ports(ctx, th);
        ctx->tcp_offset_flags = qk_get_be16(th + 12);
        break;
    case 17:
        qk_th_store_ports(ctx, th);
        break;
    }
    ctx->l4_type = type;
    ctx->hdr_len = (uint16_t)need;
    ctx->parsed_mask |= QK_HF_L4;
}

// The transport decode when it needs no call: true when done, false with
// nothing changed when the header is missing or not all mapped.
[[gnu::always_inline]] inline bool qk_th_decode_mapped(qk_packet_context *ctx)
{
    if (ctx->l3_type == QK_L3_NONE || ctx->l3_type == QK_L3_ARP)
        return true;
    if (!ctx->h.raw)
        return false;
    if (ctx->ip_frag) {
        ctx->l4_type = QK_L4_NONE;
        return true;
    }
    uint8_t type;
    uint32_t need = (uint32_t)ctx->l4_offset + qk_th_len(ctx->ip_proto, &type);
    // One sum for the test and the stored length (which the compiler would
    // otherwise add again in 16 bits).
    asm("" : "+r"(need));
    if (__builtin_expect(need > ctx->mapped_len, 0))
        return false;
    qk_th_store(ctx, need, type);
    return true;
}

// True when of the groups left to parse (r) only the transport fields are
// asked for, with the Ethernet and IPv4 groups parsed (p): nothing but the
// transport group is left to decode (the SYN bit is read with the transport
// header and has no group of its own).
[[gnu::always_inline]] inline bool qk_parse_transport_only(uint32_t p, uint32_t r)
{
    return (r & ~(QK_HF_L4 | QK_HF_TCP_SYN)) == 0 && (~p & (QK_HF_L2 | QK_HF_IPV4)) == 0;
}

// The parse of such a mask when it needs no call: true when done, false
// with nothing changed when it needs the full decode.
[[gnu::always_inline]] inline bool qk_parse_transport_mapped(qk_packet_context *ctx, uint32_t p, uint32_t r)
{
    if (__builtin_expect((r & QK_HF_L4) != 0, 1)) {
        const bool ip = ctx->rx_type == QK_RX_IPV4 || ctx->rx_type == QK_RX_IPV6;
        if (__builtin_expect(ip, 1) && !qk_th_decode_mapped(ctx))
            return false;
        p |= QK_HF_L4;
    }
    ctx->parsed_mask = p;
    return true;
}

// The parse of such a mask: 1.
[[gnu::always_inline]] inline int qk_parse_transport(qk_packet_context *ctx, uint32_t p, uint32_t r)
{
    if (!qk_parse_transport_mapped(ctx, p, r))
        return qk_parse_transport_full(ctx, p);
    return 1;
}

// For a caller that asks for transport fields only: the parse of the mask
// when it is the transport-only parse and needs no call (true), else false
// with nothing changed, the mask left to qk_packet_parse_header_rest.
[[gnu::always_inline]] inline bool qk_packet_parse_transport_inline(qk_packet_context *ctx, qk_hdr_field_mask mask)
{
    const uint32_t p = ctx->parsed_mask, r = mask & ~p;
    return ctx->platform_pkt != nullptr && qk_parse_transport_only(p, r) && qk_parse_transport_mapped(ctx, p, r);
}

// qk_packet_parse_header_rest with the transport-only parse inline.
[[gnu::always_inline]] inline int qk_packet_parse_transport_rest(qk_packet_context *ctx, qk_hdr_field_mask mask)
{
    if (__builtin_expect(qk_packet_parse_transport_inline(ctx, mask), 1))
        return 1;
    return qk_packet_parse_header_rest(ctx, mask);
}
