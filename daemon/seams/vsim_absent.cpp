// The service-zone agent until it is built: no zones.
#include "agents/ztg/qk_ztg_agent.h"
#include "seams/dpa_seam.h"

DPA_SEAM_ABSENT("service-zone agent");

void qk_vsim_cleanup(int) {}
int qk_vsim_agent_init(void) { return 0; }
void qk_vsim_agent_exit(void) {}
