// Port creation: a free entry becomes a live port, or a live one is
// re-initialised, with the defaults every later configuration starts from.
#include <cstring>

#include "platform/qk_defer.h"
#include "porttable/qk_port_addr.h"
#include "porttable/qk_porttable.h"
#include "qk_heap.h"
#include "qk_log.h"
#include "platform/qk_platform_nop.h"
#include "porttable/qk_porttable_ops.h"
#include "qkdebug_flags.h"
#include "qk_binheap.h"
#include "porttable/qk_port_config.h"

// Turns a port table entry into a live port with default settings, whether the entry was free or
// already in use. qk_create_port finds the entry from the key and reads valid to choose the path:
// a live entry is first torn down through qk_destroy_port with connect_request raised, a free one
// skips that. Both then share the steps that release owned blocks, write identity and defaults,
// pick transmit functions and renew the entry lock. Their order matters, because some later steps
// overwrite earlier ones. Blocks that frames may still be reading are retired through
// qk_dp_defer_free.
static void qk_pt_heap_free(void *block)
{
    qk_heap_free(qk_datapath_heap, block);
}

// Unpublishes a pointer the frame path may be following and retires the
// block it named.
template <typename T> static void qk_pt_retire(T *&field)
{
    // The exchange hands the old pointer to one caller, so two racing callers cannot both queue
    // the same block. The field is already null when the block is queued: a reader that starts
    // later finds nothing to follow, and one that loaded the pointer earlier is covered by the
    // deferred free.
    T *old = __atomic_exchange_n(&field, (T *)nullptr, __ATOMIC_ACQ_REL);
    if (old)
        qk_dp_defer_free(old, qk_pt_heap_free);
}

// Detaches the three trunk bitmaps under cbl_lock and queues them for freeing once the lock is
// dropped. The three fields must name separate blocks, since each non-null one is freed on its
// own. Null fields are skipped, so a second call queues nothing more for them.
void qk_port_free_owned(qk_port_entry_t *e)
{
    qk_write_lock(&e->cbl_lock);
    qk_bmp4096_t *own = __atomic_exchange_n(&e->cbl_trunk_state, (qk_bmp4096_t *)nullptr, __ATOMIC_ACQ_REL);
    qk_bmp4096_t *priv = e->priv_info.cbl_trunk_state;
    qk_bmp4096_t *cp = e->cp_info.cbl_trunk_state;
    e->priv_info.cbl_trunk_state = nullptr;
    e->cp_info.cbl_trunk_state = nullptr;
    qk_write_unlock(&e->cbl_lock);
    if (own)
        qk_dp_defer_free(own, qk_pt_heap_free);
    if (priv)
        qk_dp_defer_free(priv, qk_pt_heap_free);
    if (cp)
        qk_dp_defer_free(cp, qk_pt_heap_free);
    qk_pt_retire(e->pvlan_secondary_bmp);
    qk_pt_retire(e->pvlan_promis_trunk_table);
    qk_port_vxlan_map_release(e);
}

// The name creation's log lines give.
static constexpr const char *FN = "qk_create_port";

// The offload function a port starts with; qk_create_port_functions replaces it for uplinks, and
// other ports keep it. It ignores its arguments, logs a debug line and returns 0.
static int qk_pt_assert_offload(qk_packet_context *, qk_platform_pkt_t, qk_platform_iter_t)
{
    QK_PTBL_DBG("%s: assert_offload_func called!", __func__);
    return 0;
}

