// The agent's log macro (debug-flag word "qkcdmagent").
#pragma once
#include "qk_log.h"
#include "qkdebug_flags.h"

#define CDM_LOG(level, ...) QK_LOG(qk_debug_print_qkcdmagent, level, __VA_ARGS__)
