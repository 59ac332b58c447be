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
// Command-API query 13: the port-security settings of a port (buf1: the
// 12-byte record, its interface index in): 0, or -1.
int32_t qk_get_port_sec_data(uint32_t key, void *buf1);
