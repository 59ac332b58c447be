// The service data-path agent and the service nodes' version probe until
// they are built: the agent starts and stops with nothing to do, no probe
// is sent, learnt addresses are not reported.
#include "agents/vns/qk_sdp_verprobe.h"
#include "agents/vns/qk_vns_agent.h"
#include "seams/dpa_seam.h"

DPA_SEAM_ABSENT("service data-path agent and version probe");

int qk_vns_sdp_agent_init(void) { return 0; }
void qk_vns_sdp_agent_exit(void) {}
void qk_sdp_verprobe_start(uint32_t, uint32_t, uint32_t, uint32_t) {}
void qk_sdp_verprobe_stop(uint32_t) {}
int qk_vns_sdp_agent_ipdb_info(const void *) { return 0; }
