// The bridge-domain table and its identities: the 9300 records, the VLAN,
// software-BD and segment maps, the lists of existing domains and VLANs,
// initialisation and the lookups and walks of the agent.
#include <cstring>

#include "qk_assert.h"
#include "bridge/qk_bd.h"
#include "qk_binheap.h"
#include "qk_heap.h"
#include "qk_log.h"
#include "bridge/qk_mac_missing.h"
#include "bridge/qk_mac_table.h"
#include "qk_mempool.h"
#include "platform/qk_platform_nop.h"
#include "qkdebug_flags.h"
#include <hsw/qvs_trq.h>
#include "bridge/qk_bridge_log.h"
#include "bridge/qk_bridge_port.h"

// Keeps one array of domain records indexed by hardware BD number, where 0 means no domain, and
// finds those numbers from VLANs, software BDs and segment ids. A record counts only while its
// valid flag is 1, which the accessors test before handing it out. qk_bd_init must run before the
// lookups can find anything, and qk_bd_exit undoes it in an order that keeps each piece alive
// until its users are gone. The agent's calls at the end walk the list of existing domains and
// return copies of records made under qk_bd_tables_lock.
qk_bd *qk_bd_table;
// Indexed by VLAN number, with 0 for a VLAN without a domain. Lookups read it without the lock,
// through acquire loads.
uint16_t qk_vlan_hwbd_table[QK_VLAN_TABLE_SIZE];
// Maps a software BD to its hardware BD; the segment table beside it does the same for segment
// ids. Both stay null until qk_bd_init creates them, and the map functions test for that.
qk_int32hash_tbl_t *qk_swbd_table;
qk_int32hash_tbl_t *qk_segment_table;
// Held while a record is copied out for the agent and while the segment mode or features change.
// Each domain's ft_lock is separate from it.
qk_spinlock_t qk_bd_tables_lock;
uint16_t qk_global_vxlan_udp_port;
uint32_t qk_request_dynamic_secured_entries;
// The walks use 0 both as the starting key and as the end mark, so 0 can never be a member.
qk_int32_list_t qk_bd_hwbd_list;
qk_int32_list_t qk_bd_vlan_list;
// Supplies the nodes of the segment table, so it must outlive that table; the same holds for the
// pool and table of the software BDs.
static qk_mempool_t *qk_vnseg_pool;
static qk_mempool_t *qk_swbd_pool;
// The lists are objects, not pointers, so this flag tells qk_bd_exit whether there is anything to
// destroy after an init that failed early.
static bool qk_bd_lists_made;
// Set if qk_bd_init had to create the Layer2 node pool itself, so that qk_bd_exit does not tear
// down a pool owned by someone else.
static bool qk_bd_made_pool;

// ---------------------------------------------------------------------------
// The array
// ---------------------------------------------------------------------------

uint32_t qk_bd_table_alloc(void)
{
    // A second call keeps the existing array and its contents.
    if (qk_bd_table != nullptr)
        return 0;
    qk_bd_table = static_cast<qk_bd *>(qk_table_alloc(QK_MAX_HWBDS * (uint32_t)sizeof(qk_bd)));
    if (qk_bd_table == nullptr)
        return 1;
    // Zeroing leaves all records invalid and their lock handles null, which is what makes
    // qk_bd_init create the locks.
    memset(qk_bd_table, 0, QK_MAX_HWBDS * sizeof(qk_bd));
    return 0;
}

void qk_bd_table_free(void)
{
    qk_table_free(qk_bd_table);
    // With the pointer null again the accessors answer nullptr and a later allocation starts
    // afresh.
    qk_bd_table = nullptr;
}

// ---------------------------------------------------------------------------
// Accessors
// ---------------------------------------------------------------------------

qk_bd *qk_bd_ptr(uint32_t bd)
{
    // Checks the range and the array but not validity, because the lock functions must reach the
    // ft_lock of a record that may not be in use.
    if (QK_ASSERT(bd < QK_MAX_HWBDS) || qk_bd_table == nullptr)
        return nullptr;
    return &qk_bd_table[bd];
}

uint32_t qk_bd_is_valid(const qk_bd *bdp)
{
    // The acquire load keeps reads of the record's other fields from moving ahead of this test.
    // Only the value 1 counts as valid.
    return bdp != nullptr && __atomic_load_n(&bdp->valid, __ATOMIC_ACQUIRE) == 1;
}

