// The flow manager's shared data: flow and connection identifiers, the flow
// key and its compare, the bucket-chain search, connections and the binding
// of their flows, identifier release, per-node flow statistics and the
// refresh of a flow's idle timer.
#include <cstring>

#include "bridge/qk_bd.h"
#include "pipeline/qk_hdr.h"
#include "pipeline/qk_packet.h"
#include "pipeline/qk_port_stage_inline.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "service/qk_sdp.h"
#include "service/qk_vns_flow.h"

// Expands to two arguments, so it fills both %05d places of a log format such as {%05d-->%05d}.
#define LTLS(ctx) (int)(ctx)->src_ltl, (int)(ctx)->dest_ltl

const char *const vns_localaction_str[7] = {"none", "deny", "abort", "permit", "passthru", "redirect", "invalid"};

namespace {

// Application time-outs by protocol and port; nothing adds to the list.
struct vns_app_flow_timeout {
    uint8_t proto;
    uint16_t port;
    uint32_t ms;
    vns_app_flow_timeout *next;
};
// Starts out null, being static storage, and a null list makes vns_get_app_flow_timeout return 0
// at once.
vns_app_flow_timeout *vns_app_flow_timeouts;

// Reads a network-order word byte by byte, so p needs no alignment; four bytes must be readable.
uint32_t be32_at(const uint8_t *p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

}  // namespace

// The mask picks a lock from the low bits of the hash, which works as a modulo only while
// VNS_HT_LOCKS is a power of two. Buckets whose hashes agree in those bits share a lock, and the
// unlock must be given the same hash.
void vns_bucket_lock(uint32_t hash)
{
    qk_spin_lock_at(&vns_fm.ht_locks[hash & (VNS_HT_LOCKS - 1)], "vns_flow_hashtable_lock", __LINE__);
}
void vns_bucket_unlock(uint32_t hash)
{
    qk_spin_unlock_at(&vns_fm.ht_locks[hash & (VNS_HT_LOCKS - 1)], "vns_flow_hashtable_unlock", __LINE__);
}
// The shift drops the incarnation in the low byte of the id, so every incarnation of a connection
// index maps to the same lock. This matters when a TCP re-open renews c->cid while the lock is
// held.
void vns_conn_lock(uint32_t cid)
{
    qk_spin_lock_at(&vns_fm.ct_locks[(cid >> 8) & (VNS_CT_LOCKS - 1)], "vns_conn_table_lock", __LINE__);
}
void vns_conn_unlock(uint32_t cid)
{
    qk_spin_unlock_at(&vns_fm.ct_locks[(cid >> 8) & (VNS_CT_LOCKS - 1)], "vns_conn_table_unlock", __LINE__);
}

uint32_t vns_classify_packet(qk_packet_context *ctx)
{
    uint32_t layer = 0;
    // The layer stays 0 when the Ethernet header cannot be read, and also when the ethertype is
    // 0x0800 but the IPv4 header cannot; such a frame is not downgraded to layer 2.
    if (qk_packet_require_fields(ctx, QK_HF_L2) && ctx->l2_valid) {
        if (ctx->encap_type == QK_ENCAP_ETHII && ctx->ethertype == 0x0800) {
            if (qk_packet_require_fields(ctx, QK_HF_IPV4) && ctx->rx_type == QK_RX_IPV4) {
                bool first = true;
                // A later fragment has no transport header to parse.
                if (!vns_ctx_is_ipfrag(ctx, &first) || first)
                    qk_packet_require_fields(ctx, (qk_hdr_field_mask)(QK_HF_L4_DPORT | QK_HF_L4_SPORT));
                // The protocol alone decides here: TCP (6) and UDP (17) give 4, ICMP (1) gives 3.
                // A later TCP fragment is therefore layer 4 too, although its ports were not asked
                // for.
                layer = (ctx->ip_proto == 6 || ctx->ip_proto == 17) ? 4 : 3;
            }
        } else {
            layer = 2;
        }
    }
    // vns_build_flow_key takes the layer from this state, so classification has to run before the
    // key is built.
    if (ctx->vns.state)
        ctx->vns.state->layer = (uint8_t)layer;
    FM_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} CLASSIFY encap 0x%x ethertype 0x%x layer %d\n", LTLS(ctx),
           (unsigned)ctx->encap_type, (unsigned)ctx->ethertype, (int)layer);
    if (layer == 0)
        FM_LOG(QKDEBUG_ERROR, "{%05d-->%05d} ERROR PKT-CLASSIFICATION l%d enc/0x%x eth/0x%x rx/0x%x\n", LTLS(ctx),
               (int)layer, (unsigned)ctx->encap_type, (unsigned)ctx->ethertype, (unsigned)ctx->rx_type);
    return layer;
}

