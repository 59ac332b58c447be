// The ports that carry the supervisor's control and packet VLANs, the LTLs
// of the layer-3 control and feature interfaces, the NIC queue filters of
// supervisor traffic on the uplinks, and the designated-receiver re-election
// when the layer-3 control interface comes up on a LACP carrier.
#include <cstring>

#include "bridge/qk_bd.h"
#include "card/qk_card.h"
#include "hostport/qk_hostport_platform.h"
#include "platform/qk_platform_timer.h"
#include "hostport/qk_hostport.h"
#include "porttable/qk_port_addr.h"
#include "porttable/qk_porttable_ops.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

// Works out which VLAN carries control and packet traffic and answers questions about the ports on
// it. The card's tunnel mode decides the source: in L3 mode both VLANs are the native VLAN of the
// layer-3 control interface, otherwise they are two separate card settings. The port queries and
// the last-port check build on that choice, while the queue filter code uses the card settings
// directly and walks the VLAN's bridge domain for uplinks. qk_port_ctrl_init must run for filter
// changes to arrive through the port table's hook. The LACP notification rebuilds the shared
// inband port table before it picks a receiver.
uint32_t qk_ltl_veth;

namespace {

enum : uint32_t { QK_CARD_MAC_PKT = 2, QK_CARD_MAC_CTRL = 4 };

// Gives 0 for "no bridge domain", which callers test for. VLANs 1 to 4094 are looked up; 0 and
// 4095 upward return 0 without a lookup.
uint32_t vlan_hwbd(uint32_t vlan)
{
    return vlan == 0 || vlan >= 4095 ? 0 : qk_encap_get_hwbd(1, vlan, 0);
}

// An unknown VLAN answers 0 without consulting the port. fn is the public caller's name, so the
// log shows which query was made.
uint32_t is_channel_port(uint32_t key, uint32_t vlan, const char *fn)
{
    uint32_t out = 0;
    if (vlan != QK_VLAN_UNKNOWN)
        out = qk_is_port_vlan_privileged(key, vlan) ? 1 : 0;
    QK_PTBL_DBG("%s: returning %d for LTL %d\n", fn, (int)out, (int)qk_port_key_ltl(key));
    return out;
}

// Operations 1064 and 1065: whether no other uplink forwards the VLAN.
uint32_t is_last_port(uint32_t ltl, uint32_t *out, bool control, const char *fn)
{
    if (!out)
        return QK_PT_INVALID;
    *out = 0;
    // The answer was set to 0 above, so each early return reads as "not the last port". A port
    // that is no uplink still returns QK_PT_OK, unlike a missing entry or an unknown VLAN, which
    // return QK_PT_FAIL.
    if (!qk_ltl_is_uplink(ltl)) {
        (void)QK_PT_ASSERT(false, "ltl >= QK_LTL_FIRST_PHYSICAL && ltl <= QK_LTL_LAST_PHYSICAL");
        QK_PTBL_ERR("PORTTABLE_INTERNAL_ERR %s: ltl %d is not an uplink.\n", fn, (int)ltl);
        return QK_PT_OK;
    }
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e)
        return QK_PT_FAIL;
    // A channel with more than one member settles the question without looking at VLANs: with 2
    // members the answer is 0. With 1 member, or if the count cannot be read, the search below
    // decides.
    if (qk_port_entry_t *pc = e->pc_ltl ? qk_get_ltl_port_entry_valid(e->pc_ltl) : nullptr;
        pc && pc->pc_entry_index < QK_PC_ENTRY_NONE) {
        uint32_t members = 0;
        if (qk_porttable_ops.num_ports_in_pc(pc->pc_entry_index, &members) == 0 && members > 1) {
            QK_PTBL_DBG("%s: Not last ltl %d as it is part of PC %d with %d members.\n", fn, (int)ltl,
                        (int)e->pc_ltl, (int)members);
            return QK_PT_OK;
        }
    }
    uint32_t vlan = control ? qk_get_l2_or_l3_control_vlan() : qk_get_l2_or_l3_packet_vlan();
    if (vlan == QK_VLAN_UNKNOWN) {
        if (control)
            QK_PTBL_ERR("PORTTABLE_INTERNAL_ERR %s: Unable to get L3 ctrl or aipc vlan\n", fn);
        else
            QK_PTBL_ERR("PORTTABLE_INTERNAL_ERR %s: Unable to get L3 pkt or inband vlan\n", fn);
        return QK_PT_FAIL;
    }
    uint32_t hwbd = vlan_hwbd(vlan);
    // The walk keeps its position in this variable, and all ones is the starting value, as in the
    // other bridge domain walks here.
    uint32_t port = 0xffffffff;
    while (hwbd != 0 && qk_get_next_bd_port(hwbd, &port) == 0) {
        // Leaves out the port being asked about, ports that are not uplinks and entries that are
        // not valid, since none of them can take over the VLAN.
        if (port == ltl || !qk_ltl_is_uplink(port) || !qk_get_ltl_port_entry_valid(port))
            continue;
        qk_cbl_req_t req{(uint16_t)vlan, 255, 0, 0};
        uint32_t r = qk_get_port_cbl_state(port | QK_PORT_KEY_ACTUAL, &req);
        if (r != 0 || req.state != QK_CBL_FORWARDING) {
            QK_PTBL_DBG("%s: CBL State not FWD (%d) on LTL %d, Vlan %d\n", fn, (int)req.state, (int)port, (int)vlan);
            continue;
        }
        // Another uplink counts only if it forwards the VLAN, its link state is 1 and it has a
        // platform device; the first such port ends the search with 0. For example, with uplinks A
        // and B on the VLAN and A being asked about, the answer is 0 while B meets all three
        // conditions and 1 once B's link drops.
        uint32_t link = qk_get_uplink_link_state(port);
        if (link == 1 && qk_get_port_platform_device(port) != nullptr)
            return QK_PT_OK;
        QK_PTBL_DBG("%s: Link State not UP (%d) on LTL %d, Vlan %d\n", fn, (int)link, (int)port, (int)vlan);
    }
    *out = 1;
    return QK_PT_OK;
}