qk_bd *qk_bd_get_valid_ptr(uint32_t hwbd)
{
    if (QK_ASSERT(hwbd < QK_MAX_HWBDS) || qk_bd_table == nullptr)
        return nullptr;
    qk_bd *bdp = &qk_bd_table[hwbd];
    // The answer holds for the moment of the test; nothing here keeps the domain from going away
    // afterwards. qk_bd_ft_lock_ptr repeats the test under the domain's lock.
    return qk_bd_is_valid(bdp) ? bdp : nullptr;
}

uint8_t qk_bd_get_segment_mode(uint32_t hwbd)
{
    // A bad number, an unused domain and a domain in mode 0 all answer 0, so the result cannot
    // tell them apart.
    if (QK_ASSERT((hwbd > QK_NO_BD) & (hwbd < QK_MAX_HWBDS)))
        return 0;
    qk_bd *bdp = qk_bd_get_valid_ptr(hwbd);
    return bdp != nullptr ? __atomic_load_n(&bdp->vxlan_mode, __ATOMIC_RELAXED) : 0;
}

uint32_t qk_bd_get_dr_port(const qk_bd *bdp)
{
    return __atomic_load_n(&bdp->dr_port, __ATOMIC_RELAXED);
}

uint32_t qk_bd_entry_count(const qk_bd *bdp)
{
    return __atomic_load_n(&bdp->brtcnt, __ATOMIC_RELAXED);
}

void qk_bd_entry_count_inc(qk_bd *bdp)
{
    __atomic_add_fetch(&bdp->brtcnt, 1u, __ATOMIC_RELAXED);
}

void qk_bd_entry_count_dec(qk_bd *bdp)
{
    // Stops at 0, where a plain subtraction would wrap to 4294967295. A failed exchange reloads
    // cur, so if two callers meet at a count of 1, one stores 0 and the other sees 0 and leaves.
    uint32_t cur = __atomic_load_n(&bdp->brtcnt, __ATOMIC_RELAXED);
    while (cur > 0 && !__atomic_compare_exchange_n(&bdp->brtcnt, &cur, cur - 1, true, __ATOMIC_RELAXED,
                                                   __ATOMIC_RELAXED)) {
    }
}

// Takes the caller's function and line so that the lock is recorded against that place. A number
// out of range locks nothing, and the matching unlock then does nothing either.
void qk_bd_ft_lock_at(uint32_t bd, const char *function, int line)
{
    qk_bd *bdp = qk_bd_ptr(bd);
    if (bdp != nullptr)
        qk_spin_lock_at(&bdp->ft_lock, function, line);
}

void qk_bd_ft_unlock_at(uint32_t bd, const char *function, int line)
{
    qk_bd *bdp = qk_bd_ptr(bd);
    if (bdp != nullptr)
        qk_spin_unlock_at(&bdp->ft_lock, function, line);
}

int qk_bd_is_ft_locked(uint32_t bd)
{
    return qk_bd_ptr(bd) != nullptr;
}

qk_bd *qk_bd_ft_lock_ptr(uint32_t bd, uint32_t *locked)
{
    if (locked != nullptr)
        *locked = 0;
    qk_bd *bdp = qk_bd_ptr(bd);
    if (bdp == nullptr)
        return nullptr;
    qk_spin_lock_at(&bdp->ft_lock, "qk_bd_ft_lock_ptr", __LINE__);
    // Validity is tested with the lock held, since the domain may be removed while this call waits
    // for it.
    if (!qk_bd_is_valid(bdp)) {
        qk_spin_unlock_at(&bdp->ft_lock, "qk_bd_ft_lock_ptr", __LINE__);
        return nullptr;
    }
    // Becomes 1 only on the path that returns with the lock held, so the caller can decide from it
    // whether to unlock.
    if (locked != nullptr)
        *locked = 1;
    return bdp;
}

void qk_bd_ft_unlock_ptr(qk_bd *bdp, uint32_t *locked)
{
    // Accepts the nullptr of a failed qk_bd_ft_lock_ptr, so lock and unlock can be paired without
    // a test between them.
    if (bdp == nullptr)
        return;
    qk_spin_unlock_at(&bdp->ft_lock, "qk_bd_ft_unlock_ptr", __LINE__);
    if (locked != nullptr)
        *locked = 0;
}

