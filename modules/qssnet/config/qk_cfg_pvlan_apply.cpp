// Private-VLAN host and promiscuous apply: a host port joins the bridge
// domain of its secondary VLAN's primary, a promiscuous port that of its
// primary VLAN; operation 919 puts a host port on a secondary VLAN with a
// forwarding state and installs its MAC as a static private-VLAN entry.
#include <cstring>

#include "bridge/qk_bd.h"
#include "bridge/qk_mac_table.h"
#include "config/qk_cfg_apply.h"
#include "config/qk_cfg_log.h"
#include "config/qk_cfg_port.h"
#include "config/qk_cfg_portvlan.h"
#include "platform/qk_defer.h"
#include "platform/qk_platform_nop.h"
#include "qk_heap.h"

namespace {

// The private-VLAN table's primary and type of a VLAN: false when the VLAN
// has no entry (outside 0..4094 or no primary).
bool qk_cfg_pvlan_lookup(uint32_t vlan, uint16_t *primary, uint32_t *type)
{
    if (vlan >= QK_VLAN_TABLE_SIZE)
        return false;
    qk_pvlan_req req = {0, (uint16_t)vlan, 0};
    if (qk_lookup_pvlan_table(0, &req) != 0)
        return false;
    *primary = req.primary;
    *type = req.type;
    return true;
}

void qk_cfg_clear_pvlan_assoc(qk_port_entry_t *port)
{
    qk_port_st(port->pvlan_secondary_vlan, 0);
    port->pvlan_primary_vlan = 0;
    port->pvlan_type = 0;
}

void qk_cfg_heap_free(void *block)
{
    qk_heap_free(qk_datapath_heap, block);
}

// The frame path reads the port's bitmap without a lock: it is unpublished
// first and freed once no reader can hold it.
void qk_cfg_retire_pvlan_bitmap(qk_port_entry_t *port)
{
    qk_bmp4096_t *old = __atomic_exchange_n(&port->pvlan_secondary_bmp, (qk_bmp4096_t *)nullptr, __ATOMIC_ACQ_REL);
    if (old)
        qk_dp_defer_free(old, qk_cfg_heap_free);
}

// The port leaves its domain for native VLAN 1: 0, or -1 with the logs of
// the failing VLAN update.
int32_t qk_cfg_park_on_vlan1(qk_port_entry_t *port, const char *portlog_fmt, const char *function)
{
    const uint32_t ltl = port->ltl;
    qk_cfg_bd_remove(qk_port_ld(port->access_hw_bd), ltl);
    if (qk_cfg_set_native_vlan(ltl, 1) != 0) {
        QK_CFG_PORTLOG(QKDEBUG_ERROR, ltl, portlog_fmt, function, 1, ltl);
        QK_CFG_ERR("%s: set secondary_vlan %d failed for ltl %d\n", function, 1, ltl);
        return -1;
    }
    return 0;
}

}  // namespace

