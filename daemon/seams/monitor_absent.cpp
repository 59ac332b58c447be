// The NetFlow agent until it is built: no table switch pending.
#include "agents/qk_monitor_agents.h"

int qk_nfagent_get_tblswitch_status(void) { return 0; }
int qk_nfagent_switch_lookup_tbl(uint32_t, uint32_t, uint32_t, uint32_t) { return 0; }
int qk_nfagent_cleanup_table(uint32_t) { return 0; }
void qk_nfagent_cleanup(void) {}
