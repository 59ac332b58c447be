// The SPAN and NetFlow agents until they are built: no sessions, no table
// switch pending.
#include "agents/qk_monitor_agents.h"

void qk_spanagent_cleanup(int) {}
int qk_nfagent_get_tblswitch_status(void) { return 0; }
int qk_nfagent_switch_lookup_tbl(uint32_t, uint32_t, uint32_t, uint32_t) { return 0; }
int qk_nfagent_cleanup_table(uint32_t) { return 0; }
void qk_nfagent_cleanup(void) {}
