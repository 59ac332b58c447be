// TCP flow tracking: per direction the SYN's options, sequence, acknowledge
// and window state; segments become events of the two directions' state
// machines; the stateful checks of a security gateway deny segments outside
// the windows; a SYN with a new initial sequence re-opens the connection.
#include <cstring>

#include "pipeline/qk_packet.h"
#include "platform/qk_platform_pkt.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "service/qk_sdp.h"
#include "service/qk_skein.h"
#include "service/qk_vns_flow.h"

#define TCP_LOG(...) QK_LOG(qk_debug_print_skeinfmtcp, 0x10, __VA_ARGS__)

namespace {

// Flags of one direction's block. LF_ACKSYN and LF_ACKFIN say that this side has acknowledged the
// other's SYN or FIN; LF_SYN_ACKED and LF_FIN_ACKED say that its own were acknowledged, and are
// set through vns_process_tcppairflow.
enum : uint16_t {
    LF_SYN = 0x0001,
    LF_FIN = 0x0002,
    LF_ACKSYN = 0x0004,
    LF_ACKFIN = 0x0008,
    LF_RST = 0x0010,
    LF_SYN_ACKED = 0x0020,
    LF_FIN_ACKED = 0x0040,
    LF_REOPENED = 0x0080,
    LF_WND_TAKEN = 0x0400,
    // These four mark a number as learned. The number itself cannot tell, because 0 is a valid
    // sequence and a valid window.
    LF_UNA = 0x1000,
    LF_NXT = 0x2000,
    LF_RNXT = 0x4000,
    LF_RWND = 0x8000,
};
// Bits of byte 13 of the TCP header.
enum : uint8_t { TF_FIN = 0x01, TF_SYN = 0x02, TF_RST = 0x04, TF_PSH = 0x08, TF_ACK = 0x10, TF_URG = 0x20 };

// Signed distance from b to a, modulo 2^32, so the order survives a sequence wrap: diff(5,
// 0xFFFFFFFB) is 10. It holds while the two are less than 2^31 apart.
int32_t diff(uint32_t a, uint32_t b)
{
    return (int32_t)(a - b);
}
uint32_t be32_at(const uint8_t *p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}
uint16_t be16_at(const uint8_t *p)
{
    return (uint16_t)(p[0] << 8 | p[1]);
}
// A window shifted by its scale, the scale as announced (a shift of 32 or
// more leaves nothing of a 16-bit window).
uint32_t scaled(uint32_t w, uint8_t s)
{
    return s < 32 ? w << s : 0;
}

void crank(vns_conn_block_t *b, uint8_t ev, vns_connentry_t *c, vns_flowentry_t *f, const char *who)
{
    vns_fsm_crank_with_check(&b->fsm, ev, 0, c, f, who);
}

}  // namespace

// vns_process_tcpflow calls this with phase 0 before it works on the blocks and phase 1
// afterwards, both under the connection lock, so the callback must not take that lock. The record
// lives on this stack and is gone after the call.
void vns_tcpflow_cb(vns_connentry_t *c, uint8_t phase)
{
    if (!vns_flow_cbinfo[3])
        return;
    vns_tcpflow_cbrec rec{};
    rec.cid = c->cid;
    rec.phase = phase;
    reinterpret_cast<void (*)(uint64_t, void *)>(vns_flow_cbinfo[3])(vns_flow_cbinfo[0], &rec);
}

