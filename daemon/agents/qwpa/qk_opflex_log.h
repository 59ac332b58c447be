// Log macros of agents/qwpa/, one per debug-flag word (and fixed level) its files
// report under.
#pragma once
#include <hsw/qkdebug_level.h>

#include "qk_log.h"
#include "qkdebug_flags.h"

#define HIST_LOG(level, ...) QK_LOG(qk_debug_print_qkport_hist, (level), __VA_ARGS__)
#define QWPA_LOG(level, ...) QK_LOG(qk_debug_print_qkopflex, (level), __VA_ARGS__)
#define QWPA_AGENT_LOG(level, ...) QK_LOG(qk_debug_print_qkqwpa_agent, (level), __VA_ARGS__)
