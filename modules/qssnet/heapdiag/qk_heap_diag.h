// The heap and pool diagnostic operations: the data path's named heaps and
// pools, heap tracing, and the relay through which a tool obtains the
// agent's heap usage (ops 610 and 611). The only place their functions are
// declared.
#pragma once
#include <cstdint>

#include "qk_heap.h"

inline constexpr uint32_t QK_HEAP_INFO_SIZE = 104;
inline constexpr uint32_t QK_MEMPOOL_INFO_SIZE = 96;
// Heap-usage chunk: u32 records, u32 completion flag, u64 instance or
// cursor, 25 usage records of 152 bytes, 16-byte heap name.
inline constexpr uint32_t QK_HEAP_USAGE_RECORD_SIZE = sizeof(qk_heap_usage_record_t);
inline constexpr uint32_t QK_HEAP_USAGE_CHUNK_SIZE = sizeof(qk_heap_usage_t);
inline constexpr uint32_t QK_HEAP_USAGE_NAME_OFFSET = 3816;
static_assert(16 + QK_HEAP_USAGE_RECORDS * QK_HEAP_USAGE_RECORD_SIZE == QK_HEAP_USAGE_NAME_OFFSET);
// The notification that asks the agent for its usage, and its payload.
inline constexpr uint32_t QK_NOTIFY_DPA_HEAP_USAGE = 30;
inline constexpr uint32_t QK_HEAP_USAGE_NOTIFY_SIZE = 80;
// How long a tool's call waits for the agent's answer.
inline constexpr uint64_t QK_HEAP_USAGE_WAIT_MS = 10000;

// Registers and withdraws the rows (and the relay's lock): 0 or non-zero.
uint32_t qk_heap_diag_init(void);
void qk_heap_diag_exit(void);

uint32_t qk_get_heap_info(uint32_t key, void *buf);
uint32_t qk_get_mempool_info(uint32_t key, void *buf);
uint32_t qk_get_dpa_heap_usage(uint32_t key, void *buf);
uint32_t qk_set_dpa_heap_usage(uint32_t key, void *buf);
uint32_t qk_get_dp_heap_usage(uint32_t key, void *buf);
uint32_t qk_get_heap_tracing(uint32_t key, void *buf);
uint32_t qk_set_heap_tracing(uint32_t key, void *buf);
