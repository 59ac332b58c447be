// The platform-manager agent (with its node-id exchange), as the transport
// and the framework call it.
#pragma once
#include <cstdint>

// 1 once the host's switch exists.
extern int dvs_created;
// 0 when the switch exists (and notes it).
int qk_verify_dvs_created(void);
void qk_handle_dvs_added(void);
// Resets the host's switch state: 0 done.
int qk_hsw_reset(void);
// The heartbeat budget (5-second periods) and the unsolicited heartbeat.
extern int32_t max_num_hb_misses;
void qk_send_cpm_heartbeat(uint32_t node);
// One node-id request (it addresses it itself).
int qk_send_nodeid_req(void);
