// Bitsets: tests, updates, whole-set operations, word searches and text forms.
#include "bitset.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "qk_assert.h"
#include "qk_build.h"
#include "qk_byteorder.h"

// A check whose reported text differs from the code that evaluates it.
#define BITSET_CHECK(cond, text) \
    (__builtin_expect(!!(cond), 1) ? 0 : qk_assert_bad_final((text), __FILE__, __LINE__, __func__))

namespace {

// The resume index of bitset_snprintf: the last bit written by the previous
// call, -1 when the next call starts at the first set bit.
int bitset_snprintf_resume = -1;

// Leading zero bits of a non-zero word, found by halving.
inline int leading_zeros(uint32_t v)
{
    // Each step shifts the word up when its top part is empty. For 0x00010000 the upper 16 bits
    // are not empty, then 8, 4, 2 and 1 are added: 15. Zero would give 31, hence the non-zero
    // rule.
    int n = 0;
    if (!(v & 0xFFFF0000u)) { n += 16; v <<= 16; }
    if (!(v & 0xFF000000u)) { n += 8; v <<= 8; }
    if (!(v & 0xF0000000u)) { n += 4; v <<= 4; }
    if (!(v & 0xC0000000u)) { n += 2; v <<= 2; }
    if (!(v & 0x80000000u)) { n += 1; }
    return n;
}

// The searches need the bitset on a 4-byte boundary.
int check_aligned(const bitset *bp, const char *function)
{
    if (!(reinterpret_cast<uintptr_t>(bp) & 0x3))
        return 0;
    return qk_assert_bad_final(qk_build_datapath ? "!((uint64_t)bp & 0x3)" : "!((uint32_t)bp & 0x3)", __FILE__,
                               __LINE__, function);
}

// Common search behind the find, first, next and nth calls; bNo itself counts as a candidate. The
// function argument makes a failed check report the public caller's name.
int find(const bitset *bp, int bNo, bool free_bits, const char *function)
{
    if (QK_ASSERT_FN(bp, function) || check_aligned(bp, function) || QK_ASSERT_FN(bNo >= 0, function))
        return -1;
    // A trailing part of fewer than 4 bytes is not searched: with size 6, only bits 0 to 31 can be
    // found.
    uint32_t words = bp->size / 4;
    for (uint32_t w = static_cast<uint32_t>(bNo) / 32; w < words; w++) {
        // Bit 0 is the top bit of byte 0, so a big-endian load puts lower bit numbers in higher
        // positions, and the leading zero count is the bit's offset in the word.
        uint32_t v = qk_get_be32(bp->bits + w * 4);
        if (free_bits)
            v = ~v;
        // Only the first word needs bits before bNo removed. For bNo 35 that is word 1 with mask
        // 0x1FFFFFFF, which drops bits 32 to 34.
        if (w == static_cast<uint32_t>(bNo) / 32)
            v &= 0xFFFFFFFFu >> (bNo % 32);
        if (v)
            return static_cast<int>(w * 32) + leading_zeros(v);
    }
    return -1;
}

// The bit after n, or -1 when there is none to look for.
inline int after(int n) { return n >= INT_MAX ? -1 : (n < -1 ? 0 : n + 1); }

int nth(const bitset *b, int k, bool free_bits, const char *function)
{
    if (k < 0) {
        qk_assert_bad_final("0", __FILE__, __LINE__, function);
        return -1;
    }
    // k counts from 0. With bits 3, 7 and 9 set, k = 2 finds 3 and then steps twice to 9; running
    // out of bits ends the loop with -1.
    int n = find(b, 0, free_bits, function);
    while (k-- > 0 && n >= 0) {
        int a = after(n);
        n = a < 0 ? -1 : find(b, a, free_bits, function);
    }
    return n;
}

// The range is both the result and the iteration state: the caller starts with lower 1 and upper 0
// and passes the same range back each time. On -1 it is left unchanged.
int next_run(const bitset *b, bitset_range *r, bool free_bits)
{
    if (!b || !r)
        return -1;
    int numbits = bitset_numbits(b);
    // The bit after a finished run is of the other kind, so the next run can begin at upper + 2 at
    // the earliest. With less than that left, the iteration is over.
    if (r->upper >= numbits - 2)
        return -1;
    int lower;
    if (r->lower == 1 && r->upper == 0)
        lower = find(b, 0, free_bits, __func__);
    else
        lower = r->upper + 2 < 0 ? -1 : find(b, r->upper + 2, free_bits, __func__);
    if (lower < 0 || lower >= numbits)
        return -1;
    // The run ends just before the first bit of the opposite kind, or at the last bit of the set
    // when there is none. With only bits 3 to 5 set, lower is 3, end is 6 and the result is 3 to
    // 5.
    int end = lower + 1 < numbits ? find(b, lower + 1, !free_bits, __func__) : -1;
    r->lower = lower;
    r->upper = end < 0 ? numbits - 1 : end - 1;
    return 0;
}

// The last bit of the run of set bits that starts at first (the searches
// see the complete words only).
int run_end(const bitset *b, int first)
{
    // With no free bit left, the run ends at the last searched bit, 31 for a size of 4.
    int end = bitset_next_free_bit(b, first);
    return (end < 0 ? static_cast<int>(b->size / 4 * 32) : end) - 1;
}

}  // namespace

