// Clearing snooped state (whole domains, a group the data path dropped, a
// port that left a domain, the loss of the querier, the supervisor's clear
// requests, EHT entries) and static groups.
#include <cstring>

#include "agents/bd/qk_bdagent.h"
#include "dpa_call.h"
#include "codec/qk_agent_heap.h"
#include "framework/qk_demux_api.h"
#include "qk_igmp_snoop.h"

namespace {

// Decoded form of a two-word notification. The handler decides what value means: a group address
// when a group is cleared, an LTL when a port leaves.
struct bd_port {
    uint16_t bd;
    uint16_t pad;
    uint32_t value;
};

// Copies the words out, so the payload needs no alignment but must hold 8 readable bytes. Only the
// low half of the first word is the domain: 0x0001000A gives BD 10.
bd_port read_bd_port(const void *payload)
{
    uint32_t w[2];
    memcpy(w, payload, sizeof w);
    return {(uint16_t)(w[0] & 0xFFFF), 0, w[1]};
}

// Drops every member (static too) of a group and the group itself.
void drop_group(qk_igmp_snoop_bd_cfg_t *b, qk_igmp_snoop_group_t *g)
{
    // The key is read from g, so the unlink has to come before the free. The data path is not told
    // here; callers that need it reprogrammed do so first, while the member list still exists.
    qk_int32_list_remove(&b->groups, g->group);
    qk_igmp_free_group(g);
}

// Changes only the list and the heap. The port stays programmed until the caller sends the
// shortened list with qk_igmp_snoop_update_dp.
void drop_member(qk_igmp_snoop_group_t *g, qk_igmp_snoop_member_t *m)
{
    qk_int32_list_remove(&g->members, m->ltl);
    qk_igmp_free_member(m);
}

// Drops the dynamic members of a group.
void drop_dynamic_members(qk_igmp_snoop_group_t *g)
{
    // Looks at key 0 first, then follows the keys upwards. Since the next entry is searched by
    // key, the current member may be freed before the step.
    for (uint32_t k = 0;;) {
        qk_igmp_snoop_member_t *m = qk_igmp_find_member(g, k);
        if (m && !(m->flags & QK_IGMP_MEMBER_STATIC))
            drop_member(g, m);
        k = qk_int32_list_find_next(&g->members, k);
        if (k == 0)
            break;
    }
}

// Appends a cleared group head to the payload (room for 11,249 heads).
void payload_add(hsw_agents_snoop_offload_group_payld_t *p, uint16_t bd, uint32_t group)
{
    if (!p)
        return;
    // The write position comes from num_groups alone, so that count must match the heads already
    // stored behind the header.
    uint32_t used = (uint32_t)sizeof(p->hdr) + (uint32_t)p->hdr.num_groups * sizeof(hsw_agents_snoop_offload_group_info_t);
    if (used + sizeof(hsw_agents_snoop_offload_group_info_t) > QK_IGMP_ANSWER_SIZE)
        return;  // cleared, not listed
    auto *g = (hsw_agents_snoop_offload_group_info_t *)((uint8_t *)p + used);
    memset(g, 0, sizeof *g);
    g->group = group;
    g->vlan = bd;
    p->hdr.num_groups++;
}

// Sends the collected addresses in one call: word 0 is the count and the addresses follow, so 3
// groups make 4 + 12 = 16 bytes. The count then goes back to 0 so that the caller can refill the
// same buffer.
void send_del_list(qk_igmp_snoop_bd_cfg_t *b, uint32_t *list)
{
    if (list[0] == 0)
        return;
    IGMP_LOG(QKDEBUG_DEBUG, "%s: Deleting %d groups.\n", "qk_igmp_snoop_clear_bd_dynamic_groups_on_querier_del",
             (int)list[0]);
    uint32_t size = 4 + 4 * list[0];
    qk_dpa_call_indirect1(QK_OP_L2MCAST_DEL_GROUPS, b->bd, QK_DPA_FLAG_IN | QK_DPA_FLAG_COUNT, list, 0, &size);
    list[0] = 0;
}

}  // namespace

