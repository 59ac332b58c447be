// The QoS agent's stand-in and the syslog printer as absent (see the
// header), with the test's hooks.
#include "qos_double.h"

#include <cstdarg>
#include <cstdio>

hsw_qos_double &hsw_qos()
{
    static hsw_qos_double hooks;
    return hooks;
}

void qk_qos_cleanup_queues(void) {}
void qk_qos_send_global_info_reqest(void) {}
void qk_syslog_restart(void) {}

void dpa_syslog_print(int severity, const char *module, const char *format, ...)
{
    auto fn = hsw_qos().syslog;
    if (!fn)
        return;
    char text[512];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    fn(severity, module, text);
}

int qk_qosagent_switch_lookup_tbl(uint32_t new_tbl, uint32_t old_tbl, uint32_t delete_old)
{
    auto fn = hsw_qos().switch_lookup_tbl;
    return fn ? fn(new_tbl, old_tbl, delete_old) : 0;
}

int qk_qosagent_cleanup_tbl(uint32_t table)
{
    auto fn = hsw_qos().cleanup_tbl;
    return fn ? fn(table) : 0;
}

void qk_qosagent_cleanup_datapath(void)
{
    if (auto fn = hsw_qos().cleanup_datapath)
        fn();
}

void qk_qosagent_check_aclname(const char *) {}
int qk_qos_agent_init(void) { return 0; }
void qk_qos_agent_exit(void) {}
int qk_syslog_agent_init(void) { return 0; }
void qk_syslog_agent_exit(void) {}
