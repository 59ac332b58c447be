// The per-domain IPv4 multicast group tables of IGMP snooping and the
// agent's operations on them.
#include <cstring>

#include "agent/qk_dpa_ops.h"
#include "bridge/qk_bd.h"
#include "bridge/qk_bridge_port.h"
#include "bridge/qk_l2mcast.h"
#include "ltl/qk_pixmtable.h"
#include "platform/qk_platform_nop.h"
#include "qk_binheap.h"
#include "qk_hash.h"
#include "qk_heap.h"
#include "qk_log.h"
#include "qk_mempool.h"
#include "qkdebug_flags.h"
#include "bridge/qk_bridge_log.h"

uint8_t igmp_snoop_global_state;
qk_bd_mcast *qk_multicast_table;

namespace {

qk_mempool_t *l2mcast_pool;
qk_heap_t *l2mcast_heap;
bool l2mcast_own_array;  // the array was made here, not handed over

constexpr uint32_t MC_NOTIF_GROUP_CLEARED = 48;

#define IP4(g) (int)(((g) >> 24) & 0xff), (int)(((g) >> 16) & 0xff), (int)(((g) >> 8) & 0xff), (int)((g) & 0xff)

qk_bd_mcast *mc_rec(uint32_t hwbd)
{
    if (qk_multicast_table == nullptr || hwbd == 0 || hwbd >= QK_MAX_HWBDS)
        return nullptr;
    return &qk_multicast_table[hwbd];
}

uint8_t snoop_on(const qk_bd_mcast *m)
{
    return __atomic_load_n(&m->snoop_enabled, __ATOMIC_RELAXED);
}

uint8_t global_on(void)
{
    return __atomic_load_n(&igmp_snoop_global_state, __ATOMIC_RELAXED);
}

// Calls fn(group, ltl) for every group of the table, group 0 included. The
// caller holds the domain's lock.
template <typename F>
void for_each_group(qk_int32hash_tbl_t *t, F fn)
{
    uint32_t ltl = 0;
    if (qk_int32hash_tbl_read(t, 0, &ltl) == 0)
        fn(0u, ltl);
    for (uint32_t b = 0; b < t->count; b++) {
        uint32_t k = 0;
        while ((k = qk_int32_list_find_next(&t->buckets[b], k)) != 0) {
            if (qk_int32_list_get_data(&t->buckets[b], k, &ltl))
                fn(k, ltl);
        }
    }
}

uint32_t swbd_to_hwbd(uint32_t swbd)
{
    return qk_swbd_to_hwbd(swbd);
}

// Removes one group and frees its LTL: 1 when it was there.
bool drop_group(qk_bd_mcast *m, uint32_t group)
{
    uint32_t ltl = 0;
    if (qk_int32hash_tbl_read(m->group_list, group, &ltl) != 0)
        return false;
    qk_int32hash_tbl_remove(m->group_list, group);
    qk_pixm_list_ltl_free(ltl, 0);
    return true;
}

void update_flows(uint32_t hwbd, uint32_t group, uint32_t ltl, const uint32_t *members, uint32_t count)
{
    if (group == 0 || members == nullptr)
        return;
    int32_t have = qk_pixm_count_list_entry(ltl, 0);
    MC_LOG(QKDEBUG_DEBUG, "qk_l2mcast_update_flows: %d.%d.%d.%d (BD %d), cnt: %d -> %d.\n", IP4(group), (int)hwbd,
           (int)have, (int)count);
    if ((int32_t)count > have) {
        MC_LOG(QKDEBUG_DEBUG, "qk_l2mcast_update_flows: Add member to %d.%d.%d.%d BD %d.\n", IP4(group), (int)hwbd);
        qk_platform_fastpath_mcast_flow_punt_next(hwbd, group, 1, 0);
        return;
    }
    if (have - (int32_t)count == 1 && count >= 1) {
        for (uint32_t i = 0; i < count; i++)
            qk_pixm_del_list_entry(ltl, members[i], 0);
        uint32_t left = qk_pixm_next_list_entry(ltl, 0, 0);
        if (qk_pixm_count_list_entry(ltl, 0) == 1 && left != 0) {
            MC_LOG(QKDEBUG_DEBUG, "qk_l2mcast_update_flows: Del %d from %d.%d.%d.%d BD%d\n", (int)left, IP4(group),
                   (int)hwbd);
            qk_platform_fastpath_mcast_flow_punt_next(hwbd, group, 2, left);
            return;
        }
        MC_LOG(QKDEBUG_DEBUG, "qk_l2mcast_update_flows: Del flows %d.%d.%d.%d BD %d.\n", IP4(group), (int)hwbd);
        qk_platform_fastpath_del_mcastip(hwbd, group);
        return;
    }
    MC_LOG(QKDEBUG_DEBUG, "qk_l2mcast_update_flows: Del flows for %d.%d.%d.%d BD %d.\n", IP4(group), (int)hwbd);
    qk_platform_fastpath_del_mcastip(hwbd, group);
}

}  // namespace

