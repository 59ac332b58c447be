// LACP and port-channel messages: member-port and channel queries, counter
// clearing, state changes, protocol start, hardware enabling, channel
// configuration and the module's port-channel membership.
#pragma once
#include "hsw_agents_count.h"
#include "tlvu_msg.h"

HSW_AGENTS_COUNT_DECL(hsw_agents_get_lacp_info_req_get_num_entries)
HSW_AGENTS_COUNT_DECL(hsw_agents_get_lacp_eth_info_rsp_get_num_entries)
HSW_AGENTS_COUNT_DECL(hsw_agents_chann_lacp_info_get_num_mbrs)
HSW_AGENTS_COUNT_DECL(hsw_agents_mod_pc_memb_payld_get_num_ports)

#define TLVU_CATALOGUE "hsw_agents_lacp_msgs.def"
#include "tlvu_msg_declare.h"
