// VLAN-to-VXLAN maps of a virtual port: the VLAN-indexed array of software
// BDs and the software-BD-to-VLAN hash that the egress stage looks up per
// frame, their installation and removal, the lookups, and the VXLAN-gateway
// map of an uplink.
//
// The frame path reads both structures without a lock: the writer unpublishes
// them under qk_vxlan_trunk_cfg_lock and frees them through the deferred free.
#include <cstring>

#include "bridge/qk_bd.h"
#include "platform/qk_defer.h"
#include "hostport/qk_hostport.h"
#include "porttable/qk_port_addr.h"
#include "porttable/qk_porttable_ops.h"
#include "qk_hash.h"
#include "qk_heap.h"
#include "qk_log.h"
#include "qk_mempool.h"
#include "qkdebug_flags.h"
#include "qk_binheap.h"
#include "qk_byteorder.h"

namespace {

constexpr uint32_t QK_VLAN_SWBD_MAP_BYTES = QK_VLAN_COUNT * sizeof(uint32_t);
static_assert(QK_VLAN_SWBD_MAP_BYTES == 16384);

// Entries of every port's map hash: 4 data bytes (the VLAN).
qk_mempool_t *qk_vxlan_map_pool;

struct map_entry_t {
    uint32_t vlan;
    uint32_t swbd;
    uint32_t del;
};

qk_int32hash_tbl_t *map_hash(const qk_port_entry_t *e)
{
    return static_cast<qk_int32hash_tbl_t *>(qk_port_ld(e->vxlan_map_hash));
}

qk_int32hash_tbl_t *create_map_hash(void)
{
    if (!qk_vxlan_map_pool) {
        qk_vxlan_map_pool = qk_int32hash_mempool_create("VxlanMap", sizeof(uint32_t));
        if (!qk_vxlan_map_pool)
            return nullptr;
    }
    return qk_int32hash_tbl_create(qk_datapath_heap, QK_VXLAN_MAP_BUCKETS, nullptr, sizeof(uint32_t),
                                   qk_vxlan_map_pool);
}

// The valid segment domain of a HWBD (a domain with a multicast group),
// null for any other.
qk_bd *mcast_segment(uint32_t hwbd)
{
    qk_bd *bdp = hwbd != 0 && hwbd < QK_MAX_HWBDS ? qk_bd_get_valid_ptr(hwbd) : nullptr;
    return bdp && qk_bd_type(bdp) == QK_BD_TYPE_SEGMENT ? bdp : nullptr;
}

// Another VLAN of the port mapped to the software BD, 0 when none.
uint32_t other_vlan_of(const uint32_t *map, uint32_t swbd, uint32_t vlan)
{
    for (uint32_t v = 1; map && v < QK_VLAN_COUNT; v++)
        if (v != vlan && __atomic_load_n(&map[v], __ATOMIC_RELAXED) == swbd)
            return v;
    return 0;
}

// The VLAN leaves the software BD: the reverse entry names another VLAN
// still mapped to it, or goes. True when such a VLAN is left.
bool release_reverse(qk_int32hash_tbl_t *hash, const uint32_t *map, uint32_t swbd, uint32_t vlan)
{
    uint32_t other = other_vlan_of(map, swbd, vlan);
    if (!hash)
        return other != 0;
    if (!other) {
        qk_port_vxlan_vlan_mapping_entry_remove(hash, swbd);
        return false;
    }
    if (qk_port_vlan_vxlan_mapping_node_lookup(hash, swbd) == vlan)
        qk_port_vxlan_vlan_mapping_entry_insert(hash, other, swbd);
    return true;
}

// 0 applied, 1 out of memory.
uint32_t add_mapping(qk_port_entry_t *e, uint32_t ltl, uint32_t vlan, uint32_t swbd)
{
    uint32_t *map = qk_port_ld(e->vlan_swbd_map);
    if (!map) {
        QK_PTBL_DBG("%s: Mapping create first time for port\n", __func__);
        map = static_cast<uint32_t *>(qk_heap_alloc(qk_datapath_heap, QK_VLAN_SWBD_MAP_BYTES));
        if (!map) {
            QK_PTBL_ERR("PORTTABLE_NO_MEM %s: Error in alloc from heap\n", __func__);
            return 1;
        }
        memset(map, 0, QK_VLAN_SWBD_MAP_BYTES);
        qk_port_st(e->vlan_swbd_map, map);
    }
    qk_int32hash_tbl_t *hash = map_hash(e);
    if (!hash) {
        hash = create_map_hash();
        if (!hash) {
            QK_PTBL_LOG(QKDEBUG_ERROR, "%s: Error in alloc from datapath heap\n", __func__);
            if (e->vxlan_map_count == 0)
                qk_port_vxlan_map_unpublish(e);
            return 1;
        }
        qk_port_st(e->vxlan_map_hash, (void *)hash);
    } else {
        QK_PTBL_DBG("Allocated memory for b2d hashtable\n");
    }
    // A VLAN counts once; a VLAN mapped again to another software BD gives
    // up its old reverse entry.
    uint32_t old = __atomic_load_n(&map[vlan], __ATOMIC_RELAXED);
    __atomic_store_n(&map[vlan], swbd, __ATOMIC_RELAXED);
    if (old == 0)
        qk_port_st(e->vxlan_map_count, e->vxlan_map_count + 1);
    else if (old != swbd)
        release_reverse(hash, map, old, vlan);
    qk_port_vxlan_vlan_mapping_entry_insert(hash, vlan, swbd);

    uint32_t hwbd = qk_swbd_to_hwbd(swbd);
    if (hwbd != 0 && !e->multi_mac_capable) {
        QK_PTBL_DBG("%s: Sending mac_learn, for ltl %d vlan %d\n", __func__, (int)ltl, (int)vlan);
        qk_port_mac_move_and_learn_for_single_mapped_bd(ltl, e->mac_addr, hwbd, vlan, 1);
    } else {
        QK_PTBL_DBG("%s: Mapping received for un-created swbd  or applied on a multi-mac port.  not sending "
                    "mac_learn, for ltl %d vlan %d\n",
                    __func__, (int)ltl, (int)vlan);
    }
    if (hwbd != 0) {
        QK_PTBL_DBG("dpa_qk_add_bd_port(%d, %d)\n", (int)hwbd, (int)ltl);
        uint32_t l = ltl;
        qk_add_bd_port(hwbd, &l);
    }
    // A segment in multicast mode: its group is joined now that a mapping
    // uses the domain.
    if (qk_bd *bdp = mcast_segment(hwbd)) {
        if (__atomic_load_n(&bdp->vxlan_mode, __ATOMIC_RELAXED) == 0) {
            uint32_t group = bdp->group;
            qk_segbd_join_mcast_group(group);
            QK_PTBL_DBG("%s: Joined Mcast Group %u.%u.%u.%u on BD %d\n", __func__, group >> 24, (group >> 16) & 0xff,
                        (group >> 8) & 0xff, group & 0xff, (int)hwbd);
        }
    } else {
        QK_PTBL_DBG("%s: Force mcast join on invalid BD\n", __func__);
    }
    return 0;
}

void delete_mapping(qk_port_entry_t *e, uint32_t ltl, uint32_t vlan)
{
    QK_PTBL_DBG("Mapping delete config received\n");
    uint32_t *map = qk_port_ld(e->vlan_swbd_map);
    // Only a mapped VLAN is a removal.
    uint32_t swbd = map ? __atomic_load_n(&map[vlan], __ATOMIC_RELAXED) : 0;
    if (e->vxlan_map_count == 0 || swbd == 0)
        return;
    qk_port_st(e->vxlan_map_count, e->vxlan_map_count - 1);
    __atomic_store_n(&map[vlan], 0u, __ATOMIC_RELAXED);
    // Another VLAN still mapped to the software BD keeps the port in its
    // domain and its address learned there.
    if (release_reverse(map_hash(e), map, swbd, vlan))
        return;
    uint32_t hwbd = qk_swbd_to_hwbd(swbd);
    if (hwbd == 0)
        return;
    if (!e->multi_mac_capable) {
        QK_PTBL_DBG("%s: Sending mac_unlearn, for ltl %d vlan %d\n", __func__, (int)ltl, (int)vlan);
        qk_port_mac_unlearn_for_mapped_bd(ltl, e->mac_addr, hwbd);
    }
    if (hwbd == e->access_hw_bd) {
        QK_PTBL_DBG("Not removing ltl %d in HWBD %d same of Access BD\n", (int)ltl, (int)hwbd);
    } else {
        QK_PTBL_DBG("removing ltl %d from HWBD %d\n", (int)ltl, (int)hwbd);
        uint32_t l = ltl;
        qk_remove_bd_port(hwbd, &l);
    }
    // The group is left once no port or mapping of any domain uses it; the
    // domain's own remaining ports count too, so a segment still in use
    // keeps receiving.
    if (qk_bd *bdp = mcast_segment(hwbd))
        qk_segbd_leave_mcast_group(hwbd, bdp->group, 0);
}

}  // namespace

