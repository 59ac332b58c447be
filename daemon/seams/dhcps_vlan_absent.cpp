// DHCP snooping's VLAN sets until it is built: none to write.
#include "agents/dhcps/qk_dhcps_agent.h"

void qk_dhcps_set_vlan_cfg(void) {}
