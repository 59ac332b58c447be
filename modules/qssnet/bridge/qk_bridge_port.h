// What the MAC and bridge-domain tables read and ask of the port table, the
// channel table and the card: the table qk_br_port_ops, which the module
// root fills whole at the port table's start step (the port table's and the
// channel table's answers, qk_datapath_join_bridge) and the load checks.
// Each answer is that of the port table for the LTL; an absent or invalid
// port answers as the comments say. The tables' own answers (no table above
// them) are the plain functions at the end.
#pragma once
#include <cstdint>

#include "bridge/qk_port_mode.h"

// Port-security flags.
enum : uint8_t {
    QK_PSEC_ENABLED = 0x01,
    QK_PSEC_NO_DYNAMIC = 0x02,
    QK_PSEC_AGE_ABSOLUTE = 0x04,
    QK_PSEC_AGE_INACTIVITY = 0x08,
    QK_PSEC_AGE_OFF = 0x10,
    QK_PSEC_STICKY = 0x20,
};

struct qk_br_port_ops_t {
    // ---- The port: MAC learning, ageing, notifications
    int (*port_valid)(uint32_t ltl);
    uint32_t (*port_mode)(uint32_t ltl, uint8_t *mode);
    uint32_t (*port_automac_disabled)(uint32_t ltl, uint32_t *disabled);
    uint32_t (*port_mac)(uint32_t ltl, uint8_t *mac);
    int (*port_is_secure)(uint32_t ltl);
    uint8_t (*portsec_flags)(uint32_t ltl);
    uint32_t (*secure_port_timeout)(uint32_t ltl, uint32_t *seconds);
    int (*port_is_lisp)(uint32_t ltl);
    uint32_t (*port_encap_id)(uint32_t ltl);
    uint32_t (*control_vlan)(void);
    // ---- Designated receivers and VDP
    uint32_t (*port_cbl_state)(uint32_t ltl, uint32_t vlan, uint8_t *state);
    int (*port_has_device)(uint32_t ltl);
    uint32_t (*packet_vlan)(void);
    uint32_t (*inband_first_port)(void);
    uint32_t (*port_resolved_mode)(uint32_t ltl, uint8_t *mode);
    uint32_t (*port_segment_id)(uint32_t ltl);
    uint32_t (*port_native_vlan)(uint32_t ltl, uint32_t *vlan);
    int (*port_trunk_vlans)(uint32_t ltl, uint8_t *bits);
    int (*port_trunk_fwd)(uint32_t ltl, uint32_t vlan);
    uint32_t (*port_add_trunk_vlan)(uint32_t ltl, uint32_t vlan);
    uint32_t (*port_remove_trunk_vlan)(uint32_t ltl, uint32_t vlan);
    uint32_t (*port_set_cbl)(uint32_t ltl, uint32_t vlan, uint8_t state);
    uint32_t (*set_vsi_vdp_vlan)(uint32_t ltl, uint32_t vlan);
    uint32_t (*vsi_vdp_vlan)(uint32_t ltl);
    int (*port_add_pinning)(uint32_t ltl, uint32_t vlan);
    uint32_t (*port_remove_pinning)(uint32_t ltl, uint32_t vlan);
    // ---- MAC distribution
    uint32_t (*port_if_index)(uint32_t ltl, uint32_t *if_index);
    // The global LTL a valid local port is bound to, 0 when none.
    uint32_t (*port_gltl)(uint32_t ltl);
    // ---- Segment domains
    uint32_t (*port_vlan_for_swbd)(uint32_t ltl, uint32_t swbd);
    uint32_t (*port_vxlan_map_count)(uint32_t ltl);
    uint32_t (*port_hwbd)(uint32_t ltl);
    uint32_t (*port_pending_swbd)(uint32_t ltl);
    // The uplink or channel a port is pinned to, 0 when none; and a port's
    // MAC-move announcements on all its VLANs with its MAC-move timer started.
    uint32_t (*port_pinned_ltl)(uint32_t ltl);
    void (*port_announce_mac_move)(uint32_t ltl);
    // The fabric gateway MAC into mac: 1 when it is configured, else 0.
    uint32_t (*fabric_gw_mac)(uint8_t *mac);
    void (*port_bind_bd)(uint32_t ltl, uint32_t hwbd, uint32_t vlan, uint32_t seg_id);
    void (*port_set_headroom)(uint32_t ltl, uint32_t bytes);
    void (*port_learn_in_bd)(uint32_t ltl, uint32_t hwbd, uint32_t vlan);
    int (*port_set_segment_id)(uint32_t ltl, uint32_t seg_id);
    uint32_t (*port_pvlan_secondary)(uint32_t ltl, uint32_t *vlan);
    // ---- System VLANs
    uint32_t (*port_vlan_is_system)(uint32_t key, uint32_t vlan);
    // ---- Leaf mode (leaf/): a port's reference on its endpoint group's
    // flood multicast group
    int (*port_release_flood_group)(uint32_t ltl);
    // ---- The channel table
    uint32_t (*port_pc_ltl)(uint32_t ltl);
    uint32_t (*pc_member_count)(uint32_t pc_ltl);
    uint32_t (*pc_members)(uint32_t pc_ltl, uint32_t *ltls, uint32_t max);
    // ---- The card
    uint32_t (*card_mode)(void);
    // ---- ARP: the table of a created domain, freed (with the destroy's
    // quiet flag: 1 announces no sticky entry) before it is destroyed
    uint32_t (*arp_bd_in_init)(uint32_t hwbd);
    uint32_t (*arp_bd_in_exit)(uint32_t hwbd, uint32_t notify);
    // ---- VXLAN (overlay/): the remote VTEP list of a created domain and
    // its freeing before the domain is destroyed (0 done), a list emptied
    // when its segment goes to multicast mode; the agent asked to join
    // (operation 0) or leave a segment group (as the domain holds it) on an
    // interface address (0: the multicast VTEP interface's); a domain's
    // periodic IGMP joins started and stopped; whether a VLAN is the
    // multicast VTEP interface's and whether a group (host order) is a
    // segment's.
    uint32_t (*vtep_bd_in_init)(uint32_t hwbd);
    uint32_t (*vtep_bd_in_exit)(uint32_t hwbd);
    void (*vtep_list_clean)(void *list);
    void (*vxlan_igmp_operation)(uint8_t operation, uint32_t group, uint32_t iface);
    void (*vxlan_igmp_join_start)(uint32_t hwbd);
    void (*vxlan_igmp_join_stop)(uint32_t hwbd);
    uint32_t (*vxlan_is_mcast_vlan)(uint32_t vlan);
    uint32_t (*vxlan_is_group_ip)(uint32_t group);
    // The pre-ARP of a remote VTEP (host order) sent again.
    void (*vxlan_pre_arp)(uint32_t ip);
    // The VXLAN gateway's map entry of a VLAN domain (16 bytes: the peer
    // segment domain first): 0, non-zero when the gateway has no table or
    // the domain is not a VLAN domain.
    uint32_t (*gw_bd_map)(uint32_t hwbd, void *entry);
    // ---- Storm control (acl/): on or off, and its check's period (the
    // global settings): 0, or non-zero when not applied.
    uint32_t (*storm_set_enabled)(uint32_t value);
    uint32_t (*storm_set_interval)(uint32_t seconds);
};

