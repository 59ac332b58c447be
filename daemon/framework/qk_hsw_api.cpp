// The version-0 API table of the demultiplexer: this system's senders.
#include "qk_demux_api.h"
#include "agents/l2/qk_l2_agent.h"
#include "agents/pfm/qk_pfm_agent.h"
#include "agents/port/qk_port_agent.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

const qk_demux_api_info_t api_info = {
    0,
    qk_send_nodeid_req,
    qk_send_cpm_heartbeat,
    qk_send_attach_pending_notify,
    qk_send_detach_pending_notify,
    qk_send_vmotion_event_notify,
    nullptr,
    qk_send_smac_new_learn_notify,
    qk_send_smac_aged_notify,
};

int qk_hsw_api_init(void)
{
    if (qk_demux_api_register(&api_info) != 0) {
        QK_LOG(qk_debug_print_qkhsw_api, QKDEBUG_ERROR, "DPA_INTERNAL_ERR %s : Failed to register the current api table",
               "qk_hsw_api_init");
        return -1;
    }
    return 0;
}

void qk_hsw_api_exit(void)
{
    QK_LOG(qk_debug_print_qkhsw_api, QKDEBUG_DEBUG, "Should de-register API table");
}
