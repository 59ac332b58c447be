// VXLAN counters: a 52-byte record per LTL and, for each active VTEP
// interface, per hardware domain; the drop and replication hooks of the
// encapsulating stages, the list function of stages 20 and 25 that accounts
// a context once, and operations 615, 636 and 862. Plain unlocked additions:
// a lost increment under contention is accepted; the LISP counters are
// added under their lock.
#include <cstring>

#include "bridge/qk_bd.h"
#include "overlay/qk_overlay.h"
#include "overlay/qk_vtep.h"
#include "overlay/qk_vxlan_encap.h"
#include "pipeline/qk_hdr.h"
#include "pipeline/qk_packet.h"
#include "pipeline/qk_port_stage_inline.h"
#include "pipeline/qk_stage.h"
#include "platform/qk_platform_nop.h"
#include "platform/qk_platform_pktlist.h"
#include "porttable/qk_port_entry.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

// Keeps VXLAN counters in a flat array of port records and, per active interface, a store of
// domain records. port_rec and bd_rec turn numbers into a record or null, and add and drop_in
// ignore null, so the counting code needs no checks of its own. The list stage reads a context's
// drop reason and flags and passes it to the encapsulation, decapsulation or drop accounting;
// single events come in through small counting functions, some of them behind the qk_vxlan_
// pointers. Readers copy a record out, let the platform add its share to the copy and clear only
// the drop reasons.
#define VS_LOG(level, ...) QK_LOG(qk_debug_print_qkvxlan_pod, (level), __VA_ARGS__)

