// The agent's log macro (debug-flag word "qkbdagent").
#pragma once
#include "qk_log.h"
#include "qkdebug_flags.h"

#define BD_LOG(level, ...) QK_LOG(qk_debug_print_qkbdagent, level, __VA_ARGS__)
