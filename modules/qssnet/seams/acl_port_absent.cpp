// Stand-in for the port access lists and storm control until acl/ builds
// them: delete this file when it lands. Without them nothing is attached or
// limited, and every request succeeds.
#include "acl/qk_acl.h"
#include "seams/qk_seam.h"

QK_SEAM_ABSENT("port access lists and storm control");

uint32_t qk_dp_add_acl(const char *, uint8_t, uint32_t, uint32_t)
{
    return 0;
}

uint32_t qk_dp_delete_acl(const char *, uint8_t, uint32_t, uint32_t)
{
    return 0;
}

uint32_t qk_set_storm_control_allowed_rate(uint32_t, const qk_storm_rate_req_t *)
{
    return 0;
}

uint32_t qk_reset_storm_control_allowed_rate(uint32_t, uint32_t)
{
    return 0;
}

void qk_reset_storm_control_port(uint32_t) {}