extern qk_br_port_ops_t qk_br_port_ops;

// 1 when the LTL has a port entry in use.
inline int qk_br_port_valid(uint32_t ltl)
{
    return qk_br_port_ops.port_valid(ltl);
}
// 0 with the port's mode, else the port table's status (4 no port).
inline uint32_t qk_br_port_mode(uint32_t ltl, uint8_t *mode)
{
    return qk_br_port_ops.port_mode(ltl, mode);
}
// 0 with the automatic-MAC-learning-disabled flag, else a status.
inline uint32_t qk_br_port_automac_disabled(uint32_t ltl, uint32_t *disabled)
{
    return qk_br_port_ops.port_automac_disabled(ltl, disabled);
}
// 0 with the port's own MAC, else a status.
inline uint32_t qk_br_port_mac(uint32_t ltl, uint8_t *mac)
{
    return qk_br_port_ops.port_mac(ltl, mac);
}
// 1 when port security is on for the port.
inline int qk_br_port_is_secure(uint32_t ltl)
{
    return qk_br_port_ops.port_is_secure(ltl);
}
// The port-security flags byte, 0 for no port.
inline uint8_t qk_br_portsec_flags(uint32_t ltl)
{
    return qk_br_port_ops.portsec_flags(ltl);
}
// 0 with the secure ageing time; 4 when the port has none (no port, security
// off, ageing off or sticky).
inline uint32_t qk_br_secure_port_timeout(uint32_t ltl, uint32_t *seconds)
{
    return qk_br_port_ops.secure_port_timeout(ltl, seconds);
}
// 1 when LISP is on for the port.
inline int qk_br_port_is_lisp(uint32_t ltl)
{
    return qk_br_port_ops.port_is_lisp(ltl);
}
// The port's endpoint-group encapsulation id (type << 24 | value), 0 for none.
inline uint32_t qk_br_port_encap_id(uint32_t ltl)
{
    return qk_br_port_ops.port_encap_id(ltl);
}
// The control channel's VLAN, 4097 when unknown.
inline uint32_t qk_br_control_vlan(void)
{
    return qk_br_port_ops.control_vlan();
}

