// A port's own MAC address.
#include <cstring>

#include "qk_log.h"
#include "porttable/qk_porttable.h"
#include "porttable/qk_porttable_ops.h"
#include "qk_assert.h"
#include "qkdebug_flags.h"

uint32_t qk_get_port_mac_addr(uint32_t ltl, uint8_t *mac, uint32_t *)
{
    if (!mac)
        return QK_PT_INVALID;
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e)
        return QK_PT_NOPORT;
    memcpy(mac, e->mac_addr, 6);
    return QK_PT_OK;
}

// The old address leaves the port's domains and the new one is learned and
// announced there: the native VLAN's, the mapped ones and, for a trunk, each
// VLAN the port forwards.
uint32_t qk_set_port_mac_addr(uint32_t ltl, const uint8_t *mac, uint32_t *)
{
    if (!mac)
        return QK_PT_INVALID;
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e)
        return QK_PT_NOPORT;
    if (memcmp(mac, e->mac_addr, 6) == 0)
        return QK_PT_OK;
    const qk_porttable_ops_t &ops = qk_porttable_ops;
    uint32_t vlan = qk_port_ld(e->native_vlan);
    QK_PTBL_DBG("%s: unlearn ltl=%d vlan=%d\n", __func__, (int)ltl, (int)vlan);
    ops.port_mac_unlearn_on_ltl(ltl, e->mac_addr, vlan);
    bool mapped = qk_port_ld(e->vxlan_map_count) != 0;
    if (mapped) {
        QK_PTBL_DBG("%s: ltl %d has mappings. Unlearn on mapped BDs\n", __func__, (int)ltl);
        ops.port_mac_unlearn_mapped_bds(ltl);
    }
    uint8_t old[6];
    memcpy(old, e->mac_addr, 6);
    memcpy(e->mac_addr, mac, 6);
    QK_PTBL_DBG("%s: learn ltl=%d vlan=%d\n", __func__, (int)ltl, (int)vlan);
    ops.port_mac_move_and_learn(ltl, mac, vlan, 0, qk_port_ld(e->hw_vlan_rx));
    if (mapped)
        ops.port_mac_learn_mapped_bds(ltl, 1);
    if (qk_port_ld(e->mode) != QK_PORT_MODE_TRUNK)
        return QK_PT_OK;
    // Each valid domain that has a VLAN, in ascending order.
    for (uint32_t bd = 0, next = 0; ops.get_next_hwbd(bd, &next) == 0 && next != 0; bd = next) {
        uint32_t vlan_of = 0;
        if (!ops.bd_vlan(next, &vlan_of) || vlan_of == 0)
            continue;
        uint32_t present = 0;
        uint32_t state = qk_get_trunk_cbl_state(ltl, vlan_of, &present);
        if (QK_PT_ASSERT(present != 0, "valid != 0"))
            break;
        if (state != QK_CBL_FORWARDING)
            continue;
        ops.port_mac_unlearn(ltl, old, vlan_of);
        ops.port_mac_move_and_learn(ltl, mac, vlan_of, 1, e->hw_vlan_rx);
    }
    return QK_PT_OK;
}
