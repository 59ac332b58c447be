// What the bridge-domain agent tells the agents that keep per-VLAN state
// when a VLAN enters or leaves the data path, and the VDP calls of a port
// on a VLAN: port security and DHCP snooping, SPAN and the port agent's VDP
// exchange (the L2 agent's VDP VLAN set is its own header's).
#pragma once
#include <cstdint>

// Port security: the secure MACs of the VLAN's bridge domain go back in
// (up) or out (down).
void qk_port_sec_handle_vlan_up(uint32_t vlan);
int qk_port_sec_handle_vlan_down(uint32_t swbd);
// DHCP snooping: writes its and ARP inspection's VLAN sets into the data path.
void qk_dhcps_set_vlan_cfg(void);
// SPAN: sessions with the VLAN as source or destination are refreshed.
void qk_span_agent_vlan_create(uint32_t vlan);
void qk_span_agent_vlan_delete(uint32_t vlan);
// Port agent: starts VDP on a virtual port that needs it; runs the VDP
// detach of a virtual port on a VLAN (0 done or nothing to do, 1 failed).
int qk_port_start_vdp_if_required(uint32_t ltl);
int qk_portagent_stop_vlan_vdp_on_port(uint32_t ltl, uint32_t vlan);
// Starts the VDP exchange of a virtual port (other ports are ignored): 0, or
// non-zero on failure.
int qk_portagent_start_vdp_on_ltl(uint32_t ltl);
