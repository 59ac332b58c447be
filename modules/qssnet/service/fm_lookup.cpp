// Flows in the two-choice hash table: candidate buckets, the lookup and the
// insertion, flow and connection identifiers, a flow entry made from a
// packet, the creation of a connection's pair of flows, embryonic flows and
// the fast-path mapping words.
#include <cstring>

#include "pipeline/qk_packet.h"
#include "platform/qk_platform_vmk.h"
#include "qk_assert.h"
#include "qk_jhash.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "service/qk_sdp.h"
#include "service/qk_skein.h"
#include "service/qk_vns_flow.h"

// Keeps flow entries in a hash table where a key has two candidate buckets, one in each half, with
// overflow blocks chained behind a full bucket. vns_flow_lookup returns a hit with its bucket
// still locked, and a miss with a bucket chosen but unlocked. After a miss, vns_create_flows finds
// or makes the reverse flow, then the forward one, and binds both to one connection. Embryonic
// flows are entered before their traffic, hash without a source, and can later become a forward
// flow. A bucket lock is taken before a connection lock, and one bucket is released before another
// is locked.
#define LTLS(ctx) (int)(ctx)->src_ltl, (int)(ctx)->dest_ltl

namespace {

// Reads byte by byte, so p needs no alignment and the result does not depend on host byte order.
uint32_t be32_at(const uint8_t *p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}
// Returns 32 bits although only the low 16 are filled, so callers can shift the value without a
// cast. Bytes 0x12 0x34 give 0x1234.
uint32_t be16_at(const uint8_t *p)
{
    return (uint32_t)p[0] << 8 | p[1];
}

// The second hash swaps the addresses and pairs the ports with other words, so keys that collide
// in one half are unlikely to collide in the other as well. Each hash is cut to 17 bits and h2 is
// moved up by VNS_HALF_BUCKETS, which makes the two candidates different buckets. Ports must fit
// 16 bits, or the shifted words would overlap.
void candidates(uint32_t s, uint32_t d, uint32_t sp, uint32_t dp, uint32_t p, uint32_t *h1, uint32_t *h2)
{
    const uint32_t a = qk_jhash_mix(s, d, (sp << 16) | dp) ^ qk_jhash_mix(s, d, p);
    const uint32_t b = qk_jhash_mix(d, s, p | (dp << 16)) ^ qk_jhash_mix(d, s, sp);
    *h1 = a & 0x1FFFF;
    *h2 = VNS_HALF_BUCKETS + (b & 0x1FFFF);
}

// Puts both sides of an entry back to not evaluated. Redirect is the starting action for the three
// cached slots, so a new flow does not inherit a verdict from the entry's previous use.
void reset_sides(vns_flowentry_t *f)
{
    for (uint32_t i = 0; i < 3; i++) {
        f->src_act[i] = f->dst_act[i] = VNS_ACT_REDIRECT;
        f->src_off[i] = f->dst_off[i] = 0;
    }
    f->src_path = f->dst_path = 0;
    f->src_ver = f->dst_ver = 0;
    f->src_eval = f->dst_eval = 0;
    f->src_nsvc = f->dst_nsvc = 0;
    f->src_rec = f->dst_rec = 0;
}

// Stores the packet's current service path as the evaluation of the flow's source side. Path and
// eval start out equal, and the update version is kept beside them. The caller decides which side
// the packet stands for: on a reverse flow, an ingress packet is recorded with record_dst instead.
void record_src(vns_flowentry_t *f, const qk_packet_context *ctx, uint8_t rec)
{
    f->flags |= VNS_FF_SRC_EVAL;
    f->src_nsvc = ctx->vns.no_of_svc;
    f->src_path = f->src_eval = ctx->vns.path_index;
    f->src_ver = ctx->vns.update_ver;
    f->src_rec = rec;
}
void record_dst(vns_flowentry_t *f, const qk_packet_context *ctx, uint8_t rec)
{
    f->flags |= VNS_FF_DST_EVAL;
    f->dst_nsvc = ctx->vns.no_of_svc;
    f->dst_path = f->dst_eval = ctx->vns.path_index;
    f->dst_ver = ctx->vns.update_ver;
    f->dst_rec = rec;
}

}  // namespace

