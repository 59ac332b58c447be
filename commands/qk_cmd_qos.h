// QoS commands: handlers of the main command table.
#pragma once

int qk_show_qos_node(char *args);
int qk_show_qos_dbgstats(char *args);
int qk_show_qos_policy(char *args);
int qk_dump_qos_pinst_tbls_cmd(char *args);
int qk_show_qos_queue_rate(char *args);
int show_show_queue_nodes(char *args);
int qk_clear_qos_dbgstats(char *args);
int qk_set_qos_stat_state(char *args);
int qk_set_qos_stat_dispatch_state(char *args);
