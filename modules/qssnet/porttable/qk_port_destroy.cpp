// Port destruction (operation 95): the port leaves every feature, bridge
// domain, channel and pinning that refers to it, and its entry goes back to
// the defaults with what it owned freed.
#include <cstring>

#include "platform/qk_platform_nop.h"
#include "platform/qk_platform_timer.h"
#include "porttable/qk_port_addr.h"
#include "porttable/qk_port_config.h"
#include "porttable/qk_port_features.h"
#include "porttable/qk_port_reads.h"
#include "porttable/qk_porttable.h"
#include "porttable/qk_porttable_ops.h"
#include "qk_heap.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "qk_binheap.h"

namespace {

// Takes a live port apart: features are detached first, then channel and VLAN membership, and then
// the entry is reset and what it owns is released. Two flags in the entry change the course.
// connect_reuse ends the work early, and connect_request, raised by creation, lets it run but
// keeps the parts a re-created port still needs. The order matters because leaving the VLANs reads
// the mode, segment and trunk state that later steps reset or free.
constexpr uint32_t QK_CARD_MODE_SUPERVISOR = 1;
constexpr uint32_t QK_CARD_MODE_POLICY = 2;

// Only the VLAN is filled in; the other request fields, the state included, stay 0 from the
// initialiser.
void cbl_off(uint32_t key, uint32_t vlan)
{
    qk_cbl_req_t r{};
    r.vlan = (uint16_t)vlan;
    qk_set_port_cbl_state(key, &r);
}

void bd_leave(uint32_t hwbd, uint32_t ltl)
{
    qk_port_bd_remove(hwbd, ltl);
}

// The hardware BD of a VLAN's primary VLAN, valid or not; 0 none.
uint32_t vlan_hwbd(uint32_t vlan)
{
    // A secondary VLAN shares its primary's bridge domain. If VLAN 200 has primary 100, the domain
    // of 100 is returned; if the lookup fails or the primary is 0, the VLAN's own domain is used.
    qk_pvlan_lookup_t rec;
    uint32_t primary = qk_port_pvlan_lookup(vlan, &rec) == 0 && rec.primary ? rec.primary : vlan;
    return qk_porttable_ops.encap_get_hwbd(1, primary, 0);
}

// Step 13: the port leaves its VLANs' bridge domains by its resolved mode.
void destroy_leave_vlans(qk_port_entry_t *e, uint32_t ltl, uint32_t key_sys)
{
    uint8_t mode = qk_port_ld(e->mode);
    if (mode == QK_PORT_MODE_ACCESS) {
        uint32_t seg = qk_port_ld(e->access_seg_id);
        // A software BD above 4095 has no VLAN: its low bits would name
        // another VLAN's state.
        if (seg < QK_VLAN_COUNT)
            cbl_off(key_sys, seg);
        else
            QK_PTBL_ERR("PORTTABLE_INV_ARGS %s: sw_bd %u of ltl %d has no VLAN state", "qk_destroy_port",
                        (unsigned)seg, (int)ltl);
        // The domain is found from the segment itself, so a port whose segment has no VLAN state
        // still leaves its domain.
        uint32_t bd = qk_porttable_ops.swbd_to_hwbd(seg);
        qk_porttable_ops.decrement_igmp_ref_count_if_needed(key_sys);
        bd_leave(bd, key_sys);
        return;
    }
    if (mode == QK_PORT_MODE_PVLAN_PROMISCUOUS || mode == QK_PORT_MODE_PVLAN_HOST) {
        uint32_t vlan = qk_port_ld(e->native_vlan);
        cbl_off(key_sys, vlan);
        bd_leave(vlan_hwbd(vlan), key_sys);
        qk_pvlan_lookup_t req;
        if (qk_port_pvlan_lookup(vlan, &req) == 0)
            bd_leave(vlan_hwbd(req.primary), key_sys);
        return;
    }
    bool supervisor = qk_porttable_card_mode() == QK_CARD_MODE_SUPERVISOR;
    bool virt = qk_ltl_is_veth(ltl);
    for (uint32_t v = 1; v < QK_VLAN_COUNT; v++) {
        uint32_t present = 0;
        uint32_t on = qk_get_trunk_cbl_state(ltl, v, &present);
        // Without trunk state no VLAN can be on, so the first miss ends the whole walk.
        if (!present)
            return;
        if (!on)
            continue;
        // Supervisor mode and virtual ports leave the domain here directly; for other ports in
        // other modes the change goes through the opflex call.
        if (supervisor || virt) {
            cbl_off(key_sys, v);
            bd_leave(v == QK_VLAN_COUNT - 1 ? 0 : vlan_hwbd(v), key_sys);
        } else {
            qk_cbl_req_t r{};
            r.vlan = (uint16_t)v;
            qk_opflex_set_port_cbl_state(ltl, &r);
        }
    }
}

void destroy_channel_port(qk_port_entry_t *e, uint32_t ltl)
{
    // Needs pc_entry_index, so it has to run before the caller resets that field to
    // QK_PC_ENTRY_NONE.
    qk_porttable_ops.cleanup_channel_port(ltl, e->pc_entry_index);
    QK_PTBL_DBG("%s: Cleanup BD for PC %d pce_ind %d", "qk_destroy_port", (int)ltl, (int)e->pc_entry_index);
    if (qk_porttable_card_mode() == QK_CARD_MODE_SUPERVISOR)
        qk_porttable_ops.cleanup_bd_dr_port(ltl);
    e->if_index = 0;
    // A failure is logged and destruction goes on.
    if (qk_platform_del_pc_port(ltl) < 0)
        QK_PTBL_LOG(QKDEBUG_ERROR, "%s: failed to del PC port %d from KLM", "qk_destroy_port", (int)ltl);
    else
        QK_PTBL_DBG("%s: deleted PC port %d from KLM", "qk_destroy_port", (int)ltl);
}

}  // namespace

