// Membership changes: adding, refreshing and removing members, the explicit
// host tracking entries, and programming a group's ports (operation 356) and
// the domain's IGMP version (operation 1116).
#include <arpa/inet.h>

#include <cstring>

#include "dpa_call.h"
#include "codec/qk_agent_heap.h"
#include "qk_igmp_snoop.h"

namespace {

// Returns a zeroed record, or null when the heap is exhausted. No constructor runs, so T must be a
// plain record for which all zeros is a valid start: no flags, no leave timer, no stamps.
template <typename T>
T *heap_new()
{
    auto *p = (T *)qk_heap_alloc(qk_igmp_snoop_heap, sizeof(T));
    if (p)
        memset(p, 0, sizeof(T));
    return p;
}

// Appends the keys of a list, ascending, from key 0.
uint32_t put_keys(qk_int32_list_t *list, uint32_t *out, uint32_t room)
{
    // The room limit keeps the copy inside the caller's array, and the returned count tells where
    // a second list can be appended.
    uint32_t n = 0;
    for (const qk_int32_list_entry_t *e = list->first; e && n < room; e = e->next)
        out[n++] = e->key;
    return n;
}

}  // namespace

// Handles a report or a static entry: creates the group and the member if needed, updates the
// tracked host, then refreshes the member's stamps. The data path gets a new port list only when a
// member is added, so repeated reports do not resend it. host is in network byte order.
void qk_igmp_snoop_add_update_v4_grp(qk_igmp_snoop_bd_cfg_t *b, uint32_t group, uint32_t host, uint32_t ltl,
                                     uint32_t gltl, uint8_t version, uint16_t flags)
{
    const char *fn = __func__;
    if (!b) {
        IGMP_LOG(QKDEBUG_ERROR, "%s: Got NULL param...\n", fn);
        return;
    }
    int bd = b->bd;
    qk_igmp_snoop_group_t *g = qk_igmp_find_group(b, group);
    if (g) {
        IGMP_LOG(QKDEBUG_DEBUG, "%s: Existing Group %d.%d.%d.%d in BD %d.\n", fn, IGMP_IP4(group), bd);
    } else {
        IGMP_LOG(QKDEBUG_DEBUG, "%s: Adding Group %d.%d.%d.%d to BD %d.\n", fn, IGMP_IP4(group), bd);
        g = heap_new<qk_igmp_snoop_group_t>();
        if (!g) {
            IGMP_LOG(QKDEBUG_ERROR, "%s: Can't create new group %d.%d.%d.%d in BD %d.\n", fn, IGMP_IP4(group), bd);
            return;
        }
        // The lists hold record pointers, not records, which is why the data size is that of a
        // pointer and the add calls take the address of g, m or e.
        qk_int32_list_create_data(&g->members, sizeof(void *), qk_igmp_snoop_pool);
        g->group = group;
        if (qk_int32_list_add_data(&b->groups, group, &g) != 0) {
            IGMP_LOG(QKDEBUG_ERROR, "%s: Can't add new group %d.%d.%d.%d to BD %d.\n", fn, IGMP_IP4(group), bd);
            qk_int32_list_destroy(&g->members);
            qk_heap_free(qk_igmp_snoop_heap, g);
            return;
        }
        // Sent only once the group is in the list. Code 1 goes out for a new group, code 2 from
        // qk_igmp_snoop_del_update_v4_grp for a deleted one.
        qk_igmp_snoop_notify_cpm(1, b->bd, group);
    }
    qk_igmp_snoop_member_t *m = qk_igmp_find_member(g, ltl);
    if (m) {
        // A member can turn static but not back: a later dynamic report on the same port leaves
        // the flags alone.
        if (flags & QK_IGMP_MEMBER_STATIC)
            m->flags = flags;
        IGMP_LOG(QKDEBUG_DEBUG, "%s: Existing Member %d in Group %d.%d.%d.%d in BD %d.\n", fn, (int)ltl,
                 IGMP_IP4(group), bd);
        // Has to be tested before m->version is overwritten at the end, or a change of version
        // would never reach the data path.
        if (m->version != version) {
            IGMP_LOG(QKDEBUG_DEBUG, "%s update igmp query version from %d to %d \n", fn, (int)m->version,
                     (int)version);
            qk_igmp_snoop_update_version(b->bd, version);
        }
    } else {
        IGMP_LOG(QKDEBUG_DEBUG, "%s: Adding Member %d to Group %d.%d.%d.%d in BD %d.\n", fn, (int)ltl,
                 IGMP_IP4(group), bd);
        m = heap_new<qk_igmp_snoop_member_t>();
        if (!m) {
            IGMP_LOG(QKDEBUG_ERROR, "%s: Can't create new member %d for group %d.%d.%d.%d to BD %d.\n", fn,
                     (int)ltl, IGMP_IP4(group), bd);
            return;
        }
        m->ltl = ltl;
        m->gltl = gltl;
        m->flags = flags;
        m->created = qk_igmp_now();
        qk_int32_list_create_data(&m->eht, sizeof(void *), qk_igmp_snoop_pool);
        if (qk_int32_list_add_data(&g->members, ltl, &m) != 0) {
            IGMP_LOG(QKDEBUG_ERROR, "%s: Can't add new member %d for group %d.%d.%d.%d to BD %d.\n", fn, (int)ltl,
                     IGMP_IP4(group), bd);
            qk_int32_list_destroy(&m->eht);
            qk_heap_free(qk_igmp_snoop_heap, m);
            return;
        }
        qk_igmp_snoop_update_dp(b, group, &g->members);
        qk_igmp_snoop_update_version(b->bd, version);
        // qk_igmp_snoop_update_dp appends the router ports to each group's list, so a new router
        // port changes the list of every existing group.
        if (group == 0)
            qk_igmp_snoop_add_rport_to_all_groups(b);
    }
    qk_igmp_time_t now = qk_igmp_now();
    // Hosts are tracked only for version 3 reports on real groups, never for router ports, and
    // only while the domain has tracking switched on.
    if (group != 0 && version == 3 && (qk_igmp_bd_flags(b) & QK_IGMP_FLAG_EXPL_TRACK)) {
        qk_igmp_snoop_eht_entry_t *e = nullptr;
        if (qk_int32_list_get_data(&m->eht, host, &e) == 1) {
            IGMP_LOG(QKDEBUG_DEBUG, "%s: Existing ET entry 0x%x to Group %d.%d.%d.%d in BD %d.\n", fn, host,
                     IGMP_IP4(group), bd);
        } else {
            IGMP_LOG(QKDEBUG_DEBUG, "%s: Adding ET entry 0x%x to Group %d.%d.%d.%d in BD %d.\n", fn, host,
                     IGMP_IP4(group), bd);
            e = heap_new<qk_igmp_snoop_eht_entry_t>();
            if (!e) {
                IGMP_LOG(QKDEBUG_ERROR, "%s: Can't create new ET entry 0x%x for group %d.%d.%d.%d to BD %d.\n", fn,
                         host, IGMP_IP4(group), bd);
                return;
            }
            e->created = now;
            if (qk_int32_list_add_data(&m->eht, host, &e) != 0) {
                IGMP_LOG(QKDEBUG_ERROR, "%s: Can't add new member 0x%x for group %d.%d.%d.%d to BD %d.\n", fn, host,
                         IGMP_IP4(group), bd);
                qk_heap_free(qk_igmp_snoop_heap, e);
                return;
            }
        }
        // Known and new hosts both get the fresh stamp that the ageing check compares; created
        // keeps the time of the first report.
        e->last_seen = now;
    }
    m->gltl = gltl;
    // The reporter is stored in host byte order, while the tracking list is keyed by the address
    // as it came, so the two cannot be compared directly.
    m->reporter = ntohl(host);
    // A report cancels a pending leave: the ageing check goes back to its other rules, and the
    // next group-specific query may start a new timer.
    m->leave_secs = 0;
    m->version = version;
    m->last_report = now;
}

