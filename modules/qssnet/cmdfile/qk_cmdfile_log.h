// Log macro of cmdfile/.
#pragma once
#include <hsw/qkdebug_level.h>

#include "qk_log.h"
#include "qkdebug_flags.h"

#define CBR_LOG(level, ...) QK_LOG(qk_debug_print_cbridge_proc, (level), __VA_ARGS__)
