// VXLAN segment, bridge-domain and tunnel end point messages, the per-domain
// versions, mark and stale-entry requests, the slot synchronisation, and the
// TLV16 parts of the MAC distribution messages.
#pragma once
#include "hsw_agents_conv_msgs.h"
#include "hsw_agents_count.h"
#include "tlvu_conv.h"
#include "tlvu_msg.h"

TLVU_STRING_CONV_DECL(bd_name_)
TLVU_STRING_CONV_DECL(vlan_vxlan_mapping_config_bd_name_)
TLVU_MAC_CONV_DECL(hsw_agents_hsw_mac_cookie_)
TLVU_MAC_CONV_DECL(hsw_agents_cpm_mac_cookie_)
HSW_AGENTS_COUNT_DECL(hsw_agents_bd_config_payld_get_num_vlans)
HSW_AGENTS_COUNT_DECL(hsw_agents_seg_bd_config_payld_get_num_bds)
HSW_AGENTS_COUNT_DECL(hsw_agents_vlan_vxlan_mapping_config_payld_get_num_entries)
HSW_AGENTS_COUNT_DECL(hsw_agents_vtep_info_update_get_vtep_count)
HSW_AGENTS_COUNT_DECL(hsw_agents_swbd_clear_stale_entries_notify_get_num_offline_slot)
HSW_AGENTS_COUNT_DECL(hsw_agents_ip_list_get_ip_count)

#define TLVU_CATALOGUE "hsw_agents_vxlan_msgs.def"
#include "tlvu_msg_declare.h"