void vns_build_flow_key(qk_packet_context *ctx, vns_flowkey_t *k)
{
    const uint32_t layer = ctx->vns.state ? ctx->vns.state->layer & 0xF : 0;
    // Bit 0x10 marks an ingress key, so layer 4 on ingress is stored as 0x14. Readers must mask
    // with 0xF to get the layer back.
    k->layer = (uint8_t)(layer | ((ctx->service_flags & QK_SVC_F_INGRESS) ? 0x10 : 0));
    k->proto = ctx->ip_proto;
    k->ethertype = ctx->ethertype;
    // A segment id takes precedence over the VLAN and carries bit 31 as a mark: segment 0x1234
    // gives 0x80001234. A VLAN outside 1 to 4094 gives 0.
    if (ctx->seg)
        k->seg = 0x80000000u | (ctx->seg & 0xFFFFFF);
    else if (ctx->vlan >= 1 && ctx->vlan <= 4094)
        k->seg = qk_vns_sdp_ops.pvlan_primary(ctx->vlan);
    else
        k->seg = 0;
    k->dip = ctx->ip_da;
    k->sip = ctx->ip_sa;
    // For other layers the two port fields are not written at all, so a caller that hashes or
    // compares the whole key must clear it beforehand.
    if (layer == 4) {
        k->dport = ctx->l4_dport;
        k->sport = ctx->l4_sport;
    }
    k->dltl = ctx->dest_ltl;
    k->sltl = ctx->src_ltl;
    memcpy(k->mac1, ctx->da, 6);
    memcpy(k->mac2, ctx->sa, 6);
    k->path = ctx->vns.path_index;
}

uint32_t vns_flow_key_match(const vns_flowkey_t *k, const vns_flowentry_t *f, uint32_t dir)
{
    if (!f || !f->valid)
        return 0xFFFFFFFFu;
    const uint32_t layer = k->layer & 0xF;
    if (layer == 3 || layer == 4) {
        if (dir == 1 ? (f->sip != k->sip || f->dip != k->dip) : (f->sip != k->dip || f->dip != k->sip))
            return 0xFFFFFFFFu;
        if (layer == 4 &&
            (dir == 1 ? (f->sport != k->sport || f->dport != k->dport) : (f->sport != k->dport || f->dport != k->sport)))
            return 0xFFFFFFFFu;
        // The flow's own layer is not compared here, and a layer 3 key ignores ports. It is the
        // layer tag in the bucket slot that keeps layer 3 and layer 4 flows apart during a lookup.
        return f->seg == k->seg && f->proto == k->proto ? 0 : 0xFFFFFFFFu;
    }
    if (layer == 2) {
        if (dir == 1 ? (memcmp(f->dmac, k->mac1, 6) || memcmp(f->smac, k->mac2, 6))
                     : (memcmp(f->dmac, k->mac2, 6) || memcmp(f->smac, k->mac1, 6)))
            return 0xFFFFFFFFu;
        return f->seg == k->seg && f->ethertype == k->ethertype ? 0 : 0xFFFFFFFFu;
    }
    return 0xFFFFFFFFu;
}

// Gives a flow's source as one word: the last four bytes of the source MAC for layer 2, the source
// address otherwise. vns_flow_bucket_lookup derives the same word from the key, so the two must
// change together.
uint32_t vns_flow_quick_value(const vns_flowentry_t *f)
{
    return f->layer == 2 ? be32_at(f->smac + 2) : f->sip;
}

