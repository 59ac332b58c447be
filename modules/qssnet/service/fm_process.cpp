// Flow processing of a packet a service stage evaluates: its flow is found
// (or the connection's pair of flows made), its evaluation sides and idle
// timer kept up to date, and the cached action of the flow handed back, or
// a redirect while the service node's verdict is not known.
#include <cstring>

#include "pipeline/qk_hdr.h"
#include "pipeline/qk_packet.h"
#include "pipeline/qk_port_stage_inline.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "service/qk_sdp.h"
#include "service/qk_skein.h"
#include "service/qk_vns_flow.h"

// Finds or makes the flow of a packet and turns its cached verdict into the action for the service
// stage. vns_flow_process_packet classifies the packet and hands it to the layer-2, layer-3 or
// layer-4 path, with layer-4 fragments going the layer-3 way. Layers 3 and 4 update the flow under
// its bucket lock, release it, then lock the pair flow's bucket and check its identity before
// carrying changes over. Counters gather in a per-call record that is settled at the end.
// vns_set_flow_egress_result only marks existing flows.
#define LTLS(ctx) (int)(ctx)->src_ltl, (int)(ctx)->dest_ltl

// With this bit in service_flags, a hit at layer 3 or 4 clears the cached verdicts of the flow's
// source side, and the pair flow is reset to match.
inline constexpr uint32_t QK_SVC_F_PEER_REPLY = 0x8000;

namespace {

// Forgets the source side's verdicts. An ingress packet also records its own LTL and path as the
// new source, while otherwise these are zeroed. Callers read the action first, so the current
// packet still gets the old verdict and later ones find redirect.
void record_src_reset(qk_packet_context *ctx, vns_flowentry_t *f)
{
    if (ctx->service_flags & QK_SVC_F_INGRESS) {
        f->sltl = ctx->src_ltl;
        f->src_nsvc = ctx->vns.no_of_svc;
        f->src_path = f->src_eval = ctx->vns.path_index;
        f->src_ver = ctx->vns.update_ver;
    } else {
        f->sltl = 0;
        f->src_nsvc = 0;
        f->src_path = f->src_eval = 0;
        f->src_ver = 0;
    }
    for (uint32_t i = 0; i < 3; i++) {
        f->src_act[i] = VNS_ACT_REDIRECT;
        f->src_off[i] = 0;
    }
}

// To be called with the pair's bucket locked. The id was read before that lock was taken, so the
// entry may have been freed or given to another flow since; comparing fid and cid detects both.
bool same_conn(const vns_flowentry_t *pair, uint32_t pair_fid, uint32_t cid)
{
    return pair && pair->valid && pair->fid == pair_fid && pair->cid == cid;
}

// The counter pointer in the packet context refers to a record local to the caller, so it is
// cleared before that record goes away. The notification is sent here because the bucket locks
// have been released by then.
void settle(qk_packet_context *ctx, vns_flow_callrec_t *cr, vns_flow_note *notes)
{
    ctx->vns.flow_deltas = nullptr;
    vns_callrec_settle(cr);
    if (notes)
        vns_notify_app(&notes[0], &notes[1]);
}

// Without a stage state the action is dropped, and get_action then reports 0.
void set_action(qk_packet_context *ctx, uint8_t a)
{
    if (ctx->vns.state)
        ctx->vns.state->action = a;
}
uint8_t get_action(const qk_packet_context *ctx)
{
    return ctx->vns.state ? ctx->vns.state->action : 0;
}

}  // namespace

// Tells whether an IPv4 packet is a fragment, and through first whether it is the one with offset
// 0. The mask 0x3FFF covers the more-fragments bit and the 13-bit offset but not the
// don't-fragment bit: 0x4000 is no fragment, 0x2000 is a first one, and 0x00B9 is a later one at
// byte 185 * 8 = 1480.
bool vns_ctx_is_ipfrag(const qk_packet_context *ctx, bool *first)
{
    *first = false;
    if (ctx->l3_type != QK_L3_IPV4 || ctx->rx_type != QK_RX_IPV4)
        return false;
    const uint16_t w = ctx->ip_frag_word;
    if (!(w & 0x3FFF))
        return false;
    *first = (w & 0x1FFF) == 0;
    return true;
}

