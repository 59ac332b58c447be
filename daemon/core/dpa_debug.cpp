#include "core/dpa_debug.h"

uint32_t qk_debug_print_dpa_main = QKDEBUG_AVAILABLE_LEVELS;
uint32_t qk_debug_print_dpa_init = QKDEBUG_AVAILABLE_LEVELS;
uint32_t qk_debug_print_infra_module_init = QKDEBUG_DEFAULT_FLAGS;
uint32_t qk_debug_print_dpa_platform = QKDEBUG_DEFAULT_FLAGS;
