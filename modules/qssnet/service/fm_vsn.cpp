// Flow processing of a packet a service node sent back: its flow is found
// by the flow id it carries (else by lookup, else the pair is made again),
// the node's verdict is cached on it and its reverse flow, and a deny or
// abort ends the flows' state machines.
#include <arpa/inet.h>

#include <cstring>

#include "pipeline/qk_packet.h"
#include "platform/qk_platform_pkt.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "service/qk_sdp.h"
#include "service/qk_skein.h"
#include "service/qk_vns_flow.h"

#define LTLS(ctx) (int)(ctx)->src_ltl, (int)(ctx)->dest_ltl

namespace {

struct __attribute__((packed)) vns_flow_tuple {
    uint8_t smac[6];
    uint8_t dmac[6];
    uint16_t ethertype;
    uint8_t proto;
    uint8_t layer;
    uint32_t seg_rot;
    uint32_t sip;
    uint32_t dip;
    uint16_t sport;
    uint16_t dport;
    uint8_t unused[8];
};
static_assert(sizeof(vns_flow_tuple) == 40);

// The key of a later piece from the flow tuple in front of its data.
bool key_from_tuple(qk_packet_context *ctx, vns_flowkey_t *k)
{
    vns_svc_state *st = ctx->vns.state;
    if (!ctx->platform_pkt || !st || st->residue_len < sizeof(vns_flow_tuple) ||
        qk_platform_packet_mapped_length(ctx->platform_pkt) < sizeof(vns_flow_tuple))
        return false;
    const uint8_t *p = qk_platform_packet_contents(ctx->platform_pkt);
    uint32_t w[10];
    for (uint32_t i = 0; i < 10; i++) {
        uint32_t v;
        memcpy(&v, p + 4 * i, 4);
        w[i] = ntohl(v);
    }
    vns_flow_tuple t;
    memcpy(&t, w, sizeof t);
    uint32_t layer = t.layer & 0xF;
    const bool frag = t.layer & 0x10;
    if (frag && layer == 4)
        layer = 3;
    k->layer = (uint8_t)(layer | ((ctx->service_flags & QK_SVC_F_INGRESS) ? 0x10 : 0));
    k->proto = t.proto;
    k->ethertype = t.ethertype;
    memcpy(k->mac1, t.dmac, 6);
    memcpy(k->mac2, t.smac, 6);
    if (!(ctx->vns.marks & 0x04))
        k->seg = t.seg_rot >> 8 | t.seg_rot << 24;
    k->sip = t.sip;
    k->dip = t.dip;
    if (layer == 4) {
        k->sport = t.sport;
        k->dport = t.dport;
    }
    k->sltl = ctx->src_ltl;
    k->dltl = ctx->dest_ltl;
    k->path = ctx->vns.path_index;
    st->layer = (uint8_t)layer;
    FM_LOG(QKDEBUG_DEBUG,
           "{%05d-->%05d} L2FRAGMENT FLOWSPEC: l2 0x%x l %d, p %d, dip 0x%x, sip 0x%x, dp %d, sp %d, %d/%d eth %x, i %d\n",
           LTLS(ctx), (unsigned)t.layer, (int)layer, (int)t.proto, t.dip, t.sip, (int)t.dport, (int)t.sport,
           (int)k->sltl, (int)k->dltl, (unsigned)t.ethertype, (int)((k->layer >> 4) & 1));
    return true;
}

// The verdict on the reverse flow of a connection.
void pair_verdict(qk_packet_context *ctx, vns_flow_callrec_t *cr, const vns_flowkey_t *k, uint32_t fid, uint32_t cid)
{
    if (!vns_cid_valid(cid)) {
        vns_delta(cr->dp, 45);
        FM_LOG(QKDEBUG_DEBUG, "<%010d.%02d> INVALID-CONN for flow [%010d.%02d]\n", VNS_ID(cid), VNS_ID(fid));
        return;
    }
    const uint32_t pfid = vns_get_pair_fid(cid, fid);
    if (!vns_fid_valid(pfid)) {
        vns_delta(cr->dp, 45);
        FM_LOG(QKDEBUG_DEBUG, "<%010d.%02d> INVALID-FLOW-PAIR for flow [%010d.%02d]\n", VNS_ID(cid), VNS_ID(fid));
        return;
    }
    vns_flowentry_t *pair = vns_flow_at(pfid);
    if (!pair)
        return;
    const uint32_t h = pair->hash;
    vns_bucket_lock(h);
    if (pair->valid && pair->fid == pfid && vns_flow_key_match(k, pair, 0) == 0) {
        const uint8_t a2 = vns_update_flow_policy_action(ctx, pair, 0, 0);
        vns_fsm_pe_update(pair, a2);
        vns_destroy_marked_flow(pair, cr);
    }
    vns_bucket_unlock(h);
}

}  // namespace

