// Stand-in for storm control until it is built: delete this file when it
// lands. Without it no port is limited, and every request succeeds.
#include "acl/qk_acl.h"
#include "seams/qk_seam.h"

QK_SEAM_ABSENT("storm control");

uint32_t qk_storm_control_reset_all_ltl(void)
{
    return 0;
}
void qk_storm_control_exit(void) {}

void qk_update_storm_config(uint32_t, uint32_t, uint32_t) {}

uint32_t qk_set_storm_control_allowed_rate(uint32_t, const qk_storm_rate_req_t *)
{
    return 0;
}

uint32_t qk_reset_storm_control_allowed_rate(uint32_t, uint32_t)
{
    return 0;
}

void qk_reset_storm_control_port(uint32_t) {}
