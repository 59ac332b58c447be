// The DHCP snooping agent, as the platform manager, the bridge-domain agent
// and the agent table call it.
#pragma once
#include <cstdint>
// Schedules a bulk export of the binding table: negative on failure.
int qk_dhcp_bt_bulk_export_handler(void);
// The DHCP snooping agent's start (0 or non-zero) and stop.
int qk_dhcps_agent_init(void);
void qk_dhcps_agent_exit(void);
// DHCP snooping: writes its and ARP inspection's VLAN sets into the data path.
void qk_dhcps_set_vlan_cfg(void);
