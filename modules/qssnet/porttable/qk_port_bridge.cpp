// The port table's answers to the MAC and bridge-domain tables: its members
// of qk_br_port_ops (bridge/qk_bridge_port.h).
#include <cstring>

#include <hsw/qk_ltl.h>
#include <hsw/qvs_trq_link.h>

#include "bridge/qk_bridge_port.h"
#include "platform/qk_platform_nop.h"
#include "porttable/qk_port_addr.h"
#include "porttable/qk_port_entry.h"
#include "porttable/qk_port_features.h"
#include "porttable/qk_porttable.h"

namespace {

int pt_br_port_valid(uint32_t ltl)
{
    return qk_port_entry_valid(ltl);
}

uint32_t pt_br_port_mode(uint32_t ltl, uint8_t *mode)
{
    // The port table writes a 32-bit mode while the caller supplies one byte, so the value goes
    // through a local. On an error the caller's byte keeps its old content.
    uint32_t m = 0;
    uint32_t r = qk_get_port_mode(ltl, &m);
    if (r == 0)
        *mode = (uint8_t)m;
    return r;
}

uint32_t pt_br_port_automac_disabled(uint32_t ltl, uint32_t *disabled)
{
    return qk_get_port_automac_learning_disable(ltl, disabled);
}

uint32_t pt_br_port_mac(uint32_t ltl, uint8_t *mac)
{
    // The length is passed by address and tells the getter how much room there is; `mac` must hold
    // 6 bytes.
    uint32_t length = 6;
    return qk_get_port_mac_addr(ltl, mac, &length);
}

int pt_br_port_is_secure(uint32_t ltl)
{
    return (int)qk_is_port_secure(ltl);
}

uint8_t pt_br_portsec_flags(uint32_t ltl)
{
    // The getter's status is dropped. Starting from 0 makes a failed read look like a port with no
    // flags set.
    uint8_t flags = 0;
    qk_get_portsec_flags(ltl, &flags);
    return flags;
}

uint32_t pt_br_secure_port_timeout(uint32_t ltl, uint32_t *seconds)
{
    return qk_get_secure_port_timeout(ltl, seconds);
}

int pt_br_port_is_lisp(uint32_t ltl)
{
    return (int)qk_is_port_lisp(ltl);
}

// Packs the encapsulation type into the top byte above the value: type 2 with value 100 gives
// 33554432 + 100 = 33554532. The value has to fit in 24 bits, or the addition would change the
// type. A port without an epg_node, or a failed lookup, gives 0.
uint32_t pt_br_port_encap_id(uint32_t ltl)
{
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    uint32_t type = 0, value = 0;
    if (!e || !qk_port_ld(e->epg_node) || qk_port_get_qwpa_encap_type(ltl, &type) != 0 ||
        qk_port_get_qwpa_encap_value(ltl, &value) != 0)
        return 0;
    return (type << 24) + value;
}

uint32_t pt_br_control_vlan(void)
{
    return qk_get_l2_or_l3_control_vlan();
}

// ---- Designated receivers and VDP

uint32_t pt_br_port_cbl_state(uint32_t ltl, uint32_t vlan, uint8_t *state)
{
    // The record starts with state 0 and is filled only on success, so after an error the caller's
    // state byte is set to 0 and not left as it was.
    qk_cbl_state_rec_t rec{(uint16_t)vlan, 0, 0};
    uint32_t r = qk_get_port_cbl_state(ltl | QK_PORT_KEY_RESOLVED, &rec);
    *state = rec.state;
    return r;
}

int pt_br_port_has_device(uint32_t ltl)
{
    return qk_get_port_platform_device(ltl) != nullptr;
}

uint32_t pt_br_packet_vlan(void)
{
    return qk_get_l2_or_l3_packet_vlan();
}

uint32_t pt_br_inband_first_port(void)
{
    // 0 stands for "no in-band port", whether the search failed or found none.
    uint32_t ltl = 0;
    return qk_inb_phys_find_first_port(&ltl) == 0 ? ltl : 0;
}

uint32_t pt_br_port_resolved_mode(uint32_t ltl, uint8_t *mode)
{
    // Differs from pt_br_port_mode in the flag added to the key, which asks for the resolved mode.
    uint32_t m = 0;
    uint32_t r = qk_get_port_mode(ltl | QK_PORT_KEY_RESOLVED, &m);
    if (r == 0)
        *mode = (uint8_t)m;
    return r;
}

uint32_t pt_br_port_segment_id(uint32_t ltl)
{
    return qk_port_entry_segment_id(ltl);
}

uint32_t pt_br_port_native_vlan(uint32_t ltl, uint32_t *vlan)
{
    return qk_get_port_native_vlan(ltl | QK_PORT_KEY_RESOLVED, vlan);
}

int pt_br_port_trunk_vlans(uint32_t ltl, uint8_t *bits)
{
    // Whether the port has a forwarding-state bitmap at all (the answer for
    // the VLAN asked is its bit, not a status).
    uint32_t present = 0;
    // VLAN 1 is just a probe here. Its bit is ignored; only `present` matters.
    qk_get_trunk_cbl_state(ltl, 1, &present);
    if (!present)
        return 0;
    qk_bmp4096_t b{};
    // qk_get_port_vlan_list refuses any length but the exact size of the bitmap, so this has to be
    // set before the call.
    uint32_t len = sizeof(b);
    if (qk_get_port_vlan_list(ltl, &b, &len) != 0)
        return 0;
    // An empty list returns 0 although the bitmap has been copied out. On the two earlier returns
    // `bits` is not written at all, so a caller may use it only after a nonzero result.
    bool any = false;
    for (uint32_t i = 0; i < QK_BMP4096_BYTES; i++)
        any |= b.bits[i] != 0;
    memcpy(bits, b.bits, QK_BMP4096_BYTES);
    return any;
}

int pt_br_port_trunk_fwd(uint32_t ltl, uint32_t vlan)
{
    uint32_t present = 0;
    // The && guarantees that the call has finished and set `present` before it is read.
    return qk_get_trunk_cbl_state(ltl, vlan, &present) != 0 && present;
}

uint32_t pt_br_port_add_trunk_vlan(uint32_t ltl, uint32_t vlan)
{
    return qk_add_trunk_vlan(ltl, &vlan);
}

uint32_t pt_br_port_remove_trunk_vlan(uint32_t ltl, uint32_t vlan)
{
    return qk_remove_trunk_vlan(ltl, &vlan);
}

uint32_t pt_br_port_set_cbl(uint32_t ltl, uint32_t vlan, uint8_t state)
{
    // The zero flags make this an ordinary VLAN request, without QK_PIXM_CBL_PVLAN.
    qk_cbl_req_t req{(uint16_t)vlan, state, 0, 0};
    return qk_set_port_cbl_state(ltl, &req);
}

int pt_br_port_add_pinning(uint32_t ltl, uint32_t vlan)
{
    return qk_check_and_add_veth_pinning(ltl, vlan);
}

uint32_t pt_br_port_remove_pinning(uint32_t ltl, uint32_t vlan)
{
    return qk_check_and_remove_veth_pinning(ltl, vlan);
}

// A VSI's VDP VLAN is its port's native VLAN: its frames enter the
// provisioned VLAN and leave the uplink relay port tagged with it.
uint32_t pt_br_set_vsi_vdp_vlan(uint32_t ltl, uint32_t vlan)
{
    return qk_set_vsi_port_vdp_vlan(ltl, vlan);
}

uint32_t pt_br_vsi_vdp_vlan(uint32_t ltl)
{
    // An LTL outside the table is treated like a missing port and answers 0, the same as no VLAN.
    const qk_port_entry_t *e = ltl < QK_LTL_NUM_PORTS ? qk_get_ltl_port_entry_valid(ltl) : nullptr;
    return e ? qk_port_ld(e->native_vlan) : 0;
}

// ---- MAC distribution

uint32_t pt_br_port_if_index(uint32_t ltl, uint32_t *if_index)
{
    return qk_get_port_if_index(ltl, if_index);
}

// ---- Segment domains

uint32_t pt_br_port_vlan_for_swbd(uint32_t ltl, uint32_t swbd)
{
    // Searches the map backwards: it is indexed by VLAN and holds software bridge domains. With
    // map[10] and map[20] both equal to 5000, asking for 5000 returns 10, the lowest match. The
    // mapping count is tested first, so an unmapped port costs no scan.
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (e == nullptr || qk_port_ld(e->vxlan_map_count) == 0)
        return 0;
    const uint32_t *map = qk_port_ld(e->vlan_swbd_map);
    if (map == nullptr)
        return 0;
    // Covers VLANs 1 to 4094. VLAN 0 is left out because 0 is the answer for "not found".
    for (uint32_t v = 1; v < 4095; v++)
        if (map[v] == swbd)
            return v;
    return 0;
}

uint32_t pt_br_port_vxlan_map_count(uint32_t ltl)
{
    // A missing port and a port without mappings both answer 0.
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    return e != nullptr ? qk_port_ld(e->vxlan_map_count) : 0;
}

uint32_t pt_br_port_hwbd(uint32_t ltl)
{
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    return e != nullptr ? qk_port_ld(e->access_hw_bd) : 0;
}

uint32_t pt_br_port_pinned_ltl(uint32_t ltl)
{
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    return e != nullptr ? qk_port_ld(e->pinned_uplink) : 0;
}

void pt_br_port_announce_mac_move(uint32_t ltl)
{
    // Sends announcements for all the port's VLANs right away and then starts the mac-move
    // procedure for the LTL.
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (e == nullptr)
        return;
    qk_port_mac_move_send_all_vlans(e);
    qk_port_mac_move_start(ltl, 0);
}

uint32_t pt_br_fabric_gw_mac(uint8_t *mac)
{
    // The address is copied whether or not one is configured, so the caller has to test the return
    // value before using it. `mac` must have room for the whole global array.
    memcpy(mac, orlen_gw_mac_global, sizeof orlen_gw_mac_global);
    return orlen_gw_mac_cfged != 0;
}

uint32_t pt_br_port_pending_swbd(uint32_t ltl)
{
    // This is the bridge domain that qk_set_port_cbl_state compares an access port's request with.
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    return e != nullptr ? qk_port_ld(e->access_seg_id) : 0;
}

void pt_br_port_bind_bd(uint32_t ltl, uint32_t hwbd, uint32_t vlan, uint32_t seg_id)
{
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (e == nullptr)
        return;
    // Sets seg_id but leaves access_seg_id alone, so pt_br_port_pending_swbd gives the same answer
    // after the binding as before it.
    qk_port_st(e->access_hw_bd, hwbd);
    qk_port_st(e->native_vlan, (uint16_t)vlan);
    qk_port_st(e->seg_id, seg_id);
}

void pt_br_port_set_headroom(uint32_t ltl, uint32_t bytes)
{
    // A port with no platform device is skipped without an error.
    if (void *dev = qk_get_port_platform_device(ltl))
        qk_platform_set_headroom_on_veth(static_cast<const uint32_t *>(dev), bytes);
}

void pt_br_port_learn_in_bd(uint32_t ltl, uint32_t hwbd, uint32_t vlan)
{
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    // The address learned is the port's own, taken from its entry, so the entry has to exist.
    if (e != nullptr)
        qk_port_mac_move_and_learn_for_single_mapped_bd(ltl, e->mac_addr, hwbd, vlan, 1);
}

int pt_br_port_set_segment_id(uint32_t ltl, uint32_t seg_id)
{
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (e == nullptr)
        return -1;
    // The entry is updated before the platform is told, and it keeps the new id even when the
    // platform call returns an error. -1 is returned for a missing port.
    qk_port_st(e->seg_id, seg_id);
    return qk_platform_update_native_bd(ltl, 1, qk_port_ld(e->mode), seg_id);
}

uint32_t pt_br_port_pvlan_secondary(uint32_t ltl, uint32_t *vlan)
{
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    // A secondary VLAN of 0 means that none is set. That and a missing port both return 4 and
    // leave the caller's VLAN unwritten.
    if (e == nullptr || qk_port_ld(e->pvlan_secondary_vlan) == 0)
        return 4;
    *vlan = qk_port_ld(e->pvlan_secondary_vlan);
    return 0;
}

}  // namespace