void qk_l2mcast_remove_groups(uint32_t hwbd, qk_bd_mcast *m)
{
    if (m == nullptr || m->group_list == nullptr)
        return;
    for_each_group(m->group_list, [](uint32_t g, uint32_t ltl) {
        MC_LOG(QKDEBUG_DEBUG, "qk_l2mcast_config clearing ltl %d for group 0x%x.\n", (int)ltl, g);
        qk_pixm_list_ltl_free(ltl, 0);
    });
    qk_int32hash_tbl_remove_entries(m->group_list);
    qk_platform_fastpath_del_mcast_bd(hwbd);
}

// ---------------------------------------------------------------------------
// Life cycle
// ---------------------------------------------------------------------------

void qk_l2mcasttable_set_group_ptr(qk_bd_mcast *array)
{
    qk_multicast_table = array;
}

uint32_t qk_l2mcasttable_init(void)
{
    if (qk_multicast_table == nullptr) {
        // No array was handed over: the table makes its own.
        qk_multicast_table =
            static_cast<qk_bd_mcast *>(qk_heap_alloc(qk_datapath_heap, QK_MAX_HWBDS * sizeof(qk_bd_mcast)));
        if (qk_multicast_table == nullptr) {
            MC_LOG(QKDEBUG_ERROR, "IGMP_MEM_ALLOC_ERROR %s: Failed to allocate mempool.\n", __func__);
            return (uint32_t)-1;
        }
        memset(qk_multicast_table, 0, QK_MAX_HWBDS * sizeof(qk_bd_mcast));
        l2mcast_own_array = true;
    }
    l2mcast_pool = qk_int32hash_mempool_create("L2MCAST Pool", 4);
    if (l2mcast_pool == nullptr) {
        MC_LOG(QKDEBUG_ERROR, "IGMP_MEM_ALLOC_ERROR %s: Failed to allocate mempool.\n", __func__);
        return (uint32_t)-1;
    }
    qk_mempool_set_max(l2mcast_pool, QK_L2MCAST_POOL_MAX);
    l2mcast_heap = qk_heap_create("L2Mcast heap", QK_L2MCAST_HEAP_INIT, QK_L2MCAST_HEAP_MAX);
    if (l2mcast_heap == nullptr) {
        MC_LOG(QKDEBUG_ERROR, "IGMP_MEM_ALLOC_ERROR %s failed to create L2Mcast heap\n", __func__);
        qk_mempool_destroy(l2mcast_pool);
        l2mcast_pool = nullptr;
        return (uint32_t)-1;
    }
    igmp_snoop_global_state = 1;
    for (uint32_t bd = 1; bd < QK_MAX_HWBDS; bd++) {
        qk_bd_mcast *m = &qk_multicast_table[bd];
        m->snoop_enabled = 1;
        m->group_list = nullptr;
        qk_rwlock_init(&m->lock, QK_LOCK_RANK_ENTRY);
    }
    // Snooping on for every VLAN that has a domain by now.
    uint32_t on = 1;
    for (uint32_t v = 1; v < QK_MAX_HWBDS; v++)
        qk_l2mcast_config(v, &on);
    return 0;
}