// Buckets for a key seen in direction dir. With dir 1 the key is used as it stands; otherwise
// source and destination are swapped, so a packet from A to B looked up with dir 0 reaches the
// same two buckets as a packet from B to A looked up with dir 1. This is how the reverse flow is
// found from a forward packet.
void vns_flow_candidates(const vns_flowkey_t *k, uint32_t dir, uint32_t *h1, uint32_t *h2)
{
    // The low four bits of the key's layer field hold the layer, and bit 4 is logged as the
    // ingress flag. A layer below 2 gets the first bucket of each half, so callers still receive
    // indexes within the table.
    const uint32_t layer = k->layer & 0xF;
    if (layer < 2) {
        FM_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} FLOW-LOOKUP bad layer %d ingress %d etype %d\n", (int)k->sltl,
               (int)k->dltl, (int)layer, (int)((k->layer >> 4) & 1), (int)k->ethertype);
        *h1 = 0;
        *h2 = VNS_HALF_BUCKETS;
        return;
    }
    uint32_t s, d, sp, dp, p;
    // The six MAC bytes are split to fill the same inputs as addresses and ports:
    // 00:11:22:33:44:55 gives the port word 0x0011 and the address word 0x22334455. mac2 plays the
    // source and mac1 the destination.
    if (layer == 2) {
        s = be32_at(k->mac2 + 2);
        d = be32_at(k->mac1 + 2);
        sp = be16_at(k->mac2);
        dp = be16_at(k->mac1);
        p = k->ethertype;
    } else {
        s = k->sip;
        d = k->dip;
        // Below layer 4 the ports count as 0, so packets with the same address pair and protocol
        // share their candidates whatever ports they carry.
        sp = layer == 4 ? k->sport : 0;
        dp = layer == 4 ? k->dport : 0;
        p = k->proto;
    }
    if (dir == 1)
        candidates(s, d, sp, dp, p, h1, h2);
    else
        candidates(d, s, dp, sp, p, h1, h2);
}

// Searches the two candidates one after the other. On a hit the entry is returned with the lock of
// *bucket held, and the caller must unlock it. On a miss no lock is held and *bucket names the
// bucket to insert into, so the caller has to lock it again first.
vns_flowentry_t *vns_flow_lookup(const vns_flowkey_t *k, vns_flow_callrec_t *cr, uint32_t *bucket, uint32_t dir)
{
    uint32_t h1, h2;
    vns_flow_candidates(k, dir, &h1, &h2);
    const uint32_t layer = k->layer & 0xF;
    // Both candidate blocks and their locks are fetched at once, before the
    // first lock is taken (the table of block pointers is fixed at start).
    vns_flowhashbucket_t *b1 = vns_fm.hashtable[h1], *b2 = vns_fm.hashtable[h2];
    __builtin_prefetch(b1);
    __builtin_prefetch(b2);
    __builtin_prefetch(&vns_fm.ht_locks[h1 & (VNS_HT_LOCKS - 1)]);
    __builtin_prefetch(&vns_fm.ht_locks[h2 & (VNS_HT_LOCKS - 1)]);
    vns_bucket_lock(h1);
    vns_flowentry_t *f = vns_flow_bucket_lookup(k, b1, dir);
    if (f) {
        FM_LOG(QKDEBUG_DEBUG, "[%010d.%02d] L%d-FLOW-HIT(1) hash1 %d\n", VNS_ID(f->fid), (int)layer, (int)h1);
        vns_delta(cr->dp, 18);
        *bucket = h1;
        return f;
    }
    // The count is read while the lock is still held, then h1 is released before h2 is locked.
    // Locks are shared by buckets with equal low index bits, so holding both could mean taking the
    // same lock twice.
    const uint32_t c1 = vns_bucket_chaincount(b1);
    vns_bucket_unlock(h1);
    vns_delta(cr->dp, 20);
    vns_bucket_lock(h2);
    f = vns_flow_bucket_lookup(k, b2, dir);
    if (f) {
        FM_LOG(QKDEBUG_DEBUG, "[%010d.%02d] L%d-FLOW-HIT(2) hash2 %d\n", VNS_ID(f->fid), (int)layer, (int)h2);
        vns_delta(cr->dp, 18);
        *bucket = h2;
        return f;
    }
    // The bucket with the shorter chain is chosen for a later insertion, and a tie goes to h2:
    // counts of 3 and 1 select h2, 1 and 3 select h1, 2 and 2 select h2.
    const uint32_t c2 = vns_bucket_chaincount(b2);
    vns_bucket_unlock(h2);
    *bucket = c1 < c2 ? h1 : h2;
    vns_delta(cr->dp, 19);
    FM_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} L%d-FLOW-MISS candidates %d(%d):%d(%d), sel %d\n", (int)k->sltl,
           (int)k->dltl, (int)layer, (int)h1, (int)c1, (int)h2, (int)c2, (int)*bucket);
    return nullptr;
}