namespace {

// The SYN's options: 0, or -1 when the walk stopped on a malformed option.
int32_t syn_options(const uint8_t *th, uint32_t hlen, uint16_t *mss, uint8_t *sack, int32_t *wscale)
{
    *mss = 0;
    *sack = 0;
    *wscale = -1;
    // Options start after the fixed 20-byte header, and th must be readable up to hlen. For the
    // bytes 02 04 05 b4 01 03 03 07 the walk finds MSS 1460 at 20, a one-byte filler at 24 and
    // scale 7 at 25, then goes on at 28.
    uint32_t i = 20;
    while (i < hlen) {
        const uint8_t kind = th[i];
        if (kind == 0)
            return 0;
        if (kind == 1) {
            i++;
            continue;
        }
        // The length byte itself must lie inside the header before it is read.
        if (i + 1 >= hlen)
            return -1;
        const uint8_t len = th[i + 1];
        // A length of 0 would keep the walk on the same option for ever. Values found before a
        // malformed option stay set although the result is -1.
        if (len < 2 || i + len > hlen)
            return -1;
        if (kind == 2) {
            if (len != 4)
                return -1;
            *mss = be16_at(th + i + 2);
        } else if (kind == 3) {
            if (len != 3)
                return -1;
            *wscale = th[i + 2];
        } else if (kind == 4) {
            if (len != 2)
                return -1;
            *sack = 1;
        }
        // An unknown kind is stepped over by its length.
        i += len;
    }
    return 0;
}

// Restarts one direction for a new connection on the same flow and connection index. It runs under
// the connection lock, before the new SYN's numbers are stored, because it clears the whole block.
void reincarnate(qk_packet_context *ctx, vns_flowentry_t *f, vns_connentry_t *c, vns_conn_block_t *b, bool ack)
{
    const uint16_t mss = b->mss;
    const uint8_t sack = b->sack, scale = b->scale;
    const uint16_t old_flags = b->flags;
    memset(b, 0, sizeof *b);
    const uint32_t index = vns_id_index(f->fid);
    f->fid = index << 8 | vns_alloc_flowincid(index);
    // LF_REOPENED means the opposite side's new SYN came first. That SYN's options were already
    // written into this block, so they belong to the new connection and are put back after the
    // clearing. Without the mark this side is the first to re-open, and the values are stale.
    if (old_flags & LF_REOPENED) {
        b->mss = mss;
        b->sack = sack;
        b->scale = scale;
    } else {
        for (uint32_t i = 0; i < 3; i++) {
            f->dst_act[i] = VNS_ACT_REDIRECT;
            f->dst_off[i] = 0;
            if (ctx->service_flags & QK_SVC_F_INGRESS) {
                f->src_act[i] = VNS_ACT_REDIRECT;
                f->src_off[i] = 0;
            }
        }
    }
    // The connection id is renewed once for the two flows. If both hold 0x501, the first gets,
    // say, 0x502 for itself and the connection; the second still holds 0x501, sees the difference
    // and adopts 0x502 without another step.
    if (f->cid == c->cid) {
        const uint32_t ci = vns_id_index(c->cid);
        c->cid = ci << 8 | vns_alloc_connincid(ci);
    }
    f->cid = c->cid;
    vns_bind_flow_to_conn(f, c->cid);
    vns_fm_init_tcpchecks(f, b);
    vns_fsm_init(&b->fsm, f, VNS_TCP_CLOSED, 0);
    crank(b, VNS_TCPEV_OPEN, c, f, "vns_tcp_reincarnate_flow");
    vns_delta(ctx->vns.flow_deltas, 31);
    // A SYN without ACK opens the new connection, so the other side is told to expect its half;
    // the SYN-ACK that follows then keeps its options in the branch above.
    if (!ack) {
        vns_conn_block_t *o = vns_conn_block(c, 1 - (f->index & 1));
        o->flags |= LF_REOPENED;
    }
}

}  // namespace

