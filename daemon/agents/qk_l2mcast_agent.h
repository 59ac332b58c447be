// The multicast agent, as the platform manager calls it.
#pragma once
void qk_l2mcast_cleanup(void);
// Sends the IGMP snooping state to the supervisor.
void qk_l2mcastagent_mod_ins_end(void);
// Debug entry point of the DPA command table: removes a domain's snooping groups.
#include <cstdint>
void qk_igmp_snoop_clear_bd_groups_ext(uint16_t bd);
