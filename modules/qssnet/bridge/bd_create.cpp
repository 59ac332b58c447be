// Bridge-domain creation, update and destruction, with the two creator bits
// that keep a domain alive until its last creator lets it go.
#include <cstdio>
#include <cstring>

#include "qk_assert.h"
#include "bridge/qk_bd.h"
#include "bridge/qk_l2mcast.h"
#include "qk_log.h"
#include "bridge/qk_mac_table.h"
#include "ltl/qk_pixmtable.h"
#include "platform/qk_platform_nop.h"
#include "qkdebug_flags.h"
#include "bridge/qk_bridge_log.h"
#include "bridge/qk_bridge_port.h"

static bool vlan_record_ok(const qk_bd_info *info)
{
    return info->bd_type != QK_BD_TYPE_VLAN || (info->vlan >= 1 && info->vlan <= QK_BD_MAX_VLAN);
}

// A VLAN already held by a domain of another software BD.
static bool vlan_taken(const qk_bd_info *info)
{
    return info->bd_type == QK_BD_TYPE_VLAN && info->vlan <= QK_BD_MAX_VLAN &&
           __atomic_load_n(&qk_vlan_hwbd_table[info->vlan], __ATOMIC_ACQUIRE) != 0;
}

static uint32_t creator_kind(uint32_t creator)
{
    return creator == QK_BD_CREATOR_HOST ? 2 : creator == QK_BD_CREATOR_START ? 3 : 1;
}

uint32_t qk_hwbd_create(qk_bd_info *info, uint32_t kind)
{
    info->name[QK_BD_NAME_LEN - 1] = 0;
    BD_LOG(QKDEBUG_DEBUG, "%s: vdc %d swbd %d vlan %d type %d name %s\n", __func__, info->vdc, (int)info->swbd,
           info->vlan, info->bd_type, info->name);
    qk_spin_lock(&qk_bd_tables_lock);
    uint32_t hwbd = qk_get_new_hwbd();
    if (hwbd == 0) {
        BD_LOG(QKDEBUG_ERROR, "BD_HWBD_ALLOC %s: Could not allocate HWBD for SWBD %d\n", __func__, (int)info->swbd);
        qk_spin_unlock(&qk_bd_tables_lock);
        return 0;
    }
    if (vlan_taken(info)) {
        BD_LOG(QKDEBUG_ERROR, "BD_HWBD_ALLOC %s: VLAN %d already has HWBD %d\n", __func__, info->vlan,
               qk_vlan_hwbd_table[info->vlan]);
        qk_spin_unlock(&qk_bd_tables_lock);
        return 0;
    }
    bool skip_igmp = kind == 3;
    if (kind == 3)
        kind = 2;
    qk_bd *bdp = &qk_bd_table[hwbd];
    bdp->vdc = info->vdc;
    qk_bd_store(&bdp->vlan, info->vlan);
    bdp->flags |= (uint8_t)kind;
    __atomic_store_n(&bdp->dr_port, 0u, __ATOMIC_RELAXED);
    __atomic_store_n(&bdp->multi_uplink, 0u, __ATOMIC_RELAXED);
    qk_bd_store(&bdp->bd_type, info->bd_type);
    bdp->swbd = info->swbd;
    bdp->seg_id = info->seg_id;
    qk_bd_set_group(bdp, info->group);
    memcpy(bdp->name, info->name, QK_BD_NAME_LEN);
    qk_bd_store(&bdp->bd_dsn, 0);
    bdp->vtep_dsn = 0;
    bdp->bd_bgp_dsn = 0;
    bdp->vlan_type = info->vlan_type;
    bdp->encap_mode = info->encap_mode;
    bdp->vff_mode = info->vff_mode;
    __atomic_store_n(&bdp->vxlan_mode, (uint8_t)0, __ATOMIC_RELAXED);
    qk_bd_store(&bdp->feature_flags, 0);
    qk_bd_store(&bdp->clear_stale, 0);
    if (qk_int32_list_add(&qk_bd_hwbd_list, hwbd) != 0) {
        BD_LOG(QKDEBUG_ERROR, "BD_HWBD_LIST_ADD %s: Could not put BD %d into list\n", __func__, (int)hwbd);
        bdp->flags = 0;
        qk_spin_unlock(&qk_bd_tables_lock);
        return 0;
    }
    if (bdp->bd_type == QK_BD_TYPE_VLAN) {
        if (qk_int32_list_add(&qk_bd_vlan_list, bdp->vlan) != 0) {
            BD_LOG(QKDEBUG_ERROR, "BD_VLAN_LIST_ADD Couldn't put VLAN %d into list\n", bdp->vlan);
            qk_int32_list_remove(&qk_bd_hwbd_list, hwbd);
            bdp->flags = 0;
            qk_spin_unlock(&qk_bd_tables_lock);
            return 0;
        }
        __atomic_store_n(&qk_vlan_hwbd_table[bdp->vlan], (uint16_t)hwbd, __ATOMIC_RELEASE);
    } else if (bdp->bd_type == QK_BD_TYPE_SEGMENT && bdp->seg_id != 0) {
        qk_add_seg_to_hwbd_map(bdp->seg_id, hwbd);
    }
    BD_LOG(QKDEBUG_DEBUG, "%s: Add SWBD %d to HWBD %d map\n", __func__, (int)bdp->swbd, (int)hwbd);
    qk_add_swbd_to_hwbd(bdp->swbd, hwbd);
    __atomic_store_n(&bdp->valid, (uint8_t)1, __ATOMIC_RELEASE);
    qk_spin_unlock(&qk_bd_tables_lock);

    if (bdp->bd_type == QK_BD_TYPE_VLAN) {
        const uint32_t on = 1;
        if (!skip_igmp)
            qk_l2mcast_config_bd(hwbd, &on);
        qk_platform_add_bd(0, bdp->vlan);
    } else if (bdp->bd_type == QK_BD_TYPE_SEGMENT) {
        const uint32_t off = 0;
        if (!skip_igmp)
            qk_l2mcast_config_bd(hwbd, &off);
        if (qk_br_port_ops.vtep_bd_in_init(hwbd) != 0)
            BD_LOG(QKDEBUG_ERROR, "BD_VTEP_TABLE_INIT Error initializing VTEP table for BD %s\n", bdp->name);
        BD_LOG(QKDEBUG_DEBUG, "%s setting vxlan mode: %d\n", __func__, info->vxlan_mode);
        __atomic_store_n(&bdp->vxlan_mode, info->vxlan_mode, __ATOMIC_RELAXED);
        qk_bd_store(&bdp->feature_flags, info->feature_flags);
        BD_LOG(QKDEBUG_DEBUG, "%s setting vxlan feature: %d\n", __func__, info->feature_flags);
        qk_platform_add_bd(1, bdp->seg_id);
    }
    if (qk_br_port_ops.arp_bd_in_init(hwbd) != 0)
        BD_LOG(QKDEBUG_ERROR, "BD_ARP_TABLE_INIT Error initializing ARP table for BD %s\n", bdp->name);
    return hwbd;
}

