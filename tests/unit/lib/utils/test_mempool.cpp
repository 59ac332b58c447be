// Memory pools, in the build this binary links.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <vector>

#include "qk_mempool.h"
#include "utils_support.h"

#if QK_BUILD_DATAPATH
#include "dp_platform_double.h"
#endif

namespace {

class Pool : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(qk_mempool_init(), 0); }
    void TearDown() override
    {
        while (qk_mempool_t *mp = qk_mempool_find_next(nullptr))
            qk_mempool_destroy(mp);
        EXPECT_EQ(qk_mempool_exit(0), 0);
    }
    utils_capture cap;
};

TEST_F(Pool, ObjectSizeAdjustmentAndObjectsPerPage)
{
    EXPECT_EQ(qk_mempool_adjust_object_size(1), 16u);
    EXPECT_EQ(qk_mempool_adjust_object_size(7), 16u);
    EXPECT_EQ(qk_mempool_adjust_object_size(8), 16u);
    EXPECT_EQ(qk_mempool_adjust_object_size(16), 16u);
    EXPECT_EQ(qk_mempool_adjust_object_size(17), 32u);
    // A 32-byte page header; a remainder of exactly one object stays unused.
    const struct {
        uint32_t size, per_page;
    } cases[] = {{16, 253}, {48, 84}, {64, 63}, {528, 7}, {4000, 1}};
    for (auto c : cases) {
        qk_mempool_t *mp = qk_mempool_create("carve", c.size);
        ASSERT_NE(mp, nullptr);
        void *o = qk_mempool_alloc(mp);
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(mp->total_objects, c.per_page) << c.size;
        EXPECT_EQ(mp->total_pages, 1u);
        qk_mempool_free(mp, o);
        qk_mempool_destroy(mp);
    }
}

TEST_F(Pool, FirstAllocationAddsOnePageAndMaxOnlyStopsTheNext)
{
    qk_mempool_t *mp = qk_mempool_create("small", 16);
    ASSERT_NE(mp, nullptr);
    EXPECT_EQ(mp->total_pages, 0u);
    EXPECT_EQ(mp->max, 3072u);
    EXPECT_EQ(mp->lwm, 8u);
    ASSERT_EQ(qk_mempool_set_max(mp, 10), 0);
    std::set<void *> got;
    void *first = qk_mempool_alloc(mp);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, mp->pages->first);
    got.insert(first);
    cap.clear();
    qk_mempool_list_pools();
    auto lines = cap.printed();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "      Pool Name  OSize  Pages    Min    Max    LWM    HWM  Total  Avail\n");
    EXPECT_EQ(lines[1], "          small     16      1      0     10      8      0    253    252\n");
    for (;;) {
        void *o = qk_mempool_alloc(mp);
        if (!o)
            break;
        EXPECT_TRUE(got.insert(o).second);
    }
    EXPECT_EQ(got.size(), 253u);
    EXPECT_EQ(mp->total_pages, 1u);
    for (void *o : got)
        qk_mempool_free(mp, o);
    EXPECT_EQ(mp->avail_objects, 253u);
}

TEST_F(Pool, FreedObjectsAreReusedLast)
{
    qk_mempool_t *mp = qk_mempool_create("fifo", 24);
    void *a = qk_mempool_alloc(mp);
    qk_mempool_free(mp, a);
    void *b = qk_mempool_alloc(mp);
    EXPECT_NE(b, a);
    EXPECT_EQ((uint8_t *)b, (uint8_t *)a + 32);
    qk_mempool_free(mp, b);
}

