// The multicast group printer that the bridge-domain dumps share.
#pragma once
#include <cstdint>

// Prints a group of a VLAN with its multicast LTL and members, after the
// table header when *first is 1 (which it then clears); nothing when the
// data path does not hold the group. 0.
int qk_bd_vlan_mcast_group_dump(uint32_t vlan, uint32_t group, int *first);
// Prints "    Members: " and the members of a multicast LTL on one line.
void qk_mcast_print_ltl_members(uint32_t mcast_ltl);
// The multicast LTL of a group of a VLAN (operation 355): its status.
uint32_t qk_mcast_group_ltl(uint32_t vlan, uint32_t group, uint32_t *mcast_ltl);
