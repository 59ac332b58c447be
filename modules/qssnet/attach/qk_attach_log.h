// Log macros of attach/, one per debug-flag word its files report under.
#pragma once
#include <hsw/qkdebug_level.h>

#include "qk_log.h"
#include "qkdebug_flags.h"

#define ATTACH_LOG(level, ...) QK_LOG(qk_debug_print_qkattach, (level), __VA_ARGS__)
#define ATTACH_PORTLOG(level, ltl, ...) QK_PORTLOG(qk_debug_print_qkattach, (level), (ltl), __VA_ARGS__)
