// Storm and QoS shows: handlers of the main command table.
#pragma once

int qk_show_storm_stats(char *args);
int qk_show_storm_ltl_status(char *args);
int qk_show_qos_pinst(char *args);
// show qos pinst: one LTL (a number), every LTL 0-1047 in the tool, or for
// the remote command line one valid port a call from 18 on with the next as
// the cookie; detail adds the policers' configuration.
int qk_show_qos_pinst_processing(char *args, int detail);
int qk_show_qos_queue_stats(char *args);
int qk_clear_qos_queue_stats(char *args);
