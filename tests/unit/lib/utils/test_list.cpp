// Keyed lists: int32 lists and string lists.
#include <cstring>
#include <string>
#include <vector>

#include "qk_hash.h"
#include "qk_list.h"
#include "utils_lists_fixture.h"

namespace {

std::vector<uint32_t> walk(qk_int32_list_t *l)
{
    std::vector<uint32_t> v;
    for (uint32_t k = qk_int32_list_next(l, 0); k; k = qk_int32_list_next(l, k))
        v.push_back(k);
    return v;
}

std::vector<std::string> walk(qk_char_list_t *l)
{
    std::vector<std::string> v;
    for (const char *k = qk_char_list_find_next(l, nullptr); k; k = qk_char_list_find_next(l, k))
        v.push_back(k);
    return v;
}

using Int32List = UtilsLists;
using CharList = UtilsLists;

// The keys in batches: each batch under one lock, the walk going on from the
// last key of a full batch.
TEST_F(Int32List, KeysComeInBatchesAndTheWalkGoesOn)
{
    qk_int32_list_t l;
    ASSERT_EQ(qk_int32_list_create_data(&l, 0, nullptr), 0);
    uint32_t keys[4] = {};
    EXPECT_EQ(qk_int32_list_keys(&l, 0, keys, 4), 0u);
    for (uint32_t k : {9u, 2u, 7u, 4u, 5u})
        ASSERT_EQ(qk_int32_list_add(&l, k), 0);
    struct {
        uint32_t after, max, n;
        std::vector<uint32_t> keys;
    } cases[] = {{0, 4, 4, {2, 4, 5, 7}}, {0, 8, 5, {2, 4, 5, 7, 9}}, {4, 2, 2, {5, 7}}, {9, 4, 0, {}}, {0, 0, 0, {}}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.after * 100 + c.max);
        uint32_t got[8] = {};
        ASSERT_EQ(qk_int32_list_keys(&l, c.after, got, c.max), c.n);
        EXPECT_EQ(std::vector<uint32_t>(got, got + c.n), c.keys);
    }
    ASSERT_EQ(qk_int32_list_keys(&l, 0, keys, 4), 4u);
    EXPECT_EQ(qk_int32_list_next(&l, keys[3]), 9u);
    EXPECT_EQ(qk_int32_list_next(&l, 9), 0u);
    qk_int32_list_remove_entries(&l);
    qk_int32_list_destroy(&l);
}

TEST_F(Int32List, OrderedIterationCursorAndUpdate)
{
    qk_mempool_t *pool = qk_int32hash_mempool_create("int32-data", 8);
    qk_int32_list_t l;
    ASSERT_EQ(qk_int32_list_create_data(&l, 8, pool), 0);
    uint64_t d5 = 55, d1 = 11, d3 = 33;
    ASSERT_EQ(qk_int32_list_add_data(&l, 5, &d5), 0);
    ASSERT_EQ(qk_int32_list_add_data(&l, 1, &d1), 0);
    ASSERT_EQ(qk_int32_list_add_data(&l, 3, &d3), 0);
    EXPECT_EQ(walk(&l), (std::vector<uint32_t>{1, 3, 5}));
    EXPECT_EQ(qk_int32_list_next(&l, 5), 0u);
    EXPECT_EQ(l.cursor, nullptr);

    // Stand on 3, update it: count and cursor stay.
    EXPECT_EQ(qk_int32_list_find_next(&l, 2), 3u);
    qk_int32_list_entry_t *on3 = l.cursor;
    uint64_t d3b = 333;
    ASSERT_EQ(qk_int32_list_add_data(&l, 3, &d3b), 0);
    EXPECT_EQ(qk_int32_list_count(&l), 3u);
    EXPECT_EQ(l.cursor, on3);
    uint64_t got = 0;
    EXPECT_EQ(qk_int32_list_get_data(&l, 3, &got), 1);
    EXPECT_EQ(got, 333u);
    uint64_t in_place;
    memcpy(&in_place, l.cursor->data, 8);
    EXPECT_EQ(in_place, 333u) << "data follows the key";

    // Removing the entry the iteration stands on clears the cursor; the
    // next step still finds 5.
    ASSERT_EQ(qk_int32_list_remove(&l, 3), 0);
    EXPECT_EQ(l.cursor, nullptr);
    EXPECT_EQ(qk_int32_list_next(&l, 3), 5u);
    EXPECT_EQ(qk_int32_list_remove(&l, 3), -1);
    got = 7;
    EXPECT_EQ(qk_int32_list_get_data(&l, 3, &got), 0);
    EXPECT_EQ(got, 7u);
    EXPECT_EQ(qk_int32_list_find(&l, 5), 1);
    EXPECT_EQ(qk_int32_list_find(&l, 4), 0);

    qk_int32_list_destroy(&l);
    EXPECT_EQ(pool->avail_objects, pool->total_objects);
    qk_mempool_destroy(pool);
}

