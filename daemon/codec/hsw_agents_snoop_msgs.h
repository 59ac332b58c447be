// IGMP snooping messages: VLAN configuration, IPv4 group programming and its
// answer, the offload group and statistics queries.
#pragma once
#include "hsw_agents_count.h"
#include "tlvu_msg.h"

HSW_AGENTS_COUNT_DECL(hsw_agents_snoop_config_payld_get_vlan_cnt)
HSW_AGENTS_COUNT_DECL(hsw_agents_snoop_v4_group_info_get_memb_cnt)
HSW_AGENTS_COUNT_DECL(hsw_agents_snoop_offload_group_info_get_memb_cnt)
HSW_AGENTS_COUNT_DECL(hsw_agents_snoop_offload_stat_payld_get_memb_cnt)

#define TLVU_CATALOGUE "hsw_agents_snoop_msgs.def"
#include "tlvu_msg_declare.h"
