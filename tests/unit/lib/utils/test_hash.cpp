// Hash tables of keyed lists.
#include <cstring>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "qk_hash.h"
#include "utils_lists_fixture.h"

namespace {

using HashTable = UtilsLists;

TEST_F(HashTable, Int32BucketsHoldSortedLists)
{
    qk_heap_t *heap = qk_heap_create("hashtest", 4096, 1 << 22);
    qk_mempool_t *pool = qk_int32hash_mempool_create("hash-data", 4);
    // The null hash function selects the default, the key modulo the bucket count: 4101 % 4096 =
    // 5, so keys 5 and 4101 collide. The data size of 4 matches the elements of the pool.
    qk_int32hash_tbl_t *t = qk_int32hash_tbl_create(heap, 4096, nullptr, 4, pool);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(heap->objects, 1u);
    EXPECT_EQ(heap->bytes, 24u + 40u * 4096) << "header and buckets in one block";
    EXPECT_EQ(qk_int32_hash(t, 4101), 5u);

    uint32_t a = 1, b = 2;
    // The larger key goes in first, so finding 5 ahead of 4101 shows that the bucket sorts.
    ASSERT_EQ(qk_int32hash_tbl_add(t, 4101, &b), 0);
    ASSERT_EQ(qk_int32hash_tbl_add(t, 5, &a), 0);
    qk_int32_list_t *bucket = &t->buckets[t->hash(t, 5)];
    EXPECT_EQ(qk_int32_list_count(bucket), 2u);
    // Next returns the smallest key above the one given, so a walk can start from 0 and feed each
    // result back in.
    EXPECT_EQ(qk_int32_list_next(bucket, 0), 5u);
    EXPECT_EQ(qk_int32_list_next(bucket, 5), 4101u);

    uint32_t c = 3;
    ASSERT_EQ(qk_int32hash_tbl_add(t, 5, &c), 0);
    EXPECT_EQ(qk_int32_list_count(bucket), 2u) << "an existing key is updated";
    uint32_t got = 0;
    EXPECT_EQ(qk_int32hash_tbl_read(t, 5, &got), 0);
    EXPECT_EQ(got, 3u);
    // A marker value: a read that misses returns 1 and must not touch the output.
    got = 77;
    EXPECT_EQ(qk_int32hash_tbl_read(t, 6, &got), 1);
    EXPECT_EQ(got, 77u);
    // A missing key is -1 for remove but 1 for read.
    EXPECT_EQ(qk_int32hash_tbl_remove(t, 6), -1);
    EXPECT_EQ(qk_int32hash_tbl_remove(t, 5), 0);
    EXPECT_EQ(qk_int32hash_tbl_read(nullptr, 5, &got), 1);
    EXPECT_EQ(qk_int32hash_tbl_add(nullptr, 5, &got), -1);
    // Only the entries go; the table stays usable, as the read after it shows.
    qk_int32hash_tbl_remove_entries(t);
    EXPECT_EQ(qk_int32hash_tbl_read(t, 4101, &got), 1);

    // The table goes before its pool and heap, because its entries and its block return to them.
    qk_int32hash_tbl_destroy(t);
    EXPECT_EQ(heap->objects, 0u) << "a heap-made table goes back to its heap";
    qk_mempool_destroy(pool);
    qk_heap_destroy(heap, 0);

    EXPECT_EQ(qk_int32hash_tbl_create(nullptr, 16, nullptr, 0, nullptr), nullptr);
}

TEST_F(HashTable, StaticTableStaysWithItsOwner)
{
    // The 64-bit words give the table its alignment. By the sizes in the test above, 24 + 40 * 8 =
    // 344 bytes make 43 words with no remainder.
    std::vector<uint64_t> storage(qk_int32hash_tbl_bytes(8) / 8);
    qk_int32hash_tbl_t *t = qk_int32hash_tbl_create_static(storage.data(), 8, nullptr, 0, nullptr);
    ASSERT_EQ(static_cast<void *>(t), storage.data());
    EXPECT_EQ(t->heap, nullptr);
    // With a data size of 0 and no pool the table keeps keys only, and the return code of read
    // tells whether one is present.
    ASSERT_EQ(qk_int32hash_tbl_add(t, 9, nullptr), 0);
    EXPECT_EQ(qk_int32hash_tbl_read(t, 9, nullptr), 0);
    utils_capture cap;
    qk_int32hash_tbl_destroy(t);
    // Reading t after the destroy is valid because the vector still owns the memory.
    EXPECT_EQ(t->count, 8u) << "storage left to the caller";
    EXPECT_TRUE(cap.asserts().empty()) << "nothing is freed on a heap";
    EXPECT_EQ(qk_int32hash_tbl_create_static(nullptr, 8, nullptr, 0, nullptr), nullptr);
}

// A table that agrees with std::unordered_map over random work.
TEST_F(HashTable, Int32AgreesWithUnorderedMap)
{
    qk_mempool_t *pool = qk_int32hash_mempool_create("hash-ref", 8);
    // Keys stay below 3000, so no more than 3000 entries exist at once and this limit is never
    // what makes an add fail.
    qk_mempool_set_max(pool, 100000);
    // With 97 buckets for 3000 possible keys, up to 31 share a bucket, so the work reaches well
    // into the sorted lists.
    qk_int32hash_tbl_t *t = qk_int32hash_tbl_create(qk_heap_infra(), 97, nullptr, 8, pool);
    ASSERT_NE(t, nullptr);
    std::unordered_map<uint32_t, uint64_t> ref;
    // The fixed seed repeats the same sequence in each run, so a failure can be reproduced.
    std::mt19937 rng(3);
    for (int i = 0; i < 20000; i++) {
        uint32_t key = rng() % 3000;
        uint64_t v = rng();
        switch (rng() % 3) {
        case 0:
            ASSERT_EQ(qk_int32hash_tbl_add(t, key, &v), 0);
            ref[key] = v;
            break;
        case 1:
            ASSERT_EQ(qk_int32hash_tbl_remove(t, key), ref.erase(key) ? 0 : -1);
            break;
        default: {
            uint64_t got = 0;
            auto it = ref.find(key);
            ASSERT_EQ(qk_int32hash_tbl_read(t, key, &got), it == ref.end() ? 1 : 0);
            if (it != ref.end()) {
                ASSERT_EQ(got, it->second);
            }
        }
        }
    }
    qk_int32hash_tbl_destroy(t);
    // The table is gone but the pool is not yet, so the counts can show that every entry came
    // back.
    EXPECT_EQ(pool->avail_objects, pool->total_objects);
    qk_mempool_destroy(pool);
}

TEST_F(HashTable, StringHashFunction)
{
    qk_hash_tbl_t *t = qk_hash_tbl_create(qk_heap_infra(), 16, nullptr, 0, nullptr);
    ASSERT_NE(t, nullptr);
    // A tail shorter than four bytes is summed: 97 + 98 + 99 = 294, and 294 % 16 = 6.
    EXPECT_EQ(qk_hash(t, "abc", 3), 6);
    // Four bytes are taken as one little-endian word, 0x64636261, which leaves 1 modulo 16.
    EXPECT_EQ(qk_hash(t, "abcd", 4), 1);
    EXPECT_EQ(qk_hash(t, "\xff", 1), 15) << "a byte counts signed";
    // One whole word plus the sum of the three bytes left over: 1 + 6 gives bucket 7.
    EXPECT_EQ(qk_hash(t, "abcdabc", 7), int32_t((0x64636261u + 294) % 16));
    // The result -1 is no bucket number, so a caller has to test for it before indexing.
    EXPECT_EQ(qk_hash(t, nullptr, 3), -1);
    EXPECT_EQ(qk_hash(t, "abc", 0), -1);
    // The letters differ by 32 in each place, a multiple of 16, so even the plain sum 65 + 66 + 67
    // = 198 gives 6.
    EXPECT_EQ(qk_hash(t, "ABC", 3), qk_hash(t, "abc", 3)) << "keys equal but for case share a bucket";
    qk_hash_tbl_destroy(t);
    // Over 11 buckets the signed byte shows: 0xffffffff % 11 is 3, 255 % 11 would be 2.
    qk_hash_tbl_t *odd = qk_hash_tbl_create(qk_heap_infra(), 11, nullptr, 0, nullptr);
    ASSERT_NE(odd, nullptr);
    EXPECT_EQ(qk_hash(odd, "\xff", 1), 3);
    qk_hash_tbl_destroy(odd);
}

TEST_F(HashTable, StringTableMatchesWholeKeysIgnoringCase)
{
    qk_mempool_t *pool = qk_hash_mempool_create("str-data", 4);
    qk_hash_tbl_t *t = qk_hash_tbl_create(qk_heap_infra(), 16, nullptr, 4, pool);
    ASSERT_NE(t, nullptr);
    uint32_t a = 1, b = 2, got = 0;
    ASSERT_EQ(qk_hash_tbl_add(t, "WebServer", 9, &a), 0);
    // This key is a prefix of the first when case is ignored, so the reads show that length counts
    // in a match.
    ASSERT_EQ(qk_hash_tbl_add(t, "web", 3, &b), 0);
    EXPECT_EQ(qk_hash_tbl_read(t, "webserver", 9, &got), 0);
    EXPECT_EQ(got, 1u);
    EXPECT_EQ(qk_hash_tbl_read(t, "WEB", 3, &got), 0);
    EXPECT_EQ(got, 2u);
    EXPECT_EQ(qk_hash_tbl_read(t, "Web2", 4, &got), 1);
    EXPECT_EQ(qk_hash_tbl_read(t, nullptr, 4, &got), 1);

    // Read just before the refused add, to show that it leaves no block behind on the heap.
    uint32_t objects = qk_heap_infra()->objects;
    EXPECT_EQ(qk_hash_tbl_add(t, "x", 0, &a), -1) << "a key length of 0 changes nothing";
    EXPECT_EQ(qk_heap_infra()->objects, objects);
    EXPECT_EQ(qk_hash_tbl_remove(t, "web", 3), 0);
    EXPECT_EQ(qk_hash_tbl_read(t, "WebServer", 9, &got), 0);
    EXPECT_EQ(qk_hash_tbl_remove(t, "web", 3), -1);
    qk_hash_tbl_remove_entries(t);
    EXPECT_EQ(qk_hash_tbl_read(t, "WebServer", 9, &got), 1);
    qk_hash_tbl_destroy(t);
    qk_mempool_destroy(pool);
}

}  // namespace
