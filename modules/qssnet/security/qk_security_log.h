// Log macros of security/: the firewall worker threads report under the
// data-path threads' flag.
#pragma once
#include <hsw/qkdebug_level.h>

#include "qk_log.h"
#include "qkdebug_flags.h"

#define QK_DPT_ERR(...) QK_LOG(qk_debug_print_qk_dp_threads, QKDEBUG_LOG, __VA_ARGS__)
#define QK_DPT_LOG(level, ...) QK_LOG(qk_debug_print_qk_dp_threads, (level), __VA_ARGS__)
#define QK_DPT_TRACE(...) QK_LOG(qk_debug_print_qk_dp_threads, QKDEBUG_DEBUG, __VA_ARGS__)
