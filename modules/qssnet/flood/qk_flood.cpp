// The Flood stage: a frame sent to a multi-destination LTL goes on to its one
// accepted member in place, or, when several members (or the leaf-mode
// default uplink) must receive it, is kept for the flood list stage.
#include "flood/qk_flood.h"
#include "flood/flood_filter_inline.h"
#include "ltl/qk_pixmtable.h"
#include "pipeline/qk_packet.h"
#include "pipeline/qk_fwd_settings.h"
#include "pipeline/qk_port_stage_inline.h"
#include "pipeline/qk_sched_stats.h"
#include "platform/qk_platform_nop.h"
#include "porttable/qk_port_features.h"
#include "qk_assert.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "flood/qk_flood_log.h"

uint32_t qk_l2mcast_offload_setup(void)
{
    FLOOD_LOG(0x10, "In qk_l2mcast_offload_setup.\n");
    return 0;
}

uint32_t qk_flood_init(void)
{
    qk_register_offload_action(6, qk_l2mcast_offload_setup, 0, 0, 0);
    return 0;
}

void qk_flood_exit(void) {}

namespace {

// The walk of a member list: its first keys taken under one lock of the list
// (most lists are that short), the rest a step at a time as before.
struct member_walk {
    static constexpr uint32_t BATCH = 8;
    qk_int32_list_t *list;
    uint32_t keys[BATCH];
    uint32_t n = 0, i = 0;

    explicit member_walk(qk_int32_list_t *l) : list(l) {}

    uint32_t first()
    {
        n = qk_int32_list_keys(list, 0, keys, BATCH);
        i = 0;
        return n ? keys[0] : 0;
    }
    uint32_t next(uint32_t m)
    {
        if (++i < n)
            return keys[i];
        return n == BATCH ? qk_int32_list_next(list, m) : 0;
    }
};

// A frame for a multi-destination LTL: out of line, so that the unicast exit
// of the stage saves no registers.
[[gnu::noinline]] qk_stage_result flood_md(qk_packet_context *c, uint32_t dest)
{
    if (qk_ltl_is_bd_flood(dest))
        c->flags |= 0x8;
    // The source's entry, for the storm test and the filter of each member.
    // Without one the storm test's own look-up says why.
    qk_port_entry_t *src = qk_flood_valid_port(c->src_ltl);
    bool storm = src ? qk_flood_uucast_storm_on(src) : qk_is_uucast_storm_enabled(c->src_ltl) != 0;
    if (storm) {
        c->flood_list = 1;
        qk_sched_stats_inc(QK_SS_MULTI_DEST_FLOODS);
        return QK_STAGE_HELD;
    }
    qk_int32_list_t *l = qk_pixm_get_md_list(dest, c->encap_id);
    if (!l) {
        FLOOD_LOG(0x10, "L2INFRA_FLOOD_EMPTY_LIST Multicasting to empty list, ltl %d\n", dest);
        c->stage_mask = 0;
        c->dest_ltl = 0;
        qk_sched_stats_inc(QK_SS_SINGLE_DEST_FLOODS);
        return QK_STAGE_CONTINUE;
    }
    uint32_t single = 0, skip = 0, first_uplink = 1, is_uplink = 0;
    if (__atomic_load_n(&qk_fwd.num_vzones, __ATOMIC_RELAXED) && !qk_ltl_is_bd_flood(dest) && c->src_ltl != 3)
        qk_vsim_flood_add_inside_ltl(c, &single, &skip);
    member_walk w(l);
    for (uint32_t m = w.first(); m != 0; m = w.next(m)) {
        if (!qk_flood_dest_filter_from(c, src, m, &first_uplink, &is_uplink) || m == skip)
            continue;
        if (single) {
            c->flood_list = 1;
            qk_sched_stats_inc(QK_SS_MULTI_DEST_FLOODS);
            return QK_STAGE_HELD;
        }
        single = m;
    }
    if (qk_mac_is_ipv4_mcast(c->da) && !(c->flags & 0x40)) {
        FLOOD_LOG(0x10, "offloading single-dest mcast packet.\n");
        qk_action_offload(6, c, 0);
        platform_switch_to_egress(c, single);
    }
    if (c->leaf_marks[0] == 0 && __atomic_load_n(&qk_opflex_default_uplink_ltl, __ATOMIC_RELAXED) &&
        qk_ltl_is_bd_flood(dest)) {
        c->flood_list = 1;
        qk_sched_stats_inc(QK_SS_MULTI_DEST_FLOODS);
        return QK_STAGE_HELD;
    }
    c->dest_ltl = single;
    qk_sched_stats_inc(QK_SS_SINGLE_DEST_FLOODS);
    return QK_STAGE_CONTINUE;
}

}  // namespace

qk_stage_result qk_flood_stage(qk_packet_context *c)
{
    if (QK_ASSERT(c != NULL))
        return QK_STAGE_DROP;
    uint32_t dest = c->dest_ltl;
    if (!qk_ltl_is_md(dest))
        return QK_STAGE_CONTINUE;
    return flood_md(c, dest);
}
