// Pairing of the two service fragments of a frame a node sent back split:
// the first piece to arrive is held on its flow (at most 12 per flow, in
// elements of 4), the partner with the same sequence number joins it; with
// twelve held, the oldest gives way to a new piece.
#include "pipeline/qk_packet.h"
#include "platform/qk_platform_pkt.h"
#include "platform/qk_platform_vmk.h"
#include "qk_assert.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "qk_mempool.h"
#include "service/qk_sdp.h"
#include "service/qk_skein.h"
#include "service/qk_vns_flow.h"

namespace {

// The held piece of the oldest sequence number (sequence numbers grow with
// every frame sent toward a node, so the one furthest behind seq), or null
// when the flow holds none.
vns_fragent_t *oldest_held(vns_flowentry_t *f, uint32_t seq)
{
    vns_fragent_t *oldest = nullptr;
    int32_t behind = 0;
    for (auto *e = static_cast<vns_fraglist_t *>(f->frag_list); e; e = e->next)
        for (uint32_t i = 0; i < e->count && i < VNS_FRAGS_PERLIST; i++) {
            const int32_t d = (int32_t)(seq - e->ent[i].seqno);
            if (!oldest || d > behind) {
                oldest = &e->ent[i];
                behind = d;
            }
        }
    return oldest;
}

}  // namespace

uint32_t vns_flow_process_fragment(qk_packet_context *ctx, vns_flowentry_t *f)
{
    vns_svc_state *st = ctx->vns.state;
    if (!st || !f)
        return 0xFFFFFFFFu;
    const uint32_t seq = st->frag_seq;
    const uint16_t off = st->frag_offset, len = st->frag_len;
    vns_fraglist_t *prev = nullptr;
    for (auto *e = static_cast<vns_fraglist_t *>(f->frag_list); e; prev = e, e = e->next) {
        for (uint32_t i = 0; i < e->count && i < VNS_FRAGS_PERLIST; i++) {
            vns_fragent_t *h = &e->ent[i];
            if (h->seqno != seq)
                continue;
            if (h->offset == off) {
                // A repeat of the held piece: joining the two would make a
                // corrupt frame. The held piece waits for its partner.
                QK_ASSERT_AS(off != h->offset, "VNS_PKTGET_VNS_FRAGOFFSET(pc) != frag->offset", __func__);
                FM_LOG(QKDEBUG_DEBUG, "[%010d.%02d] L2-FRAG REPEAT seqno %d, off %d len %d dropped\n",
                       VNS_ID(f->fid), (int)seq, (int)off, (int)len);
                vns_delta(ctx->vns.flow_deltas, VNS_FS_FRAG_REPEAT);
                if (ctx->platform_pkt)
                    qk_platform_free_packet(ctx->platform_pkt);
                qk_packet_set_platform_pkt(ctx, nullptr);
                ctx->service_flags |= QK_SVC_F_FRAGLIST;
                return 0xFFFFFFFFu;
            }
            qk_platform_pkt_t first, second;
            uint32_t o, l;
            if (h->offset == 0) {
                first = static_cast<qk_platform_pkt_t>(h->pkt);
                second = ctx->platform_pkt;
                o = off;
                l = len;
            } else {
                first = ctx->platform_pkt;
                second = static_cast<qk_platform_pkt_t>(h->pkt);
                o = h->offset;
                l = h->len;
            }
            e->ent[i] = e->ent[e->count - 1];
            e->ent[e->count - 1] = vns_fragent_t{};
            e->count--;
            f->frags_held--;
            FM_LOG(QKDEBUG_DEBUG,
                   "[%010d.%02d] L2-FRAG COALESCE seqno %d, off %d len %d pkt frag1 %p frag2 %p (fraglist count %d)\n",
                   VNS_ID(f->fid), (int)seq, (int)o, (int)l, (void *)first, (void *)second, (int)e->count);
            if (e->count == 0) {
                if (prev)
                    prev->next = e->next;
                else
                    f->frag_list = e->next;
                qk_mempool_free(vns_fm.frag_pool, e);
            }
            return vns_tun_coalesce_frags(ctx, first, second, l, o) == 0 ? 0 : 0xFFFFFFFFu;
        }
    }
    vns_fraglist_t *room = nullptr, *last = nullptr;
    for (auto *e = static_cast<vns_fraglist_t *>(f->frag_list); e; e = e->next) {
        last = e;
        if (!room && e->count < VNS_FRAGS_PERLIST)
            room = e;
    }
    if (!room && f->frags_held < VNS_FRAGS_PERFLOW && vns_fm.frag_pool) {
        room = static_cast<vns_fraglist_t *>(qk_mempool_alloc(vns_fm.frag_pool));
        if (room) {
            *room = vns_fraglist_t{};
            room->fid = f->fid;
            if (last)
                last->next = room;
            else
                f->frag_list = room;
        }
    }
    vns_fragent_t *slot = nullptr;
    if (room) {
        slot = &room->ent[room->count];
        room->count++;
        f->frags_held++;
    } else {
        // The list is full: the oldest held piece, whose partner the node
        // never sent back (it answers in order), gives way to this one.
        // Held for good, twelve lost partners would refuse every later
        // fragment of the flow: a TCP segment sent again, fragmented again,
        // would never pass.
        slot = oldest_held(f, seq);
        if (!slot)
            return 0xFFFFFFFFu;
        FM_LOG(QKDEBUG_DEBUG, "[%010d.%02d] L2-FRAG EVICT seqno %d, off %d len %d pkt %p\n", VNS_ID(f->fid),
               (int)slot->seqno, (int)slot->offset, (int)slot->len, slot->pkt);
        if (slot->pkt)
            qk_platform_free_packet(static_cast<qk_platform_pkt_t>(slot->pkt));
        vns_delta(ctx->vns.flow_deltas, VNS_FS_FRAG_EVICTED);
    }
    *slot = vns_fragent_t{seq, off, len, ctx->platform_pkt};
    ctx->service_flags |= QK_SVC_F_FRAGLIST;
    FM_LOG(QKDEBUG_DEBUG, "[%010d.%02d] L2-FRAG INSERT seqno %d, off %d len %d pkt %p\n", VNS_ID(f->fid), (int)seq,
           (int)off, (int)len, (void *)ctx->platform_pkt);
    qk_packet_set_platform_pkt(ctx, nullptr);
    return 0xFFFFFFFFu;
}