// Asks the data path for the local LTL of an interface. The signed 64-bit result keeps -1 apart
// from every 32-bit LTL, and a successful answer is never 0, which lets qk_igmp_snoop_clear_groups
// use 0 for "no port given".
int64_t qk_igmp_ifindex_to_ltl(uint32_t if_index)
{
    uint32_t ltl = 0;
    if (qk_dpa_call_indirect1(QK_OP_PIXM_GLTL_GET_LLTL, if_index, QK_DPA_FLAG_OUT, &ltl, 4, nullptr) !=
        QK_DPA_STATUS_OK)
        return -1;
    // The data path answers 0 for an index it does not know and a flood
    // LTL for one outside its tables: neither is a local port.
    if (ltl == 0 || ltl >= QK_LTL_LOCAL_LIMIT)
        return -1;
    return ltl;
}

// Empties the whole domain, static members and the router group (key 0) included. With program_dp
// 0 only the agent's own records go. It takes no lock itself; qk_igmp_snoop_clear_bd_groups_ext
// calls it with the lock held.
void qk_igmp_snoop_clear_bd_groups(qk_igmp_snoop_bd_cfg_t *b, int program_dp)
{
    const char *fn = __func__;
    if (!b) {
        IGMP_LOG(QKDEBUG_ERROR, "%s: NULL param.\n", fn);
        return;
    }
    IGMP_LOG(QKDEBUG_DEBUG, "%s: %sclearing DP.\n", fn, program_dp ? "" : "NOT ");
    uint32_t last = qk_igmp_now().sec;
    // The head is fetched afresh on each pass because drop_group frees it. The loop ends only
    // because every pass unlinks that head.
    while (qk_int32_list_entry_t *e = b->groups.first) {
        auto *g = qk_igmp_entry_rec<qk_igmp_snoop_group_t>(e);
        while (qk_int32_list_entry_t *me = g->members.first)
            drop_member(g, qk_igmp_entry_rec<qk_igmp_snoop_member_t>(me));
        // The member list is empty by now, so the update carries a count of 0 and no router ports.
        // It must go out before drop_group, as it reads the list inside g.
        if (program_dp) {
            qk_igmp_snoop_update_dp(b, g->group, &g->members);
            IGMP_LOG(QKDEBUG_DEBUG, "%s: Sending HB.\n", fn);
            qk_demux_check_n_send_cpm_heartbeat(&last);
        }
        drop_group(b, g);
    }
    // Zero stamps mean that no query has been seen; otherwise the ageing check would measure new
    // members against queries from before the clear.
    memset(b->query_times, 0, sizeof b->query_times);
}

// Locked entry point for callers that know only the domain number. A missing table or an
// unconfigured domain counts as success; -1 means the lock could not be taken.
int qk_igmp_snoop_clear_bd_groups_ext(uint16_t bd)
{
    const char *fn = __func__;
    if (!qk_igmp_snoop_bd_table)
        return 0;
    if (qk_igmp_lock(fn) != 0)
        return -1;
    if (qk_igmp_snoop_bd_cfg_t *b = qk_igmp_snoop_get_bd_cfg(bd)) {
        IGMP_LOG(QKDEBUG_DEBUG, "%s: Clear groups in BD %d\n", fn, (int)bd);
        qk_igmp_snoop_clear_bd_groups(b, 1);
    } else {
        IGMP_LOG(QKDEBUG_DEBUG, "%s: Can't find BD %d.\n", fn, (int)bd);
    }
    qk_igmp_unlock(fn);
    return 0;
}

// Drops what was learned under the secondary domain. Static groups for a secondary are stored
// under its primary, see qk_igmp_snoop_add_del_static_grp.
int qk_igmp_snoop_add_pvlan_assoc(uint16_t primary, uint16_t secondary)
{
    IGMP_LOG(QKDEBUG_DEBUG, "%s: Add new PVLAN assoc %d -> %d.\n", __func__, (int)secondary, (int)primary);
    return qk_igmp_snoop_clear_bd_groups_ext(secondary);
}