// An encapsulation-mode change, entered with the tables lock held and left
// with it released: back to VXLAN the VDP provisioning goes and the group is
// joined, to native the group is left.
static void change_encap_mode(uint32_t hwbd, qk_bd *bdp, uint32_t encap_mode, const char *caller)
{
    if (encap_mode == bdp->encap_mode) {
        qk_spin_unlock(&qk_bd_tables_lock);
        return;
    }
    BD_LOG(QKDEBUG_DEBUG, "%s: HWBD %d SWBD %d: Encap mode changed from %d to %d\n", caller, (int)hwbd,
           (int)bdp->swbd, (int)bdp->encap_mode, (int)encap_mode);
    bdp->encap_mode = encap_mode;
    uint32_t group = bdp->group;
    qk_spin_unlock(&qk_bd_tables_lock);
    if (encap_mode == 0) {
        qk_vdp_cleanup_provisioning(hwbd);
        qk_segbd_join_mcast_group(group);
    } else {
        qk_segbd_leave_mcast_group(hwbd, group, 1);
    }
}

// The record's VXLAN mode and feature flags, where they differ from the
// domain's, through the segment operations: 0, or 1 when one is refused.
static uint32_t carry_segment_modes(uint32_t hwbd, uint8_t vxlan_mode, uint8_t feature_flags, bool drop_flows)
{
    qk_bd *bdp = &qk_bd_table[hwbd];
    if (vxlan_mode != __atomic_load_n(&bdp->vxlan_mode, __ATOMIC_RELAXED)) {
        if (qk_set_vxlan_segment_mode(hwbd, &vxlan_mode) != 0) {
            BD_LOG(QKDEBUG_ERROR, "BD_UPDATE%s: Couldn't set BD mode for BD %d\n", __func__, (int)hwbd);
            return 1;
        }
        if (drop_flows)
            qk_remove_fastpath_flows_on_bd(hwbd);
    }
    if (feature_flags != qk_bd_features(bdp) && qk_set_vxlan_segment_feature(hwbd, &feature_flags) != 0) {
        BD_LOG(QKDEBUG_ERROR, "BD_UPDATE%s: Couldn't set BD features for BD %d\n", __func__, (int)hwbd);
        return 1;
    }
    return 0;
}

