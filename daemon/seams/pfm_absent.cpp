// The platform-manager agent (with its node-id exchange) until it is built:
// the switch counts as created, a reset succeeds with nothing to reset, the
// heartbeat budget keeps its initial value and nothing is sent.
#include "agents/qk_pfm_agent.h"

int dvs_created = 1;
int qk_verify_dvs_created(void) { return 0; }
void qk_handle_dvs_added(void) {}
int qk_hsw_reset(void) { return 0; }
int32_t max_num_hb_misses = 5;
void qk_send_cpm_heartbeat(uint32_t) {}
int qk_send_nodeid_req(void) { return 0; }
