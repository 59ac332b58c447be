// The QoS agent's stand-in as absent (see the header), with the test's
// hooks.
#include "qos_double.h"

hsw_qos_double &hsw_qos()
{
    static hsw_qos_double hooks;
    return hooks;
}

void qk_qos_cleanup_queues(void) {}
void qk_qos_send_global_info_reqest(void) {}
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