// Removes the group from the agent's records without programming the data path, which has already
// dropped it. Static members go as well. The result is 0 on every path, so a failed lock or an
// unknown domain does not show in it.
int qk_igmp_snoop_clear_group_notify_handler(void *payload)
{
    const char *fn = __func__;
    if (!payload) {
        IGMP_LOG(QKDEBUG_ERROR, "%s: Got NULL IGMP notify message from DP.\n", fn);
        return 0;
    }
    bd_port n = read_bd_port(payload);
    IGMP_LOG(QKDEBUG_DEBUG, "%s: Got notif. to clear group 0x%x from BD %d.\n", fn, n.value, (int)n.bd);
    if (qk_igmp_lock(fn) != 0)
        return 0;
    qk_igmp_snoop_bd_cfg_t *b = qk_igmp_snoop_get_bd_cfg(n.bd);
    if (!b)
        IGMP_LOG(QKDEBUG_DEBUG, "%s: Can't find IGMP config for BD %d.\n", fn, (int)n.bd);
    else if (qk_igmp_snoop_group_t *g = qk_igmp_find_group(b, n.value))
        drop_group(b, g);
    qk_igmp_unlock(fn);
    return 0;
}

// Takes the port out of every group of the domain, static memberships included, since the port
// itself is no longer part of it.
int qk_igmp_snoop_clear_port_from_bd_notify_handler(void *payload)
{
    const char *fn = __func__;
    if (!payload) {
        IGMP_LOG(QKDEBUG_ERROR, "%s: Got NULL IGMP notify message from DP.\n", fn);
        return 0;
    }
    bd_port n = read_bd_port(payload);
    IGMP_LOG(QKDEBUG_DEBUG, "%s: Got notif. for ltl %d leaving BD %d.\n", fn, (int)n.value, (int)n.bd);
    if (qk_igmp_lock(fn) != 0)
        return 0;
    qk_igmp_snoop_bd_cfg_t *b = qk_igmp_snoop_get_bd_cfg(n.bd);
    if (!b) {
        IGMP_LOG(QKDEBUG_DEBUG, "%s: Can't find IGMP config for BD %d.\n", fn, (int)n.bd);
    } else {
        // Starting at key 0 includes the router group. If the port was the last router, removing
        // it there also drops the dynamic groups; the walk then goes on by key through whatever is
        // left, so no group pointer may be kept across the call.
        for (uint32_t k = 0;;) {
            if (qk_igmp_snoop_member_t *m = qk_igmp_find_member(qk_igmp_find_group(b, k), n.value)) {
                (void)m;
                IGMP_LOG(QKDEBUG_DEBUG, "%s: Removing member %d from %d.%d.%d.%d:\n", fn, (int)n.value,
                         IGMP_IP4(k));
                qk_igmp_snoop_del_update_v4_grp(b, k, n.value);
            }
            k = qk_int32_list_find_next(&b->groups, k);
            if (k == 0)
                break;
        }
    }
    qk_igmp_unlock(fn);
    return 0;
}

// Run by qk_igmp_snoop_del_update_v4_grp once the last router port is gone. Groups without static
// members are deleted and reported to the data path in batches; groups that still have static
// members stay and are reprogrammed one by one.
void qk_igmp_snoop_clear_bd_dynamic_groups_on_querier_del(qk_igmp_snoop_bd_cfg_t *b)
{
    const char *fn = __func__;
    if (!b) {
        IGMP_LOG(QKDEBUG_ERROR, "%s: NULL param.\n", fn);
        return;
    }
    auto *list = (uint32_t *)qk_heap_alloc(qk_agent_heap, QK_IGMP_DEL_LIST_SIZE);
    if (!list) {
        IGMP_LOG(QKDEBUG_ERROR, "%s: Can't alloc igmp data (size: %d)\n", fn, (int)QK_IGMP_DEL_LIST_SIZE);
        return;
    }
    list[0] = 0;
    // The search begins after key 0, so the router group is never treated as an ordinary group
    // here.
    for (uint32_t k = qk_int32_list_find_next(&b->groups, 0); k != 0; k = qk_int32_list_find_next(&b->groups, k)) {
        qk_igmp_snoop_group_t *g = qk_igmp_find_group(b, k);
        if (!g)
            continue;
        drop_dynamic_members(g);
        // Static members keep the group alive. Its port list is sent again because dynamic members
        // may just have left it, and the router ports no longer belong in it once group 0 has been
        // unlinked.
        if (qk_int32_list_count(&g->members) != 0) {
            qk_igmp_snoop_update_dp(b, k, &g->members);
            continue;
        }
        // Flushing before the store keeps the index inside the buffer: at most
        // QK_IGMP_DEL_LIST_ROOM addresses ever follow the count word.
        if (list[0] == QK_IGMP_DEL_LIST_ROOM)
            send_del_list(b, list);  // a full list goes now, the rest in further calls
        // The old count picks the slot: with 2 addresses stored, the new one goes to list[3] and
        // the count becomes 3.
        list[1 + list[0]++] = k;
        drop_group(b, g);
    }
    send_del_list(b, list);
    qk_heap_free(qk_agent_heap, list);
}