void qk_l2mcasttable_exit(void)
{
    if (qk_multicast_table == nullptr)
        return;
    for (uint32_t bd = 1; bd < QK_MAX_HWBDS; bd++) {
        qk_bd_mcast *m = &qk_multicast_table[bd];
        if (m->group_list != nullptr) {
            MC_LOG(QKDEBUG_DEBUG, "Removing P: %p \n", (void *)m->group_list);
            qk_int32hash_tbl_destroy(m->group_list);
        }
        m->group_list = nullptr;
        m->snoop_enabled = 0;
        qk_rwlock_destroy(&m->lock);
    }
    if (l2mcast_pool != nullptr)
        qk_mempool_destroy(l2mcast_pool);
    l2mcast_pool = nullptr;
    if (l2mcast_heap != nullptr)
        qk_heap_destroy(l2mcast_heap, 1);
    l2mcast_heap = nullptr;
    if (l2mcast_own_array)
        qk_heap_free(qk_datapath_heap, qk_multicast_table);
    l2mcast_own_array = false;
    qk_multicast_table = nullptr;
}

// ---------------------------------------------------------------------------
// Per-domain control
// ---------------------------------------------------------------------------

uint32_t qk_l2mcast_config_bd(uint32_t hwbd, const uint32_t *value)
{
    qk_bd_mcast *m = mc_rec(hwbd);
    if (m == nullptr || value == nullptr) {
        MC_LOG(QKDEBUG_ERROR, "IGMP_NULL_PARAMETER %s failed, invalid param.\n", __func__);
        return 1;
    }
    if (*value == 1) {
        MC_LOG(QKDEBUG_DEBUG, "qk_l2mcast_config: Enabling for BD %d...\n", (int)hwbd);
        qk_write_lock(&m->lock);
        if (m->group_list != nullptr) {
            MC_LOG(QKDEBUG_DEBUG, "qk_l2mcast_config: group list exists already for BD %d...\n", (int)hwbd);
            qk_write_unlock(&m->lock);
            return 0;
        }
        MC_LOG(QKDEBUG_DEBUG, "qk_l2mcast_config: creating group_list for BD %d...\n", (int)hwbd);
        m->group_list = qk_int32hash_tbl_create(l2mcast_heap, QK_L2MCAST_BUCKETS, nullptr, 4, l2mcast_pool);
        if (m->group_list == nullptr) {
            qk_write_unlock(&m->lock);
            MC_LOG(QKDEBUG_ERROR, "IGMP_GRP_ALLOC_ERROR %s: cannot create group_list for BD %d.\n", __func__,
                   (int)hwbd);
            return 1;
        }
        __atomic_store_n(&m->snoop_enabled, (uint8_t)1, __ATOMIC_RELAXED);
        qk_write_unlock(&m->lock);
        return 0;
    }
    MC_LOG(QKDEBUG_DEBUG, "qk_l2mcast_config: Disabling for BD %d...\n", (int)hwbd);
    __atomic_store_n(&m->snoop_enabled, (uint8_t)0, __ATOMIC_RELAXED);
    qk_write_lock(&m->lock);
    if (m->group_list != nullptr) {
        qk_l2mcast_remove_groups(hwbd, m);
        MC_LOG(QKDEBUG_DEBUG, "qk_l2mcast_config: Removing P: %p \n", (void *)m->group_list);
        qk_int32hash_tbl_destroy(m->group_list);
        m->group_list = nullptr;
    }
    qk_write_unlock(&m->lock);
    return 0;
}

uint32_t qk_l2mcast_vlan_to_hwbd(uint32_t vlan)
{
    if (vlan == 0 || vlan > QK_BD_MAX_VLAN)
        return 0;
    uint32_t hwbd = qk_vlan_to_hwbd(vlan);
    if (hwbd == 0 || hwbd >= QK_MAX_HWBDS || qk_bd_get_valid_ptr(hwbd) == nullptr)
        return 0;
    return hwbd;
}

uint32_t qk_l2mcast_get_hwbd_snoop_state(uint32_t hwbd)
{
    MC_LOG(QKDEBUG_DEBUG, "qk_l2mcast_get_hwbd_snoop_state: for HWBD %d.\n", (int)hwbd);
    qk_bd_mcast *m = mc_rec(hwbd);
    if (m == nullptr || global_on() != 1)
        return 0;
    qk_read_lock(&m->lock);
    uint32_t on = m->snoop_enabled;
    qk_read_unlock(&m->lock);
    return on;
}

uint32_t qk_l2mcast_group_exist_in_bd(uint32_t vlan)
{
    if (global_on() != 1)
        return 0;
    qk_bd_mcast *m = mc_rec(qk_l2mcast_vlan_to_hwbd(vlan));
    if (m == nullptr || !snoop_on(m))
        return 0;
    qk_read_lock(&m->lock);
    uint32_t ltl = 0;
    uint32_t found = m->group_list != nullptr && qk_int32hash_tbl_read(m->group_list, 0, &ltl) == 0;
    qk_read_unlock(&m->lock);
    return found;
}