uint32_t qk_get_bd_flag(uint32_t hwbd, uint8_t *flags)
{
    if (hwbd >= QK_MAX_HWBDS)
        return 4;
    qk_bd *bdp = qk_bd_get_valid_ptr(hwbd);
    // A missing buffer answers 4, the same as a missing domain.
    if (bdp == nullptr || flags == nullptr)
        return 4;
    *flags = bdp->flags;
    return 0;
}

uint32_t qk_is_user_created_bd(uint32_t n)
{
    // The numbers 3968 to 4047 and those above 4093 are excluded: 3967 and 4048 answer 1, while
    // 3968, 4094 and 0 answer 0.
    return (n >= 1 && n <= 3967) || (n >= 4048 && n <= 4093);
}

// Finds the lowest free number but does not reserve it. It stays free until the record is marked
// valid, so the caller must keep a second creator out in between. It returns 0 if the table is
// full or not allocated.
uint32_t qk_get_new_hwbd(void)
{
    if (qk_bd_table == nullptr)
        return 0;
    for (uint32_t i = 1; i < QK_MAX_HWBDS; i++)
        if (!qk_bd_is_valid(&qk_bd_table[i]))
            return i;
    return 0;
}

// A failure is logged and not returned; qk_swbd_to_hwbd then goes on answering as the table
// stands.
void qk_add_swbd_to_hwbd(uint32_t swbd, uint32_t hwbd)
{
    if (qk_swbd_table == nullptr || qk_int32hash_tbl_add(qk_swbd_table, swbd, &hwbd) != 0)
        BD_LOG(QKDEBUG_ERROR, "BD_SWBD_MAP %s: Could not add mapping of SWBD %d to HWBD %d\n", __func__, (int)swbd,
               (int)hwbd);
}

void qk_del_swbd_to_hwbd(uint32_t swbd)
{
    if (qk_swbd_table == nullptr || qk_int32hash_tbl_remove(qk_swbd_table, swbd) != 0)
        BD_LOG(QKDEBUG_ERROR, "BD_SWBD_MAP %s: Could not remove mapping of SWBD %d\n", __func__, (int)swbd);
}

void qk_add_seg_to_hwbd_map(uint32_t seg_id, uint32_t hwbd)
{
    if (qk_segment_table == nullptr || qk_int32hash_tbl_add(qk_segment_table, seg_id, &hwbd) != 0)
        BD_LOG(QKDEBUG_ERROR, "BD_SEGID_MAP %s: Could not add mapping of segid %d to hwbd %d\n", __func__,
               (int)seg_id, (int)hwbd);
}

void qk_del_seg_to_hwbd_map(uint32_t seg_id)
{
    if (qk_segment_table == nullptr || qk_int32hash_tbl_remove(qk_segment_table, seg_id) != 0)
        BD_LOG(QKDEBUG_ERROR, "BD_SEGID_MAP %s: Could not remove mapping of segid %d\n", __func__, (int)seg_id);
}

// A missing table and an unknown software BD both answer 0, which is never a usable domain.
uint32_t qk_swbd_to_hwbd(uint32_t swbd)
{
    uint32_t hwbd = 0;
    if (qk_swbd_table == nullptr || qk_int32hash_tbl_read(qk_swbd_table, swbd, &hwbd) != 0)
        return 0;
    return hwbd;
}

uint32_t qk_segid_to_hwbd(uint32_t seg_id)
{
    uint32_t hwbd = 0;
    if (qk_segment_table == nullptr || qk_int32hash_tbl_read(qk_segment_table, seg_id, &hwbd) != 0)
        return 0;
    return hwbd;
}

uint32_t qk_vlan_to_hwbd(uint32_t vlan)
{
    if (vlan == 0 || vlan > QK_BD_MAX_VLAN)
        return 0;
    // A secondary private VLAN has no domain of its own for this purpose and is looked up under
    // its primary. The result is range-checked again because it becomes the array index.
    uint32_t primary = qk_pvlan_primary(vlan);
    if (primary == 0 || primary > QK_BD_MAX_VLAN)
        return 0;
    return __atomic_load_n(&qk_vlan_hwbd_table[primary], __ATOMIC_ACQUIRE);
}

