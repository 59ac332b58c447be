// The port table's calls into the uplinks' LACP records (its ops table's
// members of this folder).
#include "porttable/qk_porttable_ops.h"
#include "uplink/qk_uplink.h"
#include "uplink/qk_uplink_lacp.h"

namespace {

uint32_t pt_lacp_clear_host_config(uint32_t ltl)
{
    uint8_t rec[QK_LACP_HOST_CFG_LEN] = {};
    rec[0] = QK_LACP_NO_CHANNEL;  // u32 8 in the host's (little-endian) order
    return qk_lacp_set_host_config(ltl, rec);
}

}  // namespace

void qk_uplink_join_porttable(qk_porttable_ops_t *o)
{
    o->lacp_table_init = qk_lacp_table_init;
    o->lacp_table_exit = qk_lacp_table_exit;
    o->lacp_clear_host_config = pt_lacp_clear_host_config;
}
