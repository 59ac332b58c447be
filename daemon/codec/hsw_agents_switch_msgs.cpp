// Switch, high-availability, tracker and station messages: converters,
// defaults and count accessors, then the generated tables and operations.
#include "hsw_agents_switch_msgs.h"

#include <algorithm>

TLVU_STRING_CONV(msp_get_switch_guid_, hsw_agents_switch_info_update_t, guid, 0)
TLVU_STRING_CONV(msp_get_switch_name_, hsw_agents_switch_info_update_t, name, 0)
TLVU_STRING_CONV(msp_get_switch_alias_, hsw_agents_switch_info_update_t, alias, 0)
HSW_AGENTS_COUNT_DEF(hsw_agents_vtracker_modv_pnic_data_get_cnt, hsw_agents_vtracker_modv_pnic_info_t, cnt)

int hsw_agents_vtracker_fabv_intf_info_get_cnt(const void *structure)
{
    if (!structure)
        return 0;
    auto *s = static_cast<const hsw_agents_vtracker_fabv_sgidinfo_t *>(structure);
    return (int)s->cnt10 + (int)s->cnt9;
}

void hsw_agents_vtracker_fabv_intf_info_set_cnt(void *structure, int n)
{
    auto *s = static_cast<hsw_agents_vtracker_fabv_sgidinfo_t *>(structure);
    n = std::max(n, 0);
    s->cnt10 = (uint16_t)std::min(n, (int)UINT16_MAX);
    s->cnt9 = (uint8_t)(n - s->cnt10);
}

int hsw_agents_msp_od_update_req_init(void *structure, uint32_t size)
{
    return tlvu_default_zero_if_size(structure, size, sizeof(hsw_agents_msp_od_update_req_t));
}

int hsw_agents_msp_od_update_rsp_init(void *structure, uint32_t size)
{
    return tlvu_default_zero_if_size(structure, size, sizeof(hsw_agents_msp_od_update_rsp_t));
}

#define TLVU_CATALOGUE "hsw_agents_switch_msgs.def"
#include "tlvu_msg_define.h"
