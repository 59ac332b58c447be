// The Ingress stage and its parse and check of a received frame
// (stage_ingress.cpp).
#pragma once
#include <cstdint>

#include "pipeline/qk_hdr.h"
#include "pipeline/qk_packet.h"
#include "pipeline/qk_stage.h"
#include "switch/qk_sched_control.h"

qk_stage_result qk_port_ingress_stage(qk_packet_context *ctx);
// The mark beside the length in a context's checked_len of a frame that the
// basic parse took through the common frame's decode (an Ethernet II frame
// whose IPv4 header's lengths it checked): Ingress need not check them again.
constexpr uint32_t QK_CHECKED_COMMON = 0x80000000u;
// 0 parsed, 1 bad frame.
int qk_parse_n_check_packet(qk_packet_context *ctx);

// Ethernet II with a decoded IPv4 header, which the checked decode passes
// with the IDS checks on and without a message (its lengths agree with the
// frame). common: the basic parse's common frame's decode checked the
// lengths already.
[[gnu::always_inline]] inline bool qk_ingress_ipv4_checked(const qk_packet_context *ctx, bool common)
{
    if (ctx->encap_type != QK_ENCAP_ETHII || ctx->l3_type != QK_L3_IPV4 || !QK_KNOB(ids_checks))
        return false;
    if (common)
        return true;
    uint32_t hl = ctx->ip_hdr_len, total = ctx->ip_total_len;
    if (hl > total || ctx->len < total + ctx->l3_offset)
        return false;
    // The payload and the fragment's offset end within 64 KiB (an unfragmented
    // header's payload always does).
    uint32_t frag = ctx->ip_frag_word & 0x1fff;
    return frag == 0 || total - hl + 8 * frag <= 65535;
}

// Whether the parse and check would take the context's marked decode as it
// stands: the frame the basic parse checked, unchanged since (attaching or
// replacing a frame clears the mark, a decap changes the length), with a
// whole IPv4 header that needs no IDS message: its two decoders would write
// what the context holds, but for the header length and the parsed groups,
// which the steps between may have changed.
[[gnu::always_inline]] inline bool qk_packet_decode_checked_inl(const qk_packet_context *ctx)
{
    uint32_t mark = ctx->checked_len;
    return mark != 0 && (mark & ~QK_CHECKED_COMMON) == ctx->len &&
           qk_ingress_ipv4_checked(ctx, (mark & QK_CHECKED_COMMON) != 0);
}
// The same, out of line (the replication's test).
bool qk_packet_decode_checked(const qk_packet_context *ctx);
// The list function: receive counters and the capture of marked frames.
qk_stage_result qk_port_ingress_list_stage(qk_packet_context *ctx);
// Ingress in leaf mode.
qk_stage_result qk_port_hswpkt_ingress(qk_packet_context *ctx);
// The pre-ingress capture filter (by_segment: a decapsulated frame, matched by
// its segment).
void qk_print_preingress_filter(qk_packet_context *ctx, uint32_t by_segment);
