// Named heaps: variable-size blocks with a header in front, a red-zone word
// behind, a byte limit, and checks of every block handed back.
#pragma once
#include <cstddef>
#include <cstdint>

#include "qk_lock.h"
#include "qk_platform.h"

inline constexpr uint32_t QK_HEAP_NAME_SIZE = 16;
inline constexpr uint32_t QK_HEAP_BLOCKMAGIC = 0xab1234cd;
inline constexpr uint32_t QK_HEAP_REDZONE = 0xfd0110df;
inline constexpr uint32_t QK_HEAP_TRACE_DEPTH = 7;
inline constexpr uint32_t QK_HEAP_CALLER_SIZE = 64;
#define QK_HEAP_NULL nullptr

// The "infra" heap of the utility library itself.
inline constexpr uint32_t QK_HEAP_INFRA_INITIAL = 20480;
inline constexpr uint32_t QK_HEAP_INFRA_MAX = 1024000;

struct qk_heap_block_t;

// The user world keeps freed blocks of up to QK_HEAP_CACHE_MAX_BLOCK bytes
// (backend size) on per-heap lists of 64-byte size classes, at most
// QK_HEAP_CACHE_BYTES a heap, and hands them out again without the backend.
inline constexpr uint32_t QK_HEAP_CACHE_CLASS = 64;
inline constexpr uint32_t QK_HEAP_CACHE_MAX_BLOCK = 4096;
inline constexpr uint32_t QK_HEAP_CACHE_CLASSES = QK_HEAP_CACHE_MAX_BLOCK / QK_HEAP_CACHE_CLASS;
inline constexpr uint32_t QK_HEAP_CACHE_BYTES = 65536;

struct qk_heap_t {
    qk_heap_t *next;
    qk_heap_t **prev;      // previous element's next field, or the list head
    uint32_t objects;      // blocks allocated
    uint32_t bytes;        // requested bytes allocated (headers not counted)
    uint32_t denied;       // allocations refused
    uint32_t denied_bytes;
    uint32_t max_obj;      // the byte limit given at creation ("MaxObj")
    uint32_t max_bytes;    // byte limit
    uint32_t min_bytes;    // initial size given at creation ("Min")
    char name[QK_HEAP_NAME_SIZE];
    uint64_t null_ptrs;    // frees of a null pointer
    uint64_t bad_magic;
    uint64_t bad_redzone;
    uint64_t wrong_heap;
    qk_spinlock_t lock;    // counters and block list
    qk_platform_heap_t backend;
    qk_heap_block_t *blocks;  // newest first
    // Freed blocks kept for reuse (under lock), linked through their next field.
    qk_heap_block_t *cache[QK_HEAP_CACHE_CLASSES];
    uint32_t cache_bytes;
    // The lock's bias (qk_heap.cpp): the thread that takes the heap without
    // the lock, 0 before the first take, 1 once another thread ended it.
    uintptr_t bias;
    uint32_t bias_in;     // 1 while that thread is inside
    uint32_t bias_ended;  // set, under the lock, by the thread that ends it
};

// The header in front of every block.
struct qk_heap_block_t {
    qk_heap_block_t *next;
    qk_heap_block_t **prev;  // previous block's next field, or the heap's blocks field
    uint32_t magic;
    uint32_t size;           // requested size
    qk_heap_t *heap;         // owner
    uint32_t line;
    char caller[QK_HEAP_CALLER_SIZE];  // always terminated
    void *trace[QK_HEAP_TRACE_DEPTH];
    uint32_t trace_count;
};
static_assert(sizeof(qk_heap_block_t) == 168);

// Bytes a back-end block takes for an allocation of n bytes.
inline constexpr uint64_t qk_heap_block_bytes(uint32_t n)
{
    return n < 4 ? sizeof(qk_heap_block_t) + 8
                 : sizeof(qk_heap_block_t) + (((uint64_t)n + 3) & ~3ull) + 4;
}

// One record of the heap usage report.
struct qk_heap_usage_record_t {
    uint32_t size;
    uint32_t line;
    char caller[QK_HEAP_CALLER_SIZE];
    void *trace[QK_HEAP_TRACE_DEPTH];
    char heap_name[QK_HEAP_NAME_SIZE];
    void *reserved;  // not touched by qk_dump_heap_info
};
static_assert(sizeof(qk_heap_usage_record_t) == 152);

inline constexpr uint32_t QK_HEAP_USAGE_RECORDS = 25;

// The usage report filled by qk_dump_heap_info. count is input and output:
// above 24 on input continues the walk where the previous call stopped.
struct qk_heap_usage_t {
    uint32_t count;
    uint8_t head_reserved[12];
    qk_heap_usage_record_t records[QK_HEAP_USAGE_RECORDS];
    char name[QK_HEAP_NAME_SIZE];  // the heap asked about (filled by the caller)
};
static_assert(offsetof(qk_heap_usage_t, name) == 3816);
static_assert(sizeof(qk_heap_usage_t) == 3832);

// The heap-usage lock (rank 4), made by qk_heap_init: callers that page
// through qk_dump_heap_info hold it so one dump runs at a time.
extern qk_spinlock_t qk_heap_usage_lock;

int qk_heap_init(void);
int qk_heap_exit(int force);

qk_heap_t *qk_heap_create(const char *name, uint32_t initial_bytes, uint32_t max_bytes);
int qk_heap_destroy(qk_heap_t *heap, int force);

void *qk_heap_alloc_internal(qk_heap_t *heap, uint32_t size, const char *caller, uint32_t line);
#define qk_heap_alloc(heap, size) qk_heap_alloc_internal((heap), (size), __func__, __LINE__)
// The same with the block's bytes zero. A large block is taken zero from the
// backend and its pages are not written until used.
void *qk_heap_alloc_zero_internal(qk_heap_t *heap, uint32_t size, const char *caller, uint32_t line);
#define qk_heap_alloc_zero(heap, size) qk_heap_alloc_zero_internal((heap), (size), __func__, __LINE__)
void *qk_heap_alloc_wait(qk_heap_t *heap, uint32_t size);
// Clears n bytes at p, writing only the pages that do not already read zero,
// so a reset of a block that is still as qk_heap_alloc_zero gave it leaves
// its pages untouched.
void qk_heap_clear(void *p, size_t n);
void qk_heap_free(qk_heap_t *heap, void *ptr);

// 0 when the block is sound and owned by the heap, 1 otherwise (counted).
int qk_heap_pointer_check(qk_heap_t *heap, void *ptr);
uint32_t qk_heap_object_get_size(qk_heap_t *heap, void *ptr);
uint32_t qk_heap_get_bytes_used_internal(qk_heap_t *heap);

qk_heap_t *qk_heap_find(const char *name);
qk_heap_t *qk_heap_find_next(qk_heap_t *heap);
// The "infra" heap, null outside qk_heap_init .. qk_heap_exit.
qk_heap_t *qk_heap_infra(void);

int qk_heap_list_heaps(void);
int qk_heap_dump_trace(const char *name, uint32_t skip, uint32_t count);
void qk_dump_heap_info(qk_heap_t *heap, qk_heap_usage_t *report);

int qk_heap_enable_tracing(void);
int qk_heap_disable_tracing(void);
int qk_heap_is_trace_enabled(void);