uint32_t qk_hwbd_update(uint32_t hwbd, const qk_bd_info *info)
{
    BD_LOG(QKDEBUG_DEBUG, "%s: vdc %d swbd %d vlan %d type %d name %s\n", __func__, info->vdc, (int)info->swbd,
           info->vlan, info->bd_type, info->name);
    if (hwbd == 0 || hwbd >= QK_MAX_HWBDS)
        return 2;
    qk_spin_lock(&qk_bd_tables_lock);
    qk_bd *bdp = &qk_bd_table[hwbd];
    BD_LOG(QKDEBUG_DEBUG, "bd %d at %p size %d\n", (int)hwbd, (void *)bdp, (int)sizeof(*bdp));
    if (bdp->bd_type == QK_BD_TYPE_VLAN && bdp->vlan != info->vlan) {
        qk_spin_unlock(&qk_bd_tables_lock);
        return 2;
    }
    memcpy(bdp->name, info->name, QK_BD_NAME_LEN - 1);
    bdp->name[QK_BD_NAME_LEN - 1] = 0;
    uint32_t old_seg = bdp->seg_id;
    bool seg_changed = info->seg_id != old_seg;
    if (seg_changed) {
        BD_LOG(QKDEBUG_DEBUG, "%s: HWBD %d. SegID changed from %d to %d\n", __func__, (int)hwbd, (int)old_seg,
               (int)info->seg_id);
        if (old_seg != 0)
            qk_del_seg_to_hwbd_map(old_seg);
        qk_remove_fastpath_flows_on_bd(hwbd);
        bdp->seg_id = info->seg_id;
        if (info->seg_id != 0)
            qk_add_seg_to_hwbd_map(info->seg_id, hwbd);
    }
    if (info->vff_mode != bdp->vff_mode) {
        BD_LOG(QKDEBUG_DEBUG, "%s: HWBD %d SWBD %d: VFF mode changed from %d to %d\n", __func__, (int)hwbd,
               (int)bdp->swbd, (int)bdp->vff_mode, (int)info->vff_mode);
        bdp->vff_mode = info->vff_mode;
    }
    if (info->group != bdp->group) {
        uint32_t old_group = bdp->group;
        BD_LOG(QKDEBUG_DEBUG, "%s: HWBD %d. SegGrpIP changed from %x to %x\n", __func__, (int)hwbd, old_group,
               info->group);
        qk_bd_set_group(bdp, info->group);
        bool moves = __atomic_load_n(&bdp->vxlan_mode, __ATOMIC_RELAXED) == 0 && bdp->encap_mode == 0;
        qk_spin_unlock(&qk_bd_tables_lock);
        if (moves) {
            qk_segbd_leave_mcast_group(hwbd, old_group, 1);
            qk_segbd_join_mcast_group(info->group);
        }
        qk_platform_fastpath_del_mcast_bd(hwbd);
        qk_spin_lock(&qk_bd_tables_lock);
    }
    change_encap_mode(hwbd, bdp, info->encap_mode, __func__);
    if (carry_segment_modes(hwbd, info->vxlan_mode, info->feature_flags, true) != 0)
        return 1;
    if (seg_changed)
        qk_platform_change_bd(1, old_seg, info->seg_id);
    if (info->vlan_type != bdp->vlan_type) {
        uint8_t old_type = bdp->vlan_type;
        bdp->vlan_type = info->vlan_type;
        BD_LOG(QKDEBUG_DEBUG, "VLAN Type is updated in DP (%d) vlan (%d) \n", info->vlan_type, bdp->vlan);
        if (bdp->bd_type == QK_BD_TYPE_VLAN && info->vlan_type == QK_VLAN_TYPE_PVLAN_PRIMARY) {
            BD_LOG(QKDEBUG_DEBUG, "%s:Setting l2id feat data in fastpath for vlan %d\n", __func__, bdp->vlan);
            if (qk_platform_pvlan_set_l2id_data(bdp->vlan, 1) != 0)
                return 1;
        } else if (bdp->bd_type == QK_BD_TYPE_VLAN && old_type == QK_VLAN_TYPE_PVLAN_PRIMARY) {
            BD_LOG(QKDEBUG_DEBUG, "%s:Clearing l2id feat data in fastpath for vlan %d\n", __func__, bdp->vlan);
            if (qk_platform_pvlan_set_l2id_data(bdp->vlan, 0) != 0)
                return 1;
        }
    }
    return 0;
}

