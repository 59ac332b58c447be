// Log macros of ltl/, one per debug-flag word (and fixed level) its files
// report under.
#pragma once
#include <hsw/qkdebug_level.h>

#include "qk_log.h"
#include "qkdebug_flags.h"

#define PIXM_LOG(level, ...) QK_LOG(qk_debug_print_qkpixmtable, (level), __VA_ARGS__)
