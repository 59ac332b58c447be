// Log macros of qssnet/, one per debug-flag word (and fixed level) its files
// report under.
#pragma once
#include <hsw/qkdebug_level.h>

#include "qk_log.h"
#include "qkdebug_flags.h"

#define QK_DP_LOG(level, ...) QK_LOG(qk_debug_print_qkbase, (level), __VA_ARGS__)
