// Bitsets (MSB first) and the VLAN bitmap pool.
#include <cstring>
#include <string>
#include <vector>

#include "bitset.h"
#include "utils_lists_fixture.h"

namespace {

// A bitset of n bytes on a 4-byte boundary.
struct Bits {
    // The store is made of 32-bit words, which gives the alignment the searches insist on. Its
    // length is the 4-byte size field plus n bytes, rounded up, plus one spare word: n = 6 gives
    // 13 / 4 + 1 = 4 words. Bytes not named in init stay zero, and init bytes beyond n are
    // dropped.
    explicit Bits(uint32_t n, std::vector<uint8_t> init = {}) : store((n + 4 + 3) / 4 + 1, 0)
    {
        b()->size = n;
        for (size_t i = 0; i < init.size() && i < n; i++)
            b()->bits[i] = init[i];
    }
    bitset *b() { return reinterpret_cast<bitset *>(store.data()); }
    std::vector<uint32_t> store;
};

// Collects the set bits in ascending order. It relies on bitset_next_bit searching strictly after
// n and on both searches returning -1 when nothing is left.
std::vector<int> set_bits(bitset *b)
{
    std::vector<int> v;
    for (int n = bitset_first_bit(b); n >= 0; n = bitset_next_bit(b, n))
        v.push_back(n);
    return v;
}

using Bitset = UtilsLists;

TEST_F(Bitset, MsbFirstLayoutAndSearches)
{
    // Bit 0 is the top bit of byte 0 and bit 31 the lowest bit of byte 3, so these bytes set
    // exactly 0 and 31.
    Bits x(4, {0x80, 0x00, 0x00, 0x01});
    EXPECT_EQ(bitset_is_bit_set(x.b(), 0), 1);
    EXPECT_EQ(bitset_is_bit_set(x.b(), 31), 1);
    EXPECT_EQ(bitset_is_bit_set(x.b(), 1), 0);
    EXPECT_EQ(bitset_first_bit(x.b()), 0);
    EXPECT_EQ(bitset_next_bit(x.b(), 0), 31);
    EXPECT_EQ(bitset_next_bit(x.b(), 31), -1);
    EXPECT_EQ(bitset_find_prev_bit(x.b(), 30), 0);
    // The backward search includes its starting bit, while bitset_next_bit excludes it: from 31
    // one returns 31 and the other -1.
    EXPECT_EQ(bitset_find_prev_bit(x.b(), 31), 31);
    EXPECT_EQ(bitset_first_free_bit(x.b()), 1);
    EXPECT_EQ(bitset_nth_free_bit(x.b(), 0), bitset_first_free_bit(x.b()));
    // k counts from zero, so k = 1 asks for the second set bit.
    EXPECT_EQ(bitset_nth_bit(x.b(), 1), 31);
    EXPECT_EQ(bitset_nth_bit(x.b(), 2), -1);
    EXPECT_EQ(bitset_nth_bit(x.b(), -1), -1);
    EXPECT_EQ(bitset_bitcount(x.b()), 2);
    // The size includes the 4-byte size field: 4 + 4 = 8.
    EXPECT_EQ(bitset_size(x.b()), 8u);
    EXPECT_EQ(cap.asserts().size(), 1u) << "the negative k is reported";
}

// Set and clear across word boundaries, checked against a plain bit loop.
TEST_F(Bitset, RangesAndSearchesAtWordBoundaries)
{
    const int nbits = 128;
    // The cases sit on the edges of 32-bit words: {31, 2} straddles one, {5, 27} ends on bit 31,
    // {32, 32} is exactly one word, {1, 126} leaves just the two outer bits clear and {0, 128}
    // leaves none.
    struct {
        int first, len;
    } ranges[] = {{0, 1}, {31, 2}, {30, 4}, {5, 27}, {32, 32}, {63, 1}, {64, 64}, {1, 126}, {0, 128}, {95, 2}};
    for (auto r : ranges) {
        Bits x(nbits / 8);
        bitset_set_range(x.b(), r.first, r.len);
        for (int n = 0; n < nbits; n++)
            ASSERT_EQ(bitset_is_bit_set(x.b(), n), n >= r.first && n < r.first + r.len) << r.first << "+" << r.len;
        EXPECT_EQ(bitset_first_bit(x.b()), r.first);
        EXPECT_EQ(bitset_find_prev_bit(x.b(), nbits - 1), r.first + r.len - 1);
        // The first clear bit after the range, or -1 when the range reaches the last bit: {95, 2}
        // gives 97, {64, 64} gives -1.
        int free_after = r.first + r.len < nbits ? r.first + r.len : -1;
        EXPECT_EQ(bitset_next_free_bit(x.b(), r.first), free_after);
        EXPECT_EQ(bitset_first_free_bit(x.b()), r.first > 0 ? 0 : free_after);
        for (int n = 0; n < nbits; n++) {
            // Slow reference answer: the first bit of the range strictly after n. For {30, 4}, n =
            // 29 wants 30 and n = 33 wants -1.
            int want = -1;
            for (int m = n + 1; m < nbits; m++)
                if (m >= r.first && m < r.first + r.len) {
                    want = m;
                    break;
                }
            ASSERT_EQ(bitset_next_bit(x.b(), n), want) << n;
        }
        // Clears all but the first bit. For a range of length 1 this is a clear of zero bits,
        // which must change nothing.
        bitset_clear_range(x.b(), r.first + 1, r.len - 1);
        EXPECT_EQ(set_bits(x.b()), std::vector<int>{r.first});
    }
    Bits x(16);
    // 120 + 9 = 129 is one bit more than the 128 there are. The call is refused as a whole, not
    // cut to fit, and reports one assertion.
    bitset_set_range(x.b(), 120, 9);  // past the end
    EXPECT_EQ(bitset_bitcount(x.b()), 0);
    EXPECT_EQ(cap.asserts().size(), 1u);
}

TEST_F(Bitset, SearchesSeeCompleteWordsOnly)
{
    // Six bytes hold 48 bits but one complete 32-bit word. Bit 40 lies in the two bytes after it,
    // where the single-bit calls reach it and the searches do not.
    Bits x(6);
    bitset_set_bit(x.b(), 40);
    EXPECT_EQ(bitset_is_bit_set(x.b(), 40), 1);
    EXPECT_EQ(bitset_first_bit(x.b()), -1);
    EXPECT_EQ(bitset_find_prev_bit(x.b(), 47), -1) << "never reads past the bits";
    bitset_set_bit(x.b(), 3);
    EXPECT_EQ(bitset_find_prev_bit(x.b(), 47), 3);

    // An unaligned bitset is refused by the searches.
    std::vector<uint32_t> store(4, 0);
    // Two bytes past a 4-byte boundary. The size is written with memcpy because a direct 32-bit
    // store to this address would be misaligned; it is a valid 4, which leaves the alignment as
    // the reason for refusal.
    uint8_t *raw = reinterpret_cast<uint8_t *>(store.data()) + 2;
    const uint32_t four = 4;
    memcpy(raw, &four, sizeof four);
    auto *odd = reinterpret_cast<bitset *>(raw);  // checked before any member is read
    cap.clear();
    EXPECT_EQ(bitset_first_bit(odd), -1);
    ASSERT_EQ(cap.asserts().size(), 1u);
    // The assertion text quotes the pointer cast, which is 64 bits wide in the data path build and
    // 32 bits in the other.
    EXPECT_NE(cap.asserts()[0].find(qk_build_datapath ? "!((uint64_t)bp & 0x3)" : "!((uint32_t)bp & 0x3)"),
              std::string::npos);
}

TEST_F(Bitset, RunWalks)
{
    Bits x(4, {0xF0});
    // A range with lower above upper, {1, 0}, starts the walk. Each call then continues from the
    // run left in r, so r must be kept between calls and reset for a new walk.
    bitset_range r{1, 0};
    EXPECT_EQ(bitset_next_free_range(x.b(), &r), 0);
    EXPECT_EQ(r.lower, 4);
    EXPECT_EQ(r.upper, 31);
    EXPECT_EQ(bitset_next_free_range(x.b(), &r), -1);

    Bits y(8);
    for (int n : {0, 1, 2, 31, 32, 40, 62, 63})
        bitset_set_bit(y.b(), n);
    std::vector<std::pair<int, int>> runs;
    r = {1, 0};
    while (bitset_next_range(y.b(), &r) == 0)
        runs.push_back({r.lower, r.upper});
    // 31 and 32 lie in different words yet form one run, and the last run is closed by the end of
    // the set.
    EXPECT_EQ(runs, (std::vector<std::pair<int, int>>{{0, 2}, {31, 32}, {40, 40}, {62, 63}}));

    // Both ends are inclusive. Bits 3 to 30 lie between the set bits 2 and 31, so moving either
    // end by one meets a set bit.
    bitset_range in{3, 30};
    EXPECT_EQ(bitset_is_range_free(y.b(), &in), 1);
    in = {3, 31};
    EXPECT_EQ(bitset_is_range_free(y.b(), &in), 0);
    in = {2, 20};
    EXPECT_EQ(bitset_is_range_free(y.b(), &in), 0) << "the first bit of the range counts";
}

TEST_F(Bitset, TextForms)
{
    Bits x(4);
    for (int n : {1, 2, 3, 5, 7})
        bitset_set_bit(x.b(), n);
    char out[64];
    EXPECT_EQ(bitset_sprintf(out, x.b()), 7);
    EXPECT_STREQ(out, "1-3,5,7");

    char small[6];
    int done = -1;
    // "1-3,5" and its terminator fill the six bytes, so ",7" has to wait and done becomes 0.
    // Passing 1 starts the text; passing 0 resumes it, without a leading comma.
    EXPECT_EQ(bitset_snprintf(small, sizeof small, x.b(), 1, &done), 5);
    EXPECT_STREQ(small, "1-3,5");
    EXPECT_EQ(done, 0);
    EXPECT_EQ(bitset_snprintf(small, sizeof small, x.b(), 0, &done), 1);
    EXPECT_STREQ(small, "7");
    EXPECT_EQ(done, 1);

    Bits empty(4);
    EXPECT_EQ(bitset_snprintf(small, sizeof small, empty.b(), 1, &done), 0);
    EXPECT_STREQ(small, "");
    EXPECT_EQ(done, 1);

    // Bit 0 is not lost when the first call writes nothing.
    Bits zero(4, {0xE0});
    // "0-2" needs four bytes with its terminator, one more than this buffer has.
    char tiny[3];
    EXPECT_EQ(bitset_snprintf(tiny, sizeof tiny, zero.b(), 1, &done), 0);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(bitset_snprintf(out, sizeof out, zero.b(), 0, &done), 3);
    EXPECT_STREQ(out, "0-2");
}

TEST_F(Bitset, WholeSetOperations)
{
    // First bytes worked through: F0 | 3C = FC, F0 & 3C = 30, F0 & ~3C = C0.
    Bits a(4, {0xF0, 0x0F}), b(4, {0x3C, 0xFF}), m(4, {0xFF, 0x00, 0xFF});
    Bits t(4);
    bitset_copy(t.b(), a.b());
    bitset_union(t.b(), b.b());
    EXPECT_EQ(t.b()->bits[0], 0xFC);
    EXPECT_EQ(t.b()->bits[1], 0xFF);
    bitset_copy(t.b(), a.b());
    bitset_intersection(t.b(), b.b());
    EXPECT_EQ(t.b()->bits[0], 0x30);
    bitset_copy(t.b(), a.b());
    bitset_subtract(t.b(), b.b());
    EXPECT_EQ(t.b()->bits[0], 0xC0);
    EXPECT_EQ(t.b()->bits[1], 0x00);
    bitset_copy(t.b(), a.b());
    // The mask takes byte 0 from b (3C) and keeps byte 1 of t (0F). The two then agree under the
    // mask but still differ in byte 1, which is why the plain comparison and the subset test fail.
    bitset_maskcopy(t.b(), b.b(), m.b());
    EXPECT_EQ(t.b()->bits[0], 0x3C);
    EXPECT_EQ(t.b()->bits[1], 0x0F);
    EXPECT_EQ(bitset_maskequal(t.b(), b.b(), m.b()), 1);
    EXPECT_EQ(bitset_equal(t.b(), b.b()), 0);
    EXPECT_EQ(bitset_subset(b.b(), t.b()), 0);
    Bits sub(4, {0x30});
    EXPECT_EQ(bitset_subset(sub.b(), a.b()), 1);
    Bits none(0);
    EXPECT_EQ(bitset_subset(none.b(), a.b()), 1);
    // A larger a: its bits beyond b count, and b is not read past its end.
    Bits big(8, {0x30, 0, 0, 0, 0x01});
    EXPECT_EQ(bitset_subset(big.b(), a.b()), 0);
    big.b()->bits[4] = 0;
    EXPECT_EQ(bitset_subset(big.b(), a.b()), 1);

    // Different sizes change nothing.
    Bits s64(64, std::vector<uint8_t>(64, 0x11)), s128(128, std::vector<uint8_t>(128, 0xEE));
    cap.clear();
    bitset_union(s64.b(), s128.b());
    // A union carried out in spite of the sizes would show here as 0x11 | 0xEE = 0xFF.
    EXPECT_EQ(s64.b()->bits[0], 0x11);
    EXPECT_EQ(cap.asserts().size(), 1u);
    bitset_fill(t.b());
    EXPECT_EQ(bitset_bitcount(t.b()), 32);
    bitset_clear(t.b());
    EXPECT_EQ(bitset_first_bit(t.b()), -1);
}

// The bitset order is MSB first, the host's VLAN bitmap LSB first.
TEST_F(Bitset, BitArrayConversionReversesBitOrder)
{
    Bits x(4, {0x80, 0x01, 0xA5});
    uint8_t arr[6];
    // The filler shows that the two bytes beyond the bitset are zeroed as well, although the
    // return value counts just the 4 converted.
    memset(arr, 0x77, sizeof arr);
    EXPECT_EQ(bitset_to_bitarray(x.b(), arr, sizeof arr), 4);
    // 0x80 and 0x01 are each other's mirror image; 0xA5 reads the same in both directions.
    const uint8_t want[6] = {0x01, 0x80, 0xA5, 0x00, 0x00, 0x00};
    EXPECT_EQ(memcmp(arr, want, 6), 0);
    for (int n = 0; n < 32; n++)
        EXPECT_EQ(bitset_is_bit_set(x.b(), n), (arr[n / 8] >> (n % 8)) & 1) << n;
    Bits back(4, {0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(bitset_from_bitarray(back.b(), arr, 2), 2);
    EXPECT_EQ(back.b()->bits[0], 0x80);
    EXPECT_EQ(back.b()->bits[1], 0x01);
    EXPECT_EQ(back.b()->bits[2], 0x00) << "cleared first";
}

TEST_F(Bitset, VlanBitmapPool)
{
    ASSERT_EQ(qk_vlan_bm_init(), 0);
    qk_mempool_t *pool = qk_mempool_find("vlan-bm");
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool->objsize, 528u);
    EXPECT_EQ(pool->max, 16u);

    std::vector<bitset *> got;
    // The pool signals exhaustion with null, which ends the loop; the limit of 100 stops the test
    // if that never comes.
    while (bitset *b = qk_vlan_bm_alloc()) {
        EXPECT_EQ(b->size, QK_VLAN_BM_SIZE);
        EXPECT_EQ(bitset_first_bit(b), -1);
        got.push_back(b);
        ASSERT_LT(got.size(), 100u);
    }
    // Pages are added at 0, 7 and 14 objects, all below 16; at 21 the pool grows no further.
    EXPECT_EQ(got.size(), 21u) << "pages of 7 while the pool holds fewer than 16";

    bitset_set_bit(got[0], 4095);
    uint8_t host[QK_VLAN_BM_SIZE];
    qk_vlan_bm_to_host_bitmap(got[0], host);
    // Bit 4095 is in byte 4095 / 8 = 511 at position 7, which counted from the low end is 0x80.
    EXPECT_EQ(host[511], 0x80);

    // The pool has just refused an allocation, so the next one has to reuse this bitmap with its
    // bit 4095 still set unless it is cleared.
    qk_vlan_bm_free(got[0]);
    bitset *again = qk_vlan_bm_alloc();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(bitset_is_bit_set(again, 4095), 0) << "a bitmap comes back cleared";
    got[0] = again;

    // Not a VLAN bitmap: refused, the pool unchanged.
    Bits other(64);
    uint32_t avail = pool->avail_objects;
    cap.clear();
    qk_vlan_bm_free(other.b());
    EXPECT_TRUE(cap.logged("is not a VLAN bitset!"));
    EXPECT_EQ(pool->avail_objects, avail);
    qk_vlan_bm_free(nullptr);
    EXPECT_TRUE(cap.logged("qk_vlan_bm_free: NULL bitset!"));

    for (bitset *b : got)
        qk_vlan_bm_free(b);
    EXPECT_EQ(qk_vlan_bm_exit(), 0);
    EXPECT_EQ(qk_vlan_bm_alloc(), nullptr);
}

}  // namespace