// Keeps the group and its Ethernet multicast address together; group must be in host order. The
// address has room for the low 23 bits, so the top bit of the second byte is lost: a group ending
// in bytes 0x81, 0x02, 0x03 gives 01, 02, 03 after the fixed 01 00 5e. Groups that differ in the
// dropped bits share one address.
void qk_bd_set_group(qk_bd *bdp, uint32_t group)
{
    bdp->group = group;
    bdp->mcast_mac[0] = 0x01;
    bdp->mcast_mac[1] = 0x00;
    bdp->mcast_mac[2] = 0x5e;
    bdp->mcast_mac[3] = (uint8_t)((group >> 16) & 0x7f);
    bdp->mcast_mac[4] = (uint8_t)(group >> 8);
    bdp->mcast_mac[5] = (uint8_t)group;
}

// Copies the record as it stands, so a caller that needs a consistent picture holds
// qk_bd_tables_lock, as qk_get_bd_info does. The number is passed in by the caller, not read from
// the record.
void qk_bd_fill_info(const qk_bd *bdp, uint32_t hwbd, qk_bd_info *info)
{
    info->hwbd = hwbd;
    info->vlan = bdp->vlan;
    info->vdc = bdp->vdc;
    info->dr_port = qk_bd_get_dr_port(bdp);
    info->multi_uplink = __atomic_load_n(&bdp->multi_uplink, __ATOMIC_RELAXED);
    info->seg_id = bdp->seg_id;
    info->group = bdp->group;
    info->encap_mode = bdp->encap_mode;
    info->vff_mode = bdp->vff_mode;
    info->swbd = bdp->swbd;
    info->bd_type = (uint16_t)bdp->bd_type;
    info->vxlan_mode = bdp->vxlan_mode;
    info->feature_flags = bdp->feature_flags;
    memcpy(info->name, bdp->name, QK_BD_NAME_LEN);
    // Ends the name even if the record's copy fills the whole array.
    info->name[QK_BD_NAME_LEN - 1] = 0;
    info->vtep_dsn = bdp->vtep_dsn;
    info->bd_dsn = bdp->bd_dsn;
    info->bd_bgp_dsn = bdp->bd_bgp_dsn;
    info->vlan_type = bdp->vlan_type;
}

// ---------------------------------------------------------------------------
// Start and stop
// ---------------------------------------------------------------------------

uint32_t qk_bd_init(void)
{
    BD_LOG(QKDEBUG_DEBUG, "qk_bd_init\n");
    // The MAC node pool (the Layer2 stage's) and the flood lists (the
    // multi-destination table's) start here while their owners are not built.
    if (!qk_rtnode_pool_exists()) {
        if (qk_l2_table_init() != 0)
            return (uint32_t)-1;
        qk_bd_made_pool = true;
    }
    if (qk_bd_table_alloc() != 0)
        return 1;
    qk_int32_list_create_data(&qk_bd_hwbd_list, 0, nullptr);
    qk_int32_list_create_data(&qk_bd_vlan_list, 0, nullptr);
    qk_bd_lists_made = true;
    qk_vnseg_pool = qk_int32hash_mempool_create("VNSeg", 4);
    if (qk_vnseg_pool == nullptr) {
        BD_LOG(QKDEBUG_ERROR, "BD_MEM %s: Allocating mempool for VNSeg failed\n", __func__);
        return (uint32_t)-1;
    }
    // Caps the pool at one mapping per possible domain.
    qk_mempool_set_max(qk_vnseg_pool, QK_MAX_HWBDS);
    qk_swbd_pool = qk_int32hash_mempool_create("SWBD", 4);
    if (qk_swbd_pool == nullptr) {
        BD_LOG(QKDEBUG_ERROR, "BD_MEM %s: Allocating mempool for SWBD failed\n", __func__);
        // The second pool failed, so the first is given back and its pointer cleared; otherwise
        // qk_bd_exit would destroy it again.
        qk_mempool_destroy(qk_vnseg_pool);
        qk_vnseg_pool = nullptr;
        return (uint32_t)-1;
    }
    qk_mempool_set_max(qk_swbd_pool, QK_MAX_HWBDS);
    qk_segment_table = qk_int32hash_tbl_create(qk_datapath_heap, QK_BD_HASH_BUCKETS, nullptr, 4, qk_vnseg_pool);
    qk_swbd_table = qk_int32hash_tbl_create(qk_datapath_heap, QK_BD_HASH_BUCKETS, nullptr, 4, qk_swbd_pool);
    if (qk_segment_table == nullptr || qk_swbd_table == nullptr)
        return 1;
    for (uint32_t i = 0; i < QK_MAX_HWBDS; i++) {
        qk_bd *bdp = &qk_bd_table[i];
        bdp->brtmax = QK_BD_DEFAULT_BRTMAX;
        bdp->brtcnt = 0;
        bdp->timeout = QK_BD_DEFAULT_TIMEOUT;
        bdp->valid = 0;
        // A lock is created only where none exists, because an array kept from an earlier
        // allocation may already have its locks.
        if (bdp->ft_lock.handle == nullptr)
            qk_spin_lock_init(&bdp->ft_lock, 2);
    }
    memset(qk_vlan_hwbd_table, 0, sizeof(qk_vlan_hwbd_table));
    if (qk_bd_tables_lock.handle == nullptr)
        qk_spin_lock_init(&qk_bd_tables_lock, 4);
    qk_global_aging_counter = QK_FT_DEFAULT_AGING;
    qk_global_vxlan_udp_port = QK_VXLAN_UDP_PORT;
    // The bridge ports get the same default as the global, so both agree before anyone configures
    // a port.
    qk_br_set_vxlan_dport(QK_VXLAN_UDP_PORT);
    // One flag byte for each slot of the MAC table created below, so both must be sized by the
    // same constant.
    bridge_vxlan_macd_flags = static_cast<uint8_t *>(qk_table_alloc(BRIDGE_RT_NSLOTS));
    if (bridge_vxlan_macd_flags == nullptr)
        return 1;
    memset(bridge_vxlan_macd_flags, 0, BRIDGE_RT_NSLOTS);
    if (bridge_rtable_init(&ft, 0, BRIDGE_RT_NSLOTS) != 0)
        return 1;
    if (missing_table_init(&missing_table, 0, QK_MISSING_SLOTS) != 0)
        return 1;
    qk_request_dynamic_secured_entries = 0;
    return 0;
}