vns_flowentry_t *vns_flow_bucket_lookup(const vns_flowkey_t *k, vns_flowhashbucket_t *b, uint32_t dir)
{
    const uint32_t layer = k->layer & 0xF;
    uint32_t v;
    // With dir other than 1 the flow's source is the packet's destination, so the word comes from
    // mac1 or dip instead of mac2 or sip.
    if (layer == 2)
        v = be32_at((dir == 1 ? k->mac2 : k->mac1) + 2);
    else
        v = dir == 1 ? k->sip : k->dip;
    // The hop limit ends the walk even if the links form a loop.
    for (uint32_t hops = 0; b && hops <= VNS_CHAIN_BLOCKS; hops++) {
        const uint32_t used = vns_bucket_used(b);
        for (uint32_t i = 0; i < used && i < 4; i++) {
            // Bits 8 and 9 of a slot hold the layer less one (layer 2 is 1, layer 4 is 3) and the
            // bits from 10 up the flow index. Tag and check word are tested first, so most
            // mismatches need no access to the flow entry. A layer 0 key also yields tag 3, but
            // vns_flow_key_match rejects it.
            if (((b->slot[i] >> 8) & 3) != ((layer - 1) & 3) || b->check[i] != v)
                continue;
            vns_flowentry_t *f = vns_fm.flowtable[(b->slot[i] >> 10) & (VNS_FLOWS - 1)];
            // Flows from one source share the check word, so the full key still has to be
            // compared.
            if (f && vns_flow_key_match(k, f, dir) == 0)
                return f;
        }
        // Link 0 means the end of the chain, so chain block 0 cannot be reached through a link.
        const uint32_t next = vns_bucket_link(b);
        b = next && next < VNS_CHAIN_BLOCKS ? vns_fm.chaintable[next] : nullptr;
    }
    return nullptr;
}

void vns_init_connentry(uint8_t proto, uint32_t cid, uint16_t vsn)
{
    vns_connentry_t *e = vns_conn_at(cid);
    if (!e)
        return;
    // Zeroed flags mean that neither side is bound or released, and zeroed flow ids let
    // vns_bind_flow_to_conn return 0 while the other side is missing.
    memset(e, 0, sizeof *e);
    e->cid = cid;
    e->proto = proto;
    e->valid = 1;
    e->vsn = vsn;
    FM_LOG(QKDEBUG_DEBUG, "<%010d.%02d> CONN-INIT\n", VNS_ID(cid));
}

void vns_fm_init_tcpchecks(const vns_flowentry_t *f, vns_conn_block_t *blk)
{
    if (f->vsn >= QK_VNS_SDP_MAX_VSN || !qk_vns_sdp_vsn_table)
        return;
    const qk_vns_sdp_vsn *n = &qk_vns_sdp_vsn_table->vsn[f->vsn];
    // The three bits are ORed into what the block holds, so callers clear the block first;
    // otherwise a check switched off on the node would stay on. stateful_check_fails tests these
    // bits one by one.
    if (qk_vns_sdp_vsn_usable(n))
        blk->checks = (uint16_t)(blk->checks | (__atomic_load_n(&n->tcp_state_check, __ATOMIC_RELAXED) & 7));
}

// Decides whether the checks run at all; the bits copied by vns_fm_init_tcpchecks then select
// which ones.
bool vns_flowchecks_allowed(uint16_t vsn)
{
    if (vsn >= QK_VNS_SDP_MAX_VSN || !qk_vns_sdp_vsn_table)
        return false;
    const qk_vns_sdp_vsn *n = &qk_vns_sdp_vsn_table->vsn[vsn];
    return qk_vns_sdp_vsn_usable(n) && n->type == 1;
}

void vns_initialize_flowfsm(vns_flowentry_t *f, uint32_t index)
{
    if (f->layer != 3 && f->layer != 4)
        return;
    vns_connentry_t *e = vns_conn_at(f->cid);
    if (!e)
        return;
    e->fid[index & 1] = f->fid;
    vns_conn_block_t *blk = vns_conn_block(e, index);
    if (f->layer == 4 && f->proto == 6) {
        // Clearing must come before the check bits are loaded, or it would wipe them. The branch
        // for other protocols clears just the state machine and leaves the rest of the block.
        memset(blk, 0, sizeof *blk);
        vns_fm_init_tcpchecks(f, blk);
        vns_fsm_init(&blk->fsm, f, VNS_TCP_CLOSED, 0);
        vns_fsm_crank_with_check(&blk->fsm, VNS_TCPEV_OPEN, 0, e, f, "vns_initialize_flowfsm");
    } else {
        memset(&blk->fsm, 0, sizeof blk->fsm);
        vns_fsm_init(&blk->fsm, f, VNS_GEN_CLOSED, 1);
        vns_fsm_crank_with_check(&blk->fsm, VNS_GENEV_OPEN, 0, e, f, "vns_initialize_flowfsm");
    }
}