// Clears one group but keeps its static members. Only a group that ends up empty is deleted and
// added to the answer; one held by static members is just reprogrammed with the ports that remain.
void qk_igmp_snoop_clr_dynamic_group_from_bd(hsw_agents_snoop_offload_group_payld_t *p, qk_igmp_snoop_bd_cfg_t *b,
                                             uint32_t group)
{
    const char *fn = __func__;
    qk_igmp_snoop_group_t *g = qk_igmp_find_group(b, group);
    if (!g)
        return;
    IGMP_LOG(QKDEBUG_DEBUG, "%s: First count: %d.\n", fn, (int)qk_int32_list_count(&g->members));
    drop_dynamic_members(g);
    IGMP_LOG(QKDEBUG_DEBUG, "%s: New count: %d.\n", fn, (int)qk_int32_list_count(&g->members));
    qk_igmp_snoop_update_dp(b, group, &g->members);
    if (qk_int32_list_count(&g->members) == 0) {
        payload_add(p, b->bd, group);
        drop_group(b, g);
    }
}

// Applies the same rule to every group of the domain except group 0, so router ports survive and
// are still appended to groups kept by static members.
void qk_igmp_snoop_clear_bd_dynamic_groups(hsw_agents_snoop_offload_group_payld_t *p, qk_igmp_snoop_bd_cfg_t *b)
{
    const char *fn = __func__;
    IGMP_LOG(QKDEBUG_DEBUG, "%s: First count: %d.\n", fn, (int)qk_int32_list_count(&b->groups));
    uint32_t last = qk_igmp_now().sec;
    for (uint32_t k = qk_int32_list_find_next(&b->groups, 0); k != 0; k = qk_int32_list_find_next(&b->groups, k)) {
        qk_igmp_snoop_group_t *g = qk_igmp_find_group(b, k);
        if (!g)
            continue;
        drop_dynamic_members(g);
        qk_igmp_snoop_update_dp(b, k, &g->members);
        qk_demux_check_n_send_cpm_heartbeat(&last);
        // Deletion comes after the update because the update reads g->members. From here on k
        // stands in for the group, and the next search works although that key is gone.
        if (qk_int32_list_count(&g->members) == 0) {
            payload_add(p, b->bd, k);
            drop_group(b, g);
        }
    }
    IGMP_LOG(QKDEBUG_DEBUG, "%s: New count: %d.\n", fn, (int)qk_int32_list_count(&b->groups));
}

// Removes a port's dynamic memberships and leaves group 0 out, so a router port keeps that role.
// The static test has to be made here, because qk_igmp_snoop_del_update_v4_grp deletes whatever
// member it is given.
void qk_igmp_snoop_clear_dynamic_port_from_bd(qk_igmp_snoop_bd_cfg_t *b, uint32_t ltl)
{
    const char *fn = __func__;
    IGMP_LOG(QKDEBUG_DEBUG, "%s: Clear ltl %d from BD %d.\n", fn, (int)ltl, (int)b->bd);
    for (uint32_t k = qk_int32_list_find_next(&b->groups, 0); k != 0; k = qk_int32_list_find_next(&b->groups, k)) {
        qk_igmp_snoop_member_t *m = qk_igmp_find_member(qk_igmp_find_group(b, k), ltl);
        if (!m || (m->flags & QK_IGMP_MEMBER_STATIC))
            continue;
        IGMP_LOG(QKDEBUG_DEBUG, "%s: Removing member %d from %d.%d.%d.%d:\n", fn, (int)ltl, IGMP_IP4(k));
        qk_igmp_snoop_del_update_v4_grp(b, k, ltl);
    }
}

