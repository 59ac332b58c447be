// Attaching a host packet to a context and preparing a context for a
// received frame, over a set of packet calls P (static members length,
// mapped_length, mac_header, list_clear, list_empty and vlan_decap): the exported platform calls, or
// their inline forms where the caller always runs on the host's packets.
#pragma once
#include "pipeline/qk_packet.h"

template <class P>
inline void qk_packet_attach(qk_packet_context *ctx, qk_platform_pkt_t pkt)
{
    ctx->platform_pkt = pkt;
    ctx->checked_len = 0;
    if (!pkt) {
        ctx->len = 0;
        ctx->mapped_len = 0;
        ctx->nh.raw = nullptr;
        ctx->h.raw = nullptr;
        ctx->l2_valid = 0;
        ctx->l3_type = 0;
        ctx->l4_type = 0;
        return;
    }
    ctx->len = P::length(pkt);
    uint32_t mapped = P::mapped_length(pkt);
    ctx->mapped_len = (uint16_t)(mapped > 0xffff ? 0xffff : mapped);
    uint8_t *mac = P::mac_header(pkt);

    if (ctx->l2_valid && ctx->mapped_len >= ctx->l4_offset && mac) {
        ctx->nh.raw = mac + ctx->l3_offset;
    } else {
        ctx->nh.raw = nullptr;
        ctx->l2_valid = 0;
        ctx->l3_type = 0;
        ctx->l4_type = 0;
    }
    if (mac && ctx->l3_type && ctx->mapped_len >= ctx->hdr_len) {
        ctx->h.raw = mac + ctx->l4_offset;
    } else {
        ctx->h.raw = nullptr;
        ctx->l3_type = 0;
        ctx->l4_type = 0;
    }
}

template <class P>
inline void qk_packet_setup(qk_packet_context *ctx, qk_platform_pkt_t pkt, uint32_t src_ltl)
{
    ctx->src_ltl = src_ltl;
    qk_platform_pktlist_t own = qk_packet_own_list(ctx);
    ctx->pkt_list = own;
    P::list_clear(own);
    ctx->list_bytes = 0;
    ctx->list_word = 0;
    ctx->list_count = 0;
    ctx->list_word2 = 0;
    qk_packet_attach<P>(ctx, pkt);
}

// qk_packet_setup for a context that already points at its own empty list
// with its list counters 0: the same result.
template <class P>
inline void qk_packet_setup_own(qk_packet_context *ctx, qk_platform_pkt_t pkt, uint32_t src_ltl)
{
    ctx->src_ltl = src_ltl;
    qk_packet_attach<P>(ctx, pkt);
}

// The decode's results before any decode: no parsed header, no network or
// transport type, no protocol, no transport header or offset.
inline void qk_packet_clear_decode(qk_packet_context *ctx)
{
    ctx->parsed_mask = 0;
    ctx->l3_type = 0;
    ctx->l4_type = 0;
    ctx->ip_proto = 255;
    ctx->h.raw = nullptr;
    ctx->l4_offset = 0;
}

// The fields of qk_packet_setup_matched that the basic parse's decode of the
// common frame writes: the parsed mask, the network and transport types and
// offsets, the protocol, no transport header, and the network header with
// l2_valid (the frame's start while l2_valid holds).
inline void qk_packet_setup_matched_rest(qk_packet_context *ctx, uint8_t *mac)
{
    qk_packet_clear_decode(ctx);
    ctx->l3_offset = 0;
    if (ctx->l2_valid && mac) {
        ctx->nh.raw = mac;
    } else {
        ctx->nh.raw = nullptr;
        ctx->l2_valid = 0;
    }
}

// The decision fields that a re-used context starts without: no chain, no
// capture reason, no field the decision depends on, no encapsulation, no
// VXLAN payload, no flags, no time stamp.
inline void qk_packet_clear_decision(qk_packet_context *ctx)
{
    ctx->chain_next = nullptr;
    ctx->print_reason = 0;
    ctx->match_mask = 0;
    ctx->encap_id = 0;
    ctx->inner_valid = 0;
    ctx->flags = 0;
    ctx->timestamp = 0;
}

// A context whose frame joined another context, made ready for a new group:
// the decision and the decode cleared, and in no run's lists.
inline void qk_init_matched_packet_context(qk_packet_context *ctx)
{
    qk_packet_clear_decision(ctx);
    qk_packet_clear_decode(ctx);
    ctx->l3_offset = 0;
    ctx->active_list = nullptr;
    ctx->completion_list = nullptr;
}

