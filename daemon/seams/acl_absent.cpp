// The ACL agent until it is built: no tables to switch or clean.
#include "agents/acl/qk_acl_agent.h"
#include "seams/dpa_seam.h"

DPA_SEAM_ABSENT("ACL agent");

int qk_aclagent_switch_lookup_tbl(uint32_t, uint32_t, uint32_t) { return 0; }
int qk_aclagent_cleanup_pinst_table(uint32_t) { return 0; }
void qk_aclagent_cleanup_datapath(void) {}

// Its start and stop: nothing to do.
int qk_acl_agent_init(void) { return 0; }
void qk_acl_agent_exit(void) {}
int qk_acllog_agent_init(void) { return 0; }
void qk_acllog_agent_exit(void) {}
