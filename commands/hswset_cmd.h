// The settings table of hswset and its module functions.
#pragma once
#include <cstdint>

#include "qk_cmdparse.h"

extern qkcmd_entry_t hswset_cmd_list[];

// The table's debug-flag word (0x87 at start).
extern uint32_t qk_debug_print_hsw_sets;

// Nothing to set up or tear down: 0.
int hswset_init(void);
void hswset_exit(void);
// The table's help into buffer: its length, or size when it was cut.
int hsw_set_help(char *buffer, int size);
// Runs the commands of buffer (';'-separated) with the from-daemon flag;
// returns the length.
int hswset_run(char *buffer, int length, int from_dpa);