// Re-creation of a live entry: unpinned and destroyed, keeping the entry
// (valid, its host device and its lock).
static inline void qk_create_port_reset_live(qk_port_entry_t *e, uint32_t key, uint32_t ltl, uint32_t type)
{
    QK_PORTLOG(qk_debug_print_qkporttable, QKDEBUG_INFO, ltl, "Port has already been created ");
    // Must be set before qk_destroy_port runs: destruction takes 1 to mean that creation follows,
    // and then keeps platform_device, valid and the entry lock. Without it the entry would be
    // marked free in the middle of its own re-creation.
    e->connect_request = 1;
    e->priv_info.veth_pinning = 0;
    e->cp_info.veth_pinning = 0;
    if (e->pinned_uplink) {
        QK_PTBL_DBG("Unpin Veth %d from Phys Port %d, %s", (int)ltl, (int)e->pinned_uplink, FN);
        qk_porttable_ops.unpin_veth_to_phys_port(ltl);
    }
    QK_PTBL_DBG("%s Reset CBL for LTL %d", FN, (int)ltl);
    uint32_t status = 0;
    // Neither the status nor the return value is examined, so creation carries on and rewrites the
    // entry whatever destruction reports.
    qk_destroy_port(ltl, &status);
    QK_PORTLOG(qk_debug_print_qkporttable, QKDEBUG_INFO, ltl, "Reset CBL for LTL %d", (int)ltl);
    QK_PTBL_DBG("%s: ltl %d nltl %d type %d PRESENT priv type %d cp type %d pce %d", FN, (int)key, (int)ltl, (int)type,
                (int)e->priv_info.port_type, (int)e->cp_info.port_type, (int)e->pc_entry_index);
    QK_PORTLOG(qk_debug_print_qkporttable, QKDEBUG_INFO, ltl,
               "%s: ltl %d, nltl %d, type %d, PRESENT priv type %d, cp type %d, pce %d", FN, (int)key, (int)ltl,
               (int)type, (int)e->priv_info.port_type, (int)e->cp_info.port_type, (int)e->pc_entry_index);
}

// The identity, both settings copies and the port type: the copy the key
// speaks for takes the type.
static inline void qk_create_port_identity(qk_port_entry_t *e, uint32_t key, uint32_t ltl, uint32_t type)
{
    qk_port_st(e->ltl, ltl);
    e->ifname[0] = 0;
    qk_port_st(e->native_vlan, QK_VLAN_DEFAULT);
    qk_init_pg_port_info(&e->priv_info);
    qk_init_pg_port_info(&e->cp_info);
    e->priv_info.port_type = QK_PORT_TYPE_ANY;
    e->cp_info.port_type = QK_PORT_TYPE_ANY;
    QK_PTBL_DBG("Resolve set port_type: ltl[%d] port_type[0x%x] flag[%d]", (int)ltl, (unsigned)type, (int)(key >> 24));
    if (key & QK_PORT_KEY_PRIV)
        e->priv_info.port_type = (uint8_t)type;
    else
        e->cp_info.port_type = (uint8_t)type;
    // The priv copy wins unless it is QK_PORT_TYPE_ANY. Right after creation both routes give the
    // caller's type: with QK_PORT_KEY_PRIV in the key it was just stored in priv_info, and without
    // it priv_info still holds QK_PORT_TYPE_ANY, so the fallback on the right is taken. The type
    // is cut to 8 bits in either case.
    e->port_type = e->priv_info.port_type != QK_PORT_TYPE_ANY ? e->priv_info.port_type : (uint8_t)type;
}

// The resolved fields' defaults: no channel, no pinning, access mode with
// forwarding disabled, the default stages, port security's defaults and
// VLAN 1's domain.
static inline void qk_create_port_defaults(qk_port_entry_t *e, bool recreate)
{
    // QK_PC_ENTRY_NONE marks "in no channel"; qk_port_ctrl.cpp treats an index below it as a real
    // channel entry.
    e->pc_entry_index = QK_PC_ENTRY_NONE;
    e->bundle_port = QK_PC_ENTRY_NONE;
    e->pc_ltl = 0;
    e->pinned_uplink = 0;
    e->sub_grp_id = e->pinned_sub_grp_id = e->sub_grp_id3 = QK_SUB_GRP_NONE;
    for (uint32_t &s : e->pinned_sgid_table)
        s = QK_SUB_GRP_NONE;
    e->mtu = QK_MTU_NOT_SET;
    qk_port_st(e->mode, QK_PORT_MODE_ACCESS);
    qk_port_st(e->cbl_state, QK_CBL_DISABLED);
    // A re-created port keeps its host device, matching destruction, which leaves the field alone
    // while connect_request is 1.
    if (!recreate)
        qk_port_st(e->platform_device, nullptr);
    e->platform_vlan_data = nullptr;
    qk_port_st(e->stage_mask, QK_PORT_DEFAULT_STAGES);
    qk_port_st(e->flags, 0);
    qk_port_st(e->pre_parse_fn, nullptr);
    e->psec_flags = 0x14;
    e->psec_max_addr = 1;
    e->psec_aging_time = 0;
    e->is_lacp = 0;
    e->lacp_state = 0;
    e->pod_link_state = 0;
    e->port_status = 2;
    e->port_status_reason = 2;
    // Destroying an access port reads this field back to find the VLAN state and bridge domain to
    // leave, so a port that was never configured further leaves those of 1.
    qk_port_st(e->access_seg_id, 1);
    uint32_t bd1 = qk_porttable_ops.encap_get_hwbd(1, 1, 0);
    uint32_t sw = 0, seg = 0;
    // The hardware domain is used only if the lookup found one and bd_info also succeeds for it.
    // Otherwise 0 is stored, meaning no domain.
    if (!(bd1 && qk_porttable_ops.bd_info(bd1, &sw, &seg)))
        bd1 = 0;
    qk_port_st(e->access_hw_bd, bd1);
    e->bd_trunk = 0;
    e->err_disabled = 0;
    e->err_disable_event = 255;
}

