// TLV16, TLV32, aligned TLV32 arrays and the optimised builder.
#include <gtest/gtest.h>

#include <cstring>

#include "codec_fixture.h"
#include "tlv_array.h"

namespace {

// Zeroed storage is a valid empty array in either byte order, because an array starts with a
// four-byte record count. The three views share the same 256 bytes, so a test uses one layout per
// Buf.
struct Buf {
    uint8_t b[256];
    Buf() { memset(b, 0, sizeof b); }
    tlv_array_t *a16() { return reinterpret_cast<tlv_array_t *>(b); }
    tlv32_array_t *a32() { return reinterpret_cast<tlv32_array_t *>(b); }
    tlv32_aligned_array_t *al() { return reinterpret_cast<tlv32_aligned_array_t *>(b); }
};

// An empty array is its count word alone, so its size is 4 while its offset, which leaves the
// count out, is 0. Walking past the end is an error, but a search that finds nothing returns 0 and
// reports the miss through a null value and length 0.
TEST(TlvArray, FreshArrayIsEmpty)
{
    Buf x;
    EXPECT_EQ(tlv_array_size_get(x.a16(), 1), 4u);
    EXPECT_EQ(tlv_array_get_num_tlvs(x.a16(), 1), 0u);
    uint16_t t, l = 9;
    const void *v = &x, *cur = nullptr;
    EXPECT_EQ(tlv_array_get_next_tlv(x.a16(), &t, &l, &v, 1, &cur), TLV_ARRAY_ERR);
    // Made non-null again so that the check below proves the search clears the pointer itself.
    v = &x;
    EXPECT_EQ(tlv_array_find_tlv(x.a16(), 5, &l, &v, 1), 0);
    EXPECT_EQ(l, 0);
    EXPECT_EQ(v, nullptr);
    EXPECT_EQ(tlv32_array_get_offset(x.a32(), 1), 0u);
    // The size is unsigned, so the error code arrives as a very large number and has to be
    // compared before it is used as a size.
    EXPECT_EQ(tlv_array_size_get(nullptr, 1), (uint32_t)TLV_ARRAY_ERR);
}

// The last argument picks the byte order: 1 writes the count, type and length big-endian, 0 writes
// them as the host stores them. A TLV16 header takes 4 bytes and a TLV32 header 8, which is why
// the same record ends at byte 11 in one and byte 15 in the other.
TEST(TlvArray, GoldenHeadersBothWidths)
{
    Buf x, y;
    const uint8_t v[3] = {0xAA, 0xBB, 0xCC};
    ASSERT_EQ(tlv_array_add_tlv(x.a16(), sizeof x.b, 0x0102, 3, v, 1), 0);
    EXPECT_EQ(to_hex(x.b, 11), "00 00 00 01 01 02 00 03 aa bb cc");
    ASSERT_EQ(tlv32_array_add_tlv(y.a32(), sizeof y.b, 0x0102, 3, v, 1), 0);
    EXPECT_EQ(to_hex(y.b, 15), "00 00 00 01 00 00 01 02 00 00 00 03 aa bb cc");
    // Host order: the plain words.
    Buf h;
    ASSERT_EQ(tlv_array_add_tlv(h.a16(), sizeof h.b, 0x0102, 3, v, 0), 0);
    EXPECT_EQ(to_hex(h.b, 8), "01 00 00 00 02 01 03 00");
}

TEST(TlvArray, WalkFindAndZeroLengthRecords)
{
    Buf x;
    const uint8_t v[2] = {1, 2};
    // A null value is accepted when the length is 0.
    ASSERT_EQ(tlv_array_add_tlv(x.a16(), sizeof x.b, 7, 0, nullptr, 1), 0);
    ASSERT_EQ(tlv_array_add_tlv(x.a16(), sizeof x.b, 8, 2, v, 1), 0);
    ASSERT_EQ(tlv_array_add_tlv(x.a16(), sizeof x.b, 8, 1, v, 1), 0);
    EXPECT_EQ(tlv_array_size_get(x.a16(), 1), 4u + 4 + 6 + 5);
    // The zero-length record is a header only; the next follows directly.
    EXPECT_EQ(to_hex(x.b + 4, 10), "00 07 00 00 00 08 00 02 01 02");
    uint16_t t, l;
    const void *val, *cur = nullptr;
    ASSERT_EQ(tlv_array_get_next_tlv(x.a16(), &t, &l, &val, 1, &cur), 0);
    EXPECT_EQ(t, 7);
    EXPECT_EQ(l, 0);
    ASSERT_EQ(tlv_array_get_next_tlv(x.a16(), &t, &l, &val, 1, &cur), 0);
    EXPECT_EQ(t, 8);
    // The walk returns a pointer into the array, not a copy: 4 bytes of count, 4 of the empty
    // record and 4 of the second header put the value at byte 12.
    EXPECT_EQ(val, x.b + 12);
    // First match wins.
    ASSERT_EQ(tlv_array_find_tlv(x.a16(), 8, &l, &val, 1), 0);
    // Length 2 tells the first record of type 8 from the second, whose length is 1.
    EXPECT_EQ(l, 2);
    EXPECT_EQ(val, x.b + 12);
}

// The room needed is the count word, the header and the value. The aligned form also needs room
// for its pad, so 5 value bytes count as 8 and the total is 20. One byte less must be refused
// before anything is written.
TEST(TlvArray, RoomIsExactAndRefusalLeavesArray)
{
    const uint8_t v[5] = {1, 2, 3, 4, 5};
    struct Case {
        const char *name;
        int width;
        uint32_t need;
    } cases[] = {{"tlv16", 16, 4 + 4 + 5}, {"tlv32", 32, 4 + 8 + 5}, {"aligned", 0, 4 + 8 + 8}};
    for (auto &c : cases) {
        for (uint32_t room : {c.need, c.need - 1}) {
            Buf x;
            // The pattern behind the count makes even a partly written record show up in the
            // comparison with the earlier copy.
            memset(x.b + 4, 0x5A, sizeof x.b - 4);
            Buf before = x;
            int rc = c.width == 16   ? tlv_array_add_tlv(x.a16(), room, 1, 5, v, 1)
                     : c.width == 32 ? tlv32_array_add_tlv(x.a32(), room, 1, 5, v, 1)
                                     : tlv32_aligned_array_add_tlv(x.al(), room, 1, 5, v, 1);
            if (room == c.need) {
                EXPECT_EQ(rc, 0) << c.name;
            } else {
                EXPECT_EQ(rc, TLV_ARRAY_ERR) << c.name;
                EXPECT_EQ(memcmp(x.b, before.b, sizeof x.b), 0) << c.name;
            }
        }
    }
    Buf x;
    // The stated room is far larger than the record needs, so only the length limit can refuse
    // this call, and it must do so before copying from the 256-byte buffer.
    EXPECT_EQ(tlv_array_add_tlv(x.a16(), 100000, 1, TLV16_MAX_VALUE + 1, x.b, 1), TLV_ARRAY_ERR);
    EXPECT_EQ(tlv_array_add_tlv(nullptr, 100, 1, 1, v, 1), TLV_ARRAY_ERR);
}

TEST(TlvArray, Tlv32RoomChecksDoNotWrap)
{
    // Lengths near 2^32 would make "size + 8 + length" wrap to a small number.
    Buf x;
    const uint8_t v[1] = {0};
    // In 32 bits 4 + 8 + 0xFFFFFFFC wraps to 8, which would seem to fit into 256 bytes.
    EXPECT_EQ(tlv32_array_add_tlv(x.a32(), sizeof x.b, 1, 0xFFFFFFFCu, v, 1), TLV_ARRAY_ERR);
    // Here the rounding itself wraps: 0xFFFFFFFD rounded up to a multiple of 4 becomes 0.
    EXPECT_EQ(tlv32_aligned_array_add_tlv(x.al(), sizeof x.b, 1, 0xFFFFFFFDu, v, 1), TLV_ARRAY_ERR);
    uint32_t off = 8;
    EXPECT_EQ(tlv32_array_add_tlv_with_offset(x.a32(), sizeof x.b, 1, 0xFFFFFFF0u, v, 1, &off), TLV_ARRAY_ERR);
    // The caller's offset can wrap the sum as well, even with an empty value: 4 + 0xFFFFFFF8 + 8
    // gives 4.
    off = 0xFFFFFFF8u;
    EXPECT_EQ(tlv32_array_add_tlv_with_offset(x.a32(), sizeof x.b, 1, 0, v, 1, &off), TLV_ARRAY_ERR);
    EXPECT_EQ(tlv32_array_get_num_tlvs(x.a32(), 1), 0u);
}

// The caller carries the offset from one append to the next, starting at 0 for an empty array. It
// counts from behind the count word: values of 1, 2 and 3 bytes with 8-byte headers leave it at
// 30, and the array's size is 34.
TEST(TlvArray, Tlv32WithOffsetMatchesWalkingAppend)
{
    Buf x, y;
    const uint8_t v[3] = {9, 8, 7};
    uint32_t off = 0;
    for (uint32_t t = 1; t <= 3; t++) {
        ASSERT_EQ(tlv32_array_add_tlv_with_offset(x.a32(), sizeof x.b - 4, t, t, v, 1, &off), 0);
        ASSERT_EQ(tlv32_array_add_tlv(y.a32(), sizeof y.b, t, t, v, 1), 0);
    }
    EXPECT_EQ(memcmp(x.b, y.b, sizeof x.b), 0);
    EXPECT_EQ(off, tlv32_array_get_offset(y.a32(), 1));
    EXPECT_EQ(tlv32_array_size_get(y.a32(), 1), 4 + off);
}

// Values are padded to a multiple of 4, but the stored length stays the real one: 5 bytes occupy 8
// + 8 = 16, and 1 byte occupies 8 + 4 = 12. Pad bytes keep whatever the buffer held, so encoded
// buffers may differ there.
TEST(TlvArray, AlignedPadsAreNeitherWrittenNorRead)
{
    EXPECT_EQ(tlv32_aligned_data_size_get(5), 16u);
    EXPECT_EQ(tlv32_aligned_data_size_get(8), 16u);
    EXPECT_EQ(tlv32_aligned_data_size_get(0), 8u);
    Buf x;
    memset(x.b, 0xEE, sizeof x.b);
    // The count must be zero again, or the fill pattern would be read as a number of records.
    memset(x.b, 0, 4);
    const uint8_t v[5] = {1, 2, 3, 4, 5};
    ASSERT_EQ(tlv32_aligned_array_add_tlv(x.al(), sizeof x.b, 3, 5, v, 1), 0);
    ASSERT_EQ(tlv32_aligned_array_add_tlv(x.al(), sizeof x.b, 4, 1, v, 1), 0);
    EXPECT_EQ(to_hex(x.b + 12, 8), "01 02 03 04 05 ee ee ee");
    EXPECT_EQ(tlv32_aligned_array_size_get(x.al(), 1), 4u + 16 + 12);
    uint32_t t, l;
    const void *val, *cur = nullptr;
    ASSERT_EQ(tlv32_aligned_array_get_next_tlv(x.al(), &t, &l, &val, 1, &cur), 0);
    ASSERT_EQ(tlv32_aligned_array_get_next_tlv(x.al(), &t, &l, &val, 1, &cur), 0);
    EXPECT_EQ(t, 4u);
    // The second value lies behind the count, the padded first record and its own header: 4 + 16 +
    // 8 = 28.
    EXPECT_EQ(val, x.b + 28);
}

TEST(TlvArray, AlignedLegacyHeaders)
{
    Buf x, h;
    // The header's two unused bytes are written as zero over whatever was there.
    memset(x.b + 4, 0xEE, sizeof x.b - 4);
    const uint8_t v[2] = {1, 2};
    // The mode is shared state outside the array. It is switched back before the first ASSERT,
    // since a failing ASSERT leaves the test at once and would leave the mode on for later tests.
    // The size is taken while it is on, because the walk must read headers the way they were
    // written.
    tlv32_aligned_set_legacy_mode(1);
    int rc1 = tlv32_aligned_array_add_tlv(x.al(), sizeof x.b, 0x0102, 2, v, 1);
    int rc2 = tlv32_aligned_array_add_tlv(h.al(), sizeof h.b, 0x0102, 2, v, 0);
    uint32_t size = tlv32_aligned_array_size_get(x.al(), 1);
    tlv32_aligned_set_legacy_mode(0);
    ASSERT_EQ(rc1, 0);
    ASSERT_EQ(rc2, 0);
    // Type and length each sit in the first two bytes of their four-byte field, with zeros behind
    // them.
    EXPECT_EQ(to_hex(x.b + 4, 8), "01 02 00 00 00 02 00 00");
    EXPECT_EQ(size, 4u + 12);
    uint32_t w = 0x0102;
    EXPECT_EQ(memcmp(h.b + 4, &w, 4), 0);
}

TEST(TlvArray, AlignedPlainRoundTripAndRoom)
{
    Buf plain, al, back;
    const uint8_t v[7] = {1, 2, 3, 4, 5, 6, 7};
    // The lengths cover a pad of 3, an empty value, a pad of 1 and no pad.
    for (uint32_t len : {5u, 0u, 7u, 4u})
        ASSERT_EQ(tlv32_array_add_tlv(plain.a32(), sizeof plain.b, len + 100, len, v, 1), 0);
    uint32_t psize = tlv32_array_size_get(plain.a32(), 1);
    ASSERT_EQ(tlv32_convert_aligned(al.al(), sizeof al.b, plain.a32(), 1), 0);
    EXPECT_EQ(tlv32_aligned_array_size_get(al.al(), 1), 4u + 16 + 8 + 16 + 12);
    ASSERT_EQ(tlv32_convert_unaligned(back.a32(), sizeof back.b, al.al(), 1), 0);
    EXPECT_EQ(memcmp(back.b, plain.b, psize), 0);
    // Short of room: the records that fit stay, the count is not written.
    Buf small;
    // Room for the count and the records of 5 and 0 bytes, 4 + 13 + 8 = 25, so the third record is
    // refused. With the count still zero, the output reads as empty although 21 bytes were
    // written.
    EXPECT_EQ(tlv32_convert_unaligned(small.a32(), 4 + 13 + 8, al.al(), 1), TLV_ARRAY_ERR);
    EXPECT_EQ(tlv32_array_get_num_tlvs(small.a32(), 1), 0u);
    EXPECT_EQ(memcmp(small.b + 4, plain.b + 4, 21), 0);
}

// The builder keeps its write offset in front of an ordinary TLV16 array, so an append need not
// walk the records. The array itself starts at byte 4, and a zeroed builder reports 8, the
// position behind both words.
TEST(TlvArray, OptimisedBuilder)
{
    Buf x, y;
    EXPECT_EQ(tlv_array_optim_get_offset(reinterpret_cast<tlv_array_optim_t *>(x.b)), 8u);
    const uint8_t v[2] = {0xAB, 0xCD};
    auto *o = reinterpret_cast<tlv_array_optim_t *>(x.b);
    ASSERT_EQ(tlv_array_optim_add_tlv(o, sizeof x.b, 0x0102, 2, v, 1), 0);
    EXPECT_EQ(tlv_array_optim_get_offset(o), 14u);
    auto *arr = reinterpret_cast<tlv_array_t *>(x.b + 4);
    EXPECT_EQ(tlv_array_get_num_tlvs(arr, 1), 1u);
    ASSERT_EQ(tlv_array_optim_add_tlv(o, sizeof x.b, 3, 1, v, 1), 0);
    // The same bytes as the walking append from the count on.
    ASSERT_EQ(tlv_array_add_tlv(y.a16(), sizeof y.b, 0x0102, 2, v, 1), 0);
    ASSERT_EQ(tlv_array_add_tlv(y.a16(), sizeof y.b, 3, 1, v, 1), 0);
    EXPECT_EQ(memcmp(x.b + 4, y.b, 15), 0);
    // Room counts from the builder's start.
    EXPECT_EQ(tlv_array_optim_add_tlv(o, 19 + 4 + 1, 4, 2, v, 1), TLV_ARRAY_ERR);
    EXPECT_EQ(tlv_array_optim_add_tlv(o, 19 + 4 + 2, 4, 2, v, 1), 0);
}

}  // namespace