void qk_bd_exit(uint32_t quiet)
{
    BD_LOG(QKDEBUG_DEBUG, "qk_bd_exit\n");
    qk_table_free(bridge_vxlan_macd_flags);
    bridge_vxlan_macd_flags = nullptr;
    // The array may be missing if init failed, so the domains and their locks are handled only if
    // it exists.
    if (qk_bd_table != nullptr) {
        for (uint32_t i = 0; i < QK_MAX_HWBDS; i++) {
            qk_bd *bdp = &qk_bd_table[i];
            if (qk_bd_is_valid(bdp)) {
                bdp->flags = 0;
                qk_bd_destroy(i, QK_BD_CREATOR_EXIT, quiet);
            }
            // Init makes a lock for unused records too, so all are destroyed, each after its
            // domain is gone.
            qk_spin_lock_destroy(&bdp->ft_lock);
        }
    }
    // The MAC tables go after the loop, so they still exist while the domains are being destroyed.
    bridge_rtable_fini(&ft);
    missing_table_fini(&missing_table);
    qk_spin_lock_destroy(&qk_bd_tables_lock);
    // The hash tables are destroyed before the pools from which their nodes came.
    if (qk_swbd_table != nullptr)
        qk_int32hash_tbl_destroy(qk_swbd_table);
    if (qk_segment_table != nullptr)
        qk_int32hash_tbl_destroy(qk_segment_table);
    qk_swbd_table = nullptr;
    qk_segment_table = nullptr;
    if (qk_vnseg_pool != nullptr)
        qk_mempool_destroy(qk_vnseg_pool);
    if (qk_swbd_pool != nullptr)
        qk_mempool_destroy(qk_swbd_pool);
    qk_vnseg_pool = nullptr;
    qk_swbd_pool = nullptr;
    if (qk_bd_lists_made) {
        qk_int32_list_destroy(&qk_bd_vlan_list);
        qk_int32_list_destroy(&qk_bd_hwbd_list);
        qk_bd_lists_made = false;
    }
    // Freed after the loop above because the ft_locks lie inside the records.
    qk_bd_table_free();
    if (qk_bd_made_pool)
        qk_l2_table_exit();
    qk_bd_made_pool = false;
}

// ---------------------------------------------------------------------------
// Operations
// ---------------------------------------------------------------------------

uint32_t qk_get_number_of_bds(uint32_t, void *buf)
{
    if (buf == nullptr)
        return 2;
    *static_cast<uint32_t *>(buf) = qk_int32_list_count(&qk_bd_hwbd_list);
    return 0;
}

