// The port-table facts of the MAC and bridge-domain tables, read from the
// port table.
#include <cstring>

#include <hsw/qk_ltl.h>
#include <hsw/qvs_trq_link.h>

#include "bridge/qk_bridge_port.h"
#include "channel/qk_pc_table.h"
#include "ltl/qk_pixmtable.h"
#include "card/qk_card.h"
#include "switch/qk_datapath_enabled.h"
#include "platform/qk_platform_nop.h"
#include "hostport/qk_uplink_table.h"
#include "hostport/qk_hostport.h"
#include "porttable/qk_port_addr.h"
#include "porttable/qk_port_entry.h"
#include "porttable/qk_port_features.h"
#include "porttable/qk_porttable.h"

int qk_br_port_valid(uint32_t ltl)
{
    return qk_port_entry_valid(ltl);
}

uint32_t qk_br_port_mode(uint32_t ltl, uint8_t *mode)
{
    uint32_t m = 0;
    uint32_t r = qk_get_port_mode(ltl, &m);
    if (r == 0)
        *mode = (uint8_t)m;
    return r;
}

uint32_t qk_br_port_automac_disabled(uint32_t ltl, uint32_t *disabled)
{
    return qk_get_port_automac_learning_disable(ltl, disabled);
}

uint32_t qk_br_port_mac(uint32_t ltl, uint8_t *mac)
{
    uint32_t length = 6;
    return qk_get_port_mac_addr(ltl, mac, &length);
}

int qk_br_port_is_secure(uint32_t ltl)
{
    return (int)qk_is_port_secure(ltl);
}

uint8_t qk_br_portsec_flags(uint32_t ltl)
{
    uint8_t flags = 0;
    qk_get_portsec_flags(ltl, &flags);
    return flags;
}

uint32_t qk_br_secure_port_timeout(uint32_t ltl, uint32_t *seconds)
{
    return qk_get_secure_port_timeout(ltl, seconds);
}

int qk_br_port_is_lisp(uint32_t ltl)
{
    return (int)qk_is_port_lisp(ltl);
}

uint32_t qk_br_port_encap_id(uint32_t ltl)
{
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    uint32_t type = 0, value = 0;
    if (!e || !qk_port_ld(e->epg_node) || qk_port_get_qwpa_encap_type(ltl, &type) != 0 ||
        qk_port_get_qwpa_encap_value(ltl, &value) != 0)
        return 0;
    return (type << 24) + value;
}

uint32_t qk_br_control_vlan(void)
{
    return qk_get_l2_or_l3_control_vlan();
}

int qk_br_datapath_exiting(void)
{
    return 0;
}

// ---- Designated receivers and VDP

uint32_t qk_br_port_cbl_state(uint32_t ltl, uint32_t vlan, uint8_t *state)
{
    qk_cbl_state_rec_t rec{(uint16_t)vlan, 0, 0};
    uint32_t r = qk_get_port_cbl_state(ltl | QK_PORT_KEY_RESOLVED, &rec);
    *state = rec.state;
    return r;
}

uint32_t qk_br_uplink_link_state(uint32_t ltl)
{
    return qk_get_uplink_link_state(ltl);
}

int qk_br_port_has_device(uint32_t ltl)
{
    return qk_get_port_platform_device(ltl) != nullptr;
}

uint32_t qk_br_port_pc_ltl(uint32_t ltl)
{
    uint32_t pc = 0;
    return qk_get_port_pc_ltl(ltl, &pc) == 0 ? pc : 0;
}

uint32_t qk_br_pc_member_count(uint32_t pc_ltl)
{
    uint32_t index = 0, n = 0;
    if (qk_get_port_pc_entry_index(pc_ltl, &index) != 0 || qk_get_num_ports_in_pc(index, &n) != 0)
        return 0;
    return n;
}

uint32_t qk_br_pc_members(uint32_t pc_ltl, uint32_t *ltls, uint32_t max)
{
    uint32_t index = 0;
    static qk_channel_members_t m;  // agent call path only
    if (qk_get_port_pc_entry_index(pc_ltl, &index) != 0 || qk_get_channel_members(index, &m) != 0)
        return 0xffffffffu;
    uint32_t n = 0;
    for (uint32_t g = 0; g < 32; g++)
        for (uint32_t i = 0; i < m.count[g] && i < 8; i++)
            if (n < max)
                ltls[n++] = m.member[g][i];
    return n;
}

int qk_br_pc_is_span_dest(uint32_t)
{
    return 0;  // no SPAN sessions on this host
}

uint32_t qk_br_packet_vlan(void)
{
    return qk_get_l2_or_l3_packet_vlan();
}

uint32_t qk_br_inband_first_port(void)
{
    uint32_t ltl = 0;
    return qk_inb_phys_find_first_port(&ltl) == 0 ? ltl : 0;
}

int qk_br_datapath_enabled(void)
{
    return qk_get_datapath_enabled() == 1;
}

uint32_t qk_br_port_resolved_mode(uint32_t ltl, uint8_t *mode)
{
    uint32_t m = 0;
    uint32_t r = qk_get_port_mode(ltl | QK_PORT_KEY_RESOLVED, &m);
    if (r == 0)
        *mode = (uint8_t)m;
    return r;
}

uint32_t qk_br_port_segment_id(uint32_t ltl)
{
    return qk_port_entry_segment_id(ltl);
}

