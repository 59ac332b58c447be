// The flood list stage: the whole packet list of a context that the Flood
// stage kept goes to every accepted member of its multi-destination list,
// one context with a clone of the list per member, and the incoming context
// itself to the member it holds last (the first accepted uplink when there
// is one).
#include "flood/qk_flood.h"
#include "ltl/qk_pixmtable.h"
#include "pipeline/qk_packet.h"
#include "pipeline/qk_fwd_settings.h"
#include "pipeline/qk_port_stage_inline.h"
#include "pipeline/qk_sched_stats.h"
#include "pipeline/qk_sched_trace.h"
#include "platform/qk_platform_nop.h"
#include "porttable/qk_port_features.h"
#include "porttable/qk_porttable.h"
#include "qk_assert.h"
#include "qk_log.h"
#include "qk_mactext.h"
#include "qkdebug_flags.h"
#include "flood/qk_flood_log.h"

namespace {

inline bool mcast_offload(const qk_packet_context *c)
{
    return qk_mac_is_ipv4_mcast(c->da) && !(c->flags & 0x40);
}

// Frees the packets but not the context, and resets the pointers and counts so that nobody reaches
// the freed packets through it.
void free_whole_list(qk_packet_context *c)
{
    qk_platform_pktlist_free(c->pkt_list);
    qk_platform_pktlist_clear(c->pkt_list);
    c->platform_pkt = nullptr;
    c->list_count = 0;
    c->list_bytes = 0;
}

// A context for destination t with a clone of c's list: null when none could
// be made (counted).
qk_packet_context *copy_for(qk_packet_context *c, uint32_t t, uint32_t n)
{
    FLOOD_LOG(0x10, "%s: L2Flooding the packet to LTL %d\n", "qk_flood_list_stage", t);
    qk_packet_context *d = qk_alloc_and_copy_packet_context(c);
    if (!d) {
        qk_sched_stats_inc(QK_SS_CTX_CLONE_FAIL);
        return nullptr;
    }
    // Done while the copy still carries the incoming multi-destination LTL; the real target is
    // passed separately and stored just below.
    if (mcast_offload(d)) {
        FLOOD_LOG(0x10, "offloading mcast packet newCtx %p, clone_ltl %d\n", (void *)d, t);
        qk_action_offload(6, d, 0);
        platform_switch_to_egress(d, t);
    }
    d->dest_ltl = t;
    // Whatever the context copy brought along in its list fields is replaced first, so the clone
    // lands in the copy's own list and not in c's.
    d->pkt_list = qk_packet_own_list(d);
    qk_platform_pktlist_clear(d->pkt_list);
    d->list_count = 0;
    d->list_bytes = 0;
    d->list_word = 0;
    if (qk_platform_pktlist_clone(d->pkt_list, c->pkt_list) != 0) {
        FLOOD_LOG(0x10, "pktlist_clone failed for ltl %d\n", c->dest_ltl);
        qk_sched_stats_inc(QK_SS_FLOOD_LIST_CLONE_FAIL);
        qk_sched_stats_add(QK_SS_FLOOD_LIST_CLONE_FAIL_PKTS, n);
        qk_free_packet(d);
        return nullptr;
    }
    d->list_count = c->list_count;
    d->list_bytes = c->list_bytes;
    d->flags |= 0x2;
    // Tests c, because the copy's dest_ltl already names a single port.
    if (qk_ltl_is_bd_flood(c->dest_ltl))
        d->flags |= 0x8;
    if (qk_sched_log_on())
        qk_sched_log_copy_list(9, c, d);
    // A clone without a head has nothing to send, so the list and then the context are given back.
    qk_platform_pkt_t head = qk_platform_pktlist_head(d->pkt_list);
    if (!head) {
        FLOOD_LOG(0x80, "L2INFRA_FLOOD_NO_PKT No pktlist head ltl %d\n", c->dest_ltl);
        qk_platform_pktlist_free(d->pkt_list);
        qk_platform_pktlist_clear(d->pkt_list);
        qk_free_packet(d);
        return nullptr;
    }
    qk_packet_set_platform_pkt(d, head);
    qk_sched_stats_inc(QK_SS_LISTS_CLONED);
    qk_sched_stats_add(QK_SS_PKTS_CLONED, n);
    return d;
}

}  // namespace

