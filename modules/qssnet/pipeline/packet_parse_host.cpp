// The list scheduler's basic parse: the decoders over the inline packet
// calls, for the host's packets only (the exported form serves every other
// caller, and the decoders' runs on a double of the platform).
#include <cstddef>
#include <cstring>

#include "pipeline/packet_parse_host.h"
#include "pipeline/qk_hdr.h"
#include "pipeline/qk_hdr_inline.h"
#include "pipeline/stage_ingress.h"
#include "platform/qk_platform_pkt_inline.h"

[[gnu::noinline]] static int qk_parse_basic_full_host(qk_packet_context *ctx, const qk_sched_port *port,
                                                      uint32_t control, uint32_t vlan_hint)
{
    return qk_parse_basic_full<qk_packet_calls_inl>(ctx, port, control, vlan_hint);
}

int32_t qk_parse_port_common_vlan(const qk_sched_port *port)
{
    if (!port || port->vlan_vxlan_map || QK_DBG_ON(qk_debug_print_qkpacket, 0x10))
        return -1;
    bool bound = port->seg_id != 0 && port->seg_mode != 1;
    uint16_t vlan = bound ? 0 : port->native_vlan;
    return vlan == QK_INJECT_VLAN ? -1 : vlan;
}

// The common frame's fields that hold whatever its headers: the domain mark,
// the addresses (8 bytes and 4, read whole), no class of service, the port's
// VLAN and no security-group tag.
static inline __attribute__((always_inline)) void qk_parse_store_common(qk_packet_context *ctx, uint64_t macs_a,
                                                                        uint32_t macs_x, int32_t common_vlan)
{
    ctx->bd_set = 1;
    uint8_t *da = reinterpret_cast<uint8_t *>(ctx) + offsetof(qk_packet_context, da);
    memcpy(da, &macs_a, 8);
    memcpy(da + 8, &macs_x, 4);
    ctx->cos = 0;
    ctx->cos_type = 0;
    ctx->vlan = (uint16_t)common_vlan;
    ctx->ztg_tagged = 0;
    ctx->incoming_sgt = 0;
    ctx->ztg_inner_tag = 0;
}

