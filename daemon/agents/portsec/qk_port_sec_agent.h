// The port-security agent.
#pragma once
#include <cstdint>

// The port-security agent's start (0 or non-zero) and stop.
int qk_port_sec_agent_init(void);
void qk_port_sec_agent_exit(void);
// Port security: the secure MACs of the VLAN's bridge domain go back in
// (up) or out (down).
void qk_port_sec_handle_vlan_up(uint32_t vlan);
int qk_port_sec_handle_vlan_down(uint32_t swbd);