// Clears by domain, group and port, where 0 stands for "not given". The payload is stored in *out
// before the later exits, so the caller also holds it when the interface is not local (result 0)
// or the lock fails (result -1). Clearing by port adds no heads to it.
int qk_igmp_snoop_clear_groups(hsw_agents_snoop_offload_group_payld_t **out, uint16_t vlan, uint32_t group,
                               uint32_t if_index)
{
    const char *fn = __func__;
    hsw_agents_snoop_offload_group_payld_t *p = qk_igmp_pyld_alloc(QK_IGMP_ANSWER_SIZE);
    *out = p;
    if (!p) {
        IGMP_LOG(QKDEBUG_ERROR, "%s: Cannot alloc data...\n", fn);
        return -1;
    }
    int64_t ltl = 0;
    if (if_index != 0) {
        ltl = qk_igmp_ifindex_to_ltl(if_index);
        if (ltl < 0) {
            IGMP_LOG(QKDEBUG_DEBUG, "%s: Not a local ifindex 0x%x.\n", fn, if_index);
            return 0;
        }
    }
    if (qk_igmp_lock(fn) != 0)
        return -1;
    if (vlan != 0) {
        IGMP_LOG(QKDEBUG_DEBUG, "%s: Clear groups for VLAN %d, group 0x%x, LTL %d.\n", fn, (int)vlan, group,
                 (int)ltl);
        if (qk_igmp_snoop_bd_cfg_t *b = qk_igmp_snoop_get_bd_cfg(vlan)) {
            if (ltl && group)
                qk_igmp_snoop_del_update_v4_grp(b, group, (uint32_t)ltl);
            else if (ltl)
                qk_igmp_snoop_clear_dynamic_port_from_bd(b, (uint32_t)ltl);
            else if (group)
                qk_igmp_snoop_clr_dynamic_group_from_bd(p, b, group);
            else
                qk_igmp_snoop_clear_bd_dynamic_groups(p, b);
        }
    } else {
        IGMP_LOG(QKDEBUG_DEBUG, "%s: Clear groups for all VLANs.\n", fn);
        // One payload serves all domains, so its room is shared between them and each head carries
        // its own BD. The counter is 32 bits wide so that the <= test can end for any 16-bit
        // limit.
        for (uint32_t bd = 1; bd <= QK_IGMP_MAX_BD; bd++) {
            qk_igmp_snoop_bd_cfg_t *b = qk_igmp_snoop_get_bd_cfg((uint16_t)bd);
            if (!b)
                continue;
            if (ltl)
                qk_igmp_snoop_clear_dynamic_port_from_bd(b, (uint32_t)ltl);
            else
                qk_igmp_snoop_clear_bd_dynamic_groups(p, b);
        }
    }
    qk_igmp_unlock(fn);
    return 0;
}

int qk_igmp_snoop_add_del_static_grp(uint16_t vlan, uint32_t group, uint32_t if_index, int del)
{
    const char *fn = __func__;
    if (!qk_igmp_snoop_bd_table || qk_igmp_lock(fn) != 0)
        return -1;
    // Stays -1 until a branch sets it, which lets every path below leave through the single
    // unlock.
    int rc = -1;
    int64_t ltl = qk_igmp_ifindex_to_ltl(if_index);
    if (ltl < 0) {
        IGMP_LOG(QKDEBUG_ERROR, "%s: Can't get ltl for ifindex 0x%x.\n", fn, if_index);
    } else {
        IGMP_LOG(QKDEBUG_DEBUG, "%s: Converted ifindex 0x%x to LTL %d.\n", fn, if_index, (int)ltl);
        if (del) {
            IGMP_LOG(QKDEBUG_DEBUG, "%s: Clear static entries for LTL %d.\n", fn, (int)ltl);
            rc = qk_igmp_snoop_clear_static_port_from_tables((uint32_t)ltl);
        } else {
            // A nonzero answer means vlan is a secondary; its groups are kept in the primary's
            // domain, so the lookup below must use that number.
            if (uint16_t primary = qk_pvlan_get_primary_if_secondary(vlan)) {
                IGMP_LOG(QKDEBUG_DEBUG, "%s: Converting secondary PVLAN %d to primary %d.\n", fn, (int)vlan,
                         (int)primary);
                vlan = primary;
            }
            qk_igmp_snoop_bd_cfg_t *b = qk_igmp_snoop_get_bd_cfg(vlan);
            if (!b) {
                IGMP_LOG(QKDEBUG_ERROR, "%s: Can't find IGMP cfg for BD %d.\n", fn, (int)vlan);
            } else {
                IGMP_LOG(QKDEBUG_DEBUG, "%s: Add static entry for LTL %d, BD %d, grp_ip 0x%x.\n", fn, (int)ltl,
                         (int)vlan, group);
                // Host 0 stands for no reporting host. The static flag exempts the member from
                // ageing and from the dynamic clears, and it also turns a port that was already a
                // dynamic member into a static one.
                qk_igmp_snoop_add_update_v4_grp(b, group, 0, (uint32_t)ltl, if_index, 3, QK_IGMP_MEMBER_STATIC);
                rc = 0;
            }
        }
    }
    qk_igmp_unlock(fn);
    return rc;
}

