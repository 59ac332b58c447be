// Scheduler commands: handlers of the main command table.
#pragma once

int qk_show_sched_stats(char *args);
int qk_show_sched_errors(char *args);
int qk_show_sched_debug(char *args);
int qk_show_sched_ids_state(char *args);
int qk_clear_sched_stats(char *args);
int qk_set_sched_ids_state(char *args);
