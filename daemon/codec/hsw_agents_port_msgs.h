// Private-VLAN association, link status, per-VLAN state lists (set-CBL) and
// port commands.
#pragma once
#include "hsw_agents_conv_msgs.h"
#include "hsw_agents_count.h"
#include "tlvu_msg.h"

HSW_AGENTS_COUNT_DECL(hsw_agents_pvlan_assoc_req_payld_get_num_entries)
HSW_AGENTS_COUNT_DECL(hsw_agents_link_status_payld_get_num_entries)
HSW_AGENTS_COUNT_DECL(hsw_agents_cbl_list_data_get_cnt)
HSW_AGENTS_COUNT_DECL(hsw_agents_cbl_solo_data_get_cnt)
HSW_AGENTS_COUNT_DECL(hsw_agents_port_cmd_intf_entry_get_num_cmds)

#define TLVU_CATALOGUE "hsw_agents_port_msgs.def"
#include "tlvu_msg_declare.h"
