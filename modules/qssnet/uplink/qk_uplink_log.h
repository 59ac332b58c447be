// Log macros of uplink/, one per debug-flag word (and fixed level) its files
// report under.
#pragma once
#include <hsw/qkdebug_level.h>

#include "qk_log.h"
#include "qkdebug_flags.h"

#define DBUS_DBG(...) QK_LOG(qk_debug_print_qkdbus, QKDEBUG_DEBUG, __VA_ARGS__)
#define DBUS_LOG(level, ...) QK_LOG(qk_debug_print_qkdbus, (level), __VA_ARGS__)
#define ECP_DBG(...) QK_LOG(qk_debug_print_qkecp, QKDEBUG_DEBUG, __VA_ARGS__)
#define ECP_LOG(level, ...) QK_LOG(qk_debug_print_qkecp, (level), __VA_ARGS__)
#define INB_DBG(...) QK_LOG(qk_debug_print_qkinband, QKDEBUG_DEBUG, __VA_ARGS__)
#define INB_LOG(level, ...) QK_LOG(qk_debug_print_qkinband, (level), __VA_ARGS__)
#define KNP_DBG(...) QK_LOG(qk_debug_print_qkknp, QKDEBUG_DEBUG, __VA_ARGS__)
#define KNP_LOG(level, ...) QK_LOG(qk_debug_print_qkknp, (level), __VA_ARGS__)
#define LACP_DBG(...) QK_LOG(qk_debug_print_qklacp, QKDEBUG_DEBUG, __VA_ARGS__)
#define LACP_INFO(...) QK_LOG(qk_debug_print_qklacp, QKDEBUG_INFO, __VA_ARGS__)
#define LACP_LOG(level, ...) QK_LOG(qk_debug_print_qklacp, (level), __VA_ARGS__)
#define NST_DBG(...) QK_LOG(qk_debug_print_qktracking, QKDEBUG_DEBUG, __VA_ARGS__)
#define NST_ERR(...) QK_LOG(qk_debug_print_qktracking, QKDEBUG_LOG, __VA_ARGS__)
#define NST_LOG(level, ...) QK_LOG(qk_debug_print_qktracking, (level), __VA_ARGS__)
#define NST_NOTICE(...) QK_LOG(qk_debug_print_qktracking, QKDEBUG_NOTICE, __VA_ARGS__)
