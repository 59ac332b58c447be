// Per-VLAN forwarding states of a port after a configuration apply: the port
// joins or leaves each VLAN's bridge domain, the port table records the
// state, an uplink's NIC filter follows and the agent hears of the new VLAN
// set; uplinks that come up are checked for VLANs another uplink carries.
#include <cstdio>
#include <cstring>

#include "agent/qk_dpa_ops.h"
#include "bridge/qk_bd.h"
#include "bridge/qk_mac_table.h"
#include "config/qk_cfg_apply.h"
#include "config/qk_cfg_log.h"
#include "config/qk_cfg_portvlan.h"
#include "platform/qk_platform_nop.h"
#include "porttable/qk_porttable.h"
#include "hostport/qk_nic_link.h"
#include "portev/qk_port_events.h"

namespace {

// Carries a port's configured VLANs into the data path. The entry point qk_dp_set_cbl_states
// switches on the port's mode: the trunk branch picks an allowed list and walks the VLANs, while
// the access and private-VLAN branches start from the domain held in the port entry. Domain
// membership is changed before qk_cfg_cbl records the matching state. The VLAN set a branch yields
// then goes to the overlap check, which runs last. The trunk walk leaves VLANs 3968 to 3972, 4040
// and 4095 alone.
bool qk_cbl_untouched(uint32_t v)
{
    return (v >= 3968 && v <= 3972) || v == 4040 || v == 4095;
}

// The bounds are inclusive and the three LTL ranges touch without overlap: 49 is the last uplink,
// 50 the first virtual port, 1039 the last virtual port and 1040 the first channel.
bool qk_ltl_uplink(uint32_t ltl)
{
    return ltl >= 18 && ltl <= 49;
}

bool qk_ltl_virtual(uint32_t ltl)
{
    return ltl >= 50 && ltl <= 1039;
}

bool qk_ltl_channel(uint32_t ltl)
{
    return ltl >= 1040 && ltl <= 1047;
}

// A VLAN beyond the table gives 0, the same answer as a VLAN without a domain, so callers need one
// test only.
uint32_t qk_cbl_hwbd_of_vlan(uint32_t v)
{
    return v < QK_VLAN_TABLE_SIZE ? __atomic_load_n(&qk_vlan_hwbd_table[v], __ATOMIC_RELAXED) : 0;
}

// The domain's type is asked first; failing that, the private-VLAN table must know the VLAN with
// type 4 or 5. A lookup result of 0 means the entry was found.
bool qk_cbl_pvlan_secondary(uint32_t v, uint32_t hwbd)
{
    if (qk_pvlan_type_check(hwbd))
        return true;
    qk_pvlan_req req = {0, (uint16_t)v, 0};
    return qk_lookup_pvlan_table(0, &req) == 0 && (req.type == 4 || req.type == 5);
}

// Joining the domain is common to all ports; what follows depends on the LTL. An uplink also needs
// the VLAN in its NIC's filter, a virtual port has its own MAC taken out of the domain's fast
// path, and a channel needs neither.
void qk_cbl_forward(qk_port_entry_t *port, uint32_t v, uint32_t hwbd)
{
    uint32_t ltl = port->ltl;
    qk_add_bd_port(hwbd, &ltl);
    if (qk_ltl_uplink(ltl))
        qk_platform_add_vlan_to_nic(port->platform_device, (uint16_t)v, port->platform_vlan_data);
    else if (qk_ltl_virtual(ltl))
        qk_platform_fastpath_del_dmac_bd(hwbd, port->mac_addr);
}

// The port leaves the VLAN's domain (the domain keeps an uplink or channel
// whose system VLAN it is) and an uplink's NIC drops the VLAN unless it is a
// system VLAN of the port.
void qk_cbl_leave_bd(qk_port_entry_t *port, uint32_t v, uint32_t hwbd)
{
    uint32_t ltl = port->ltl;
    qk_remove_bd_port(hwbd, &ltl);
    if (qk_ltl_uplink(ltl) && !qk_is_port_vlan_privileged(ltl, v))
        qk_platform_remove_vlan_from_nic(port->platform_device, (uint16_t)v, port->platform_vlan_data);
}

// Used for a VLAN that ends in a state other than forwarding: after leaving the domain, the port's
// fast-path entries for it are dropped too.
void qk_cbl_block(qk_port_entry_t *port, uint32_t v, uint32_t hwbd)
{
    qk_cbl_leave_bd(port, v, hwbd);
    qk_platform_fastpath_del_ltl_bd(hwbd, port->ltl);
}

// The trunk allowed list of a port: interface, network, profile; the
// private-VLAN trunk's own list for a private-VLAN trunk.
const bmp4096 *qk_cbl_trunk_list(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf, qk_nw_cfg_t *nw)
{
    // In private-VLAN mode only the interface's and the profile's own lists count; the network's
    // list and the ordinary allowed lists are not consulted.
    if (port->pvlan_mode) {
        QK_CFG_DBG("%s: pvlan_port_mode %d\n", "qk_dp_set_cbl_states", port->pvlan_mode);
        if (intf && intf->present[8]) {
            QK_CFG_DBG("%s: override exists for ltl %d %s\n", "qk_dp_set_cbl_states", port->ltl, "pvlan int");
            return intf->vals.pvlan_trunk_allowed_vlans;
        }
        if (prof && prof->present[8]) {
            QK_CFG_DBG("%s: override exists for ltl %d %s\n", "qk_dp_set_cbl_states", port->ltl, "pvlan prof");
            return prof->vals.pvlan_trunk_allowed_vlans;
        }
        // Null has two meanings that the trunk walk must keep apart: here it means no VLAN is
        // allowed, while the null at the end of the function means all VLANs are.
        return nullptr;
    }
    if (intf && intf->present[5]) {
        QK_CFG_DBG("%s: override exists for ltl %d %s\n", "qk_dp_set_cbl_states", port->ltl, "int");
        return intf->vals.allowed_vlans;
    }
    // The network comes before the profile, so a profile's list counts only when neither the
    // interface nor the network has one.
    if (nw && nw->present[5]) {
        QK_CFG_DBG("%s: allowed exists in NW for ltl %d %s\n", "qk_dp_set_cbl_states", port->ltl, "nw");
        return nw->allowed_vlans;
    }
    if (prof && prof->present[5]) {
        QK_CFG_DBG("%s: override exists for ltl %d %s\n", "qk_dp_set_cbl_states", port->ltl, "prof");
        return prof->vals.allowed_vlans;
    }
    QK_CFG_DBG("%s: allowing all vlans on ltl %d\n", "qk_dp_set_cbl_states", port->ltl);
    return nullptr;
}

// Gives each VLAN on the walk its state: an allowed VLAN gets the state passed in, another gets
// disabled. Private-VLAN trunks have two extra cases, mapped and secondary VLANs, which go through
// the mapping function instead of the plain forward and block steps.
void qk_cbl_trunk(qk_port_entry_t *port, const bmp4096 *list, uint8_t state)
{
    const uint32_t ltl = port->ltl;
    const bool pvlan_trunk = port->pvlan_mode != 0;
    const uint16_t *map = pvlan_trunk ? port->pvlan_promis_trunk_table : nullptr;
    bmp4096 primaries;
    bmp4096_init(&primaries);
    for (uint32_t v = 1; v <= 4095; v++) {
        if (qk_cbl_untouched(v))
            continue;
        // A private-VLAN trunk works with the domain of the VLAN's primary, a plain trunk with the
        // domain of the VLAN itself.
        uint32_t hwbd = pvlan_trunk ? qk_bd_get_valid_hwbd(v) : qk_cbl_hwbd_of_vlan(v);
        if (hwbd == 0) {
            // Without a domain there is nothing to join or leave, so only the port's state for the
            // VLAN is set to disabled.
            qk_set_trunk_cbl_state(ltl, v);
            continue;
        }
        uint8_t st;
        // An entry that names the VLAN itself means not mapped. With map[200] = 100, VLAN 200 is
        // disabled and 100 is noted to be forwarded after the walk.
        if (pvlan_trunk && map && map[v] != v) {
            uint32_t p = map[v];
            if (state == QK_CBL_FORWARDING) {
                QK_CFG_DBG("%s: Set CBL state for primary vlan %d\n", "qk_dp_set_cbl_states", p);
                // The map holds 16-bit values but the bitmap has 4096 bits, so a larger value must
                // not reach it.
                if (p < 4096)
                    bmp4096_set_bit(&primaries, (int)p);
                QK_CFG_DBG("%s: Set CBL state DISABLE for secondary vlan %d\n", "qk_dp_set_cbl_states", v);
                qk_dp_set_cbl_states_for_pvlan_trunk_mapping(port, v, QK_CBL_DISABLED);
            } else {
                QK_CFG_DBG("%s: Skipping to set CBL state to QK_CBL_DISABLED for primary vlan %d\n",
                           "qk_dp_set_cbl_states", p);
            }
            continue;
        }
        // The mapping function looks up the VLAN's own domain again, so the primary's domain found
        // above serves only for the test here.
        if (pvlan_trunk && qk_cbl_pvlan_secondary(v, hwbd)) {
            QK_CFG_DBG("%s: Set CBL state FORWARDING for secondary vlan %d\n", "qk_dp_set_cbl_states", v);
            if (!list)
                QK_CFG_DBG("%s: allowed vlans NOT present so skipping\n", "qk_dp_set_cbl_states");
            st = list && bmp4096_is_bit_set(list, (int)v) ? state : (uint8_t)QK_CBL_DISABLED;
            qk_dp_set_cbl_states_for_pvlan_trunk_mapping(port, v, st);
            continue;
        }
        // With the list {10, 20} and a forwarding apply, VLAN 10 forwards and VLAN 30 is disabled.
        // Without a list VLAN 30 forwards on a plain trunk but is disabled on a private-VLAN
        // trunk.
        if (list) {
            st = bmp4096_is_bit_set(list, (int)v) ? state : (uint8_t)QK_CBL_DISABLED;
        } else if (pvlan_trunk) {
            QK_CFG_DBG("%s: allowed vlans NOT present so skipping\n", "qk_dp_set_cbl_states");
            st = QK_CBL_DISABLED;
        } else {
            QK_CFG_DBG("%s: allowed vlans NOT present\n", "qk_dp_set_cbl_states");
            st = state;
        }
        QK_CFG_DBG("%s: vlan %d CBL state %d\n", "qk_dp_set_cbl_states", v, st);
        if (st == QK_CBL_FORWARDING)
            qk_cbl_forward(port, v, hwbd);
        else
            qk_cbl_block(port, v, hwbd);
        // A failure to record one VLAN is logged and the walk goes on, so that the remaining VLANs
        // still get their state.
        if (qk_cfg_cbl(ltl, v, st) != 0)
            QK_CFG_ERR("%s: setting cbl %d failed ltl %d\n", "qk_dp_set_cbl_states", v, ltl);
    }
    // The agent is told once, after the walk and with the whole list; the pointer is null when no
    // list was chosen.
    qk_send_vlan_change_notif(ltl, 0, 0, list, QK_VLAN_CHANGE_TRUNK);
    if (list && (QK_LOG_FLAGS(qk_debug_print_qkport_orch) & QKDEBUG_DEBUG)) {
        char text[129];
        int done = 0;
        // The list may need more than one 129-byte text: the first call starts it and later calls
        // continue until done is set. The test for an empty text ends the loop if a call yields
        // nothing without setting done.
        for (int first = 1; !done; first = 0) {
            bmp4096_snprintf(list, text, sizeof text, first, &done);
            QK_CFG_DBG(" %s Sending notificaton for trunk allowed vlans %s\n", "qk_dp_set_cbl_states", text);
            if (!text[0])
                break;
        }
    }
    // Mapped primaries are forwarded only now because the walk visits them in their own right and
    // may disable them. If 200 maps to 100 and 100 is not in the list, the walk blocks 100, and
    // this pass makes it forward whichever of the two came first.
    if (pvlan_trunk)
        for (uint32_t p = bmp4096_first_bit(&primaries); p != 0xffffffffu; p = bmp4096_next_bit(&primaries, (int)p))
            qk_dp_set_cbl_states_for_pvlan_trunk_mapping(port, p, QK_CBL_FORWARDING);
}

// The state is recorded under the segment number, while membership uses the hardware domain. A
// failed join or leave returns its code before the state is recorded, so the port table keeps the
// old state; a failure to record is only logged.
uint32_t qk_cbl_access(qk_port_entry_t *port, uint8_t state)
{
    uint32_t ltl = port->ltl;
    uint32_t sw_bd = qk_port_ld(port->access_seg_id);
    uint32_t hw_bd = qk_port_ld(port->access_hw_bd);
    QK_CFG_DBG("%s: ltl %d sw_bd %d hw_bd %d\n", "qk_dp_set_cbl_states", ltl, sw_bd, hw_bd);
    if (state == QK_CBL_FORWARDING) {
        uint32_t r = qk_add_bd_port(hw_bd, &ltl);
        if (r != 0) {
            QK_CFG_PORTLOG(QKDEBUG_ERROR, ltl, "%s:Failure in dpa_qk_add_bd_port: %d\n", "qk_dp_set_cbl_states", r);
            QK_CFG_ERR("%s:Failure in dpa_qk_add_bd_port: %d\n", "qk_dp_set_cbl_states", r);
            return r;
        }
        if (qk_ltl_virtual(ltl))
            qk_platform_fastpath_del_dmac_bd(hw_bd, port->mac_addr);
    } else {
        uint32_t r = qk_remove_bd_port(hw_bd, &ltl);
        if (r != 0) {
            QK_CFG_PORTLOG(QKDEBUG_ERROR, ltl, "%s:Failure in dpa_qk_remove_bd_port: %d\n", "qk_dp_set_cbl_states",
                           r);
            QK_CFG_ERR("%s:Failure in dpa_qk_remove_bd_port: %d\n", "qk_dp_set_cbl_states", r);
            return r;
        }
    }
    if (qk_cfg_cbl(ltl, sw_bd, state) != 0)
        QK_CFG_ERR("%s: set cbl state %d failed ltl %d\n", "qk_dp_set_cbl_states", sw_bd, ltl);
    return 0;
}

// Returns the secondary bitmap for the later overlap check, or null when neither the interface nor
// the profile has the attribute. In that case the primary defaults to VLAN 1.
const bmp4096 *qk_cbl_promiscuous(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf, uint8_t state)
{
    uint32_t ltl = port->ltl;
    uint32_t primary = 1;
    const bmp4096 *bitmap = nullptr;
    // The interface's setting wins over the profile's as a whole: primary and bitmap come from the
    // same source and are never mixed.
    qk_intf_cfg_t *src = intf && intf->present[11] ? intf : prof && prof->present[11] ? prof : nullptr;
    if (src) {
        primary = src->vals.primary_vlan;
        bitmap = src->vals.pvlan_bitmap;
    }
    // The old mapping is cleared even when no new bitmap is configured, so secondaries of an
    // earlier configuration do not linger.
    if (port->pvlan_secondary_bmp) {
        QK_CFG_DBG("%s: clearing promiscuous old mapping for ltl %d\n", "qk_dp_set_cbl_states", ltl);
        bmp4096_init(reinterpret_cast<bmp4096 *>(port->pvlan_secondary_bmp));
    }
    uint32_t hw_bd = qk_port_ld(port->access_hw_bd);
    QK_CFG_DBG("%s: ltl %d sw_bd %d hw_bd %d\n", "qk_dp_set_cbl_states", ltl, qk_port_ld(port->access_seg_id), hw_bd);
    if (qk_pvlan_type_primary(hw_bd))
        qk_add_bd_port(hw_bd, &ltl);
    if (qk_cfg_cbl(ltl, primary, state) != 0)
        QK_CFG_ERR("%s: set cbl state %d failed ltl %d\n", "qk_dp_set_cbl_states", primary, ltl);
    // By now the primary's state is already recorded; without a bitmap there are no secondaries to
    // set and the agent is not told.
    if (!bitmap) {
        QK_CFG_ERR("%s: no pvlan bitmap for ltl (%d) \n", "qk_dp_set_cbl_states", ltl);
        return nullptr;
    }
    qk_send_vlan_change_notif(ltl, 0, primary, bitmap, QK_VLAN_CHANGE_PVLAN_PROMISCUOUS);
    for (uint32_t s = bmp4096_first_bit(bitmap); s != 0xffffffffu; s = bmp4096_next_bit(bitmap, (int)s)) {
        qk_pvlan_req req = {0, (uint16_t)s, 0};
        // The range test comes first so that an oversized number never reaches the table. A bitmap
        // VLAN that the table does not know as type 4 or 5 keeps its state.
        if (s >= QK_VLAN_TABLE_SIZE || qk_lookup_pvlan_table(0, &req) != 0 || (req.type != 4 && req.type != 5))
            continue;
        QK_CFG_DBG("%s: (%d %d)\n", "qk_dp_set_cbl_states", req.primary, s);
        if (qk_cfg_cbl(ltl, s, state) != 0)
            QK_CFG_ERR("%s: setting cbl %d failed ltl %d\n", "qk_dp_set_cbl_states", s, ltl);
    }
    return bitmap;
}

// Sets up a host port for its secondary and primary VLAN, both of which default to 1 without
// configuration. The primary whose state is set comes from the configuration; the one found in the
// table serves only to tell whether the VLAN is a real secondary.
void qk_cbl_host(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf, uint8_t state)
{
    uint32_t ltl = port->ltl;
    uint32_t secondary = 1, primary = 1;
    qk_intf_cfg_t *src = intf && intf->present[10] ? intf : prof && prof->present[10] ? prof : nullptr;
    if (src) {
        secondary = src->vals.secondary_vlan;
        primary = src->vals.primary_vlan;
    }
    QK_CFG_DBG("%s: primary_vlan (%d) secondary_vlan(%d) \n", "qk_dp_set_cbl_states", primary, secondary);
    qk_pvlan_req req = {0, (uint16_t)secondary, 0};
    // An unknown secondary ends the apply before any membership, notification or state is changed.
    if (secondary >= QK_VLAN_TABLE_SIZE || qk_lookup_pvlan_table(0, &req) != 0) {
        QK_CFG_ERR("%s: Failed to get primary vlan for secondary %d\n", "qk_dp_set_cbl_states", secondary);
        return;
    }
    uint32_t hw_bd = qk_port_ld(port->access_hw_bd);
    uint32_t sw_bd = qk_port_ld(port->access_seg_id);
    uint8_t working = state;
    QK_CFG_DBG("%s: ltl %d sw_bd %d hw_bd %d sec_vlan(%d) cbl_state(%d)\n", "qk_dp_set_cbl_states", ltl, sw_bd, hw_bd,
               secondary, state);
    // A VLAN that is its own primary is no secondary, so both states are recorded as disabled. An
    // unconfigured port meets this with VLAN 1 if the table gives 1 as the primary of 1.
    if (req.primary == secondary) {
        QK_CFG_DBG("%s: both primary(%d) and secondary(%d) vlans are same \n", "qk_dp_set_cbl_states", req.primary,
                   secondary);
        working = QK_CBL_DISABLED;
        state = QK_CBL_DISABLED;
    }
    qk_add_bd_port(hw_bd, &ltl);
    qk_send_vlan_change_notif(ltl, secondary, primary, nullptr, QK_VLAN_CHANGE_PVLAN_HOST);
    if (qk_cfg_cbl(ltl, secondary, working) != 0)
        QK_CFG_ERR("%s: set cbl state %d failed ltl %d\n", "qk_dp_set_cbl_states", secondary, ltl);
    QK_CFG_DBG("%s: ltl %d sw_bd %d hw_bd %d primart_vlan(%d) cbl_state(%d)\n", "qk_dp_set_cbl_states", ltl, sw_bd,
               hw_bd, primary, working);
    qk_add_bd_port(hw_bd, &ltl);
    // Without the primary's state the port gets no forwarding entry.
    if (qk_cfg_cbl(ltl, primary, working) != 0) {
        QK_CFG_ERR("%s: set cbl state %d failed ltl %d\n", "qk_dp_set_cbl_states", primary, ltl);
        return;
    }
    qk_fte fte;
    // Cleared first so that the members not set below are zero when the entry is handed over. The
    // entry places the port's own MAC in the domain under the secondary VLAN.
    memset(&fte, 0, sizeof fte);
    fte.ltl = ltl;
    fte.svlan = secondary;
    memcpy(fte.mac, port->mac_addr, sizeof fte.mac);
    fte.flags = 0x05;
    uint32_t r = qk_add_bd_ft_entry(hw_bd, &fte);
    if (r != 0)
        QK_CFG_ERR("%s: Failed to add bd(%d) ft_entry , status(%d) \n", "qk_dp_set_cbl_states", hw_bd, r);
}

bool qk_cbl_uplink_or_channel(uint32_t ltl)
{
    return qk_ltl_uplink(ltl) || qk_ltl_channel(ltl);
}

// Two uplinks (or an uplink and a channel of another profile) that carry the
// same VLANs without one channel make a loop: warn.
void qk_cbl_overlap_check(qk_port_entry_t *port, const bmp4096 *mine)
{
    // The walk starts from -1, a value before the first port.
    uint32_t prev = (uint32_t)-1, next = 0;
    while (qk_get_next_valid_port(prev, &next) == 0) {
        // Moved on before any of the skips below; a skip that left it behind would fetch the same
        // port again without end.
        prev = next;
        if (next == port->ltl || !qk_cbl_uplink_or_channel(next))
            continue;
        qk_port_entry_t *other = qk_get_ltl_port_entry_valid(next);
        // Channel members, LACP ports and ports whose admin state is not 1 are left out of the
        // comparison.
        if (!other || other->pc_ltl || qk_port_ld(other->admin_state) != 1 || other->is_lacp)
            continue;
        // The profile exempts a pair only when one of the two is a channel. Uplink 18 and channel
        // 1040 of one profile are skipped, but uplinks 18 and 19 of one profile are still
        // compared.
        if ((qk_ltl_channel(next) || qk_ltl_channel(port->ltl)) && other->pp_id == port->pp_id)
            continue;
        if (!mine) {
            QK_CFG_DBG("allowed vlans are NULL for ltl %d\n", port->ltl);
            continue;
        }
        bmp4096 theirs;
        bmp4096_init(&theirs);
        uint32_t length = sizeof theirs;
        if (qk_get_port_vlan_list(next, &theirs, &length) != 0) {
            QK_CFG_DBG("Couldn't get the allowed vlans for ltl %d\n", next);
            continue;
        }
        if (bmp4096_bitcount(&theirs) == 0) {
            QK_CFG_DBG("No allowed vlans for the ltl %d\n", next);
            continue;
        }
        // The intersection is made in place, so the count that follows is that of the common
        // VLANs: {10, 20} against {20, 30} leaves {20}.
        bmp4096_intersection(&theirs, mine);
        if (bmp4096_bitcount(&theirs) == 0) {
            QK_CFG_DBG("No overlapping vlans\n");
            continue;
        }
        // The name is written into the port entry and stays there. Index 0 gives Po1, and index 8
        // gives the bare text without a number.
        if (!port->ifname[0]) {
            if (port->pc_entry_index == 8)
                snprintf(port->ifname, sizeof port->ifname, "Port-Channel");
            else
                snprintf(port->ifname, sizeof port->ifname, "Po%d", port->pc_entry_index + 1);
        }
        // Only the port being applied is given a name here; another port without one is passed
        // over, since the warning needs both names.
        if (!other->ifname[0])
            continue;
        // The VLAN text is bounded: the common set may need far more room.
        char vlans[1024];
        int done = 0;
        bmp4096_snprintf(&theirs, vlans, sizeof vlans, 1, &done);
        char mine_name[17], other_name[17];
        // At most 16 characters are read and one byte is kept for the terminator, so a name that
        // fills its field cannot run on.
        snprintf(mine_name, sizeof mine_name, "%.16s", port->ifname);
        snprintf(other_name, sizeof other_name, "%.16s", other->ifname);
        qk_datapath_syslog_print(2, "VLAN_MISCONFIG",
                                 "%s and %s are carrying vlans[%s].Configure a port-channel on a port-profile carrying "
                                 "multiple uplinks on the same HSW to avoid network loops.(Ignore if any of these "
                                 "ports are configured as local SPAN destination)\n",
                                 mine_name, other_name, vlans);
        if (QK_LOG_FLAGS(qk_debug_print_qkport_orch) & 0x80)
            QK_LOG(qk_debug_print_qkport_orch, QKDEBUG_LOG,
                   "%s and %s are having vlans[%s].Configure PC for multiple uplinks.(Ignore if port is local SPAN "
                   "destination)\n",
                   mine_name, other_name, vlans);
    }
}

}  // namespace