// ---- single bits and ranges

int bitset_is_bit_set(const bitset *b, int bNo)
{
    // A failed check answers 0, so an out-of-range bit reads as clear.
    if (QK_ASSERT(b) || QK_ASSERT(bNo >= 0 && bNo < bitset_numbits( b )))
        return 0;
    // Bits are numbered from the top of each byte: bit 10 is mask 0x20 in byte 1.
    return (b->bits[bNo / 8] & (0x80 >> (bNo % 8))) != 0;
}

void bitset_set_bit(bitset *b, int bNo)
{
    if (QK_ASSERT(b) || QK_ASSERT(bNo >= 0 && bNo < bitset_numbits( b )))
        return;
    b->bits[bNo / 8] |= 0x80 >> (bNo % 8);
}

void bitset_clear_bit(bitset *b, int bNo)
{
    if (QK_ASSERT(b) || QK_ASSERT(bNo >= 0 && bNo < bitset_numbits( b )))
        return;
    b->bits[bNo / 8] &= ~(0x80 >> (bNo % 8));
}

void bitset_set_range_value(bitset *b, int bNo, int len, int value)
{
    // The sum is taken in 64 bits so that a large bNo and len cannot overflow int and slip under
    // the limit.
    if (QK_ASSERT(b) || BITSET_CHECK(bNo >= 0 && int64_t(bNo) + len <= bitset_numbits(b),
                                     "bNo >= 0 && bNo+len <= bitset_numbits( b )"))
        return;
    // An empty or negative length changes nothing; the last computed below would lie before bNo.
    if (len <= 0)
        return;
    int last = bNo + len - 1;
    for (int byte = bNo / 8; byte <= last / 8; byte++) {
        // The first and last byte are trimmed, and both trims apply when the range lies within one
        // byte. For bNo 5 and len 6 the last bit is 10, giving mask 0x07 in byte 0 and 0xE0 in
        // byte 1.
        uint8_t mask = 0xFF;
        if (byte == bNo / 8)
            mask &= 0xFF >> (bNo % 8);
        if (byte == last / 8)
            mask &= static_cast<uint8_t>(0xFF << (7 - last % 8));
        if (value)
            b->bits[byte] |= mask;
        else
            b->bits[byte] &= ~mask;
    }
}

void bitset_set_range(bitset *b, int first, int len) { bitset_set_range_value(b, first, len, 1); }
void bitset_clear_range(bitset *b, int first, int len) { bitset_set_range_value(b, first, len, 0); }

// The first bit of the range counts too: a range that starts on a set bit
// is not free.
int bitset_is_range_free(const bitset *b, const bitset_range *range)
{
    if (QK_ASSERT(range) || QK_ASSERT(range->lower <= range->upper) || QK_ASSERT(b) ||
        QK_ASSERT(range->lower >= 0 && range->upper < bitset_numbits( b )))
        return 0;
    if (bitset_is_bit_set(b, range->lower))
        return 0;
    // bitset_next_bit starts after its argument, which is why lower was tested separately. The
    // range is free when the next set bit is absent or beyond upper.
    int n = bitset_next_bit(b, range->lower);
    return n < 0 || n > range->upper;
}

// ---- whole sets

void bitset_fill(bitset *b)
{
    if (QK_ASSERT(b))
        return;
    // Whole-set operations work on bytes, so they also cover trailing bytes that the word searches
    // skip.
    memset(b->bits, 0xFF, b->size);
}

void bitset_clear(bitset *b)
{
    if (QK_ASSERT(b))
        return;
    memset(b->bits, 0, b->size);
}

void bitset_copy(bitset *dst, const bitset *src)
{
    // The sizes must match; otherwise dst keeps its contents.
    if (QK_ASSERT(dst && src) || QK_ASSERT(dst->size == src->size))
        return;
    // memmove allows source and destination to overlap.
    memmove(dst->bits, src->bits, dst->size);
}

// The result replaces the first argument, as in the intersection, subtraction and masked copy
// below; a size mismatch leaves it unchanged.
void bitset_union(bitset *b1, const bitset *b)
{
    if (QK_ASSERT(b && b1) || QK_ASSERT(b->size == b1->size))
        return;
    for (uint32_t i = 0; i < b1->size; i++)
        b1->bits[i] |= b->bits[i];
}

