// Port mode apply: a port's mode and private-VLAN port mode from its
// interface, network or profile configuration. A mode change first undoes
// the bridge-domain membership of the old mode and leaves the port on
// native VLAN 1; the VLAN attributes applied after it rebuild the rest.
#include "config/qk_cfg_apply.h"
#include "config/qk_cfg_log.h"
#include "config/qk_cfg_portvlan.h"
#include "platform/qk_platform_nop.h"

namespace {

// Gives the log name of a port mode for the apply function below, which picks the wanted mode,
// compares it with the current one, takes the port out of its old bridge domains, and then writes
// the new mode, native VLAN 1 and the private-VLAN feature registration. Teardown has to come
// first because it is chosen by the old mode and reads the port's old VLAN fields.
const char *qk_cfg_mode_name(uint32_t mode)
{
    switch (mode) {
    case QK_PORT_MODE_ACCESS:
        return "QK_PORT_MODE_ACCESS";
    case QK_PORT_MODE_TRUNK:
        return "QK_PORT_MODE_TRUNK";
    case QK_PORT_MODE_PVLAN_PROMISCUOUS:
        return "QK_PORT_MODE_PVLAN_PROMISCUOUS";
    case QK_PORT_MODE_PVLAN_HOST:
        return "QK_PORT_MODE_PVLAN_HOST";
    case QK_PORT_MODE_1Q_TAG_NATIVE:
        return "QK_PORT_MODE_1Q_TAG_NATIVE";
    case QK_PORT_MODE_ANY:
        return "QK_PORT_MODE_ANY";
    default:
        return "QK_PORT_MODE_UNKNOWN";
    }
}

// Tells whether a mode needs the private-VLAN feature. The two PVLAN modes do by themselves, while
// a trunk does only when its private-VLAN mode is 1.
bool qk_cfg_pvlan_mode_kind(uint32_t mode, uint8_t pvlan_mode)
{
    return mode == QK_PORT_MODE_PVLAN_PROMISCUOUS || mode == QK_PORT_MODE_PVLAN_HOST ||
           (mode == QK_PORT_MODE_TRUNK && pvlan_mode == 1);
}

// This only writes the log lines. The caller removes the membership itself with qk_cfg_bd_remove.
void qk_cfg_leave_access_bd(qk_port_entry_t *port, const char *function)
{
    uint32_t ltl = port->ltl;
    uint32_t sw_bd = qk_port_ld(port->access_seg_id), hw_bd = qk_port_ld(port->access_hw_bd);
    QK_CFG_DBG("%s: removing ltl %d from vlan %d hw_bd %d\n", function, ltl, sw_bd, hw_bd);
    QK_CFG_PORTLOG(QKDEBUG_INFO, ltl, "Removing ltl %d from vlan %d hw_bd %d\n", ltl, sw_bd, hw_bd);
}

}  // namespace

