// Log lines of the configuration store and apply, under the debug-flag word
// qk_debug_print_qkport_orch; port-log lines are filed under the port's LTL.
#pragma once
#include <hsw/qkdebug_level.h>

#include "qk_log.h"
#include "qkdebug_flags.h"

#define QK_CFG_ERR(...) QK_LOG(qk_debug_print_qkport_orch, QKDEBUG_ERROR, __VA_ARGS__)
#define QK_CFG_WARN(...) QK_LOG(qk_debug_print_qkport_orch, QKDEBUG_WARNING, __VA_ARGS__)
#define QK_CFG_INFO(...) QK_LOG(qk_debug_print_qkport_orch, QKDEBUG_INFO, __VA_ARGS__)
#define QK_CFG_DBG(...) QK_LOG(qk_debug_print_qkport_orch, QKDEBUG_DEBUG, __VA_ARGS__)
#define QK_CFG_PORTLOG(level, ltl, ...) QK_PORTLOG(qk_debug_print_qkport_orch, (level), (ltl), __VA_ARGS__)
