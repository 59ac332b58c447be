// The NetFlow agent until it is built: no table switch pending.
#include "agents/qk_monitor_agents.h"
#include "seams/dpa_seam.h"

DPA_SEAM_ABSENT("NetFlow agent");

int qk_nfagent_get_tblswitch_status(void) { return 0; }
int qk_nfagent_switch_lookup_tbl(uint32_t, uint32_t, uint32_t, uint32_t) { return 0; }
int qk_nfagent_cleanup_table(uint32_t) { return 0; }
void qk_nfagent_cleanup(void) {}

// Its start and stop: nothing to do.
int qk_nf_agent_init(void) { return 0; }
void qk_nf_agent_exit(void) {}