namespace {

// A SYN's options (the frame copied when they are not mapped): the other
// side's MSS, SACK and window scale; a SYN of another sequence turns the
// checks off for it.
void syn_options_of(qk_packet_context *ctx, const vns_flowentry_t *f, vns_conn_block_t *B, vns_conn_block_t *O,
                    uint32_t hlen, uint32_t dlen, uint32_t seq, bool *checks)
{
    const uint8_t *th = ctx->h.raw;
    uint16_t mss = 0;
    uint8_t sack = 0;
    int32_t ws = -1, rc = 0;
    // Bytes of all headers in the frame, that is its length without the TCP payload.
    const uint32_t need = ctx->len - dlen;
    if (ctx->mapped_len < need) {
        qk_platform_pkt_t copy = qk_platform_clone_packet(ctx->platform_pkt, ctx->len, 0);
        if (copy && qk_platform_packet_mapped_length(copy) >= need) {
            qk_platform_pkt_t old = ctx->platform_pkt;
            // The context moves to the copy before the old packet is freed, and th is read again
            // because the former pointer belongs to the old frame.
            vns_tun_set_packet(ctx, copy);
            qk_platform_free_packet(old);
            th = ctx->h.raw;
        } else {
            if (copy)
                qk_platform_free_packet(copy);
            th = nullptr;
        }
    }
    if (th && hlen >= 20)
        rc = syn_options(th, hlen, &mss, &sack, &ws);
    else
        rc = -1;
    // What this side announces limits what the opposite side may send, so MSS, SACK and scale go
    // into the opposite block. The announced window is kept there too, in O->rwnd, which is why
    // its scale belongs beside it.
    O->mss = mss;
    O->sack = sack;
    if (ws >= 0) {
        O->scale = (uint8_t)ws;
    } else {
        // Window scaling needs the offer of both ends, so a SYN without the option clears the
        // scale of both directions.
        B->scale = 0;
        O->scale = 0;
    }
    TCP_LOG("[%010d.%02d] TCP-PROC |OPT| (rc %d) mss:%d wscale:%d sack:%d\n", VNS_ID(f->fid), (int)rc, (int)mss,
            ws >= 0 ? (int)ws : 255, (int)sack);
    // Numbers learned from the former connection would fail the first segment of a new one. A
    // repeated SYN has the same sequence and keeps the checks on. The test relies on isn still
    // holding the old value, which segment_events overwrites later.
    if ((B->flags & LF_SYN) && B->isn != seq)
        *checks = false;
    ctx->vns.marks |= 0x40;
}

// The stateful checks of the flow's settings: the ACK beyond what the
// other side sent, the sequence past the window, the window's variation.
// True (counted, the flow marked) when one fails.
bool stateful_check_fails(qk_packet_context *ctx, vns_flowentry_t *f, const vns_conn_block_t *B,
                          const vns_conn_block_t *O, uint8_t tf, uint32_t seq, uint32_t ack, uint16_t window,
                          uint32_t slen)
{
    TCP_LOG("[%010d.%02d] STATEFUL-CHECKS cfg:0x%04x | lrn:0x%04x::0x%04x\n", VNS_ID(f->fid),
            (unsigned)B->checks, (unsigned)B->flags, (unsigned)O->flags);
    TCP_LOG("[%010d.%02d] OPERANDS snxt %u|rnxt %u|rwnd %u(<<%u) :: snxt %u|rnxt %u|rwnd %u(<<%u)\n",
            VNS_ID(f->fid), B->nxt, B->rnxt, (unsigned)B->rwnd, (unsigned)B->scale, O->nxt, O->rnxt,
            (unsigned)O->rwnd, (unsigned)O->scale);
    // The checks form one chain, so a segment failing several of them is counted under the first.
    const char *failed = nullptr;
    uint32_t delta = 0;
    if ((B->checks & 0x4) && (O->flags & LF_NXT) && (tf & TF_ACK) && diff(ack, O->nxt) > 0) {
        // The ACK covers data the other side has not been seen to send: with O->nxt at 5000, an
        // ACK of 5000 passes and 5001 fails.
        failed = "[%010d.%02d] TCPCHECK-FAILED --- InvalidACK DROP ---\n";
        delta = 58;
    } else if ((B->checks & 0x1) && (B->flags & LF_RNXT) && (B->flags & LF_RWND) && slen != 0 &&
               diff(seq - scaled(B->rwnd, B->scale), B->rnxt) > 0) {
        // The segment starts beyond the acknowledged point plus the window. With rnxt 1000 and an
        // unscaled window of 500, sequence 1500 passes and 1501 fails. Its end is not judged, and
        // a segment that takes no sequence space is exempt.
        failed = "[%010d.%02d] TCPCHECK FAILED --- SeqPastWin DROP ---\n";
        delta = 59;
    } else if ((B->checks & 0x2) && (O->flags & LF_RNXT) && (O->flags & LF_RWND) && (tf & TF_ACK)) {
        // The new right edge of the window, measured from the last acknowledged point. It may not
        // fall back by more than one window unit, which leaves room for rounding by the scale.
        // With rnxt 1000, rwnd 500 and scale 0, an ACK of 1100 with window 399 gives 499 and
        // passes; window 300 gives 400 and fails.
        const uint32_t d = ack + scaled(window, O->scale) - O->rnxt;
        if (diff(d, scaled(O->rwnd, O->scale)) < 0 && diff(d, scaled((uint16_t)(O->rwnd - 1), O->scale)) < 0) {
            failed = "[%010d.%02d] TCPCHECK FAILED --- WinVari DROP ---\n";
            delta = 60;
        }
    }
    if (!failed)
        return false;
    TCP_LOG(failed, VNS_ID(f->fid));
    vns_delta(ctx->vns.flow_deltas, delta);
    f->flags |= VNS_FF_CHECK_FAILED;
    return true;
}

// The segment's events on the side's state machine (RST, SYN, FIN, the
// ACKs of the other side's SYN and FIN) and the other side's window: the
// event the pair flow is to see, 0 for none.
uint32_t segment_events(qk_packet_context *ctx, vns_flowentry_t *f, vns_connentry_t *c, vns_conn_block_t *B,
                        vns_conn_block_t *O, uint8_t tf, uint32_t seq, uint32_t ack, uint16_t window, uint32_t slen)
{
    uint32_t result = 0;
    // The first RST of a side is its sole event; SYN, FIN and ACK bits in the same segment are not
    // looked at.
    if ((tf & TF_RST) && !(B->flags & LF_RST)) {
        B->flags |= LF_RST;
        crank(B, VNS_TCPEV_RST, c, f, "vns_process_tcpflow");
        result = VNS_TCPEV_RST;
    } else {
        if (tf & TF_SYN) {
            // isn means something only after a SYN was recorded, hence the flag test. A repeated
            // SYN with the same sequence does not re-open.
            if ((B->flags & LF_SYN) && B->isn != seq)
                reincarnate(ctx, f, c, B, tf & TF_ACK);
            B->isn = seq;
            B->una = seq;
            // slen counts the SYN itself, so a bare SYN with sequence 1000 sets both to 1001.
            B->nxt = B->rnxt = seq + slen;
            B->wl2 = seq;
            O->wl1 = seq;
            // LF_SYN, LF_UNA, LF_NXT and LF_RNXT together. The window is not marked as learned
            // yet.
            B->flags |= 0x7001;
            crank(B, VNS_TCPEV_SYN, c, f, "vns_process_tcpflow");
        }
        // The flag keeps a retransmitted FIN from raising the event twice.
        if ((tf & TF_FIN) && !(B->flags & LF_FIN)) {
            B->flags |= LF_FIN;
            crank(B, VNS_TCPEV_FIN, c, f, "vns_process_tcpflow");
        }
        if (tf & TF_ACK) {
            // This side's machine gets the OACKFORSYN event, while the matching ACKFORSYN is
            // returned for the pair flow. LF_ACKSYN limits this to the first such ACK.
            if ((O->flags & LF_SYN) && ack == O->isn + 1 && !(B->flags & LF_ACKSYN)) {
                B->flags |= LF_ACKSYN;
                crank(B, VNS_TCPEV_OACKFORSYN, c, f, "vns_process_tcpflow");
                result = VNS_TCPEV_ACKFORSYN;
            } else if ((O->flags & LF_FIN) && diff(ack, O->nxt) >= 0 && !(B->flags & LF_ACKFIN)) {
                // O->nxt includes the FIN, so reaching it means that the FIN and everything before
                // it were acknowledged.
                B->flags |= LF_ACKFIN;
                crank(B, VNS_TCPEV_OACKFORFIN, c, f, "vns_process_tcpflow");
                result = VNS_TCPEV_ACKFORFIN;
            }
            // An ACK older than una or beyond nxt moves nothing, which keeps late or bogus numbers
            // out of the state used by the checks.
            if (diff(ack, O->una) >= 0 && diff(ack, O->nxt) <= 0) {
                O->rnxt = ack;
                O->una = ack;
                // LF_UNA and LF_RNXT.
                O->flags |= 0x5000;
                const uint8_t ostate = O->fsm.state;
                // The other side's machine has not seen this ACK yet, since the pair event is
                // delivered later. The second case therefore takes the window from the very ACK
                // that acknowledges the SYN.
                if ((ostate > VNS_TCP_S_OAS_SEEN && !(tf & TF_SYN)) ||
                    (result == VNS_TCPEV_ACKFORSYN && ostate == VNS_TCP_S_OAS_SEEN)) {
                    // wl1 and wl2 are the sequence and ACK of the segment that last set the
                    // window. A newer sequence, or the same one with an ACK not older, may replace
                    // it; a segment of sequence 1900 arriving after one of 2000 may not bring back
                    // its old window.
                    if (diff(O->wl1, seq) < 0 || (O->wl1 == seq && diff(O->wl2, ack) <= 0)) {
                        O->wnd = O->rwnd = window;
                        O->wl1 = seq;
                        O->wl2 = ack;
                        // LF_RWND and LF_WND_TAKEN; the sequence and window checks do not judge
                        // before LF_RWND is set.
                        O->flags |= 0x8400;
                    }
                }
            }
        }
    }
    return result;
}

}  // namespace

