// The platform layer's rows of the operation table: registered at the data
// path's start, removed at its stop.
#pragma once
#include <cstdint>

uint32_t qk_platform_ops_init(void);
void qk_platform_ops_exit(void);