TEST_F(Int32List, UnsignedOrderAndKeyZero)
{
    qk_int32_list_t l;
    ASSERT_EQ(qk_int32_list_create_data(&l, 0, nullptr), 0);
    for (uint32_t k : {0xFFFFFFFFu, 0u, 0xFFFFFFFEu, 7u})
        ASSERT_EQ(qk_int32_list_add(&l, k), 0);
    EXPECT_EQ(qk_int32_list_count(&l), 4u);
    EXPECT_EQ(walk(&l), (std::vector<uint32_t>{7, 0xFFFFFFFE, 0xFFFFFFFF})) << "key 0 is never visited";
    EXPECT_EQ(qk_int32_list_find(&l, 0), 1);
    EXPECT_EQ(qk_int32_list_remove(&l, 0), 0);
    EXPECT_EQ(qk_int32_list_count(&l), 3u);
    qk_int32_list_remove_entries(&l);
    EXPECT_EQ(qk_int32_list_count(&l), 0u);
    EXPECT_EQ(qk_int32_list_add(&l, 9), 0) << "an emptied list stays usable";
    qk_int32_list_destroy(&l);
    EXPECT_EQ(l.lock.host, nullptr) << "lock released (the lock word cleared)";
    cap.clear();
    qk_int32_list_remove_entries(nullptr);
    EXPECT_TRUE(cap.logged("qk_int32_list_remove_entries: int32 list passed is NULL"));
}

TEST_F(Int32List, FullPoolAndUndersizedPool)
{
    qk_mempool_t *pool = qk_mempool_create("tiny", QK_INT32_LIST_ENTRY_SIZE);
    qk_mempool_set_max(pool, 1);
    qk_int32_list_t l;
    ASSERT_EQ(qk_int32_list_create_data(&l, 0, pool), 0);
    uint32_t per_page = 0;
    while (qk_int32_list_add(&l, per_page + 1) == 0)
        per_page++;
    EXPECT_EQ(per_page, pool->total_objects);
    EXPECT_EQ(qk_int32_list_count(&l), per_page) << "a failed add leaves the list";
    EXPECT_TRUE(cap.logged("Can't allocate an int32 list entry!"));
    qk_int32_list_destroy(&l);

    // 32-byte objects hold a 20-byte entry header and 12 data bytes, not 16.
    qk_int32_list_t big;
    EXPECT_EQ(qk_int32_list_create_data(&big, 12, pool), 0);
    qk_int32_list_destroy(&big);
    EXPECT_EQ(qk_int32_list_create_data(&big, 16, pool), -1);
    EXPECT_EQ(qk_int32_list_create_data(&big, 16, nullptr), -1) << "the shared pool holds no data";
    qk_mempool_destroy(pool);
}

TEST_F(CharList, InsertionOrderCaseAndWholeKeys)
{
    qk_mempool_t *pool = qk_hash_mempool_create("char-data", 4);
    qk_char_list_t l;
    ASSERT_EQ(qk_char_list_create_data(&l, 4, pool), 0);
    uint32_t v = 1;
    for (const char *k : {"b", "A", "c"}) {
        ASSERT_EQ(qk_char_list_add_data(&l, k, &v), 0);
        v++;
    }
    EXPECT_EQ(walk(&l), (std::vector<std::string>{"b", "A", "c"}));
    EXPECT_STREQ(qk_char_list_find_next(&l, "B"), "A");
    EXPECT_STREQ(l.cursor->key, "A");
    EXPECT_STREQ(qk_char_list_find_next(&l, nullptr), "b");
    EXPECT_STREQ(l.cursor->key, "A") << "a walk's first step leaves the cursor";
    EXPECT_EQ(qk_char_list_find_next(&l, "c"), nullptr);
    EXPECT_EQ(qk_char_list_find_next(&l, "zz"), nullptr);
    uint32_t got = 0;
    EXPECT_EQ(qk_char_list_get_data(&l, "a", &got), 1);
    EXPECT_EQ(got, 2u);

    // Whole keys: "web" is not "WebServer".
    uint32_t ws = 100, web = 200;
    ASSERT_EQ(qk_char_list_add_data(&l, "WebServer", &ws), 0);
    ASSERT_EQ(qk_char_list_add_data(&l, "web", &web), 0);
    EXPECT_EQ(qk_char_list_count(&l), 5u);
    EXPECT_EQ(qk_char_list_get_data(&l, "webserver", &got), 1);
    EXPECT_EQ(got, 100u);
    EXPECT_EQ(qk_char_list_get_data(&l, "WEB", &got), 1);
    EXPECT_EQ(got, 200u);
    EXPECT_EQ(qk_char_list_get_data(&l, "We", &got), 0);
    EXPECT_EQ(qk_char_list_get_data(&l, "WebServer2", &got), 0);
    EXPECT_EQ(qk_char_list_remove(&l, "Web"), 0);
    EXPECT_EQ(qk_char_list_get_data(&l, "WebServer", &got), 1) << "removing web leaves WebServer";
    EXPECT_EQ(qk_char_list_remove(&l, "Web"), -1);
    EXPECT_EQ(qk_char_list_remove(&l, nullptr), -1);
    EXPECT_EQ(qk_char_list_add(&l, nullptr), -1);

    // Key copies live on "infra" and go back with the entries.
    qk_heap_t *infra = qk_heap_infra();
    EXPECT_EQ(infra->objects, 4u);
    qk_char_list_destroy(&l);
    EXPECT_EQ(infra->objects, 0u);
    qk_mempool_destroy(pool);
}

