// Log macros of leaf/, one per debug-flag word (and fixed level) its files
// report under.
#pragma once
#include <hsw/qkdebug_level.h>

#include "qk_log.h"
#include "qkdebug_flags.h"

#define EPG_FLOOD_LOG(level, ...) QK_LOG(qk_debug_print_qkpixmtable, (level), __VA_ARGS__)
#define QK_DISC_LOG(level, ...) QK_LOG(qk_debug_print_qkknp, (level), __VA_ARGS__)
#define QK_LEAF_LOG(level, ...) QK_LOG(qk_debug_print_qkcard, (level), __VA_ARGS__)
#define QK_PI_LOG(level, ...) QK_LOG(qk_debug_print_qkport, (level), __VA_ARGS__)
#define QK_VX_LOG(level, ...) QK_LOG(qk_debug_print_qkvxlan_pod, (level), __VA_ARGS__)