// Adds a flow to the chain that starts at bucket h, whose lock the caller must hold. Returns 0, or
// 0xFFFFFFFF when a new chain block was needed and none could be had; in that case the chain is
// unchanged. The low byte of each slot word holds bookkeeping: used count and embryonic bits in
// slot 0, the link in slots 1 and 2, the chain count in slot 3.
uint32_t vns_flow_hash_insert(vns_flowentry_t *f, vns_flowhashbucket_t *h, uint32_t emb, vns_flow_callrec_t *cr)
{
    vns_flowhashbucket_t *b = h;
    // A block takes four entries. The walk stops at the first block with room, and adds a block at
    // the end of the chain if they are all full.
    while (vns_bucket_used(b) >= 4) {
        uint32_t next = vns_bucket_link(b);
        if (!next) {
            qk_spin_lock_at(&vns_fm.chain_fl_lock, "vns_flowhashchaintable_fl_lock", __LINE__);
            const uint32_t id = aid_fl_alloc(vns_fm.chain_fl);
            qk_spin_unlock_at(&vns_fm.chain_fl_lock, "vns_flowhashchaintable_fl_unlock", __LINE__);
            // Block 0 is refused as well, because a link of 0 means the end of the chain.
            if (id == AID_NONE || id == 0 || id >= VNS_CHAIN_BLOCKS) {
                vns_delta(cr->dp, 37);
                vns_delta(cr->dp, 39);
                return 0xFFFFFFFFu;
            }
            vns_delta(cr->dp, 47);
            // The block may have been used before, so it is cleared before it is linked; old
            // counts or links would otherwise join this chain.
            memset(vns_fm.chaintable[id], 0, sizeof(vns_flowhashbucket_t));
            // The block number is spread over two low bytes, leaving the flow indexes above them
            // untouched: id 0x1234 puts 0x34 in slot 1 and 0x12 in slot 2.
            b->slot[1] = (b->slot[1] & ~0xFFu) | (id & 0xFF);
            b->slot[2] = (b->slot[2] & ~0xFFu) | ((id >> 8) & 0xFF);
            next = id;
        }
        b = vns_fm.chaintable[next];
    }
    const uint32_t n = vns_bucket_used(b);
    b->check[n] = vns_flow_quick_value(f);
    // Flow index from bit 10, layer minus one in bits 8 and 9, and the old low byte kept. Flow
    // index 5 at layer 4 gives 0x1400 | 0x300 = 0x1700 above that byte.
    b->slot[n] = (vns_id_index(f->fid) << 10) | (uint32_t)((f->layer - 1) & 3) << 8 | (b->slot[n] & 0xFF);
    if (emb)
        b->slot[0] |= 1u << (4 + n);
    // The low four bits count the used entries, and bits 4 to 7 mark which of them are embryonic.
    // A third entry has n = 2, so its mark is bit 6 and the count becomes 3.
    b->slot[0] = (b->slot[0] & ~0xFu) | ((n + 1) & 0xF);
    // The count for the whole chain is kept in the head bucket h, not in the block just filled,
    // because vns_flow_lookup compares the heads when it picks a bucket.
    h->slot[3] = (h->slot[3] & ~0xFFu) | ((vns_bucket_chaincount(h) + 1) & 0xFF);
    FM_LOG(QKDEBUG_DEBUG, "[%010d.%02d] L%d-HASH-INSERT entries %d(%d) (emb %d)\n", VNS_ID(f->fid), (int)f->layer,
           (int)(n + 1), (int)vns_bucket_chaincount(h), (int)emb);
    return 0;
}

