// Replication: a new context with its own copy of the frame and the source's
// forwarding decision (flood copies, mirroring).
#include <cstddef>
#include <cstring>

#include "pipeline/packet_replicate.h"
#include "pipeline/qk_hdr.h"
#include "pipeline/qk_pipeline_log.h"
#include "pipeline/stage_ingress.h"
#include "platform/qk_pktlog.h"
#include "platform/qk_platform_nop.h"
#include "platform/qk_platform_vmk.h"
#include "qk_addr.h"
#include "qk_heap.h"

namespace {

enum class frame_copy { clone, full, shared, clone_at_ingress };

// Members of the context that lie side by side, nothing between them: a run
// of them is copied from the source as one block (the same values as a copy
// of each, in fewer loads and stores).
#define RUN_NEXT(a, b)                                                                                        \
    static_assert(offsetof(qk_packet_context, a) + sizeof(qk_packet_context::a) == offsetof(qk_packet_context, b), \
                  #a " and " #b " must lie side by side")
RUN_NEXT(src_ltl, svlan);
RUN_NEXT(orig_src_ltl, act_src_ltl);
RUN_NEXT(act_src_ltl, dest_ltl);
RUN_NEXT(dest_ltl, dest_svlan);
RUN_NEXT(len, cos);
RUN_NEXT(cos, cos_type);
RUN_NEXT(cos_type, port_mark2);
RUN_NEXT(port_mark2, flood);
RUN_NEXT(flood, bd);
RUN_NEXT(bd, bd_set);
RUN_NEXT(vlan, outer_da);
RUN_NEXT(da, sa);
RUN_NEXT(active_list, completion_list);
RUN_NEXT(encap_id, port_word2);
RUN_NEXT(port_word2, bcast_storm_drop);
RUN_NEXT(bcast_storm_drop, mcast_storm_drop);
RUN_NEXT(mcast_storm_drop, storm_word);
RUN_NEXT(port_mark, group_byte);
RUN_NEXT(ip_sa, ip_da);
RUN_NEXT(ip_da, ip_frag);
// The byte after ip_frag is padding, which the IPv4 decoder writes with the
// fragment fields as one word.
static_assert(offsetof(qk_packet_context, ip_frag_word) == offsetof(qk_packet_context, ip_frag) + 2);
RUN_NEXT(ip_frag_word, ip_tos);
RUN_NEXT(ip_tos, ip_newtos);
RUN_NEXT(ip_newtos, ip_hdr_len);
RUN_NEXT(ip_hdr_len, ip_total_len);
#undef RUN_NEXT

// The run from member first to member last (checked above to be side by side).
#define COPY_RUN(d, s, first, last)                                                                             \
    memcpy(reinterpret_cast<char *>(d) + offsetof(qk_packet_context, first),                                   \
           reinterpret_cast<const char *>(s) + offsetof(qk_packet_context, first),                             \
           offsetof(qk_packet_context, last) + sizeof(qk_packet_context::last) - offsetof(qk_packet_context, first))

// The frame of the new context: a clone of the first len bytes made
// contiguous, a full copy, or a second handle on the source's buffer.
template <frame_copy kind>
qk_platform_pkt_t copy_frame(qk_packet_context *src)
{
    switch (kind) {
    case frame_copy::clone:
    case frame_copy::clone_at_ingress:
        return qk_platform_clone_packet(src->platform_pkt, src->len, 0);
    case frame_copy::full:
        return qk_platform_copy_packet(src->platform_pkt, 0);
    case frame_copy::shared:
        break;
    }
    vmk_PktHandle *share = nullptr;
    return src->platform_pkt && vmk_PktClone(src->platform_pkt, &share) == VMK_OK ? share : nullptr;
}

// The Ethernet II and IPv4 decoders' fields of the source's marked decode
// (qk_packet_decode_checked), for ctx, whose frame holds the source's bytes:
// what the decoders write for them, with the headers in ctx's frame, and the
// mark; the header length and the parsed groups (which the mark leaves to
// the parse) as the Ethernet decode alone leaves them, as the parse here
// would. The transport type is not theirs to write.
void take_checked_decode(qk_packet_context *ctx, const qk_packet_context *src)
{
    uint8_t *mac = qk_platform_packet_mac_header(ctx->platform_pkt);
    ctx->rx_type = src->rx_type;
    ctx->mcast = src->mcast;
    ctx->l3_offset = src->l3_offset;
    ctx->encap_type = src->encap_type;
    ctx->ethertype = src->ethertype;
    ctx->oui = src->oui;
    ctx->l2_valid = src->l2_valid;
    ctx->l3_type = src->l3_type;
    ctx->ip_proto = src->ip_proto;
    COPY_RUN(ctx, src, ip_sa, ip_total_len);
    ctx->l4_offset = src->l4_offset;
    memcpy(ctx->quick_key, src->quick_key, sizeof(ctx->quick_key));
    ctx->hdr_len = src->l3_offset;
    ctx->nh.raw = mac + src->l3_offset;
    ctx->h.raw = mac + src->l4_offset;
    ctx->parsed_mask |= QK_HF_L2;
    ctx->checked_len = src->checked_len;
}

// Each kind of copy has its own instance, which tests the kind at compile
// time.
template <frame_copy kind>
qk_packet_context *replicate(qk_packet_context *src)
{
    if (!src) {
        QK_PKT_LOG(0x01, "%s: Null srcpkt", "qk_replicate_packet");
        return nullptr;
    }
    // A record from the pool with the full defaults applied.
    qk_packet_context *ctx = qk_alloc_packet_context();
    if (!ctx) {
        QK_PKT_LOG(0x80, "PACKET_NO_MEM %s: qk_alloc_packet returned NULL", "qk_replicate_packet");
        return nullptr;
    }
    qk_platform_pkt_t copy = copy_frame<kind>(src);
    if (!copy) {
        QK_PKT_LOG(0x80, "PACKET_CLONE_FAIL %s: qk_platform_clone_packet returned NULL", "qk_replicate_packet");
        qk_free_packet(ctx);
        return nullptr;
    }
    qk_packet_set_platform_pkt(ctx, copy);
    // A checked Ethernet II frame passes the parse (which decodes its
    // Ethernet header alone) whatever it holds.
    if (kind == frame_copy::clone_at_ingress && qk_packet_decode_checked(src))
        take_checked_decode(ctx, src);
    else if (qk_parse_n_check_packet(ctx) > 0) {
        qk_platform_free_packet(ctx->platform_pkt);
        qk_free_packet(ctx);
        return nullptr;
    }
    ctx->stage_mask = src->stage_mask;
    COPY_RUN(ctx, src, src_ltl, svlan);
    COPY_RUN(ctx, src, orig_src_ltl, dest_svlan);
    ctx->is_inband = src->is_inband;
    COPY_RUN(ctx, src, len, bd_set);
    ctx->rx_type = src->rx_type;
    ctx->ethertype = src->ethertype;
    COPY_RUN(ctx, src, vlan, outer_da);
    COPY_RUN(ctx, src, da, sa);
    COPY_RUN(ctx, src, active_list, completion_list);
    ctx->flags |= QK_PKT_FLAG_REPLICA;
    if (src->flags & QK_PKT_FLAG_SUBGRP_CHECK)
        ctx->flags |= QK_PKT_FLAG_SUBGRP_CHECK;
    COPY_RUN(ctx, src, encap_id, storm_word);
    COPY_RUN(ctx, src, port_mark, group_byte);
    ctx->vlan_word = src->vlan_word;
    memcpy(ctx->leaf_marks, src->leaf_marks, sizeof(ctx->leaf_marks));
    return ctx;
}

}  // namespace

qk_packet_context *qk_replicate_packet(qk_packet_context *src, uint32_t deep)
{
    return deep ? replicate<frame_copy::full>(src) : replicate<frame_copy::clone>(src);
}

qk_packet_context *qk_replicate_packet_at_ingress(qk_packet_context *src)
{
    return replicate<frame_copy::clone_at_ingress>(src);
}

qk_packet_context *qk_replicate_packet_shared(qk_packet_context *src)
{
    return replicate<frame_copy::shared>(src);
}