void qk_bd_destroy(uint32_t hwbd, uint32_t creator, uint32_t quiet)
{
    if (hwbd >= QK_MAX_HWBDS || qk_bd_table == nullptr) {
        BD_LOG(QKDEBUG_ERROR, "BD_INVALID_BD qk_bd_destroy non-valid hwbd %d\n", (int)hwbd);
        return;
    }
    qk_bd *bdp = &qk_bd_table[hwbd];
    qk_spin_lock(&qk_bd_tables_lock);
    if (!qk_bd_is_valid(bdp)) {
        qk_spin_unlock(&qk_bd_tables_lock);
        return;
    }
    if (creator == QK_BD_CREATOR_HOST || creator == QK_BD_CREATOR_EXIT)
        bdp->flags &= (uint8_t)~QK_BD_FLAG_PRIV;
    else
        bdp->flags &= (uint8_t)~QK_BD_FLAG_CP;
    uint8_t vlan_type = bdp->vlan_type;
    __atomic_store_n(&bdp->dr_port, 0u, __ATOMIC_RELAXED);
    __atomic_store_n(&bdp->multi_uplink, 0u, __ATOMIC_RELAXED);
    bdp->vlan_type = 0;
    if (bdp->flags & (QK_BD_FLAG_CP | QK_BD_FLAG_PRIV)) {
        BD_LOG(QKDEBUG_ERROR, "BD_BD_IN_USE qk_bd_destroy hwbd %d in use: flag[%d]\n", (int)hwbd, bdp->flags);
        qk_spin_unlock(&qk_bd_tables_lock);
        return;
    }
    BD_LOG(QKDEBUG_DEBUG, "%s(hwbd %d, type %d, swbd %d, name %s, vlan %d)\n", __func__, (int)hwbd,
           (int)bdp->bd_type, (int)bdp->swbd, bdp->name, bdp->vlan);
    bool macdistr = bdp->bd_type == QK_BD_TYPE_SEGMENT && (bdp->feature_flags & QK_BD_FEATURE_MACDISTR);
    qk_spin_unlock(&qk_bd_tables_lock);
    // The ARP table goes while the domain is still valid.
    qk_br_port_ops.arp_bd_in_exit(hwbd, quiet);
    if (bdp->bd_type == QK_BD_TYPE_SEGMENT && qk_br_port_ops.vtep_bd_in_exit(hwbd) != 0)
        BD_LOG(QKDEBUG_ERROR, "BD_VTEP_TABLE_EXIT Error cleaning VTEP table for BD %s\n", bdp->name);

    if (creator != QK_BD_CREATOR_EXIT) {
        // Its ports are still listed: a VDP VLAN comes off them first.
        qk_vdp_release_destroyed_bd(hwbd);
        qk_pixm_clear_all_list_entry(QK_BD_FLOOD_LTL_BASE + hwbd);
        if (bdp->bd_type == QK_BD_TYPE_VLAN) {
            const uint32_t off = 0;
            qk_l2mcast_config_bd(hwbd, &off);
        }
    }

    qk_spin_lock(&qk_bd_tables_lock);
    qk_remove_fastpath_flows_on_bd(hwbd);
    __atomic_store_n(&bdp->valid, (uint8_t)0, __ATOMIC_RELEASE);
    if (bdp->bd_type == QK_BD_TYPE_VLAN) {
        qk_int32_list_remove(&qk_bd_vlan_list, bdp->vlan);
        if (bdp->vlan <= QK_BD_MAX_VLAN &&
            __atomic_load_n(&qk_vlan_hwbd_table[bdp->vlan], __ATOMIC_RELAXED) == hwbd)
            __atomic_store_n(&qk_vlan_hwbd_table[bdp->vlan], (uint16_t)0, __ATOMIC_RELEASE);
    } else if (bdp->bd_type == QK_BD_TYPE_SEGMENT && bdp->seg_id != 0) {
        qk_del_seg_to_hwbd_map(bdp->seg_id);
    }
    if (bdp->swbd != 0) {
        BD_LOG(QKDEBUG_DEBUG, "%s: Del SWBD %d to HWBD %d map\n", __func__, (int)bdp->swbd, (int)hwbd);
        qk_del_swbd_to_hwbd(bdp->swbd);
    }
    qk_int32_list_remove(&qk_bd_hwbd_list, hwbd);
    uint32_t type = bdp->bd_type, seg = bdp->seg_id, vlan = bdp->vlan, group = bdp->group;
    uint8_t mode = __atomic_load_n(&bdp->vxlan_mode, __ATOMIC_RELAXED);
    qk_spin_unlock(&qk_bd_tables_lock);

    // The number is free now: its entries must not answer for the next domain
    // that gets it.
    qk_bd_ft_lock(hwbd);
    bridge_rtflush(&ft, 0xff, hwbd);
    qk_bd_ft_unlock(hwbd);

    if (type == QK_BD_TYPE_SEGMENT && mode == 0 && group != 0)
        qk_segbd_leave_mcast_group(hwbd, group, 1);
    if (type == QK_BD_TYPE_SEGMENT) {
        qk_platform_del_bd(1, seg);
    } else {
        qk_platform_del_bd(0, vlan);
        BD_LOG(QKDEBUG_DEBUG, "%s:Clearing l2id feature data from fastpath for vlan %d\n", __func__, (int)vlan);
        if (vlan_type == QK_VLAN_TYPE_PVLAN_PRIMARY)
            qk_platform_pvlan_set_l2id_data(vlan, 0);
    }
    if (macdistr) {
        BD_LOG(QKDEBUG_DEBUG, "MAC distribution is set in BD that is removed now %s \n", bdp->name);
        if (!qk_any_macdistr_bd()) {
            BD_LOG(QKDEBUG_DEBUG, "No MAC distribution in BD. Notify DPA %s \n", __func__);
            if (!quiet)
                qk_bd_macdistr_gone();
        }
    }
}

