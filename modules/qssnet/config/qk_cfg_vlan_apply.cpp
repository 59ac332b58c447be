// Access and native VLAN apply: a port's one untagged VLAN from its
// interface, network (access only) or profile configuration. A changed VLAN
// moves the port out of its bridge domain, onto the new native VLAN in the
// port table and into the domain of the VLAN the port table resolves (a
// system VLAN of the host-given copy wins over the supervisor's value).
#include "bridge/qk_bd.h"
#include "config/qk_cfg_apply.h"
#include "config/qk_cfg_log.h"
#include "config/qk_cfg_portvlan.h"

int32_t qk_dp_apply_access_vlan(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf)
{
    if (!port || (!prof && !intf)) {
        QK_CFG_ERR("%s: invalid arg\n", __func__);
        return -1;
    }
    const uint32_t ltl = port->ltl;
    if (qk_cfg_port_mode(ltl, QK_PORT_MODE_ACCESS) != QK_PORT_MODE_ACCESS) {
        QK_CFG_DBG("%s: ltl %d mode %d skipping\n", __func__, ltl, qk_port_ld(port->mode));
        return 0;
    }
    qk_nw_cfg_t *nw = nullptr;
    if (!qk_cfg_port_network(port, __func__, &nw))
        return -1;
    const uint32_t old = qk_cfg_native_vlan(ltl);
    QK_CFG_DBG("%s: ltl %d old %d \n", __func__, ltl, old);

    uint32_t vlan = 1;
    if (intf && intf->present[QK_CFG_ATTR_ACCESS_VLAN]) {
        QK_CFG_DBG("%s: override exists for ltl %d\n", __func__, ltl);
        vlan = intf->vals.access_vlan;
    } else if (nw && nw->present[QK_CFG_ATTR_ACCESS_VLAN]) {
        QK_CFG_DBG("%s: config exists for ltl %d in NW\n", __func__, ltl);
        vlan = nw->access_vlan;
    } else if (prof && prof->present[QK_CFG_ATTR_ACCESS_VLAN]) {
        vlan = prof->vals.access_vlan;
    } else {
        QK_CFG_DBG("%s: apply default vlan for ltl %d\n", __func__, ltl);
    }
    QK_CFG_DBG("%s: access_vlan %d \n", __func__, vlan);

    const uint32_t hwbd = qk_cfg_vlan_hwbd(vlan);
    if (hwbd == 0) {
        QK_CFG_PORTLOG(QKDEBUG_ERROR, ltl, "%s:VLAN %d lookup failed ltl %d\n", __func__, vlan, ltl);
        QK_CFG_DBG("%s: VLAN %d lookup failed ltl %d\n", __func__, vlan, ltl);
        return -1;
    }
    const bool secondary = qk_pvlan_type_check(hwbd);
    // The port joins the domain of the VLAN it ends up on: a system VLAN of
    // its host-given copy outlasts the supervisor's value.
    const uint32_t resolved = qk_cfg_resolved_native(port, vlan);
    const uint32_t join = resolved == vlan ? hwbd : qk_cfg_vlan_hwbd(resolved);
    if (old == vlan && qk_port_ld(port->access_hw_bd) == join && !secondary) {
        QK_CFG_DBG("%s: no change in access vlan\n", __func__);
        return 0;
    }

    const uint32_t sw_bd = qk_port_ld(port->access_seg_id);
    QK_CFG_DBG(" %s Sending notificaton for access allowed vlans %d\n", __func__, vlan);
    qk_send_vlan_change_notif(ltl, sw_bd, vlan, nullptr, QK_VLAN_CHANGE_ACCESS);
    if (qk_cfg_cbl(ltl, sw_bd, QK_CBL_DISABLED) != 0)
        QK_CFG_DBG("%s: Setting CBL state to DISABLED on ltl %d, sw_bd %d  failed \n", __func__, ltl, sw_bd);
    else
        QK_CFG_DBG("%s: CBL state set to DISABLED on ltl %d, sw_bd %d \n", __func__, ltl, sw_bd);

    QK_CFG_DBG("%s: removing ltl %d from vlan %d hw_bd %d\n", __func__, ltl, qk_port_ld(port->access_seg_id),
               qk_port_ld(port->access_hw_bd));
    qk_cfg_bd_remove(qk_port_ld(port->access_hw_bd), ltl);

    const uint32_t set = secondary ? 1 : vlan;
    if (qk_cfg_set_native_vlan(ltl, set) != 0) {
        QK_CFG_PORTLOG(QKDEBUG_ERROR, ltl, "%s:Set access_vlan %d failed for ltl %d\n", __func__, set, ltl);
        QK_CFG_ERR("%s: set access_vlan %d failed for ltl %d\n", __func__, set, ltl);
        return -1;
    }
    // A secondary VLAN is no access VLAN: the port stays on VLAN 1 outside
    // any bridge domain.
    if (secondary)
        return -1;

    QK_CFG_DBG("%s: adding ltl %d to vlan %d hw_bd %d\n", __func__, ltl, resolved, join);
    QK_CFG_PORTLOG(QKDEBUG_INFO, ltl, "%s:Access VLAN config Success: access_vlan:%d\n", __func__, vlan);
    if (join)
        qk_cfg_bd_add(join, ltl);
    return 0;
}

