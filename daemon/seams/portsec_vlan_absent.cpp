// Port security's per-VLAN state until it is built: no secure MACs.
#include "agents/portsec/qk_port_sec_agent.h"

void qk_port_sec_handle_vlan_up(uint32_t) {}
int qk_port_sec_handle_vlan_down(uint32_t) { return 0; }
