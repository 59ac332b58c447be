// Log macros of the IP database and the IP query.
#pragma once
#include <hsw/qkdebug_level.h>

#include "qk_log.h"
#include "qkdebug_flags.h"

#define IPDB_LOG(level, ...) QK_LOG(qk_debug_print_qkipdb, (level), __VA_ARGS__)
#define IPQUERY_LOG(level, ...) QK_LOG(qk_debug_print_qkport_ipquery, (level), __VA_ARGS__)