namespace {

// The native VLAN of a trunk (pvlan false) or of a private-VLAN trunk.
int32_t qk_cfg_apply_trunk_native(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf, bool pvlan,
                                  const char *function)
{
    if (!port || (!prof && !intf)) {
        QK_CFG_ERR("%s: invalid args\n", function);
        return -1;
    }
    const uint32_t ltl = port->ltl;
    const uint32_t mode = qk_cfg_port_mode(ltl, QK_PORT_MODE_ACCESS);
    if (mode != QK_PORT_MODE_TRUNK) {
        if (pvlan)
            QK_CFG_PORTLOG(QKDEBUG_INFO, ltl, "%s:Native_PVLAN config success: Mode is %d skipping\n", function, mode);
        else
            QK_CFG_PORTLOG(QKDEBUG_INFO, ltl, "%s:Native_VLAN config success: Mode is %d skipping\n", function, mode);
        QK_CFG_DBG("%s: ltl %d mode %d skipping\n", function, ltl, qk_port_ld(port->mode));
        return 0;
    }
    if (!pvlan && port->pvlan_mode == 1) {
        QK_CFG_PORTLOG(QKDEBUG_INFO, ltl, "%s:Native_PVLAN config success: Mode is PVLAN %d skipping\n", function,
                       mode);
        QK_CFG_DBG("%s: ltl %d mode PVLAN %d skipping\n", function, ltl, mode);
        return 0;
    }
    if (pvlan && port->pvlan_mode != 1) {
        QK_CFG_PORTLOG(QKDEBUG_INFO, ltl, "%s:Native_PVLAN config success: Mode is not PVLAN skipping\n", function);
        QK_CFG_DBG("%s: ltl %d mode is not PVLAN so skipping\n", function, ltl);
        return 0;
    }
    const uint32_t old = qk_cfg_native_vlan(ltl);
    QK_CFG_DBG("%s: ltl %d old %d \n", function, ltl, old);

    const uint32_t id = pvlan ? QK_CFG_ATTR_PVLAN_NATIVE_VLAN : QK_CFG_ATTR_NATIVE_VLAN;
    uint32_t vlan = 1;
    if (intf && intf->present[id]) {
        QK_CFG_DBG("%s: override exists for ltl %d\n", function, ltl);
        vlan = pvlan ? intf->vals.pvlan_native_vlan : intf->vals.native_vlan;
    } else if (prof && prof->present[id]) {
        vlan = pvlan ? prof->vals.pvlan_native_vlan : prof->vals.native_vlan;
    } else {
        QK_CFG_DBG("%s: apply default vlan for ltl %d\n", function, ltl);
    }
    QK_CFG_DBG("%s: native_vlan %d \n", function, vlan);

    const uint32_t hwbd = qk_bd_get_valid_hwbd(vlan);
    if (hwbd == 0) {
        QK_CFG_PORTLOG(QKDEBUG_INFO, ltl, "%s:VLAN %d lookup failed ltl %d\n", function, vlan, ltl);
        QK_CFG_ERR("%s: VLAN %d lookup failed ltl %d\n", function, vlan, ltl);
        return 0;
    }
    const uint32_t resolved = qk_cfg_resolved_native(port, vlan);
    const uint32_t join = resolved == vlan ? hwbd : qk_bd_get_valid_hwbd(resolved);
    if (old == vlan && qk_port_ld(port->access_hw_bd) == join) {
        if (pvlan)
            QK_CFG_INFO("%s: no change in native vlan\n", function);
        else
            QK_CFG_DBG("%s: no change in native vlan\n", function);
        return 0;
    }
    QK_CFG_DBG("%s: removing ltl %d from vlan %d hw_bd %d\n", function, ltl, qk_port_ld(port->access_seg_id),
               qk_port_ld(port->access_hw_bd));
    qk_cfg_bd_remove(qk_port_ld(port->access_hw_bd), ltl);
    if (qk_cfg_set_native_vlan(ltl, vlan) != 0) {
        QK_CFG_PORTLOG(QKDEBUG_ERROR, ltl, "%s:Native_VLAN config: set native_vlan %d failed for ltl %d\n", function,
                       vlan, ltl);
        QK_CFG_ERR("%s: set native_vlan %d failed for ltl %d\n", function, vlan, ltl);
        return -1;
    }
    QK_CFG_DBG("%s: adding ltl %d to vlan %d hw_bd %d\n", function, ltl, resolved, join);
    if (join)
        qk_cfg_bd_add(join, ltl);
    if (!pvlan) {
        QK_CFG_DBG(" %s Sending notificaton for native allowed vlans %d\n", function, vlan);
        qk_send_vlan_change_notif(ltl, old, vlan, nullptr, QK_VLAN_CHANGE_NATIVE);
    }
    QK_CFG_PORTLOG(QKDEBUG_INFO, ltl, "%s:Native_VLAN config success, native_vlan %d \n", function, vlan);
    return 0;
}

}  // namespace

int32_t qk_dp_apply_native_vlan(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf)
{
    return qk_cfg_apply_trunk_native(port, prof, intf, false, __func__);
}

int32_t qk_dp_apply_pvlan_native_vlan(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf)
{
    return qk_cfg_apply_trunk_native(port, prof, intf, true, __func__);
}