// Fields creation gives no value of their own: 0 or null.
#define QK_PT_ZERO(field) memset(&e->field, 0, sizeof e->field)

// Pointers are overwritten here without being freed, so whatever the entry owns has to be released
// earlier, by destruction or by qk_port_free_owned.
static inline void qk_create_port_zero_rest(qk_port_entry_t *e)
{
    e->connect_reuse = 0;
    e->veth_if_index = 0;
    e->pc_ltl_used = 0;
    // Clears one run of members from pvlan_secondary_vlan up to and including the first byte of
    // pvlan_mode, hence the + 1. It depends on the declaration order in qk_port_entry_t: a member
    // inserted between the two is cleared as well, and moving pvlan_mode ahead of
    // pvlan_secondary_vlan would make the unsigned length wrap.
    memset(&e->pvlan_secondary_vlan, 0, offsetof(qk_port_entry_t, pvlan_mode) + 1 -
                                            offsetof(qk_port_entry_t, pvlan_secondary_vlan));
    e->is_spanning_ingress = e->is_spanning_egress = e->is_span_dest = 0;
    QK_PT_ZERO(span_session_dir);
    e->profile_id = 0;
    qk_port_st(e->parse_flags, 0);
    qk_port_st(e->egress_flags, 0);
    e->mac_move_count = e->mac_move_ticks = 0;
    e->mac_move_unused = 0;
    e->l3_control_if = e->feature_veth_if = 0;
    e->l2lisp_if = e->vmotion_if = e->l3vnservice_if = 0;
    e->vtep_ip = e->vtep_netmask = e->vtep_gateway = 0;
    e->vzone_id = 0;
    // The exception in this function: its default is 2, not 0.
    e->vzone_port_type = 2;
    e->dhcps_flags = 0;
    e->network_guid = nullptr;
    e->is_lacp = 0;
    e->err_disable_reason = 0;
    e->lisp_enabled = 0;
    e->lisp_gateway = e->lisp_subnet_mask = 0;
    e->vns_pp_word = 0;
    e->vns_word = 0;
    e->org_enabled = 0;
    e->dhcp_option82[0] = 0;
    qk_port_st(e->portblock_bits, 0);
    qk_port_st(e->seg_id, 0);
    qk_port_st(e->vxlan_map_count, 0);
    qk_port_st(e->vlan_swbd_map, nullptr);
    e->vxlan_map_hash = nullptr;
    e->multi_mac_data = nullptr;
    e->multi_mac_capable = 0;
    e->multi_mac_clean_count = 0;
    e->multi_mac_retry_timer = 0;
    e->sgt = 0;
    e->ztg_enable = e->ztg_trust = e->ztg_enforcement = e->ztg_propagate = 0;
    e->dfw_table = nullptr;
    e->dfw_ready = 0;
    e->dfw_flow_count = 0;
    e->useg_tbl = e->useg_epg = nullptr;
    e->useg_last_ip = 0;
    e->useg_last_mac[0] = 0;
    e->useg_state = e->useg_flags = 0;
}