uint32_t qk_l2mcast_group_ltl(uint32_t vlan, uint32_t group, uint32_t *ltl)
{
    *ltl = 0;
    qk_bd_mcast *m = mc_rec(qk_l2mcast_vlan_to_hwbd(vlan & 0xffff));
    if (m == nullptr)
        return 1;
    qk_read_lock(&m->lock);
    uint32_t r = 1;
    if (m->group_list != nullptr && qk_int32hash_tbl_read(m->group_list, group, ltl) == 0 && *ltl != 0)
        r = 0;
    qk_read_unlock(&m->lock);
    return r;
}

int32_t qk_l2mcast_del_group(uint32_t swbd, uint32_t group)
{
    uint32_t hwbd = swbd_to_hwbd(swbd);
    qk_bd_mcast *m = mc_rec(hwbd);
    if (m == nullptr) {
        MC_LOG(QKDEBUG_ERROR, "IGMP_NULL_PARAMETER %s failed, invalid param.\n", __func__);
        return -1;
    }
    qk_write_lock(&m->lock);
    if (m->group_list == nullptr) {
        qk_write_unlock(&m->lock);
        MC_LOG(QKDEBUG_ERROR, "IGMP_NULL_GRP_LIST %s: group list is NULL for BD %d\n", __func__, (int)hwbd);
        return -1;
    }
    MC_LOG(QKDEBUG_DEBUG, "qk_del_group: clear group %d.%d.%d.%d SWBD %d (HWBD %d)\n", IP4(group), (int)swbd,
           (int)hwbd);
    bool was = drop_group(m, group);
    qk_write_unlock(&m->lock);
    if (was) {
        MC_LOG(QKDEBUG_DEBUG, "Send not. to clear group 0x%x from BD %d.\n", group, (int)swbd);
        uint32_t payload[2] = {swbd, group};
        qk_dp_send_notify(MC_NOTIF_GROUP_CLEARED, payload, sizeof(payload));
    }
    qk_platform_fastpath_del_mcastip(hwbd, group);
    return 0;
}

// ---------------------------------------------------------------------------
// Operations
// ---------------------------------------------------------------------------

uint32_t qk_l2mcast_config(uint32_t vlan, void *buf)
{
    uint32_t hwbd = qk_l2mcast_vlan_to_hwbd(vlan);
    if (hwbd == 0) {
        MC_LOG(QKDEBUG_DEBUG, "qk_l2mcast_config: Can't get BD for VLAN#%d\n", (int)vlan);
        return 1;
    }
    MC_LOG(QKDEBUG_DEBUG, "qk_l2mcast_config: VLAN#%d -> BD#%d.\n", (int)vlan, (int)hwbd);
    return qk_l2mcast_config_bd(hwbd, static_cast<uint32_t *>(buf));
}

uint32_t qk_group_get_ltl(uint32_t group, void *buf)
{
    auto *req = static_cast<qk_group_ltl_req *>(buf);
    if (req == nullptr) {
        MC_LOG(QKDEBUG_ERROR, "IGMP_NULL_PARAMETER qk_group_get_ltl, NULL parameter\n");
        return 1;
    }
    uint32_t vlan = req->vlan & 0xffff;
    MC_LOG(QKDEBUG_DEBUG, "qk_group_get_ltl(0x%08x, %d)\n", group, (int)vlan);
    qk_bd_mcast *m = mc_rec(qk_l2mcast_vlan_to_hwbd(vlan));
    if (m == nullptr) {
        MC_LOG(QKDEBUG_ERROR, "qk_group_get_ltl failed, NULL bd_mcast info\n");
        return 1;
    }
    qk_read_lock(&m->lock);
    if (m->group_list == nullptr) {
        qk_read_unlock(&m->lock);
        MC_LOG(QKDEBUG_ERROR, "qk_group_get_ltl failed, NULL bd_mcast info\n");
        return 1;
    }
    uint32_t ltl = 0;
    int absent = qk_int32hash_tbl_read(m->group_list, group, &ltl);
    qk_read_unlock(&m->lock);
    if (absent == 0 && ltl != 0) {
        req->ltl = ltl;
        MC_LOG(QKDEBUG_DEBUG, "qk_group_get_ltl: returning ltl %d\n", (int)ltl);
        return 0;
    }
    if (absent != 0) {
        req->ltl = 0;
        MC_LOG(QKDEBUG_DEBUG, "qk_group_get_ltl: can't find group 0x%08x in BD %d)\n", group, (int)vlan);
    }
    return 1;
}

