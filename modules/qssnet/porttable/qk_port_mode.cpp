// Port mode and native VLAN, and the switch-wide tag-native setting.
#include <cstring>

#include "platform/qk_defer.h"
#include "qk_heap.h"
#include "qk_log.h"
#include "platform/qk_platform_nop.h"
#include "porttable/qk_port_reads.h"
#include "porttable/qk_porttable.h"
#include "porttable/qk_porttable_ops.h"
#include "qkdebug_flags.h"
#include "qk_binheap.h"

// Gives qk_dp_defer_free a callback that takes only the block, with the heap it came from fixed
// here.
static void qk_mode_heap_free(void *block)
{
    qk_heap_free(qk_datapath_heap, block);
}

// A port keeps two requested modes, one in priv_info and one in cp_info, and the key's PRIV bit
// says which is being set. The mode in force is worked out from both, then the adapter, the trunk
// tables and the native VLAN state are brought in line, and e->mode is stored near the end.
int qk_ltl_set_port_mode(uint32_t key, uint16_t mode)
{
    uint32_t ltl = qk_port_key_ltl(key);
    if (mode > QK_PORT_MODE_MAX) {
        QK_PTBL_ERR("PORTTABLE_INV_ARGS%s: Invalid mode %d for ltl %d\n", __func__, (int)mode, (int)ltl);
        return -1;
    }
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e) {
        QK_PTBL_ERR("PORTTABLE_NO_PORT_ENTRY %s: port_entry NULL for ltl %d\n", __func__, (int)ltl);
        return -1;
    }
    // A port with LISP enabled is held in access mode: the request is not refused but replaced,
    // and the replaced mode is what gets recorded.
    if (e->lisp_enabled) {
        mode = QK_PORT_MODE_ACCESS;
        QK_PTBL_ERR("PORTTTABLE_LISP_ENABLE %s: LISP is enabled, force mode on LTL %d to %d\n", __func__, (int)ltl,
                  (int)mode);
    }
    QK_PTBL_DBG("%s (entered): ltl[%d] port_mode[0x%x] flag[%d]\n", "qk_resolve_set_port_mode", (int)ltl,
              (unsigned)mode, (int)(key >> 24));
    uint8_t old = qk_port_ld(e->mode);
    uint8_t nm = (uint8_t)mode;
    if (key & QK_PORT_KEY_PRIV) {
        e->priv_info.port_mode = nm;
    } else {
        e->cp_info.port_mode = nm;
        // A cp request is always recorded, but it takes effect only while priv_info has neither a
        // mode nor a state. With priv_info set to trunk, a cp request for access leaves the port a
        // trunk.
        if (e->priv_info.port_mode != 0 || e->priv_info.cbl_state != 0)
            nm = e->priv_info.port_mode;
        QK_PTBL_DBG("%s (exit): ltl[%d] port_mode[0x%x] flag[%d]\n", "qk_resolve_set_port_mode", (int)ltl,
                  (unsigned)nm, (int)(key >> 24));
    }
    bool trunk = nm == QK_PORT_MODE_TRUNK;
    // The adapter is switched before e->mode is stored, so a failure here returns with the mode in
    // force unchanged, although the request has been recorded.
    if (qk_ltl_is_uplink(ltl)) {
        int rc = 0;
        if (trunk) {
            qk_porttable_ops.refresh_hw_vlan_flags(e);
            rc = qk_set_nic_mode(e, 1, &e->platform_vlan_data);
            if (rc)
                QK_PTBL_ERR("PORTTABLE_SET_NIC_FAIL qk_set_nic_mode(%d, %d) failed\n", (int)ltl, 1);
        } else if (old != QK_PORT_MODE_ACCESS) {
            rc = qk_set_nic_mode(e, 0, &e->platform_vlan_data);
            if (rc)
                QK_PTBL_ERR("PORTTABLE_SET_NIC_FAIL qk_set_nic_mode(%d, %d) failed\n", (int)ltl, 0);
        }
        if (rc)
            return -1;
    } else if (qk_ltl_is_veth(ltl)) {
        qk_porttable_ops.refresh_hw_vlan_flags(e);
    }
    // A trunk keeps its state per VLAN in tables, which must exist before the mode is stored
    // below. Tables already present are kept, so setting trunk mode again does not wipe their
    // state.
    if (trunk) {
        if (qk_ltl_has_own_trunk_cbl(ltl) && !e->cbl_trunk_state) {
            QK_PTBL_DBG("Allocating actual cbl_trunk_state ltl %d\n", (int)ltl);
            if (qk_alloc_trunk_cbl_state(ltl) != 0 || !e->cbl_trunk_state) {
                QK_PT_ASSERT(false, "cbl_trunk_state != NULL");
                QK_PTBL_ERR("PORTTABLE_ALLOC_CBL_FAIL Allocation of cbl_trunk_state failed %d\n", (int)ltl);
                return -1;
            }
        }
        if (!e->priv_info.cbl_trunk_state) {
            QK_PTBL_DBG("Allocating priv cbl_trunk_state ltl %d\n", (int)ltl);
            if (qk_alloc_priv_trunk_cbl_state(ltl) != 0 || !e->priv_info.cbl_trunk_state) {
                QK_PT_ASSERT(false, "priv_info.cbl_trunk_state != NULL");
                qk_free_trunk_cbl_state(ltl);
                return -1;
            }
        }
        if (!e->cp_info.cbl_trunk_state) {
            QK_PTBL_DBG("Allocating cp cbl_trunk_state ltl %d\n", (int)ltl);
            if (qk_alloc_cp_trunk_cbl_state(ltl) != 0 || !e->cp_info.cbl_trunk_state) {
                QK_PT_ASSERT(false, "cp_info.cbl_trunk_state != NULL");
                qk_free_trunk_cbl_state(ltl);
                qk_free_priv_trunk_cbl_state(ltl);
                return -1;
            }
        }
    }
    if (old == QK_PORT_MODE_ACCESS && trunk) {
        if (key & QK_PORT_KEY_PRIV) {
            qk_resolve_clear_port_native_vlan(key);
            QK_PTBL_DBG("%s: ltl[%d] Reset native vlan on change from access to trunk\n", __func__, (int)ltl);
        } else {
            QK_PTBL_DBG("%s: ltl[%d] Not resetting native vlan on change from access to non-system trunk\n", __func__,
                      (int)ltl);
        }
    } else if (old == QK_PORT_MODE_TRUNK && !trunk) {
        uint32_t present = 0;
        // Leaving trunk mode reduces the per-VLAN states to one for the port, that of the native
        // VLAN. It has to be read before the table is freed: with native VLAN 10 forwarding, the
        // access port goes on forwarding.
        uint32_t bit = qk_get_trunk_cbl_state(ltl, qk_port_ld(e->native_vlan), &present);
        if (present) {
            qk_port_st(e->cbl_state, (uint8_t)bit);
            qk_free_trunk_cbl_state(ltl);
            e->priv_info.cbl_state = (uint8_t)qk_get_trunk_cbl_state(ltl, e->priv_info.native_vlan, &present);
            qk_free_priv_trunk_cbl_state(ltl);
            e->cp_info.cbl_state = (uint8_t)qk_get_trunk_cbl_state(ltl, e->cp_info.native_vlan, &present);
            qk_free_cp_trunk_cbl_state(ltl);
            // The exchange hands the table to one caller only, so it cannot be freed twice. The
            // free is deferred because a datapath reader may still hold the old pointer.
            uint16_t *table = __atomic_exchange_n(&e->pvlan_promis_trunk_table, (uint16_t *)nullptr, __ATOMIC_ACQ_REL);
            if (table) {
                QK_PTBL_DBG("qk_heap_free(pvlan_promis_trunk_table) ltl %d\n", (int)ltl);
                qk_dp_defer_free(table, qk_mode_heap_free);
            }
        }
    }
    if (nm == QK_PORT_MODE_ACCESS)
        e->pvlan_type = 0;
    // Stored only now that the tables fit the new mode; the conflict check and the platform update
    // come after it. A failed platform update is logged and does not undo the change.
    qk_port_st(e->mode, nm);
    qk_porttable_ops.feature_conflict_check(ltl);
    if (qk_platform_update_native_bd(ltl, 0, nm, qk_port_ld(e->native_vlan)) < 0)
        QK_PTBL_DBG("%s: Update mode %d on the port ltl %d failed\n", __func__, (int)nm, (int)ltl);
    return 0;
}