// The common frame, tested before anything is written: at least 56 bytes,
// mapped for its first 66 (or all), IPv4 over Ethernet II, no tag in the
// metadata and no hint, on a port without VLAN-VXLAN mappings whose VLAN is
// not the inject VLAN, with the parse messages off (common_vlan not -1). The
// full parse would leave it with no tag status, no security-group tag and
// the frame where it is; the decode that follows is the full parse's own.
// Any other frame takes the full parse.
//
// Fresh: a context after qk_packet_setup_matched<P, true>, whose rest
// (qk_packet_setup_matched_rest) is written here: before the full parse, or
// by the common frame's decode.
//
// The common frame's first 56 bytes are mapped. When its IPv4 header has
// five words and lengths that pass the checks, every field is read from the
// frame before the first is written, and each is written once with the
// value the decoders leave; any other header takes the decoders in turn.
//
// *common (when given) is set to whether the frame took that decode; when
// it did, the frame's checked length is written with the common frame's mark
// (the Ingress check need not decode it again).
//
// Taken (with Fresh): a context of the list scheduler's cache or pool set up
// without the header defaults (qk_packet_header_defaults), which are written
// before any decode but the common frame's, which writes each of them.
template <bool Fresh>
static inline __attribute__((always_inline)) int qk_parse_basic_port_t(qk_packet_context *ctx,
                                                                       const qk_sched_port *port, uint32_t control,
                                                                       uint32_t vlan_hint, int32_t common_vlan,
                                                                       bool *common = nullptr, bool taken = false)
{
    qk_platform_pkt_t pkt = ctx->platform_pkt;
    uint32_t len = ctx->len;
    // The smaller of len and 66 above the mapped bytes: both above them.
    uint32_t mapped = ctx->mapped_len;
    if (__builtin_expect(common_vlan < 0 || !pkt || vlan_hint != 0xFFFFFFFFu || len <= 55 ||
                             (mapped < 66 && mapped < len) || qk_platform_packet_meta_tagged_inl(pkt),
                         0)) {
        if (Fresh && taken)
            qk_packet_header_defaults(ctx);
        if (Fresh)
            qk_packet_setup_matched_rest(ctx, qk_platform_packet_mac_header_inl(pkt));
        if (common)
            *common = false;
        return qk_parse_basic_full_host(ctx, port, control, vlan_hint);
    }
    uint8_t *mac = qk_platform_packet_mac_header_inl(pkt);
    if (__builtin_expect(memcmp(mac + 12, "\x08\x00", 2) != 0, 0)) {
        if (Fresh && taken)
            qk_packet_header_defaults(ctx);
        if (Fresh)
            qk_packet_setup_matched_rest(ctx, mac);
        if (common)
            *common = false;
        return qk_parse_basic_full_host(ctx, port, control, vlan_hint);
    }
    // The addresses as the grouping reads them: 8 bytes and 4 (sa follows da).
    static_assert(offsetof(qk_packet_context, sa) == offsetof(qk_packet_context, da) + 6);
    uint64_t macs_a;
    uint32_t macs_x;
    uint8_t *ip = mac + 14;
    constexpr uint32_t l3 = 14, hl = 20, l4 = l3 + hl;
    // The header's first byte (0x45: version 4, five words), total length
    // and fragment field decide; the rest is read once they pass.
    qk_ipv4_fields f;
    uint32_t w0 = qk_hdr_be32_word(ip);
    f.total = (uint16_t)w0;
    f.frag_word = (uint16_t)qk_hdr_be32_word(ip + 4);
    if (__builtin_expect((w0 >> 24) == 0x45 && l4 <= mapped && qk_nh_ipv4_lengths_ok(f, l3, hl, len), 1)) {
        memcpy(&macs_a, mac, 8);
        memcpy(&macs_x, mac + 8, 4);
        qk_ipv4_read_fields(ip, &f);
        // The first address byte's group bit, and broadcast (all six bytes
        // 0xff), from the bytes read whole.
        bool group = macs_a & 1;
        bool mcast = group && (macs_a & 0xffffffffffffull) != 0xffffffffffffull;
        uint32_t parsed = Fresh ? 0 : ctx->parsed_mask;
        qk_parse_store_common(ctx, macs_a, macs_x, common_vlan);
        qk_eth_store_ethii(ctx, mac, QK_ETH_P_IP, mcast);
        qk_nh_ipv4_place(ctx, f, hl, l4);
        qk_nh_ipv4_store(ctx, f, hl);
        // The fresh context's transport type is the set-up's 0.
        if (Fresh)
            ctx->l4_type = 0;
        ctx->hdr_len = (uint16_t)l4;
        // The transport and network headers as one store.
        static_assert(offsetof(qk_packet_context, nh) == offsetof(qk_packet_context, h) + 8);
        typedef uint64_t qk_v2u64 __attribute__((vector_size(16)));
        qk_v2u64 headers = {(uint64_t)(uintptr_t)(ip + hl), (uint64_t)(uintptr_t)ip};
        memcpy(&ctx->h, &headers, 16);
        ctx->parsed_mask = parsed | QK_HF_L2 | QK_HF_IPV4;
        ctx->modified = (uint8_t)control;
        qk_pipeline_ops.ztg_derive_ingress_sgt(ctx, port->entry);
        if (common) {
            *common = true;
            // The frame's length as the derivation leaves it, marked.
            ctx->checked_len = ctx->len | QK_CHECKED_COMMON;
        }
        return 0;
    }
    if (common)
        *common = false;
    memcpy(&macs_a, mac, 8);
    memcpy(&macs_x, mac + 8, 4);
    if (Fresh && taken)
        qk_packet_header_defaults(ctx);
    if (Fresh)
        qk_packet_clear_decode(ctx);
    qk_parse_store_common(ctx, macs_a, macs_x, common_vlan);
    // qk_parse_basic_decode for such a frame.
    qk_eth_decode_ethii(ctx, mac, QK_ETH_P_IP);
    if (__builtin_expect(qk_nh_decode_ipv4_eth(ctx, ip, ctx->mapped_len, 1), 0)) {
        // A refused frame keeps the mark of the tag decap (the decoders do
        // not read it); a parsed one gets the control value.
        if (len < 60)
            ctx->modified = 1;
        return qk_parse_refuse_l3(ctx, port);
    }
    ctx->modified = (uint8_t)control;
    qk_pipeline_ops.ztg_derive_ingress_sgt(ctx, port->entry);
    return 0;
}