// MAC learning, the offload function and the transmit functions, by LTL:
// the control tunnel's ports, the VXLAN worker's queue, the platform's
// for every other port; an uplink offloads VXLAN in hardware or software.
static inline void qk_create_port_functions(qk_port_entry_t *e, uint32_t ltl)
{
    // This range and the tunnel range below overlap without being equal. LTL 8 does not learn but
    // uses the platform's transmit functions, 9 to 12 do not learn and use the STUN functions, and
    // 13 to 15 learn and use the STUN functions.
    if (ltl >= 8 && ltl <= 12) {
        QK_PTBL_DBG("%s: No MAC learning on LTL %d", FN, (int)ltl);
        QK_PORTLOG(qk_debug_print_qkporttable, QKDEBUG_DEBUG, ltl, "%s: No MAC learning on LTL %d", FN,
                   (int)ltl);
        e->no_mac_learning = 1;
    } else {
        e->no_mac_learning = 0;
    }
    e->offload_fn = qk_pt_assert_offload;

    if (ltl >= 9 && ltl <= 15) {
        QK_PTBL_DBG("Creating STUN Port ltl (%d)", (int)ltl);
        QK_PORTLOG(qk_debug_print_qkporttable, QKDEBUG_DEBUG, ltl, "Creating STUN Port ltl (%d)", (int)ltl);
        qk_port_st(e->tx_fn, qk_porttable_ops.stun_tx_fn);
        qk_port_st(e->tx_list_fn, qk_porttable_ops.stun_tx_list_fn);
    } else if (ltl == 7) {
        QK_PORTLOG(qk_debug_print_qkporttable, QKDEBUG_DEBUG, ltl, "qk_platform_queue_packet_list ");
        // LTL 7 takes frames as lists only; its single-packet function is null.
        qk_port_st(e->tx_fn, (qk_port_tx_fn) nullptr);
        qk_port_st(e->tx_list_fn, qk_porttable_ops.vxlan_queue_list_fn);
    } else {
        qk_port_st(e->tx_fn, qk_porttable_ops.platform_tx_fn);
        qk_port_st(e->tx_list_fn, qk_porttable_ops.platform_tx_list_fn);
    }
    if (qk_ltl_is_uplink(ltl)) {
        // Creation does not assign offload_flags by name, so bit 0 reflects what was put in the
        // entry earlier.
        if (e->offload_flags & 1) {
            QK_PTBL_DBG(" %s: Offload vxlan ON!! Invoking vxlan HW offload", FN);
            e->offload_fn = qk_porttable_ops.vxlan_offload_hw;
            // The destination port is set only together with hardware offload and only in card
            // mode 2, the mode qk_port_destroy.cpp names QK_CARD_MODE_POLICY.
            if (qk_porttable_card_mode() == 2)
                qk_porttable_ops.set_vxlan_dport(8472);
        } else {
            QK_PTBL_DBG(" %s: Offload vxlan is OFF!! Invoking vxlan SW offload", FN);
            e->offload_fn = qk_porttable_ops.vxlan_offload_sw;
        }
    }
}

// A fresh entry lock in place of any earlier one.
static inline void qk_create_port_entry_lock(qk_port_entry_t *e)
{
    // entry_lock_created records whether the lock exists. It guards the destroy, so a first
    // creation does not destroy a lock that was never initialised, while a re-created port gives
    // up the one destruction left in place.
    if (e->entry_lock_created) {
        qk_rwlock_destroy(&e->entry_lock);
        e->entry_lock_created = 0;
        e->entry_lock_held = 0;
    }
    // If initialisation fails the flag stays 0, creation still goes on, and later teardown skips
    // the lock.
    if (qk_rwlock_init(&e->entry_lock, QK_LOCK_RANK_ENTRY) == 0)
        e->entry_lock_created = 1;
    e->entry_lock_held = 0;
}

// Statistics, the channel type and the configuration blocks.
static inline void qk_create_port_clear_stats(qk_port_entry_t *e, uint32_t ltl)
{
    memset(&e->stats, 0, sizeof e->stats);
    qk_porttable_ops.l2lisp_clear_port_stats(ltl);
    // Has to follow the memset above, which would otherwise wipe the weight.
    e->stats.rate_weight = 2;
    e->channel_type = 0;
    e->uufb_override = 0;
    e->apply_flags = 0;
    QK_PT_ZERO(dis_loop_cfg);
    QK_PT_ZERO(iscsi_record);
    QK_PT_ZERO(ip_addr_cfg);
    e->tip = e->sip = e->pgw_ip = 0;
    QK_PT_ZERO(smac);
    e->automac_learning_disable = 0;
}