uint32_t qk_l2mcast_set_group(uint32_t swbd, void *buf, uint32_t *count)
{
    uint32_t hwbd = swbd_to_hwbd(swbd);
    qk_bd_mcast *m = mc_rec(hwbd);
    auto *req = static_cast<qk_l2mcast_group_req *>(buf);
    if (m == nullptr || req == nullptr || count == nullptr || *count < sizeof(qk_l2mcast_group_req)) {
        MC_LOG(QKDEBUG_ERROR, "IGMP_NULL_PARAMETER %s failed, invalid param.\n", __func__);
        return 1;
    }
    uint32_t group = req->group;
    MC_LOG(QKDEBUG_DEBUG, "qk_set_group: SWBD %d (HWBD %d), group: %d.%d.%d.%d, %d mems\n", (int)swbd, (int)hwbd,
           IP4(group), (int)req->count);
    if (*count < sizeof(qk_l2mcast_group_req) + 4u * req->count) {
        MC_LOG(QKDEBUG_ERROR, "IGMP_PARAM_SIZE_MISMATCH %s: wrong data size %d for BD %d\n", __func__, (int)*count,
               (int)hwbd);
        return 1;
    }
    qk_bd *bdp = qk_bd_get_valid_ptr(hwbd);
    uint32_t vlan = bdp != nullptr && qk_bd_type(bdp) == QK_BD_TYPE_VLAN ? qk_bd_vlan(bdp) : 0;
    qk_write_lock(&m->lock);
    if (m->group_list == nullptr) {
        qk_write_unlock(&m->lock);
        MC_LOG(QKDEBUG_ERROR, "IGMP_NULL_GRP_LIST %s: group list is NULL for BD %d\n", __func__, (int)hwbd);
        return 1;
    }
    if (req->count > 0) {
        if (group != 0 && qk_br_port_ops.vxlan_is_mcast_vlan(vlan) && qk_br_port_ops.vxlan_is_group_ip(group)) {
            qk_write_unlock(&m->lock);
            MC_LOG(QKDEBUG_DEBUG, "qk_set_group:ignore VXLAN group %d.%d.%d.%d VLAN %d (BD %d)\n", IP4(group),
                   (int)vlan, (int)hwbd);
            return 0;
        }
        uint32_t ltl = 0;
        if (qk_int32hash_tbl_read(m->group_list, group, &ltl) != 0) {
            qk_pixm_list_ltl_alloc(0, &ltl);
            if (ltl == 0) {
                qk_write_unlock(&m->lock);
                MC_LOG(QKDEBUG_ERROR, "IGMP_LTL_ALLOC_ERROR qk_set_ltl: cant create LTL for grp %d.%d.%d.%d on BD %d\n",
                       IP4(group), (int)hwbd);
                return 1;
            }
            MC_LOG(QKDEBUG_DEBUG, "qk_set_ltl: set grp %d.%d.%d.%d LTL to %d on BD %d\n", IP4(group), (int)ltl,
                   (int)hwbd);
            if (qk_int32hash_tbl_add(m->group_list, group, &ltl) != 0) {
                // The group's entry could not be stored: without it the LTL
                // would never be found nor freed.
                qk_pixm_list_ltl_free(ltl, 0);
                qk_write_unlock(&m->lock);
                MC_LOG(QKDEBUG_ERROR, "IGMP_GRP_ALLOC_ERROR %s: cannot add group %d.%d.%d.%d to BD %d.\n", __func__,
                       IP4(group), (int)hwbd);
                return 1;
            }
            update_flows(hwbd, group, ltl, req->members, req->count);
        } else {
            update_flows(hwbd, group, ltl, req->members, req->count);
            MC_LOG(QKDEBUG_DEBUG, "qk_set_ltl: grp %d.%d.%d.%d has LTL %d on BD %d\n", IP4(group), (int)ltl,
                   (int)hwbd);
            qk_pixm_clear_list_entry(ltl, 0);
        }
        qk_pixm_lltl_clear_dirty_bit(ltl);
        for (uint32_t i = 0; i < req->count; i++) {
            MC_LOG(QKDEBUG_DEBUG, "qk_set_ltl: adding %d to grp %d.%d.%d.%d on BD %d\n", (int)req->members[i],
                   IP4(group), (int)hwbd);
            qk_pixm_add_list_entry(ltl, req->members[i], 0);
        }
        uint32_t def = 0;
        if (qk_int32hash_tbl_read(m->group_list, 0, &def) == 0) {
            uint32_t r = qk_pixm_next_list_entry(def, 0, 0);
            if (r != 0) {
                MC_LOG(QKDEBUG_DEBUG, "qk_group_set_ltl: Adding r_ltl %d to the list.\n", (int)r);
                qk_pixm_add_list_entry(ltl, r, 0);
            }
        }
    } else if (req->source_specific != 0) {
        MC_LOG(QKDEBUG_DEBUG, "qk_set_group:ignoring delete for source-specific group %d.%d.%d.%d.\n", IP4(group));
    } else {
        MC_LOG(QKDEBUG_DEBUG, "qk_set_group:clear group %d.%d.%d.%d SWBD %d (HWBD %d)\n", IP4(group), (int)swbd,
               (int)hwbd);
        drop_group(m, group);
        if (group != 0)
            qk_platform_fastpath_del_mcastip(hwbd, group);
        else
            qk_platform_fastpath_del_mcast_bd(hwbd);
    }
    qk_write_unlock(&m->lock);
    return 0;
}