uint32_t qk_get_number_of_vlans(uint32_t, void *buf)
{
    if (buf == nullptr)
        return 2;
    *static_cast<uint32_t *>(buf) = qk_int32_list_count(&qk_bd_vlan_list);
    return 0;
}

// Writes the next number even at the end, where it is 0 with status 3. With domains 3 and 7, the
// keys 0, 3 and 7 give 3, 7 and 0.
static uint32_t list_next(qk_int32_list_t *list, uint32_t key, void *buf)
{
    if (buf == nullptr)
        return 2;
    uint32_t next = qk_int32_list_next(list, key);
    *static_cast<uint32_t *>(buf) = next;
    return next != 0 ? 0 : 3;
}

uint32_t qk_get_next_hwbd(uint32_t key, void *buf)
{
    return list_next(&qk_bd_hwbd_list, key, buf);
}

uint32_t qk_get_next_vlan(uint32_t key, void *buf)
{
    return list_next(&qk_bd_vlan_list, key, buf);
}

uint32_t qk_get_next_seg_hwbd(uint32_t key, void *buf)
{
    if (buf == nullptr)
        return 2;
    // Passing over VLAN domains here saves the agent a call for each; the caller continues with
    // the number it got as the next key.
    uint32_t h = key;
    while ((h = qk_int32_list_next(&qk_bd_hwbd_list, h)) != 0) {
        qk_bd *bdp = h < QK_MAX_HWBDS ? qk_bd_get_valid_ptr(h) : nullptr;
        if (bdp != nullptr && bdp->bd_type == QK_BD_TYPE_SEGMENT) {
            *static_cast<uint32_t *>(buf) = h;
            return 0;
        }
    }
    *static_cast<uint32_t *>(buf) = 0;
    return 3;
}

uint32_t qk_get_next_mapped_hwbd(uint32_t key, void *buf)
{
    if (buf == nullptr)
        return 2;
    qk_bd_mapped *out = static_cast<qk_bd_mapped *>(buf);
    uint32_t h = key;
    while ((h = qk_int32_list_next(&qk_bd_hwbd_list, h)) != 0) {
        qk_bd *bdp = h < QK_MAX_HWBDS ? qk_bd_get_valid_ptr(h) : nullptr;
        if (bdp == nullptr || bdp->bd_type == QK_BD_TYPE_SEGMENT)
            continue;
        // The gateway's entry: peer domain at 0, byte 8, state at 12.
        uint8_t map[16] = {};
        uint32_t peer = 0;
        // A nonzero answer means the gateway gave no entry for this domain, so the walk moves on.
        if (qk_br_port_ops.gw_bd_map(h, map) != 0)
            continue;
        memcpy(&peer, map, 4);
        // The peer number comes from the gateway, so it is checked for range, validity and type
        // before its segment id is read.
        qk_bd *pp = peer != 0 && peer < QK_MAX_HWBDS ? qk_bd_get_valid_ptr(peer) : nullptr;
        if (pp == nullptr || pp->bd_type != QK_BD_TYPE_SEGMENT)
            continue;
        out->hwbd = h;
        out->peer_hwbd = peer;
        out->peer_seg_id = pp->seg_id;
        out->vlan = (uint16_t)qk_bd_vlan(bdp);
        out->map_byte8 = map[8];
        out->map_state = map[12];
        return 0;
    }
    // At the end the whole result is cleared, so no fields of an earlier answer remain beside the
    // status 3.
    memset(out, 0, sizeof *out);
    return 3;
}

uint32_t qk_get_bd_info(uint32_t key, void *buf)
{
    if (buf == nullptr)
        return 2;
    if (QK_ASSERT(key < QK_MAX_HWBDS))
        return 4;
    qk_bd *bdp = qk_bd_get_valid_ptr(key);
    if (bdp == nullptr)
        return 4;
    // The copy is made under the lock so that it cannot mix values from before and after a mode or
    // feature change. The caller must not already hold it.
    qk_spin_lock(&qk_bd_tables_lock);
    // Derives the multicast address again from the group, so the two agree in the record whenever
    // it has been read.
    qk_bd_set_group(bdp, bdp->group);
    qk_bd_fill_info(bdp, key, static_cast<qk_bd_info *>(buf));
    qk_spin_unlock(&qk_bd_tables_lock);
    return 0;
}