// Records the flow on the side given by the low bit of its index and returns the flow id of the
// opposite side. A flow with index 1 goes into fid[1] and gets fid[0] back, which is 0 if that
// side was never bound.
uint32_t vns_bind_flow_to_conn(vns_flowentry_t *f, uint32_t cid)
{
    vns_connentry_t *e = vns_conn_at(cid);
    if (!e)
        return 0;
    e->fid[f->index & 1] = f->fid;
    if (e->proto != f->proto) {
        FM_LOG(QKDEBUG_ERROR, "### bad proto c %x %d f %x %d\n", e->cid, (int)e->proto, f->fid, (int)f->proto);
        FM_LOG(QKDEBUG_ERROR, "### ce %p fe %p\n", (void *)e, (void *)f);
        // A protocol mismatch does not stop the binding; it is logged and left as a mark on the
        // flow.
        f->flags |= VNS_FF_BAD_PROTO;
    }
    const uint32_t o = e->fid[1 - (f->index & 1)];
    // Binding also clears the side's release mark; if it stayed set, vns_free_connentry would
    // count the newly bound side as gone.
    if (f->index & 1)
        e->flags = (uint16_t)((e->flags & ~VNS_CF_REL1) | VNS_CF_BOUND1);
    else
        e->flags = (uint16_t)((e->flags & ~VNS_CF_REL0) | VNS_CF_BOUND0);
    if (f->layer == 3 || f->layer == 4)
        FM_LOG(QKDEBUG_DEBUG, "[%010d.%02d] == <%010d.%02d> ==[%010d.%02d]\n", VNS_ID(f->fid), VNS_ID(cid),
               VNS_ID(o));
    return o;
}

// Frees the connection once both sides are gone, a side being gone when it was released or never
// bound. If side 0 is released while side 1 is still in use, the call just clears BOUND0 and
// returns word; a later call, with REL1 set, frees the entry and returns its vsn.
uint32_t vns_free_connentry(uint32_t cid, uint32_t word, uint8_t *deltas)
{
    vns_connentry_t *e = vns_conn_at(cid);
    if (!e || !e->valid)
        return word;
    const bool gone0 = (e->flags & VNS_CF_REL0) || !(e->flags & VNS_CF_BOUND0);
    if (gone0)
        e->flags = (uint16_t)(e->flags & ~VNS_CF_BOUND0);
    if ((e->flags & VNS_CF_BOUND1) && !(e->flags & VNS_CF_REL1))
        return word;
    e->flags = (uint16_t)(e->flags & ~VNS_CF_BOUND1);
    if ((e->flags & VNS_CF_BOUND0) && !(e->flags & VNS_CF_REL0))
        return word;
    // No connection-delete callback is installed by the service data path.
    e->valid = 0;
    FM_LOG(QKDEBUG_DEBUG, "<%010d.%02d> CONN-FREE [%010d.%02d]<->[%010d.%02d]\n", VNS_ID(cid), VNS_ID(e->fid[0]),
           VNS_ID(e->fid[1]));
    // The id goes back after valid is cleared; in the reverse order a new owner of the index could
    // have its entry marked invalid.
    vns_free_connid(cid, word, deltas);
    return e->vsn;
}

void vns_free_connid(uint32_t cid, uint32_t, uint8_t *deltas)
{
    const uint32_t i = vns_id_index(cid);
    // Index 0 is never handed back to the pool.
    if (i == 0 || !vns_fm.cid_fl)
        return;
    qk_spin_lock_at(&vns_fm.cid_fl_lock, "vns_cid_fl_lock", __LINE__);
    const int32_t rc = aid_fl_free(vns_fm.cid_fl, (int32_t)i);
    qk_spin_unlock_at(&vns_fm.cid_fl_lock, "vns_cid_fl_unlock", __LINE__);
    if (rc == 0)
        vns_delta(deltas, 17);
    else
        FM_LOG(QKDEBUG_ERROR, "[%010d.%02d] Error freeing conn-id - code %d\n", (int)i, 0, (int)rc);
}

