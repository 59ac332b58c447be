// The card-derived MAC addresses of the control (LTL 10) and packet (LTL 12)
// tunnel ports: learned on their VLANs and announced, and unlearned when
// the slot number or the domain that they are built from changes.
#include <cstdint>

#include "bridge/qk_bd.h"
#include "bridge/qk_mac_table.h"
#include "card/qk_card.h"
#include "porttable/qk_port_addr.h"
#include "qk_log.h"
#include "qk_mactext.h"
#include "qkdebug_flags.h"

namespace {


// The port's card MAC and VLAN; false for another LTL.
bool stun_addr(uint32_t ltl, uint8_t *mac, uint32_t *vlan, const char *fn)
{
    *vlan = QK_VLAN_UNKNOWN;
    if (ltl == QK_CTRL_VETH_LTL) {
        qk_get_card_mac_address(4, mac);
        qk_get_card_control_vlan(0, vlan);
        return true;
    }
    if (ltl == QK_PKT_VETH_LTL) {
        qk_get_card_mac_address(2, mac);
        qk_get_card_packet_vlan(0, vlan);
        return true;
    }
    // For another LTL the MAC is left unwritten and the VLAN unknown, so callers must stop on
    // false.
    QK_PTBL_ERR("PORTTABLE_INTERNAL_ERR %s: Unknown ltl %d\n", fn, (int)ltl);
    return false;
}

}  // namespace

// Learns the present address first and then removes the one of the old slot. A negative old_slot
// means that there is no old address to remove.
void qk_update_one_stun_ltl_mac_addr(uint32_t ltl, int32_t old_slot)
{
    uint8_t mac[6] = {};
    uint32_t vlan;
    if (!stun_addr(ltl, mac, &vlan, __func__))
        return;
    // When the control VLAN is 1, an entry for this MAC there is removed before the address is
    // learned anew.
    if (ltl == QK_CTRL_VETH_LTL && vlan == 1) {
        QK_PTBL_DBG("%s: Deleting DPA MAC addr from VLAN 1.\n", __func__);
        uint32_t held = 0;
        // The unlearning runs under the bridge domain's lock and is skipped when there is no table
        // or no VLAN 1 domain.
        if (qk_bd *bdp = qk_bd_table ? qk_bd_ft_lock_ptr(1, &held) : nullptr) {
            if (qk_l2_unlearn_port_addr(1, mac) == 1)
                QK_PTBL_DBG("%s: Cannot clear MAC %s from VLAN 1.\n", __func__, qk_mac_str(mac).s);
            qk_bd_ft_unlock_ptr(bdp, &held);
        }
    }
    QK_PTBL_DBG("%s: LTL %d, VLAN %d: Setting MAC %s\n", __func__, (int)ltl, (int)vlan, qk_mac_str(mac).s);
    qk_port_mac_move_and_learn(ltl, mac, vlan, 1, 0);
    if (old_slot >= 0) {
        // The two addresses differ only in the last byte, the slot: with slot 5 now and 3 before,
        // an address ending in 05 becomes the one ending in 03. This overwrites mac, so it has to
        // come after the learning.
        mac[5] = (uint8_t)old_slot;
        QK_PTBL_DBG("%s: Unlearning MAC %s on LTL %d VLAN %d\n", __func__, qk_mac_str(mac).s, (int)ltl,
                    (int)vlan);
        qk_port_mac_unlearn(ltl, mac, vlan);
    }
}

void qk_update_stun_ltl_mac_addr(int32_t old_slot)
{
    qk_update_one_stun_ltl_mac_addr(QK_CTRL_VETH_LTL, old_slot);
    qk_update_one_stun_ltl_mac_addr(QK_PKT_VETH_LTL, old_slot);
}

// The MAC and VLAN are taken from the card at the time of the call, so it must still give those
// that were learned.
void qk_unlearn_one_stun_ltl_mac_addr(uint32_t ltl)
{
    uint8_t mac[6] = {};
    uint32_t vlan;
    if (!stun_addr(ltl, mac, &vlan, __func__))
        return;
    QK_PTBL_DBG("%s: Domaind id changed, Unlearning MAC %s on LTL %d VLAN %d\n", __func__, qk_mac_str(mac).s,
                (int)ltl, (int)vlan);
    qk_port_mac_unlearn(ltl, mac, vlan);
}

// Covers the same two ports as qk_update_stun_ltl_mac_addr.
void qk_unlearn_stun_ltl_mac_addr(void)
{
    qk_unlearn_one_stun_ltl_mac_addr(QK_CTRL_VETH_LTL);
    qk_unlearn_one_stun_ltl_mac_addr(QK_PKT_VETH_LTL);
}
