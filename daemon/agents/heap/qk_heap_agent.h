// The heap-statistics agent: notification 30 is answered with operation 611.
#pragma once
#include <cstdint>
inline constexpr uint32_t QK_HEAP_USAGE_ANSWER_SIZE = 3036;
inline constexpr uint32_t QK_HEAP_USAGE_RECORD_SIZE = 120;
inline constexpr uint32_t QK_HEAP_USAGE_RECORDS_AT = 16;
inline constexpr uint32_t QK_HEAP_USAGE_NAME_AT = 3016;
static_assert(QK_HEAP_USAGE_RECORDS_AT + 25 * QK_HEAP_USAGE_RECORD_SIZE == QK_HEAP_USAGE_NAME_AT);
int qk_heap_agent_init(void);
void qk_heap_agent_exit(void);
// The handler of notification 30 (the data path's heap usage).
int qk_heap_hndl(void *data);
