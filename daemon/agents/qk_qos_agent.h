// The QoS and syslog agents, as the platform manager and the table agent call them.
#pragma once
#include <cstdint>
void qk_qos_cleanup_queues(void);
void qk_qos_send_global_info_reqest(void);
// Tells the supervisor's log that the agent restarted.
void qk_syslog_restart(void);
// Switches the QoS lookup from old to new (cleaning old when delete_old is
// set): the data path's status.
int qk_qosagent_switch_lookup_tbl(uint32_t new_tbl, uint32_t old_tbl, uint32_t delete_old);
// Cleans a table's policies and policy nodes: the data path's status.
int qk_qosagent_cleanup_tbl(uint32_t tbl_id);
// Marks the QoS lookup invalid and cleans tables 0-3.
void qk_qosagent_cleanup_datapath(void);