// Sweeps all domains for static memberships of one port; dynamic ones stay. It relies on the
// caller's lock and returns 0 even if nothing matched.
int qk_igmp_snoop_clear_static_port_from_tables(uint32_t ltl)
{
    const char *fn = __func__;
    IGMP_LOG(QKDEBUG_DEBUG, "%s: Clear static entries for ltl %d.\n", fn, (int)ltl);
    for (uint32_t bd = 1; bd <= QK_IGMP_MAX_BD; bd++) {
        qk_igmp_snoop_bd_cfg_t *b = qk_igmp_snoop_get_bd_cfg((uint16_t)bd);
        if (!b)
            continue;
        // Begins at key 0, so a static router port is found too. The removal may free the group,
        // hence the walk by key.
        for (uint32_t k = 0;;) {
            qk_igmp_snoop_member_t *m = qk_igmp_find_member(qk_igmp_find_group(b, k), ltl);
            if (m && (m->flags & QK_IGMP_MEMBER_STATIC)) {
                IGMP_LOG(QKDEBUG_DEBUG, "%s: Removing static member %d from %d.%d.%d.%d:\n", fn, (int)ltl,
                         IGMP_IP4(k));
                qk_igmp_snoop_del_update_v4_grp(b, k, ltl);
            }
            k = qk_int32_list_find_next(&b->groups, k);
            if (k == 0)
                break;
        }
    }
    return 0;
}

int qk_igmp_snoop_clear_eht(uint16_t vlan)
{
    const char *fn = __func__;
    if (qk_igmp_lock(fn) != 0)
        return -1;
    if (vlan != 0) {
        IGMP_LOG(QKDEBUG_DEBUG, "%s: Clear EHT info for VLAN %d.\n", fn, (int)vlan);
        if (qk_igmp_snoop_bd_cfg_t *b = qk_igmp_snoop_get_bd_cfg(vlan))
            qk_igmp_snoop_clear_eht_entries(b);
    } else {
        IGMP_LOG(QKDEBUG_DEBUG, "%s: Clear EHT info for all VLANs.\n", fn);
        for (uint32_t bd = 1; bd <= QK_IGMP_MAX_BD; bd++)
            if (qk_igmp_snoop_bd_cfg_t *b = qk_igmp_snoop_get_bd_cfg((uint16_t)bd))
                qk_igmp_snoop_clear_eht_entries(b);
    }
    qk_igmp_unlock(fn);
    return 0;
}

// Forgets the tracked hosts but keeps the members. With tracking on, a dynamic version 3 member
// outside group 0 then expires at its next ageing check unless a report adds a host before that.
// Plain next pointers are enough because only m->eht changes, not the two lists being walked.
void qk_igmp_snoop_clear_eht_entries(qk_igmp_snoop_bd_cfg_t *b)
{
    const char *fn = __func__;
    IGMP_LOG(QKDEBUG_DEBUG, "%s: Clear EHT entries from BD %d.\n", fn, (int)b->bd);
    for (qk_int32_list_entry_t *ge = b->groups.first; ge; ge = ge->next) {
        auto *g = qk_igmp_entry_rec<qk_igmp_snoop_group_t>(ge);
        IGMP_LOG(QKDEBUG_DEBUG, "%s: Found group 0x%x.\n", fn, g->group);
        for (qk_int32_list_entry_t *me = g->members.first; me; me = me->next) {
            auto *m = qk_igmp_entry_rec<qk_igmp_snoop_member_t>(me);
            IGMP_LOG(QKDEBUG_DEBUG, "%s: Found member %d.\n", fn, (int)m->ltl);
            qk_igmp_snoop_free_eht_entries(m);
        }
    }
}
