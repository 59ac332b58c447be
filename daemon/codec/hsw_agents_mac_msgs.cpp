// MAC table messages: name converters and count accessors, then the generated
// tables and operations.
#include "hsw_agents_mac_msgs.h"

// Expands the converters for the two bd_name members and the accessors that report how many
// elements a counted list holds. The accessor names end variously in get_sz, get_size or
// get_list_cnt, yet they all return a number of elements and not a size in bytes, so none may be
// used for allocation as it stands.
TLVU_STRING_CONV(fwm_get_mac_bd_name_, hsw_agents_get_mac_req_msg_t, bd_name, 1)
TLVU_STRING_CONV(fwm_flush_mac_bd_name_, hsw_agents_flush_mac_req_msg_t, bd_name, 1)
HSW_AGENTS_COUNT_DEF(hsw_agents_get_mac_rsp_msg_get_sz, hsw_agents_get_mac_rsp_msg_t, num_entries)
HSW_AGENTS_COUNT_DEF(hsw_agents_get_mac_req_get_sz, hsw_agents_get_mac_req_t, num_entries)
HSW_AGENTS_COUNT_DEF(hsw_agents_static_mac_req_payld_get_list_cnt, hsw_agents_static_mac_req_payld_t, list_cnt)
HSW_AGENTS_COUNT_DEF(hsw_agents_static_mac_rsp_payld_get_size, hsw_agents_static_mac_rsp_payld_t, num_entries)
HSW_AGENTS_COUNT_DEF(hsw_agents_smlist_cfg_dnld_req_msg_get_sz, hsw_agents_smlist_cfg_dnld_req_msg_t, num_entries)
HSW_AGENTS_COUNT_DEF(hsw_agents_aging_req_msg_get_list_cnt, hsw_agents_aging_req_msg_t, list_cnt)
HSW_AGENTS_COUNT_DEF(hsw_agents_aging_rsp_msg_get_list_cnt, hsw_agents_aging_rsp_msg_t, list_cnt)

#define TLVU_CATALOGUE "hsw_agents_mac_msgs.def"
#include "tlvu_msg_define.h"