int32_t qk_dp_apply_pvlan_host_assoc(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf)
{
    if (!port || (!prof && !intf)) {
        QK_CFG_ERR("%s: invalid arg\n", __func__);
        return -1;
    }
    const uint32_t ltl = port->ltl;
    const uint32_t mode = qk_cfg_port_mode(ltl, QK_PORT_MODE_PVLAN_HOST);
    if (mode != QK_PORT_MODE_PVLAN_HOST) {
        QK_CFG_PORTLOG(QKDEBUG_INFO, ltl, "%s:PVLAN Host config, mode is not QK_PORT_MODE_PVLAN_HOST, skipping\n",
                       __func__);
        QK_CFG_DBG("%s: ltl %d mode %d skipping\n", __func__, ltl, mode);
        return 0;
    }
    const uint32_t old = qk_cfg_native_vlan(ltl);
    QK_CFG_DBG("%s: ltl %d old %d \n", __func__, ltl, old);

    qk_intf_cfg_t *src = nullptr;
    if (intf && intf->present[QK_CFG_ATTR_PVLAN_HOST_ASSOC]) {
        QK_CFG_DBG("%s: override exists for ltl %d\n", __func__, ltl);
        src = intf;
    } else if (prof && prof->present[QK_CFG_ATTR_PVLAN_HOST_ASSOC]) {
        src = prof;
    }
    if (!src) {
        QK_CFG_DBG("%s: apply default vlan for ltl %d\n", __func__, ltl);
        qk_cfg_clear_pvlan_assoc(port);
        qk_platform_fastpath_del_mac_bd(qk_port_ld(port->access_hw_bd), port->mac_addr);
        return qk_cfg_park_on_vlan1(port, "%s:Set native vlan %d failed for ltl %d\n", __func__);
    }

    const uint32_t secondary = src->vals.secondary_vlan;
    QK_CFG_DBG("%s: secondary_vlan %d \n", __func__, secondary);
    uint16_t primary = 0;
    uint32_t type = 0;
    // A secondary outside the private-VLAN table is no valid association.
    bool found = secondary >= 1 && secondary <= QK_BD_MAX_VLAN && qk_cfg_pvlan_lookup(secondary, &primary, &type);
    if (!found || primary == secondary || (type != 4 && type != 5)) {
        QK_CFG_DBG("%s: (%d %d) is not valid association ltl %d\n", __func__, primary, secondary, ltl);
        qk_cfg_park_on_vlan1(port, "%s:Set native_vlan %d failed for ltl %d\n", __func__);
        return -1;
    }

    const uint32_t hwbd = qk_bd_get_valid_hwbd(secondary);
    if (hwbd == 0) {
        QK_CFG_PORTLOG(QKDEBUG_ERROR, ltl, "%s:VLAN %d lookup failed ltl %d\n", __func__, secondary, ltl);
        QK_CFG_DBG("%s: VLAN %d lookup failed ltl %d\n", __func__, secondary, ltl);
        return -1;
    }
    const uint32_t port_hw_bd = qk_port_ld(port->access_hw_bd);
    if (port_hw_bd == hwbd) {
        if (old == secondary) {
            QK_CFG_DBG("%s: no change in secondary vlan\n", __func__);
            return 0;
        }
        // Another secondary of the same primary: the MAC's cached forwarding goes.
        qk_platform_fastpath_del_mac_bd(hwbd, port->mac_addr);
    }
    QK_CFG_DBG("%s: removing ltl %d from vlan %d hw_bd %d\n", __func__, ltl, qk_port_ld(port->access_seg_id),
               port_hw_bd);
    qk_cfg_bd_remove(port_hw_bd, ltl);
    if (qk_cfg_set_native_vlan(ltl, secondary) != 0) {
        QK_CFG_PORTLOG(QKDEBUG_ERROR, ltl, "%s:Set access_vlan %d failed for ltl %d\n", __func__, secondary, ltl);
        QK_CFG_ERR("%s: set secondary_vlan %d failed for ltl %d\n", __func__, secondary, ltl);
        return -1;
    }
    QK_CFG_DBG("%s: adding ltl %d to vlan %d hw_bd %d\n", __func__, ltl, secondary, hwbd);
    QK_CFG_PORTLOG(QKDEBUG_INFO, ltl, "%s:Access VLAN config Success: secondary_vlan:%d \n", __func__, secondary);
    qk_cfg_bd_add(hwbd, ltl);
    return 0;
}