void set_netqueue_filters_of_vlan(uint32_t vlan, uint32_t set, const char *kind)
{
    uint32_t hwbd = vlan >= 1 && vlan <= 4094 ? vlan_hwbd(vlan) : 0;
    if (hwbd == 0) {
        QK_PTBL_ERR("PORTTABLE_NO_BD_FOR_VLAN %s: No HWBD for %s VLAN %d\n",
                    "qk_set_or_clear_ctrl_pkt_netqueue_filters", kind, (int)vlan);
        return;
    }
    uint32_t port = 0xffffffff;
    // The callee compares the VLAN with the card's settings again, so this walk is not tied to one
    // kind of traffic. If control and packet share VLAN 10, the control pass also programs the
    // packet filter on each uplink, and the packet pass repeats both.
    while (qk_get_next_bd_port(hwbd, &port) == 0)
        if (qk_ltl_is_uplink(port))
            qk_set_or_clear_netqueue_filter(port, vlan, set);
}

void netqueue_hook(uint32_t key, uint32_t vlan, uint32_t set)
{
    qk_set_or_clear_netqueue_filter(key, vlan, set);
}

}  // namespace

// A card whose mode cannot be read counts as not L3, so callers fall back to the separate control
// and packet settings. An unexpected mode is logged and treated the same way.
uint32_t qk_is_qvs_mode_l3(void)
{
    uint32_t mode = 0;
    if (qk_get_card_tunnel_mode(0, &mode) != 0)
        return 0;
    if (QK_PT_ASSERT(mode == QK_CARD_TUNNEL_MODE_L3 || mode == QK_CARD_TUNNEL_MODE_L2 ||
                         mode == QK_CARD_TUNNEL_MODE_NONE,
                     "(tmp == L3_TUNNEL_TRANSPORT) || (tmp == L2_TUNNEL_TRANSPORT) || (tmp == 0xFFffFFff)"))
        QK_PTBL_LOG(QKDEBUG_ERROR, "%s: Unexpected tunnel mode: 0x%x\n", __func__, mode);
    return mode == QK_CARD_TUNNEL_MODE_L3 ? 1 : 0;
}