// Takes the bare index, whereas vns_free_connid takes a full id and strips the incarnation itself.
void vns_free_flowid(uint32_t index, uint32_t, uint8_t *deltas)
{
    if (index == 0 || !vns_fm.fid_fl)
        return;
    qk_spin_lock_at(&vns_fm.fid_fl_lock, "vns_fid_fl_lock", __LINE__);
    const int32_t rc = aid_fl_free(vns_fm.fid_fl, (int32_t)index);
    qk_spin_unlock_at(&vns_fm.fid_fl_lock, "vns_fid_fl_unlock", __LINE__);
    if (rc == 0)
        vns_delta(deltas, 15);
    else
        FM_LOG(QKDEBUG_ERROR, "[%010d.%02d] ERROR: freeing flow-id - code %d\n", (int)index, 0, (int)rc);
}

// The block must be unlinked from its chain before this call, since its index may be given out
// again at once.
void vns_free_chainhashbucket(uint32_t index)
{
    if (!vns_fm.chain_fl)
        return;
    qk_spin_lock_at(&vns_fm.chain_fl_lock, "vns_flowhashchaintable_fl_lock", __LINE__);
    aid_fl_free(vns_fm.chain_fl, (int32_t)index);
    qk_spin_unlock_at(&vns_fm.chain_fl_lock, "vns_flowhashchaintable_fl_unlock", __LINE__);
}

// A flow of layer 2 to 4 is counted twice, by kind and by direction: a TCP flow with index 1 adds
// to counters 7 and 12.
void vns_update_flowdestroy_stats(const vns_flowentry_t *f, uint32_t, uint8_t *deltas)
{
    if (f->layer == 4)
        vns_delta(deltas, f->proto == 6 ? 7 : f->proto == 17 ? 8 : 9);
    else if (f->layer == 3)
        vns_delta(deltas, 10);
    else if (f->layer == 2)
        vns_delta(deltas, 11);
    vns_delta(deltas, f->index == 0 ? 13 : 12);
}

void vns_flowstats_update_locked(uint16_t vsn, uint32_t, const uint8_t *deltas, uint16_t count)
{
    if (vsn >= VNS_FM_NODES || !vns_fm.stats[vsn] || count == 0)
        return;
    // Takes no lock itself. The clamp keeps a larger count from reaching past VNS_FM_STATS
    // entries.
    vns_add_counts(vns_fm.stats[vsn]->c, deltas, count < VNS_FM_STATS ? count : VNS_FM_STATS);
}

void vns_refresh_timer(vns_flowentry_t *f)
{
    f->refreshes++;
    const uint32_t now = vns_fm.timer ? __atomic_load_n(&vns_fm.timer->tick, __ATOMIC_ACQUIRE) : 0;
    // The 16-bit subtraction stays right when the tick wraps: expiry 5 at tick 65530 leaves 11.
    // Without a timer the tick counts as 0 and the result is the expiry itself.
    f->tmr_entry.remaining_ticks = (uint16_t)((uint16_t)f->tmr_entry.expiry - (uint16_t)now);
    FM_LOG(QKDEBUG_DEBUG, "[%010d.%02d] Updated fe->tmr_entry.remaining_ticks = %d\n", VNS_ID(f->fid),
           (int)f->tmr_entry.remaining_ticks);
}

uint32_t vns_get_app_flow_timeout(const vns_flowentry_t *f, uint32_t *ms)
{
    for (vns_app_flow_timeout *a = vns_app_flow_timeouts; a; a = a->next) {
        // Either port may match, so both directions of a connection find the same entry. The first
        // hit in list order wins, and without one *ms is left untouched.
        if (a->proto == f->proto && (a->port == f->dport || a->port == f->sport)) {
            *ms = a->ms;
            FM_LOG(QKDEBUG_DEBUG, "app timeout found for app = %d. The tout_msec = %d\n", (int)f->dport,
                   (int)a->ms);
            return 1;
        }
    }
    return 0;
}
