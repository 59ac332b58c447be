// The rows of the operation table for the platform layer's logs: registered
// at the agent-call interface's start, removed at its stop.
#pragma once
#include <cstdint>

uint32_t qk_dpa_log_rows_init(void);
void qk_dpa_log_rows_exit(void);
