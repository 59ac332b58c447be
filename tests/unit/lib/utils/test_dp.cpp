// What only the data-path build does: its locks, their lock-count reports,
// and the routes of its messages.
#include <gtest/gtest.h>

#include "dp_platform_double.h"
#include "qk_addr.h"
#include "qk_heap.h"
#include "qk_log.h"
#include "qk_mempool.h"
#include "qkdebug_flags.h"

namespace {

// The back-end heap is asked for the heap's sizes plus its own record; sizes
// near 4 GiB stay at the largest size instead of wrapping to a tiny heap.
TEST(DataPath, BackendHeapSizesDoNotWrap)
{
    dp_double_reset();
    ASSERT_EQ(qk_heap_init(), 0);
    auto &d = dp_double();
    // Each size handed to the back end is expected to be larger than the requested one by this
    // record.
    const uint32_t rec = (uint32_t)sizeof(qk_heap_t);
    qk_heap_t *small = qk_heap_create("small", 100, 1000);
    qk_heap_t *huge = qk_heap_create("huge", UINT32_MAX - 1, UINT32_MAX - 1);
    ASSERT_NE(small, nullptr);
    ASSERT_NE(huge, nullptr);
    using S = std::pair<uint32_t, uint32_t>;
    ASSERT_EQ(d.heap_sizes.size(), 3u);  // infra, small, huge
    EXPECT_EQ(d.heap_sizes[0], S(QK_HEAP_INFRA_INITIAL + rec, QK_HEAP_INFRA_MAX + rec));
    EXPECT_EQ(d.heap_sizes[1], S(100 + rec, 1000 + rec));
    // UINT32_MAX - 1 plus a record of more than one byte would wrap to a small number; both sizes
    // must stop at UINT32_MAX instead.
    EXPECT_EQ(d.heap_sizes[2], S(UINT32_MAX, UINT32_MAX));
    // Only the back end's size is clamped; the heap keeps the limit it was asked for.
    EXPECT_EQ(huge->max_bytes, UINT32_MAX - 1);
    qk_heap_destroy(small, 0);
    qk_heap_destroy(huge, 0);
    EXPECT_EQ(qk_heap_exit(0), 0);
}

// Checks the platform double's records: first which locks the modules create and with what rank,
// then the lock-count reports made by one allocation and one release on a heap and on a pool.
TEST(DataPath, LocksAreNamedRankedAndEveryTakeIsReported)
{
    dp_double_reset();
    ASSERT_EQ(qk_heap_init(), 0);
    ASSERT_EQ(qk_mempool_init(), 0);
    auto &d = dp_double();
    using P = std::pair<std::string, uint32_t>;
    // heap list, then infra's own lock, then the heap-usage lock; the pool list.
    EXPECT_EQ(d.locks_created, (std::vector<P>{{"hsw_qk_spin_lock_init", 11},
                                               {"hsw_qk_spin_lock_init", 11},
                                               {"hsw_qk_spin_lock_init", 4},
                                               {"hsw_qk_spin_lock_init", 11}}));
    qk_spinlock_t l;
    ASSERT_EQ(qk_spin_hash_lock_init(&l, 10), 0);
    EXPECT_EQ(d.locks_created.back(), P("hsw_qk_spin_hash_lock_init", 10));
    qk_spin_lock_destroy(&l);

    qk_heap_t *h = qk_heap_create("h", 0, 1000);
    qk_mempool_t *mp = qk_mempool_create("p", 16);
    // Four locks from the two init calls, the hash lock, and one each for the heap and the pool.
    // The list records creations, so destroying the hash lock did not shorten it.
    EXPECT_EQ(d.locks_created.size(), 7u);
    // Recording covers just the four calls below, so creation and teardown add no events.
    d.record_lock_events = true;
    void *b = qk_heap_alloc(h, 8);
    qk_heap_free(h, b);
    void *o = qk_mempool_alloc(mp);
    qk_mempool_free(mp, o);
    d.record_lock_events = false;
    // Four calls, each with one take and one release.
    ASSERT_EQ(d.lock_events.size(), 8u);
    int balance = 0;
    for (auto &e : d.lock_events) {
        EXPECT_EQ(e.rank, 11u);
        balance += e.delta;
        // Checked after each event, so a release reported ahead of its take fails even though the
        // final sum would still be zero.
        EXPECT_GE(balance, 0);
    }
    EXPECT_EQ(balance, 0);
    EXPECT_EQ(d.lock_events[0].function, "qk_heap_alloc_common");
    // Two events per call put the start of the third call, the pool allocation, at index 4.
    EXPECT_EQ(d.lock_events[4].function, "qk_mempool_alloc");

    qk_mempool_destroy(mp);
    qk_heap_destroy(h, 0);
    EXPECT_EQ(qk_mempool_exit(0), 0);
    EXPECT_EQ(qk_heap_exit(0), 0);
    EXPECT_EQ(d.locks_live, 0);
    EXPECT_EQ(d.heaps_live, 0);
    EXPECT_EQ(d.pages_live, 0);
}

TEST(DataPath, LockCreationFailureFailsTheCreation)
{
    dp_double_reset();
    ASSERT_EQ(qk_heap_init(), 0);
    // Set after the init call, so that the failure meets the new heap's lock and not one that the
    // module creates for itself.
    dp_double().fail_lock_creates = 1;
    EXPECT_EQ(qk_heap_create("nolock", 0, 100), nullptr);
    EXPECT_EQ(dp_double().heaps_live, 1);  // only infra's back end is left
    ASSERT_EQ(qk_mempool_init(), 0);
    dp_double().fail_lock_creates = 1;
    EXPECT_EQ(qk_mempool_create("nolock", 16), nullptr);
    // The refused pool must not leave any page behind.
    EXPECT_EQ(dp_double().pages_live, 0);
    qk_mempool_exit(0);
    qk_heap_exit(0);
    EXPECT_EQ(dp_double().heaps_live, 0);
}

TEST(DataPath, MessageRoutes)
{
    dp_double_reset();
    auto &d = dp_double();
    uint32_t word = 0xFF;
    QK_LOG(word, QKDEBUG_ERROR, "plain %d", 1);
    QK_PORTLOG(word, QKDEBUG_INFO, 60, "port");
    qkprint_hex((const uint8_t *)"ab", 2, 0, 0);  // the utilities' quiet route
    qk_print("printed %s\n", "line");
    // Four calls but three entries: the qk_print line goes to the host log, checked last.
    ASSERT_EQ(d.log.size(), 3u);
    EXPECT_EQ(d.log[0].route, QK_LOG_ROUTE_EVENT);
    EXPECT_EQ(d.log[0].module, 1u);
    EXPECT_EQ(d.log[0].level, 1u);
    EXPECT_EQ(d.log[0].text, "plain 1");
    EXPECT_EQ(d.log[1].route, QK_LOG_ROUTE_PORT);
    EXPECT_EQ(d.log[1].ltl, 60u);
    EXPECT_EQ(d.log[2].route, QK_LOG_ROUTE_EVENT_QUIET);
    EXPECT_EQ(d.log[2].module, 2u);
    EXPECT_EQ(d.host_log, (std::vector<std::string>{"printed line\n"}));
}

}  // namespace
