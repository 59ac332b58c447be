// What the user world's platform services offer beyond the utility
// library's platform interface (qk_platform.h): how a failed assertion is
// reported.
#pragma once
#include <cstdint>

// The counter each failed assertion increments (the daemon's agent framework
// sets it at start; null counts nothing).
void qk_assert_set_counter(void (*count)(uint32_t *total));
// The tools: from now on a failed assertion is printed on standard output
// ("ASSERT  %s:  %s\n") instead of logged, and not counted.
void qk_assert_set_tool_report(void);
