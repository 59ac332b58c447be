// The QoS and syslog agents, as the platform manager and the diagnostics
// call them.
#pragma once
void qk_qos_cleanup_queues(void);
void qk_qos_send_global_info_reqest(void);
// Tells the supervisor's log that the agent restarted.
void qk_syslog_restart(void);
// One syslog event of a severity (0-7) from a module, for the supervisor's
// log.
void dpa_syslog_print(int severity, const char *module, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