void bitset_intersection(bitset *b1, const bitset *b)
{
    if (QK_ASSERT(b && b1) || QK_ASSERT(b->size == b1->size))
        return;
    for (uint32_t i = 0; i < b1->size; i++)
        b1->bits[i] &= b->bits[i];
}

void bitset_subtract(bitset *b1, const bitset *b)
{
    if (QK_ASSERT(b && b1) || QK_ASSERT(b->size == b1->size))
        return;
    for (uint32_t i = 0; i < b1->size; i++)
        b1->bits[i] &= ~b->bits[i];
}

void bitset_maskcopy(bitset *b1, const bitset *b, const bitset *mask)
{
    if (QK_ASSERT(b && b1 && mask) || QK_ASSERT(b->size == b1->size) || QK_ASSERT(b1->size == mask->size))
        return;
    // Mask bits that are set take b, the others keep b1: with b1 0xF0, b 0x3C and mask 0x0F the
    // result is 0xFC.
    for (uint32_t i = 0; i < b1->size; i++)
        b1->bits[i] = (b1->bits[i] & ~mask->bits[i]) | (b->bits[i] & mask->bits[i]);
}

int bitset_equal(const bitset *b1, const bitset *b)
{
    if (QK_ASSERT(b && b1) || QK_ASSERT(b->size == b1->size))
        return 0;
    return memcmp(b1->bits, b->bits, b1->size) == 0;
}

int bitset_maskequal(const bitset *b1, const bitset *b, const bitset *mask)
{
    if (QK_ASSERT(b && b1 && mask) || QK_ASSERT(b->size == b1->size) || QK_ASSERT(b1->size == mask->size))
        return 0;
    // The XOR marks differing bits and the mask drops those that do not matter, so an all-clear
    // mask makes any two sets of the same size equal.
    for (uint32_t i = 0; i < b1->size; i++)
        if ((b1->bits[i] ^ b->bits[i]) & mask->bits[i])
            return 0;
    return 1;
}

// Bits of a beyond b's size are not in b: set ones make a no subset (and b is
// never read past its end).
int bitset_subset(const bitset *a, const bitset *b)
{
    // A null a counts as the empty set, a subset of anything. A null b is also read as empty
    // below, so then any set bit in a gives 0.
    if (!a)
        return 1;
    for (uint32_t i = 0; i < a->size; i++) {
        uint8_t in_b = b && i < b->size ? b->bits[i] : 0;
        if (a->bits[i] & ~in_b)
            return 0;
    }
    return 1;
}

int bitset_bitcount(const bitset *b)
{
    if (!b)
        return 0;
    int n = 0;
    for (uint32_t i = 0; i < b->size; i++)
        n += __builtin_popcount(b->bits[i]);
    return n;
}

uint32_t bitset_size(const bitset *b)
{
    if (QK_ASSERT(b))
        return 0;
    // Four more than the byte count in b->size, so the two must not be interchanged.
    return b->size + 4;
}

// ---- searches

int bitset_find_bit(const bitset *b, int n) { return find(b, n, false, __func__); }
int bitset_find_free_bit(const bitset *b, int n) { return find(b, n, true, __func__); }
int bitset_first_bit(const bitset *b) { return find(b, 0, false, __func__); }
int bitset_first_free_bit(const bitset *b) { return find(b, 0, true, __func__); }

// The search begins at n + 1, unlike bitset_find_bit, which may return n itself. Passing -1 starts
// at bit 0, and INT_MAX gives -1.
int bitset_next_bit(const bitset *b, int n)
{
    int a = after(n);
    return a < 0 ? -1 : find(b, a, false, __func__);
}

int bitset_next_free_bit(const bitset *b, int n)
{
    int a = after(n);
    return a < 0 ? -1 : find(b, a, true, __func__);
}

int bitset_nth_bit(const bitset *b, int k) { return nth(b, k, false, __func__); }
int bitset_nth_free_bit(const bitset *b, int k) { return nth(b, k, true, __func__); }

// Starts in the word of n, or at the last complete word when n lies beyond
// the complete words (never reading past the bits).
int bitset_find_prev_bit(const bitset *b, int bNo)
{
    if (QK_ASSERT(b) || check_aligned(b, __func__) || QK_ASSERT(bNo >= 0) ||
        BITSET_CHECK(bNo < bitset_numbits(b), "bNo < (b->size * 8)"))
        return -1;
    uint32_t words = b->size / 4;
    if (words == 0)
        return -1;
    uint32_t w = static_cast<uint32_t>(bNo) / 32;
    // For bNo 5 this is 0xFC000000, keeping bits 0 to 5; bNo itself can therefore be the answer.
    uint32_t keep = 0xFFFFFFFFu << (31 - bNo % 32);  // bits 0 .. bNo % 32 from the top
    if (w >= words) {
        w = words - 1;
        keep = 0xFFFFFFFFu;
    }
    for (;;) {
        uint32_t v = qk_get_be32(b->bits + w * 4) & keep;
        // The highest bit number sits lowest in the word, so trailing zeros are counted:
        // 0x14000000 holds bits 3 and 5, has 26 trailing zeros and yields 5.
        if (v)
            return static_cast<int>(w * 32) + 31 - __builtin_ctz(v);
        if (w == 0)
            return -1;
        w--;
        keep = 0xFFFFFFFFu;
    }
}

