// The QoS and syslog agents until they are built: no queues, nothing sent.
#include "agents/qk_qos_agent.h"

void qk_qos_cleanup_queues(void) {}
void qk_qos_send_global_info_reqest(void) {}
void qk_syslog_restart(void) {}
