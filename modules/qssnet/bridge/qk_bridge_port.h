// What the MAC and bridge-domain tables read of the port table. Each answer
// is that of the port table for the LTL; an absent or invalid port answers as
// the comments say.
#pragma once
#include <cstdint>

#include "porttable/qk_porttable.h"
// Port-security flags.
enum : uint8_t {
    QK_PSEC_ENABLED = 0x01,
    QK_PSEC_NO_DYNAMIC = 0x02,
    QK_PSEC_AGE_ABSOLUTE = 0x04,
    QK_PSEC_AGE_INACTIVITY = 0x08,
    QK_PSEC_AGE_OFF = 0x10,
    QK_PSEC_STICKY = 0x20,
};

// 1 when the LTL has a port entry in use.
int qk_br_port_valid(uint32_t ltl);
// 0 with the port's mode, else the port table's status (4 no port).
uint32_t qk_br_port_mode(uint32_t ltl, uint8_t *mode);
// 0 with the automatic-MAC-learning-disabled flag, else a status.
uint32_t qk_br_port_automac_disabled(uint32_t ltl, uint32_t *disabled);
// 0 with the port's own MAC, else a status.
uint32_t qk_br_port_mac(uint32_t ltl, uint8_t *mac);
// 1 when port security is on for the port.
int qk_br_port_is_secure(uint32_t ltl);
// The port-security flags byte, 0 for no port.
uint8_t qk_br_portsec_flags(uint32_t ltl);
// 0 with the secure ageing time; 4 when the port has none (no port, security
// off, ageing off or sticky).
uint32_t qk_br_secure_port_timeout(uint32_t ltl, uint32_t *seconds);
// 1 when LISP is on for the port.
int qk_br_port_is_lisp(uint32_t ltl);
// The port's endpoint-group encapsulation id (type << 24 | value), 0 for none.
uint32_t qk_br_port_encap_id(uint32_t ltl);
// The control channel's VLAN, 4097 when unknown.
uint32_t qk_br_control_vlan(void);
// 1 while the data path is unloading.
int qk_br_datapath_exiting(void);

// ---- Designated receivers and VDP

// 0 with the port's resolved forwarding state on the VLAN (1 forwarding).
uint32_t qk_br_port_cbl_state(uint32_t ltl, uint32_t vlan, uint8_t *state);
// The uplink's link state (1 up).
uint32_t qk_br_uplink_link_state(uint32_t ltl);
// 1 when the port has a host device.
int qk_br_port_has_device(uint32_t ltl);
// The port channel an uplink is a member of, 0 for none.
uint32_t qk_br_port_pc_ltl(uint32_t ltl);
// Members of a port channel (by its LTL), 0 when none or unknown.
uint32_t qk_br_pc_member_count(uint32_t pc_ltl);
// The members of a port channel: their number (at most max), or all ones
// when they cannot be read.
uint32_t qk_br_pc_members(uint32_t pc_ltl, uint32_t *ltls, uint32_t max);
// 1 when the port channel is a SPAN destination.
int qk_br_pc_is_span_dest(uint32_t pc_ltl);
// The L2 or L3 packet VLAN (4097 when none) and the first usable in-band
// uplink (0 when none).
uint32_t qk_br_packet_vlan(void);
uint32_t qk_br_inband_first_port(void);
// 1 while the data path is enabled.
int qk_br_datapath_enabled(void);
uint32_t qk_br_port_resolved_mode(uint32_t ltl, uint8_t *mode);
// The port's segment id, 0 for none.
uint32_t qk_br_port_segment_id(uint32_t ltl);
// 0 with the port's resolved native VLAN.
uint32_t qk_br_port_native_vlan(uint32_t ltl, uint32_t *vlan);
// 1 with the port's VLANs in bits (512 bytes) when it has a trunk forwarding
// bitmap and VLANs; 0 otherwise.
int qk_br_port_trunk_vlans(uint32_t ltl, uint8_t *bits);
// 1 when the VLAN forwards on the port's trunk bitmap.
int qk_br_port_trunk_fwd(uint32_t ltl, uint32_t vlan);
// Trunk VLAN add and remove, and the port's forwarding state on a VLAN: 0 or
// the port table's status.
uint32_t qk_br_port_add_trunk_vlan(uint32_t ltl, uint32_t vlan);
uint32_t qk_br_port_remove_trunk_vlan(uint32_t ltl, uint32_t vlan);
uint32_t qk_br_port_set_cbl(uint32_t ltl, uint32_t vlan, uint8_t state);
// The VDP native VLAN of a virtual port (0 none): set 0 or a status.
uint32_t qk_br_set_vsi_vdp_vlan(uint32_t ltl, uint32_t vlan);
uint32_t qk_br_vsi_vdp_vlan(uint32_t ltl);

// iSCSI pinning of a virtual NIC when it or an uplink joins or leaves the
// VLAN's domain: the port table's results.
int qk_br_port_add_pinning(uint32_t ltl, uint32_t vlan);
uint32_t qk_br_port_remove_pinning(uint32_t ltl, uint32_t vlan);

// ---- MAC distribution

// 0 with the port's interface index, else a status.
uint32_t qk_br_port_if_index(uint32_t ltl, uint32_t *if_index);
// The local LTL of a global LTL: a port, a flood LTL (1048 + value for a
// global LTL without a top byte), or 0 when this host has no such port.
uint32_t qk_br_gltl_to_lltl(uint32_t gltl);

// ---- Segment domains

// The VLAN a virtual port maps to the software BD, 0 for none.
uint32_t qk_br_port_vlan_for_swbd(uint32_t ltl, uint32_t swbd);
// The port's hardware BD field.
uint32_t qk_br_port_hwbd(uint32_t ltl);
// The software BD a port was bound to (its access segment), 0 for none.
uint32_t qk_br_port_pending_swbd(uint32_t ltl);
// Binds the port to the domain: its hardware BD, native VLAN and segment id.
void qk_br_port_bind_bd(uint32_t ltl, uint32_t hwbd, uint32_t vlan, uint32_t seg_id);
// Reserves host headroom in the virtual port's frames.
void qk_br_port_set_headroom(uint32_t ltl, uint32_t bytes);
// Learns the port's own MAC in the domain, announces it on the VLAN and
// starts the port's announcements.
void qk_br_port_learn_in_bd(uint32_t ltl, uint32_t hwbd, uint32_t vlan);
// Stores the port's segment id and tells the platform: the platform's result.
int qk_br_port_set_segment_id(uint32_t ltl, uint32_t seg_id);
// Gives the VXLAN UDP destination port to the host.
void qk_br_set_vxlan_dport(uint16_t port);

// 0 with the private-VLAN secondary VLAN of a host port, else a status.
uint32_t qk_br_port_pvlan_secondary(uint32_t ltl, uint32_t *vlan);
