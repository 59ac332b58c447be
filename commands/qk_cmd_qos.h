// QoS commands: handlers of the main command table.
#pragma once
#include <cstdint>

int qk_show_qos_node(char *args);
int qk_show_qos_dbgstats(char *args);
int qk_show_qos_policy(char *args);
int qk_dump_qos_pinst_tbls_cmd(char *args);
int qk_show_qos_queue_rate(char *args);
int show_show_queue_nodes(char *args);
int qk_clear_qos_dbgstats(char *args);
int qk_set_qos_stat_state(char *args);
int qk_set_qos_stat_dispatch_state(char *args);
// Without a command row: switches dynamic fair queuing over.
int qk_activate_dfq(char *args);

// The policy-instance printing of a port (show qos pinst): the record (19
// bytes, zeroed by the caller) gets the LTL and each use in turn, 1
// "Ingress", 2 "Egress", 4 "Ingress_q", 5 "Egress_q"; the result of the
// last. One use: the status of a failed preparation, else 0.
int qk_qos_process_individual_pinst_ltl(uint8_t *rec, uint32_t ltl, int show_config);
int qk_qos_process_pinst_ltl_specific_direction(uint8_t *rec, uint32_t ltl, const char *dir, int show_config);
// The class table of one instance: count records of 160 bytes.
void display_stats(const uint8_t *records, uint32_t count, int show_config);
// Clears the queue counters of every class of an uplink (the status of the
// last call), or of every member of a port channel (0).
int qk_clear_qos_queue_stats_ltl(uint32_t ltl);
