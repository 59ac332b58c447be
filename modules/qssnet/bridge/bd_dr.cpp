// Designated receivers: per bridge domain the one uplink or port channel
// through which its broadcast, flood and IGMP control traffic is received
// from and sent to the physical network. Elected when ports change state,
// re-validated on every change, followed by the heartbeat LTL in the control
// VLAN's domain, and reported to the agent in VLANs that VDP uses.
#include <cstring>

#include <hsw/qk_ltl.h>

#include "agent/qk_dpa_ops.h"
#include "bridge/qk_bd.h"
#include "bridge/qk_bridge_port.h"
#include "platform/qk_platform_nop.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "bridge/qk_bridge_log.h"

// Keeps a domain's dr_port on a member that can carry its shared traffic. Port events enter
// through qk_add_bd_dr_port and qk_cleanup_bd_dr_port, which resolve the port to its domains and
// call qk_set_bd_dr_port. That keeps the current port if qk_bd_dr_sanity_check passes it, and
// otherwise has elect walk the members and store a new one, or 0 for none. In the control VLAN the
// result also moves the heartbeat port, held in two globals where all ones means unset. These
// globals and dr_port use relaxed atomics, so they order no other data.
uint32_t ltl_hb_bd = 0xffffffffu;
// Follows ltl_hb_bd: refresh_heartbeat writes the new port there and then has
// update_hb_ltl_card(1) copy it here. Readers get 0 as long as it holds all ones.
uint32_t ltl_hb = 0xffffffffu;
// Starts empty, so no election is reported to the agent until qk_set_orlen_vdp_vlans fills it.
bmp4096 vdp_vlans_bmp = {bmp4096_bytes, {}};

// A failed state lookup counts as not forwarding, so elect skips and qk_bd_dr_sanity_check refuses
// a port whose state cannot be read.
bool qk_bd_port_cbl_is_fwd(uint32_t ltl, uint32_t vlan)
{
    uint8_t state = 0;
    if (qk_br_port_cbl_state(ltl, vlan, &state) == 0 && state == 1)
        return true;
    BD_LOG(QKDEBUG_DEBUG, "CBL State not FWD (%d) on LTL %d, Vlan %d\n", state, (int)ltl, (int)vlan);
    return false;
}

