// Switch information, boot variables, high-availability manager, opaque data,
// tracker views, fabric forwarding and EVB station messages.
#pragma once
#include "hsw_agents_count.h"
#include "tlvu_conv.h"
#include "tlvu_msg.h"

TLVU_STRING_CONV_DECL(msp_get_switch_guid_)
TLVU_STRING_CONV_DECL(msp_get_switch_name_)
TLVU_STRING_CONV_DECL(msp_get_switch_alias_)
HSW_AGENTS_COUNT_DECL(hsw_agents_vtracker_modv_pnic_data_get_cnt)
// The members of types 10 and 9 of a pinning-group record, added.
HSW_AGENTS_COUNT_DECL(hsw_agents_vtracker_fabv_intf_info_get_cnt)
// Lowers a pinning-group record's count to n (type 10 first, then type 9).
void hsw_agents_vtracker_fabv_intf_info_set_cnt(void *structure, int n);

#define TLVU_CATALOGUE "hsw_agents_switch_msgs.def"
#include "tlvu_msg_declare.h"
