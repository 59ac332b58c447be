// Stand-in for the per-port DHCP snooping settings until dhcp/ builds them:
// delete this file when it lands. The settings answer 0 and keep nothing.
#include "dhcp/qk_dhcp.h"
#include "seams/qk_seam.h"

QK_SEAM_ABSENT("per-port DHCP snooping settings");

uint32_t qk_set_dhcps_config(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t)
{
    return 0;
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
