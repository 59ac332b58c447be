// Log macro of the ACL agent, under its debug-flag byte.
#pragma once
#include <hsw/qkdebug_level.h>

#include "qk_log.h"
#include "qkdebug_flags.h"

#define ACLAGENT_LOG(level, ...) QK_LOG(qk_debug_print_qkaclagent, (level), __VA_ARGS__)
#define ACLAGENT_ERR(...) ACLAGENT_LOG(QKDEBUG_ERROR, __VA_ARGS__)
#define ACLAGENT_INFO(...) ACLAGENT_LOG(QKDEBUG_INFO, __VA_ARGS__)
#define ACLAGENT_TRACE(...) ACLAGENT_LOG(QKDEBUG_DEBUG, __VA_ARGS__)
