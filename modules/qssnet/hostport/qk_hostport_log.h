// Log macros of hostport/, one per debug-flag word (and fixed level) its files
// report under.
#pragma once
#include <hsw/qkdebug_level.h>

#include "qk_log.h"
#include "qkdebug_flags.h"

#define QK_NETDEV_LOG(level, ...) QK_LOG(qk_debug_print_qknetdev, (level), __VA_ARGS__)
#define QK_PT_DBG(...) QK_LOG(qk_debug_print_qssnet, QKDEBUG_DEBUG, __VA_ARGS__)
#define QK_PT_ERR(...) QK_LOG(qk_debug_print_qssnet, QKDEBUG_ERROR, __VA_ARGS__)
#define QK_PT_LOG(level, ...) QK_LOG(qk_debug_print_qssnet, (level), __VA_ARGS__)
#define QK_PT_WARN(...) QK_LOG(qk_debug_print_qssnet, QKDEBUG_WARNING, __VA_ARGS__)