// Batches: as many objects as the pool can give (adding pages up to its
// maximum) under one lock, given back in order; objects of a new page start
// zeroed.
TEST_F(Pool, BatchesTakeWhatThePoolHasAndReturnInOrder)
{
    qk_mempool_t *mp = qk_mempool_create("batch", 1000);
    ASSERT_NE(mp, nullptr);
    uint32_t per_page = mp->objs_per_page;
    ASSERT_EQ(qk_mempool_set_max(mp, 2 * per_page), 0);
    void *objs[64];
    ASSERT_LE(2 * per_page + 1, 64u);
    uint32_t got = qk_mempool_alloc_batch(mp, objs, 2 * per_page + 1);
    EXPECT_EQ(got, 2 * per_page);
    EXPECT_EQ(mp->total_pages, 2u);
    EXPECT_EQ(mp->avail_objects, 0u);
    for (uint32_t i = 0; i < got; i++) {
        const uint8_t *b = static_cast<const uint8_t *>(objs[i]);
        EXPECT_EQ(*std::max_element(b, b + 1000), 0) << i;
    }
    EXPECT_EQ(qk_mempool_alloc_batch(mp, objs + got, 1), 0u);
    qk_mempool_free_batch(mp, objs, got);
    EXPECT_EQ(mp->avail_objects, got);
    void *again[64];
    ASSERT_EQ(qk_mempool_alloc_batch(mp, again, got), got);
    for (uint32_t i = 0; i < got; i++)
        EXPECT_EQ(again[i], objs[i]) << i;
    qk_mempool_free_batch(mp, again, got);
    qk_mempool_free_batch(mp, again, 0);
    EXPECT_EQ(mp->avail_objects, got);
}

// Objects returned first are taken again before those freed earlier, in
// their order, whether the free list held objects or was empty.
TEST_F(Pool, ObjectsReturnedFirstAreTakenFirst)
{
    qk_mempool_t *mp = qk_mempool_create("first", 1000);
    ASSERT_NE(mp, nullptr);
    ASSERT_EQ(qk_mempool_set_max(mp, mp->objs_per_page), 0);
    void *o[3];
    ASSERT_GE(mp->objs_per_page, 3u);
    ASSERT_EQ(qk_mempool_alloc_batch(mp, o, 3), 3u);
    void *rest[64];
    uint32_t n_rest = qk_mempool_alloc_batch(mp, rest, 64);
    ASSERT_EQ(mp->avail_objects, 0u);

    // Onto a list that holds an object.
    qk_mempool_free(mp, o[0]);
    void *first[] = {o[1], o[2]};
    qk_mempool_free_batch_first(mp, first, 2);
    EXPECT_EQ(mp->avail_objects, 3u);
    EXPECT_EQ(qk_mempool_alloc(mp), o[1]);
    EXPECT_EQ(qk_mempool_alloc(mp), o[2]);
    EXPECT_EQ(qk_mempool_alloc(mp), o[0]);
    EXPECT_EQ(qk_mempool_alloc(mp), nullptr);

    // Onto an empty list: what is freed after them comes after them.
    qk_mempool_free_batch_first(mp, first, 2);
    qk_mempool_free(mp, o[0]);
    void *got[3];
    ASSERT_EQ(qk_mempool_alloc_batch(mp, got, 3), 3u);
    EXPECT_EQ(got[0], o[1]);
    EXPECT_EQ(got[1], o[2]);
    EXPECT_EQ(got[2], o[0]);
    EXPECT_EQ(mp->avail_objects, 0u);

    qk_mempool_free_batch(mp, got, 3);
    qk_mempool_free_batch(mp, rest, n_rest);
    EXPECT_EQ(mp->avail_objects, mp->total_objects);
}