// Removes one member, static or not; callers that must spare static ones test the flag first. When
// the last member goes, the group goes too, and if that was group 0, the dynamic groups of the
// domain follow. Both m and possibly the group are freed on return.
void qk_igmp_snoop_del_update_v4_grp(qk_igmp_snoop_bd_cfg_t *b, uint32_t group, uint32_t ltl)
{
    const char *fn = __func__;
    if (!b) {
        IGMP_LOG(QKDEBUG_ERROR, "%s: Got NULL param...\n", fn);
        return;
    }
    int bd = b->bd;
    qk_igmp_snoop_group_t *g = qk_igmp_find_group(b, group);
    if (!g) {
        IGMP_LOG(QKDEBUG_DEBUG, "%s: Group %d.%d.%d.%d not found in BD %d, ignoring.\n", fn, IGMP_IP4(group), bd);
        return;
    }
    qk_igmp_snoop_member_t *m = qk_igmp_find_member(g, ltl);
    if (!m) {
        IGMP_LOG(QKDEBUG_DEBUG, "%s: Member %d not found in group %d.%d.%d.%d, BD %d, ignoring.\n", fn, (int)ltl,
                 IGMP_IP4(group), bd);
        return;
    }
    IGMP_LOG(QKDEBUG_DEBUG, "%s: Deleting Member %d from Group %d.%d.%d.%d in BD %d.\n", fn, (int)ltl,
             IGMP_IP4(group), bd);
    qk_igmp_snoop_free_eht_entries(m);
    if (qk_int32_list_remove(&g->members, ltl) != 0) {
        IGMP_LOG(QKDEBUG_ERROR, "%s: Can't delete member %d from group %d.%d.%d.%d in BD %d.\n", fn, (int)ltl,
                 IGMP_IP4(group), bd);
        return;
    }
    qk_igmp_free_member(m);
    // Sends the ports that remain, or a count of 0 if none do. It must come before the group is
    // freed, because the list is part of g.
    qk_igmp_snoop_update_dp(b, group, &g->members);
    if (qk_int32_list_count(&g->members) != 0)
        return;
    IGMP_LOG(QKDEBUG_DEBUG, "%s: Deleting group %d.%d.%d.%d from BD %d.\n", fn, IGMP_IP4(group), bd);
    if (qk_int32_list_remove(&b->groups, group) != 0) {
        IGMP_LOG(QKDEBUG_ERROR, "%s: Couldn't delete group %d.%d.%d.%d from BD %d.\n", fn, IGMP_IP4(group), bd);
        return;
    }
    qk_igmp_free_group(g);
    // Without a router the old query stamps mean nothing, so they are cleared before the dynamic
    // groups are dropped. Group 0 is already unlinked, which keeps its ports out of the updates
    // sent from there. The parameter is tested because g has been freed.
    if (group == 0) {
        memset(b->query_times, 0, sizeof b->query_times);
        qk_igmp_snoop_clear_bd_dynamic_groups_on_querier_del(b);
    }
    qk_igmp_snoop_notify_cpm(2, b->bd, group);
}

