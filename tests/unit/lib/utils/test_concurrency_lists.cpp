// The keyed lists' locks give real mutual exclusion in the user world: four
// threads share one hash table and one entry pool.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "qk_hash.h"
#include "qk_heap.h"
#include "qk_list.h"
#include "qk_mempool.h"

// Has four threads add and remove keys in disjoint ranges of one table, then compares the buckets,
// single reads and the pool's counters with the known survivors. The shared state is thus the
// seven buckets and the pool, not the keys.
TEST(UtilsListsConcurrency, HashTableSharedByFourThreads)
{
    ASSERT_EQ(qk_heap_init(), 0);
    ASSERT_EQ(qk_mempool_init(), 0);
    ASSERT_EQ(qk_int32_list_init(), 0);
    qk_mempool_t *pool = qk_int32hash_mempool_create("shared", 4);
    qk_mempool_set_max(pool, 100000);
    qk_int32hash_tbl_t *t = qk_int32hash_tbl_create(qk_heap_infra(), 7, nullptr, 4, pool);
    ASSERT_NE(t, nullptr);
    const uint32_t per_thread = 5000;
    std::vector<std::thread> threads;
    for (uint32_t th = 0; th < 4; th++) {
        // Captures by value because th changes while the threads run.
        threads.emplace_back([=] {
            for (uint32_t i = 1; i <= per_thread; i++) {
                // Thread 0 uses keys 1 to 5000, thread 1 uses 5001 to 10000, and so on.
                uint32_t key = th * per_thread + i, v = key * 2;
                qk_int32hash_tbl_add(t, key, &v);
                if (i % 2 == 0)
                    qk_int32hash_tbl_remove(t, key);
            }
        });
    }
    for (auto &th : threads)
        th.join();
    uint32_t total = 0;
    for (uint32_t b = 0; b < t->count; b++)
        total += qk_int32_list_count(&t->buckets[b]);
    EXPECT_EQ(total, 4 * per_thread / 2);
    for (uint32_t key = 1; key <= 4 * per_thread; key++) {
        uint32_t v = 0;
        // Rebuilds the thread's i from the key: 5001 gives 1, odd and kept; 5000 gives 5000, even
        // and removed.
        bool kept = ((key - 1) % per_thread + 1) % 2 == 1;
        ASSERT_EQ(qk_int32hash_tbl_read(t, key, &v), kept ? 0 : 1) << key;
        if (kept) {
            ASSERT_EQ(v, key * 2);
        }
    }
    EXPECT_EQ(pool->total_objects - pool->avail_objects, total);
    // The table goes before the pool that supplied its entries.
    qk_int32hash_tbl_destroy(t);
    qk_mempool_destroy(pool);
    EXPECT_EQ(qk_int32_list_exit(), 0);
    EXPECT_EQ(qk_mempool_exit(0), 0);
    EXPECT_EQ(qk_heap_exit(1), 0);
}