TEST_F(CharList, FullPoolLeavesInfraUnchanged)
{
    qk_mempool_t *pool = qk_mempool_create("tinychar", QK_CHAR_LIST_ENTRY_SIZE);
    qk_mempool_set_max(pool, 1);
    qk_char_list_t l;
    ASSERT_EQ(qk_char_list_create_data(&l, 0, pool), 0);
    int n = 0;
    char key[16];
    for (;; n++) {
        snprintf(key, sizeof key, "k%d", n);
        if (qk_char_list_add(&l, key) != 0)
            break;
    }
    qk_heap_t *infra = qk_heap_infra();
    EXPECT_EQ(qk_char_list_count(&l), uint32_t(n));
    EXPECT_EQ(infra->objects, uint32_t(n)) << "the failed add gave its key copy back";
    EXPECT_TRUE(cap.logged("Can't allocate a char list entry!"));
    qk_char_list_destroy(&l);
    qk_mempool_destroy(pool);
}

}  // namespace

#if QK_BUILD_DATAPATH
#include "dp_platform_double.h"

namespace {

// Data path: every list has a rank-10 host lock, made by the lock-creation
// function's name, held for each operation and released by destroy.
TEST_F(Int32List, DataPathLocksPerList)
{
    int live = dp_double().locks_live;
    size_t made = dp_double().locks_created.size();
    qk_int32_list_t l;
    ASSERT_EQ(qk_int32_list_create_data(&l, 0, nullptr), 0);
    std::vector<uint64_t> storage(qk_int32hash_tbl_bytes(2) / 8);
    qk_int32hash_tbl_t *t = qk_int32hash_tbl_create_static(storage.data(), 2, nullptr, 0, nullptr);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(dp_double().locks_created.size(), made + 3);
    EXPECT_EQ(dp_double().locks_created[made], (std::pair<std::string, uint32_t>{"hsw_qk_spin_lock_init", 10}));
    EXPECT_EQ(dp_double().locks_created[made + 1],
              (std::pair<std::string, uint32_t>{"hsw_qk_spin_hash_lock_init", 10}));
    EXPECT_EQ(dp_double().locks_live, live + 3);

    dp_double().record_lock_events = true;
    dp_double().lock_events.clear();
    qk_int32_list_add(&l, 4);
    qk_int32_list_find(&l, 4);
    qk_int32_list_remove(&l, 4);
    dp_double().record_lock_events = false;
    int balance = 0, list_takes = 0;
    for (auto &e : dp_double().lock_events) {
        balance += e.delta;
        if (e.rank == 10 && e.delta > 0)
            list_takes++;
    }
    EXPECT_EQ(balance, 0);
    EXPECT_EQ(list_takes, 3);

    qk_int32_list_destroy(&l);
    qk_int32hash_tbl_destroy(t);
    EXPECT_EQ(dp_double().locks_live, live);

    dp_double().fail_lock_creates = 1;
    EXPECT_EQ(qk_int32_list_create_data(&l, 0, nullptr), -1) << "the host's error";
    dp_double().fail_lock_creates = 1;
    EXPECT_EQ(qk_int32hash_tbl_create(qk_heap_infra(), 4, nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(qk_heap_infra()->objects, 0u);
    dp_double().fail_lock_creates = 0;
}

}  // namespace
#endif