// Fills in a table the caller owns, which must be non-null. Members not assigned here keep their
// value. A new hook needs both an adapter above and a line here; qk_lltl_to_gltl goes in directly
// because it needs no adapter.
void qk_porttable_join_bridge(qk_br_port_ops_t *o)
{
    o->port_valid = pt_br_port_valid;
    o->port_mode = pt_br_port_mode;
    o->port_automac_disabled = pt_br_port_automac_disabled;
    o->port_mac = pt_br_port_mac;
    o->port_is_secure = pt_br_port_is_secure;
    o->portsec_flags = pt_br_portsec_flags;
    o->secure_port_timeout = pt_br_secure_port_timeout;
    o->port_is_lisp = pt_br_port_is_lisp;
    o->port_encap_id = pt_br_port_encap_id;
    o->control_vlan = pt_br_control_vlan;
    o->port_cbl_state = pt_br_port_cbl_state;
    o->port_has_device = pt_br_port_has_device;
    o->packet_vlan = pt_br_packet_vlan;
    o->inband_first_port = pt_br_inband_first_port;
    o->port_resolved_mode = pt_br_port_resolved_mode;
    o->port_segment_id = pt_br_port_segment_id;
    o->port_native_vlan = pt_br_port_native_vlan;
    o->port_trunk_vlans = pt_br_port_trunk_vlans;
    o->port_trunk_fwd = pt_br_port_trunk_fwd;
    o->port_add_trunk_vlan = pt_br_port_add_trunk_vlan;
    o->port_remove_trunk_vlan = pt_br_port_remove_trunk_vlan;
    o->port_set_cbl = pt_br_port_set_cbl;
    o->set_vsi_vdp_vlan = pt_br_set_vsi_vdp_vlan;
    o->vsi_vdp_vlan = pt_br_vsi_vdp_vlan;
    o->port_add_pinning = pt_br_port_add_pinning;
    o->port_remove_pinning = pt_br_port_remove_pinning;
    o->port_if_index = pt_br_port_if_index;
    o->port_gltl = qk_lltl_to_gltl;
    o->port_vlan_for_swbd = pt_br_port_vlan_for_swbd;
    o->port_vxlan_map_count = pt_br_port_vxlan_map_count;
    o->port_hwbd = pt_br_port_hwbd;
    o->fabric_gw_mac = pt_br_fabric_gw_mac;
    o->port_pinned_ltl = pt_br_port_pinned_ltl;
    o->port_announce_mac_move = pt_br_port_announce_mac_move;
    o->port_pending_swbd = pt_br_port_pending_swbd;
    o->port_bind_bd = pt_br_port_bind_bd;
    o->port_set_headroom = pt_br_port_set_headroom;
    o->port_learn_in_bd = pt_br_port_learn_in_bd;
    o->port_set_segment_id = pt_br_port_set_segment_id;
    o->port_pvlan_secondary = pt_br_port_pvlan_secondary;
}
