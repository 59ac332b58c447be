// The switch-mode wait until the OpFlex policy agent is built: it reads the
// switch-mode record once a second; the policy-controller road starts the
// transport and the agents and, with no controller channel, serves the data
// path's notifications, the timers and the debug FIFO until the shutdown
// flag, and takes the controller stand-in's answers.
#include <unistd.h>
#include <cstring>

#include "aipc/dpa_call.h"
#include "core/dpa_fifo.h"
#include "aipc/aipc_main_lock.h"
#include "core/dpa_module.h"
#include "aipc/aipc.h"
#include "aipc/aipc_recv.h"
#include "aipc/dpa_timer.h"
#include "framework/qk_agent.h"
#include "framework/qk_hzq.h"
#include "opflex/qk_qwpa_svc.h"
#include "opflex/switch_mode.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "opflex/qk_qwpa_agent.h"
#include "seams/dpa_seam.h"
#include "framework/aipc_recv_loop.h"

DPA_SEAM_ABSENT("OpFlex policy agent");

namespace {
constexpr uint16_t QK_OP_SET_CARD_DOMAIN = 64;
constexpr useconds_t QK_QWPA_IDLE_SLEEP_US = 100000;
}  // namespace

int quill_moss_init(void)
{
    uint8_t params[QK_QWPA_PARAMS_SIZE];
    memset(params, 0, sizeof params);
    for (;;) {
        qssdpa_fifo_read();
        qk_dpa_call_indirect_simple(QK_OP_CARD_QWPA_PARAMS_ACCESS, 0, QK_DPA_FLAG_OUT, params, sizeof params);
        if (params[QK_QWPA_PARAMS_MODE_OFFSET] != QK_SWITCH_MODE_UNSET)
            break;
        if (qk_dpa_shutdown_flag_is_set())
            return 0;
        qkdpa_main_unlock();
        sleep(1);
        qkdpa_main_lock();
    }
    uint8_t mode = params[QK_QWPA_PARAMS_MODE_OFFSET];
    if (mode == QK_SWITCH_MODE_SUPERVISOR)
        return 1;
    if (mode != QK_SWITCH_MODE_POLICY) {
        QK_LOG(qk_debug_print_qkopflex, QKDEBUG_ERROR, "Unknown switch mode\n");
        return 0;
    }
    qk_dpa_set_cp_type(2);
    qk_dpa_set_cp_ver(2);
    // The transport of policy mode: card domain 1, HZQ and AIPC.
    uint32_t domain = 1;
    qk_dpa_call_indirect_simple(QK_OP_SET_CARD_DOMAIN, 0, QK_DPA_FLAG_IN, &domain, sizeof domain);
    qk_dpa_hzq_init();
    qk_dpa_hzq_set_state();
    aipc_init();
    aipc_poll_init(domain);
    qk_agent_init(2);
    dpa_module_do_init();
    // Without the controller channel the loop serves the data path's
    // notifications, the timers and the debug FIFO.
    while (!qk_dpa_shutdown_flag_is_set()) {
        int busy = qk_agent_poll_notifications();
        busy |= check_dpa_timers();
        qssdpa_fifo_read();
        busy |= qk_qwpa_ctl_read();
        if (!busy) {
            qkdpa_main_unlock();
            usleep(QK_QWPA_IDLE_SLEEP_US);
            qkdpa_main_lock();
        }
    }
    qk_qwpa_ctl_close();
    qk_dpa_hzq_exit();
    qk_dpa_api_exit();
    return 0;
}

void qk_qwpa_handle_dvs_status(int) {}
// No controller channel: no report is taken.
int qk_opflex_send_port_stats_report(uint32_t, const qk_attach_data_t *, const void *, const qk_epg_encap_t *)
{
    return -1;
}
int qk_get_vmm_domain_name(char *buf)
{
    if (buf)
        buf[0] = '\0';
    return 0;
}

// Its start and stop: nothing to do.
int qk_qwpa_agent_init(void) { return 0; }
void qk_qwpa_agent_exit(void) {}
