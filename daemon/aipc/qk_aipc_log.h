// Log macros of aipc/, one per debug-flag word (and fixed level) its files
// report under.
#pragma once
#include <hsw/qkdebug_level.h>

#include "qk_log.h"
#include "qkdebug_flags.h"

#define DPA_DBG(...) QK_LOG(qk_debug_print_dpa_aipc, QKDEBUG_DEBUG, __VA_ARGS__)