// Every failure of qk_ltl_set_port_mode comes back as QK_PT_NOPORT, an invalid mode included.
uint32_t qk_set_port_mode(uint32_t key, uint32_t *mode)
{
    uint32_t ltl = qk_port_key_ltl(key);
    if (!mode) {
        QK_PTBL_ERR("PORTTABLE_INV_ARGS %s: Null mode for ltl %d\n", __func__, (int)ltl);
        return QK_PT_INVALID;
    }
    QK_PTBL_DBG("qk_set_port_mode(%d, %d)\n", (int)ltl, (int)(*mode & 0xffff));
    return qk_ltl_set_port_mode(key, (uint16_t)*mode) == 0 ? QK_PT_OK : QK_PT_NOPORT;
}

uint32_t qk_get_port_native_vlan(uint32_t key, uint32_t *vlan)
{
    if (!vlan)
        return QK_PT_INVALID;
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(qk_port_key_ltl(key));
    if (!e)
        return QK_PT_NOPORT;
    // PRIV is tested first and so wins when both bits are set. With neither bit the answer is the
    // cp_info request, which can differ from the VLAN in force.
    uint32_t v;
    if (key & QK_PORT_KEY_PRIV)
        v = e->priv_info.native_vlan;
    else if (key & QK_PORT_KEY_ACTUAL)
        v = qk_port_ld(e->native_vlan);
    else
        v = e->cp_info.native_vlan;
    // Callers never see QK_VLAN_NONE: a port without a native VLAN reports the default one.
    if (v == QK_VLAN_NONE) {
        QK_PTBL_DBG("%s: Reporting native VLAN as default rather than BAD_VLAN.\n", "qk_resolve_get_port_native_vlan");
        v = QK_VLAN_DEFAULT;
    }
    *vlan = v;
    return QK_PT_OK;
}