namespace {

constexpr uint32_t CARD_MODE_LEAF = 2;

bool is_uplink(uint32_t ltl)
{
    return qk_ltl_is_physical(ltl);
}

bool is_pc(uint32_t ltl)
{
    return qk_ltl_is_pc(ltl);
}

bool vdp_vlan(uint32_t vlan)
{
    return vlan < 4096 && bmp4096_is_bit_set(&vdp_vlans_bmp, (int)vlan);
}

void refresh_heartbeat(uint32_t dr)
{
    if (update_hb_ltl_card(0) == dr)
        return;
    __atomic_store_n(&ltl_hb_bd, dr, __ATOMIC_RELAXED);
    QK_PORTLOG(qk_debug_print_qkbd, QKDEBUG_INFO, dr, "Setting DP heartbeat indicator on ltl:%d\n", (int)dr);
    QK_PORTLOG(qk_debug_print_qkbd, QKDEBUG_INFO, dr, "Heartbeat is sent through ltl:%d\n", (int)dr);
    // Must follow the store above: the call reads ltl_hb_bd back through update_hb_ltl_bd(0) and
    // would otherwise copy the old port again.
    update_hb_ltl_card(1);
}

// Walks the flood list and ranks what it finds: the first usable port channel wins and ends the
// walk, then comes a SPAN destination channel, then an uplink. Each usable uplink overwrites
// candidate, so with uplinks A and B in that order B stands, unless a channel follows.
uint32_t elect(uint32_t hwbd, qk_bd *bdp, uint8_t state, uint32_t ltl)
{
    uint32_t vlan = qk_bd_vlan(bdp);
    // Nonzero only in the packet VLAN. There a usable uplink puts forward the inband port instead
    // of itself, and the sanity check later insists on that same port.
    uint32_t inband = vlan == qk_br_packet_vlan() ? qk_br_inband_first_port() : 0;
    uint32_t candidate = 0, fallback_pc = 0;
    bool pc_elected = false;
    uint32_t member = 0;
    while (qk_get_next_bd_port(hwbd, &member) == 0 && member != 0) {
        // The port that just went down can still be in the list, so it is passed over by number.
        if (member == ltl && state != 1) {
            BD_LOG(QKDEBUG_DEBUG, "DR port %d down, do not reselect it\n", (int)member);
            continue;
        }
        if (!qk_bd_port_cbl_is_fwd(member, vlan)) {
            BD_LOG(QKDEBUG_DEBUG, "Port %d not a candidate for vlan %d\n", (int)member, (int)vlan);
            continue;
        }
        if (!is_uplink(member) && !is_pc(member))
            continue;
        if (is_uplink(member)) {
            if (qk_br_uplink_link_state(member) == 1 && qk_br_port_has_device(member)) {
                candidate = inband != 0 ? inband : member;
            } else {
                BD_LOG(QKDEBUG_DEBUG, "Link State not UP (%d) on LTL %d, Vlan %d\n",
                       (int)qk_br_uplink_link_state(member), (int)member, (int)vlan);
            }
            continue;
        }
        if (!qk_br_port_valid(member)) {
            BD_LOG(QKDEBUG_DEBUG, "DR:[final check] Port entry not found for PC ltl %d\n", (int)member);
            continue;
        }
        if (qk_br_pc_member_count(member) == 0) {
            BD_LOG(QKDEBUG_DEBUG, "DR:[final check] PC ltl %d zero members\n", (int)member);
            continue;
        }
        // The walk goes on in search of a better channel. The fallback still beats an uplink, but
        // qk_bd_dr_sanity_check refuses it, so the next event that checks the domain elects again.
        if (qk_br_pc_is_span_dest(member)) {
            fallback_pc = member;
            continue;
        }
        candidate = member;
        pc_elected = true;
        break;
    }
    if (!pc_elected && fallback_pc != 0)
        candidate = fallback_pc;
    // No candidate is a result too: the 0 is reported and stored below, and the broadcast and
    // flood checks then let every port through.
    if (candidate == 0) {
        BD_LOG(QKDEBUG_DEBUG, "Unable to elect a DR Port for Vlan %d, ltl (%d,%d)\n", (int)vlan, (int)ltl, state);
    } else {
        BD_LOG(QKDEBUG_DEBUG, "Elected %d as DR Port for Vlan %d\n", (int)candidate, (int)vlan);
        if (vlan == qk_br_control_vlan())
            refresh_heartbeat(candidate);
        if (is_pc(candidate) && qk_br_port_valid(candidate)) {
            BD_LOG(QKDEBUG_DEBUG, "%s: send mac_move for vlan %d\n", __func__, (int)vlan);
            qk_send_mac_move_for_all_veths(candidate, vlan);
        }
    }
    // Sent for each election in such a VLAN, even one that ends with 0 or with the same port, and
    // before dr_port is stored. The receiver has to take the port from the notification, not from
    // the domain.
    if (qk_br_datapath_enabled() && vdp_vlan(vlan)) {
        qk_dr_port_change_notif n{vlan, candidate};
        qk_datapath_dr_port_change_notif(&n);
    }
    // Stored ahead of the platform call, which is handed only the domain and must find the new
    // port in it.
    __atomic_store_n(&bdp->dr_port, candidate, __ATOMIC_RELAXED);
    return (uint32_t)qk_platform_set_bd_dr_port(bdp);
}

// The domain of a VLAN's private-VLAN primary.
uint32_t vlan_domain(uint32_t vlan)
{
    return qk_vlan_to_hwbd(vlan);
}

// Turns one port event into a qk_set_bd_dr_port call per affected domain. An access port has one
// domain, found by segment id if it has one and by native VLAN otherwise, and passes access_state
// on. For a trunk access_state is not used: its own forwarding state decides VLAN by VLAN.
void rerun_for_port(uint32_t ltl, uint8_t access_state)
{
    if (qk_br_card_mode() == CARD_MODE_LEAF)
        return;
    BD_LOG(QKDEBUG_DEBUG, "%s: Port %d\n", __func__, (int)ltl);
    // LTLs from 1048 up are flood lists, not ports.
    if (ltl > 1047 || !qk_br_port_valid(ltl))
        return;
    uint8_t mode = 0;
    if (qk_br_port_resolved_mode(ltl, &mode) != 0) {
        BD_LOG(QKDEBUG_DEBUG, "%s: Failed getting port_mode for ltl %d\n", __func__, (int)ltl);
        return;
    }
    if (mode == QK_PORT_MODE_ACCESS) {
        uint32_t seg = qk_br_port_segment_id(ltl);
        uint32_t hwbd = 0, vlan = 4097;
        if (seg != 0) {
            hwbd = qk_segid_to_hwbd(seg);
        } else {
            if (qk_br_port_native_vlan(ltl, &vlan) != 0) {
                BD_LOG(QKDEBUG_DEBUG, "%s: Failed getting vlan for ltl %d\n", __func__, (int)ltl);
                return;
            }
            hwbd = vlan_domain(vlan);
        }
        if (hwbd == 0 || qk_bd_get_valid_ptr(hwbd) == nullptr) {
            BD_LOG(QKDEBUG_ERROR, "BD_NO_BD_FOR_VLAN %s: BD not found for VLAN %d\n", __func__, (int)vlan);
            return;
        }
        qk_set_bd_dr_port(hwbd, access_state, ltl);
        return;
    }
    bmp4096 vlans;
    bmp4096_init(&vlans);
    if (!qk_br_port_trunk_vlans(ltl, vlans.bits)) {
        BD_LOG(QKDEBUG_DEBUG, "%s: CBL State NULL for ltl %d\n", __func__, (int)ltl);
        return;
    }
    for (uint32_t v = 0; v < 4096; v++) {
        if (!bmp4096_is_bit_set(&vlans, (int)v))
            continue;
        BD_LOG(QKDEBUG_DEBUG, "%s: got the vlan on ltl(%d) as vlan(%d)\n", __func__, (int)ltl, (int)v);
        uint32_t hwbd = vlan_domain(v);
        if (hwbd != 0 && qk_br_port_trunk_fwd(ltl, v))
            qk_set_bd_dr_port(hwbd, 1, ltl);
    }
}

}  // namespace