namespace {

// Runs fn(hwbd, record) under the write lock of every domain that snoops and
// has a table.
template <typename F>
void for_each_snooping_bd(F fn)
{
    for (uint32_t bd = 1; bd < QK_MAX_HWBDS; bd++) {
        qk_bd_mcast *m = mc_rec(bd);
        if (m == nullptr || !snoop_on(m))
            continue;
        qk_write_lock(&m->lock);
        if (m->group_list != nullptr)
            fn(bd, m);
        qk_write_unlock(&m->lock);
    }
}

}  // namespace

uint32_t qk_l2mcast_cleanup(uint32_t)
{
    MC_LOG(QKDEBUG_DEBUG, "qk_l2mcast_cleanup: Clearing all IGMP groups...\n");
    for_each_snooping_bd([](uint32_t, qk_bd_mcast *m) {
        for_each_group(m->group_list, [](uint32_t g, uint32_t ltl) {
            MC_LOG(QKDEBUG_DEBUG, "qk_l2mcast_cleanup: clean-up group %x, ltl=%x\n", g, ltl);
            qk_pixm_list_ltl_free(ltl, 0);
        });
        qk_int32hash_tbl_remove_entries(m->group_list);
    });
    return 0;
}

uint32_t qk_l2mcast_reconnect_end(uint32_t)
{
    MC_LOG(QKDEBUG_DEBUG, "qk_l2mcast_reconnect_end... \n");
    for_each_snooping_bd([](uint32_t, qk_bd_mcast *m) {
        uint32_t dirty[64];
        uint32_t n = 0;
        bool more = true;
        while (more) {
            // Collect, then remove: the walk does not survive removals.
            n = 0;
            more = false;
            for_each_group(m->group_list, [&](uint32_t g, uint32_t ltl) {
                if (ltl >= QK_MD_FIRST_LTL && ltl <= QK_MD_LAST_LTL && qk_pixm_lltl_is_dirty(ltl)) {
                    if (n < 64)
                        dirty[n++] = g;
                    else
                        more = true;
                }
            });
            for (uint32_t i = 0; i < n; i++) {
                uint32_t ltl = 0;
                qk_int32hash_tbl_read(m->group_list, dirty[i], &ltl);
                MC_LOG(QKDEBUG_DEBUG, "qk_l2mcast_reconnect_end removing dirty ltl %d and group 0x%x\n", (int)ltl,
                       dirty[i]);
                drop_group(m, dirty[i]);
            }
        }
    });
    return 0;
}