namespace {

// A layer that names no flow: none, or layer 3 without an IPv4 header.
bool unclassified(const qk_packet_context *ctx, uint32_t layer)
{
    return layer == 0 || (layer == 3 && ctx->l3_type != QK_L3_IPV4);
}

// Classifies the packet for its flow: false when it names none. An IPv4
// fragment of layer 3 or 4 gives its state (first or later) and is of
// layer 3 (its ports are not in every piece).
bool classify_for_flow(qk_packet_context *ctx, bool *frag, bool *first)
{
    const uint32_t layer = vns_classify_packet(ctx);
    *frag = *first = false;
    if (unclassified(ctx, layer))
        return false;
    *frag = (layer == 3 || layer == 4) && vns_ctx_is_ipfrag(ctx, first);
    if (*frag && layer == 4 && ctx->vns.state)
        ctx->vns.state->layer = 3;
    return true;
}

// The flow the node's answer carries, its bucket held in *held: null when
// it is gone or holds another key. A fragment's flow gives its key (not to
// be trusted when the fragment is not the flow's).
vns_flowentry_t *carried_flow(qk_packet_context *ctx, vns_flow_callrec_t &cr, vns_flowkey_t &k, uint32_t carried,
                              uint32_t *held, bool *key_trusted)
{
    vns_flowentry_t *f = vns_fid_valid(carried) ? vns_flow_at(carried) : nullptr;
    if (!f)
        return nullptr;
    *held = f->hash;
    vns_bucket_lock(*held);
    if (f->fid != carried || !f->valid) {
        vns_delta(cr.dp, 42);
        vns_bucket_unlock(*held);
        return nullptr;
    }
    if (ctx->service_flags & QK_SVC_F_FRAG) {
        if (vns_flow_process_fragment(ctx, f) == 0) {
            // The joined packet is classified again and names the key.
            bool jf = false, jfirst = false;
            if (!classify_for_flow(ctx, &jf, &jfirst))
                FM_LOG(QKDEBUG_ERROR, "{%05d-->%05d} ERROR L2-REASSEMBLY\n", LTLS(ctx));
            vns_build_flow_key(ctx, &k);
        } else {
            *key_trusted = false;
        }
        ctx->service_flags &= ~QK_SVC_F_FRAG;
    }
    if (vns_flow_key_match(&k, f, 1) == 0)
        return f;
    vns_delta(cr.dp, 43);
    vns_bucket_unlock(*held);
    return nullptr;
}

// What the flow found by lookup leaves to do.
enum class vsn_next {
    none,       // no flow: the default handling of an abort only
    apply,      // the verdict goes to the flow (its bucket held) and its pair
    pair_only,  // a later piece: the verdict goes to the pair only
    end,        // the joined packet names no flow: the verdict is the action
};

// The flow of the key, looked up or made again, its bucket held in *held
// for vsn_next::apply; its ids in *fid and *cid. F: the service flags as the
// answer came. A piece handed over already (to the carried flow) is not
// handed over again.
vsn_next looked_up_flow(qk_packet_context *ctx, vns_flow_callrec_t &cr, vns_flow_result_t *r, vns_flowkey_t &k,
                        uint8_t v, uint32_t F, vns_svc_state *st, uint32_t *held, vns_flowentry_t **out,
                        uint32_t *fid, uint32_t *cid, bool *frag, bool *first)
{
    *out = nullptr;
    if (F & QK_SVC_F_NOCACHE) {
        if (v == VNS_ACT_ABORT)
            vns_get_default_flow_cached_actions(ctx);
        return vsn_next::none;
    }
    // A later IPv4 fragment has no ports: its flow is of layer 3.
    bool fr_first = false;
    if ((k.layer & 0xF) >= 3 && vns_ctx_is_ipfrag(ctx, &fr_first) && !fr_first) {
        k.layer = (uint8_t)((k.layer & 0xF0) | 3);
        if (st)
            st->layer = 3;
    }
    uint32_t b = 0;
    vns_flowentry_t *f = vns_flow_lookup(&k, &cr, &b, 1);
    bool recreated = false;
    if (!f) {
        vns_delta(cr.dp, 51);
        const uint32_t nf = vns_create_flows(ctx, &k, &cr, &b, 0, 0);
        f = vns_fid_valid(nf) ? vns_flow_at(nf) : nullptr;
        if (f) {
            vns_bucket_lock(b);
            if (!f->valid || f->fid != nf) {
                vns_bucket_unlock(b);
                f = nullptr;
            }
        }
        recreated = true;
    }
    if (!f) {
        if (v == VNS_ACT_ABORT)
            vns_get_default_flow_cached_actions(ctx);
        return vsn_next::none;
    }
    *held = b;
    FM_LOG(QKDEBUG_DEBUG, "[%010d.%02d] %s-VALID-FLOW(S) {%05d-->%05d} seg %x\n", VNS_ID(f->fid),
           recreated ? "RECREATED" : "LOOKEDUP", LTLS(ctx), k.seg);
    *fid = f->fid;
    *cid = f->cid;
    if (F & QK_SVC_F_FRAG) {
        if ((ctx->service_flags & QK_SVC_F_FRAG) && vns_flow_process_fragment(ctx, f) == 0) {
            vns_get_flow_cached_actions(ctx, f);
            if (!classify_for_flow(ctx, frag, first)) {
                FM_LOG(QKDEBUG_ERROR, "{%05d-->%05d} ERROR SERVICE-APPLICATION\n", LTLS(ctx));
                vns_bucket_unlock(b);
                return vsn_next::end;
            }
            if (f->proto == 6)
                r->flags |= 0x10;
        }
        ctx->service_flags &= ~QK_SVC_F_FRAG;
        // The verdict is cached from the first piece only.
        if (st && st->frag_offset != 0) {
            vns_bucket_unlock(b);
            return vsn_next::pair_only;
        }
    }
    *out = f;
    return vsn_next::apply;
}

// The first fragment of a TCP segment: its layer-4 flow and the pair's.
void first_fragment_flow(qk_packet_context *ctx, vns_flow_callrec_t &cr, vns_flowkey_t &k, uint32_t F,
                         vns_svc_state *st)
{
    st->layer = 4;
    vns_build_flow_key(ctx, &k);
    uint32_t b = 0;
    vns_flowentry_t *lf = vns_flow_lookup(&k, &cr, &b, 1);
    if (lf) {
        if (F & QK_SVC_F_WSCALE)
            vns_update_tcpflow_fsm_and_wndscale(lf, st->wscale[0], st->wscale[1]);
        uint32_t bind = 0;
        const uint32_t e = vns_process_l4flow(ctx, &cr, lf, &bind);
        const uint32_t lcid = lf->cid;
        const uint32_t pfid = vns_get_pair_fid(lcid, lf->fid);
        vns_bucket_unlock(b);
        vns_flowentry_t *pair = e && vns_fid_valid(pfid) ? vns_flow_at(pfid) : nullptr;
        if (pair) {
            const uint32_t ph = pair->hash;
            vns_bucket_lock(ph);
            if (pair->valid && pair->fid == pfid && pair->cid == lcid)
                vns_process_pairflow(ctx, &cr, pair, e);
            vns_bucket_unlock(ph);
        }
    }
}

}  // namespace

