// Binary heap on the data path's heap.
#include <algorithm>
#include <queue>
#include <random>
#include <vector>

#include "qk_binheap.h"
#include "utils_lists_fixture.h"

namespace {

// Exercises a fixed-capacity min-heap of 32-bit key and value pairs, against hand-worked cases and
// against std::priority_queue. Heaps are allocated from the global qk_datapath_heap, so the
// fixture creates that before a test body runs and destroys it afterwards. A test that leaves a
// heap allocated fails in TearDown even when its own checks pass. Damage done on purpose, to the
// check word or the global pointer, has to be undone before the test ends.
class BinHeap : public UtilsLists {
protected:
    void SetUp() override
    {
        UtilsLists::SetUp();
        qk_datapath_heap = qk_heap_create("datapath", 20480, 1 << 24);
        ASSERT_NE(qk_datapath_heap, nullptr);
    }
    void TearDown() override
    {
        EXPECT_EQ(qk_heap_destroy(qk_datapath_heap, 0), 0) << "every heap block freed";
        qk_datapath_heap = nullptr;
        UtilsLists::TearDown();
    }
};

TEST_F(BinHeap, CapacityOrderAndTies)
{
    qk_bheap_t *h = qk_create_bheap(4);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(validate_bheap(h), 1);
    // A block takes 20 bytes plus 8 per unit of capacity: 20 + 8 * 4 = 52.
    EXPECT_EQ(qk_heap_object_get_size(qk_datapath_heap, h), 20u + 8 * 4);
    EXPECT_EQ(qk_add_bheap(h, 1, 1), 1);
    EXPECT_EQ(qk_add_bheap(h, 2, 2), 1);
    EXPECT_EQ(qk_add_bheap(h, 3, 3), 1);
    EXPECT_EQ(qk_add_bheap(h, 4, 4), 0) << "at most capacity - 1 elements";
    qk_destroy_bheap(h);

    h = qk_create_bheap(8);
    for (uint32_t k : {5u, 3u, 8u, 3u})
        ASSERT_EQ(qk_add_bheap(h, k, k * 10), 1);
    std::vector<uint32_t> out;
    uint32_t key, value;
    while (qk_peek_bheap(h, &key, &value)) {
        out.push_back(key);
        EXPECT_EQ(value, key * 10);
        EXPECT_EQ(qk_delmin_bheap(h), 1);
    }
    EXPECT_EQ(out, (std::vector<uint32_t>{3, 3, 5, 8}));
    EXPECT_EQ(h->adds, 4u);
    EXPECT_EQ(h->deletes, 4u);
    EXPECT_EQ(qk_delmin_bheap(h), 0);
    // The 99 would show a write to the output: a peek at an empty heap returns 0 and leaves key
    // alone.
    key = value = 99;
    EXPECT_EQ(qk_peek_bheap(h, &key, &value), 0);
    EXPECT_EQ(key, 99u);

    // Equal keys: the earlier one stays at the root. Keys compare unsigned.
    ASSERT_EQ(qk_add_bheap(h, 7, 'a'), 1);
    ASSERT_EQ(qk_add_bheap(h, 7, 'b'), 1);
    ASSERT_EQ(qk_peek_bheap(h, &key, &value), 1);
    EXPECT_EQ(value, uint32_t('a'));
    ASSERT_EQ(qk_add_bheap(h, 0xFFFFFFFF, 0), 1);
    ASSERT_EQ(qk_add_bheap(h, 1, 0), 1);
    ASSERT_EQ(qk_peek_bheap(h, &key, &value), 1);
    EXPECT_EQ(key, 1u);
    qk_destroy_bheap(h);

    // A removal between two children of equal key moves the right one up.
    h = qk_create_bheap(8);
    // After the four adds the 5s are the root's children and 9 sits below 'L'. Removing 1 leaves 9
    // to be placed from the root; on the tie the right child is promoted, so 'R' comes out
    // although 'L' was added first.
    for (auto [k, v] : {std::pair{1u, 'x'}, {5u, 'L'}, {5u, 'R'}, {9u, 'z'}})
        ASSERT_EQ(qk_add_bheap(h, k, uint32_t(v)), 1);
    ASSERT_EQ(qk_delmin_bheap(h), 1);
    ASSERT_EQ(qk_peek_bheap(h, &key, &value), 1);
    EXPECT_EQ(key, 5u);
    EXPECT_EQ(value, uint32_t('R'));
    qk_destroy_bheap(h);
}

TEST_F(BinHeap, CheckWordGuardsEveryOperation)
{
    qk_bheap_t *h = qk_create_bheap(0x100);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->check, (0x100u << 16) ^ static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h)));
    // The documented example: capacity 0x100 at low address bits 0x00401000.
    EXPECT_EQ((0x100u << 16) ^ 0x00401000u, 0x01401000u);

    ASSERT_EQ(qk_add_bheap(h, 1, 1), 1);
    uint32_t saved = h->check;
    // One flipped bit is enough for a refusal. The saved word must go back later, or the block
    // stays allocated and TearDown fails.
    h->check ^= 1;
    uint32_t k, v;
    EXPECT_EQ(validate_bheap(h), 0);
    EXPECT_EQ(qk_add_bheap(h, 2, 2), 0);
    EXPECT_EQ(qk_peek_bheap(h, &k, &v), 0);
    EXPECT_EQ(qk_delmin_bheap(h), 0);
    uint32_t objects = qk_datapath_heap->objects;
    qk_destroy_bheap(h);
    EXPECT_EQ(qk_datapath_heap->objects, objects) << "a damaged heap is not freed";
    h->check = saved;
    qk_destroy_bheap(h);
    EXPECT_EQ(qk_datapath_heap->objects, objects - 1);
    EXPECT_EQ(qk_bh_unit_test(), -1);
    EXPECT_EQ(validate_bheap(nullptr), 0);
}

TEST_F(BinHeap, MatchesPriorityQueueOnRandomWork)
{
    // A heap holds capacity - 1 elements, so 513 gives room for the 512 the loop allows.
    qk_bheap_t *h = qk_create_bheap(513);
    ASSERT_NE(h, nullptr);
    std::priority_queue<uint32_t, std::vector<uint32_t>, std::greater<>> ref;
    std::mt19937 rng(7);
    for (int i = 0; i < 20000; i++) {
        // About two draws in three add, so the heap drifts up to 512 elements; at that size a draw
        // removes instead.
        if (rng() % 3 && ref.size() < 512) {
            uint32_t key = rng() % 1000;
            ASSERT_EQ(qk_add_bheap(h, key, i), 1);
            ref.push(key);
        } else if (!ref.empty()) {
            uint32_t key, value;
            ASSERT_EQ(qk_peek_bheap(h, &key, &value), 1);
            ASSERT_EQ(key, ref.top());
            ASSERT_EQ(qk_delmin_bheap(h), 1);
            ref.pop();
        }
        ASSERT_EQ(h->size, ref.size());
    }
    qk_destroy_bheap(h);
}

TEST_F(BinHeap, RefusedByTheHeap)
{
    qk_heap_t *saved = qk_datapath_heap;
    qk_datapath_heap = qk_heap_create("tiny", 1024, 100);
    EXPECT_EQ(qk_create_bheap(100), nullptr);
    // 20 + 8 * 0xFFFFFFFF cut to 32 bits is 12, so a wrapped size would pass for a tiny request.
    EXPECT_EQ(qk_create_bheap(0xFFFFFFFF), nullptr);
    qk_heap_destroy(qk_datapath_heap, 1);
    qk_datapath_heap = saved;
}

}  // namespace
