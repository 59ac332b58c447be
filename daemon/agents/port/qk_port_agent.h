// The port agent, as the transport, the framework, the bridge-domain agent
// and the agent table call it.
#pragma once
#include <cstdint>

int qk_vmotion_event_notify(uint32_t kind, uint32_t port, uint32_t count, const char *uuid_text, uint32_t arg);
// A supervisor went offline; another took over (only the new MAC is used).
// MACs as two words each: bytes 1 to 4 in the first (byte 1 lowest), 5 and 6
// in the second's low half.
void qk_portagent_cpm_disconnected(uint32_t mac_first, uint32_t mac_second);
void qk_update_cpm_att_info_switchover(uint32_t old_first, uint32_t old_second, uint32_t new_first,
                                       uint32_t new_second);
int qk_send_attach_pending_notify(void *record, uint32_t node);
int qk_send_detach_pending_notify(void *record, uint32_t node);
int qk_send_vmotion_event_notify(uint32_t kind, uint32_t port, uint8_t first, const char *text, uint8_t second,
                                 uint32_t node);
// A supervisor came online (its MAC as two words).
void qk_portagent_cpm_connected(uint32_t mac_hi, uint32_t mac_lo, uint32_t node, uint32_t module);
void qk_pa_port_agent_cleanup(void);
void qk_port_start_vdp_on_eligible_veths(void);
// Starts or stops VDP on each attached vEth whose VLAN's eligibility differs
// between the previous VDP VLAN set (size word, 4096 bits) and the L2 agent's.
void qk_vdp_restart_on_eligible_vlans(const void *previous);
// Writes each attached virtual port pinned to a port channel into the first
// free slot of its sub-group in a fabric-view answer block: 0.
int qk_vtracker_fabric_view_veth_info_get(void *block);
// The port-index map: empties the virtual-port map and the data path's
// global-to-local tables; the data path's status of the clearing.
uint32_t qk_pixm_hsw_reset(void);
// Debug entry points of the DPA command table.
// The attach records of an interface index (0: all); the result is the command's.
int qk_port_debug_attach_dump(uint32_t ifindex);
int qk_port_openflex_dump_attach(uint32_t ifindex);
// The LTL of an interface index, 0 when no port is bound to it.
uint32_t qk_ifindex_to_lltl(uint32_t ifindex);
// Sets the forwarding (CBL) state of an LTL on a VLAN (non-zero: forwarding)
// and, for an access port from LTL 18 on, its membership of the VLAN's bridge
// domain: 0 (also for a port not in access mode), 2 when a data-path step
// failed.
int qk_pixm_set_cbl_state(uint32_t ltl, uint32_t vlan, uint8_t state, uint16_t flags);
// The port agent's start (0 or non-zero) and stop.
int qk_port_agent_init(void);
void qk_port_agent_exit(void);
// The port-index-map agent's start (0 or non-zero) and stop.
int qk_pixm_agent_init(void);
void qk_pixm_agent_exit(void);
// Port agent: starts VDP on a virtual port that needs it; runs the VDP
// detach of a virtual port on a VLAN (0 done or nothing to do, 1 failed).
int qk_port_start_vdp_if_required(uint32_t ltl);
int qk_portagent_stop_vlan_vdp_on_port(uint32_t ltl, uint32_t vlan);
// Starts the VDP exchange of a virtual port (other ports are ignored): 0, or
// non-zero on failure.
int qk_portagent_start_vdp_on_ltl(uint32_t ltl);