uint32_t vns_flow_process_vsn_packet(qk_packet_context *ctx, vns_flow_result_t *r)
{
    vns_flow_callrec_t cr;
    vns_callrec_init(&cr, ctx->vns.vsn_index);
    ctx->vns.flow_deltas = cr.dp;
    vns_svc_state *st = ctx->vns.state;
    const uint8_t v = st ? st->resp_action : 0;
    const uint32_t F = ctx->service_flags;
    uint8_t a = v;
    bool frag = false, first = false, key_trusted = true;
    vns_flowkey_t k{};
    const bool later_piece = (F & QK_SVC_F_FRAG) && st && st->frag_offset != 0;
    bool classified_ok = true;
    if (!later_piece) {
        if (!classify_for_flow(ctx, &frag, &first)) {
            FM_LOG(QKDEBUG_ERROR, "{%05d-->%05d} ERROR SERVICE-APPLICATION\n", LTLS(ctx));
            classified_ok = false;
        } else {
            vns_build_flow_key(ctx, &k);
        }
    }
    if (classified_ok && (F & QK_SVC_F_NONFIRST)) {
        // The segment as the ordinary key has it (a later piece was not
        // classified), kept when the tuple's is not to be taken.
        vns_flowkey_t t{};
        vns_build_flow_key(ctx, &t);
        if (key_from_tuple(ctx, &t))
            k = t;
        if (vns_tun_strip_tupledata(ctx) != 0) {
            ctx->vns.flow_deltas = nullptr;
            vns_callrec_settle(&cr);
            return 0xFFFFFFFFu;
        }
    }
    if (classified_ok) {
        const uint32_t carried = st ? st->flow_id : 0;
        FM_LOG(QKDEBUG_DEBUG, "[%010d.%02d] APP-RESP {%05d-->%05d} (fid 0x%x) ACTION: %d(0x%x)\n", VNS_ID(carried),
               LTLS(ctx), carried, (int)v, F);
        uint32_t held = 0;  // bucket locked for f
        uint32_t fid = 0, cid = 0;
        vsn_next next = vsn_next::apply;
        vns_flowentry_t *f = carried_flow(ctx, cr, k, carried, &held, &key_trusted);
        if (f) {
            fid = f->fid;
            cid = f->cid;
        } else {
            next = looked_up_flow(ctx, cr, r, k, v, F, st, &held, &f, &fid, &cid, &frag, &first);
        }
        if (next == vsn_next::apply) {
            if (f->layer == 4 && f->proto == 6 && (F & QK_SVC_F_WSCALE) && st)
                vns_update_tcpflow_fsm_and_wndscale(f, st->wscale[0], st->wscale[1]);
            a = (F & QK_SVC_F_NOCACHE) ? v : vns_update_flow_policy_action(ctx, f, 1, 1);
            vns_get_flow_cached_actions(ctx, f);
            vns_fsm_pe_update(f, a);
            const bool tcp = f->proto == 6;
            vns_destroy_marked_flow(f, &cr);
            if (tcp)
                r->flags |= 0x10;
            vns_bucket_unlock(held);
        }
        if (next == vsn_next::apply || next == vsn_next::pair_only)
            pair_verdict(ctx, &cr, &k, fid, cid);
        if (next != vsn_next::end && frag && first && key_trusted && ctx->ip_proto == 6 && st)
            first_fragment_flow(ctx, cr, k, F, st);
        if (frag)
            r->flags |= 0x4;
    }
    r->action = a;
    if (F & QK_SVC_F_LOCAL)
        r->flags |= 0x1;
    ctx->vns.flow_deltas = nullptr;
    vns_callrec_settle(&cr);
    return a;
}