uint32_t qk_l2mcast_config_list(uint32_t on, void *buf, uint32_t *count)
{
    // The VLAN set: its size word, then VLAN n in the bitset bit n.
    auto *set = static_cast<bmp4096 *>(buf);
    if (set == nullptr || count == nullptr) {
        MC_LOG(QKDEBUG_ERROR, "IGMP_NULL_PARAMETER %s: invalid input \n", __func__);
        return 2;
    }
    if (*count != QK_L2MCAST_VLAN_BITMAP) {
        MC_LOG(QKDEBUG_ERROR, "IGMP_PARAM_SIZE_MISMATCH Invalid VLAN bitmap size\n");
        return 2;
    }
    uint32_t value = on != 0 ? 1 : 0;
    for (uint32_t v = 1; v <= 4095; v++) {
        if (!bmp4096_is_bit_set(set, (int)v))
            continue;
        if (qk_l2mcast_config(v, &value) != 0)
            bmp4096_clear_bit(set, (int)v);
    }
    return 0;
}

uint32_t qk_l2mcast_mod_ins_start(uint32_t)
{
    MC_LOG(QKDEBUG_DEBUG, "qk_l2mcast_mod_ins_start... \n");
    for_each_snooping_bd([](uint32_t, qk_bd_mcast *m) {
        for_each_group(m->group_list, [](uint32_t g, uint32_t ltl) {
            MC_LOG(QKDEBUG_DEBUG, "qk_l2mcast_mod_ins_start setting ltl %d for group 0x%x dirty \n", (int)ltl, g);
            qk_pixm_lltl_set_dirty_bit(ltl);
        });
    });
    return 0;
}

uint32_t qk_l2mcast_get_config(uint32_t vlan, void *buf)
{
    uint32_t hwbd = qk_l2mcast_vlan_to_hwbd(vlan);
    MC_LOG(QKDEBUG_DEBUG, "qk_l2mcast_get_config: for VLAN %d (HWBD %d).\n", (int)vlan, (int)hwbd);
    qk_bd_mcast *m = mc_rec(hwbd);
    if (m == nullptr || buf == nullptr) {
        MC_LOG(QKDEBUG_ERROR, "IGMP_NULL_PARAMETER %s failed, invalid param.\n", __func__);
        return 1;
    }
    qk_read_lock(&m->lock);
    *static_cast<uint32_t *>(buf) = m->snoop_enabled;
    qk_read_unlock(&m->lock);
    return 0;
}

uint32_t qk_get_next_vlan_v4_group(uint32_t vlan, void *buf)
{
    qk_bd_mcast *m = mc_rec(qk_l2mcast_vlan_to_hwbd(vlan));
    uint32_t *io = static_cast<uint32_t *>(buf);
    if (m == nullptr || io == nullptr) {
        MC_LOG(QKDEBUG_ERROR, "IGMP_NULL_PARAMETER %s failed, invalid param.\n", __func__);
        return 2;
    }
    uint32_t prev = *io;
    MC_LOG(QKDEBUG_DEBUG, "qk_get_next_vlan_v4_group(%d, %d.%d.%d.%d)\n", (int)vlan, IP4(prev));
    *io = 0;
    uint32_t answer = 0;
    qk_read_lock(&m->lock);
    if (m->group_list != nullptr) {
        for (uint32_t b = 0; b < m->group_list->count && answer == 0; b++) {
            qk_int32_list_t *l = &m->group_list->buckets[b];
            if (prev != 0) {
                if (!qk_int32_list_find(l, prev))
                    continue;
                answer = qk_int32_list_find_next(l, prev);
                if (answer == 0)
                    prev = 0;
                continue;
            }
            answer = qk_int32_list_find_next(l, 0);
        }
    }
    qk_read_unlock(&m->lock);
    if (answer == 0) {
        MC_LOG(QKDEBUG_DEBUG, "next_group == 0, returned QK_DPA_STATUS_NOENT\n");
        return 3;
    }
    *io = answer;
    MC_LOG(QKDEBUG_DEBUG, "Next group %d.%d.%d.%d\n", IP4(answer));
    return 0;
}

