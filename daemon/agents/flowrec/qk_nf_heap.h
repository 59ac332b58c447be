// The NetFlow heap "netflow_agent" with its per-class block counters, and
// the NetFlow agent's logging helper. Every NetFlow object of the daemon
// comes from this heap. Main thread only.
#pragma once
#include <cstdint>

#include "qk_heap.h"

enum : uint32_t { QK_NF_HEAP_INITIAL = 1048576, QK_NF_HEAP_MAX = 5242880 };
// Allocation classes: configuration objects, show buffers, agent buffers,
// the exporters' HZQ transport, the exporters' chunk memory.
enum : uint32_t {
    QK_NF_MEM_CFG = 0,
    QK_NF_MEM_SHOW = 1,
    QK_NF_MEM_BUF = 2,
    QK_NF_MEM_HZQ = 3,
    QK_NF_MEM_CHUNK = 4,
    QK_NF_MEM_CLASSES = 5,
};

extern qk_heap_t *qk_nf_heap;
// Blocks outstanding per class 0 to 4.
extern int32_t qk_nf_heap_counters[QK_NF_MEM_CLASSES];

// Creates the heap: 0, or 1 when it cannot be made (or exists already).
int qk_nf_heap_init(void);
// Destroys the heap by force, with every block still allocated.
void qk_nf_heap_exit(void);
// A zeroed block, or null (no heap yet, or the heap refuses).
void *qk_nf_heap_alloc(const char *caller, uint32_t mem_class, uint32_t size);
void qk_nf_heap_free(const char *caller, uint32_t mem_class, void *block);
// Level 0 a debug trace (flag bit 0x10), any other level an error (bit 0x01);
// at most 127 characters.
void qk_nf_agent_dbgs(uint32_t level, const char *format, ...) __attribute__((format(printf, 2, 3)));
// A zeroed class-2 block of the size the size function computes from the TLV
// array into *out: 0 (out null when the heap refused), 1 when the size is 0.
int qk_nf_alloc_tlv_struct_from_heap(void **out, const void *tlv, int (*size_fn)(const void *tlv, int length),
                                     int length);

// Messages of the NetFlow code with the function and line in front.
#define QK_NF_ERR(format, ...) qk_nf_agent_dbgs(1, "%s():%d " format, __func__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
#define QK_NF_DBG(format, ...) qk_nf_agent_dbgs(0, "%s():%d " format, __func__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