namespace {

// Positions in qk_lisp_dpstats, passed to lisp_count.
enum : uint32_t { STAT_DECAPS = 9, STAT_UCAST_ENCAPS = 10, STAT_MCAST_ENCAPS = 11 };
constexpr uint32_t LTLS = 1048;
// The highest domain number with a record; a store is indexed from 0 to 9299.
constexpr uint32_t BD_MAX = 9299;

qk_l2lisp_stats_t *port_rec(uint32_t ltl)
{
    // The array may not be allocated. With 52-byte records, LTL 3 starts at byte 156.
    if (!qk_l2lisp_port_stats || ltl >= LTLS)
        return nullptr;
    return reinterpret_cast<qk_l2lisp_stats_t *>(qk_l2lisp_port_stats) + ltl;
}

// The per-domain record of a VTEP interface (LTLs 50..1039 in the active
// table with a store), none otherwise.
qk_l2lisp_stats_t *bd_rec(uint32_t ltl, uint32_t bd)
{
    uint32_t index = 0;
    if (ltl < 50 || ltl > 1039 || bd > BD_MAX || !qk_l2lisp_lookup_active_xface_nolock(ltl, &index))
        return nullptr;
    // Loaded once, so the null test and the address use the same pointer.
    uint8_t *store = __atomic_load_n(&qk_l2lisp_perbd_xface_stats[index], __ATOMIC_ACQUIRE);
    return store ? reinterpret_cast<qk_l2lisp_stats_t *>(store) + bd : nullptr;
}

// The pointer to member lets one function serve all plain counters. A null record is skipped
// silently.
void add(qk_l2lisp_stats_t *r, uint32_t qk_l2lisp_stats_t::*field, uint32_t n)
{
    if (r)
        r->*field += n;
}

void drop_in(qk_l2lisp_stats_t *r, uint32_t n, uint32_t reason)
{
    if (!r)
        return;
    r->drops += n;
    // The reasons form a 32-bit set beside the plain count: reason 3 sets bit 3, and so does
    // reason 35, so reasons 32 apart share a bit.
    r->drop_reasons |= 1u << (reason % 32);
}

void lisp_count(uint32_t i, uint64_t n)
{
    if (!qk_lisp_dpstats)
        return;
    // These totals are shared by all ports, and the lock is held only for the one addition.
    qk_write_lock(&qk_lisp_dpstats_lock);
    qk_lisp_dpstats[i] += n;
    qk_write_unlock(&qk_lisp_dpstats_lock);
}

bool outer_mcast(const qk_packet_context *ctx)
{
    // The lowest bit of the first MAC byte marks a group address, so broadcast counts as multicast
    // here.
    return (ctx->lisp.outer_dmac[0] & 1) != 0;
}

// An encapsulated context: the VM port's encapsulated counters, then the
// unicast or multicast encapsulations of the VM, of the interface and of
// the interface's record of the domain (bd 0: none).
void qk_l2lisp_encap_stats_upd(qk_packet_context *ctx, uint32_t bd)
{
    // The platform has already counted these packets; adding them again would double every figure
    // below.
    if (qk_platform_skip_vxlan_stats(qk_platform_pktlist_head(ctx->pkt_list))) {
        VS_LOG(QKDEBUG_DEBUG, "%s: Skip stats update - platform already counted\n", __func__);
        return;
    }
    // Copies are left out, so a flooded frame is counted as one encapsulation.
    if (ctx->flags & QK_PKT_FLAG_REPLICA)  // a flood copy
        return;
    // An LTL past the records is replaced by LTLS, which bounds the number given to the lookup.
    qk_port_entry_t *vm = qk_get_ltl_port_entry_valid(ctx->src_ltl < LTLS ? ctx->src_ltl : LTLS);
    if (!vm)
        return;
    const uint32_t n = ctx->list_count;
    const uint32_t flags = ctx->lisp.flags;
    qk_port_vxlan_counts_t &c = vm->vxlan;
    qk_port_count(&c.encap_pkts, n);
    qk_port_count(&c.encap_bytes, ctx->list_bytes);
    // The classes exclude each other in this order: a context flagged both broadcast and multicast
    // counts as broadcast. One without a class flag adds only to the totals above.
    if (flags & LISP_L2_BCAST) {
        qk_port_count(&c.encap_bcast_pkts, n);
        qk_port_count(&c.encap_bcast_bytes, ctx->list_bytes);
    } else if (flags & LISP_L2_MCAST) {
        qk_port_count(&c.encap_mcast_pkts, n);
        qk_port_count(&c.encap_mcast_bytes, ctx->list_bytes);
    } else if (flags & LISP_L2_UUCAST) {
        qk_port_count(&c.encap_uucast_pkts, n);
        qk_port_count(&c.encap_uucast_bytes, ctx->list_bytes);
    }
    // A flood replicated to single VTEPs has a unicast outer address, so the flag is needed to
    // count it as multicast.
    const bool mcast = (flags & LISP_L2_REPLICATE) || outer_mcast(ctx);
    auto field = mcast ? &qk_l2lisp_stats_t::encap_mcast : &qk_l2lisp_stats_t::encap_ucast;
    lisp_count(mcast ? STAT_MCAST_ENCAPS : STAT_UCAST_ENCAPS, n);
    add(port_rec(ctx->act_src_ltl), field, n);
    add(port_rec(ctx->encap_ltl), field, n);
    if (bd != 0)
        add(bd_rec(ctx->encap_ltl, bd), field, n);
}

// A decapsulated context: the destination port's decapsulations, the VTEP
// interface port's totals (50 bytes of outer header added per packet), and
// unless a flood copy the interface's record and its record of the segment.
void qk_l2lisp_decap_stats_upd(qk_packet_context *ctx)
{
    const uint32_t n = ctx->list_count;
    const bool mcast = outer_mcast(ctx);
    auto field = mcast ? &qk_l2lisp_stats_t::decap_mcast : &qk_l2lisp_stats_t::decap_ucast;
    // Comes before the platform test, so the destination port's record is raised even when the
    // platform has counted the rest.
    if (ctx->dest_ltl < LTLS)
        add(port_rec(ctx->dest_ltl), field, n);
    if (qk_platform_skip_vxlan_stats(qk_platform_pktlist_head(ctx->pkt_list))) {
        VS_LOG(QKDEBUG_DEBUG, "%s: Skip stats upd-platform already counted\n", __func__);
        return;
    }
    qk_port_entry_t *vtep = qk_get_ltl_port_entry_valid(ctx->encap_ltl < LTLS ? ctx->encap_ltl : LTLS);
    if (!vtep)
        return;
    // Restores the outer headers that list_bytes lacks: 2 packets with 200 bytes in all count as
    // 200 + 50 * 2 = 300. The cast makes the product 64 bits wide.
    const uint64_t bytes = ctx->list_bytes + (uint64_t)QK_VXLAN_HDR_LEN * n;
    qk_port_vxlan_counts_t &c = vtep->vxlan;
    qk_port_count(&c.decap_pkts, n);
    qk_port_count(&c.decap_bytes, bytes);
    qk_port_count(mcast ? &c.decap_mcast_pkts : &c.decap_ucast_pkts, n);
    qk_port_count(mcast ? &c.decap_mcast_bytes : &c.decap_ucast_bytes, bytes);
    // A copy adds to the port totals above and to the LISP counter below, but not to the interface
    // and domain records.
    if (!(ctx->flags & QK_PKT_FLAG_REPLICA)) {
        add(port_rec(ctx->encap_ltl), field, n);
        if (ctx->lisp.outer_bd < 9300)
            add(bd_rec(ctx->encap_ltl, ctx->lisp.outer_bd), field, n);
    }
    lisp_count(STAT_DECAPS, n);
}

}  // namespace