uint32_t qk_get_bdinfo_for_hwbd(uint32_t key, void *buf)
{
    // Folds every failure of qk_get_bd_info into 2, so a caller here cannot tell a missing buffer
    // from a missing domain.
    return qk_get_bd_info(key, buf) == 0 ? 0 : 2;
}

uint32_t qk_get_hwbdinfo_for_swbd(uint32_t key, void *buf)
{
    uint32_t hwbd = qk_swbd_to_hwbd(key);
    if (hwbd == 0)
        return 3;
    return qk_get_bd_info(hwbd, buf);
}

uint32_t qk_get_hwbd_for_swbd(uint32_t, void *buf)
{
    if (buf == nullptr)
        return 2;
    auto *info = static_cast<qk_bd_info *>(buf);
    // The record serves as both question and answer: swbd is read from it and hwbd written back,
    // with the key ignored.
    info->hwbd = qk_swbd_to_hwbd(info->swbd);
    return info->hwbd != 0 ? 0 : 3;
}

uint32_t qk_vlan_lookup_hwbd(uint32_t, void *buf)
{
    if (buf == nullptr)
        return 2;
    auto *info = static_cast<qk_bd_info *>(buf);
    if (info->vdc != 1 || info->vlan < 1 || info->vlan > 4095)
        return 2;
    // 4095 is accepted as an argument but never has a domain, so it answers not found (3) instead
    // of invalid (2).
    if (info->vlan == 4095) {
        info->hwbd = 0;
        return 3;
    }
    info->hwbd = qk_vlan_to_hwbd(info->vlan);
    return info->hwbd != 0 ? 0 : 3;
}

uint32_t qk_vlan_get_exact_hwbd(uint32_t, void *buf)
{
    if (buf == nullptr)
        return 2;
    auto *info = static_cast<qk_bd_info *>(buf);
    if (info->vdc != 1 || info->vlan < 1 || info->vlan > QK_BD_MAX_VLAN)
        return 2;
    // Reads the VLAN's own entry, without the step to the primary VLAN that qk_vlan_lookup_hwbd
    // takes.
    info->hwbd = __atomic_load_n(&qk_vlan_hwbd_table[info->vlan], __ATOMIC_ACQUIRE);
    return info->hwbd != 0 ? 0 : 3;
}

// The first domain, in ascending HWBD order, whose record matches.
static uint32_t find_bd_record(qk_bd_info *info, bool (*match)(const qk_bd_info *found, const qk_bd_info *want))
{
    // The request is copied before hwbd is cleared. If nothing matches, the status is still 0 and
    // the cleared hwbd is what tells the caller; the other fields keep the request's values.
    qk_bd_info want = *info;
    info->hwbd = 0;
    uint32_t h = 0;
    while ((h = qk_int32_list_next(&qk_bd_hwbd_list, h)) != 0) {
        qk_bd_info found;
        if (h < QK_MAX_HWBDS && qk_get_bd_info(h, &found) == 0 && match(&found, &want)) {
            *info = found;
            return 0;
        }
    }
    return 0;
}

uint32_t qk_get_hwbd_for_segid(uint32_t, void *buf)
{
    if (buf == nullptr)
        return 2;
    return find_bd_record(static_cast<qk_bd_info *>(buf),
                          [](const qk_bd_info *f, const qk_bd_info *w) { return f->seg_id == w->seg_id; });
}

uint32_t qk_get_hwbd_for_bdname(uint32_t, void *buf)
{
    if (buf == nullptr)
        return 2;
    auto *info = static_cast<qk_bd_info *>(buf);
    // The name comes from the caller and may lack an end, so it is cut here in place before the
    // comparison.
    info->name[QK_BD_NAME_LEN - 1] = 0;
    return find_bd_record(info, [](const qk_bd_info *f, const qk_bd_info *w) {
        return strncmp(f->name, w->name, QK_BD_NAME_LEN - 1) == 0;
    });
}

uint32_t qk_get_bd_stats(uint32_t key, void *buf)
{
    if (buf == nullptr)
        return 2;
    if (key >= QK_MAX_HWBDS || qk_bd_get_valid_ptr(key) == nullptr)
        return 4;
    return 0;
}

uint32_t qk_clear_bd_stats(uint32_t key, void *buf)
{
    return qk_get_bd_stats(key, buf);
}

uint32_t qk_get_vlan_hwbd(uint32_t vlan)
{
    return qk_vlan_to_hwbd(vlan);
}
