// Log macros of card/, one per debug-flag word (and fixed level) its files
// report under.
#pragma once
#include <hsw/qkdebug_level.h>

#include "qk_log.h"
#include "qkdebug_flags.h"

#define HB_LOG(level, ltl, ...) QK_PORTLOG(qk_debug_print_qkcard, (level), (ltl), __VA_ARGS__)
#define QK_CARD_LOG(level, ...) QK_LOG(qk_debug_print_qkcard, (level), __VA_ARGS__)
