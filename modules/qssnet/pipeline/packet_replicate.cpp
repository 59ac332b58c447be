// Replication: a new context with its own copy of the frame and the source's
// forwarding decision (flood copies, mirroring).
#include <cstring>

#include "pipeline/packet_replicate.h"
#include "pipeline/qk_pipeline_log.h"
#include "pipeline/stage_ingress.h"
#include "platform/qk_pktlog.h"
#include "platform/qk_platform_nop.h"
#include "platform/qk_platform_vmk.h"
#include "qk_addr.h"
#include "qk_heap.h"

namespace {

enum class frame_copy { clone, full, shared };

// The frame of the new context: a clone of the first len bytes made
// contiguous, a full copy, or a second handle on the source's buffer.
qk_platform_pkt_t copy_frame(qk_packet_context *src, frame_copy kind)
{
    switch (kind) {
    case frame_copy::clone:
        return qk_platform_clone_packet(src->platform_pkt, src->len, 0);
    case frame_copy::full:
        return qk_platform_copy_packet(src->platform_pkt, 0);
    case frame_copy::shared:
        break;
    }
    vmk_PktHandle *share = nullptr;
    return src->platform_pkt && vmk_PktClone(src->platform_pkt, &share) == VMK_OK ? share : nullptr;
}

qk_packet_context *replicate(qk_packet_context *src, frame_copy kind)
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
    qk_platform_pkt_t copy = copy_frame(src, kind);
    if (!copy) {
        QK_PKT_LOG(0x80, "PACKET_CLONE_FAIL %s: qk_platform_clone_packet returned NULL", "qk_replicate_packet");
        qk_free_packet(ctx);
        return nullptr;
    }
    qk_packet_set_platform_pkt(ctx, copy);
    if (qk_parse_n_check_packet(ctx) > 0) {
        qk_platform_free_packet(ctx->platform_pkt);
        qk_free_packet(ctx);
        return nullptr;
    }
    ctx->stage_mask = src->stage_mask;
    ctx->src_ltl = src->src_ltl;
    ctx->orig_src_ltl = src->orig_src_ltl;
    ctx->act_src_ltl = src->act_src_ltl;
    ctx->is_inband = src->is_inband;
    ctx->len = src->len;
    ctx->vlan = src->vlan;
    ctx->svlan = src->svlan;
    ctx->dest_svlan = src->dest_svlan;
    ctx->cos = src->cos;
    ctx->cos_type = src->cos_type;
    ctx->bd = src->bd;
    ctx->bd_set = src->bd_set;
    ctx->port_mark2 = src->port_mark2;
    ctx->flood = src->flood;
    ctx->rx_type = src->rx_type;
    ctx->ethertype = src->ethertype;
    memcpy(ctx->da, src->da, 6);
    memcpy(ctx->sa, src->sa, 6);
    memcpy(ctx->outer_da, src->outer_da, 6);
    ctx->active_list = src->active_list;
    ctx->completion_list = src->completion_list;
    ctx->flags |= QK_PKT_FLAG_REPLICA;
    if (src->flags & QK_PKT_FLAG_SUBGRP_CHECK)
        ctx->flags |= QK_PKT_FLAG_SUBGRP_CHECK;
    ctx->port_word2 = src->port_word2;
    ctx->dest_ltl = src->dest_ltl;
    ctx->port_mark = src->port_mark;
    ctx->bcast_storm_drop = src->bcast_storm_drop;
    ctx->mcast_storm_drop = src->mcast_storm_drop;
    ctx->storm_word = src->storm_word;
    ctx->encap_id = src->encap_id;
    ctx->vlan_word = src->vlan_word;
    ctx->group_byte = src->group_byte;
    memcpy(ctx->leaf_marks, src->leaf_marks, sizeof(ctx->leaf_marks));
    return ctx;
}

}  // namespace

qk_packet_context *qk_replicate_packet(qk_packet_context *src, uint32_t deep)
{
    return replicate(src, deep ? frame_copy::full : frame_copy::clone);
}

qk_packet_context *qk_replicate_packet_shared(qk_packet_context *src)
{
    return replicate(src, frame_copy::shared);
}
