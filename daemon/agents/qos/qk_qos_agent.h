// The QoS agent, as the platform manager, the diagnostics, the table agent
// and the debug FIFO call it; the syslog agent it sends its lines through.
#pragma once
#include <cstdint>

#include "agents/syslog/qk_syslog_agent.h"
// The uplinks' queues removed, their pools kept, after the host's switch
// went: the data path's status. The QoS manager asked for its global maps
// (answers 1).
int qk_qos_cleanup_queues(void);
int qk_qos_send_global_info_reqest(void);
// Switches the QoS lookup from old to new (cleaning old when delete_old is
// set): the data path's status.
int qk_qosagent_switch_lookup_tbl(uint32_t new_tbl, uint32_t old_tbl, uint32_t delete_old);
// Cleans a table's policies and policy nodes: the data path's status.
int qk_qosagent_cleanup_tbl(uint32_t tbl_id);
// Marks the QoS lookup invalid, cleans tables 0-3 and removes the queues:
// the status of the removal.
int qk_qosagent_cleanup_datapath(void);
// The QoS agent's start (0 or non-zero) and stop.
int qk_qos_agent_init(void);
void qk_qos_agent_exit(void);
// Told that the ACL of that 65-byte name is now installed: the QoS class
// nodes waiting for it stop waiting.
void qk_qosagent_check_aclname(const char *acl_name);
// The debug FIFO's rows: the agent's counters shown and cleared, its node
// and policy maps dumped.
int qk_qosagent_display_dbg_stats_cmd(char *args);
int qk_qosagent_clear_debug_stats_cmd(char *args);
int qk_qosagent_dump_pnode_id_cmd(char *args);
int qk_qosagent_dump_pid_cmd(char *args);
