// LACP and port-channel messages: defaults and count accessors, then the
// generated tables and operations.
#include "hsw_agents_lacp_msgs.h"

// Supplies the count accessors and one default initialiser for the LACP messages, defined ahead of
// the catalogue include at the end.
HSW_AGENTS_COUNT_DEF(hsw_agents_get_lacp_info_req_get_num_entries, hsw_agents_get_lacp_info_req_t, num_entries)
HSW_AGENTS_COUNT_DEF(hsw_agents_get_lacp_eth_info_rsp_get_num_entries, hsw_agents_get_lacp_eth_info_rsp_t,
                     num_entries)
HSW_AGENTS_COUNT_DEF(hsw_agents_chann_lacp_info_get_num_mbrs, hsw_agents_chann_lacp_info_t, num_mbrs)
HSW_AGENTS_COUNT_DEF(hsw_agents_mod_pc_memb_payld_get_num_ports, hsw_agents_mod_pc_memb_payld_t, num_ports)

int hsw_agents_mod_pc_memb_payld_default_init(void *structure, uint32_t)
{
    if (!structure)
        return TLVU_ERR_BAD_ARG;
    auto *s = static_cast<hsw_agents_mod_pc_memb_payld_t *>(structure);
    // Zeroing has to precede the copy below, which sets the first four bytes of vlans to 512 in
    // host byte order and leaves the rest zero.
    memset(s, 0, sizeof *s);
    uint32_t n = 512;
    memcpy(s->vlans, &n, 4);
    return 0;
}

#define TLVU_CATALOGUE "hsw_agents_lacp_msgs.def"
#include "tlvu_msg_define.h"
