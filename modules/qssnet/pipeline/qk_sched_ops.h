// The scheduler's rows of the operation table: registered at the data
// path's start, removed at its stop.
#pragma once
#include <cstdint>

uint32_t qk_sched_ops_init(void);
void qk_sched_ops_exit(void);
