// Membership ageing: the per-member expiry rules the scan applies, and the
// leave timers of group-specific queries.
#include "qk_igmp_snoop.h"

namespace {

// The test is a strict greater-than, so an entry last seen 299 seconds ago stays and one at 300
// goes.
constexpr int64_t EHT_AGE_SECS = 299;  // an entry older than this expires

// Seconds from a stamp to now; negative for a stamp after the pass's clock
// reading (a report that came while the scan waited).
int64_t since(uint32_t now, const qk_igmp_time_t &t) { return (int64_t)now - (int64_t)t.sec; }

}  // namespace

// Returns 1 only after the member has been unlinked and freed, so the caller must not touch m
// after that. Neither the data path nor a group left empty is dealt with here.
int qk_igmp_snoop_check_memb_timeout(uint32_t now, qk_igmp_snoop_bd_cfg_t *b, qk_igmp_snoop_group_t *g,
                                     qk_igmp_snoop_member_t *m)
{
    const char *fn = __func__;
    if (!b || !g || !m) {
        IGMP_LOG(QKDEBUG_ERROR, "%s: Got NULL params.\n", fn);
        return 0;
    }
    if (m->flags & QK_IGMP_MEMBER_STATIC)
        return 0;
    bool tracking = qk_igmp_bd_flags(b) & QK_IGMP_FLAG_EXPL_TRACK;
    if (tracking) {
        // Key 0 is looked at before the walk because find_next reports its end with 0. The walk
        // goes by key, so removing the current entry does not break it.
        for (uint32_t k = 0;;) {
            qk_igmp_snoop_eht_entry_t *e = nullptr;
            if (qk_int32_list_get_data(&m->eht, k, &e) == 1 && since(now, e->last_seen) > EHT_AGE_SECS) {
                IGMP_LOG(QKDEBUG_DEBUG, "%s: Time-out EHT entry for 0x%x.\n", fn, k);
                qk_int32_list_remove(&m->eht, k);
                qk_heap_free(qk_igmp_snoop_heap, e);
            }
            k = qk_int32_list_find_next(&m->eht, k);
            if (k == 0)
                break;
        }
    }
    bool expired;
    uint32_t ehts = qk_int32_list_count(&m->eht);
    if (g->group == 0) {
        expired = since(now, m->last_report) >= QK_IGMP_AGE_SECS;
    } else if (m->version != 3) {
        // A running leave timer takes the place of the report check: started at 100 with 2
        // seconds, it runs out at 102. Without one, the member goes if its last report is older
        // than query_times[0]; a zero stamp there expires nobody.
        if (m->leave_secs != 0)
            expired = since(now, m->leave_start) >= m->leave_secs;
        else
            expired = b->query_times[0].sec != 0 && m->last_report.sec < b->query_times[0].sec;
        if (expired && tracking && ehts != 0) {
            IGMP_LOG(QKDEBUG_DEBUG, "%s: Non-empty v3 (EHT) member list.\n", fn);
            expired = false;
        }
    } else if (tracking) {
        // Stale hosts were pruned above, so an empty list means no tracked host is left; leave
        // timers play no part in this branch.
        expired = ehts == 0;
        if (expired)
            IGMP_LOG(QKDEBUG_DEBUG, "%s: All EHT members are timed-out.\n", fn);
    } else if (m->leave_secs != 0) {
        expired = since(now, m->leave_start) >= m->leave_secs;
    } else {
        expired = since(now, m->last_report) >= QK_IGMP_AGE_SECS;
    }
    if (!expired)
        return 0;
    IGMP_LOG(QKDEBUG_DEBUG, "%s: Timing-out member LTL %d.\n", fn, (int)m->ltl);
    qk_igmp_snoop_free_eht_entries(m);
    if (qk_int32_list_remove(&g->members, m->ltl) != 0) {
        IGMP_LOG(QKDEBUG_ERROR, "%s: Can't delete member %d from group %d.%d.%d.%d in BD %d.\n", fn, (int)m->ltl,
                 IGMP_IP4(g->group), (int)b->bd);
        return 0;
    }
    qk_igmp_free_member(m);
    return 1;
}

void qk_igmp_snoop_start_leave_timers(qk_igmp_snoop_bd_cfg_t *b, uint32_t group, uint8_t code)
{
    const char *fn = __func__;
    if (!b) {
        IGMP_LOG(QKDEBUG_ERROR, "%s: Got NULL param...\n", fn);
        return;
    }
    // The integer division comes first: code 25 gives 4 seconds, 0 gives 2, and the largest, 255,
    // gives 50, which fits the uint8_t cast below.
    uint32_t secs = code == 0 ? 2 : (code / 10u) * 2;
    qk_igmp_snoop_group_t *g = qk_igmp_find_group(b, group);
    if (!g)
        return;
    IGMP_LOG(QKDEBUG_DEBUG, "%s: Found group 0x%x.\n", fn, group);
    qk_igmp_time_t now = qk_igmp_now();
    for (qk_int32_list_entry_t *e = g->members.first; e; e = e->next) {
        auto *m = qk_igmp_entry_rec<qk_igmp_snoop_member_t>(e);
        // A repeated query must not push back a deadline that is already running; a new report
        // resets leave_secs to 0 in qk_igmp_snoop_add_update_v4_grp.
        if (m->leave_secs != 0)
            continue;
        m->leave_secs = (uint8_t)secs;
        m->leave_start = now;
        IGMP_LOG(QKDEBUG_DEBUG, "%s: Start leave timer on member %d for %d secs.\n", fn, (int)m->ltl, (int)secs);
    }
}
