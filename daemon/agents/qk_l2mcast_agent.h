// The multicast agent, as the platform manager calls it.
#pragma once
void qk_l2mcast_cleanup(void);
// Sends the IGMP snooping state to the supervisor.
void qk_l2mcastagent_mod_ins_end(void);
