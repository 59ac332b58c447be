// Log macros of portev/, one per debug-flag word (and fixed level) its files
// report under.
#pragma once
#include <hsw/qkdebug_level.h>

#include "qk_log.h"
#include "qkdebug_flags.h"

#define QK_AT_LOG(level, ...) QK_LOG(qk_debug_print_qkattachnotify, (level), __VA_ARGS__)
#define QK_PN_LOG(level, ...) QK_LOG(qk_debug_print_qkportnotify, (level), __VA_ARGS__)
#define QK_PORTEV_LOG(level, ...) QK_LOG(qk_debug_print_qssnet, (level), __VA_ARGS__)