// Out of line: the list scheduler takes it only for ports with a pre-parse
// function.
[[gnu::noinline]] int qk_packet_parse_basic_port(qk_packet_context *ctx, const qk_sched_port *port,
                                                 uint32_t control, uint32_t vlan_hint, int32_t common_vlan)
{
    return qk_parse_basic_port_t<false>(ctx, port, control, vlan_hint, common_vlan);
}

int qk_packet_parse_basic_fresh(qk_packet_context *ctx, const qk_sched_port *port, uint32_t control,
                                uint32_t vlan_hint, int32_t common_vlan, bool *common, bool taken)
{
    return qk_parse_basic_port_t<true>(ctx, port, control, vlan_hint, common_vlan, common, taken);
}

// Whether frames a and b (34 bytes mapped each) have the same bytes wherever
// the common frame's decode reads them: the addresses, the type and the IPv4
// header's first word (bytes 0-17), the fragment field (20-21), the protocol
// (23) and the addresses (26-33). The time to live (22) is compared too; the
// identification (18-19) and the checksum (24-25) are not.
static inline bool qk_parse_same_common_bytes(const uint8_t *a, const uint8_t *b)
{
    static constexpr uint8_t keep[8] = {0xff, 0xff, 0, 0, 0xff, 0xff, 0xff, 0xff};
    uint64_t mask;
    memcpy(&mask, keep, 8);
    uint64_t x[4], y[4];
    memcpy(&x[0], a, 8);
    memcpy(&y[0], b, 8);
    memcpy(&x[1], a + 8, 8);
    memcpy(&y[1], b + 8, 8);
    memcpy(&x[2], a + 16, 8);
    memcpy(&y[2], b + 16, 8);
    memcpy(&x[3], a + 26, 8);
    memcpy(&y[3], b + 26, 8);
    return ((x[0] ^ y[0]) | (x[1] ^ y[1]) | ((x[2] ^ y[2]) & mask) | (x[3] ^ y[3])) == 0;
}

bool qk_packet_parse_basic_repeat(qk_packet_context *ctx, qk_platform_pkt_t f, uint32_t src_ltl,
                                  const qk_sched_port *port)
{
    uint32_t mapped = qk_platform_packet_mapped_length_inl(f);
    if (f->len != ctx->len || (mapped > 0xffff ? 0xffff : mapped) != ctx->mapped_len ||
        qk_platform_packet_meta_tagged_inl(f))
        return false;
    uint8_t *mac = qk_platform_packet_mac_header_inl(f);
    // The earlier frame's network header follows its 14-byte Ethernet header.
    if (!qk_parse_same_common_bytes(mac, ctx->nh.raw - 14))
        return false;
    qk_packet_setup_matched<qk_packet_calls_inl, true>(ctx, f, src_ltl);
    static_assert(offsetof(qk_packet_context, nh) == offsetof(qk_packet_context, h) + 8);
    typedef uint64_t qk_v2u64 __attribute__((vector_size(16)));
    qk_v2u64 headers = {(uint64_t)(uintptr_t)(mac + 34), (uint64_t)(uintptr_t)(mac + 14)};
    memcpy(&ctx->h, &headers, 16);
    qk_pipeline_ops.ztg_derive_ingress_sgt(ctx, port->entry);
    return true;
}

template <>
int qk_packet_parse_basic<qk_packet_calls_inl>(qk_packet_context *ctx, const qk_sched_port *port, uint32_t control,
                                               uint32_t vlan_hint)
{
    return qk_packet_parse_basic_port(ctx, port, control, vlan_hint, qk_parse_port_common_vlan(port));
}