uint32_t qk_vxlan_map_init(void)
{
    return 0;
}

void qk_vxlan_map_exit(void)
{
    if (qk_vxlan_map_pool) {
        // Hashes still deferred give their entries back first.
        qk_dp_defer_barrier();
        qk_mempool_destroy(qk_vxlan_map_pool);
        qk_vxlan_map_pool = nullptr;
    }
}

uint32_t qk_port_vxlan_vlan_mapping_entry_insert(qk_int32hash_tbl_t *hash, uint32_t vlan, uint32_t swbd)
{
    QK_PTBL_DBG("%s: Add entry (sw_bd = %d <--> vlan = %d) into Mapping table.\n", __func__, (int)swbd, (int)vlan);
    if (qk_int32hash_tbl_add(hash, swbd, &vlan) != 0)
        QK_PTBL_ERR("BD_SWBD_MAP %s: Could not add mapping of vxlan %d to vlan %d\n", __func__, (int)swbd, (int)vlan);
    return 0;
}

uint32_t qk_port_vxlan_vlan_mapping_entry_remove(qk_int32hash_tbl_t *hash, uint32_t swbd)
{
    return qk_int32hash_tbl_remove(hash, swbd) == 0 ? 0 : (uint32_t)-1;
}

uint32_t qk_port_vlan_vxlan_mapping_node_lookup(qk_int32hash_tbl_t *hash, uint32_t swbd)
{
    if (!hash) {
        QK_PTBL_LOG(QKDEBUG_ERROR, "%s:Hash table is null! returning.\n", __func__);
        return 0;
    }
    uint32_t vlan = 0;
    if (qk_int32hash_tbl_read(hash, swbd, &vlan) != 0) {
        QK_PTBL_DBG("%s:Did not find a match for swbd %d\n", __func__, (int)swbd);
        return 0;
    }
    return vlan;
}

