// VXLAN, bridge-domain and tunnel end point messages: converters and count
// accessors, then the generated tables and operations.
#include "hsw_agents_vxlan_msgs.h"

TLVU_STRING_CONV(bd_name_, hsw_agents_bd_info_t, bd_name, 1)
TLVU_STRING_CONV(vlan_vxlan_mapping_config_bd_name_, hsw_agents_vlan_vxlan_mapping_config_t, bd_name, 1)
TLVU_MAC_CONV(hsw_agents_hsw_mac_cookie_, hsw_agents_hsw_mac_cookie_t, mac)
TLVU_MAC_CONV(hsw_agents_cpm_mac_cookie_, hsw_agents_cpm_mac_cookie_t, mac)
HSW_AGENTS_COUNT_DEF(hsw_agents_bd_config_payld_get_num_vlans, hsw_agents_bd_config_payld_t, num_vlans)
HSW_AGENTS_COUNT_DEF(hsw_agents_seg_bd_config_payld_get_num_bds, hsw_agents_seg_bd_config_payld_t, num_bds)
HSW_AGENTS_COUNT_DEF(hsw_agents_vlan_vxlan_mapping_config_payld_get_num_entries,
                     hsw_agents_vlan_vxlan_mapping_config_payld_t, num_entries)
HSW_AGENTS_COUNT_DEF(hsw_agents_vtep_info_update_get_vtep_count, hsw_agents_vtep_info_update_t, vtep_count)
HSW_AGENTS_COUNT_DEF(hsw_agents_swbd_clear_stale_entries_notify_get_num_offline_slot,
                     hsw_agents_swbd_clear_stale_entries_notify_t, num_offline_slot)
HSW_AGENTS_COUNT_DEF(hsw_agents_ip_list_get_ip_count, hsw_agents_ip_list_t, ip_count)

#define TLVU_CATALOGUE "hsw_agents_vxlan_msgs.def"
#include "tlvu_msg_define.h"