uint32_t qk_cleanup_bd_table(void)
{
    BD_LOG(QKDEBUG_DEBUG, "%s: Entering\n", __func__);
    return qk_clear_bd_list(0, nullptr);
}

// ---------------------------------------------------------------------------
// Creation operations
// ---------------------------------------------------------------------------

uint32_t qk_create_bd(uint32_t creator, void *buf)
{
    auto *info = static_cast<qk_bd_info *>(buf);
    if (info == nullptr || info->vdc != 1 || info->swbd == 0 || !vlan_record_ok(info)) {
        BD_LOG(QKDEBUG_ERROR, "BD_INVAL_ARGS %s: INVAL info %p vdc %d swbd %d vlan %d\n", __func__, buf,
               info ? info->vdc : -1, info ? (int)info->swbd : -1, info ? info->vlan : -1);
        return 2;
    }
    info->name[QK_BD_NAME_LEN - 1] = 0;
    BD_LOG(QKDEBUG_DEBUG, "%s: SWBD %d vlan %d seg_id %d bd_type %d creator 0x%x\n", __func__, (int)info->swbd,
           info->vlan, (int)info->seg_id, info->bd_type, creator);
    uint32_t hwbd = qk_swbd_to_hwbd(info->swbd);
    if (hwbd != 0) {
        info->hwbd = hwbd;
        BD_LOG(QKDEBUG_DEBUG, "%s: HWBD exists for SWBD %d. Update its info.\n", __func__, (int)info->swbd);
        return qk_hwbd_update(hwbd, info);
    }
    info->hwbd = 0;
    if (vlan_taken(info)) {
        BD_LOG(QKDEBUG_ERROR, "BD_INVAL_ARGS %s: VLAN %d already has HWBD %d, SWBD %d refused\n", __func__, info->vlan,
               qk_vlan_hwbd_table[info->vlan], (int)info->swbd);
        return 2;
    }
    hwbd = qk_hwbd_create(info, creator_kind(creator));
    if (hwbd == 0) {
        BD_LOG(QKDEBUG_ERROR, "BD_HWBD_CREATE %s: HWBD create fail SWBD %d VLAN %d BD Name %s\n", __func__,
               (int)info->swbd, info->vlan, info->name);
        return 3;
    }
    info->hwbd = hwbd;
    BD_LOG(QKDEBUG_DEBUG, "%s: Called qk_hwbd_create for vlan %d swbd %d. Got hwbd %d\n", __func__, info->vlan,
           (int)info->swbd, (int)hwbd);
    qk_update_port_hwbd(info);
    qk_mac_move_and_learn_for_all_ports(info);
    qk_bd *bdp = qk_bd_get_valid_ptr(hwbd);
    if (bdp == nullptr) {
        BD_LOG(QKDEBUG_ERROR, "%s:Invalid hwbd %d\n", __func__, (int)hwbd);
        return 2;
    }
    if (bdp->bd_type == QK_BD_TYPE_VLAN && bdp->vlan_type == QK_VLAN_TYPE_PVLAN_PRIMARY) {
        BD_LOG(QKDEBUG_DEBUG, "%s:Setting l2id feature data in fastpath for vlan %d\n", __func__, bdp->vlan);
        return qk_platform_pvlan_set_l2id_data(bdp->vlan, 1) != 0 ? 1 : 0;
    }
    return 0;
}

// Whether a batch of n records of size bytes after a u32 count fits in count bytes.
static bool batch_fits(const uint32_t *count, uint32_t n, uint32_t size)
{
    return (uint64_t)4 + (uint64_t)n * size <= *count;
}