uint32_t qk_get_l2_or_l3_inb_ltl(void)
{
    // In L3 mode this is the LTL last recorded by qk_set_l3_control_if, which is 0 while no
    // interface holds that role.
    return qk_is_qvs_mode_l3() ? __atomic_load_n(&qk_ltl_l3_ctrl, __ATOMIC_RELAXED) : QK_PKT_VETH_LTL;
}

// The LTL comes from the card's setting, not from qk_ltl_l3_ctrl, which appears only in the log
// line. A failed lookup or LTL 0 gives QK_VLAN_UNKNOWN.
static uint32_t qk_l3_ctrl_vlan(void)
{
    uint32_t ltl = 0;
    if (qk_get_card_l3_ctrl_ltl(0, &ltl) != 0 || ltl == 0)
        return QK_VLAN_UNKNOWN;
    uint32_t vlan = 0;
    if (qk_get_port_native_vlan(ltl | QK_PORT_KEY_ACTUAL, &vlan) != 0) {
        QK_PTBL_DBG("%s: Failed getting vlan for l3 ctrl ltl %d\n", __func__, (int)qk_ltl_l3_ctrl);
        return QK_VLAN_UNKNOWN;
    }
    return vlan;
}

// In L3 mode this and qk_get_l2_or_l3_control_vlan return the same VLAN, so the control and packet
// queries then agree for a given port. In the other modes a card value of 0, or one at or above
// QK_VLAN_UNKNOWN, is turned into QK_VLAN_UNKNOWN, leaving callers one value to test.
uint32_t qk_get_l2_or_l3_packet_vlan(void)
{
    if (qk_is_qvs_mode_l3())
        return qk_l3_ctrl_vlan();
    uint32_t vlan = QK_VLAN_UNKNOWN;
    if (qk_get_card_packet_vlan(0, &vlan) != 0 || vlan == 0 || vlan >= QK_VLAN_UNKNOWN) {
        QK_PTBL_DBG("%s: Failed getting INBAND vlan\n", __func__);
        return QK_VLAN_UNKNOWN;
    }
    return vlan;
}

uint32_t qk_get_l2_or_l3_control_vlan(void)
{
    if (qk_is_qvs_mode_l3())
        return qk_l3_ctrl_vlan();
    uint32_t vlan = QK_VLAN_UNKNOWN;
    if (qk_get_card_control_vlan(0, &vlan) != 0 || vlan == 0 || vlan >= QK_VLAN_UNKNOWN) {
        QK_PTBL_DBG("%s: Failed getting AIPC vlan\n", __func__);
        return QK_VLAN_UNKNOWN;
    }
    return vlan;
}

// Returns QK_PT_OK even when the control VLAN is unknown; the answer is then 0.
uint32_t qk_is_control_port(uint32_t key, uint32_t *out)
{
    if (!out)
        return QK_PT_INVALID;
    *out = is_channel_port(key, qk_get_l2_or_l3_control_vlan(), __func__);
    return QK_PT_OK;
}

uint32_t qk_is_packet_port(uint32_t key, uint32_t *out)
{
    if (!out)
        return QK_PT_INVALID;
    *out = is_channel_port(key, qk_get_l2_or_l3_packet_vlan(), __func__);
    return QK_PT_OK;
}

uint32_t qk_is_last_control_port(uint32_t ltl, uint32_t *out)
{
    return is_last_port(ltl, out, true, __func__);
}

uint32_t qk_is_last_packet_port(uint32_t ltl, uint32_t *out)
{
    return is_last_port(ltl, out, false, __func__);
}

