// Private-VLAN, link status, CBL and port command messages: defaults and
// count accessors, then the generated tables and operations.
#include "hsw_agents_port_msgs.h"

HSW_AGENTS_COUNT_DEF(hsw_agents_pvlan_assoc_req_payld_get_num_entries, hsw_agents_pvlan_assoc_req_payld_t,
                     num_entries)
HSW_AGENTS_COUNT_DEF(hsw_agents_link_status_payld_get_num_entries, hsw_agents_link_status_payld_t, num_entries)
HSW_AGENTS_COUNT_DEF(hsw_agents_cbl_list_data_get_cnt, hsw_agents_cbl_list_data_t, cnt)
HSW_AGENTS_COUNT_DEF(hsw_agents_cbl_solo_data_get_cnt, hsw_agents_cbl_solo_data_t, cnt)
HSW_AGENTS_COUNT_DEF(hsw_agents_port_cmd_intf_entry_get_num_cmds, hsw_agents_port_cmd_intf_entry_t, num_cmds)

int hsw_agents_cbl_list_info_default_init(void *structure, uint32_t)
{
    if (!structure)
        return TLVU_ERR_BAD_ARG;
    auto *s = static_cast<hsw_agents_cbl_list_info_t *>(structure);
    memset(s, 0, sizeof *s);
    uint32_t n = 512;
    memcpy(s->vlans5, &n, 4);
    memcpy(s->vlans6, &n, 4);
    return 0;
}

#define TLVU_CATALOGUE "hsw_agents_port_msgs.def"
#include "tlvu_msg_define.h"
