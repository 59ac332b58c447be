// Log macros of bridge/, one per debug-flag word (and fixed level) its files
// report under.
#pragma once
#include <hsw/qkdebug_level.h>

#include "qk_log.h"
#include "qkdebug_flags.h"

#define BD_LOG(level, ...) QK_LOG(qk_debug_print_qkbd, (level), __VA_ARGS__)
#define FT_LOG(level, ...) QK_LOG(qk_debug_print_if_bridge_rt, (level), __VA_ARGS__)
#define MC_LOG(level, ...) QK_LOG(qk_debug_print_qkl2mcasttable, (level), __VA_ARGS__)