TEST_F(Pool, LimitSetters)
{
    qk_mempool_t *mp = qk_mempool_create("limits", 32);
    EXPECT_EQ(qk_mempool_set_lwm(mp, 4), -1);  // hwm is 0
    EXPECT_TRUE(cap.logged("qk_mempool_set_lwm(4) hwm 0 max 3072"));
    EXPECT_EQ(qk_mempool_set_hwm(mp, 7), -1);  // below lwm 8
    EXPECT_EQ(qk_mempool_set_hwm(mp, 16), 0);
    EXPECT_EQ(qk_mempool_set_lwm(mp, 4), 0);
    EXPECT_EQ(qk_mempool_set_min(mp, 5), 0);
    EXPECT_EQ(qk_mempool_set_max(mp, 0), -1);
    EXPECT_TRUE(cap.logged("qk_mempool_set_max(0) min 5"));
    EXPECT_EQ(mp->max, 3072u);
    EXPECT_EQ(qk_mempool_set_min(mp, 4000), -1);
    EXPECT_EQ(qk_mempool_set_hwm(mp, 4000), -1);

    auto cb = [](qk_mempool_t *, void *) {};
    int tag;
    EXPECT_EQ(qk_mempool_register_notify(mp, nullptr, nullptr), -1);
    EXPECT_EQ(qk_mempool_register_notify(mp, cb, &tag), 0);
    EXPECT_EQ(qk_mempool_register_notify(mp, cb, &tag), -1);
    EXPECT_EQ(qk_mempool_unregister_notify(mp, cb, nullptr), -1);
    EXPECT_EQ(mp->notify, nullptr);  // cleared in every case
    auto other = [](qk_mempool_t *, void *) {};
    EXPECT_EQ(qk_mempool_register_notify(mp, cb, &tag), 0);
    EXPECT_EQ(qk_mempool_unregister_notify(mp, other, &tag), -1) << "another callback";
    EXPECT_EQ(mp->notify_data, nullptr);
    EXPECT_EQ(qk_mempool_register_notify(mp, cb, &tag), 0);
    EXPECT_EQ(qk_mempool_unregister_notify(mp, cb, &tag), 0);
    EXPECT_EQ(qk_mempool_maint(), 0);
}

TEST_F(Pool, NamesAndExit)
{
    qk_mempool_t *mp = qk_mempool_create("named", 32);
    EXPECT_EQ(qk_mempool_create("named", 64), nullptr);
    EXPECT_TRUE(cap.logged("Memory pool named already exists; can't create"));
    EXPECT_EQ(qk_mempool_create("sixteen-chars-xx", 16), nullptr);
    EXPECT_EQ(qk_mempool_create("zero", 0), nullptr);
    qk_mempool_t *other = qk_mempool_create("other", 32);
    EXPECT_EQ(qk_mempool_find("named"), mp);
    EXPECT_EQ(qk_mempool_find_next(nullptr), other);
    EXPECT_EQ(qk_mempool_find_next(other), mp);
    EXPECT_EQ(qk_mempool_find_next(mp), nullptr);

    EXPECT_EQ(qk_mempool_exit(1), 0);  // leaves the pools in place
    EXPECT_EQ(qk_mempool_find("named"), mp);
    cap.clear();
    EXPECT_EQ(qk_mempool_exit(0), -1);
    EXPECT_TRUE(cap.logged("mempool_exit: Memory pools still exist!"));
    EXPECT_TRUE(cap.logged("Memory pool named, pages 0, objects 0"));
}

TEST_F(Pool, DestroyReportsOutstandingObjectsAndReleasesEveryPage)
{
    qk_mempool_t *mp = qk_mempool_create("leaky", 512);
    qk_mempool_prealloc(mp, 20);  // 7 a page: 3 pages
    EXPECT_EQ(mp->total_pages, 3u);
    EXPECT_EQ(mp->total_objects, 21u);
    void *o = qk_mempool_alloc(mp);
    (void)o;
    cap.clear();
    EXPECT_EQ(qk_mempool_destroy(mp), 0);
    EXPECT_EQ(cap.asserts().at(0), "qk_mempool_destroy: mp->avail_objects == mp->total_objects");
    EXPECT_TRUE(cap.printed_line("Memory pool name leaky"));
    EXPECT_TRUE(cap.printed_line("Memory pool 21 has 20 unfreed objects"));
    EXPECT_EQ(qk_mempool_find("leaky"), nullptr);
#if QK_BUILD_DATAPATH
    EXPECT_EQ(dp_double().pages_live, 0);
#endif
}