// Follows one segment in its own direction and returns the event meant for
// vns_process_tcppairflow, which takes the same lock itself. A return of 0 means there is none; a
// failed check also returns 0 and shows in VNS_FF_CHECK_FAILED.
uint32_t vns_process_tcpflow(qk_packet_context *ctx, vns_flowentry_t *f)
{
    if (ctx->l3_type != QK_L3_IPV4 || ctx->l4_type != QK_L4_TCPUDP || !ctx->h.raw)
        return 0;
    vns_connentry_t *c = vns_conn_at(f->cid);
    if (!c || !vns_cid_valid(f->cid))
        return 0;
    bool checks = vns_flowchecks_allowed(f->vsn);
    const uint8_t *th = ctx->h.raw;
    // The header fields are copied to locals up front, since syn_options_of may exchange the
    // packet and leave th pointing into the old one.
    const uint32_t seq = be32_at(th + 4), ack = be32_at(th + 8);
    const uint16_t window = be16_at(th + 14);
    const uint8_t tf = th[13];
    const uint32_t hlen = (uint32_t)(th[12] >> 4) * 4;
    uint32_t payload = (uint32_t)ctx->ip_total_len - ctx->ip_hdr_len;
    bool first = false;
    // A first fragment's IP length covers just that fragment, so the payload size comes from the
    // state when it is provided.
    if (vns_ctx_is_ipfrag(ctx, &first) && first && (ctx->service_flags & QK_SVC_F_IPFRAG_SZ) && ctx->vns.state)
        payload = ctx->vns.state->ipfrag_pktsz;
    const uint32_t dlen = payload - hlen;
    // SYN and FIN each take one sequence number: 100 bytes with a FIN give 101, a bare ACK gives
    // 0.
    uint32_t slen = dlen + ((tf & TF_SYN) ? 1 : 0) + ((tf & TF_FIN) ? 1 : 0);
    TCP_LOG("[%010d.%02d] TCP-PROC |HDR| %d:%d, s:%u a:%u c:%u w:%u hlen:%d dlen:%d slen:%u |%c%c%c%c%c%c|\n",
            VNS_ID(f->fid), (int)ctx->l4_sport, (int)ctx->l4_dport, seq, ack, (unsigned)be16_at(th + 16),
            (unsigned)window, (int)hlen, (int)dlen, slen, (tf & TF_SYN) ? 'S' : ' ', (tf & TF_FIN) ? 'F' : ' ',
            (tf & TF_ACK) ? 'A' : ' ', (tf & TF_RST) ? 'R' : ' ', (tf & TF_URG) ? 'U' : ' ',
            (tf & TF_PSH) ? 'P' : ' ');
    // Kept because a re-open changes f->cid before the unlock.
    const uint32_t cid = f->cid;
    vns_conn_lock(cid);
    vns_tcpflow_cb(c, 0);
    const uint32_t i = f->index & 1;
    vns_conn_block_t *B = vns_conn_block(c, i), *O = vns_conn_block(c, 1 - i);
    const uint8_t s0 = B->fsm.state;
    const uint8_t so = O->fsm.state;
    bool ran = false;
    if (tf & TF_SYN)
        syn_options_of(ctx, f, B, O, hlen, dlen, seq, &checks);
    // A plain ACK is exempt while the other side's state is still VNS_TCP_S_SEEN. ran then stays
    // false, so that segment cannot set VNS_FF_NOTE either.
    if (checks && !((tf & TF_ACK) && !(tf & TF_SYN) && so == VNS_TCP_S_SEEN)) {
        ran = true;
        // A denied segment leaves before nxt, the window or the machines change. This exit has to
        // repeat the phase 1 callback and the unlock.
        if (stateful_check_fails(ctx, f, B, O, tf, seq, ack, window, slen)) {
            vns_tcpflow_cb(c, 1);
            vns_conn_unlock(cid);
            return 0;
        }
    }
    // nxt only moves forward here, so a retransmission does not pull it back. It comes after the
    // checks, which must judge against the earlier state.
    if (slen != 0 && diff(seq + slen, B->nxt) > 0) {
        B->nxt = seq + slen;
        B->flags |= LF_NXT;
    }
    const uint32_t result = segment_events(ctx, f, c, B, O, tf, seq, ack, window, slen);
    vns_tcpflow_cb(c, 1);
    const uint8_t s1 = B->fsm.state;
    vns_conn_unlock(cid);
    // The flow is marked when this segment moved its machine into closed or established; other
    // moves leave no mark.
    if (s1 != s0 && ran && (s1 == VNS_TCP_CLOSED || s1 == VNS_TCP_ESTABLISHED))
        f->flags |= VNS_FF_NOTE;
    return result;
}

