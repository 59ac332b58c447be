// The MAC and bridge-domain tables' own answers to what they ask beside the
// port table (bridge/qk_bridge_port.h).
#include "bridge/qk_bridge_port.h"
#include "hostport/qk_hostport.h"
#include "hostport/qk_uplink_table.h"
#include "ltl/qk_pixmtable.h"
#include "switch/qk_datapath_enabled.h"

int qk_br_datapath_exiting(void)
{
    return 0;
}

uint32_t qk_br_uplink_link_state(uint32_t ltl)
{
    return qk_get_uplink_link_state(ltl);
}

int qk_br_pc_is_span_dest(uint32_t)
{
    return 0;  // no SPAN sessions on this host
}

int qk_br_datapath_enabled(void)
{
    return qk_get_datapath_enabled() == 1;
}

uint32_t qk_br_gltl_to_lltl(uint32_t gltl)
{
    return qk_gltl_to_lltl(gltl);
}

void qk_br_set_vxlan_dport(uint16_t port)
{
    qk_platform_set_vxlan_dport(port);
}