// Finds an embryonic flow by destination address, port and protocol, since its source is not yet
// known. The locking contract is that of vns_flow_lookup: a hit keeps *bucket locked, a miss
// leaves it unlocked but set, which vns_flow_create_embryonic relies on for its insertion.
vns_flowentry_t *vns_lookup_embryonic_flow(uint32_t ip, uint16_t port, uint8_t proto, uint32_t *bucket)
{
    const uint32_t t = port, q = proto;
    // One hash over the whole table, unlike the two halves used for ordinary flows. Address
    // 0x0A000001, port 80 and protocol 6 fold to 0x0A0280F7, which the 18-bit mask turns into
    // bucket 0x280F7.
    const uint32_t e = (ip >> 10) ^ (ip >> 20) ^ ip ^ t ^ (t >> 10) ^ q;
    *bucket = e & 0x3FFFF;
    vns_bucket_lock(*bucket);
    vns_flowhashbucket_t *b = vns_fm.hashtable[*bucket];
    // The hop limit ends the walk even if the links should form a loop.
    for (uint32_t hops = 0; b && hops <= VNS_CHAIN_BLOCKS; hops++) {
        const uint32_t used = vns_bucket_used(b);
        for (uint32_t i = 0; i < used && i < 4; i++) {
            // Both tests need only the bucket word: layer bits of 3 stand for layer 4, and the
            // mark in slot 0 must be set. Other entries are passed over without touching their
            // flow.
            if (((b->slot[i] >> 8) & 3) != 3 || !((b->slot[0] >> (4 + i)) & 1))
                continue;
            vns_flowentry_t *f = vns_fm.flowtable[(b->slot[i] >> 10) & (VNS_FLOWS - 1)];
            if (f && f->valid && (f->flags & VNS_FF_EMBRYONIC) && f->dip == ip && f->dport == port &&
                f->proto == proto) {
                FM_LOG(QKDEBUG_DEBUG, "[%010d.%02d] EMB-FLOW-HIT(1) hash %d\n", VNS_ID(f->fid), (int)*bucket);
                return f;
            }
        }
        const uint32_t next = vns_bucket_link(b);
        b = next && next < VNS_CHAIN_BLOCKS ? vns_fm.chaintable[next] : nullptr;
    }
    // Read for the log before the lock is given up, as the chain may change afterwards.
    const uint32_t chain = vns_fm.hashtable[*bucket] ? vns_bucket_chaincount(vns_fm.hashtable[*bucket]) : 0;
    vns_bucket_unlock(*bucket);
    FM_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} EMB-FLOW-MISS candidate %d (%d)\n", 0, 0, (int)*bucket, (int)chain);
    return nullptr;
}

// Next incarnation number for a flow index, running from 1 to 63 and then back to 1: 62 gives 63,
// and 63 wraps to 0 and is raised to 1. A reused index thus gets a different id from its last use,
// which lets holders of an old id notice the change. The caller holds the free-list lock.
uint8_t vns_alloc_flowincid(uint32_t index)
{
    uint8_t n = (uint8_t)((vns_fm.fid_inc[index] + 1) & 63);
    if (n == 0)
        n = 1;
    vns_fm.fid_inc[index] = n;
    return n;
}
uint8_t vns_alloc_connincid(uint32_t index)
{
    uint8_t n = (uint8_t)((vns_fm.cid_inc[index] + 1) & 63);
    if (n == 0)
        n = 1;
    vns_fm.cid_inc[index] = n;
    return n;
}

// Returns index << 8 | incarnation, or 0 when no usable index is left; index 5 with incarnation 1
// is 0x501. Index 0 is not handed out. The incarnation is advanced under the same lock as the free
// list, and cr may be null.
uint32_t vns_alloc_flowid(vns_flow_callrec_t *cr)
{
    qk_spin_lock_at(&vns_fm.fid_fl_lock, "vns_fid_fl_lock", __LINE__);
    const uint32_t i = aid_fl_alloc(vns_fm.fid_fl);
    uint32_t id = 0;
    if (i != AID_NONE && i >= 1 && i < VNS_FLOWS)
        id = i << 8 | vns_alloc_flowincid(i);
    qk_spin_unlock_at(&vns_fm.fid_fl_lock, "vns_fid_fl_unlock", __LINE__);
    vns_delta(cr ? cr->dp : nullptr, id ? 14 : 36);
    return id;
}

uint32_t vns_alloc_connid(uint32_t, uint8_t *deltas)
{
    qk_spin_lock_at(&vns_fm.cid_fl_lock, "vns_cid_fl_lock", __LINE__);
    const uint32_t i = aid_fl_alloc(vns_fm.cid_fl);
    uint32_t id = 0;
    if (i != AID_NONE && i >= 1 && i < VNS_CONNS)
        id = i << 8 | vns_alloc_connincid(i);
    qk_spin_unlock_at(&vns_fm.cid_fl_lock, "vns_cid_fl_unlock", __LINE__);
    vns_delta(deltas, id ? 16 : 35);
    return id;
}

