// The periodic endpoint statistics report: its DPA timer, the port agent's
// statistics walk on each expiry, and the debug commands that change,
// cancel and show it (qk_opflex_stats_cmds.cpp). Main thread only.
#include "agents/port/qk_port_stats.h"
#include "agents/qwpa/qk_opflex_ep.h"
#include "agents/qwpa/qk_opflex_log.h"
#include "aipc/dpa_platform_timer.h"

namespace {

constexpr const char *STATS_TIMER_NAME = "Opflex stats report timer";
uint64_t qwpa_stats_report_timer;

int qk_qwpa_stats_report_timer_handler(void *)
{
    qk_qwpa_port_stats_report();
    return 0;
}

}  // namespace

void qk_qwpa_start_stats_report_period(uint32_t period_us, const char *fn)
{
    qwpa_stats_report_timer =
        dpa_platform_timer_start_periodic(qk_qwpa_stats_report_timer_handler, nullptr, period_us, STATS_TIMER_NAME);
    if (!qwpa_stats_report_timer)
        QWPA_LOG(QKDEBUG_LOG, "%s Starting of opflex stats report timer failed \n", fn);
}

void qk_qwpa_start_stats_report_timer(void)
{
    const char *fn = "qk_qwpa_start_stats_report_timer";
    QWPA_LOG(QKDEBUG_DEBUG, "%s: Entering\n", fn);
    if (qwpa_stats_report_timer) {
        QWPA_LOG(QKDEBUG_DEBUG, "%s: opflex stats timer is already running\n", fn);
        return;
    }
    qk_qwpa_start_stats_report_period(QK_OPFLEX_STATS_PERIOD_US, fn);
}

void qk_qwpa_stop_stats_report_timer(void)
{
    if (qwpa_stats_report_timer) {
        dpa_platform_timer_cancel(qwpa_stats_report_timer);
        qwpa_stats_report_timer = 0;
    }
}

void qk_qwpa_forget_stats_report_timer(void)
{
    qwpa_stats_report_timer = 0;
}

uint64_t qk_qwpa_stats_report_timer_handle(void)
{
    return qwpa_stats_report_timer;
}