// ---- Designated receivers and VDP

// 0 with the port's resolved forwarding state on the VLAN (1 forwarding).
inline uint32_t qk_br_port_cbl_state(uint32_t ltl, uint32_t vlan, uint8_t *state)
{
    return qk_br_port_ops.port_cbl_state(ltl, vlan, state);
}
// 1 when the port has a host device.
inline int qk_br_port_has_device(uint32_t ltl)
{
    return qk_br_port_ops.port_has_device(ltl);
}
// The port channel an uplink is a member of, 0 for none.
inline uint32_t qk_br_port_pc_ltl(uint32_t ltl)
{
    return qk_br_port_ops.port_pc_ltl(ltl);
}
// Members of a port channel (by its LTL), 0 when none or unknown.
inline uint32_t qk_br_pc_member_count(uint32_t pc_ltl)
{
    return qk_br_port_ops.pc_member_count(pc_ltl);
}
// The members of a port channel: their number (at most max), or all ones
// when they cannot be read.
inline uint32_t qk_br_pc_members(uint32_t pc_ltl, uint32_t *ltls, uint32_t max)
{
    return qk_br_port_ops.pc_members(pc_ltl, ltls, max);
}
// The L2 or L3 packet VLAN (4097 when none) and the first usable in-band
// uplink (0 when none).
inline uint32_t qk_br_packet_vlan(void)
{
    return qk_br_port_ops.packet_vlan();
}
inline uint32_t qk_br_inband_first_port(void)
{
    return qk_br_port_ops.inband_first_port();
}
inline uint32_t qk_br_port_resolved_mode(uint32_t ltl, uint8_t *mode)
{
    return qk_br_port_ops.port_resolved_mode(ltl, mode);
}
// The port's segment id, 0 for none.
inline uint32_t qk_br_port_segment_id(uint32_t ltl)
{
    return qk_br_port_ops.port_segment_id(ltl);
}
// 0 with the port's resolved native VLAN.
inline uint32_t qk_br_port_native_vlan(uint32_t ltl, uint32_t *vlan)
{
    return qk_br_port_ops.port_native_vlan(ltl, vlan);
}
// 1 with the port's VLANs in bits (512 bytes, VLAN n under 0x80 >> n % 8 of
// byte n / 8) when it has a trunk forwarding bitmap and VLANs; 0 otherwise.
inline int qk_br_port_trunk_vlans(uint32_t ltl, uint8_t *bits)
{
    return qk_br_port_ops.port_trunk_vlans(ltl, bits);
}
// 1 when the VLAN forwards on the port's trunk bitmap.
inline int qk_br_port_trunk_fwd(uint32_t ltl, uint32_t vlan)
{
    return qk_br_port_ops.port_trunk_fwd(ltl, vlan);
}
// Trunk VLAN add and remove, and the port's forwarding state on a VLAN: 0 or
// the port table's status.
inline uint32_t qk_br_port_add_trunk_vlan(uint32_t ltl, uint32_t vlan)
{
    return qk_br_port_ops.port_add_trunk_vlan(ltl, vlan);
}
inline uint32_t qk_br_port_remove_trunk_vlan(uint32_t ltl, uint32_t vlan)
{
    return qk_br_port_ops.port_remove_trunk_vlan(ltl, vlan);
}
inline uint32_t qk_br_port_set_cbl(uint32_t ltl, uint32_t vlan, uint8_t state)
{
    return qk_br_port_ops.port_set_cbl(ltl, vlan, state);
}
// The VDP native VLAN of a virtual port (0 none): set 0 or a status.
inline uint32_t qk_br_set_vsi_vdp_vlan(uint32_t ltl, uint32_t vlan)
{
    return qk_br_port_ops.set_vsi_vdp_vlan(ltl, vlan);
}
inline uint32_t qk_br_vsi_vdp_vlan(uint32_t ltl)
{
    return qk_br_port_ops.vsi_vdp_vlan(ltl);
}