TEST_F(Pool, GrowthPaths)
{
    qk_mempool_t *mp = qk_mempool_create("grow", 16);
    // Below the low-water mark, a waiting allocation adds pages for one
    // page's worth of objects (4096 / 16 = 256: two pages of 253).
    void *o = qk_mempool_alloc_wait(mp);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(mp->total_pages, 2u);
    qk_mempool_free(mp, o);
    EXPECT_EQ(qk_mempool_alloc_add_pages(mp, 10), 0);  // enough already
    EXPECT_EQ(mp->total_pages, 2u);
    qk_mempool_set_max(mp, 600);
    qk_mempool_alloc_add_pages(mp, 2000);  // stops at max
    EXPECT_EQ(mp->total_pages, 3u);
    EXPECT_EQ(mp->total_objects, 759u);

    // An object that does not fit a page yields nothing and keeps no page.
    qk_mempool_t *big = qk_mempool_create("big", 5000);
    ASSERT_NE(big, nullptr);
    cap.clear();
    EXPECT_EQ(qk_mempool_alloc(big), nullptr);
    EXPECT_EQ(big->total_pages, 0u);
    EXPECT_EQ(cap.asserts().at(0), "qk_mempool_add_page: bytesleft > objectsize");
}


// A large preallocation: the counts are those of pages cut at once, and the
// objects come in the same first-in, first-out order.
TEST_F(Pool, LargePreallocCountsAndOrder)
{
    qk_mempool_t *mp = qk_mempool_create("block", 64);  // 63 a page
    ASSERT_EQ(qk_mempool_set_max(mp, 5000), 0);
    EXPECT_EQ(qk_mempool_prealloc(mp, 2000), 0);  // 32 pages
    EXPECT_EQ(mp->total_pages, 32u);
    EXPECT_EQ(mp->total_objects, 2016u);
    EXPECT_EQ(mp->avail_objects, 2016u);
    cap.clear();
    qk_mempool_list_pools();
    EXPECT_TRUE(cap.printed_line("          block     64     32      0   5000      8      0   2016   2016"));

    // An object freed while unused ones remain comes after all of them.
    void *first = qk_mempool_alloc(mp);
    qk_mempool_free(mp, first);
    EXPECT_EQ(mp->avail_objects, 2016u);
    std::vector<void *> got(2015);
    EXPECT_EQ(qk_mempool_alloc_batch(mp, got.data(), 2015), 2015u);
    EXPECT_EQ(std::count(got.begin(), got.end(), first), 0);
    EXPECT_EQ(std::set<void *>(got.begin(), got.end()).size(), 2015u);
    // Objects on a page follow each other; the pages follow each other.
    EXPECT_EQ((uint8_t *)got[0], (uint8_t *)first + 64);
    EXPECT_EQ(qk_mempool_alloc(mp), first);
    EXPECT_EQ(mp->avail_objects, 0u);
    // Growth from here is page by page as before.
    void *more = qk_mempool_alloc(mp);
    ASSERT_NE(more, nullptr);
    EXPECT_EQ(mp->total_pages, 33u);
    EXPECT_EQ(mp->total_objects, 2079u);
    qk_mempool_free(mp, more);
    qk_mempool_free(mp, first);
    qk_mempool_free_batch(mp, got.data(), 2015);

    // Returned first while unused ones remain: taken first.
    qk_mempool_t *b = qk_mempool_create("block2", 64);
    ASSERT_EQ(qk_mempool_set_max(b, 5000), 0);
    qk_mempool_prealloc(b, 2000);
    void *x = qk_mempool_alloc(b);
    void *y = qk_mempool_alloc(b);
    void *z = qk_mempool_alloc(b);
    qk_mempool_free(b, z);
    void *back[] = {y, x};
    qk_mempool_free_batch_first(b, back, 2);
    EXPECT_EQ(qk_mempool_alloc(b), y);
    EXPECT_EQ(qk_mempool_alloc(b), x);
    EXPECT_EQ(qk_mempool_alloc(b), (uint8_t *)z + 64);
    cap.clear();
    EXPECT_EQ(qk_mempool_destroy(b), 0);
    EXPECT_TRUE(cap.printed_line("Memory pool 2016 has 2013 unfreed objects"));
    EXPECT_EQ(qk_mempool_destroy(mp), 0);
    EXPECT_TRUE(cap.asserts().size() == 1);
#if QK_BUILD_DATAPATH
    EXPECT_EQ(dp_double().pages_live, 0);
#endif
}

