// The multicast agent's debug entry points until it is built: clearing says
// so; no configuration is held.
#include "agents/qk_l2mcast_agent.h"
#include "seams/cmd_absent.h"

void qk_igmp_snoop_clear_bd_groups_ext(uint16_t) { QSSDPA_ABSENT_SAY("The IGMP snooping agent"); }
const qk_igmp_global_cfg_t *qk_igmp_snoop_get_global_cfg(void) { return nullptr; }
qk_igmp_bd_cfg_t *qk_igmp_snoop_get_bd_cfg(uint16_t) { return nullptr; }
