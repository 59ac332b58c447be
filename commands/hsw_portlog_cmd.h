// The port-log table of hswportlog and its module functions.
#pragma once
#include <cstdint>

#include "qk_cmdparse.h"

extern qkcmd_entry_t hswportlog_cmd_list[];

// The table's debug-flag word (0x87 at start).
extern uint32_t qk_debug_print_hsw_portlog;

// Nothing to set up or tear down: 0.
int hsw_portlog_init(void);
void hsw_portlog_exit(void);
// The table's help into buffer: its length, or size when it was cut.
int hsw_portlog_help(char *buffer, int size);
// Runs the commands of buffer (';'-separated), never as from the daemon;
// returns the length.
int hsw_portlog_run(char *buffer, int length);

int hsw_portlog_suspend_internal(int loud);
void hsw_portlog_resume_internal(int was, int loud);

int hsw_portlog_cmd_show_empty(char *args);
int hsw_portlog_cmd_show_info(char *args);
int hsw_portlog_cmd_show_all(char *args);
// The remote show all of the port log: seven entries after the cookie.
int hsw_portlog_cmd_show_mn(char *args);
int hsw_portlog_cmd_show_last(char *args);
int hsw_portlog_cmd_show_tail(char *args);
int hsw_portlog_cmd_ltl(char *args);
int hsw_portlog_show_heartbeat_stats(char *args);
