// Log macros of l2mcast/, one per debug-flag word (and fixed level) its files
// report under.
#pragma once
#include <hsw/qkdebug_level.h>

#include "qk_log.h"
#include "qkdebug_flags.h"

#define IGMP_LOG(level, ...) QK_LOG(qk_debug_print_qkigmp_snoop, (level), __VA_ARGS__)
#define L2M_LOG(level, ...) QK_LOG(qk_debug_print_qkl2mcastagent, (level), __VA_ARGS__)
