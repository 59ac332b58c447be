// Storm control and statistics messages: the name converter and count
// accessors, then the generated tables and operations.
#include "hsw_agents_storm_msgs.h"

TLVU_STRING_CONV(fwm_get_vxlan_bd_name_, hsw_agents_vxlan_stats_req_t, bd_name, 1)
HSW_AGENTS_COUNT_DEF(hsw_agents_storm_stats_msg_get_sz, hsw_agents_storm_stats_resp_t, num_entries)
HSW_AGENTS_COUNT_DEF(hsw_agents_vxlan_stats_msg_get_sz, hsw_agents_vxlan_stats_resp_t, num_entries)

#define TLVU_CATALOGUE "hsw_agents_storm_msgs.def"
#include "tlvu_msg_define.h"
