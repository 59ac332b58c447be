// Log macros of dhcp/, one per debug-flag word (and fixed level) its files
// report under.
#pragma once
#include <hsw/qkdebug_level.h>

#include "qk_log.h"
#include "qkdebug_flags.h"

#define BT_LOG(level, ...) QK_LOG(qk_debug_print_qkdhcps_pod, (level), __VA_ARGS__)
#define DHCPS_LOG(level, ...) QK_LOG(qk_debug_print_qkdhcps, (level), __VA_ARGS__)
#define DHCPS_CFG_LOG(level, ...) QK_LOG(qk_debug_print_qkdhcps_config, (level), __VA_ARGS__)
#define DHCPS_BT_LOG(level, ...) QK_LOG(qk_debug_print_qkdhcpsbindingtable, (level), __VA_ARGS__)