// Returns the id at the other index of the connection, or 0 if the connection is gone, has been
// reused, or does not hold fid. It takes only the connection lock, so it can be called with a
// bucket locked, as process_l4 does. The id can be outdated on return, which is why callers follow
// up with same_conn.
uint32_t vns_get_pair_fid(uint32_t cid, uint32_t fid)
{
    vns_connentry_t *ce = vns_cid_valid(cid) ? vns_conn_at(cid) : nullptr;
    if (!ce)
        return 0;
    vns_conn_lock(cid);
    uint32_t r = 0;
    if (ce->valid && ce->cid == cid) {
        if (ce->fid[0] == fid)
            r = ce->fid[1];
        else if (ce->fid[1] == fid)
            r = ce->fid[0];
    }
    vns_conn_unlock(cid);
    return r;
}

// Passes a deny or abort verdict on to the connection's state machine. TCP gets a reset event,
// while UDP and layer-3 flows get a general abort. Other actions, layer-2 flows and other layer-4
// protocols change nothing.
void vns_fsm_pe_update(vns_flowentry_t *f, uint8_t action)
{
    if (action != VNS_ACT_DENY && action != VNS_ACT_ABORT)
        return;
    uint8_t ev;
    if (f->layer == 4 && f->proto == 6)
        ev = VNS_TCPEV_RST;
    else if ((f->layer == 4 && f->proto == 17) || f->layer == 3)
        ev = VNS_GENEV_ABORT;
    else
        return;
    const uint32_t cid = f->cid;
    vns_connentry_t *ce = vns_cid_valid(cid) ? vns_conn_at(cid) : nullptr;
    if (!ce)
        return;
    vns_conn_lock(cid);
    // The cid is compared under the lock so that the event does not reach a connection that has
    // since taken over the same place.
    if (ce->valid && ce->cid == cid)
        vns_fsm_crank_with_check(&vns_conn_block(ce, f->index)->fsm, ev, 0, ce, f, "vns_fsm_pe_update");
    vns_conn_unlock(cid);
}

// Runs with the flow's bucket locked. Returns the TCP event that the pair flow must see as well, 0
// for other protocols, and reports through bind whether a side was newly bound.
uint32_t vns_process_l4flow(qk_packet_context *ctx, vns_flow_callrec_t *cr, vns_flowentry_t *f, uint32_t *bind)
{
    vns_refresh_timer(f);
    *bind = vns_flow_bind_side(ctx, f, 1);
    const uint32_t e = f->proto == 6 ? vns_process_tcpflow(ctx, f) : 0;
    // On the ingress pass, a flow marked for deletion stays if its destination side has been
    // evaluated as well. Without the ingress flag, the same flow goes on to
    // vns_destroy_marked_flow.
    if ((ctx->service_flags & QK_SVC_F_INGRESS) && (f->flags & VNS_FF_DELETE) && (f->flags & VNS_FF_DST_EVAL)) {
        FM_LOG(QKDEBUG_DEBUG, "[%010d.%02d] FLOW-DELETE skipping\n", VNS_ID(f->fid));
        vns_delta(cr->dp, 49);
        return e;
    }
    vns_destroy_marked_flow(f, cr);
    return e;
}

// Applies the forward flow's TCP event to the opposite direction. The pair may be destroyed here,
// so callers have to test its valid field before using it further.
void vns_process_pairflow(qk_packet_context *ctx, vns_flow_callrec_t *cr, vns_flowentry_t *pair, uint32_t event)
{
    if (pair->proto != 6)
        return;
    vns_process_tcppairflow(ctx, pair, event);
    vns_destroy_marked_flow(pair, cr);
}

