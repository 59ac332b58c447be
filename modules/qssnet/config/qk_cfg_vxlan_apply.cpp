// Access VXLAN apply (an access port's software bridge domain from its
// network or profile) and service-binding apply (the service path of a port
// from its interface or profile).
#include <cstring>

#include "config/qk_cfg_apply.h"
#include "config/qk_cfg_log.h"
#include "config/qk_cfg_portvlan.h"
#include "porttable/qk_port_addr.h"
#include "qk_hash.h"
#include "service/qk_service.h"

int32_t qk_dp_apply_access_vxlan(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf)
{
    if (!port || (!prof && !intf)) {
        QK_CFG_ERR("%s: invalid arg\n", __func__);
        return -1;
    }
    const uint32_t ltl = port->ltl;
    const uint8_t mode = qk_port_ld(port->mode);
    if (mode != QK_PORT_MODE_ACCESS) {
        QK_CFG_PORTLOG(QKDEBUG_INFO, ltl, "%s:Success, Port mode(%d) is not ACCESS, skipping\n", __func__, mode);
        QK_CFG_DBG("%s: ltl %d mode %d skipping\n", __func__, ltl, mode);
        return 0;
    }
    QK_CFG_DBG("%s: ltl %d\n", __func__, ltl);
    qk_nw_cfg_t *nw = nullptr;
    if (const char *guid = port->network_guid) {
        nw = qk_get_nw_cfg(guid);
        if (nw)
            QK_CFG_DBG("%s: entry found for nw_guid %s\n", __func__, guid);
        else
            QK_CFG_ERR("%s: entry not found for nw_guid %s\n", __func__, guid);
    }
    // The interface configuration does not carry this attribute.
    uint32_t swbd, hwbd;
    if (nw && nw->present[QK_CFG_ATTR_ACCESS_VXLAN]) {
        QK_CFG_DBG("%s: config exists for ltl %d in NW\n", __func__, ltl);
        swbd = nw->vxlan_swbd;
        hwbd = qk_cfg_swbd_hwbd(swbd);
    } else if (prof && prof->present[QK_CFG_ATTR_ACCESS_VXLAN]) {
        swbd = prof->vals.vxlan_swbd;
        hwbd = qk_cfg_swbd_hwbd(swbd);
    } else {
        QK_CFG_DBG("%s: apply default vlan for ltl %d\n", __func__, ltl);
        swbd = 1;
        hwbd = qk_get_vlan_hwbd(1);
    }
    QK_CFG_DBG("%s: vxlan_swbd %d \n", __func__, swbd);
    if (hwbd == 0) {
        QK_CFG_PORTLOG(QKDEBUG_ERROR, ltl, "%s:VXLAN %d lookup failed ltl %d\n", __func__, swbd, ltl);
        QK_CFG_DBG("%s: VXLAN %d lookup failed ltl %d\n", __func__, swbd, ltl);
        return -1;
    }
    // A VLAN the port table resolves to a system VLAN of the host-given copy
    // leaves the port in that VLAN's domain.
    uint32_t join_swbd = swbd, join = hwbd;
    if (swbd < 4096) {
        const uint32_t resolved = qk_cfg_resolved_native(port, swbd);
        if (resolved != swbd) {
            join_swbd = resolved;
            join = qk_cfg_vlan_hwbd(resolved);
        }
    }
    const uint32_t cur_swbd = qk_port_ld(port->access_seg_id), cur_hwbd = qk_port_ld(port->access_hw_bd);
    if (cur_swbd == join_swbd && cur_hwbd == join) {
        QK_CFG_PORTLOG(QKDEBUG_INFO, ltl, "%s:No change in access vxlan, port is already part of the BD\n", __func__);
        QK_CFG_DBG("%s: no change in access vxlan\n", __func__);
        return 0;
    }
    if (qk_cfg_cbl(ltl, cur_swbd, QK_CBL_DISABLED) == 0)
        QK_CFG_DBG("%s: CBL state set to DISABLED on ltl %d, sw_bd %d \n", __func__, ltl, cur_swbd);
    else
        QK_CFG_DBG("%s: Setting CBL state to DISABLED on ltl %d, sw_bd %d  failed \n", __func__, ltl, cur_swbd);
    QK_CFG_DBG("%s: removing ltl %d from vlan or vxlan %d hw_bd %d\n", __func__, ltl, cur_swbd, cur_hwbd);
    if (uint32_t r = qk_cfg_bd_remove(cur_hwbd, ltl))
        QK_CFG_DBG("%s: failure in dpa_qk_remove_bd_port: %d\n", __func__, r);

    QK_CFG_PORTLOG(QKDEBUG_INFO, ltl, "%s:Access VXLAN adding ltl %d to hw_bd %d\n", __func__, ltl, join);
    QK_CFG_DBG("%s: adding ltl %d to hw_bd %d\n", __func__, ltl, join);
    if (swbd < 4096) {
        if (uint32_t r = qk_cfg_set_native_vlan(ltl, swbd)) {
            QK_CFG_PORTLOG(QKDEBUG_ERROR, ltl, "%s:Failure in dpa_qk_set_port_native_vlan: %d\n", __func__, r);
            QK_CFG_ERR("%s: failure in dpa_qk_set_port_native_vlan: %d\n", __func__, r);
            return (int32_t)r;
        }
    } else {
        uint32_t b = swbd;
        if (uint32_t r = qk_set_port_sw_bd(ltl, &b)) {
            QK_CFG_PORTLOG(QKDEBUG_ERROR, ltl, "%s:Failure in dpa_qk_set_port_sw_bd: %d\n", __func__, r);
            QK_CFG_ERR("%s: failure in dpa_qk_set_port_sw_bd: %d\n", __func__, r);
            return (int32_t)r;
        }
    }
    uint32_t r = join ? qk_cfg_bd_add(join, ltl) : 0;
    if (r != 0) {
        QK_CFG_PORTLOG(QKDEBUG_ERROR, ltl, "%s:Failure in dpa_qk_add_bd_port: %d\n", __func__, r);
        QK_CFG_ERR("%s: failure in dpa_qk_add_bd_port: %d\n", __func__, r);
    }
    return (int32_t)r;
}