// Records the request through the resolver and then, if the VLAN or its domain changed, moves the
// port's address from the old domain to the new one. A port with LISP enabled ignores the value
// and still reports success.
uint32_t qk_set_port_native_vlan(uint32_t key, uint32_t *vlan)
{
    if (!vlan || *vlan == 0 || *vlan > 4095)
        return QK_PT_INVALID;
    uint32_t ltl = qk_port_key_ltl(key);
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e)
        return QK_PT_NOPORT;
    if (e->lisp_enabled) {
        QK_PTBL_DBG("%s: LISP is enabled, ignoring native VLAN value %d for ltl %d\n", __func__, (int)*vlan, (int)ltl);
        return QK_PT_OK;
    }
    // Both old values are taken before the resolver and the stores below can change the entry.
    uint16_t old_vlan = qk_port_ld(e->native_vlan);
    uint32_t old_seg = qk_port_ld(e->seg_id);
    uint32_t v = *vlan;
    // The resolver gets v by pointer, and from here on v and not *vlan is the VLAN applied.
    if (qk_resolve_set_port_native_vlan(key, &v, e) != QK_PT_RESOLVED) {
        QK_PTBL_ERR("PORTTABLE_INTERNAL_ERR %s: Resolve failed for ltl %d\n", __func__, (int)ltl);
        return QK_PT_FAIL;
    }
    uint32_t bd = qk_porttable_ops.encap_get_hwbd(1, v, 0);
    // The domain is compared as well, since the same VLAN may by now belong to a different domain.
    if (v != old_vlan || bd != qk_port_ld(e->access_hw_bd)) {
        QK_PTBL_DBG("%s: MAC un/learn ltl=%d old vlan %d new %d\n", __func__, (int)ltl, (int)old_vlan, (int)v);
        // The unlearn must come before the stores below, because the learning code finds the
        // domain through the entry's segment id first. For a port leaving segment 5000, clearing
        // seg_id early would make it search the VLAN's domain and leave the old entry behind.
        qk_porttable_ops.port_mac_unlearn(ltl, e->mac_addr, old_vlan);
        qk_port_st(e->native_vlan, (uint16_t)v);
        qk_port_st(e->access_hw_bd, bd);
        uint32_t sw = 0, seg = 0;
        // Without domain data the segment becomes 0 and the VLAN number itself stands in for the
        // software BD.
        if (bd && qk_porttable_ops.bd_info(bd, &sw, &seg)) {
            qk_port_st(e->seg_id, seg);
            qk_port_st(e->access_seg_id, sw);
        } else {
            QK_PTBL_ERR("PORTTABLE_BDP_NULL_FOR_HWBD %s: BD not found for hwbd %d\n", __func__, (int)bd);
            qk_port_st(e->seg_id, 0);
            QK_PTBL_DBG("Set the sw_bd to native vlan %d\n", (int)v);
            qk_port_st(e->access_seg_id, v);
        }
        QK_PTBL_DBG("%s: ltl %d sw_bd %d hw_bd %d seg_id %d vlan %d\n", __func__, (int)ltl, (int)e->access_seg_id,
                  (int)bd, (int)e->seg_id, (int)v);
        // Runs after seg_id is updated, so the address lands in the new domain. Tagged is 0
        // because this is the native VLAN.
        qk_porttable_ops.port_mac_move_and_learn(ltl, e->mac_addr, v, 0, e->hw_vlan_rx);
        // Only a port that had a segment and now has none is removed: 5000 to 0 qualifies, 5000 to
        // 6000 does not.
        if (old_seg != 0 && qk_port_ld(e->seg_id) == 0)
            qk_platform_remove_vxlan_port(ltl);
        if (qk_platform_update_native_bd(ltl, 0, qk_port_ld(e->mode), (uint16_t)v) < 0)
            QK_PTBL_DBG("%s: Update vlan %d on the port ltl %d failed\n", __func__, (int)v, (int)ltl);
        qk_porttable_ops.native_vlan_changed(ltl, (uint16_t)v, bd);
    }
    QK_PTBL_DBG("%s: Setting native VLAN to %d for ltl %d\n", __func__, (int)v, (int)ltl);
    return QK_PT_OK;
}