// Either configuration may be null, but not both. The sources are tried in the order interface,
// profile, network, and a network outranks the profile unless it sets pp_override. The return
// value reports bad arguments, a failed network lookup or a failed feature registration; a failure
// to set the mode or native VLAN is only logged.
int32_t qk_dp_apply_port_mode(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf)
{
    if (!port || (!prof && !intf)) {
        QK_CFG_ERR("%s: invalid args\n", __func__);
        QK_CFG_PORTLOG(QKDEBUG_ERROR, 0, "%s:Invalid args\n", __func__);
        return -1;
    }
    const uint32_t ltl = port->ltl;
    const uint32_t cur = qk_cfg_port_mode(ltl, QK_PORT_MODE_ACCESS);
    // The old value is saved now because the field is overwritten before the feature registration
    // at the end needs it.
    const uint8_t old_pvlan = port->pvlan_mode;

    qk_nw_cfg_t *nw = nullptr;
    // A failed lookup returns before anything on the port has changed.
    if (!qk_cfg_port_network(port, __func__, &nw))
        return -1;
    QK_CFG_DBG("%s: ltl %d curr_mode %d \n", __func__, ltl, cur);

    uint32_t mode;
    uint8_t pvlan_mode;
    if (intf && intf->present[QK_CFG_ATTR_PORT_MODE]) {
        mode = intf->vals.port_mode;
        pvlan_mode = intf->vals.pvlan_port_mode;
        QK_CFG_DBG("%s: override exists for ltl %d port_mode %d\n", __func__, ltl, mode);
        QK_CFG_PORTLOG(QKDEBUG_INFO, ltl, "%s: Interface override exists, curr_mode:%s, confg port_mode:%s\n",
                       __func__, qk_cfg_mode_name(cur), qk_cfg_mode_name(mode));
    } else if (!nw && prof && prof->present[QK_CFG_ATTR_PORT_MODE]) {
        mode = prof->vals.port_mode;
        pvlan_mode = prof->vals.pvlan_port_mode;
        QK_CFG_DBG("%s: ltl %d prof port_mode %d\n", __func__, ltl, mode);
    } else if (!nw) {
        mode = QK_PORT_MODE_ACCESS;
        pvlan_mode = 0;
        QK_CFG_DBG("%s: apply default mode for ltl %d\n", __func__, ltl);
    } else if (prof && nw->pp_override && prof->present[QK_CFG_ATTR_PORT_MODE]) {
        mode = prof->vals.port_mode;
        pvlan_mode = prof->vals.pvlan_port_mode;
        QK_CFG_DBG("%s: pp_override set, using port profile config ltl %d mode %d \n", __func__, ltl, mode);
    } else {
        mode = nw->port_mode;
        // A mode taken from the network carries no private-VLAN mode, so a network trunk is an
        // ordinary trunk.
        pvlan_mode = 0;
        QK_CFG_DBG("%s: ltl %d override %s nw port_mode %d\n", __func__, ltl, nw->pp_override ? "yes" : "no",
                   mode);
    }
    QK_CFG_DBG("%s: port_mode %d pvlan_port_mode %d\n", __func__, mode, pvlan_mode);

    // A trunk can change kind without changing mode. Going from trunk with private-VLAN mode 0 to
    // trunk with 1 leaves mode equal to cur, yet the teardown and feature registration must run.
    const bool pvlan_change = mode == QK_PORT_MODE_TRUNK && cur == QK_PORT_MODE_TRUNK && pvlan_mode != old_pvlan;
    if (mode == cur && !pvlan_change) {
        QK_CFG_DBG("%s: no change in port_mode\n", __func__);
        QK_CFG_PORTLOG(QKDEBUG_INFO, ltl, "Current and configured port mode are same (%s) No Change in mode\n",
                       qk_cfg_mode_name(mode));
        return 0;
    }

    uint32_t force = 1;
    switch (cur) {
    case QK_PORT_MODE_ACCESS:
        // An access port on native VLAN 1 is already where this function leaves ports, so there is
        // no older membership to remove.
        if (qk_port_ld(port->native_vlan) != 1) {
            qk_cfg_leave_access_bd(port, __func__);
            qk_cfg_bd_remove(qk_port_ld(port->access_hw_bd), ltl);
        }
        break;
    case QK_PORT_MODE_TRUNK:
        QK_CFG_PORTLOG(QKDEBUG_INFO, ltl, "Removing ltl %d from all vlans\n", ltl);
        QK_CFG_DBG("%s: removing ltl %d from all vlans\n", __func__, ltl);
        // Trunks may carry private-VLAN state as well, so it is cleaned up along with the
        // membership in all VLANs.
        qk_pvlan_port_cleanup(ltl, &force);
        qk_remove_trunk_ltl_from_all_vlans(ltl);
        break;
    case QK_PORT_MODE_PVLAN_PROMISCUOUS:
    case QK_PORT_MODE_PVLAN_HOST:
        qk_cfg_leave_access_bd(port, __func__);
        qk_pvlan_port_cleanup(ltl, &force);
        qk_cfg_bd_remove(qk_port_ld(port->access_hw_bd), ltl);
        break;
    default:
        break;
    }

    // The setter takes a pointer, so it gets a copy and the constant use of mode in the log lines
    // and the checks below does not depend on it.
    uint32_t m = mode;
    if (qk_set_port_mode(ltl, &m) != 0) {
        QK_CFG_PORTLOG(QKDEBUG_ERROR, ltl, "%s:Set port_mode failed\n", __func__);
        QK_CFG_ERR("%s: set port_mode failed\n", __func__);
    } else {
        QK_CFG_PORTLOG(QKDEBUG_INFO, ltl, "Port Mode :%s configured successfully\n", qk_cfg_mode_name(mode));
    }
    port->pvlan_mode = pvlan_mode;
    // Native VLAN 1 is the common starting point for the VLAN attributes applied later, and the
    // access case above recognises it on the next mode change.
    if (qk_cfg_set_native_vlan(ltl, 1) != 0) {
        QK_CFG_PORTLOG(QKDEBUG_ERROR, ltl, "%s:Setting default vlan failed for ltl %d\n", __func__, ltl);
        QK_CFG_ERR("%s: setting default vlan failed for ltl %d\n", __func__, ltl);
    }

    int r = 0;
    // The new mode is checked first, so moving from host to promiscuous registers again and never
    // unregisters in between. Promiscuous to access takes the second branch, and access to an
    // ordinary trunk takes neither.
    if (qk_cfg_pvlan_mode_kind(mode, pvlan_mode)) {
        QK_CFG_DBG("%s: register pvlan feature for %d", __func__, ltl);
        r = qk_platform_pvlan_feature_reg(ltl, 1);
    } else if (qk_cfg_pvlan_mode_kind(cur, old_pvlan)) {
        QK_CFG_DBG("%s: unregister pvlan feature for %d", __func__, ltl);
        r = qk_platform_pvlan_feature_reg(ltl, 0);
    }
    return r != 0 ? -1 : 0;
}