uint32_t qk_l2mcast_global_config(uint32_t, void *buf)
{
    uint32_t on = *static_cast<uint32_t *>(buf);
    MC_LOG(QKDEBUG_DEBUG, "qk_l2mcast_global_config: Set global IGMP Snoop: %d\n", (int)on);
    if (on == 0) {
        __atomic_store_n(&igmp_snoop_global_state, (uint8_t)0, __ATOMIC_RELAXED);
        for (uint32_t bd = 1; bd < QK_MAX_HWBDS; bd++) {
            qk_bd_mcast *m = mc_rec(bd);
            if (m == nullptr)
                continue;
            qk_write_lock(&m->lock);
            qk_l2mcast_remove_groups(bd, m);
            qk_write_unlock(&m->lock);
        }
    } else {
        __atomic_store_n(&igmp_snoop_global_state, (uint8_t)1, __ATOMIC_RELAXED);
        for (uint32_t bd = 1; bd < QK_MAX_HWBDS; bd++)
            qk_platform_fastpath_del_mcast_bd(bd);
    }
    return 0;
}

uint32_t qk_l2mcast_get_global_config(uint32_t, void *buf)
{
    if (buf == nullptr) {
        MC_LOG(QKDEBUG_ERROR, "qk_l2mcast_get_global_config: NULL param.\n");
        return 1;
    }
    *static_cast<uint32_t *>(buf) = global_on();
    return 0;
}

uint32_t qk_l2mcast_del_groups(uint32_t swbd, void *buf, uint32_t *count)
{
    uint32_t hwbd = swbd_to_hwbd(swbd);
    qk_bd_mcast *m = mc_rec(hwbd);
    auto *req = static_cast<qk_l2mcast_del_req *>(buf);
    if (m == nullptr || req == nullptr || count == nullptr || *count < sizeof(qk_l2mcast_del_req)) {
        MC_LOG(QKDEBUG_ERROR, "IGMP_NULL_PARAMETER %s failed, invalid param.\n", __func__);
        return 1;
    }
    MC_LOG(QKDEBUG_DEBUG, "qk_del_groups: SWBD %d, deleting %d groups\n", (int)swbd, (int)req->count);
    if ((uint64_t)*count < sizeof(qk_l2mcast_del_req) + 4ull * req->count) {
        MC_LOG(QKDEBUG_ERROR, "IGMP_PARAM_SIZE_MISMATCH %s: wrong data size %d for BD %d\n", __func__, (int)*count,
               (int)hwbd);
        return 1;
    }
    qk_write_lock(&m->lock);
    if (m->group_list == nullptr) {
        qk_write_unlock(&m->lock);
        MC_LOG(QKDEBUG_ERROR, "IGMP_NULL_GRP_LIST %s: group list is NULL for BD %d\n", __func__, (int)hwbd);
        return 1;
    }
    bool last_found = true;
    for (uint32_t i = 0; i < req->count; i++) {
        MC_LOG(QKDEBUG_DEBUG, "qk_del_groups: clear group %d.%d.%d.%d SWBD %d (HWBD %d)\n", IP4(req->groups[i]),
               (int)swbd, (int)hwbd);
        last_found = drop_group(m, req->groups[i]);
    }
    qk_platform_fastpath_del_mcastip(hwbd, 0);
    qk_write_unlock(&m->lock);
    return last_found ? 0 : 1;
}

uint32_t qk_l2mcast_set_igmp_version(uint32_t swbd, void *buf)
{
    uint32_t hwbd = swbd_to_hwbd(swbd);
    qk_bd_mcast *m = mc_rec(hwbd);
    if (m == nullptr || buf == nullptr) {
        MC_LOG(QKDEBUG_ERROR, "IGMP_NULL_PARAMETER %s failed, invalid param.\n", __func__);
        return 1;
    }
    uint32_t version = *static_cast<uint32_t *>(buf);
    MC_LOG(QKDEBUG_DEBUG, "Update IGMP version for swbd(%d), hwbd(%d), version-- %d\n", (int)swbd, (int)hwbd,
           (int)version);
    __atomic_store_n(&m->igmp_version, (uint8_t)version, __ATOMIC_RELAXED);
    return 0;
}

uint32_t qk_igmp_snoop_remove_port_from_bd(uint32_t bd, uint32_t ltl)
{
    if (qk_l2mcast_group_exist_in_bd(bd)) {
        MC_LOG(QKDEBUG_DEBUG, "Send notif. for ltl %d leaving BD %d.\n", (int)ltl, (int)bd);
        qk_igmp_port_leave_notif n{bd, ltl};
        qk_dp_send_notify(37u, &n, sizeof(n));
    } else {
        MC_LOG(QKDEBUG_DEBUG, "Ignore notif. for ltl %d leaving BD %d.\n", (int)ltl, (int)bd);
    }
    return 0;
}