// mv[0] is the mode and mv[1] the VLAN. The mode has to be set first: a PRIV change from access to
// trunk resets the native VLAN and would wipe one set before it.
uint32_t qk_set_port_mode_and_native_vlan(uint32_t ltl, uint32_t *mv)
{
    if (!mv) {
        QK_PT_ASSERT(false, "mv != NULL");
        QK_PTBL_ERR("PORTTABLE_INV_ARGS %s: ltl %d: mv is NULL\n", __func__, (int)ltl);
        return (uint32_t)-1;
    }
    uint32_t mode = mv[0], vlan = mv[1];
    QK_PTBL_LOG(QKDEBUG_NOTICE, "%s: ltl=%d mode=%d vlan=%d\n", __func__, (int)ltl, (int)mode, (int)vlan);
    // A trunk with a VLAN above 4095 asks for no native VLAN, so mv of trunk and 4096 clears it.
    // The same number with another mode does not count as this case.
    bool no_native = mode == QK_PORT_MODE_TRUNK && vlan > 4095;
    if (no_native) {
        // Only the result code is used: a port without a valid entry is turned away before its
        // mode is touched.
        uint32_t old = 0;
        if (qk_get_port_native_vlan(ltl | QK_PORT_KEY_ACTUAL, &old) != QK_PT_OK) {
            QK_PTBL_ERR("PORTTABLE_INTERNAL_ERR %s: ltl %d: Could not get old native VLAN\n", __func__, (int)ltl);
            return (uint32_t)-1;
        }
    }
    if (qk_set_port_mode(ltl | QK_PORT_KEY_PRIV, &mode) != QK_PT_OK) {
        QK_PTBL_ERR("PORTTABLE_INTERNAL_ERR %s: ltl %d: Failed to set port mode to %d\n", __func__, (int)ltl,
                  (int)mode);
        return (uint32_t)-1;
    }
    if (no_native) {
        qk_resolve_clear_port_native_vlan(ltl);
        return QK_PT_OK;
    }
    // The VLAN is made a system VLAN before the port is put on it. A failure from here on returns
    // with the new mode already in place.
    qk_sys_vlan_req_t sv{vlan, ltl};
    if (qk_set_sys_vlan(1, &sv) != QK_PT_OK) {
        QK_PTBL_ERR("PORTTABLE_INTERNAL_ERR %s: ltl %d: Failed to set %d as system vlan\n", __func__, (int)ltl,
                  (int)vlan);
        return (uint32_t)-1;
    }
    if (qk_set_port_native_vlan(ltl | QK_PORT_KEY_PRIV, &vlan) != QK_PT_OK) {
        QK_PTBL_ERR("PORTTABLE_INTERNAL_ERR %s: ltl %d: Failed to set native vlan to %d\n", __func__, (int)ltl,
                  (int)vlan);
        return (uint32_t)-1;
    }
    return QK_PT_OK;
}

