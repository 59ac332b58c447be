// The ACL agent until it is built: no tables to switch or clean.
#include "agents/acl/qk_acl_agent.h"

int qk_aclagent_switch_lookup_tbl(uint32_t, uint32_t, uint32_t) { return 0; }
int qk_aclagent_cleanup_pinst_table(uint32_t) { return 0; }
void qk_aclagent_cleanup_datapath(void) {}