// The record: u32 LTL, u32 count, count entries of {VLAN, software BD,
// delete flag}, little-endian; `length` bounds what is read.
uint32_t qk_set_port_vlan_vxlan_mappings(const void *record, uint32_t length)
{
    if (!record || length < QK_VXLAN_MAP_HEADER_SIZE)
        return 0;
    const uint8_t *p = static_cast<const uint8_t *>(record);
    uint32_t ltl = qk_get_le32(p), n = qk_get_le32(p + 4);
    QK_PTBL_DBG("%s: Received for: ifindex <%d>\n", __func__, (int)ltl);
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e) {
        QK_PTBL_LOG(QKDEBUG_INFO, "%s: No Port Entry Found for LTL\n", __func__);
        return 0;
    }
    if (!qk_ltl_is_veth(ltl)) {
        QK_PTBL_LOG(QKDEBUG_INFO, "%s: This is not a virtual port.. skip the config\n", __func__);
        return 0;
    }
    uint32_t fit = (length - QK_VXLAN_MAP_HEADER_SIZE) / QK_VXLAN_MAP_ENTRY_SIZE;
    if (n > fit)
        n = fit;
    for (uint32_t i = 0; i < n; i++) {
        const uint8_t *q = p + QK_VXLAN_MAP_HEADER_SIZE + i * QK_VXLAN_MAP_ENTRY_SIZE;
        map_entry_t m{qk_get_le32(q), qk_get_le32(q + 4), qk_get_le32(q + 8)};
        if (m.vlan >= QK_VLAN_COUNT) {
            QK_PTBL_ERR("PORTTABLE_INV_ARGS %s: VLAN %u out of range for ltl %d\n", __func__, m.vlan, (int)ltl);
            continue;
        }
        if (m.del == 0) {
            if (m.swbd == 0) {
                QK_PTBL_ERR("PORTTABLE_INV_ARGS %s: no software BD for ltl %d vlan %d\n", __func__, (int)ltl,
                            (int)m.vlan);
                continue;
            }
            if (add_mapping(e, ltl, m.vlan, m.swbd) != 0)
                return 1;
        } else {
            delete_mapping(e, ltl, m.vlan);
        }
        QK_PTBL_DBG("Total Mappings %d\n", (int)e->vxlan_map_count);
        if (e->vxlan_map_count == 0)
            qk_port_vxlan_map_unpublish(e);
    }
    return 0;
}

