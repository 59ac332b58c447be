// Forwarding of an uplink, a port channel or another port that is no virtual
// port outside supervisor mode: every VLAN forwards or none does, a channel
// takes its pinned virtual ports along, and the default uplink of the
// policy-controller mode follows.
#include "config/qk_cfg_apply.h"
#include "config/qk_cfg_log.h"
#include "config/qk_cfg_portvlan.h"
#include "channel/qk_pc_table.h"
#include "hostport/qk_nic_link.h"
#include "portev/qk_port_events.h"
#include "card/qk_card.h"
#include "leaf/qk_leaf.h"

void qk_opflex_dp_set_uplink_cbl_states(qk_port_entry_t *port, uint8_t forwarding)
{
    if (!port)
        return;
    const uint32_t ltl = port->ltl;
    QK_CFG_DBG("%s: ltl %d cbl state %d\n", __func__, ltl, forwarding);
    for (uint32_t v = 1; v <= 4094; v++) {
        qk_cbl_req_t rec{(uint16_t)v, forwarding, 0, 0};
        if (qk_opflex_set_port_cbl_state(ltl, &rec) != 0)
            QK_CFG_ERR("%s: setting cbl %d failed ltl %d\n", __func__, forwarding, ltl);
    }
    const bool channel = ltl >= QK_PC_LTL_FIRST && ltl <= QK_PC_LTL_LAST;
    if (channel) {
        if (forwarding) {
            QK_CFG_DBG("Pin unpinned virtual ports on PC %d\n", ltl);
            qk_pin_unpinned_virtual_ports(port->pc_entry_index);
        } else {
            QK_CFG_DBG("Reset all pinned virtual ports on PC %d\n", ltl);
            qk_reset_pinning_for_all_access_virtual_ports(port->pc_entry_index);
        }
    }
    if (!forwarding) {
        qk_opflex_unconfig_default_uplink_ltl(ltl);
        return;
    }
    if (ltl >= QK_UPLINK_LTL_FIRST && ltl <= QK_UPLINK_LTL_LAST) {
        uint16_t vlan = (uint16_t)(qwpa_discovery.params.infra_vlan & 0xffff);
        if (qk_platform_add_vlan_to_nic(qk_port_ld(port->platform_device), vlan, qk_get_vovad_vlan_bmap()) != 0)
            QK_CFG_ERR("%s: Could not add vlan id %d to the nic ltl %d\n", __func__, vlan, ltl);
    }
    qk_opflex_config_default_uplink_ltl(ltl);
}
