// Log macros of commands/, one per debug-flag word (and fixed level) its files
// report under.
#pragma once
#include <hsw/qkdebug_level.h>

#include "qk_log.h"
#include "qkdebug_flags.h"

#define CMD_DEBUG(...) QK_LOG(qk_debug_print_hsw_cmds, QKDEBUG_DEBUG, __VA_ARGS__)
#define CMD_LOG(level, ...) QK_LOG(qk_debug_print_hsw_cmds, (level), __VA_ARGS__)
#define DUMP_DEBUG(...) QK_LOG(qk_debug_print_qkdump, QKDEBUG_DEBUG, __VA_ARGS__)
#define IND_LOG(level, ...) QK_LOG(qk_debug_print_qkcmd_indirect, (level), __VA_ARGS__)
#define SET_LOG(level, ...) QK_LOG(qk_debug_print_hsw_sets, (level), __VA_ARGS__)
