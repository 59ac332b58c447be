// Stand-in for ACL flow logging until it is built: delete this file when it
// lands. Without it logging is off and nothing is logged.
#include "acl/qk_acl.h"
#include "seams/qk_seam.h"

QK_SEAM_ABSENT("ACL flow logging");

uint32_t qk_aclflow_init(void)
{
    return 0;
}
void qk_aclflow_exit(void) {}

void qk_aclflow_process(qk_packet_context *, uint32_t, uint32_t, uint32_t, uint32_t) {}

uint32_t qk_aclflow_log_disabled(void)
{
    return 1;
}
