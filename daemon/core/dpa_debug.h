// Debug-flag words of the daemon core that the utility library's table does
// not hold. The start-up words begin with every offered level (0xdf); the
// user-world platform words at the library's 0x87.
#pragma once
#include <cstdint>

#include <hsw/qkdebug_level.h>

extern uint32_t qk_debug_print_dpa_main;
extern uint32_t qk_debug_print_dpa_init;
extern uint32_t qk_debug_print_infra_module_init;
extern uint32_t qk_debug_print_dpa_platform;