// iSCSI pinning of a virtual NIC when it or an uplink joins or leaves the
// VLAN's domain: the port table's results.
inline int qk_br_port_add_pinning(uint32_t ltl, uint32_t vlan)
{
    return qk_br_port_ops.port_add_pinning(ltl, vlan);
}
inline uint32_t qk_br_port_remove_pinning(uint32_t ltl, uint32_t vlan)
{
    return qk_br_port_ops.port_remove_pinning(ltl, vlan);
}

// The card's mode (2 leaf).
inline uint32_t qk_br_card_mode(void)
{
    return qk_br_port_ops.card_mode();
}

// ---- MAC distribution

// 0 with the port's interface index, else a status.
inline uint32_t qk_br_port_if_index(uint32_t ltl, uint32_t *if_index)
{
    return qk_br_port_ops.port_if_index(ltl, if_index);
}

// ---- Segment domains

// The VLAN a virtual port maps to the software BD, 0 for none.
inline uint32_t qk_br_port_vlan_for_swbd(uint32_t ltl, uint32_t swbd)
{
    return qk_br_port_ops.port_vlan_for_swbd(ltl, swbd);
}
// The number of a virtual port's VLAN-to-VXLAN mappings, 0 for none or no port.
inline uint32_t qk_br_port_vxlan_map_count(uint32_t ltl)
{
    return qk_br_port_ops.port_vxlan_map_count(ltl);
}
// The port's hardware BD field.
inline uint32_t qk_br_port_hwbd(uint32_t ltl)
{
    return qk_br_port_ops.port_hwbd(ltl);
}
// The software BD a port was bound to (its access segment), 0 for none.
inline uint32_t qk_br_port_pending_swbd(uint32_t ltl)
{
    return qk_br_port_ops.port_pending_swbd(ltl);
}
// Binds the port to the domain: its hardware BD, native VLAN and segment id.
inline void qk_br_port_bind_bd(uint32_t ltl, uint32_t hwbd, uint32_t vlan, uint32_t seg_id)
{
    qk_br_port_ops.port_bind_bd(ltl, hwbd, vlan, seg_id);
}
// Reserves host headroom in the virtual port's frames.
inline void qk_br_port_set_headroom(uint32_t ltl, uint32_t bytes)
{
    qk_br_port_ops.port_set_headroom(ltl, bytes);
}
// Learns the port's own MAC in the domain, announces it on the VLAN and
// starts the port's announcements.
inline void qk_br_port_learn_in_bd(uint32_t ltl, uint32_t hwbd, uint32_t vlan)
{
    qk_br_port_ops.port_learn_in_bd(ltl, hwbd, vlan);
}
// Stores the port's segment id and tells the platform: the platform's result.
inline int qk_br_port_set_segment_id(uint32_t ltl, uint32_t seg_id)
{
    return qk_br_port_ops.port_set_segment_id(ltl, seg_id);
}

// 0 with the private-VLAN secondary VLAN of a host port, else a status.
inline uint32_t qk_br_port_pvlan_secondary(uint32_t ltl, uint32_t *vlan)
{
    return qk_br_port_ops.port_pvlan_secondary(ltl, vlan);
}

// ---- System VLANs

// 1 when the VLAN is a system VLAN of the port: one it forwards whatever the
// supervisor says. A key with bit 24 set (the system copy's) answers 0.
inline uint32_t qk_br_port_vlan_is_system(uint32_t key, uint32_t vlan)
{
    return qk_br_port_ops.port_vlan_is_system(key, vlan);
}

// ---- Leaf mode

// Takes the port's member off its endpoint group's flood multicast group,
// when the group has one: 0, or -1 for an LTL outside 1..1048.
inline int qk_br_port_release_flood_group(uint32_t ltl)
{
    return qk_br_port_ops.port_release_flood_group(ltl);
}

// ---- The tables' own answers (bridge_port.cpp)

// 1 while the data path is unloading.
int qk_br_datapath_exiting(void);
// The uplink's link state (1 up).
uint32_t qk_br_uplink_link_state(uint32_t ltl);
// 1 when the port channel is a SPAN destination.
int qk_br_pc_is_span_dest(uint32_t pc_ltl);
// 1 while the data path is enabled.
int qk_br_datapath_enabled(void);
// The local LTL of a global LTL: a port, a flood LTL (1048 + value for a
// global LTL without a top byte), or 0 when this host has no such port.
uint32_t qk_br_gltl_to_lltl(uint32_t gltl);
// Gives the VXLAN UDP destination port to the host.
void qk_br_set_vxlan_dport(uint16_t port);
