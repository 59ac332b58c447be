// The packet-capture table of hswpkt and its module functions.
#pragma once
#include <cstdint>

#include "qk_cmdparse.h"

extern qkcmd_entry_t hswpkt_cmd_list[];

// The table's debug-flag word (0x87 at start).
extern uint32_t qk_debug_print_hsw_pkt;

// Nothing to set up or tear down: 0.
int hsw_pktlog_init(void);
void hsw_pktlog_exit(void);
// The table's help into buffer: its length, or size when it was cut.
int hsw_pktlog_help(char *buffer, int size);
// Runs the commands of buffer (';'-separated), never as from the daemon;
// returns the length.
int hsw_pktlog_run(char *buffer, int length);