int32_t qk_dp_apply_pvlan_mapping(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf)
{
    if (!port || (!prof && !intf)) {
        QK_CFG_ERR("%s: invalid arg\n", __func__);
        return -1;
    }
    const uint32_t ltl = port->ltl;
    const uint32_t mode = qk_cfg_port_mode(ltl, QK_PORT_MODE_PVLAN_PROMISCUOUS);
    if (mode != QK_PORT_MODE_PVLAN_PROMISCUOUS) {
        QK_CFG_PORTLOG(QKDEBUG_INFO, ltl,
                       "%s:PVLAN  config, mode is not QK_PORT_MODE_PVLAN_PROMISCUOUS, skipping\n", __func__);
        QK_CFG_DBG("%s: ltl %d mode %d skipping\n", __func__, ltl, mode);
        return 0;
    }
    const uint32_t old = qk_cfg_native_vlan(ltl);
    QK_CFG_DBG("%s: ltl %d old %d \n", __func__, ltl, old);

    qk_intf_cfg_t *src = nullptr;
    if (intf && intf->present[QK_CFG_ATTR_PVLAN_MAPPING]) {
        QK_CFG_DBG("%s: override exists for ltl %d\n", __func__, ltl);
        src = intf;
    } else if (prof && prof->present[QK_CFG_ATTR_PVLAN_MAPPING]) {
        src = prof;
    }
    if (!src) {
        QK_CFG_DBG("%s: apply default vlan for ltl %d\n", __func__, ltl);
        qk_cfg_retire_pvlan_bitmap(port);
        qk_cfg_clear_pvlan_assoc(port);
        qk_platform_fastpath_del_mac_bd(qk_port_ld(port->access_hw_bd), port->mac_addr);
        return qk_cfg_park_on_vlan1(port, "%s:Set vlan %d failed for ltl %d\n", __func__);
    }

    const uint32_t primary = src->vals.primary_vlan;
    QK_CFG_DBG("%s: primary_vlan %d \n", __func__, primary);
    const uint32_t hwbd = qk_cfg_vlan_hwbd(primary);
    if (hwbd == 0) {
        QK_CFG_PORTLOG(QKDEBUG_ERROR, ltl, "%s:VLAN %d lookup failed ltl %d\n", __func__, primary, ltl);
        QK_CFG_DBG("%s: VLAN %d lookup failed ltl %d\n", __func__, primary, ltl);
        qk_cfg_clear_pvlan_assoc(port);
        qk_cfg_park_on_vlan1(port, "%s:Set vlan %d failed for ltl %d\n", __func__);
        return -1;
    }
    const bool is_primary = qk_pvlan_type_primary(hwbd);
    if (old == primary && qk_port_ld(port->access_hw_bd) == hwbd && is_primary) {
        QK_CFG_DBG("%s: no change in primary vlan\n", __func__);
        qk_platform_fastpath_del_mac_bd(hwbd, port->mac_addr);
        return 0;
    }
    QK_CFG_DBG("%s: removing ltl %d from vlan %d hw_bd %d\n", __func__, ltl, qk_port_ld(port->access_seg_id),
               qk_port_ld(port->access_hw_bd));
    qk_cfg_bd_remove(qk_port_ld(port->access_hw_bd), ltl);
    const uint32_t set = is_primary ? primary : 1;
    if (qk_cfg_set_native_vlan(ltl, set) != 0) {
        QK_CFG_PORTLOG(QKDEBUG_ERROR, ltl, "%s:Set vlan %d failed for ltl %d\n", __func__, set, ltl);
        QK_CFG_ERR("%s: set secondary_vlan %d failed for ltl %d\n", __func__, set, ltl);
        return -1;
    }
    if (!is_primary) {
        QK_CFG_DBG("%s: Vlan %d is not Primary vlan so skipping\n", __func__, primary);
        return -1;
    }
    QK_CFG_DBG("%s: adding ltl %d to vlan %d hw_bd %d\n", __func__, ltl, primary, hwbd);
    QK_CFG_PORTLOG(QKDEBUG_INFO, ltl, "%s:PVLAN config Success: primary_vlan:%d \n", __func__, primary);
    qk_cfg_bd_add(hwbd, ltl);
    return 0;
}

