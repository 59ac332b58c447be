// Storm and QoS shows: handlers of the main command table.
#pragma once

int qk_show_storm_stats(char *args);
int qk_show_storm_ltl_status(char *args);
int qk_show_qos_pinst(char *args);
int qk_show_qos_queue_stats(char *args);
int qk_clear_qos_queue_stats(char *args);
