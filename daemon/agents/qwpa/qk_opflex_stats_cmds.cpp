// The statistics report timer's debug commands: change its period, cancel
// it, show whether it runs. Main thread only.
#include "agents/qwpa/qk_opflex_ep.h"
#include "agents/qwpa/qk_opflex_log.h"
#include "agents/qwpa/qk_qwpa_agent.h"
#include "agents/qwpa/qk_qwpa_ctrl.h"
#include "hsw_rcli.h"

// Lets an operator replace, cancel or query the periodic statistics timer through the timer
// module's functions, keeping no state here. The timer handle is the shared state: nonzero means
// running. A change stops the old timer before starting the new one, as starting overwrites the
// handle.
int qk_opflex_change_stats_timeout(uint16_t minutes)
{
    const char *fn = "qk_opflex_change_stats_timeout";
    if (qk_qwpa_stats_report_timer_handle()) {
        QWPA_LOG(QKDEBUG_DEBUG, "%s: stopping the opflex stats report timer\n", fn);
        qk_qwpa_stop_stats_report_timer();
    }
    qk_qwpa_start_stats_report_period((uint32_t)minutes * QK_OPFLEX_STATS_PERIOD_US, fn);
    // The start function returns nothing, so its success is read from the handle. On failure the
    // old timer is already gone.
    if (!qk_qwpa_stats_report_timer_handle())
        return -1;
    QWPA_LOG(QKDEBUG_DEBUG, "%s: opflex stats timeout is changed to %u mins \n", fn, minutes);
    return 0;
}

int qk_opflex_cancel_stats_timer(void)
{
    if (qk_qwpa_stats_report_timer_handle()) {
        hsw_rcli_printf("\nStopping the opflex stats report timer");
        qk_qwpa_stop_stats_report_timer();
    }
    // Having no timer to cancel is also success.
    return 0;
}

int qk_opflex_is_stats_timer_running(void)
{
    hsw_rcli_printf("opflex stats timer status: %s \n", qk_qwpa_stats_report_timer_handle() ? "Running" : "Not running");
    return 0;
}

int qssdpa_cmd_cancel_opflex_stats_timeout(char *)
{
    return qk_opflex_cancel_stats_timer();
}

int qssdpa_cmd_is_opflex_stats_timeout_running(char *)
{
    return qk_opflex_is_stats_timer_running();
}
