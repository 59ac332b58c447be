// The QoS and syslog agents, as the platform manager, the diagnostics, the
// table agent and the debug FIFO call them.
#pragma once
#include <cstdint>
void qk_qos_cleanup_queues(void);
void qk_qos_send_global_info_reqest(void);
// Tells the supervisor's log that the agent restarted.
void qk_syslog_restart(void);
// One syslog event of a severity (0-7) from a module, for the supervisor's
// log.
void dpa_syslog_print(int severity, const char *module, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
// One line-card syslog line of a catalogue format (its values: the upper-case
// facility name, the severity, then the format's own) to the supervisor's
// syslog service dsap; priority is the facility code ORed with the severity.
// The first two words are not read. The send's result (negative: not sent);
// outside supervisor mode the line is only logged (0).
int syslog_send_lc_message_to_sup(uint32_t msg_class, uint32_t node, uint32_t dsap, uint32_t priority,
                                  const char *format, ...) __attribute__((format(printf, 5, 6)));
// Switches the QoS lookup from old to new (cleaning old when delete_old is
// set): the data path's status.
int qk_qosagent_switch_lookup_tbl(uint32_t new_tbl, uint32_t old_tbl, uint32_t delete_old);
// Cleans a table's policies and policy nodes: the data path's status.
int qk_qosagent_cleanup_tbl(uint32_t tbl_id);
// Marks the QoS lookup invalid and cleans tables 0-3.
void qk_qosagent_cleanup_datapath(void);
// The QoS agent's start (0 or non-zero) and stop.
int qk_qos_agent_init(void);
void qk_qos_agent_exit(void);
// The syslog agent's start (0 or non-zero) and stop.
int qk_syslog_agent_init(void);
void qk_syslog_agent_exit(void);
// Told that the ACL of that 65-byte name is now installed: the QoS class
// nodes waiting for it stop waiting.
void qk_qosagent_check_aclname(const char *acl_name);
// The debug FIFO's rows: the agent's counters shown and cleared, its node
// and policy maps dumped.
int qk_qosagent_display_dbg_stats_cmd(char *args);
int qk_qosagent_clear_debug_stats_cmd(char *args);
int qk_qosagent_dump_pnode_id_cmd(char *args);
int qk_qosagent_dump_pid_cmd(char *args);