// Charged to the source port, since the frame was still on its way out; the decapsulation
// counterpart charges the VTEP interface.
void qk_l2lisp_encap_drop_one_pkt(qk_packet_context *ctx, uint32_t reason)
{
    drop_in(port_rec(ctx->src_ltl), 1, reason);
}

void qk_l2lisp_decap_drop_one_pkt(qk_packet_context *ctx, uint32_t reason)
{
    drop_in(port_rec(ctx->encap_ltl), 1, reason);
}

// Counts the context's whole list for the source port and the interface. Domain 0 or one above
// BD_MAX leaves out only the domain record.
void qk_l2lisp_repl_stats(qk_packet_context *ctx, uint32_t bd)
{
    uint32_t n = ctx->list_count;
    add(port_rec(ctx->act_src_ltl), &qk_l2lisp_stats_t::repl, n);
    add(port_rec(ctx->encap_ltl), &qk_l2lisp_stats_t::repl, n);
    if (bd >= 1 && bd <= BD_MAX)
        add(bd_rec(ctx->encap_ltl, bd), &qk_l2lisp_stats_t::repl, n);
}

// Here n counts copies not sent, not frames lost: when a list of 3 packets misses two VTEPs and
// each miss is reported, the counters rise by 6.
void qk_l2lisp_incr_droprepl_stats(qk_packet_context *ctx, uint32_t bd, uint32_t n)
{
    add(port_rec(ctx->act_src_ltl), &qk_l2lisp_stats_t::repl_drops, n);
    add(port_rec(ctx->encap_ltl), &qk_l2lisp_stats_t::repl_drops, n);
    if (bd >= 1 && bd <= BD_MAX)
        add(bd_rec(ctx->encap_ltl, bd), &qk_l2lisp_stats_t::repl_drops, n);
}

// Like the single-event counters after it, this accepts any LTL: one outside the array has no
// record and is ignored.
void qk_l2lisp_count_headroom_copy(uint32_t ltl)
{
    add(port_rec(ltl), &qk_l2lisp_stats_t::headroom_copies, 1);
}

void qk_l2lisp_count_prefrag(uint32_t ltl)
{
    add(port_rec(ltl), &qk_l2lisp_stats_t::prefrag, 1);
}

void qk_l2lisp_count_tso(uint32_t ltl)
{
    add(port_rec(ltl), &qk_l2lisp_stats_t::tso, 1);
}

void qk_l2lisp_count_drop(uint32_t ltl, uint32_t reason)
{
    drop_in(port_rec(ltl), 1, reason);
}

void qk_l2lisp_count_too_big_sent(uint32_t ltl)
{
    add(port_rec(ltl), &qk_l2lisp_stats_t::icmp_too_big_sent, 1);
}

void qk_l2lisp_count_too_big_rcvd(uint32_t ltl)
{
    add(port_rec(ltl), &qk_l2lisp_stats_t::icmp_too_big_rcvd, 1);
}

uint32_t qk_l2lisp_stats_list_stage(qk_packet_context *ctx)
{
    const qk_lisp_ctx &L = ctx->lisp;
    if (L.drop_reason == 0) {
        // Tested before the class flags, so a decapsulated context counts as such whichever of
        // them it also carries. With none of these flags set nothing is counted.
        if (L.flags & LISP_L2_DECAPPED)
            qk_l2lisp_decap_stats_upd(ctx);
        else if (L.flags & (LISP_L2_UUCAST | LISP_L2_MCAST | LISP_L2_BCAST))
            qk_l2lisp_encap_stats_upd(ctx, L.orig_bd);
        return QK_STAGE_CONTINUE;
    }
    uint32_t n = ctx->list_count;
    // An encapsulation drop goes to the source port and the segment's domain, a decapsulation drop
    // to the interface and the outer domain. A drop reason without either flag is not counted
    // here.
    if (L.flags & LISP_L2_ENCAP_DROP) {
        drop_in(port_rec(ctx->act_src_ltl), n, L.drop_reason);
        if (L.orig_bd != 0)
            drop_in(bd_rec(ctx->encap_ltl, L.orig_bd), n, L.drop_reason);
    } else if (L.flags & LISP_L2_DECAP_DROP) {
        drop_in(port_rec(ctx->encap_ltl), n, L.drop_reason);
        drop_in(bd_rec(ctx->encap_ltl, L.outer_bd), n, L.drop_reason);
    }
    // Accounting does not stop a context; dropped ones continue as well.
    return QK_STAGE_CONTINUE;
}