// Withdraws the priv_info native VLAN and falls back to the cp_info one or the default. A port
// that has none set there is left as it is.
void qk_clear_system_native_vlan(uint32_t ltl)
{
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e) {
        QK_PTBL_ERR("PORTTABLE_NO_PORT_ENTRY %s: No port entry found for ltl %d\n", __func__, (int)ltl);
        return;
    }
    if (e->priv_info.native_vlan == QK_VLAN_NONE)
        return;
    // All three are read first, because the resolver call below changes what the entry holds.
    uint16_t s = e->priv_info.native_vlan, c = e->cp_info.native_vlan, r = qk_port_ld(e->native_vlan);
    uint32_t none = QK_VLAN_NONE;
    qk_resolve_set_port_native_vlan(ltl | QK_PORT_KEY_PRIV, &none, e);
    // The cp_info VLAN is restored only if it was being overridden. With priv_info and the VLAN in
    // force at 10 and cp_info at 20, the port goes to 20; with all three at 10 it goes to the
    // default.
    uint32_t v = (c != r && s == r) ? c : QK_VLAN_DEFAULT;
    if (v == QK_VLAN_NONE)
        v = QK_VLAN_DEFAULT;
    qk_set_port_native_vlan(ltl, &v);
}

// The platform is told first and the global is stored only if it accepts, so the two do not
// disagree after a failure. The platform's own error code is returned as it is.
uint32_t qk_set_tag_native(uint32_t key, uint32_t *value)
{
    (void)key;
    if (!value)
        return QK_PT_INVALID;
    QK_PTBL_DBG("Setting qk_tag_native to %d\n", (int)*value);
    int rc = qk_platform_set_tag_native(*value);
    if (rc != 0)
        return (uint32_t)rc;
    // The release store pairs with the acquire load in qk_get_tag_native.
    __atomic_store_n(&qk_tag_native_vlan, *value, __ATOMIC_RELEASE);
    return QK_PT_OK;
}

uint32_t qk_get_tag_native(uint32_t key, uint32_t *value)
{
    (void)key;
    if (!value)
        return QK_PT_INVALID;
    *value = __atomic_load_n(&qk_tag_native_vlan, __ATOMIC_ACQUIRE);
    return QK_PT_OK;
}