uint32_t qk_create_bd_batched(uint32_t creator, void *buf, uint32_t *count)
{
    if (buf == nullptr || count == nullptr || *count == 0 || *count < 4) {
        BD_LOG(QKDEBUG_ERROR, "Payload/Size == NULL or size = 0\n");
        return 2;
    }
    uint32_t n = *static_cast<uint32_t *>(buf);
    BD_LOG(QKDEBUG_DEBUG, "Num_bds in payload = %d\n", (int)n);
    if (!batch_fits(count, n, sizeof(qk_bd_info))) {
        BD_LOG(QKDEBUG_ERROR, "BD_INVAL_ARGS %s: %u records do not fit in %u bytes\n", __func__, n, *count);
        return 2;
    }
    auto *recs = reinterpret_cast<qk_bd_info *>(static_cast<uint8_t *>(buf) + 4);
    for (uint32_t i = 0; i < n; i++) {
        qk_bd_info *info = &recs[i];
        if (info->vdc != 1 || info->swbd == 0 || !vlan_record_ok(info))
            continue;
        info->name[QK_BD_NAME_LEN - 1] = 0;
        BD_LOG(QKDEBUG_DEBUG, "%s: SWBD %d  seg_id %d creator 0x%x\n", __func__, (int)info->swbd, (int)info->seg_id,
               creator);
        uint32_t hwbd = qk_swbd_to_hwbd(info->swbd);
        if (hwbd != 0) {
            info->hwbd = hwbd;
            BD_LOG(QKDEBUG_DEBUG, "%s: HWBD exists for SWBD %d. Update its info.\n", __func__, (int)info->swbd);
            qk_hwbd_update(hwbd, info);
            continue;
        }
        if (vlan_taken(info))
            continue;
        hwbd = qk_hwbd_create(info, creator_kind(creator));
        if (hwbd == 0) {
            BD_LOG(QKDEBUG_ERROR, "BD_HWBD_CREATE fail %s: SWBD %d VLAN %d BD Name %s\n", __func__, (int)info->swbd,
                   info->vlan, info->name);
            return 1;
        }
        info->hwbd = hwbd;
        qk_update_port_hwbd(info);
        qk_mac_move_and_learn_for_all_ports(info);
    }
    return 0;
}

static bool bitmap_bit(const qk_bd_vlan_bitmap *bm, uint32_t v)
{
    return bm->bits[v / 8] & (0x80 >> (v % 8));
}