namespace {

uint32_t qk_cfg_pvlan_host_locked(qk_port_entry_t *port, const qk_cbl_req_t *cmd)
{
    static const char *const function = "qk_apply_and_set_cbl_pvlan_host";
    const uint32_t ltl = port->ltl;
    const uint32_t old = qk_cfg_native_vlan(ltl);
    QK_CFG_DBG("%s: ltl %d old %d \n", function, ltl, old);
    uint32_t vlan = cmd->vlan;
    uint8_t state = cmd->state;
    QK_CFG_DBG("%s: secondary_vlan %d \n", function, vlan);

    const uint32_t hwbd = qk_bd_get_valid_hwbd(vlan);
    if (hwbd == 0) {
        QK_CFG_PORTLOG(QKDEBUG_ERROR, ltl, "%s:VLAN %d lookup failed ltl %d\n", function, vlan, ltl);
        QK_CFG_ERR("%s: VLAN %d lookup failed ltl %d\n", function, vlan, ltl);
        return (uint32_t)-1;
    }
    if (old == vlan && qk_port_ld(port->access_hw_bd) == hwbd && state != 0) {
        QK_CFG_DBG("%s: no change in secondary vlan\n", function);
    } else {
        QK_CFG_DBG("%s: removing ltl %d from vlan %d port_hw_bd %d hw_bd(%d) \n", function, ltl,
                   qk_port_ld(port->access_seg_id), qk_port_ld(port->access_hw_bd), hwbd);
        qk_cfg_bd_remove(qk_port_ld(port->access_hw_bd), ltl);
        if (state == 0)
            vlan = 1;
        if (qk_cfg_set_native_vlan(ltl, vlan) != 0) {
            QK_CFG_PORTLOG(QKDEBUG_ERROR, ltl, "%s:Set vlan %d failed for ltl %d\n", function, vlan, ltl);
            QK_CFG_ERR("%s: set secondary_vlan %d failed for ltl %d\n", function, vlan, ltl);
            return (uint32_t)-1;
        }
    }
    uint16_t primary = 0;
    uint32_t type = 0;
    if (!qk_cfg_pvlan_lookup(vlan, &primary, &type)) {
        QK_CFG_ERR("%s: Failed to get primary vlan for secondary %d\n", function, vlan);
        return (uint32_t)-1;
    }
    if (primary == vlan) {
        QK_CFG_ERR("Primary (%d) and Secondary vlan are same (%d) \n", primary, vlan);
        state = 0;
    } else {
        QK_CFG_DBG("%s: adding ltl %d to vlan %d hw_bd %d\n", function, ltl, vlan, hwbd);
        QK_CFG_PORTLOG(QKDEBUG_INFO, ltl, "%s: VLAN config Success: secondary_vlan:%d \n", function, vlan);
        qk_cfg_bd_add(hwbd, ltl);
    }
    QK_CFG_DBG("%s: ltl %d sw_bd %d hw_bd %d sec_vlan(%d) cbl_state(%d)\n", function, ltl,
               qk_port_ld(port->access_seg_id), qk_port_ld(port->access_hw_bd), vlan, state);
    if (qk_cfg_cbl(ltl, vlan, state) != 0)
        QK_CFG_ERR("%s: set cbl state %d failed ltl %d\n", function, vlan, ltl);
    QK_CFG_DBG("%s: ltl %d sw_bd %d hw_bd %d primary_vlan(%d) cbl_state(%d)\n", function, ltl,
               qk_port_ld(port->access_seg_id), qk_port_ld(port->access_hw_bd), primary, state);
    if (qk_cfg_cbl(ltl, primary, state) != 0) {
        QK_CFG_ERR("%s: set cbl state %d failed ltl %d\n", function, primary, ltl);
        return 0;
    }
    qk_fte fte;
    memset(&fte, 0, sizeof fte);
    fte.ltl = ltl;
    fte.svlan = vlan;
    memcpy(fte.mac, port->mac_addr, sizeof fte.mac);
    fte.flags = 0x05;
    const uint32_t bd = qk_port_ld(port->access_hw_bd);
    uint32_t r = qk_add_bd_ft_entry(bd, &fte);
    if (r != 0)
        QK_CFG_ERR("%s: Failed to add bd(%d) ft_entry , status(%d) \n", function, bd, r);
    return 0;
}

}  // namespace

uint32_t qk_apply_and_set_cbl_pvlan_host(uint32_t ltl, void *buf)
{
    if (!buf) {
        QK_CFG_ERR("%s: cbl_cmd arg is NULL\n", __func__);
        return QK_DPA_STATUS_NOPORT;
    }
    qk_port_entry_t *port = ltl <= QK_PORT_LTL_MAX ? qk_cfg_port_entry(ltl) : nullptr;
    if (!port) {
        QK_CFG_ERR("%s: Failed to get port entry for ltl %d\n", __func__, ltl);
        return QK_DPA_STATUS_NOPORT;
    }
    qk_cbl_req_t cmd;
    memcpy(&cmd, buf, sizeof cmd);
    // The bridge-domain membership and the native VLAN change under the
    // switch-wide port lock, as every other apply does.
    void *ctx = nullptr;
    uint32_t acquired = 0;
    if (qk_cfg_lock_switch(&ctx, &acquired) != 0) {
        QK_CFG_ERR("%s: unable to lock the switch for ltl %d\n", __func__, ltl);
        return QK_DPA_STATUS_FAIL;
    }
    uint32_t r = qk_cfg_pvlan_host_locked(port, &cmd);
    qk_cfg_unlock_switch(ctx, acquired);
    return r;
}