uint32_t vns_process_l3packet(qk_packet_context *ctx, vns_flow_callrec_t *cr)
{
    bool first = false;
    const bool frag = vns_ctx_is_ipfrag(ctx, &first);
    const bool later = frag && !first;
    // Bits 3, 4, 5, 11 and 12 of 0x1838 are the ICMP types treated as errors; they get a source
    // check and no flow. The test against 32 matters because the shift count is masked: type 35
    // would otherwise pass as type 3. Later fragments are left out, as they carry no ICMP header.
    if (ctx->ip_proto == 1 && ((0x1838u >> (ctx->icmp_type & 31)) & 1) && ctx->icmp_type < 32 && !later) {
        FM_LOG(QKDEBUG_DEBUG, "%s: icmp error %d\n", "vns_process_l3packet", (int)ctx->icmp_type);
        vns_icmp_error_source_check(ctx);
        return 0;
    }
    vns_flowkey_t k{};
    vns_build_flow_key(ctx, &k);
    uint32_t b = 0;
    vns_flowentry_t *f = vns_flow_lookup(&k, cr, &b, 1);
    if (f) {
        vns_conn_prefetch(f->cid);
        vns_refresh_timer(f);
        const uint32_t bind = vns_flow_bind_side(ctx, f, 1);
        const uint32_t u = vns_flow_update_eval_id(ctx, f, 1);
        // A fragment is redirected whatever the flow has cached. The action is taken before a
        // possible reset, which would wipe it.
        set_action(ctx, frag ? VNS_ACT_REDIRECT : vns_get_flow_action(ctx, f));
        uint32_t reset = 0;
        if (ctx->service_flags & QK_SVC_F_PEER_REPLY) {
            record_src_reset(ctx, f);
            reset = 1;
        }
        vns_get_flow_cached_actions(ctx, f);
        f->traffic += ctx->len;
        // The ids are copied under the lock, and the bucket is released before the pair's is
        // taken. Two buckets can share one lock, so holding both could block this thread on
        // itself.
        const uint32_t fid = f->fid, cid = f->cid;
        vns_bucket_unlock(b);
        const uint32_t pair_fid = vns_get_pair_fid(cid, fid);
        // The pair's lock is taken only when this packet changed something that the other
        // direction must learn.
        if ((bind || u || reset) && vns_fid_valid(pair_fid)) {
            vns_flowentry_t *pair = vns_flow_at(pair_fid);
            if (pair) {
                const uint32_t ph = pair->hash;
                vns_bucket_lock(ph);
                if (same_conn(pair, pair_fid, cid)) {
                    if (bind)
                        vns_flow_bind_side(ctx, pair, 0);
                    if (u)
                        vns_flow_update_eval_id(ctx, pair, 0);
                    if (reset)
                        vns_flow_reset_eval(ctx, pair, 0);
                }
                vns_bucket_unlock(ph);
            }
        }
        return fid;
    }
    const uint32_t fid = vns_create_flows(ctx, &k, cr, &b, 0, 0);
    if (vns_fid_valid(fid)) {
        vns_flowentry_t *nf = vns_flow_at(fid);
        if (nf) {
            // vns_create_flows returns with nothing locked, so the bucket is locked again and the
            // id compared before the first packet's bytes are counted.
            const uint32_t h = nf->hash;
            vns_bucket_lock(h);
            if (nf->valid && nf->fid == fid)
                nf->traffic += ctx->len;
            vns_bucket_unlock(h);
        }
        return fid;
    }
    return 0;
}