// Fills a flow entry from the packet and links it into the given bucket, which the caller must
// have locked. A valid fid takes over that entry, otherwise a new id is allocated. The result has
// no connection yet, so the caller sets cid and binds it. On null, the entry is not in the table.
vns_flowentry_t *vns_init_flowentry(qk_packet_context *ctx, vns_flow_callrec_t *cr, uint32_t bucket, uint32_t dir,
                                    uint32_t index, uint32_t fid)
{
    if (!vns_fid_valid(fid)) {
        fid = vns_alloc_flowid(cr);
        if (!fid) {
            FM_LOG(QKDEBUG_DEBUG, "!%13s! could not allocate fid - hi %x dir %d fi %d\n", "ERROR", bucket, (int)dir,
                   (int)index);
            return nullptr;
        }
    }
    vns_flowentry_t *f = vns_flow_at(fid);
    if (!f) {
        vns_free_flowid(vns_id_index(fid), 0, cr->dp);
        return nullptr;
    }
    // An embryonic entry is expected to be valid already, and it keeps the actions and offload
    // marks it was created with. That is how its preset verdict reaches the real flow. For other
    // entries, a valid one under a newly obtained id is refused.
    if (!(f->flags & VNS_FF_EMBRYONIC)) {
        if (f->valid) {
            FM_LOG(QKDEBUG_DEBUG, "[%010d.%02d] !ERROR! init_flowentry. A valid flow entry exists[%010d.%02d]\n",
                   VNS_ID(fid), VNS_ID(f->fid));
            vns_delta(cr->dp, 38);
            vns_free_flowid(vns_id_index(fid), 0, cr->dp);
            return nullptr;
        }
        reset_sides(f);
    }
    vns_svc_state *st = ctx->vns.state;
    f->valid = 1;
    f->ethertype = ctx->ethertype;
    vns_flowkey_t k{};
    vns_build_flow_key(ctx, &k);
    f->seg = k.seg;
    f->proto = ctx->ip_proto;
    f->vsn = ctx->vns.vsn_index;
    memcpy(f->smac, ctx->sa, 6);
    memcpy(f->dmac, ctx->da, 6);
    f->traffic = 0;
    f->fid = fid;
    f->hash = bucket;
    // Also drops the embryonic mark, so the test above has to come first. The evaluation flags are
    // set again below by record_src and record_dst.
    f->flags = 0;
    f->cid = 0;
    f->index = (uint8_t)index;
    f->last_timer_ticks = 0;
    f->tmr_entry.flags = 0;
    f->tmr_entry.remaining_ticks = 0;
    f->tmr_entry.expiry = 0;
    f->tmr_entry.cookie = 0;
    // The layer comes from the stage state and not from the key, so process_l3 can turn a layer-4
    // fragment into a layer-3 flow by changing that state beforehand.
    f->layer = st ? st->layer : 0;
    const uint8_t rec = st ? st->bypass : 0;
    const bool ingress = ctx->service_flags & QK_SVC_F_INGRESS;
    const bool egress = ctx->service_flags & QK_SVC_F_EGRESS;
    const bool l4 = f->layer == 4;
    // With dir 1 the flow runs the way of the packet. Otherwise addresses, ports and LTLs are
    // crossed, and so are the sides: the sender of this packet is the destination of the reverse
    // flow, so ingress fills the destination side.
    if (dir == 1) {
        f->sip = ctx->ip_sa;
        f->dip = ctx->ip_da;
        f->sport = l4 ? ctx->l4_sport : 0;
        f->dport = l4 ? ctx->l4_dport : 0;
        f->sltl = ctx->src_ltl;
        f->dltl = ctx->dest_ltl;
        if (ingress)
            record_src(f, ctx, rec);
        if (egress)
            record_dst(f, ctx, rec);
    } else {
        f->sip = ctx->ip_da;
        f->dip = ctx->ip_sa;
        f->sport = l4 ? ctx->l4_dport : 0;
        f->dport = l4 ? ctx->l4_sport : 0;
        f->sltl = ctx->dest_ltl;
        f->dltl = ctx->src_ltl;
        if (ingress)
            record_dst(f, ctx, rec);
        if (egress)
            record_src(f, ctx, rec);
    }
    if (f->layer == 2) {
        f->sip = f->dip = 0;
        f->sport = f->dport = 0;
    }
    bool first = false;
    if ((f->layer == 3 || f->layer == 4) && vns_ctx_is_ipfrag(ctx, &first))
        f->flags |= VNS_FF_IPFRAG;
    if (f->layer < 4)
        f->sport = f->dport = 0;
    if (f->layer == 4)
        vns_delta(cr->dp, f->proto == 6 ? 0 : f->proto == 17 ? 1 : 2);
    else if (f->layer == 3)
        vns_delta(cr->dp, 3);
    else if (f->layer == 2)
        vns_delta(cr->dp, 4);
    FM_LOG(QKDEBUG_DEBUG,
           "[%010d.%02d] FLOW-ALLOC {%05d-->%05d} et/ec:%x/%x,v:%x,p:%d,0x%08x:%u::0x%08x:%u,%04x%08x::%04x%08x\n",
           VNS_ID(fid), (int)f->sltl, (int)f->dltl, (unsigned)f->ethertype, (unsigned)ctx->encap_type, f->seg,
           (int)f->proto, f->sip, (unsigned)f->sport, f->dip, (unsigned)f->dport, be16_at(f->smac), be32_at(f->smac + 2),
           be16_at(f->dmac), be32_at(f->dmac + 2));
    FM_LOG(QKDEBUG_DEBUG, "[%010d.%02d] sei %d dei %d sbp %x dbp %x\n", VNS_ID(fid), (int)f->src_path,
           (int)f->dst_path, (unsigned)f->src_rec, (unsigned)f->dst_rec);
    if (vns_flow_hash_insert(f, vns_fm.hashtable[bucket], 0, cr) != 0) {
        FM_LOG(QKDEBUG_DEBUG, "[%010d.%02d] L%d-FLOW-INSERT failed dir %d, (hb entries %d)\n", VNS_ID(fid),
               (int)f->layer, (int)dir, (int)vns_bucket_chaincount(vns_fm.hashtable[bucket]));
        // The creation counters were already raised above, so the destroy statistics are updated
        // before the entry and its id are given back.
        vns_update_flowdestroy_stats(f, 0, cr->dp);
        vns_free_flowentry(vns_id_index(fid), cr->vsn, cr->dp);
        return nullptr;
    }
    return f;
}

