// Bridge domains: the hardware and software BD tables, the VLAN-to-BD map,
// designated-receiver ports, the private-VLAN table and the multicast group
// table. The only place their functions are declared.
#pragma once
#include <cstdint>

// ---------------------------------------------------------------------------
// Start and stop
// ---------------------------------------------------------------------------

uint32_t qk_bd_init(void);
void qk_bd_exit(uint32_t flags);
// Creates the hardware BD of a VLAN: 0 or non-zero.
uint32_t qk_create_bd(uint32_t creator, uint32_t vlan, uint32_t swbd, uint32_t segment, uint32_t type);
// Destroys a hardware BD (flags 3 at the data path's stop).
void qk_destroy_hwbd(uint32_t hwbd, uint32_t flags);
// The private-VLAN table; its start also resets it (the stop runs it again).
uint32_t qk_pvlan_table_init(void);
uint32_t qk_l2mcasttable_init(void);
void qk_l2mcasttable_exit(void);

// ---------------------------------------------------------------------------
// Bridge domains and VLANs
// ---------------------------------------------------------------------------

void qk_cleanup_bd_dr_port(uint32_t ltl);
void qk_add_bd_dr_port(uint32_t ltl);
// The next VLAN above vlan that has a bridge domain: 0 while one is found.
uint32_t qk_get_next_vlan(uint32_t vlan, uint32_t *next);
// The hardware bridge domain of a VLAN's primary VLAN (private-VLAN table,
// then VLAN-to-bridge-domain table); 0 when none.
uint32_t qk_get_vlan_hwbd(uint32_t vlan);
// The member after cur (0xFFFFFFFF: the first) of a bridge domain: 0 while
// one is found.
uint32_t qk_get_next_bd_port(uint32_t hwbd, uint32_t cur, uint32_t *next);