uint32_t qk_create_encap_prof_mappings(uint32_t, void *buf, uint32_t *count)
{
    if (!buf || !count || *count == 0) {
        QK_PTBL_ERR("%s Invalid args from DPA\n", __func__);
        return QK_PT_INVALID;
    }
    uint32_t len = *count;
    const uint8_t *p = static_cast<const uint8_t *>(buf);
    // The count is checked against the length by division, so that a huge
    // count cannot wrap the product.
    uint32_t n = len >= QK_VXLAN_MAP_HEADER_SIZE ? qk_get_le32(p + 4) : 0;
    if (len < QK_VXLAN_MAP_HEADER_SIZE || (len - QK_VXLAN_MAP_HEADER_SIZE) % QK_VXLAN_MAP_ENTRY_SIZE != 0 ||
        n != (len - QK_VXLAN_MAP_HEADER_SIZE) / QK_VXLAN_MAP_ENTRY_SIZE) {
        QK_PTBL_ERR("%s: Insufficient size of struct ptr passed\n", __func__);
        return QK_PT_FAIL;
    }
    QK_PTBL_DBG("%s, Total Received num_mappings:%d for LTL:%d\n", __func__, (int)n, (int)qk_get_le32(p));
    qk_set_port_vlan_vxlan_mappings(buf, len);
    return QK_PT_OK;
}

uint32_t qk_set_port_vlan_vxlan_mapping(uint32_t, void *, uint32_t *)
{
    return QK_PT_OK;
}

uint32_t qk_get_ltl_vlan_vxlan_flag(uint32_t key, uint32_t *count)
{
    if (!count || key > QK_PORT_LTL_MAX)
        return QK_PT_INVALID;
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(key);
    if (!e)
        return QK_PT_INVALID;
    *count = e->vxlan_map_count;
    return QK_PT_OK;
}

