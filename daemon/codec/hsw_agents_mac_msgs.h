// MAC table messages of the L2 agent: the paged MAC query, static MAC entries
// and list download, flush and ageing.
#pragma once
#include "hsw_agents_count.h"
#include "tlvu_conv.h"
#include "tlvu_msg.h"

// Count-only get-MAC answers carry this in type 168.
enum : uint32_t { HSW_AGENTS_GET_MAC_COUNT_MAX = 32000 };

TLVU_STRING_CONV_DECL(fwm_get_mac_bd_name_)
TLVU_STRING_CONV_DECL(fwm_flush_mac_bd_name_)
HSW_AGENTS_COUNT_DECL(hsw_agents_get_mac_rsp_msg_get_sz)
HSW_AGENTS_COUNT_DECL(hsw_agents_get_mac_req_get_sz)
HSW_AGENTS_COUNT_DECL(hsw_agents_static_mac_req_payld_get_list_cnt)
HSW_AGENTS_COUNT_DECL(hsw_agents_static_mac_rsp_payld_get_size)
HSW_AGENTS_COUNT_DECL(hsw_agents_smlist_cfg_dnld_req_msg_get_sz)
HSW_AGENTS_COUNT_DECL(hsw_agents_aging_req_msg_get_list_cnt)
HSW_AGENTS_COUNT_DECL(hsw_agents_aging_rsp_msg_get_list_cnt)

#define TLVU_CATALOGUE "hsw_agents_mac_msgs.def"
#include "tlvu_msg_declare.h"
