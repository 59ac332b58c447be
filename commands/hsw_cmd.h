// The main command table of hswcmd and its module functions.
#pragma once
#include <cstdint>

#include "qk_cmdparse.h"

inline constexpr int QSSNET_CMD_LIST_ROWS = 255;  // with the end row

extern qkcmd_entry_t qssnet_cmd_list[];

// The main table's debug-flag word (0x87 at start).
extern uint32_t qk_debug_print_hsw_cmds;
// The debug-flag word of the table dumps' diagnostics (0x87 at start).
extern uint32_t qk_debug_print_qkdump;

// Nothing to set up or tear down: 0.
int hsw_cmd_init(void);
void hsw_cmd_exit(void);
// The table's help into buffer: its length, or size when it was cut.
int hsw_cmd_help(char *buffer, int size);
// Runs the commands of buffer (';'-separated) with the from-daemon flag;
// returns the length.
int hsw_cmd_run(char *buffer, int length, int from_dpa);