uint32_t qk_create_bd_list(uint32_t creator, void *buf, uint32_t *count)
{
    if (buf == nullptr || count == nullptr) {
        BD_LOG(QKDEBUG_ERROR, "BD_INVAL_ARGS %s: invalid input \n", __func__);
        return 2;
    }
    if (*count != sizeof(qk_bd_vlan_bitmap)) {
        BD_LOG(QKDEBUG_ERROR, "BD_INVAL_ARGS Invalid VLAN Create bitmap size\n");
        return 2;
    }
    auto *bm = static_cast<qk_bd_vlan_bitmap *>(buf);
    for (uint32_t v = 1; v <= 4095; v++) {
        if (!bitmap_bit(bm, v))
            continue;
        qk_bd_info info = {};
        info.vlan = (uint16_t)v;
        info.vdc = 1;
        info.swbd = v;
        info.bd_type = QK_BD_TYPE_VLAN;
        if (qk_create_bd(creator, &info) != 0)
            bm->bits[v / 8] &= (uint8_t)~(0x80 >> (v % 8));
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Software-BD update batch
// ---------------------------------------------------------------------------

static void update_seg(uint32_t hwbd, qk_bd *bdp, const qk_seg_swbd_update *u)
{
    if (u->seg_id == bdp->seg_id)
        return;
    BD_LOG(QKDEBUG_DEBUG, "%s: HWBD %d SWBD %d: Seg ID changed from %d to %d\n", "qk_update_seg_swbd", (int)hwbd,
           (int)bdp->swbd, (int)bdp->seg_id, (int)u->seg_id);
    if (bdp->seg_id != 0)
        qk_del_seg_to_hwbd_map(bdp->seg_id);
    bdp->seg_id = u->seg_id;
    bdp->encap_mode = u->encap_mode;
    bdp->vff_mode = u->vff_mode;
    if (u->seg_id != 0)
        qk_add_seg_to_hwbd_map(u->seg_id, hwbd);
}

static const char *dotted_group(uint32_t ip, char *buf, size_t n)
{
    snprintf(buf, n, "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 0xff, (ip >> 8) & 0xff, ip & 0xff);
    return buf;
}

// A group change of the update batch, entered and left with the tables lock
// held: the old group is left and the new one joined in multicast mode.
static void update_group(uint32_t hwbd, qk_bd *bdp, uint32_t group)
{
    if (group == bdp->group)
        return;
    char o[20], n[20];
    uint32_t old = bdp->group;
    BD_LOG(QKDEBUG_DEBUG, "%s: HWBD %d SWBD %d: SegGrpIP changed from %s to %s\n", "qk_update_seg_swbd", (int)hwbd,
           (int)bdp->swbd, dotted_group(old, o, sizeof(o)), dotted_group(group, n, sizeof(n)));
    qk_bd_set_group(bdp, group);
    bool moves = __atomic_load_n(&bdp->vxlan_mode, __ATOMIC_RELAXED) == 0 && bdp->encap_mode == 0;
    qk_spin_unlock(&qk_bd_tables_lock);
    if (moves) {
        qk_segbd_leave_mcast_group(hwbd, old, 1);
        qk_segbd_join_mcast_group(group);
    }
    qk_spin_lock(&qk_bd_tables_lock);
}

uint32_t qk_update_seg_swbd(uint32_t code, void *buf, uint32_t *count)
{
    if (buf == nullptr || count == nullptr || *count == 0 || *count < 4) {
        BD_LOG(QKDEBUG_ERROR, "Payload/Size == NULL or size = 0\n");
        return 2;
    }
    uint32_t n = *static_cast<uint32_t *>(buf);
    BD_LOG(QKDEBUG_DEBUG, "Num_bds in payload = %d\n", (int)n);
    if (!batch_fits(count, n, sizeof(qk_seg_swbd_update))) {
        BD_LOG(QKDEBUG_ERROR, "BD_INVAL_ARGS %s: %u records do not fit in %u bytes\n", __func__, n, *count);
        return 2;
    }
    auto *recs = reinterpret_cast<const qk_seg_swbd_update *>(static_cast<uint8_t *>(buf) + 4);
    for (uint32_t i = 0; i < n; i++) {
        const qk_seg_swbd_update *u = &recs[i];
        BD_LOG(QKDEBUG_DEBUG, "%s: Got opcode %d for swbd %d segid %d group 0x%x encap mode %d vff mode %d\n",
               __func__, (int)code, (int)u->swbd, (int)u->seg_id, u->group, (int)u->encap_mode, (int)u->vff_mode);
        qk_spin_lock(&qk_bd_tables_lock);
        uint32_t hwbd = qk_swbd_to_hwbd(u->swbd);
        qk_bd *bdp = hwbd != 0 && hwbd < QK_MAX_HWBDS ? qk_bd_get_valid_ptr(hwbd) : nullptr;
        if (bdp == nullptr) {
            qk_spin_unlock(&qk_bd_tables_lock);
            continue;
        }
        switch (code) {
        case 0:
            update_seg(hwbd, bdp, u);
            qk_spin_unlock(&qk_bd_tables_lock);
            break;
        case 4:
            update_seg(hwbd, bdp, u);
            [[fallthrough]];
        case 2:
            update_group(hwbd, bdp, u->group);
            [[fallthrough]];
        case 6:
        case 7:
            change_encap_mode(hwbd, bdp, u->encap_mode, __func__);
            break;
        case 8:
        case 9:
            if (u->vff_mode != bdp->vff_mode) {
                BD_LOG(QKDEBUG_DEBUG, "%s: HWBD %d SWBD %d: vff mode changed from %d to %d\n", __func__, (int)hwbd,
                       (int)bdp->swbd, (int)bdp->vff_mode, (int)u->vff_mode);
                uint8_t gw[6] = {};
                bool cfged = qk_br_port_ops.fabric_gw_mac(gw) != 0;
                BD_LOG(QKDEBUG_DEBUG, "%s: Global GW Mac %s - %2x%2x.%2x%2x.%2x%2x\n", __func__,
                       cfged ? "Cfged" : "Not Cfged", gw[0], gw[1], gw[2], gw[3], gw[4], gw[5]);
                bdp->vff_mode = u->vff_mode;
            }
            qk_spin_unlock(&qk_bd_tables_lock);
            break;
        case 1:
            BD_LOG(QKDEBUG_DEBUG, "%s: HWBD %d SWBD %d: Segment ID %d deleted\n", __func__, (int)hwbd, (int)bdp->swbd,
                   (int)bdp->seg_id);
            if (bdp->seg_id != 0)
                qk_del_seg_to_hwbd_map(bdp->seg_id);
            bdp->seg_id = 0;
            bdp->encap_mode = 0;
            bdp->vff_mode = 0;
            qk_spin_unlock(&qk_bd_tables_lock);
            break;
        case 3:
            if (bdp->group != 0) {
                uint32_t old = bdp->group;
                BD_LOG(QKDEBUG_DEBUG, "%s: HWBD %d SWBD %d: SegGrpIP %x deleted\n", __func__, (int)hwbd,
                       (int)bdp->swbd, old);
                bdp->group = 0;
                bool multicast = __atomic_load_n(&bdp->vxlan_mode, __ATOMIC_RELAXED) == 0;
                qk_spin_unlock(&qk_bd_tables_lock);
                if (multicast)
                    qk_segbd_leave_mcast_group(hwbd, old, 1);
            } else {
                qk_spin_unlock(&qk_bd_tables_lock);
            }
            break;
        default:
            qk_spin_unlock(&qk_bd_tables_lock);
            break;
        }
        if (carry_segment_modes(hwbd, u->vxlan_mode, u->feature_flags, false) != 0)
            return 1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Destruction operations
// ---------------------------------------------------------------------------

uint32_t qk_destroy_hwbd(uint32_t hwbd, void *buf)
{
    if (buf == nullptr)
        return 2;
    uint32_t creator = *static_cast<uint32_t *>(buf);
    BD_LOG(QKDEBUG_DEBUG, "qk_destroy_hwbd(hwbd %d, flags %x\n", (int)hwbd, creator);
    qk_bd_destroy(hwbd, creator, 0);
    return 0;
}

uint32_t qk_destroy_hwbd_for_swbd(uint32_t swbd, void *buf)
{
    if (buf == nullptr)
        return 2;
    uint32_t creator = *static_cast<uint32_t *>(buf);
    BD_LOG(QKDEBUG_DEBUG, "%s: (swbd %d, flags %x\n", __func__, (int)swbd, creator);
    uint32_t hwbd = qk_swbd_to_hwbd(swbd);
    if (hwbd == 0) {
        BD_LOG(QKDEBUG_DEBUG, "%s: Couldn't get HWBD for SWBD %d\n", __func__, (int)swbd);
        return 2;
    }
    qk_bd_destroy(hwbd, creator, 0);
    return 0;
}

uint32_t qk_destroy_hwbd_for_swbd_batched(uint32_t, void *buf, uint32_t *count)
{
    if (buf == nullptr || count == nullptr || *count == 0 || *count < 4) {
        BD_LOG(QKDEBUG_ERROR, "Payload/Size == NULL or size = 0\n");
        return 2;
    }
    uint32_t n = *static_cast<uint32_t *>(buf);
    BD_LOG(QKDEBUG_DEBUG, "Num_bds in payload = %d\n", (int)n);
    if (!batch_fits(count, n, 4))
        return 2;
    const uint32_t *ids = static_cast<const uint32_t *>(buf) + 1;
    uint32_t r = 0;
    uint32_t creator = QK_BD_CREATOR_AGENT;
    for (uint32_t i = 0; i < n; i++)
        if (qk_destroy_hwbd_for_swbd(ids[i], &creator) != 0)
            r = 2;
    return r;
}

uint32_t qk_destroy_bd_list(uint32_t creator, void *buf, uint32_t *count)
{
    if (buf == nullptr || count == nullptr) {
        BD_LOG(QKDEBUG_ERROR, "BD_INVAL_ARGS %s: invalid input \n", __func__);
        return 2;
    }
    if (*count != sizeof(qk_bd_vlan_bitmap)) {
        BD_LOG(QKDEBUG_ERROR, "BD_INVAL_ARGS Invalid VLAN Delete bitmap size\n");
        return 2;
    }
    auto *bm = static_cast<qk_bd_vlan_bitmap *>(buf);
    for (uint32_t v = 1; v <= QK_BD_MAX_VLAN; v++) {
        if (!bitmap_bit(bm, v))
            continue;
        uint32_t hwbd = qk_vlan_to_hwbd(v);
        if (hwbd != 0)
            qk_bd_destroy(hwbd, creator, 0);
    }
    return 0;
}

uint32_t qk_clear_bd_list(uint32_t, void *)
{
    BD_LOG(QKDEBUG_DEBUG, "qk_clear_bd_list\n");
    for (uint32_t h = 0; h < QK_MAX_HWBDS; h++) {
        uint32_t members = 0;
        if (qk_get_bd_port_count(h, &members) != 0)
            continue;
        if (members == 0xffffffffu)
            members = 0;
        if (members == 0 && qk_is_user_created_bd(h) && qk_bd_get_valid_ptr(h) != nullptr) {
            qk_bd_destroy(h, QK_BD_CREATOR_AGENT, 0);
            BD_LOG(QKDEBUG_DEBUG, "Destroyed  bd %d  \n", (int)h);
        }
    }
    return 0;
}