// Sends the complete port list of a group, not a difference. A group without members is sent with
// count 0 and gets no router ports, so they cannot keep it alive on their own.
void qk_igmp_snoop_update_dp(qk_igmp_snoop_bd_cfg_t *b, uint32_t group, qk_int32_list_t *members)
{
    const char *fn = __func__;
    if (!b || !members) {
        IGMP_LOG(QKDEBUG_ERROR, "%s: Got NULL param...\n", fn);
        return;
    }
    uint32_t own = qk_int32_list_count(members);
    uint32_t n = own;
    qk_int32_list_t *routers = nullptr;
    // The list is sorted by key, so the router group can only be its first entry.
    if (n >= 1 && b->groups.first && b->groups.first->key == 0) {
        routers = &qk_igmp_entry_rec<qk_igmp_snoop_group_t>(b->groups.first)->members;
        n += qk_int32_list_count(routers);
    }
    IGMP_LOG(QKDEBUG_DEBUG, "%s: group update for BD %d: IP: %d.%d.%d.%d, with %d members \n", fn, (int)b->bd,
             IGMP_IP4(group), (int)n);
    // The ports trail the fixed part at 4 bytes each. Members 5 and 9 plus router port 12 give n =
    // 3, 12 extra bytes and the order 5, 9, 12.
    uint32_t size = (uint32_t)sizeof(qk_l2mcast_group_update) + 4 * n;
    auto *rec = (qk_l2mcast_group_update *)qk_heap_alloc(qk_agent_heap, size);
    if (!rec) {
        IGMP_LOG(QKDEBUG_ERROR, "%s: Can't alloc igmp info (size: %d)\n", fn, (int)size);
        return;
    }
    memset(rec, 0, size);
    rec->group = group;
    rec->bd = b->bd;
    rec->count = (uint16_t)n;
    uint32_t k = put_keys(members, rec->ltls, own);
    // Router ports start right behind the k members already written, and n - k is the space left
    // for them.
    if (routers)
        put_keys(routers, rec->ltls + k, n - k);
    IGMP_LOG(QKDEBUG_DEBUG, "%s: Sending group update to DP for BD %d: IP: %d.%d.%d.%d, with %d members \n", fn,
             (int)b->bd, IGMP_IP4(group), (int)n);
    uint32_t count = size;
    if (qk_dpa_call_indirect1(QK_OP_L2MCAST_SET_GROUP, b->bd, QK_DPA_FLAG_IN | QK_DPA_FLAG_COUNT, rec, 0, &count) !=
        QK_DPA_STATUS_OK)
        IGMP_LOG(QKDEBUG_ERROR, "%s: Error programming DP...\n", fn);
    qk_heap_free(qk_agent_heap, rec);
}

// Reprograms every group after a router port was added. Group 0 is skipped because the caller has
// just sent it; the groups' own member lists do not change.
void qk_igmp_snoop_add_rport_to_all_groups(qk_igmp_snoop_bd_cfg_t *b)
{
    for (uint32_t k = qk_int32_list_next(&b->groups, 0); k != 0; k = qk_int32_list_next(&b->groups, k))
        if (qk_igmp_snoop_group_t *g = qk_igmp_find_group(b, k))
            qk_igmp_snoop_update_dp(b, k, &g->members);
}