// Gives 2 for a missing buffer or array and 4 for an LTL without a valid port. The buffer has to
// hold a whole record.
uint32_t qk_l2lisp_get_port_stats(uint32_t ltl, void *buf)
{
    if (!buf || !qk_l2lisp_port_stats)
        return 2;
    if (ltl >= LTLS || !qk_get_ltl_port_entry_valid(ltl))
        return 4;
    qk_l2lisp_stats_t *r = port_rec(ltl);
    memcpy(buf, r, sizeof *r);
    // The platform adds to the caller's copy and not to the record, so repeated reads do not pile
    // its counts up.
    qk_platform_add_vxlan_stats(ltl, buf);
    VS_LOG(0x40, "%s: Clear drop bits for ltl %d\n", __func__, ltl);
    // Only the reason bits are reset; the counters run on. Each read therefore shows the reasons
    // since the last read or clear.
    r->drop_reasons = 0;
    return 0;
}

uint32_t qk_l2lisp_get_port_bd_stats(uint32_t ltl, void *in, void *out)
{
    if (!in || !out) {
        VS_LOG(0x10, "%s: Arguments NULL\n", __func__);
        return 2;
    }
    uint32_t bd;
    // Copied bytewise, so the input buffer needs no particular alignment.
    memcpy(&bd, in, 4);
    if (bd < 1 || bd > BD_MAX || !qk_bd_valid_below_max(bd)) {
        VS_LOG(0x10, "%s: Invalid HWBD %d\n", __func__, bd);
        return 2;
    }
    qk_l2lisp_stats_t *r = bd_rec(ltl, bd);
    // Also null for an LTL that is not an active VTEP interface or has no store; the caller gets
    // 2, as for a bad domain.
    if (!r) {
        VS_LOG(0x10, "%s: LTL %d stats null bd %d\n", __func__, ltl, bd);
        return 2;
    }
    memcpy(out, r, sizeof *r);
    qk_platform_add_vxlan_bd_stats(ltl, bd, out);
    VS_LOG(0x40, "%s: Clearing drop bits for BD %d\n", __func__, bd);
    r->drop_reasons = 0;
    return 0;
}

// The argument is ignored: all ports and all interfaces are cleared.
uint32_t qk_l2lisp_clear_port_stats_all(uint32_t)
{
    if (qk_l2lisp_port_stats)
        memset(qk_l2lisp_port_stats, 0, QK_L2LISP_PORT_STATS_SIZE);
    for (uint8_t *&p : qk_l2lisp_perbd_xface_stats) {
        uint8_t *store = __atomic_load_n(&p, __ATOMIC_ACQUIRE);
        if (store)
            memset(store, 0, QK_L2LISP_PERBD_STATS_SIZE);
    }
    qk_qzgw_clear_stats();
    return 0;
}

void qk_l2lisp_clear_port_stats(uint32_t ltl)
{
    if (qk_l2lisp_stats_t *r = port_rec(ltl))
        memset(r, 0, sizeof *r);
    uint32_t index = 0;
    // The same range and table test as in bd_rec, but here the interface's whole store is cleared
    // and not one domain's record.
    if (ltl >= 50 && ltl <= 1039 && qk_l2lisp_lookup_active_xface_nolock(ltl, &index)) {
        uint8_t *store = __atomic_load_n(&qk_l2lisp_perbd_xface_stats[index], __ATOMIC_ACQUIRE);
        if (store) {
            memset(store, 0, QK_L2LISP_PERBD_STATS_SIZE);
            // The platform's domain counts are cleared only together with an existing store.
            qk_platform_clear_vxlan_bd_stats(ltl);
        }
    }
    // Takes no LTL, so clearing one port resets these counters as a whole.
    qk_qzgw_clear_stats();
}

// The pointers have their targets from the start, so the stages can call through them before the
// init function has run.
void (*qk_vxlan_encap_drop_one_pkt)(qk_packet_context *, uint32_t) = qk_l2lisp_encap_drop_one_pkt;
void (*qk_vxlan_decap_drop_one_pkt)(qk_packet_context *, uint32_t) = qk_l2lisp_decap_drop_one_pkt;
void (*qk_vxlan_repl_stats)(qk_packet_context *, uint32_t) = qk_l2lisp_repl_stats;
void (*qk_vxlan_drop_repl_stats)(qk_packet_context *, uint32_t, uint32_t) = qk_l2lisp_incr_droprepl_stats;

// Puts all four pointers back to the functions of this file, whatever they were set to in between.
void qk_vxlan_stats_hooks_init(void)
{
    qk_vxlan_encap_drop_one_pkt = qk_l2lisp_encap_drop_one_pkt;
    qk_vxlan_decap_drop_one_pkt = qk_l2lisp_decap_drop_one_pkt;
    qk_vxlan_repl_stats = qk_l2lisp_repl_stats;
    qk_vxlan_drop_repl_stats = qk_l2lisp_incr_droprepl_stats;
}