// Makes the forward flow of a packet, and the reverse one if it does not exist, on a shared
// connection. Called with no bucket locked and returns the same way. *fb is the bucket for the
// forward flow and is changed if another entry turns out to serve. emb_fid and cid, when not 0,
// come from an embryonic flow to be taken over. The returned id may be 0 or stale, so callers
// check the entry again under its lock.
uint32_t vns_create_flows(qk_packet_context *ctx, const vns_flowkey_t *k, vns_flow_callrec_t *cr, uint32_t *fb,
                          uint32_t emb_fid, uint32_t cid)
{
    vns_svc_state *st = ctx->vns.state;
    uint32_t rb = 0;
    uint32_t fwd_index = 1;
    vns_flowentry_t *rev = vns_flow_lookup(k, cr, &rb, 0);
    if (rev) {
        vns_connentry_t *ce = vns_conn_at(rev->cid);
        QK_ASSERT_AS(ce && ce->fid[rev->index & 1] == rev->fid, "ce->fid[fe_reverse->index].val == fe_reverse->fid.val",
                     __func__);
        // The existing reverse flow decides the connection, and the forward flow takes the other
        // index: 0 pairs with 1. A connection brought along from an embryonic flow is then surplus
        // and is released.
        const uint32_t rcid = rev->cid;
        if (rev->index == 0)
            fwd_index = 1;
        else if (rev->index == 1)
            fwd_index = 0;
        else
            QK_ASSERT_AS(0, "0", __func__);
        vns_bucket_unlock(rb);
        if (vns_cid_valid(cid))
            vns_release_conn(cid, cr);
        cid = rcid;
    } else {
        // The lookup missed and left rb unlocked, but inserting the reverse flow needs the lock.
        vns_bucket_lock(rb);
        if (!vns_cid_valid(cid)) {
            cid = vns_alloc_connid(0, cr->dp);
            if (!cid) {
                FM_LOG(QKDEBUG_DEBUG, "!%13s! could not allocate cid - hi %x dir %d fi %d\n", "ERROR", rb, 0, 0);
                if (st)
                    st->action = VNS_ACT_REDIRECT;
                vns_bucket_unlock(rb);
                return emb_fid;
            }
        }
        rev = vns_init_flowentry(ctx, cr, rb, 0, 0, 0);
        if (!rev) {
            FM_LOG(QKDEBUG_DEBUG, "!%13s! could not allocate reverse flow - hi %x dir %d fi %d\n", "ERROR", rb, 0, 0);
            if (st)
                st->action = VNS_ACT_REDIRECT;
            vns_free_connid(cid, 0, cr->dp);
            vns_bucket_unlock(rb);
            return emb_fid;
        }
        rev->cid = cid;
        if (emb_fid && st) {
            // Verdicts are cached in three slots by stage position, and a position of 3 or more
            // uses slot 0. The reverse flow of an embryonic one starts with the stage's response
            // action instead of redirect.
            const uint32_t s = ctx->vns.position < 3 ? ctx->vns.position : 0;
            rev->src_act[s] = rev->dst_act[s] = st->resp_action;
            rev->src_off[s] = rev->dst_off[s] = (ctx->service_flags & QK_SVC_F_LOCAL) ? 1 : 0;
        }
        vns_conn_lock(cid);
        vns_init_connentry(k->proto, cid, cr->conn_vsn);
        vns_initialize_flowfsm(rev, 0);
        vns_bind_flow_to_conn(rev, cid);
        vns_conn_unlock(cid);
        vns_bucket_unlock(rb);
        vns_delta(cr->dp, 6);
        fwd_index = 1;
    }
    vns_bucket_lock(*fb);
    vns_flowentry_t *fwd = vns_init_flowentry(ctx, cr, *fb, 1, fwd_index, emb_fid);
    if (!fwd) {
        FM_LOG(QKDEBUG_DEBUG, "%13s failed to add forward-flow for cid <%010d.%02d> reverse-fid [%010d.%02d]\n",
               "!ERROR!", VNS_ID(cid), VNS_ID(rev->fid));
        if (st)
            st->action = VNS_ACT_REDIRECT;
        vns_bucket_unlock(*fb);
        return emb_fid;
    }
    vns_connentry_t *ce = vns_conn_at(cid);
    vns_conn_lock(cid);
    // No bucket lock was held between the two halves, so the connection may have been freed or
    // reused meanwhile. Its stored cid includes the incarnation and would then differ; the forward
    // flow gets a new connection in that case.
    if (!ce || !ce->valid || ce->cid != cid) {
        vns_delta(cr->dp, 52);
        vns_conn_unlock(cid);
        cid = vns_alloc_connid(0, cr->dp);
        if (!cid) {
            FM_LOG(QKDEBUG_DEBUG, "!%13s! could not allocate cid - hi %x dir %d fi %d\n", "ERROR", *fb, 1,
                   (int)fwd_index);
            if (st)
                st->action = VNS_ACT_REDIRECT;
            vns_flow_hash_delete(fwd, 1, cr);
            vns_bucket_unlock(*fb);
            return 0;
        }
        ce = vns_conn_at(cid);
        vns_conn_lock(cid);
        vns_init_connentry(k->proto, cid, cr->conn_vsn);
    }
    const uint16_t bound = fwd_index ? VNS_CF_BOUND1 : VNS_CF_BOUND0;
    const uint16_t released = fwd_index ? VNS_CF_REL1 : VNS_CF_REL0;
    // Another caller may have bound a flow in this direction in the meantime. The new entry is
    // removed and the bound one is used if it is still valid, has the same connection and matches
    // the key.
    if ((ce->flags & bound) && !(ce->flags & released) && ce->fid[fwd_index] != 0) {
        const uint32_t other = ce->fid[fwd_index];
        vns_flow_hash_delete(fwd, 1, cr);
        vns_conn_unlock(cid);
        vns_bucket_unlock(*fb);
        vns_flowentry_t *o = vns_flow_at(other);
        if (!o)
            return 0;
        // Both locks were dropped above, since the other flow can sit in any bucket. *fb is then
        // pointed at that bucket, because process_l4 locks it to reach the flow.
        const uint32_t oh = o->hash;
        vns_bucket_lock(oh);
        if (o->valid && o->fid == other && o->cid == cid && vns_flow_key_match(k, o, 1) == 0) {
            vns_delta(cr->dp, 53);
            *fb = oh;
            vns_bucket_unlock(oh);
            return other;
        }
        vns_bucket_unlock(oh);
        return 0;
    }
    fwd->cid = cid;
    vns_initialize_flowfsm(fwd, fwd_index);
    vns_bind_flow_to_conn(fwd, cid);
    vns_conn_unlock(cid);
    const uint8_t a = vns_get_flow_action(ctx, fwd);
    if (st)
        st->action = a;
    vns_get_flow_cached_actions(ctx, fwd);
    fwd->flags &= ~VNS_FF_EMBRYONIC;
    vns_delta(cr->dp, 5);
    if (emb_fid)
        vns_delta(cr->dp, 33);
    // Copied while the bucket is locked, as the entry may be reused once the lock is gone.
    const uint32_t id = fwd->fid;
    vns_bucket_unlock(*fb);
    return id;
}

