// Log macros of bridge/, one per debug-flag word (and fixed level) its files
// report under.
#pragma once
#include <hsw/qkdebug_level.h>

#include "qk_log.h"
#include "qkdebug_flags.h"

#define BD_LOG(level, ...) QK_LOG(qk_debug_print_qkbd, (level), __VA_ARGS__)
#define FT_LOG(level, ...) QK_LOG(qk_debug_print_if_bridge_rt, (level), __VA_ARGS__)
#define MC_LOG(level, ...) QK_LOG(qk_debug_print_qkl2mcasttable, (level), __VA_ARGS__)
// The multi-MAC move walker reports under the data-path threads' flag.
#define QK_DPT_ERR(...) QK_LOG(qk_debug_print_qk_dp_threads, QKDEBUG_LOG, __VA_ARGS__)
#define QK_DPT_LOG(level, ...) QK_LOG(qk_debug_print_qk_dp_threads, (level), __VA_ARGS__)
#define QK_DPT_TRACE(...) QK_LOG(qk_debug_print_qk_dp_threads, QKDEBUG_DEBUG, __VA_ARGS__)
