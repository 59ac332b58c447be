// IGMP snooping messages: count accessors, then the generated tables and
// operations.
#include "hsw_agents_snoop_msgs.h"

HSW_AGENTS_COUNT_DEF(hsw_agents_snoop_config_payld_get_vlan_cnt, hsw_agents_snoop_config_payld_t, vlan_cnt)
HSW_AGENTS_COUNT_DEF(hsw_agents_snoop_v4_group_info_get_memb_cnt, hsw_agents_snoop_v4_group_info_t, memb_cnt)
HSW_AGENTS_COUNT_DEF(hsw_agents_snoop_offload_group_info_get_memb_cnt, hsw_agents_snoop_offload_group_info_t,
                     memb_cnt)
HSW_AGENTS_COUNT_DEF(hsw_agents_snoop_offload_stat_payld_get_memb_cnt, hsw_agents_snoop_offload_stat_payld_t,
                     memb_cnt)

#define TLVU_CATALOGUE "hsw_agents_snoop_msgs.def"
#include "tlvu_msg_define.h"