uint32_t qk_set_l3_control_if(uint32_t ltl, uint32_t *value)
{
    // A null value skips the lookup, so the next test can tell a bad argument (QK_PT_INVALID) from
    // a missing port (QK_PT_NOPORT).
    qk_port_entry_t *e = value ? qk_get_ltl_port_entry_valid(ltl) : nullptr;
    if (!e)
        return value ? QK_PT_NOPORT : QK_PT_INVALID;
    e->l3_control_if = *value;
    // The entry keeps the value as given, but the global takes the LTL only for the value 1; other
    // values store 0.
    __atomic_store_n(&qk_ltl_l3_ctrl, *value == 1 ? ltl : 0u, __ATOMIC_RELAXED);
    QK_PTBL_LOG(QKDEBUG_NOTICE, "%s : Ltl (%d) is L3 ctrl\n", __func__, (int)ltl);
    return QK_PT_OK;
}

uint32_t qk_set_feature_veth_if(uint32_t ltl, uint32_t *value)
{
    qk_port_entry_t *e = value ? qk_get_ltl_port_entry_valid(ltl) : nullptr;
    if (!e)
        return value ? QK_PT_NOPORT : QK_PT_INVALID;
    e->feature_veth_if = *value;
    __atomic_store_n(&qk_ltl_veth, *value == 1 ? ltl : 0u, __ATOMIC_RELAXED);
    QK_PTBL_LOG(QKDEBUG_NOTICE, "%s : Ltl (%d) is veth ctrl\n", __func__, (int)ltl);
    return QK_PT_OK;
}

// Compares the VLAN with the control, packet and host management settings independently, so one
// call may program up to three filters on the uplink, and none if nothing matches. The key may
// carry flag bits, which are stripped first; ports other than uplinks are ignored.
void qk_set_or_clear_netqueue_filter(uint32_t key, uint32_t vlan, uint32_t set)
{
    uint32_t ltl = qk_port_key_ltl(key);
    const char *what = set ? "Setting" : "Clearing";
    QK_PTBL_DBG("%s: LTL=%d VLAN=%d set_flag=%d\n", __func__, (int)ltl, (int)vlan, (int)set);
    if (!qk_ltl_is_uplink(ltl))
        return;
    // Reset before each lookup so that a value left by the previous one cannot match.
    uint32_t v = QK_VLAN_UNKNOWN;
    uint8_t mac[6];
    if (qk_get_card_control_vlan(0, &v) == 0 && v == vlan && qk_get_card_mac_address(QK_CARD_MAC_CTRL, mac) == 0) {
        QK_PTBL_LOG(QKDEBUG_INFO, "%s: %s netq filter for Uplink %d Ctrl Veth %d\n", __func__, what, (int)ltl,
                    (int)QK_CTRL_VETH_LTL);
        qk_platform_set_or_clear_netqueue_filter(ltl, QK_CTRL_VETH_LTL, mac, set);
    }
    v = QK_VLAN_UNKNOWN;
    if (qk_get_card_packet_vlan(0, &v) == 0 && v == vlan && qk_get_card_mac_address(QK_CARD_MAC_PKT, mac) == 0) {
        QK_PTBL_LOG(QKDEBUG_INFO, "%s: %s netq filter for Uplink %d Pkt Veth %d\n", __func__, what, (int)ltl,
                    (int)QK_PKT_VETH_LTL);
        qk_platform_set_or_clear_netqueue_filter(ltl, QK_PKT_VETH_LTL, mac, set);
    }
    v = QK_VLAN_UNKNOWN;
    uint32_t mgmt_ltl = 0;
    // The management port has no fixed LTL, so it must be read from the card too; if any of these
    // lookups fails, no management filter is touched.
    if (qk_get_card_host_mgmt_vlan(0, &v) == 0 && v == vlan && qk_get_card_host_mgmt_mac(0, mac) == 0 &&
        qk_get_card_host_mgmt_ltl(0, &mgmt_ltl) == 0) {
        QK_PTBL_LOG(QKDEBUG_INFO, "%s: %s netq filter for Uplink %d Host Mgmt Veth %d\n", __func__, what, (int)ltl,
                    (int)mgmt_ltl);
        qk_platform_set_or_clear_netqueue_filter(ltl, mgmt_ltl, mac, set);
    }
}

