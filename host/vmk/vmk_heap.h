// Heaps: named, with an initial and a maximum size, accounted in the bytes
// callers request (no overhead counted). An allocation that would take the
// heap past its maximum fails with null. Every block records the caller's
// return address; destroying a heap that still holds blocks is refused and
// each remaining block is reported to the host log.
#pragma once
#include "vmk_types.h"

enum vmk_HeapType : uint32_t {
    VMK_HEAP_TYPE_SIMPLE = 0,
};

typedef struct vmk_HeapCreateProps {
    vmk_HeapType type;
    vmk_ModuleID module;
    vmk_Name name;
    uint64_t initial;              // bytes; at most max
    uint64_t max;                  // bytes; 0 is refused
    uint32_t creationTimeoutMs;    // not used: creation never waits
} vmk_HeapCreateProps;

typedef struct vmk_HeapStats {
    uint64_t initial;
    uint64_t max;
    uint64_t used;          // requested bytes of the live blocks
    uint64_t peak;          // highest used
    uint64_t blocks;        // live blocks
    uint64_t allocs;        // successful allocations
    uint64_t failures;      // allocations refused (limit, fault)
} vmk_HeapStats;

HSW_HOST_API VMK_ReturnStatus vmk_HeapCreate(const vmk_HeapCreateProps *props, vmk_HeapID *out);
// VMK_BUSY (blocks reported to the host log) while blocks remain.
HSW_HOST_API VMK_ReturnStatus vmk_HeapDestroy(vmk_HeapID heap);
// heap VMK_INVALID_HEAP_ID: the current module's default heap
// (vmk_ModuleSetHeapID); null when it has none.
HSW_HOST_API void *vmk_HeapAllocWithRA(vmk_HeapID heap, uint64_t size, const void *ra);
// The same, zero-filled. A block of a page or more is mapped fresh and
// page-aligned: its pages are not touched (and cost no memory) until written.
HSW_HOST_API void *vmk_HeapAllocZeroWithRA(vmk_HeapID heap, uint64_t size, const void *ra);
#define vmk_HeapAlloc(heap, size) vmk_HeapAllocWithRA((heap), (size), __builtin_return_address(0))
// Frees a block of the heap; a null block is ignored; a block of another heap
// is logged and returned to its own heap (VMK_INVALID_HEAP_ID: its own heap,
// not logged).
HSW_HOST_API void vmk_HeapFree(vmk_HeapID heap, void *block);
HSW_HOST_API VMK_ReturnStatus vmk_HeapGetStats(vmk_HeapID heap, vmk_HeapStats *out);
HSW_HOST_API const char *vmk_HeapGetName(vmk_HeapID heap);
// Writes one host-log line per live block (size and return address); the
// number of blocks reported.
HSW_HOST_API uint64_t vmk_HeapReportLeaks(vmk_HeapID heap);

// Number of heaps that exist (for tests: nothing left behind).
HSW_HOST_API uint32_t hsw_heap_count(void);
