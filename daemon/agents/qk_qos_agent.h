// The QoS and syslog agents, as the platform manager calls them.
#pragma once
void qk_qos_cleanup_queues(void);
void qk_qos_send_global_info_reqest(void);
// Tells the supervisor's log that the agent restarted.
void qk_syslog_restart(void);