namespace {

// The map's entries are 4 bytes, the path index in the first two.
uint16_t qk_cfg_svcpath_of(uint32_t key)
{
    uint8_t data[4] = {};
    if (!pp_svcpath_map_tbl || qk_int32hash_tbl_read(pp_svcpath_map_tbl, key, data) != 0)
        return 0;
    uint16_t index;
    memcpy(&index, data, 2);
    return index;
}

}  // namespace

int32_t qk_dp_apply_vsn(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf)
{
    if (!port || (!prof && !intf)) {
        QK_CFG_ERR("%s: invalid arg\n", __func__);
        return -1;
    }
    qk_vns_sdp_ppcfg_req_t req = {};
    const uint32_t ltl = port->ltl;
    if (ltl == 0) {
        QK_CFG_DBG("VNS_PORT_SVCBIND_CFG: no ltl %d, ctrl %d\n", 0, 0);
        return 0;
    }
    const uint32_t if_index = port->veth_if_index;
    uint32_t op;
    // A VSN byte of 0 is a binding removed: the interface's overrides the
    // profile's.
    const qk_intf_cfg_t *holder = intf && intf->present[QK_CFG_ATTR_VSN]   ? intf
                                  : prof && prof->present[QK_CFG_ATTR_VSN] ? prof
                                                                           : nullptr;
    if (holder && holder->vals.vsn_enabled == 0) {
        QK_CFG_DBG("SVCBIND_CFG: vsn byte 0: unbinding ltl %d(%x)\n", ltl, if_index);
        op = QK_VNS_SDP_PORT_UNBIND;
    } else if (intf && intf->present[QK_CFG_ATTR_VSN]) {
        QK_CFG_DBG("SVCBIND_CFG: intf override exists for ltl %d(%x)\n", ltl, if_index);
        req.svcpath_index = qk_cfg_svcpath_of(if_index);
        op = QK_VNS_SDP_PORT_BIND;
    } else if (prof && prof->present[QK_CFG_ATTR_VSN]) {
        QK_CFG_DBG("SVCBIND_CFG: applying pp %d to ltl %d(%x)\n", prof->key, ltl, if_index);
        req.svcpath_index = qk_cfg_svcpath_of(prof->key);
        op = QK_VNS_SDP_PORT_BIND;
    } else {
        QK_CFG_DBG("SVCBIND_CFG: delete case: nothing to apply on ltl %d(%x)\n", ltl, if_index);
        op = QK_VNS_SDP_PORT_UNBIND;
    }
    req.ltl = ltl;
    uint32_t r = qk_vns_sdp_ppcfg(op, &req);
    if (r != 0)
        QK_CFG_ERR("VNS_PORT_SVCBIND_CFG: failed for ltl %d(%x)\n", ltl, if_index);
    return (int32_t)r;
}
