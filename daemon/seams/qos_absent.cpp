// The QoS and syslog agents until they are built: no queues or tables,
// nothing sent.
#include "agents/qk_qos_agent.h"

void qk_qos_cleanup_queues(void) {}
void qk_qos_send_global_info_reqest(void) {}
void qk_syslog_restart(void) {}
int qk_qosagent_switch_lookup_tbl(uint32_t, uint32_t, uint32_t) { return 0; }
int qk_qosagent_cleanup_tbl(uint32_t) { return 0; }
void qk_qosagent_cleanup_datapath(void) {}