uint32_t qk_br_port_native_vlan(uint32_t ltl, uint32_t *vlan)
{
    return qk_get_port_native_vlan(ltl | QK_PORT_KEY_RESOLVED, vlan);
}

int qk_br_port_trunk_vlans(uint32_t ltl, uint8_t *bits)
{
    uint32_t present = 0;
    if (qk_get_trunk_cbl_state(ltl, 1, &present) != 0)
        return 0;
    qk_bmp4096_t b{};
    uint32_t len = sizeof(b);
    if (qk_get_port_vlan_list(ltl, &b, &len) != 0)
        return 0;
    bool any = false;
    for (uint32_t i = 0; i < QK_BMP4096_BYTES; i++)
        any |= b.bits[i] != 0;
    memcpy(bits, b.bits, QK_BMP4096_BYTES);
    return any;
}

int qk_br_port_trunk_fwd(uint32_t ltl, uint32_t vlan)
{
    uint32_t present = 0;
    return qk_get_trunk_cbl_state(ltl, vlan, &present) == 0 && present;
}

uint32_t qk_br_port_add_trunk_vlan(uint32_t ltl, uint32_t vlan)
{
    return qk_add_trunk_vlan(ltl, &vlan);
}

uint32_t qk_br_port_remove_trunk_vlan(uint32_t ltl, uint32_t vlan)
{
    return qk_remove_trunk_vlan(ltl, &vlan);
}

uint32_t qk_br_port_set_cbl(uint32_t ltl, uint32_t vlan, uint8_t state)
{
    qk_cbl_req_t req{(uint16_t)vlan, state, 0, 0};
    return qk_set_port_cbl_state(ltl, &req);
}

int qk_br_port_add_pinning(uint32_t ltl, uint32_t vlan)
{
    return qk_check_and_add_veth_pinning(ltl, vlan);
}

uint32_t qk_br_port_remove_pinning(uint32_t ltl, uint32_t vlan)
{
    return qk_check_and_remove_veth_pinning(ltl, vlan);
}

// A VSI's VDP VLAN is its port's native VLAN: its frames enter the
// provisioned VLAN and leave the uplink relay port tagged with it.
uint32_t qk_br_set_vsi_vdp_vlan(uint32_t ltl, uint32_t vlan)
{
    return qk_set_vsi_port_vdp_vlan(ltl, vlan);
}

uint32_t qk_br_vsi_vdp_vlan(uint32_t ltl)
{
    const qk_port_entry_t *e = ltl < QK_LTL_NUM_PORTS ? qk_get_ltl_port_entry_valid(ltl) : nullptr;
    return e ? qk_port_ld(e->native_vlan) : 0;
}

// ---- MAC distribution

uint32_t qk_br_port_if_index(uint32_t ltl, uint32_t *if_index)
{
    return qk_get_port_if_index(ltl, if_index);
}

uint32_t qk_br_gltl_to_lltl(uint32_t gltl)
{
    return qk_gltl_to_lltl(gltl);
}

// ---- Segment domains

uint32_t qk_br_port_vlan_for_swbd(uint32_t ltl, uint32_t swbd)
{
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (e == nullptr || qk_port_ld(e->vxlan_map_count) == 0)
        return 0;
    const uint32_t *map = qk_port_ld(e->vlan_swbd_map);
    if (map == nullptr)
        return 0;
    for (uint32_t v = 1; v < 4095; v++)
        if (map[v] == swbd)
            return v;
    return 0;
}

uint32_t qk_br_port_hwbd(uint32_t ltl)
{
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    return e != nullptr ? qk_port_ld(e->access_hw_bd) : 0;
}

uint32_t qk_br_port_pending_swbd(uint32_t ltl)
{
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    return e != nullptr ? qk_port_ld(e->access_seg_id) : 0;
}

void qk_br_port_bind_bd(uint32_t ltl, uint32_t hwbd, uint32_t vlan, uint32_t seg_id)
{
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (e == nullptr)
        return;
    qk_port_st(e->access_hw_bd, hwbd);
    qk_port_st(e->native_vlan, (uint16_t)vlan);
    qk_port_st(e->seg_id, seg_id);
}

void qk_br_port_set_headroom(uint32_t ltl, uint32_t bytes)
{
    if (void *dev = qk_get_port_platform_device(ltl))
        qk_platform_set_headroom_on_veth(static_cast<const uint32_t *>(dev), bytes);
}

void qk_br_port_learn_in_bd(uint32_t ltl, uint32_t hwbd, uint32_t vlan)
{
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (e != nullptr)
        qk_port_mac_move_and_learn_for_single_mapped_bd(ltl, e->mac_addr, hwbd, vlan, 1);
}

int qk_br_port_set_segment_id(uint32_t ltl, uint32_t seg_id)
{
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (e == nullptr)
        return -1;
    qk_port_st(e->seg_id, seg_id);
    return qk_platform_update_native_bd(ltl, 1, qk_port_ld(e->mode), seg_id);
}

void qk_br_set_vxlan_dport(uint16_t port)
{
    qk_platform_set_vxlan_dport(port);
}

uint32_t qk_br_port_pvlan_secondary(uint32_t ltl, uint32_t *vlan)
{
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (e == nullptr || qk_port_ld(e->pvlan_secondary_vlan) == 0)
        return 4;
    *vlan = qk_port_ld(e->pvlan_secondary_vlan);
    return 0;
}
