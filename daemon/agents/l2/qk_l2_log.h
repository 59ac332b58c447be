// The L2 agent's log lines, under the debug-flag byte of module "qkl2agent".
#pragma once
#include <hsw/qk_fte.h>

#include "qk_log.h"
#include "qkdebug_flags.h"

#define L2_LOG(level, ...) QK_LOG(qk_debug_print_qkl2agent, level, __VA_ARGS__)