// Enters a flow for a connection that is expected but has not yet sent a packet. Returns 0 on
// success, 128 if one exists for this destination, 130 if the table is not started or no flow can
// be had, 131 without a connection, 132 if the insertion fails and 133 for a null request.
uint32_t vns_flow_create_embryonic(uint32_t, const vns_emb_flow_req_t *q)
{
    if (!q)
        return 133;
    if (!vns_fm.started)
        return 130;
    vns_flow_callrec_t cr;
    vns_callrec_init(&cr, q->vsn);
    uint32_t b = 0;
    if (vns_lookup_embryonic_flow(q->ip, q->port, q->proto, &b)) {
        vns_bucket_unlock(b);
        return 128;
    }
    const uint32_t fid = vns_alloc_flowid(&cr);
    if (!fid) {
        FM_LOG(QKDEBUG_DEBUG, "ERROR: could not allocate emb fid - hi %x\n", b);
        vns_callrec_settle(&cr);
        return 130;
    }
    vns_flowentry_t *f = vns_flow_at(fid);
    if (!f) {
        vns_free_flowid(vns_id_index(fid), 0, cr.dp);
        vns_callrec_settle(&cr);
        return 130;
    }
    // Source address and port stay 0, since only the destination is known. Index 1 is the forward
    // place, the same that vns_create_flows gives a new forward flow. Slot 0 gets the requested
    // action and the other two stay at redirect.
    memset(f, 0, sizeof *f);
    for (uint32_t i = 0; i < 3; i++)
        f->src_act[i] = f->dst_act[i] = VNS_ACT_REDIRECT;
    f->valid = 1;
    f->index = 1;
    f->layer = 4;
    f->dip = q->ip;
    f->dport = q->port;
    f->proto = q->proto;
    f->fid = fid;
    f->hash = b;
    f->vsn = q->vsn;
    f->src_act[0] = f->dst_act[0] = q->action;
    f->src_off[0] = f->dst_off[0] = q->offload;
    f->flags = VNS_FF_EMBRYONIC;
    const uint32_t cid = vns_alloc_connid(0, cr.dp);
    if (!cid) {
        FM_LOG(QKDEBUG_DEBUG, "!%13s! EMBRYONIC create; cid alloc failed pfid %d.%d\n", "ERROR", VNS_ID(q->parent));
        f->valid = 0;
        vns_free_flowid(vns_id_index(fid), 0, cr.dp);
        vns_callrec_settle(&cr);
        return 131;
    }
    f->cid = cid;
    vns_conn_lock(cid);
    vns_init_connentry(q->proto, cid, q->vsn);
    vns_initialize_flowfsm(f, 1);
    vns_bind_flow_to_conn(f, cid);
    vns_conn_unlock(cid);
    FM_LOG(QKDEBUG_DEBUG,
           "[%010d.%02d] EMB-FLOW-ALLOC (%d) parent %010d.%02d, tuple 0x%x:%d, action 0x%x, offload %d, mid %d\n",
           VNS_ID(fid), (int)vns_emb_flow_count, VNS_ID(q->parent), q->ip, (int)q->port, (unsigned)q->action,
           (int)q->offload, (int)q->vsn);
    // The entry is complete and bound to its connection before it is linked, so a lookup cannot
    // find it half filled.
    vns_bucket_lock(b);
    if (vns_flow_hash_insert(f, vns_fm.hashtable[b], 1, &cr) != 0) {
        FM_LOG(QKDEBUG_DEBUG, "[%010d.%02d] EMB-FLOW-INSERT failed, (hb entries %d)\n", VNS_ID(fid),
               (int)vns_bucket_chaincount(vns_fm.hashtable[b]));
        vns_update_flowdestroy_stats(f, 0, cr.dp);
        vns_free_flowentry(vns_id_index(fid), cr.vsn, cr.dp);
        vns_bucket_unlock(b);
        vns_release_conn(cid, &cr);
        vns_callrec_settle(&cr);
        return 132;
    }
    vns_bucket_unlock(b);
    // Raised only after the insertion succeeded. process_l4 skips the embryonic lookup while this
    // count is 0, and lowers it when it takes a flow over.
    __atomic_add_fetch(&vns_emb_flow_count, 1u, __ATOMIC_RELAXED);
    vns_delta(cr.dp, 32);
    vns_callrec_settle(&cr);
    return 0;
}

// Appends the mapping words to a flow, which has room for four. Equal words are stored once. With
// three already present, eef takes the last place and a different eif is dropped with a log line.
// Index 0, an index past the table or an empty entry is ignored.
void vns_map_skein_id(uint32_t index, uint32_t eef, uint32_t eif)
{
    FM_LOG(QKDEBUG_DEBUG, "%s skein efdb flow mapping: skeinid=%d, eef=%d, eif=%d\n", "vns_map_skein_id", (int)index,
           (int)eef, (int)eif);
    if (index < 1 || index >= VNS_FLOWS || !vns_fm.flowtable)
        return;
    vns_flowentry_t *f = vns_fm.flowtable[index];
    if (!f)
        return;
    vns_bucket_lock(f->hash);
    const uint32_t words[2] = {eef, eif};
    for (uint32_t i = 0; i < (eef == eif ? 1u : 2u); i++) {
        if (f->fp_count <= 3)
            f->fp_words[f->fp_count++] = words[i];
        else
            FM_LOG(QKDEBUG_DEBUG, "flow eentry efdb array overflow\n");
    }
    vns_bucket_unlock(f->hash);
}