namespace {

// A layer-2 frame: its flow (made on a miss, with the layer-2 idle time)
// decides; the control ethertypes pass. The flow's id, 0 for none.
uint32_t process_l2(qk_packet_context *ctx, vns_flow_callrec_t &cr)
{
    uint32_t fid = 0;
    vns_flowkey_t k{};
    vns_build_flow_key(ctx, &k);
    // Frames with these ethertypes pass without a flow, so their flow id stays 0.
    if (k.ethertype == 0x8035 || k.ethertype == 0x0806 || k.ethertype == 0x80F3) {
        set_action(ctx, VNS_ACT_PASSTHRU);
    } else {
        uint32_t b = 0;
        vns_flowentry_t *f = vns_flow_lookup(&k, &cr, &b, 1);
        if (!f) {
            // The miss left b chosen but unlocked, and vns_init_flowentry inserts under the
            // caller's lock. On success the lock stays held, so a new flow and a hit share the
            // code below, which unlocks at its end.
            vns_bucket_lock(b);
            f = vns_init_flowentry(ctx, &cr, b, 1, 0, 0);
            if (!f) {
                set_action(ctx, VNS_ACT_REDIRECT);
                vns_bucket_unlock(b);
            } else {
                // A layer-2 flow has no state machine: it lives the
                // layer-2 idle time of the time-out table.
                vns_flowtimer_start(f, vns_ms_to_ticks(vns_flow_timeout(7)));
            }
        }
        if (f) {
            vns_refresh_timer(f);
            vns_flow_bind_side(ctx, f, 1);
            vns_flow_update_eval_id(ctx, f, 1);
            f->traffic += ctx->len;
            fid = f->fid;
            set_action(ctx, vns_get_flow_action(ctx, f));
            vns_get_flow_cached_actions(ctx, f);
            vns_bucket_unlock(b);
        }
    }
    return fid;
}

// A layer-3 frame, or a fragment of a layer-4 one (redirected; the first
// fragment gives its flow and the pair's their ports).
uint32_t process_l3(qk_packet_context *ctx, vns_flow_callrec_t &cr, vns_flow_result_t *r, uint32_t layer, bool frag,
                    bool first, vns_svc_state *st)
{
    uint32_t fid = 0;
    if (ctx->l3_type != QK_L3_IPV4) {
        FM_LOG(QKDEBUG_ERROR, "{%05d-->%05d} ERROR L3FLOW-PROCESSING\n", LTLS(ctx));
    } else if (layer == 3) {
        fid = vns_process_l3packet(ctx, &cr);
        if (frag)
            r->flags |= 0x4;
    } else {
        // Makes vns_init_flowentry create a layer-3 entry, since later fragments carry no ports to
        // tell layer-4 flows apart.
        if (st)
            st->layer = 3;
        fid = vns_process_l3packet(ctx, &cr);
        set_action(ctx, VNS_ACT_REDIRECT);
        r->flags |= 0x4;
        if (ctx->ip_proto == 6)
            r->flags |= 0x4 | 0x10;
        // Only the first fragment has the layer-4 header. The flow is looked up again because
        // vns_process_l3packet returned with its bucket unlocked. Storing ports does not move the
        // entry, as layer 3 hashes them as 0.
        if (first) {
            vns_flowkey_t k{};
            vns_build_flow_key(ctx, &k);
            uint32_t b = 0;
            vns_flowentry_t *f = vns_flow_lookup(&k, &cr, &b, 1);
            if (f) {
                bool ok = false;
                // Both ports are requested before they are read from the context.
                qk_packet_require_fields(ctx, (qk_hdr_field_mask)(QK_HF_L4_DPORT | QK_HF_L4_SPORT));
                f->sport = ctx->l4_sport;
                f->dport = ctx->l4_dport;
                const uint32_t ffid = f->fid, cid = f->cid;
                vns_bucket_unlock(b);
                const uint32_t pfid = vns_get_pair_fid(cid, ffid);
                vns_flowentry_t *pair = vns_fid_valid(pfid) ? vns_flow_at(pfid) : nullptr;
                if (pair) {
                    const uint32_t ph = pair->hash;
                    vns_bucket_lock(ph);
                    ok = same_conn(pair, pfid, cid);
                    if (ok) {
                        // The pair runs the other way, so the ports are crossed: a fragment from
                        // 1234 to 80 gives the pair source 80 and destination 1234.
                        pair->sport = ctx->l4_dport;
                        pair->dport = ctx->l4_sport;
                    }
                    vns_bucket_unlock(ph);
                }
            }
        }
    }
    return fid;
}

// A layer-4 frame: its flow (an embryonic flow of its destination taken
// over, or new ones made), the pair flow's share of the decision, and the
// window scales of a TCP pair.
uint32_t process_l4(qk_packet_context *ctx, vns_flow_callrec_t &cr, vns_flow_result_t *r, vns_flow_note *notes)
{
    uint32_t fid = 0;
    if (ctx->l3_type != QK_L3_IPV4) {
        FM_LOG(QKDEBUG_ERROR, "{%05d-->%05d} ERROR L4FLOW-PROCESSING\n", LTLS(ctx));
    } else {
        vns_flowkey_t k{};
        vns_build_flow_key(ctx, &k);
        uint32_t emb_fid = 0, emb_cid = 0;
        // The count spares packets the extra lookup while no embryonic flow exists. Only TCP and
        // UDP packets are tried.
        if (__atomic_load_n(&vns_emb_flow_count, __ATOMIC_RELAXED) &&
            (ctx->ip_proto == 6 || ctx->ip_proto == 17)) {
            uint32_t eb = 0;
            vns_flowentry_t *e = vns_lookup_embryonic_flow(k.dip, k.dport, k.proto, &eb);
            if (e) {
                // The entry leaves the hash table but keeps its id and connection for now. After a
                // miss below, both go to vns_create_flows for the real flow; after a hit, they are
                // freed.
                emb_fid = e->fid;
                emb_cid = e->cid;
                vns_flowtimer_stop(e);
                vns_flow_hash_delete(e, 0, &cr);
                vns_bucket_unlock(eb);
                __atomic_sub_fetch(&vns_emb_flow_count, 1u, __ATOMIC_RELAXED);
            }
        }
        uint32_t b = 0;
        vns_flowentry_t *f = vns_flow_lookup(&k, &cr, &b, 1);
        if (f) {
            if (emb_fid) {
                vns_free_flowentry(vns_id_index(emb_fid), cr.vsn, cr.dp);
                vns_release_conn(emb_cid, &cr);
            }
        } else {
            const uint32_t nf = vns_create_flows(ctx, &k, &cr, &b, emb_fid, emb_cid);
            if (vns_fid_valid(nf)) {
                f = vns_flow_at(nf);
                // Creation returned without a lock and may have changed b to the bucket of a flow
                // someone else bound first. The entry counts only if it still carries the returned
                // id.
                vns_bucket_lock(b);
                if (!f || !f->valid || f->fid != nf) {
                    vns_bucket_unlock(b);
                    f = nullptr;
                }
            }
        }
        if (f) {
            vns_conn_prefetch(f->cid);
            // Cleared first, so that a note found further down comes from this packet.
            f->flags &= ~VNS_FF_NOTE;
            uint32_t bind = 0;
            const uint32_t e = vns_process_l4flow(ctx, &cr, f, &bind);
            const uint32_t u = vns_flow_update_eval_id(ctx, f, 1);
            set_action(ctx, vns_get_flow_action(ctx, f));
            uint32_t reset = 0;
            if (ctx->service_flags & QK_SVC_F_PEER_REPLY) {
                record_src_reset(ctx, f);
                reset = 1;
            }
            vns_get_flow_cached_actions(ctx, f);
            f->traffic += ctx->len;
            fid = f->fid;
            const uint32_t cid = f->cid;
            const uint32_t pfid = vns_get_pair_fid(cid, fid);
            if (f->layer == 4 && f->proto == 6 && (f->flags & VNS_FF_NOTE))
                vns_retrieve_tcp_notedata(f, notes, 1);
            // A failed check overrides the cached verdict for this packet alone, since the mark is
            // removed at once.
            if (f->flags & VNS_FF_CHECK_FAILED) {
                set_action(ctx, VNS_ACT_DENY);
                f->flags &= ~VNS_FF_CHECK_FAILED;
            }
            vns_bucket_unlock(b);
            if ((e || bind || u || reset) && vns_fid_valid(pfid)) {
                vns_flowentry_t *pair = vns_flow_at(pfid);
                if (pair) {
                    const uint32_t ph = pair->hash;
                    vns_bucket_lock(ph);
                    if (same_conn(pair, pfid, cid)) {
                        pair->flags &= ~VNS_FF_NOTE;
                        if (bind)
                            vns_flow_bind_side(ctx, pair, 0);
                        if (u)
                            vns_flow_update_eval_id(ctx, pair, 0);
                        if (e)
                            vns_process_pairflow(ctx, &cr, pair, e);
                        if (reset)
                            vns_flow_reset_eval(ctx, pair, 0);
                        // vns_process_pairflow may just have destroyed the pair, hence the renewed
                        // test of valid.
                        if (pair->valid && pair->layer == 4 && pair->proto == 6 && (pair->flags & VNS_FF_NOTE))
                            vns_retrieve_tcp_notedata(pair, notes, 0);
                    }
                    vns_bucket_unlock(ph);
                }
            }
            // Window scales are reported only if a lookup in this call hit and both directions
            // have a nonzero scale. The addresses and ports show which note runs the packet's way:
            // if notes[0] does, with scale 7, and notes[1] has 2, wscale_pkt is 7 and wscale_rev
            // is 2; otherwise they change places.
            if (cr.deltas[18] && notes[0].wscale && notes[1].wscale) {
                r->flags |= 0x2;
                const bool n0_fwd = notes[0].dip == ctx->ip_da && notes[0].sip == ctx->ip_sa &&
                                    notes[0].dport == ctx->l4_dport && notes[0].sport == ctx->l4_sport;
                r->wscale_pkt = n0_fwd ? notes[0].wscale : notes[1].wscale;
                r->wscale_rev = n0_fwd ? notes[1].wscale : notes[0].wscale;
                if (ctx->ip_proto == 6)
                    r->flags |= 0x10;
            }
        }
    }
    return fid;
}

}  // namespace

