// The heap and memory-pool statistics behind the DPA commands "show heap",
// "show heap usage", "dump heap trace" and "show mempool": copy functions
// that fill fixed records one heap or pool at a time, found again by name,
// so that no list lock is held while printing.
#pragma once
#include <cstdint>

#include "qk_heap.h"
#include "qk_mempool.h"

struct qk_dpa_heap_info_t {
    uint64_t objects;
    uint64_t object_bytes;
    uint64_t denied;
    uint64_t denied_bytes;
    uint64_t max_obj;    // the maximum given at creation ("MaxObj")
    uint64_t max_bytes;  // the byte limit in force ("Max")
    uint64_t min_bytes;  // the initial size ("Min")
    uint64_t null_ptrs;
    uint64_t bad_magic;
    uint64_t bad_redzone;
    uint64_t wrong_heap;
    char name[QK_HEAP_NAME_SIZE];  // in: the heap to find, or to start after
};

// The pool's counters in the order of its record; the table shows all but
// the objects per page and the page size.
struct qk_dpa_mempool_info_t {
    uint64_t objsize;
    uint64_t pagesize;
    uint64_t objs_per_page;
    uint64_t total_pages;
    uint64_t min;
    uint64_t max;
    uint64_t total_objects;
    uint64_t avail_objects;
    uint64_t lwm;
    uint64_t hwm;
    char name[QK_MEMPOOL_NAME_SIZE];  // in: the pool to start after ("" first)
};

void qk_dpa_copy_heap_info(const qk_heap_t *heap, qk_dpa_heap_info_t *info);
// 0; 2 without a record; 3 when no heap has the record's name.
int qk_dpa_get_heap_info(qk_dpa_heap_info_t *info);
// The heap after the one named (an empty or unknown name: the first): 0;
// 2 without a record; 3 after the last heap.
int qk_dpa_get_heap_info_next(qk_dpa_heap_info_t *info);
// The pool after the one named, as above.
int qk_dpa_get_mempool_info(qk_dpa_mempool_info_t *info);
// The next batch of up to 25 blocks of the heap named in the report (a
// count of 25 continues after the previous batch): 0, or 2 for a missing
// report, an empty name or an unknown heap.
int qk_dpa_get_heap_usage(qk_heap_usage_t *report);
