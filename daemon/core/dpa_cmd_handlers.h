// The handlers of the DPA command table that other parts of the daemon own,
// by owner; each prints through hsw_rcli_printf and returns its result.
#pragma once

// The DPA command table's own
int qssdpa_help(char *args);
int qssdpa_cmd_debug(char *args);
int qssdpa_cmd_dump_debug(char *args);
int qssdpa_cmd_logfile(char *args);
int qssdpa_cmd_log2dp(char *args);
int qssdpa_cmd_show_cpm_info(char *args);
int qssdpa_cmd_enable_cache(char *args);
int qssdpa_cmd_disable_cache(char *args);
int qssdpa_cmd_disable_cache_debug(char *args);
int qssdpa_cmd_enable_cache_debug(char *args);
int qssdpa_cmd_write_logfile(char *args);

// The heap and memory-pool statistics
int qssdpa_cmd_show_mempool(char *args);
int qssdpa_cmd_show_heap(char *args);
int qssdpa_cmd_show_heap_usage(char *args);
int qssdpa_cmd_dump_heap_trace(char *args);

// The heartbeat log
int qssdpa_show_hb_log(char *args);

