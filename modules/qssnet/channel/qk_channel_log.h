// Log macros of channel/, one per debug-flag word (and fixed level) its files
// report under.
#pragma once
#include <hsw/qkdebug_level.h>

#include "qk_log.h"
#include "qkdebug_flags.h"

#define QK_PC_LOG(level, ...) QK_LOG(qk_debug_print_qkportchannel, (level), __VA_ARGS__)
// The candidate member check reports with the configuration apply.
#define QK_PC_CFG_ERR(...) QK_LOG(qk_debug_print_qkport_orch, QKDEBUG_ERROR, __VA_ARGS__)
#define QK_PC_CFG_DBG(...) QK_LOG(qk_debug_print_qkport_orch, QKDEBUG_DEBUG, __VA_ARGS__)
// Network-state tracking.
#define QK_PC_NST_DBG(...) QK_LOG(qk_debug_print_qktracking, QKDEBUG_DEBUG, __VA_ARGS__)
#define QK_PC_NST_ERR(...) QK_LOG(qk_debug_print_qktracking, QKDEBUG_LOG, __VA_ARGS__)