// A nonzero set first copies ltl_hb_bd into ltl_hb. The nested call passes 0 and so only reads,
// which keeps the two functions from calling each other endlessly.
uint32_t update_hb_ltl_card(uint32_t set)
{
    if (set != 0)
        __atomic_store_n(&ltl_hb, update_hb_ltl_bd(0), __ATOMIC_RELAXED);
    uint32_t v = __atomic_load_n(&ltl_hb, __ATOMIC_RELAXED);
    return v == 0xffffffffu ? 0 : v;
}

// The opposite direction: a nonzero set copies ltl_hb back into ltl_hb_bd, with an unset value
// stored as 0.
uint32_t update_hb_ltl_bd(uint32_t set)
{
    if (set != 0) {
        uint32_t v = update_hb_ltl_card(0);
        __atomic_store_n(&ltl_hb_bd, v, __ATOMIC_RELAXED);
        return v;
    }
    uint32_t v = __atomic_load_n(&ltl_hb_bd, __ATOMIC_RELAXED);
    return v == 0xffffffffu ? 0 : v;
}

// Returns 1 if dr can stay and 0 if an election is due, and changes nothing itself. The forwarding
// test applies to every kind of port, the others to channels or uplinks alone.
uint32_t qk_bd_dr_sanity_check(uint32_t dr, uint32_t vlan)
{
    if (is_pc(dr)) {
        if (!qk_br_port_valid(dr)) {
            BD_LOG(QKDEBUG_LOG, "BD_NO_PORT_DR Port entry not found for PC ltl %d\n", (int)dr);
            return 0;
        }
        if (qk_br_pc_member_count(dr) == 0) {
            BD_LOG(QKDEBUG_DEBUG, "DR: PC ltl %d has zero members\n", (int)dr);
            return 0;
        }
        if (qk_br_pc_is_span_dest(dr)) {
            BD_LOG(QKDEBUG_DEBUG, "DR: PC ltl %d is SPAN destination, rerun election\n", (int)dr);
            return 0;
        }
    }
    if (!qk_bd_port_cbl_is_fwd(dr, vlan)) {
        BD_LOG(QKDEBUG_LOG, "BD_NO_PORT_ENTRY for vlan %d is %d, not a candidate, rerun election\n", (int)vlan,
               (int)dr);
        return 0;
    }
    if (is_uplink(dr)) {
        if (!qk_br_port_valid(dr)) {
            BD_LOG(QKDEBUG_LOG, "BD_INV_DR_CANDIDATE for vlan %d is %d, port entry NULL, rerun election\n",
                   (int)vlan, (int)dr);
            return 0;
        }
        uint32_t pc = qk_br_port_pc_ltl(dr);
        if (pc != 0) {
            BD_LOG(QKDEBUG_DEBUG, "BD_NOPORT_DR for vlan %d is %d, member of PC %d, rerun election\n", (int)vlan,
                   (int)dr, (int)pc);
            return 0;
        }
        uint32_t link = qk_br_uplink_link_state(dr);
        if (link != 1 || !qk_br_port_has_device(dr)) {
            BD_LOG(QKDEBUG_LOG, "BD_LINK_DR for vlan %d is %d, Link state %d, rerun election\n", (int)vlan, (int)dr,
                   (int)link);
            return 0;
        }
        uint32_t inband = vlan == qk_br_packet_vlan() ? qk_br_inband_first_port() : 0;
        // An otherwise healthy uplink fails here if it is not the inband port: with inband port 3
        // and dr 4 the result is 0, and elect can then put forward 3.
        if (inband != 0 && inband != dr) {
            BD_LOG(QKDEBUG_LOG, "BD_DR_INBAND DR inband VLAN %d is %d, instead should be %d, rerun election\n",
                   (int)vlan, (int)dr, (int)inband);
            return 0;
        }
    }
    BD_LOG(QKDEBUG_DEBUG, "DR for vlan %d is %d, passed sanity\n", (int)vlan, (int)dr);
    return 1;
}