// Writes only the disabled state, for VLANs that have no domain. An LTL or VLAN out of range, or
// an LTL without a valid port entry, is ignored.
void qk_set_trunk_cbl_state(uint32_t ltl, uint32_t vlan)
{
    qk_port_entry_t *e = ltl < QK_PORT_TABLE_ENTRIES ? qk_get_ltl_port_entry_valid(ltl) : nullptr;
    if (!e || vlan >= 4096)
        return;
    // An uplink's or channel's bit in the uplink table, without a lock; a
    // virtual port's (and LTL 6's, 16's) in its own bitmap, under the lock
    // that guards that bitmap.
    if (qk_cbl_uplink_or_channel(ltl) || qk_ltl_virtual(ltl) || ltl == 6 || ltl == 16)
        qk_set_actual_trunk_cbl_state(ltl, vlan, QK_CBL_DISABLED);
}

// Sets one VLAN of a private-VLAN trunk by that VLAN's own domain. It returns -1 only for a null
// port; a failure to record the state is logged and still gives 0.
int32_t qk_dp_set_cbl_states_for_pvlan_trunk_mapping(qk_port_entry_t *port, uint32_t v, uint8_t st)
{
    if (!port) {
        QK_CFG_ERR("%s: invalid arg\n", __func__);
        return -1;
    }
    QK_CFG_DBG("%s: \n", __func__);
    uint32_t ltl = port->ltl;
    // Numbers outside 1 to 4094 are treated like a VLAN without a domain: no membership changes
    // and the state goes to disabled.
    uint32_t h = v >= 1 && v <= 4094 ? qk_cbl_hwbd_of_vlan(v) : 0;
    if (h == 0) {
        QK_CFG_DBG("%s: HWBD is %d for vlan %d\n", __func__, 0, v);
        qk_set_trunk_cbl_state(ltl, v);
        return 0;
    }
    if (st != QK_CBL_FORWARDING) {
        QK_CFG_DBG("%s: unset CBL for vlan %d\n", __func__, v);
        qk_cbl_leave_bd(port, v, h);
    } else {
        QK_CFG_DBG("%s: set CBL state for vlan %d\n", __func__, v);
        qk_add_bd_port(h, &ltl);
        if (qk_ltl_uplink(ltl))
            qk_platform_add_vlan_to_nic(port->platform_device, (uint16_t)v, port->platform_vlan_data);
    }
    if (qk_cfg_cbl(ltl, v, st) != 0)
        QK_CFG_ERR("%s: setting cbl %d failed ltl %d\n", __func__, v, ltl);
    QK_CFG_DBG("%s: done\n", __func__);
    return 0;
}

