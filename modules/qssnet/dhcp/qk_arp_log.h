// Log macros of the ARP files, one per debug-flag word they report under.
#pragma once
#include <hsw/qkdebug_level.h>

#include "qk_log.h"
#include "qkdebug_flags.h"

#define LLT_LOG(level, ...) QK_LOG(qk_debug_print_if_llatbl, (level), __VA_ARGS__)
#define ARP_LOG(level, ...) QK_LOG(qk_debug_print_qkarp, (level), __VA_ARGS__)
#define ARP_API_LOG(level, ...) QK_LOG(qk_debug_print_qkarp_api, (level), __VA_ARGS__)