// Entry point for one packet. Returns the action, which is also stored in r. Bits are only added
// to r->flags, so the caller has to set its starting value: 0x1 local, 0x2 window scales present,
// 0x4 fragment, 0x8 new flows made, 0x10 TCP on the fragment and window-scale paths.
uint32_t vns_flow_process_packet(qk_packet_context *ctx, vns_flow_result_t *r)
{
    vns_flow_callrec_t cr;
    vns_callrec_init(&cr, ctx->vns.vsn_index);
    ctx->vns.flow_deltas = cr.dp;
    // Paths that reach no decision, such as an unknown layer, therefore return 0 and not the
    // action of an earlier packet.
    set_action(ctx, 0);
    vns_flow_note notes[2];
    memset(notes, 0, sizeof notes);
    uint32_t fid = 0;
    const uint32_t layer = vns_classify_packet(ctx);
    bool first = false;
    const bool frag = vns_ctx_is_ipfrag(ctx, &first);
    vns_svc_state *st = ctx->vns.state;
    if (layer == 2) {
        fid = process_l2(ctx, cr);
    } else if (layer == 3 || (layer == 4 && frag)) {
        fid = process_l3(ctx, cr, r, layer, frag, first, st);
    } else if (layer == 4) {
        fid = process_l4(ctx, cr, r, notes);
    } else {
        FM_LOG(QKDEBUG_ERROR, "{%05d-->%05d} ERROR XFLOW-PROCESSING\n", LTLS(ctx));
    }
    // Counter 5 is raised by vns_create_flows once the forward flow is bound, so it tells new
    // flows from hits.
    if (cr.deltas[5])
        r->flags |= 0x8;
    if (st)
        st->flow_id = fid;
    settle(ctx, &cr, notes);
    r->action = get_action(ctx);
    if (ctx->service_flags & QK_SVC_F_LOCAL)
        r->flags |= 0x1;
    return r->action;
}