// Returns all ones for a bad domain, 0 when the receiver stays or the port is neither uplink nor
// channel, and otherwise the platform's result from elect.
uint32_t qk_set_bd_dr_port(uint32_t hwbd, uint8_t state, uint32_t ltl)
{
    qk_bd *bdp = hwbd < QK_MAX_HWBDS ? qk_bd_get_valid_ptr(hwbd) : nullptr;
    if (bdp == nullptr) {
        BD_LOG(QKDEBUG_LOG, "BD_DR_NOBD %s: BD not found for hw_bd %d\n", __func__, (int)hwbd);
        return 0xffffffffu;
    }
    uint32_t vlan = qk_bd_vlan(bdp);
    BD_LOG(QKDEBUG_DEBUG, "%s: vlan[%d] HWBD[%d] Port[%d] CBL[%d]\n", __func__, (int)vlan, (int)hwbd, (int)ltl, state);
    if (!is_pc(ltl) && !is_uplink(ltl)) {
        BD_LOG(QKDEBUG_DEBUG, "Port %d is not PC nor Phys\n", (int)ltl);
        return 0;
    }
    uint32_t dr = qk_bd_get_dr_port(bdp);
    if (dr == 0)
        return elect(hwbd, bdp, state, ltl);
    if (ltl == dr) {
        if (state != 1) {
            BD_LOG(QKDEBUG_DEBUG, "DR Port %d has gone down, rerun DR election\n", (int)ltl);
            return elect(hwbd, bdp, state, ltl);
        }
        BD_LOG(QKDEBUG_DEBUG, "Port %d is already the DR\n", (int)ltl);
        if (!qk_bd_dr_sanity_check(dr, vlan))
            return elect(hwbd, bdp, state, ltl);
        // The receiver is unchanged, yet the heartbeat may point elsewhere, for instance if this
        // VLAN became the control VLAN after the election.
        if (vlan == qk_br_control_vlan())
            refresh_heartbeat(dr);
        return 0;
    }
    // Cleared when a channel comes up against an uplink receiver: the uplink may be healthy, but
    // the channel outranks it, so a passing sanity check must not keep it.
    bool check = true;
    if (state != 1)
        BD_LOG(QKDEBUG_DEBUG, "DR Port %d, New port has gone down, no DR change\n", (int)dr);
    else if (is_pc(dr))
        BD_LOG(QKDEBUG_DEBUG, "DR Port %d is a PC, no DR change\n", (int)dr);
    else if (is_uplink(dr) && is_uplink(ltl))
        BD_LOG(QKDEBUG_DEBUG, "DR Port %d is a Phys Port, No PC in Vlan, No DR Change\n", (int)dr);
    else
        check = false;
    if (check && qk_bd_dr_sanity_check(dr, vlan))
        return 0;
    return elect(hwbd, bdp, state, ltl);
}

