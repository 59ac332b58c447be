/*
 * Holds one channel status that the test sets and the status queries read back. The remaining
 * entry points do no work, and those with an int result return 0.
 */
#include "qwpa_engine_chan.h"

#include <cstdint>

#include "agents/qwpa/qk_qwpa_ctrl.h"
#include "agents/qwpa/qk_qwpa_svc.h"
#include "agents/qwpa/qk_qwpa_agent.h"
#include "agents/qwpa/qwpa_cfg.h"

qk_opflex_misc_stats_t opflex_misc_stats;

namespace {
uint32_t status;
}

// 12 is one of the two values, with 11, that count as active; 5 is neither, so it reads as down.
void qwpa_engine_chan::set_active(bool up) { status = up ? 12 : 5; }

int quill_moss_is_channel_active(void) { return status == 11 || status == 12; }
uint32_t qk_qwpa_get_opflex_status(void) { return status; }
void qk_qwpa_chan_reset(void) { status = 0; }
const char *qk_qwpa_chan_status_to_str(uint32_t) { return ""; }
void qk_qwpa_update_ports_need_resp(uint32_t, uint32_t) {}
int qk_clear_all_stats(void) { return 0; }
void qk_qwpa_channel_connected(uint32_t) {}
void qk_qwpa_channel_disconnected(uint32_t) {}
int quill_moss_status_callback(void *, uint32_t) { return 0; }
int qk_opflex_dump_channel(void) { return 0; }

// The agent's start and stop as the port agent and the platform manager
// reach them (the main loop is not linked).
int qk_qwpa_agent_init(void) { return 0; }
void qk_qwpa_agent_exit(void) {}
void qk_qwpa_handle_dvs_status(int) {}
int qk_get_vmm_domain_name(char *buf)
{
    // A null buffer is accepted; otherwise the caller gets an empty name and success.
    if (buf)
        buf[0] = '\0';
    return 0;
}