// Returns 0 when the contexts are in a, 1 when the packets were freed here, and -1 on a missing
// argument or port entry, with the packets left alone. In the last two cases c is not appended.
int qk_flood_list_stage(qk_packet_context *c, qk_ctx_list *a)
{
    if (QK_ASSERT(a != NULL))
        return -1;
    qk_int32_list_t *l = qk_pixm_get_md_list(c->dest_ltl, c->encap_id);
    if (!l) {
        FLOOD_LOG(0x80, "L2INFRA_FLOOD_EMPTY_LIST flood_list Flooding to empty list, ltl %d encapid %d\n", c->dest_ltl,
                  c->encap_id);
        c->stage_mask = 0;
        c->dest_ltl = 0;
        free_whole_list(c);
        return 1;
    }
    uint32_t n = qk_platform_pktlist_size(c->pkt_list);
    // Statistics and storm control go by the original source when one is recorded, while the
    // filter goes on using src_ltl.
    uint32_t counting = c->orig_src_ltl ? c->orig_src_ltl : c->src_ltl;
    qk_port_entry_t *port = counting < 1048 ? qk_get_ltl_port_entry_valid(counting) : nullptr;
    if (!port) {
        FLOOD_LOG(0x01, "port entry null for ltl:%u\n", c->src_ltl);
        return -1;
    }
    // A flooded frame with a unicast address is unknown unicast. It is counted as received flood
    // traffic even when storm control then drops the list.
    if (!qk_mac_is_group(c->da)) {
        qk_port_count(&port->stats.rx_flood_pkts, c->list_count);
        qk_port_count(&port->stats.rx_flood_bytes, c->list_bytes);
        if (qk_port_ld(port->storm_drop[QK_FLOOD_STORM_UUCAST])) {
            qk_port_count(&port->storm_counters[QK_FLOOD_STORM_UUCAST], c->list_count);
            c->dest_ltl = 0;
            FLOOD_LOG(0x10, " %s {%05d-->%05d}  LIST freeing %d packets\n", __func__, c->src_ltl, c->dest_ltl, n);
            free_whole_list(c);
            return 1;
        }
    }
    FLOOD_LOG(0x10, "qk_flood_list_stage from ltl %d to ltl %d packets %d firstlen %d pkt %p\n", c->src_ltl,
              c->dest_ltl, n, c->len, (void *)c->platform_pkt);
    FLOOD_LOG(0x10, "flood DA %s  SA %s\n", qk_mac_str(c->da).s, qk_mac_str(c->sa).s);

    // Each accepted member is held back one step, so the last one held gets the incoming context
    // and saves a clone. An accepted uplink stays held: for 50, 18, 51 the clones go to 50 and 51
    // and the context itself to 18.
    uint32_t pending = 0, skip = 0, first_uplink = 1, is_uplink = 0;
    bool holding_uplink = false;
    // The inside port starts out as the held member. With 70 seeded and 60 accepted first, 70 gets
    // a clone, 60 is held, and 70 is passed over when the list reaches it.
    if (__atomic_load_n(&qk_fwd.num_vzones, __ATOMIC_RELAXED) && qk_ltl_is_md(c->dest_ltl) &&
        !qk_ltl_is_bd_flood(c->dest_ltl) && c->src_ltl != 3)
        qk_vsim_flood_add_inside_ltl(c, &pending, &skip);
    uint32_t def = __atomic_load_n(&qk_opflex_default_uplink_ltl, __ATOMIC_RELAXED);
    bool with_default = c->leaf_marks[0] == 0 && def != 0 && qk_ltl_is_bd_flood(c->dest_ltl);
    // The default uplink is tried ahead of the list, which gives it first claim on the single
    // uplink copy.
    uint32_t m = with_default ? def : qk_int32_list_next(l, 0);
    while (m != 0) {
        if (qk_need_flood_to_dest(c, m, &first_uplink, &is_uplink) && m != skip) {
            uint32_t t;
            if (holding_uplink) {
                t = m;
            } else {
                t = pending;
                pending = m;
                holding_uplink = is_uplink != 0;
            }
            if (t != 0) {
                qk_packet_context *d = copy_for(c, t, n);
                // A failed copy ends the walk. The copies already appended stay, and the held
                // member still gets the incoming context.
                if (!d)
                    break;
                qk_ctx_list_append(a, d);
            }
        }
        // The default uplink is not a position in the list, so after it the walk starts from the
        // beginning; 0 asks for the first member and also marks the end.
        if (with_default) {
            with_default = false;
            m = qk_int32_list_next(l, 0);
        } else {
            m = qk_int32_list_next(l, m);
        }
    }

    // Must come before dest_ltl is overwritten with the held member, or the bridge domain flood
    // could no longer be recognised.
    if (qk_ltl_is_bd_flood(c->dest_ltl))
        c->flags |= 0x8;
    c->flood_list = 0;
    if (mcast_offload(c)) {
        FLOOD_LOG(0x10, "offloading mcast packet currentctx %p, prev_ltl %d\n", (void *)c, pending);
        qk_action_offload(6, c, 0);
        platform_switch_to_egress(c, pending);
    }
    // This is 0 when no member was accepted and no inside port was seeded.
    c->dest_ltl = pending;
    if (qk_sched_log_on())
        qk_sched_log_copy_list(9, c, c);
    // The context goes last because the clones were taken from its packet list, which now travels
    // on with it.
    qk_ctx_list_append(a, c);
    return 0;
}