int qk_igmp_snoop_is_rport(qk_igmp_snoop_bd_cfg_t *b, uint32_t ltl)
{
    if (!b || !b->groups.first || b->groups.first->key != 0)
        return 0;
    auto *r = qk_igmp_entry_rec<qk_igmp_snoop_group_t>(b->groups.first);
    return qk_int32_list_find(&r->members, ltl) ? 1 : 0;
}

// The version is widened to a 32-bit word because the operation is given 4 bytes of input. Returns
// -1 if the data path refuses it.
int qk_igmp_snoop_update_version(uint16_t bd, uint8_t version)
{
    const char *fn = __func__;
    IGMP_LOG(QKDEBUG_DEBUG, "%s Updating IGMP version %d\n", fn, (int)version);
    uint32_t word = version;
    if (qk_dpa_call_indirect1(QK_OP_L2MCAST_SET_IGMP_VERSION, bd, QK_DPA_FLAG_IN, &word, 4, nullptr) !=
        QK_DPA_STATUS_OK) {
        IGMP_LOG(QKDEBUG_ERROR, "%s:Error programming IGMP verion in DP.\n", fn);
        return -1;
    }
    return 0;
}

// Forgets one host and tells whether the member has any tracked hosts left. With hosts A and B,
// removing A returns 0 and then removing B returns 1. A missing group or member also returns 1.
// The member itself is left in place.
int qk_igmp_snoop_delete_eht_entry(qk_igmp_snoop_bd_cfg_t *b, uint32_t ltl, uint32_t group, uint32_t host)
{
    const char *fn = __func__;
    IGMP_LOG(QKDEBUG_DEBUG, "%s: Clear EHT entry from BD %d, grp 0x%x, ltl %d, src_ip 0x%x\n", fn,
             b ? (int)b->bd : 0, group, (int)ltl, host);
    qk_igmp_snoop_group_t *g = qk_igmp_find_group(b, group);
    if (!g)
        return 1;
    IGMP_LOG(QKDEBUG_DEBUG, "%s: Found group 0x%x.\n", fn, group);
    qk_igmp_snoop_member_t *m = qk_igmp_find_member(g, ltl);
    if (!m)
        return 1;
    IGMP_LOG(QKDEBUG_DEBUG, "%s: Found member %d.\n", fn, (int)ltl);
    qk_igmp_snoop_eht_entry_t *e = nullptr;
    if (qk_int32_list_get_data(&m->eht, host, &e) == 1) {
        IGMP_LOG(QKDEBUG_DEBUG, "%s: Clear EHT entry for 0x%x.\n", fn, host);
        qk_int32_list_remove(&m->eht, host);
        qk_heap_free(qk_igmp_snoop_heap, e);
    }
    if (qk_int32_list_count(&m->eht) == 0)
        return 1;
    IGMP_LOG(QKDEBUG_DEBUG, "%s: Non-empty EHT list.\n", fn);
    return 0;
}

// Read-only counterpart of the function above: an unknown group or member counts as empty, so 1
// does not prove that the member exists.
int qk_igmp_snoop_is_eht_list_empty(qk_igmp_snoop_bd_cfg_t *b, uint32_t group, uint32_t ltl)
{
    const char *fn = __func__;
    IGMP_LOG(QKDEBUG_DEBUG, "%s: Check EHT entries for BD %d, grp 0x%x, ltl %d\n", fn, b ? (int)b->bd : 0, group,
             (int)ltl);
    qk_igmp_snoop_member_t *m = qk_igmp_find_member(qk_igmp_find_group(b, group), ltl);
    if (!m || qk_int32_list_count(&m->eht) == 0)
        return 1;
    IGMP_LOG(QKDEBUG_DEBUG, "%s: Non-empty EHT list.\n", fn);
    return 0;
}

// Empties the tracking list but leaves it usable, so the member can go on collecting hosts
// afterwards.
void qk_igmp_snoop_free_eht_entries(qk_igmp_snoop_member_t *m)
{
    const char *fn = __func__;
    if (!m) {
        IGMP_LOG(QKDEBUG_ERROR, "%s: NULL param.\n", fn);
        return;
    }
    while (qk_int32_list_entry_t *e = m->eht.first) {
        // The key and the record pointer are taken out first, because e must not be read once its
        // entry has been removed.
        uint32_t key = e->key;
        auto *rec = qk_igmp_entry_rec<qk_igmp_snoop_eht_entry_t>(e);
        IGMP_LOG(QKDEBUG_DEBUG, "%s: Delete ET entry: 0x%x.\n", fn, key);
        qk_int32_list_remove(&m->eht, key);
        qk_heap_free(qk_igmp_snoop_heap, rec);
    }
}