void qk_cleanup_bd_dr_port(uint32_t ltl)
{
    rerun_for_port(ltl, 0);
}

void qk_add_bd_dr_port(uint32_t ltl)
{
    rerun_for_port(ltl, 1);
}

// 0 stands for a VLAN out of range, a missing domain and a domain without a receiver alike.
uint32_t qk_get_dr_port(uint32_t vlan)
{
    if (vlan == 0 || vlan >= 4095)
        return 0;
    qk_bd *bdp = qk_bd_get_valid_ptr(vlan_domain(vlan));
    return bdp != nullptr ? qk_bd_get_dr_port(bdp) : 0;
}

// The verdict goes to buf; the return value only tells whether the check could run.
uint32_t qk_bd_check_dr_sanity(uint32_t hwbd, void *buf)
{
    if (buf == nullptr) {
        BD_LOG(QKDEBUG_LOG, "BD_INVAL_ARGS %s: Bad arg for dr_sanity\n", __func__);
        return 2;
    }
    qk_bd_info info = {};
    if (qk_get_bd_info(hwbd, &info) != 0) {
        BD_LOG(QKDEBUG_LOG, "BD_NOBD_FOR_VLAN %s:Failed to get BD Info for VLAN %d\n", __func__, (int)hwbd);
        return 4;
    }
    *static_cast<uint32_t *>(buf) = qk_bd_dr_sanity_check(info.dr_port, info.vlan);
    return 0;
}

// Takes the caller's port as it is. Unlike elect it makes no platform call, sends no notification
// and leaves the heartbeat alone.
uint32_t qk_set_bd_dr(uint32_t hwbd, void *buf)
{
    if (buf == nullptr) {
        BD_LOG(QKDEBUG_LOG, "BD_INVAL_ARGS %s: Bad arg for dr\n", __func__);
        return 2;
    }
    qk_bd *bdp = hwbd < QK_MAX_HWBDS ? qk_bd_get_valid_ptr(hwbd) : nullptr;
    if (bdp == nullptr) {
        BD_LOG(QKDEBUG_LOG, "BD_NO_BD_PORT Failed to get BD ptr for BD %d\n", (int)hwbd);
        return 4;
    }
    __atomic_store_n(&bdp->dr_port, *static_cast<uint32_t *>(buf), __ATOMIC_RELAXED);
    return 0;
}

uint32_t qk_set_orlen_vdp_vlans(uint32_t, void *buf, uint32_t *count)
{
    if (buf == nullptr || count == nullptr || *count < QK_VDP_VLANS_BMP_BYTES)
        return 2;
    BD_LOG(0x10, "%s: Updating vdp_vlans_bmp.\n", __func__);
    // The copy begins at the front of the struct, not at its bits, so the buffer must be laid out
    // like a bmp4096.
    memcpy(&vdp_vlans_bmp, buf, QK_VDP_VLANS_BMP_BYTES);
    return 0;
}