uint32_t qk_get_vlan_vxlan_mapping(uint32_t key, void *vlan_buf, void *info_buf)
{
    if (!vlan_buf || !info_buf || key > QK_PORT_LTL_MAX)
        return QK_PT_INVALID;
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(key);
    if (!e)
        return QK_PT_INVALID;
    uint32_t vlan;
    memcpy(&vlan, vlan_buf, 4);
    uint32_t *map = qk_port_ld(e->vlan_swbd_map);
    uint32_t swbd = map && vlan < QK_VLAN_COUNT ? __atomic_load_n(&map[vlan], __ATOMIC_RELAXED) : 0;
    if (swbd == 0) {
        QK_PTBL_DBG("no mapping present for vlan %d.\n", (int)vlan);
        return QK_PT_INVALID;
    }
    uint32_t hwbd = qk_swbd_to_hwbd(swbd);
    qk_bd *bdp = nullptr;
    if (hwbd != 0 && !QK_PT_ASSERT(hwbd < QK_MAX_HWBDS, "hwbd < QK_MAX_HWBDS"))
        bdp = qk_bd_get_valid_ptr(hwbd);
    if (!bdp) {
        QK_PTBL_DBG("no valid bd pointer.\n");
        return QK_PT_NOPORT;
    }
    auto *info = static_cast<qk_bd_info *>(info_buf);
    info->seg_id = bdp->seg_id;
    size_t n = strnlen(bdp->name, QK_BD_NAME_LEN - 2);
    memcpy(info->name, bdp->name, n);
    info->name[n] = 0;
    info->name[QK_BD_NAME_LEN - 1] = 0;
    return QK_PT_OK;
}

uint32_t qk_set_port_vlan_vxlan_map(uint32_t ltl, const uint32_t *table)
{
    if (!table) {
        QK_PTBL_LOG(QKDEBUG_ERROR, "%s: vlan_vxlan_map is NULL\n", __func__);
        return QK_PT_INVALID;
    }
    if (!qk_ltl_is_uplink(ltl)) {
        QK_PTBL_LOG(QKDEBUG_INFO, "%s: This is not a physical port.. skip the config ltl: %d\n", __func__, (int)ltl);
        return QK_PT_OK;
    }
    if (qk_get_uplink_link_state(ltl) != 1) {
        QK_PTBL_LOG(QKDEBUG_INFO, "%s: Physical port (%d) is not up.. skip the config\n", __func__, (int)ltl);
        return QK_PT_OK;
    }
    QK_PTBL_DBG("%s: This is a physical port.. config ltl: %d\n", __func__, (int)ltl);
    uint32_t size = QK_VLAN_VXLAN_GW_MAP_ENTRIES * sizeof(uint32_t);
    if (qk_porttable_ops.qzgw_hr_map(ltl, const_cast<uint32_t *>(table), &size) != 0)
        QK_PTBL_LOG(QKDEBUG_ERROR, "%s: Could not program SWBD Mapping Table\n", __func__);
    for (uint32_t vlan = 0; vlan <= 4094; vlan++) {
        uint32_t vlan_hwbd = qk_swbd_to_hwbd(vlan);
        uint32_t rec[1] = {vlan_hwbd};
        uint32_t swbd = table[vlan];
        if (swbd == 0) {
            if (qk_porttable_ops.clear_vlan_bd_map(0, rec) != 0)
                QK_PTBL_LOG(QKDEBUG_ERROR, "Could not clear VLAN %d mapping\n", (int)vlan);
            continue;
        }
        uint32_t vxlan_hwbd = qk_swbd_to_hwbd(swbd);
        if (vxlan_hwbd == 0)
            continue;
        QK_PTBL_DBG("%s: Set VLAN BD %d to VXLAN BD %d\n", __func__, (int)vlan_hwbd, (int)vxlan_hwbd);
        if (qk_porttable_ops.set_bd_map(vxlan_hwbd, rec) != 0)
            QK_PTBL_LOG(QKDEBUG_ERROR, "%s Could not map VLAN (%d:%d) to VXLAN (%d:%d) \n", __func__, (int)vlan,
                        (int)vlan_hwbd, (int)swbd, (int)vxlan_hwbd);
    }
    return QK_PT_OK;
}
