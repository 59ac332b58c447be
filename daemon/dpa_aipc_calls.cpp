// What the transport calls above it (aipc/aipc_calls.h), filled from the
// framework's and the agents' headers: above every floor, as the agent table
// is.
#include "agents/pfm/qk_pfm_agent.h"
#include "agents/port/qk_port_agent.h"
#include "aipc/aipc_calls.h"
#include "framework/qk_agent.h"
#include "framework/qk_demux_api.h"

const aipc_calls_t aipc_calls = {
    qk_hsw_reset,
    &agent_hzq_queue,
    qk_agent_hzq_bind,
    qk_agent_hzq_unbind,
    qk_demux_check_n_send_cpm_heartbeat,
    qk_vmotion_event_notify,
};
