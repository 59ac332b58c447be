#include "tool_log_stubs.h"

uint32_t qk_get_portlog_module(uint32_t, void *) { return 0; }
