// The log macro of igmp/.
#pragma once
#include <hsw/qkdebug_level.h>

#include "qk_log.h"
#include "qkdebug_flags.h"

#define IG_LOG(level, ...) QK_LOG(qk_debug_print_qkigmp_snoop, (level), __VA_ARGS__)
