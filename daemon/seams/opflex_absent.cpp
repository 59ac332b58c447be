// The switch-mode wait until the OpFlex policy agent is built: it reads the
// switch-mode record once a second; the policy-controller road starts the
// agents and runs until the shutdown flag.
#include <unistd.h>

#include <cstring>

#include "core/dpa_call.h"
#include "core/dpa_fifo.h"
#include "aipc/aipc_main_lock.h"
#include "core/dpa_module.h"
#include "framework/qk_agent.h"
#include "opflex/quill_moss.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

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
    qk_agent_init(2);
    dpa_module_do_init();
    while (!qk_dpa_shutdown_flag_is_set())
        sleep(1);
    qk_dpa_api_exit();
    return 0;
}

#include "agents/qk_qwpa_agent.h"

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
