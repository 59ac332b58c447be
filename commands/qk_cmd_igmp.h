// Multicast and IGMP commands: handlers of the main command table.
#pragma once

int qk_mcast_dump(char *args);
#include <cstdint>

// The IGMP state and group table of a VLAN (detail: with members and the
// querier): 0, or -1 when the states cannot be read.
int qk_mcast_dump_vlan(uint32_t vlan, int detail);
// IGMP snooping on or off on a VLAN (no command row): 0.
int qk_set_igmp_state(char *args);
