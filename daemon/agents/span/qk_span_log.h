// Log macro of the SPAN agent, under its debug-flag word.
#pragma once
#include <hsw/qkdebug_level.h>

#include "qk_log.h"
#include "qkdebug_flags.h"

#define SPAN_AGENT_LOG(level, ...) QK_LOG(qk_debug_print_qkspanagent, (level), __VA_ARGS__)
