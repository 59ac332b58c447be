// The log macros of the port agent and the port-index-map agent (debug-flag
// words "qkportagent" and "qkpixmagent").
#pragma once
#include "qk_log.h"
#include "qkdebug_flags.h"

#define PA_LOG(level, ...) QK_LOG(qk_debug_print_qkportagent, level, __VA_ARGS__)
#define PIXM_LOG(level, ...) QK_LOG(qk_debug_print_qkpixmagent, level, __VA_ARGS__)
