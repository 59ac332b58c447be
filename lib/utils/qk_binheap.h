// Binary heap: a fixed-capacity priority queue of (key, value) pairs of
// unsigned 32-bit numbers, smallest key at the root, in one block of the data
// path's heap. A check word guards every operation against stale or foreign
// pointers. No lock inside: the user serialises the calls on one heap.
#pragma once
#include <cstddef>
#include <cstdint>

#include "qk_heap.h"

struct qk_bheap_slot_t {
    uint32_t key;
    uint32_t value;
};
static_assert(sizeof(qk_bheap_slot_t) == 8);

struct qk_bheap_t {
    uint32_t check;     // (capacity << 16) ^ low 32 bits of the heap's address; 0 after destroy
    uint32_t capacity;  // slots; at most capacity - 1 elements
    uint32_t size;
    uint32_t adds;
    uint32_t deletes;
    qk_bheap_slot_t slots[];  // slot 0 unused; children of i at 2i and 2i + 1
};
static_assert(sizeof(qk_bheap_t) == 20);

// The data path's main heap "datapath": null until the data path's heap
// initialisation sets it (the data-path module defines it at its root,
// modules/qssnet/qk_datapath_heap.cpp; the user-world build here, null).
// Binary heaps are allocated on it.
extern qk_heap_t *qk_datapath_heap;

qk_bheap_t *qk_create_bheap(uint32_t capacity);
int validate_bheap(const qk_bheap_t *heap);
int qk_peek_bheap(const qk_bheap_t *heap, uint32_t *key, uint32_t *value);
int qk_add_bheap(qk_bheap_t *heap, uint32_t key, uint32_t value);
int qk_delmin_bheap(qk_bheap_t *heap);
void qk_destroy_bheap(qk_bheap_t *heap);
int qk_bh_unit_test(void);
