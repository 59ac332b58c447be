// DHCP snooping settings of a port, recorded (a = kind, b = value, c = value2;
// value3 in name as text).
#include <string>

#include "dhcp/qk_dhcp.h"
#include "feature_calls.h"

uint32_t qk_set_dhcps_config(uint32_t kind, uint32_t ltl, uint32_t value, uint32_t value2, uint32_t value3)
{
    return feature_record({"qk_set_dhcps_config", ltl, std::to_string(value3), kind, value, value2});
}

uint32_t qk_dhcps_set_dhcp_trust_state(uint32_t, void *, uint32_t *)
{
    return 0;
}
uint32_t qk_dhcps_set_dhcp_rate_limit(uint32_t, void *, uint32_t *)
{
    return 0;
}
uint32_t qk_dhcps_set_dai_trust_state(uint32_t, void *, uint32_t *)
{
    return 0;
}
uint32_t qk_dhcps_set_dai_rate_limit(uint32_t, void *, uint32_t *)
{
    return 0;
}
uint32_t qk_dhcps_enable_ipsg_intf(uint32_t, void *, uint32_t *)
{
    return 0;
}
void qk_dhcps_delete_ltl_bindings(uint32_t) {}