// Returns -1 for a null port and the failure code of an access port's join or leave. Everything
// else gives 0, including an unknown mode, whose error is only logged.
int32_t qk_dp_set_cbl_states(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf, qk_nw_cfg_t *nw,
                             uint8_t state)
{
    if (!port) {
        QK_CFG_ERR("%s: invalid arg\n", __func__);
        return -1;
    }
    QK_CFG_DBG("%s: ltl %d cbl state %d\n", __func__, port->ltl, state);
    const bmp4096 *vlans = nullptr;
    // Declared outside the switch because vlans points to it until the overlap check; inside the
    // case its lifetime would end too early.
    bmp4096 access;
    // Read once, so that the switch and the error text work with the same mode even if the entry
    // changes meanwhile.
    uint8_t mode = qk_port_ld(port->mode);
    switch (mode) {
    case QK_PORT_MODE_TRUNK:
        vlans = qk_cbl_trunk_list(port, prof, intf, nw);
        qk_cbl_trunk(port, vlans, state);
        break;
    case QK_PORT_MODE_ACCESS: {
        uint32_t r = qk_cbl_access(port, state);
        if (r != 0)
            return (int32_t)r;
        bmp4096_init(&access);
        uint32_t sw_bd = qk_port_ld(port->access_seg_id);
        // A segment number of 4096 or more has no bit in the bitmap. The set then stays empty and
        // can overlap with nothing.
        if (sw_bd < 4096)
            bmp4096_set_bit(&access, (int)sw_bd);
        vlans = &access;
        break;
    }
    case QK_PORT_MODE_PVLAN_PROMISCUOUS:
        vlans = qk_cbl_promiscuous(port, prof, intf, state);
        break;
    case QK_PORT_MODE_PVLAN_HOST:
        qk_cbl_host(port, prof, intf, state);
        break;
    default:
        QK_CFG_ERR("%s: unknown port_mode %d\n", __func__, mode);
        break;
    }
    // Runs last and only for a port that starts forwarding on its own; a channel member or an LACP
    // port is not checked. A host port leaves vlans null and so gives no warning.
    if (qk_cbl_uplink_or_channel(port->ltl) && state == QK_CBL_FORWARDING && !port->is_lacp && !port->pc_ltl)
        qk_cbl_overlap_check(port, vlans);
    return 0;
}
