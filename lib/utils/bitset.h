// Bitsets: a counted array of bits, most significant bit first.
//
// Bit n lives in byte n / 8 and has the value 0x80 >> (n % 8): bit 0 is the
// top bit of the first byte. The searches read the bits as big-endian 32-bit
// words, need the bitset on a 4-byte boundary and look at complete words only
// (size / 4 of them), so bitsets meant for searching have a byte count that is
// a multiple of 4.
//
// Two bit orders meet in the data path: these bitsets (MSB first) and the
// host's VLAN bitmap, a plain bit array with bit n at (1 << (n % 8)) of byte
// n / 8 (LSB first). bitset_to_bitarray and bitset_from_bitarray are the only
// conversion between them; qk_vlan_bm_to_host_bitmap and
// qk_vlan_bm_from_host_bitmap name that use.
//
// A failed check (listed with each operation) is reported through the
// platform's assertion report and the operation ends without effect.
#pragma once
#include <cstddef>
#include <cstdint>

struct bitset {
    uint32_t size;    // bytes of bits
    uint8_t bits[];   // size bytes
};
static_assert(sizeof(bitset) == 4);

// An inclusive range of bit numbers.
struct bitset_range {
    int32_t lower;
    int32_t upper;
};
static_assert(sizeof(bitset_range) == 8);

inline int bitset_numbits(const bitset *b) { return static_cast<int>(b->size * 8); }

// Single bits and ranges.
int bitset_is_bit_set(const bitset *b, int n);
void bitset_set_bit(bitset *b, int n);
void bitset_clear_bit(bitset *b, int n);
void bitset_set_range_value(bitset *b, int first, int len, int value);
void bitset_set_range(bitset *b, int first, int len);
void bitset_clear_range(bitset *b, int first, int len);
// 1 when no bit of the range is set.
int bitset_is_range_free(const bitset *b, const bitset_range *range);

// Whole sets; b1 is the target.
void bitset_fill(bitset *b);
void bitset_clear(bitset *b);
void bitset_copy(bitset *dst, const bitset *src);
void bitset_union(bitset *b1, const bitset *b);
void bitset_intersection(bitset *b1, const bitset *b);
void bitset_subtract(bitset *b1, const bitset *b);
void bitset_maskcopy(bitset *b1, const bitset *b, const bitset *mask);
int bitset_equal(const bitset *b1, const bitset *b);
int bitset_maskequal(const bitset *b1, const bitset *b, const bitset *mask);
// 1 when every bit set in a is set in b.
int bitset_subset(const bitset *a, const bitset *b);
int bitset_bitcount(const bitset *b);
// size + 4.
uint32_t bitset_size(const bitset *b);

// Searches: -1 when there is nothing to find.
int bitset_find_bit(const bitset *b, int n);       // lowest set bit at or above n
int bitset_find_free_bit(const bitset *b, int n);  // lowest clear bit at or above n
int bitset_first_bit(const bitset *b);
int bitset_first_free_bit(const bitset *b);
int bitset_next_bit(const bitset *b, int n);       // above n
int bitset_next_free_bit(const bitset *b, int n);
int bitset_nth_bit(const bitset *b, int k);        // k-th from 0
int bitset_nth_free_bit(const bitset *b, int k);
int bitset_find_prev_bit(const bitset *b, int n);  // highest set bit at or below n
// Run walks: start with {1, 0}; 0 and the next run in *r, or -1 at the end.
int bitset_next_range(const bitset *b, bitset_range *r);
int bitset_next_free_range(const bitset *b, bitset_range *r);

// Text: the set bits as ranges, "1-3,5,7". The bounded form resumes where the
// previous call stopped (one resume index for the whole process) until *done.
int bitset_snprintf(char *out, size_t size, const bitset *b, int restart, int *done);
int bitset_sprintf(char *out, const bitset *b);

// MSB-first bitset <-> LSB-first bit array; the number of bytes converted.
int bitset_to_bitarray(const bitset *b, uint8_t *array, uint32_t len);
int bitset_from_bitarray(bitset *b, const uint8_t *array, uint32_t len);

// ---------------------------------------------------------------------------
// VLAN bitmaps (data path): 4096-bit bitsets from the pool "vlan-bm"
// ---------------------------------------------------------------------------

inline constexpr uint32_t QK_VLAN_BM_SIZE = 512;
inline constexpr uint32_t QK_VLAN_BM_POOL_MAX = 16;

struct qk_vlan_bitmap_t {
    uint32_t size;  // QK_VLAN_BM_SIZE
    uint8_t bits[QK_VLAN_BM_SIZE];
};
static_assert(sizeof(qk_vlan_bitmap_t) == 516);

int qk_vlan_bm_init(void);
int qk_vlan_bm_exit(void);
// A cleared VLAN bitmap, or null when the pool is exhausted.
bitset *qk_vlan_bm_alloc(void);
void qk_vlan_bm_free(bitset *b);

// The host's LSB-first VLAN bitmap (512 bytes) from and to a VLAN bitmap.
inline int qk_vlan_bm_to_host_bitmap(const bitset *b, uint8_t host[QK_VLAN_BM_SIZE])
{
    return bitset_to_bitarray(b, host, QK_VLAN_BM_SIZE);
}
inline int qk_vlan_bm_from_host_bitmap(bitset *b, const uint8_t host[QK_VLAN_BM_SIZE])
{
    return bitset_from_bitarray(b, host, QK_VLAN_BM_SIZE);
}
