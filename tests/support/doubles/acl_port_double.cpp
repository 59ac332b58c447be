// The named access lists and storm control of a port, recorded.
#include "acl/qk_acl.h"
#include "feature_calls.h"

uint32_t qk_dp_add_acl(const char *name, uint8_t dir, uint32_t ltl, uint32_t proto)
{
    return feature_record({"qk_dp_add_acl", ltl, name, dir, proto});
}

uint32_t qk_dp_delete_acl(const char *name, uint8_t dir, uint32_t ltl, uint32_t proto)
{
    return feature_record({"qk_dp_delete_acl", ltl, name, dir, proto});
}

uint32_t qk_set_storm_control_allowed_rate(uint32_t ltl, const qk_storm_rate_cfg_t *req)
{
    return feature_record({"qk_set_storm_control_allowed_rate", ltl, "", req->rate, req->type});
}

uint32_t qk_reset_storm_control_allowed_rate(uint32_t ltl, uint32_t storm_class)
{
    return feature_record({"qk_reset_storm_control_allowed_rate", ltl, "", storm_class});
}

void qk_reset_storm_control_port(uint32_t) {}

uint32_t qk_storm_control_reset_all_ltl(void)
{
    return 0;
}
void qk_storm_control_exit(void) {}
void qk_update_storm_config(uint32_t, uint32_t, uint32_t) {}
uint32_t qk_storm_control_ops_init(void)
{
    return 0;
}
void qk_storm_control_ops_exit(void) {}
uint32_t qk_set_storm_control(uint32_t)
{
    return 0;
}
uint32_t qk_set_storm_control_polling_interval(uint32_t)
{
    return 0;
}
void qk_storm_control_periodic_check(uint64_t) {}