void qk_set_or_clear_ctrl_pkt_netqueue_filters(uint32_t set)
{
    uint32_t vlan = QK_VLAN_UNKNOWN;
    qk_get_card_control_vlan(0, &vlan);
    uint32_t hwbd = vlan >= 1 && vlan <= 4094 ? vlan_hwbd(vlan) : 0;
    // Without a bridge domain for the control VLAN the function ends here, before the packet VLAN
    // is read.
    if (hwbd == 0) {
        QK_PTBL_ERR("PORTTABLE_NO_BD_FOR_VLAN %s: No HWBD for Control VLAN %d\n", __func__, (int)vlan);
        return;
    }
    set_netqueue_filters_of_vlan(vlan, set, "Control");
    vlan = QK_VLAN_UNKNOWN;
    qk_get_card_packet_vlan(0, &vlan);
    set_netqueue_filters_of_vlan(vlan, set, "Packet");
}

uint32_t qk_l3_control_up_notify_lacp(uint32_t vlan, uint32_t lacp_carrier)
{
    // Not an error: outside L3 mode, or without a carrier, there is nothing to elect.
    if (!qk_is_qvs_mode_l3() || lacp_carrier == 0)
        return 0;
    if (vlan == QK_VLAN_UNKNOWN) {
        QK_PTBL_ERR("PORTTABLE_INV_ARGS %s: Bad LACP VLAN for L3 Control Up Notify\n", __func__);
        return (uint32_t)-1;
    }
    // Empties the table before the walk refills it, so ports that have left the VLAN do not
    // linger. This comes before the bridge domain check, so a VLAN without a domain leaves the
    // table cleared and returns -1.
    qk_inb_phys_table_clear();
    uint32_t hwbd = vlan >= 1 && vlan <= 4094 ? vlan_hwbd(vlan) : 0;
    if (hwbd == 0) {
        QK_PTBL_ERR("PORTTABLE_NO_BD_FOR_VLAN %s: BD not found for VLAN %d\n", __func__, (int)vlan);
        return (uint32_t)-1;
    }
    uint32_t port = 0xffffffff;
    while (qk_get_next_bd_port(hwbd, &port) == 0) {
        // Channels and uplinks go to different places: a channel's LTL overwrites pc_ltl, so the
        // last one found stays, while uplinks are added one by one.
        if (port >= QK_PC_LTL_FIRST && port <= QK_PC_LTL_LAST)
            __atomic_store_n(&qk_inb_phys_port_table.pc_ltl, port, __ATOMIC_RELAXED);
        else if (qk_ltl_is_uplink(port))
            qk_inb_phys_add_port(port);
    }
    uint32_t first = 0;
    // With no usable port the present receiver is left alone and the call still reports success.
    if (qk_inb_phys_find_first_port(&first) != 0 || first == 0)
        return 0;
    QK_PTBL_LOG(QKDEBUG_NOTICE, "%s: Re-election of DR for Pkt VLAN %d, LACP carrier %d\n", __func__, (int)vlan,
                (int)lacp_carrier);
    qk_porttable_ops.set_bd_dr_port((uint16_t)hwbd, 1, first);
    return 0;
}

// The CBL state change reaches the filters through the port table's hook.
uint32_t qk_port_ctrl_init(void)
{
    // From here on, filter requests made through the port table's operations reach this code.
    qk_porttable_ops.set_or_clear_netqueue_filter = netqueue_hook;
    return 0;
}

void qk_port_ctrl_exit(void)
{
}