// Marks the packet's flow as having its destination result, and the pair as having its source
// result, because the same endpoint is the source in the other direction. A miss creates nothing.
void vns_set_flow_egress_result(qk_packet_context *ctx)
{
    vns_flow_callrec_t cr;
    vns_callrec_init(&cr, ctx->vns.vsn_index);
    uint32_t layer = vns_classify_packet(ctx);
    bool first = false;
    // Fragments are treated as layer 3, as in process_l3, where their flow was made as a layer-3
    // entry.
    if (layer == 4 && vns_ctx_is_ipfrag(ctx, &first) && ctx->vns.state) {
        ctx->vns.state->layer = 3;
        layer = 3;
    }
    vns_flowkey_t k{};
    vns_build_flow_key(ctx, &k);
    uint32_t b = 0;
    vns_flowentry_t *f = vns_flow_lookup(&k, &cr, &b, 1);
    if (f) {
        f->flags |= VNS_FF_DST_RESULT;
        FM_LOG(QKDEBUG_DEBUG, "[%010d.%02d] set dst result (no policy)\n", VNS_ID(f->fid));
        const uint32_t fid = f->fid, cid = f->cid;
        vns_bucket_unlock(b);
        const uint32_t pfid = vns_get_pair_fid(cid, fid);
        vns_flowentry_t *pair = vns_fid_valid(pfid) ? vns_flow_at(pfid) : nullptr;
        if (pair) {
            const uint32_t ph = pair->hash;
            vns_bucket_lock(ph);
            if (same_conn(pair, pfid, cid)) {
                pair->flags |= VNS_FF_SRC_RESULT;
                FM_LOG(QKDEBUG_DEBUG, "[%010d.%02d] set src result (no policy)\n", VNS_ID(pfid));
            }
            vns_bucket_unlock(ph);
        }
    }
    vns_callrec_settle(&cr);
}