uint32_t vns_process_invalidfid_vsn_packet(qk_packet_context *ctx, vns_flowkey_t *k, vns_flow_callrec_t *c,
                                           uint32_t *ids, uint8_t *action)
{
    ids[0] = ids[1] = 0;
    bool first = false;
    if ((k->layer & 0xF) >= 3 && vns_ctx_is_ipfrag(ctx, &first) && !first)
        k->layer = (uint8_t)((k->layer & 0xF0) | 3);
    FM_LOG(QKDEBUG_DEBUG, "[%010d.%02d] INVALID-FID lookup|recreate flows\n",
           VNS_ID(ctx->vns.state ? ctx->vns.state->flow_id : 0));
    uint32_t b = 0;
    vns_flowentry_t *f = vns_flow_lookup(k, c, &b, 1);
    bool recreated = false;
    if (f) {
        vns_delta(c->dp, 50);
    } else {
        vns_delta(c->dp, 51);
        ids[0] = vns_create_flows(ctx, k, c, &b, 0, 0);
        if (!ids[0])
            return 0xFFFFFFFFu;
        f = vns_flow_at(ids[0]);
        if (!f)
            return 0xFFFFFFFFu;
        vns_bucket_lock(b);
        if (f->fid != ids[0]) {
            vns_bucket_unlock(b);
            return 0xFFFFFFFFu;
        }
        recreated = true;
    }
    FM_LOG(QKDEBUG_DEBUG, "[%010d.%02d] %s-VALID-FLOW(S) {%05d-->%05d} seg %x\n", VNS_ID(f->fid),
           recreated ? "RECREATED" : "LOOKEDUP", LTLS(ctx), k->seg);
    *action = vns_update_flow_policy_action(ctx, f, 1, 1);
    vns_get_flow_cached_actions(ctx, f);
    vns_fsm_pe_update(f, *action);
    ids[0] = f->fid;
    ids[1] = f->cid;
    vns_destroy_marked_flow(f, c);
    vns_bucket_unlock(b);
    return 0;
}

void vns_flow_update_events(qk_packet_context *ctx, const vns_flow_note *n)
{
    vns_flow_callrec_t cr;
    vns_callrec_init(&cr, ctx->vns.vsn_index);
    ctx->vns.flow_deltas = cr.dp;
    if (n) {
        FM_LOG(QKDEBUG_DEBUG, "[%s]: v:%x, p:%d, l:%d, 0x%x:%d::0x%x:%d\n", "vns_flow_update_events", n->seg_word,
               (int)n->proto, (int)n->layer, n->sip, (int)n->sport, n->dip, (int)n->dport);
        vns_flowkey_t k{};
        k.layer = n->layer & 0x0F;
        k.proto = n->proto;
        k.seg = n->seg_word;
        k.dip = n->dip;
        k.sip = n->sip;
        k.dport = n->dport;
        k.sport = n->sport;
        uint32_t b = 0;
        vns_flowentry_t *f = vns_flow_lookup(&k, &cr, &b, 1);
        if (f) {
            if (f->layer == 4 && f->proto == 6) {
                vns_update_tcp_flow(f, n);
                vns_destroy_marked_flow(f, &cr);
            }
            vns_bucket_unlock(b);
        }
    }
    ctx->vns.flow_deltas = nullptr;
    vns_callrec_settle(&cr);
}