int bitset_next_range(const bitset *b, bitset_range *r) { return next_run(b, r, false); }
int bitset_next_free_range(const bitset *b, bitset_range *r) { return next_run(b, r, true); }

// ---- text

int bitset_snprintf(char *out, size_t size, const bitset *b, int restart, int *done)
{
    // Cleared up front so that each early return reports an unfinished listing.
    if (done)
        *done = 0;
    if (!out || !size || !b)
        return 0;
    out[0] = '\0';
    // Only the low byte of restart counts: a value of 0x100 continues the previous listing.
    if (restart & 0xFF)
        bitset_snprintf_resume = -1;
    // The resume index is one variable for all bitsets. A listing spread over several calls must
    // be finished, or restarted, before another set is printed.
    int n = bitset_snprintf_resume < 0 ? bitset_first_bit(b) : bitset_next_bit(b, bitset_snprintf_resume);
    size_t len = 0;
    while (n >= 0) {
        int last = run_end(b, n);
        char item[32];
        int m = last > n ? snprintf(item, sizeof item, "%s%d-%d", len ? "," : "", n, last)
                         : snprintf(item, sizeof item, "%s%d", len ? "," : "", n);
        // An item goes in only whole and with its terminator. For bits 1 to 3 and 7 with size 5,
        // the first call gives "1-3" and leaves done at 0, and the next gives "7" and sets it to
        // 1. A size too small for even one item returns 0 without progress.
        if (len + m >= size) {
            out[len] = '\0';
            return static_cast<int>(len);
        }
        memcpy(out + len, item, m + 1);
        len += m;
        // Recorded only after the copy, so an item that did not fit is tried again by the next
        // call.
        bitset_snprintf_resume = last;
        n = bitset_next_bit(b, last);
    }
    if (done)
        *done = 1;
    // The listing is complete, so the next call starts from the first bit even without restart.
    bitset_snprintf_resume = -1;
    return static_cast<int>(len);
}

// Same text as bitset_snprintf in one go, without touching its resume index. No size is passed, so
// out must have room for the whole list and its terminator.
int bitset_sprintf(char *out, const bitset *b)
{
    if (!out)
        return 0;
    out[0] = '\0';
    if (!b)
        return 0;
    int len = 0;
    for (int n = bitset_first_bit(b); n >= 0;) {
        int last = run_end(b, n);
        len += last > n ? sprintf(out + len, "%s%d-%d", len ? "," : "", n, last)
                        : sprintf(out + len, "%s%d", len ? "," : "", n);
        n = bitset_next_bit(b, last);
    }
    return len;
}

// ---- bit-order conversion

namespace {

// Entry i is i with its four bits mirrored: 1 (0001) maps to 8 (1000).
const uint8_t nibble_reverse[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};

inline uint8_t reverse_byte(uint8_t v)
{
    // Both nibbles are mirrored and change places: 0x12 becomes 0x48.
    return static_cast<uint8_t>(nibble_reverse[v & 0xF] << 4 | nibble_reverse[v >> 4]);
}

}  // namespace

// The array numbers bits from the low end of each byte, so bit 10 moves from mask 0x20 to 0x04 in
// byte 1. The result is the number of bytes converted.
int bitset_to_bitarray(const bitset *b, uint8_t *array, uint32_t len)
{
    if (!b || !array)
        return 0;
    // Clearing all of the array first leaves zeros past the end of a shorter bitset; bits beyond a
    // shorter array are dropped.
    memset(array, 0, len);
    uint32_t n = b->size < len ? b->size : len;
    for (uint32_t i = 0; i < n; i++)
        array[i] = reverse_byte(b->bits[i]);
    return static_cast<int>(n);
}

int bitset_from_bitarray(bitset *b, const uint8_t *array, uint32_t len)
{
    if (!b || !array)
        return 0;
    // The old bits go before the array is read, so array must not overlap the bitset. Bytes past a
    // shorter array stay clear.
    memset(b->bits, 0, b->size);
    uint32_t n = b->size < len ? b->size : len;
    for (uint32_t i = 0; i < n; i++)
        b->bits[i] = reverse_byte(array[i]);
    return static_cast<int>(n);
}
