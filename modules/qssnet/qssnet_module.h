// The data-path module's load and unload, and the exit routine that unwinds
// a failed load by failure code.
#pragma once
#include <cstdint>

#include <hsw/export.h>

QK_MODULE_ENTRY int init_module(void);
QK_MODULE_ENTRY void cleanup_module(void);
// 0 for the orderly stop (code 0), else 1.
uint32_t cbridge_do_exit(uint32_t code);