// Both error returns come before anything is modified: a null type_buf gives QK_PT_INVALID and an
// LTL without an entry gives QK_PT_NOPORT.
uint32_t qk_create_port(uint32_t key, void *type_buf)
{
    uint32_t ltl = qk_port_key_ltl(key);
    if (!type_buf) {
        QK_PTBL_ERR("PORTTABLE_INV_ARGS %s: ltl %d port_type NULL", __func__, (int)ltl);
        return QK_PT_INVALID;
    }
    uint32_t type;
    // Copied bytewise, so type_buf needs no alignment but must hold at least four readable bytes.
    memcpy(&type, type_buf, sizeof type);
    QK_PTBL_DBG("%s: Entering for ltl %d", __func__, (int)ltl);
    QK_PTBL_DBG("%s(%d)", __func__, (int)ltl);
    qk_port_entry_t *e = qk_get_ltl_port_entry(ltl);
    if (!e) {
        QK_PTBL_ERR("PORTTABLE_NO_PORT_ENTRY %s: ltl %d type %d port_entry NULL", __func__, (int)ltl, (int)type);
        QK_PORTLOG(qk_debug_print_qkporttable, QKDEBUG_LOG, ltl,
                   "%s: PORTTABLE_NO_PORT_ENTRY: ltl %d type %d port_entry NULL", __func__, (int)ltl, (int)type);
        return QK_PT_NOPORT;
    }

    // Read once, up front: the result later also decides whether platform_device is kept.
    bool recreate = qk_port_ld(e->valid) != 0;
    if (recreate) {
        qk_create_port_reset_live(e, key, ltl, type);
    } else {
        e->connect_request = 0;
        e->if_index = 0;
    }
    // What a kept entry still owns goes through the deferred free before
    // its pointers are reset.
    qk_port_free_owned(e);
    // Follows qk_port_free_owned because it reinitialises priv_info and cp_info, which hold two of
    // the trunk bitmap pointers released there.
    qk_create_port_identity(e, key, ltl, type);
    qk_create_port_defaults(e, recreate);
    qk_porttable_ops.l2lisp_decap_port_stages(ltl);
    qk_create_port_zero_rest(e);
    if (qk_port_cfg_ops.dhcps_running())
        qk_port_reset_dhcps_config(ltl);
    qk_create_port_functions(e, ltl);
    // Placed after qk_create_port_zero_rest, which sets parse_flags to 0; in the opposite order
    // the port would end up without its default flags.
    qk_port_st(e->parse_flags, QK_PORT_DEFAULT_PARSE_FLAGS);
    qk_create_port_entry_lock(e);
    qk_create_port_clear_stats(e, ltl);
    qk_porttable_ops.set_port_qwpa_stages(ltl);

    e->connect_reuse = 0;
    e->word_after_offload = 1;
    // The re-creation is complete: the next destroy is a real one.
    e->connect_request = 0;
    // Stored after the fields and the lock are set up, so a fresh entry does not count as valid
    // while half filled. A re-created entry stayed valid throughout.
    qk_port_st(e->valid, 1);

    // Tested after port_type is resolved and the entry is valid. A failure is only logged: the
    // port stays live and the caller still gets QK_PT_OK.
    if (e->port_type == QK_PORT_TYPE_PC) {
        if (qk_platform_add_pc_port(ltl, 0) < 0)
            QK_PTBL_LOG(QKDEBUG_ERROR, "%s: failed to add PC port %d to KLM", __func__, (int)ltl);
        else
            QK_PTBL_DBG("%s: added PC port %ud to KLM", __func__, (unsigned)ltl);
    }
    QK_PTBL_DBG("%s: LTL %d success", __func__, (int)ltl);
    return QK_PT_OK;
}

// Writes zeroes for four configuration kinds. Creation and destruction both check dhcps_running()
// before calling it.
void qk_port_reset_dhcps_config(uint32_t ltl)
{
    static const uint32_t kinds[] = {1, 2, 3, 5};
    for (uint32_t kind : kinds)
        qk_port_cfg_ops.set_dhcps_config(kind, ltl, 0, 0, 0);
}
