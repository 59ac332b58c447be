// The configuration distribution agent, as the platform manager calls it.
#pragma once
// Applies the ports held in the private-VLAN headless list.
void qk_bring_up_pvlan_ports_locally(void);