// Delivers the event found on one flow to the opposite one: g is the reverse flow and e the result
// of vns_process_tcpflow. The lock is taken afresh, so the segment's two halves are separate
// critical sections.
void vns_process_tcppairflow(qk_packet_context *, vns_flowentry_t *g, uint32_t e)
{
    const bool checks = vns_flowchecks_allowed(g->vsn);
    const uint32_t cid = g->cid;
    vns_connentry_t *c = vns_cid_valid(cid) ? vns_conn_at(cid) : nullptr;
    if (!c)
        return;
    vns_conn_lock(cid);
    vns_conn_block_t *G = vns_conn_block(c, g->index);
    const uint8_t s0 = G->fsm.state;
    if (e == VNS_TCPEV_RST)
        G->flags |= LF_RST;
    else if (e == VNS_TCPEV_ACKFORFIN)
        G->flags |= LF_FIN_ACKED;
    else if (e == VNS_TCPEV_ACKFORSYN)
        G->flags |= LF_SYN_ACKED;
    crank(G, (uint8_t)e, c, g, "vns_process_tcppairflow");
    const uint8_t s1 = G->fsm.state;
    vns_conn_unlock(cid);
    if (s1 != s0 && checks && (s1 == VNS_TCP_CLOSED || s1 == VNS_TCP_ESTABLISHED))
        g->flags |= VNS_FF_NOTE;
}

