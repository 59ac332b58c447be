// Log macro of SPAN (monitor/), under its debug-flag word.
#pragma once
#include <hsw/qkdebug_level.h>

#include "qk_log.h"
#include "qkdebug_flags.h"

#define QK_SPAN_LOG(level, ...) QK_LOG(qk_debug_print_qkspan, (level), __VA_ARGS__)
