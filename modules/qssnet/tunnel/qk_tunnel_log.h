// Log macros of tunnel/, one per debug-flag word its files report under.
#pragma once
#include <hsw/qkdebug_level.h>

#include "qk_log.h"
#include "qkdebug_flags.h"

#define QK_STUNDBG_LOG(level, ...) QK_LOG(qk_debug_print_qkstundbg, (level), __VA_ARGS__)
#define QK_STUN_GLUE_LOG(level, ...) QK_LOG(qk_debug_print_qkcard, (level), __VA_ARGS__)