void vns_retrieve_tcp_notedata(const vns_flowentry_t *f, vns_flow_note *notes, uint32_t k)
{
    vns_connentry_t *c = vns_cid_valid(f->cid) ? vns_conn_at(f->cid) : nullptr;
    // notes holds two entries, so k may be 0 or 1; otherwise nothing is written.
    if (!c || !notes || k > 1)
        return;
    vns_flow_note *n = &notes[k];
    // The lock keeps sequence numbers, window and flags of the note consistent with each other.
    // vns_update_tcp_flow writes the TCP part of such a note back.
    vns_conn_lock(f->cid);
    const vns_conn_block_t *b = vns_conn_block(c, f->index);
    n->layer = f->layer;
    n->proto = f->proto;
    n->seg_word = f->seg;
    n->dip = f->dip;
    n->sip = f->sip;
    n->dport = f->dport;
    n->sport = f->sport;
    n->wscale = b->scale;
    n->sack_ok = b->sack;
    n->mss = b->mss;
    n->unacked = b->una;
    n->next_seq = b->nxt;
    n->rcv_window = b->rwnd;
    n->tcp_flags = b->flags;
    n->src_path = f->src_eval;
    n->dst_path = f->dst_eval;
    vns_conn_unlock(f->cid);
}

void vns_update_tcp_flow(vns_flowentry_t *f, const vns_flow_note *n)
{
    vns_connentry_t *c = vns_cid_valid(f->cid) ? vns_conn_at(f->cid) : nullptr;
    if (!c || !n)
        return;
    const uint32_t cid = f->cid;
    vns_conn_lock(cid);
    vns_conn_block_t *b = vns_conn_block(c, f->index);
    TCP_LOG("[%010d.%02d] TCP: scale:%d(%d), sack:%d(%d), mss:%d(%d)\n", VNS_ID(f->fid), (int)b->scale,
            (int)n->wscale, (int)b->sack, (int)n->sack_ok, (int)b->mss, (int)n->mss);
    TCP_LOG("[%010d.%02d] TCP: una:%u(%u), nxt:%u(%u), rwnd:%d(%d), flags: 0x%x(0x%x)\n", VNS_ID(f->fid), b->una,
            n->unacked, b->nxt, n->next_seq, (int)b->rwnd, (int)n->rcv_window, (unsigned)b->flags,
            (unsigned)n->tcp_flags);
    b->scale = n->wscale;
    b->sack = n->sack_ok;
    b->mss = n->mss;
    b->una = n->unacked;
    b->nxt = n->next_seq;
    b->rwnd = n->rcv_window;
    // The numbers above are replaced, but the flags are merged, so what was already seen here is
    // not forgotten.
    b->flags |= n->tcp_flags;
    // After the merge the flow may turn out to be finished: FIN sent and both FINs acknowledged,
    // or a reset seen. No further segment need arrive to show it, so the machine is closed through
    // an RST event, unless it has already reached VNS_TCP_TIMEWAIT.
    if (b->fsm.state < VNS_TCP_TIMEWAIT &&
        ((b->flags & (LF_FIN | LF_ACKFIN | LF_FIN_ACKED)) == (LF_FIN | LF_ACKFIN | LF_FIN_ACKED) ||
         (b->flags & LF_RST))) {
        f->refreshes = 0;
        crank(b, VNS_TCPEV_RST, c, f, "vns_update_tcp_flow");
    }
    vns_conn_unlock(cid);
}