// The list scheduler's spare (a context that points at its own empty list
// with its list counters 0) re-used for a new frame: the decision fields
// cleared, then qk_packet_setup_own, but for the run lists, which the caller
// sets. With the network and transport types and offsets just cleared, the
// attach keeps only the network header (the frame's start while l2_valid
// holds) and no transport header. Lazy: qk_packet_setup_matched_rest is
// left to the basic parse that follows (qk_packet_parse_basic_fresh).
template <class P, bool Lazy = false>
inline void qk_packet_setup_matched(qk_packet_context *ctx, qk_platform_pkt_t pkt, uint32_t src_ltl)
{
    if (Lazy)
        qk_packet_clear_decision(ctx);
    else
        qk_init_matched_packet_context(ctx);
    ctx->src_ltl = src_ltl;
    ctx->platform_pkt = pkt;
    ctx->checked_len = 0;
    if (!pkt) {
        ctx->len = 0;
        ctx->mapped_len = 0;
        qk_packet_setup_matched_rest(ctx, nullptr);
        return;
    }
    ctx->len = P::length(pkt);
    uint32_t mapped = P::mapped_length(pkt);
    ctx->mapped_len = (uint16_t)(mapped > 0xffff ? 0xffff : mapped);
    if (!Lazy)
        qk_packet_setup_matched_rest(ctx, P::mac_header(pkt));
}

// The header fields of the full defaults that the basic parse's decode of
// the common frame writes again, with the header pointers that a clean
// set-up clears (none decoded). A context the list scheduler takes for a
// frame whose basic parse follows is set up without them
// (qk_packet_context_defaults_taken_parsed, qk_packet_setup_clean<P, true>);
// the parse writes them here before any decode but the common frame's
// (qk_packet_parse_basic_fresh with taken set).
inline void qk_packet_header_defaults(qk_packet_context *ctx)
{
    ctx->parsed_mask = 0;
    ctx->hdr_len = 0;
    ctx->rx_type = 0;
    ctx->l2_valid = 0;
    ctx->l3_type = 0;
    ctx->l4_type = 0;
    ctx->l3_offset = 0;
    ctx->l4_offset = 0;
    ctx->mcast = 0;
    ctx->ethertype = 0;
    ctx->ip_frag = 0;
    ctx->ip_frag_word = 0;
    ctx->ip_tos = 0;
    ctx->ip_proto = 255;
    ctx->nh.raw = nullptr;
    ctx->h.raw = nullptr;
}

// qk_packet_setup for a context that already points at its own empty list
// with its list counters 0 and no header decoded (l2_valid, l3_type and
// l4_type 0): one from the pool with the full defaults, or from the
// schedulers' context cache. The same result. Parsed: the header pointers
// are left to the basic parse that follows (qk_packet_header_defaults).
template <class P, bool Parsed = false>
inline void qk_packet_setup_clean(qk_packet_context *ctx, qk_platform_pkt_t pkt, uint32_t src_ltl)
{
    ctx->src_ltl = src_ltl;
    // qk_packet_attach with nothing decoded: no header pointer.
    ctx->platform_pkt = pkt;
    ctx->checked_len = 0;
    if (!Parsed) {
        ctx->nh.raw = nullptr;
        ctx->h.raw = nullptr;
    }
    if (!pkt) {
        ctx->len = 0;
        ctx->mapped_len = 0;
        return;
    }
    ctx->len = P::length(pkt);
    uint32_t mapped = P::mapped_length(pkt);
    ctx->mapped_len = (uint16_t)(mapped > 0xffff ? 0xffff : mapped);
}

// The full defaults (qk_packet_context_defaults) for a context the list
// scheduler takes for a frame, but for what its first pass writes for every
// such context (the stage mask, the run lists, the source entry) and what is
// read only
// below a count or under a key that is cleared here: the ACL results (below
// acl_count) and the destination entry (under its key).
void qk_packet_context_defaults_taken(qk_packet_context *ctx);
// qk_packet_context_defaults_taken but for the fields of
// qk_packet_header_defaults, for a context whose basic parse follows.
void qk_packet_context_defaults_taken_parsed(qk_packet_context *ctx);

// The exported platform calls.
struct qk_packet_calls {
    static uint32_t length(qk_platform_pkt_t p) { return qk_platform_packet_length(p); }
    static uint32_t mapped_length(qk_platform_pkt_t p) { return qk_platform_packet_mapped_length(p); }
    static uint8_t *mac_header(qk_platform_pkt_t p) { return qk_platform_packet_mac_header(p); }
    static void list_clear(qk_platform_pktlist_t l) { qk_platform_pktlist_clear(l); }
    static bool list_empty(qk_platform_pktlist_t l) { return qk_platform_pktlist_is_empty(l) != 0; }
    static qk_platform_pkt_t vlan_decap(qk_platform_pkt_t p, uint32_t cap, uint16_t *tci, uint32_t *status)
    {
        return qk_platform_vlan_decap(p, cap, tci, status);
    }
};
