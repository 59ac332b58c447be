// The agent's log macro (debug-flag word "qkcdmagent").
#pragma once
#include "qk_log.h"
#include "qkdebug_flags.h"

#define CDM_LOG(level, ...) QK_LOG(qk_debug_print_qkcdmagent, level, __VA_ARGS__)

#define FT_LOG(level, ...) QK_LOG(qk_debug_print_qkftagent, (level), __VA_ARGS__)
#define PCM_LOG(level, ...) QK_LOG(qk_debug_print_qkpcmagent, (level), __VA_ARGS__)
