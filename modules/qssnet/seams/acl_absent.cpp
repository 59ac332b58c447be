// Stand-in for acl/ until ACLs and storm control are built: delete this file when it lands.
// Answers as the data path does without them: nothing to start.
#include "acl/qk_acl.h"
#include "seams/qk_seam.h"

QK_SEAM_ABSENT("ACLs and storm control");

uint32_t qk_acl_init(void)
{
    return 0;
}
void qk_acl_exit(void) {}
uint32_t qk_aclflow_init(void)
{
    return 0;
}
void qk_aclflow_exit(void) {}
uint32_t qk_storm_control_reset_all_ltl(void)
{
    return 0;
}
void qk_storm_control_exit(void) {}

void qk_update_storm_config(uint32_t, uint32_t, uint32_t) {}

uint32_t qk_acl_cleanup(void)
{
    return 0;
}

qk_stage_result qk_port_ingress_acl(qk_packet_context *)
{
    return QK_STAGE_CONTINUE;
}

qk_stage_result qk_port_egress_acl(qk_packet_context *)
{
    return QK_STAGE_CONTINUE;
}