#if QK_BUILD_DATAPATH
// Resident pages of [p, p + pages * 4096), p page-aligned.
static size_t resident_pages(const void *p, size_t pages)
{
    std::vector<unsigned char> vec(pages);
    if (mincore(const_cast<void *>(p), pages * 4096, vec.data()) != 0)
        return (size_t)-1;
    return (size_t)std::count_if(vec.begin(), vec.end(), [](unsigned char c) { return c & 1; });
}

// A preallocated pool writes none of its pages until they are used, and an
// unused object is zero without being cleared.
TEST_F(Pool, PreallocTouchesNoPageUntilUsed)
{
    qk_mempool_t *mp = qk_mempool_create("untouched", 160);  // 25 a page
    ASSERT_EQ(qk_mempool_set_max(mp, 131075), 0);
    qk_mempool_prealloc(mp, 131075);
    EXPECT_EQ(mp->total_pages, 5243u);
    EXPECT_EQ(mp->total_objects, 131075u);
    uint8_t *o = (uint8_t *)qk_mempool_alloc_zero(mp, 160);
    ASSERT_NE(o, nullptr);
    uint8_t *base = o - 32;
    ASSERT_EQ((uintptr_t)base % 4096, 0u);
    EXPECT_EQ(resident_pages(base, 5243), 0u);  // taken, not yet written
    memset(o, 0x11, 160);
    EXPECT_EQ(resident_pages(base, 5243), 1u);
    // A whole page's worth more taken zeroed: the page written is the only one.
    std::vector<void *> held;
    for (int i = 0; i < 25; i++)
        held.push_back(qk_mempool_alloc_zero(mp, 160));
    EXPECT_EQ(resident_pages(base, 5243), 1u);
    EXPECT_EQ((uint8_t *)held[24], base + 4096 + 32);
    memset(held[24], 0x22, 160);
    EXPECT_EQ(resident_pages(base, 5243), 2u);
    EXPECT_EQ(std::count((uint8_t *)held[23], (uint8_t *)held[23] + 160, 0), 160);
    // A used object is cleared again when taken zeroed.
    memset(o, 0xab, 160);
    qk_mempool_free(mp, o);
    std::vector<void *> rest(131075 - 26);
    EXPECT_EQ(qk_mempool_alloc_batch(mp, rest.data(), (uint32_t)rest.size()), rest.size());
    uint8_t *again = (uint8_t *)qk_mempool_alloc_zero(mp, 160);
    EXPECT_EQ(again, o);
    EXPECT_EQ(std::count(o, o + 160, 0), 160);
    qk_mempool_free(mp, again);
    qk_mempool_free_batch(mp, held.data(), (uint32_t)held.size());
    qk_mempool_free_batch(mp, rest.data(), (uint32_t)rest.size());
    EXPECT_EQ(mp->avail_objects, mp->total_objects);
}
#endif

#if QK_BUILD_DATAPATH
TEST_F(Pool, PageShortage)
{
    dp_double().fail_page_allocs = 1;
    EXPECT_EQ(qk_mempool_create("nopage", 16), nullptr);
    EXPECT_TRUE(cap.logged("qk_mempool_create: can't allocated 136 bytes"));
    qk_mempool_t *mp = qk_mempool_create("later", 16);
    dp_double().fail_page_allocs = 1;
    EXPECT_EQ(qk_mempool_alloc(mp), nullptr);
    EXPECT_EQ(mp->total_pages, 0u);
    dp_double().fail_page_allocs = 1;
    qk_mempool_prealloc(mp, 5);
    EXPECT_TRUE(cap.logged("alloc_add_pages() can't allocate any more pages!"));
    void *o = qk_mempool_alloc(mp);
    EXPECT_NE(o, nullptr);
    qk_mempool_free(mp, o);
}
#endif

}  // namespace