uint32_t qk_port_destroy_entry(uint32_t key)
{
    const char *fn = "qk_destroy_port";
    uint32_t ltl = key;
    QK_PTBL_DBG("%s: destroying port ltl(%d)", fn, (int)ltl);
    // The key must be a bare LTL. A value above QK_PORT_LTL_MAX is not looked up and ends in
    // QK_PT_NOPORT, as does an entry that is not valid.
    qk_port_entry_t *e = key <= QK_PORT_LTL_MAX ? qk_get_ltl_port_entry_valid(ltl) : nullptr;
    if (!e) {
        QK_PTBL_LOG(QKDEBUG_ERROR, "%s: Port entry NULL, ltl(%d)", fn, (int)qk_port_key_ltl(key));
        return QK_PT_NOPORT;
    }
    uint32_t key_sys = ltl | QK_PORT_KEY_PRIV;

    qk_port_cfg_ops.reset_storm_control_port(ltl);
    QK_PTBL_DBG("%s Calling dfw port De-init for ltl %d", fn, (int)ltl);
    qk_port_cfg_ops.deinit_dfw_port(e);
    // A port kept for reuse stays as it is.
    if (e->connect_reuse) {
        QK_PTBL_LOG(QKDEBUG_ERROR, "%s: Skipping destroy port for ltl(%d)", fn, (int)ltl);
        e->connect_reuse = 0;
        return QK_PT_OK;
    }
    qk_port_cfg_ops.del_all_pinst(ltl);

    if (qk_ltl_is_pc(ltl))
        destroy_channel_port(e, ltl);
    // qk_l3_control_up_notify_lacp records a channel here; a destroyed channel must not stay
    // behind in that table.
    if (qk_inb_phys_port_table.pc_ltl == ltl)
        qk_inb_phys_port_table.pc_ltl = 0;
    if (e->pc_ltl) {
        uint32_t out = 0;
        qk_porttable_ops.remove_port_from_channel(ltl, &out);
    }
    e->pc_entry_index = QK_PC_ENTRY_NONE;

    // Bindings are deleted only for virtual ports, and only while the DHCP service runs.
    if (qk_ltl_is_veth(ltl) && qk_port_cfg_ops.dhcps_running()) {
        qk_port_cfg_ops.dhcps_delete_ltl_bindings(ltl);
        qk_port_reset_dhcps_config(ltl);
    }
    if (e->platform_vlan_data) {
        qk_set_nic_mode(e, 0, &e->platform_vlan_data);
        e->platform_vlan_data = nullptr;
    }

    // Must precede the freeing of the trunk state and the reset of mode and native_vlan below.
    // Once mode was back to access, a trunk port would leave just its access segment and remain in
    // its trunk VLANs' domains.
    destroy_leave_vlans(e, ltl, key_sys);

    // With connect_request at 1 the device stays for the re-created port.
    if (e->connect_request != 1)
        qk_port_st(e->platform_device, nullptr);

    qk_free_trunk_cbl_state(ltl);
    qk_free_priv_trunk_cbl_state(ltl);
    qk_free_cp_trunk_cbl_state(ltl);
    qk_free_pvlan_state(e);
    if (char *guid = e->network_guid) {
        e->network_guid = nullptr;
        qk_heap_free(qk_datapath_heap, guid);
    }

    qk_port_st(e->mode, QK_PORT_MODE_ACCESS);
    qk_port_st(e->port_state, QK_PORT_STATE_DOWN);
    qk_port_st(e->admin_state, QK_PORT_STATE_DOWN);
    qk_port_st(e->native_vlan, QK_VLAN_DEFAULT);
    qk_port_st(e->cbl_state, QK_CBL_DISABLED);
    e->pod_link_state = 0;
    e->l2lisp_if = e->vmotion_if = e->l3vnservice_if = 0;
    e->vtep_ip = e->vtep_netmask = e->vtep_gateway = 0;
    e->bd_trunk = 0;
    e->err_disabled = 0;
    e->err_disable_event = 255;

    // The map structures are unpublished under the VXLAN trunk lock and
    // freed once no frame reads them.
    qk_port_vxlan_map_release(e);

    e->epg_node = nullptr;
    e->err_disable_reason = 0;
    e->multi_mac_clean_count = 0;
    // The retry timer is stopped before the move data below is freed.
    if (qk_port_mmac_retry_stop(e) != 0)
        QK_PTBL_ERR("%s: Couldn't stop Multi_mac_port_retry_timer, Might already expired", fn);
    if (qk_mmac_move_t *mm = e->multi_mac_data) {
        e->multi_mac_data = nullptr;
        qk_heap_free(qk_datapath_heap, mm);
    }

    qk_porttable_ops.remove_interface_od(ltl);
    uint32_t zero = 0;
    qk_porttable_ops.set_port_is_lacp(ltl, &zero);
    e->lacp_state = 0;
    e->priv_info.veth_pinning = 0;
    e->cp_info.veth_pinning = 0;
    e->cp_info.vovad_pc_placed = 0;
    // In a re-creation the unpin was already requested before this function was called; this
    // handles a port that is still pinned.
    if (e->pinned_uplink) {
        QK_PTBL_DBG("Unpin Veth %d from Phys Port %d, %s", (int)ltl, (int)e->pinned_uplink, fn);
        qk_unpin_veth_to_phys_port(ltl);
    }
    // On a real destroy this is where the entry stops counting as valid; the remaining steps use
    // the pointer already in hand and do not look the entry up here again.
    if (e->connect_request != 1)
        qk_port_st(e->valid, 0);
    qk_init_pg_port_info(&e->priv_info);
    qk_init_pg_port_info(&e->cp_info);
    // The request is used up here, after the device and valid checks that depend on it. The lock
    // is left for qk_create_port_entry_lock, which destroys it and makes a new one. On a real
    // destroy the lock goes now, if it was ever created.
    if (e->connect_request == 1) {
        e->connect_request = 0;
        QK_PTBL_DBG("%s: Port creation coming, skipping destroy", fn);
    } else if (e->entry_lock_created == 1) {
        qk_rwlock_destroy(&e->entry_lock);
        e->entry_lock_created = 0;
        e->entry_lock_held = 0;
    }
    qk_port_cfg_ops.destroy_l3_interfaces(e, ltl);
    // Clears an entry already marked free as well, so that the card's count
    // of loop-detection exemptions comes down.
    memset(e->iscsi_record, 0, sizeof e->iscsi_record);
    qk_clear_port_dis_loop_cfg(ltl);
    // Only uplinks in policy mode have this default configuration removed.
    if (qk_porttable_card_mode() == QK_CARD_MODE_POLICY && qk_ltl_is_uplink(ltl))
        qk_opflex_unconfig_default_uplink_ltl(ltl);
    QK_PTBL_DBG("%s: Destroy LTL %d: Success", fn, (int)ltl);
    return QK_PT_OK;
}
