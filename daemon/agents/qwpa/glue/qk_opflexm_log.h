// Log macros of the framework glue: the glue's own module and the model
// writers' and resolvers'.
#pragma once
#include <hsw/qkdebug_level.h>

#include "qk_log.h"
#include "qkdebug_flags.h"

#define OPFLEXM_LOG(level, ...) QK_LOG(qk_debug_print_qkopflexm, (level), __VA_ARGS__)
#define OPFLEXM_MODB_LOG(level, ...) QK_LOG(qk_debug_print_qkopflexm_modb, (level), __VA_ARGS__)
