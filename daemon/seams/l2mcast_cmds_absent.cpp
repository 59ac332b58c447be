// The multicast agent's debug entry point until it is built: it says so.
#include "agents/qk_l2mcast_agent.h"
#include "seams/cmd_absent.h"

void qk_igmp_snoop_clear_bd_groups_ext(uint16_t) { QSSDPA_ABSENT_SAY("The IGMP snooping agent"); }
