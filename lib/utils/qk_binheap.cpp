// Binary heap.
#include "qk_binheap.h"

#include "qk_build.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

#if !QK_BUILD_DATAPATH
// The user world has no data-path heap: its binary heaps come from the
// default heap. The data path defines its own (modules/qssnet).
qk_heap_t *qk_datapath_heap;

// The daemon's table has no row for the binary heap: its flag word lives here.
uint32_t qk_debug_print_qk_bheap = QKDEBUG_DEFAULT_FLAGS;
#endif

namespace {

inline uint32_t check_word(const qk_bheap_t *heap, uint32_t capacity)
{
    return capacity << 16 ^ static_cast<uint32_t>(reinterpret_cast<uintptr_t>(heap));
}

}  // namespace

qk_bheap_t *qk_create_bheap(uint32_t capacity)
{
    if (capacity > (UINT32_MAX - sizeof(qk_bheap_t)) / sizeof(qk_bheap_slot_t))
        return nullptr;
    uint32_t bytes = sizeof(qk_bheap_t) + capacity * sizeof(qk_bheap_slot_t);
    auto *heap = static_cast<qk_bheap_t *>(qk_heap_alloc(qk_datapath_heap, bytes));
    if (!heap)
        return nullptr;
    heap->capacity = capacity;
    heap->size = 0;
    heap->adds = 0;
    heap->deletes = 0;
    heap->check = check_word(heap, capacity);
    return heap;
}

int validate_bheap(const qk_bheap_t *heap)
{
    return heap && heap->check == check_word(heap, heap->capacity);
}

int qk_peek_bheap(const qk_bheap_t *heap, uint32_t *key, uint32_t *value)
{
    if (!validate_bheap(heap) || heap->size == 0 || !key || !value)
        return 0;
    *key = heap->slots[1].key;
    *value = heap->slots[1].value;
    return 1;
}

int qk_add_bheap(qk_bheap_t *heap, uint32_t key, uint32_t value)
{
    if (!validate_bheap(heap))
        return 0;
    uint32_t s = heap->size + 1;
    if (s >= heap->capacity) {
        QK_LOG(qk_debug_print_qk_bheap, QKDEBUG_DEBUG, "%s limit reached cs: %u, ms: %u\n", "qk_add_bheap", s,
               heap->capacity);
        return 0;
    }
    uint32_t hole = s;
    while (hole > 1 && key < heap->slots[hole / 2].key) {
        QK_LOG(qk_debug_print_qk_bheap, QKDEBUG_DEBUG, "Move pos:%u/key:%u down to pos: %u\n", hole / 2,
               heap->slots[hole / 2].key, hole);
        heap->slots[hole] = heap->slots[hole / 2];
        hole /= 2;
    }
    QK_LOG(qk_debug_print_qk_bheap, QKDEBUG_DEBUG, "Insert key:%u at pos: %u size: %u\n", key, hole, s);
    heap->slots[hole] = {key, value};
    heap->size = s;
    heap->adds++;
    return 1;
}

int qk_delmin_bheap(qk_bheap_t *heap)
{
    if (!validate_bheap(heap) || heap->size == 0)
        return 0;
    qk_bheap_slot_t last = heap->slots[heap->size];
    uint32_t size = --heap->size;
    uint32_t hole = 1;
    while (2 * hole + 1 <= size) {
        uint32_t l = 2 * hole, r = l + 1;
        uint32_t child = heap->slots[r].key <= heap->slots[l].key ? r : l;
        if (last.key <= heap->slots[child].key)
            break;
        heap->slots[hole] = heap->slots[child];
        hole = child;
    }
    if (2 * hole == size && last.key > heap->slots[2 * hole].key) {
        heap->slots[hole] = heap->slots[2 * hole];
        hole = 2 * hole;
    }
    heap->slots[hole] = last;
    heap->deletes++;
    return 1;
}

void qk_destroy_bheap(qk_bheap_t *heap)
{
    if (!validate_bheap(heap))
        return;
    heap->check = 0;
    qk_heap_free(qk_datapath_heap, heap);
}

int qk_bh_unit_test(void) { return -1; }
