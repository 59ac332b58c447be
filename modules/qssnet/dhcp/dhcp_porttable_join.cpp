// The port table's calls into proxy ARP and DHCP snooping (its ops tables'
// members of this folder).
#include <cstring>

#include "dhcp/qk_dhcp.h"
#include "porttable/qk_port_config.h"
#include "porttable/qk_porttable_ops.h"

namespace {

// The proxy-ARP record the leaf-mode queries go out with: its MAC, null
// while proxy ARP has none.
const void *pt_get_parp_info(void)
{
    static const uint8_t zero[6] = {};
    const uint8_t *mac = qk_get_parp_mac();
    return mac && memcmp(mac, zero, 6) != 0 ? mac : nullptr;
}

uint32_t pt_dhcps_running(void)
{
    return dhcps_running;
}

}  // namespace

void qk_dhcp_join_porttable(qk_porttable_ops_t *o)
{
    o->get_parp_info = pt_get_parp_info;
}

void qk_dhcp_join_port_config(qk_port_cfg_ops_t *o)
{
    o->dhcps_delete_ltl_bindings = qk_dhcps_delete_ltl_bindings;
    o->dhcps_set_dhcp_trust_state = qk_dhcps_set_dhcp_trust_state;
    o->dhcps_set_dhcp_rate_limit = qk_dhcps_set_dhcp_rate_limit;
    o->dhcps_set_dai_trust_state = qk_dhcps_set_dai_trust_state;
    o->dhcps_set_dai_rate_limit = qk_dhcps_set_dai_rate_limit;
    o->dhcps_enable_ipsg_intf = qk_dhcps_enable_ipsg_intf;
    o->dhcps_running = pt_dhcps_running;
    o->set_dhcps_config = qk_set_dhcps_config;
}