void vns_update_tcpflow_fsm_and_wndscale(vns_flowentry_t *f, uint8_t a, uint8_t b)
{
    vns_connentry_t *c = vns_cid_valid(f->cid) ? vns_conn_at(f->cid) : nullptr;
    if (!c)
        return;
    const uint32_t cid = f->cid;
    vns_conn_lock(cid);
    const uint32_t i = f->index & 1;
    vns_conn_block_t *B = vns_conn_block(c, i), *O = vns_conn_block(c, 1 - i);
    B->scale = a;
    O->scale = b;
    // The id must equal the one in the connection's slot, so a flow of an older incarnation gets
    // no event, nor does one whose machine has moved past VNS_TCP_OPEN.
    if (f->fid == c->fid[i] && B->fsm.state == VNS_TCP_OPEN) {
        TCP_LOG("[%010d.%02d] TCPFLOW NOTIFY FLOW UPDATE\n", VNS_ID(f->fid));
        crank(B, VNS_TCPEV_FLOWNOTIFY, c, f, "vns_update_tcpflow_fsm_and_wndscale");
        // LF_SYN and LF_ACKSYN: the handshake counts as seen, and a later ACK of the other side's
        // SYN does not raise that event again.
        B->flags |= 0x0005;
    }
    vns_flowentry_t *g = vns_flow_at(c->fid[1 - i]);
    // The entry may have been taken over by another flow since the id was stored, hence the test
    // of valid and of the full id.
    if (g && g->valid && g->fid == c->fid[g->index & 1] && O->fsm.state == VNS_TCP_OPEN) {
        TCP_LOG("[%010d.%02d] TCPFLOW NOTIFY PAIR UPDATE\n", VNS_ID(g->fid));
        crank(O, VNS_TCPEV_FLOWNOTIFY, c, g, "vns_update_tcpflow_fsm_and_wndscale");
        O->flags |= 0x0005;
    }
    vns_conn_unlock(cid);
}
