// The ACL-logging agent until it is built: nothing to start or stop; its
// parse function refuses every blob (the object is answered as not taken).
#include "agents/acl/aclqos_cfg.h"
#include "agents/acl/qk_acl_agent.h"
#include "seams/dpa_seam.h"

DPA_SEAM_ABSENT("ACL-logging agent");

int qk_acllog_agent_init(void) { return 0; }
void qk_acllog_agent_exit(void) {}
int qk_parse_acllog_config(const void *, uint32_t, cdm_od_op_t *, qk_cfg_holder *) { return -1; }
