// The platform module start of the data path: the heaps and buffers of the
// event log, the packet log and the port log, the table heap with the
// multicast group and LACP tables, made before the rest of the data path starts, and the record of
// what was made.
#pragma once
#include <cstdint>

#include "qk_platform.h"

inline constexpr const char *QK_LOG_HEAP_NAME = "qssnet_log_heap";
inline constexpr const char *QK_PKTLOG_HEAP_NAME = "qssnet_pktlog";
inline constexpr const char *QK_PORTLOG_HEAP_NAME = "qssnet_portlog_heap";
inline constexpr const char *QK_TABLE_HEAP_NAME = "qssnet_table_heap";
inline constexpr uint32_t QK_TABLE_HEAP_INITIAL = 0x500000;
inline constexpr uint32_t QK_TABLE_HEAP_MAX = 0xa00000;
inline constexpr uint32_t QK_MCAST_TABLE_BYTES = 223200;  // one group record per hardware BD
inline constexpr uint32_t QK_LACP_TABLE_BYTES = 2688;   // 32 uplink records
inline constexpr const char *QK_POD_HEAP_NAME = "qssnet_pod_heap";
inline constexpr const char *QK_HOD_HEAP_NAME = "qssnet_hod_heap";
inline constexpr uint32_t QK_POD_HEAP_SIZE = 5199872;
inline constexpr uint32_t QK_HOD_HEAP_SIZE = 132096;
static_assert(QK_POD_HEAP_SIZE == 0x4f5800 && QK_HOD_HEAP_SIZE == 0x20400);
inline constexpr uint32_t QK_CONFIG_PROP_BUF = 4055040, QK_STATE_PROP_BUF = 1013760, QK_THIRD_PROP_BUF = 131072;
static_assert(QK_CONFIG_PROP_BUF + QK_STATE_PROP_BUF + QK_THIRD_PROP_BUF == QK_POD_HEAP_SIZE);
inline constexpr uint32_t QK_LOG_HEAP_SIZE = 0x402010;
inline constexpr uint32_t QK_PKTLOG_HEAP_SIZE = 0x2400010;
inline constexpr uint32_t QK_PORTLOG_HEAP_SIZE = 0x400410;
// Each ring buffer: two guard words around 0x400000 bytes.
inline constexpr uint32_t QK_LOG_BUFFER_ALLOC = 0x400010;
inline constexpr uint32_t QK_LOG_BUFFER_AREA = 0x400000;

// What the platform module start made, in this order.
struct qk_platform_modules_t {
    qk_platform_heap_t log_heap;
    qk_platform_heap_t portlog_heap;
    qk_platform_heap_t pktlog_heap;
    qk_platform_heap_t table_heap;
    qk_platform_heap_t pod_heap;
    qk_platform_heap_t hod_heap;
    void *log_buffer;
    void *portlog_buffer;
    void *pktlog_buffer;  // the packet log's current buffer (a resize replaces it)
    void *mcast_table;
    void *lacp_table;
    void *config_prop_buffer;
    void *state_prop_buffer;
    void *third_prop_buffer;
    uint64_t hod_lock_created;
    void *host_prop_buffer;
};
static_assert(sizeof(qk_platform_modules_t) == 16 * 8);

// 0, or -1 (0xFFFFFFFF) after freeing what was made.
int qk_platform_module_init(void);
void qk_platform_module_exit(void);
// The record, or null before the start.
qk_platform_modules_t *qk_get_platform_modules(void);
