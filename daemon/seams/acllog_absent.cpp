// The ACL-logging agent until it is built: nothing to start or stop.
#include "agents/acl/qk_acl_agent.h"
#include "seams/dpa_seam.h"

DPA_SEAM_ABSENT("ACL-logging agent");

int qk_acllog_agent_init(void) { return 0; }
void qk_acllog_agent_exit(void) {}
