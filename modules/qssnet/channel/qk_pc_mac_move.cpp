// The MAC announcements after a port moved to another sub-group of its
// channel: its MAC (the card's for the control and in-band ports) as a MAC
// move in each VLAN both forward, and a membership query, then the port's
// MAC moves. Below the sub-group and repinning code, which both send them.
#include <cstring>

#include "qk_log.h"
#include "channel/qk_pc_table.h"
#include "porttable/qk_porttable.h"
#include "porttable/qk_porttable_ops.h"
#include "qkdebug_flags.h"

namespace {

uint32_t qk_forwards(uint32_t ltl, uint32_t vlan)
{
    uint32_t present = 0;
    return qk_get_trunk_cbl_state(ltl, vlan, &present);
}

void qk_send_mac_move(uint32_t ltl, const uint8_t *mac, uint32_t vlan, uint32_t host_vlan)
{
    qk_pc_ops.send_mac_move(ltl, mac, vlan, host_vlan);
}

void qk_send_query(uint32_t vlan, uint32_t ltl)
{
    qk_porttable_ops.l2mcast_send_query((uint16_t)vlan, ltl);
}

}  // namespace

int qk_send_post_sgid_chg_mac_move(qk_port_entry_t *p, qk_port_entry_t *c)
{
    if (!p || !c) {
        QK_PTBL_ERR("PORTTABLE_INV_ARGS %s: NULL arg\n", __func__);
        return -1;
    }
    uint8_t mac[6];
    memcpy(mac, p->mac_addr, sizeof(mac));
    if (p->ltl == QK_LTL_CTRL_IF || p->ltl == QK_LTL_INBAND_L2) {
        memset(mac, 0, sizeof(mac));
        qk_pc_ops.card_mac_address(p->ltl == QK_LTL_CTRL_IF ? 4 : 2, mac);
    }
    bool learn = !p->automac_learning_disable;
    uint32_t native = qk_port_ld(p->native_vlan);
    if (qk_port_ld(p->mode) != QK_PORT_MODE_TRUNK) {
        QK_PTBL_DBG("Access mac_move ltl %d nvlan %d\n", (int)p->ltl, (int)native);
        if (learn)
            qk_send_mac_move(p->ltl, mac, 0, p->hw_vlan_rx);
        uint8_t mode = qk_port_ld(p->mode);
        bool pvlan = mode == QK_PORT_MODE_PVLAN_PROMISCUOUS || mode == QK_PORT_MODE_PVLAN_HOST;
        qk_send_query(pvlan ? p->pvlan_primary_vlan : native, p->ltl);
    } else {
        for (uint32_t vlan = 1; vlan < QK_VLAN_COUNT; vlan++) {
            if (!qk_forwards(p->ltl, vlan) || !qk_forwards(c->ltl, vlan))
                continue;
            QK_PTBL_DBG("mac_move ltl %d vlan %d nvlan %d\n", (int)p->ltl, (int)vlan, (int)native);
            if (learn)
                qk_send_mac_move(p->ltl, mac, vlan == native ? 0 : vlan, p->hw_vlan_rx);
            qk_send_query(vlan, p->ltl);
        }
    }
    qk_pc_ops.port_mac_move_start(p->ltl, 0);
    return 0;
}
