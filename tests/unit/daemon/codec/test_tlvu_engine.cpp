// The table engine: encoding, decoding, single fields, iteration, merged
// groups, and the bounds that keep outside input inside its buffer.
#include <gtest/gtest.h>

#include <cstring>

#include "codec_fixture.h"
#include "platform_uw/qk_platform_uw.h"
#include "test_msgs.h"
#include "tlv_array.h"

namespace {

class Engine : public CodecTest {};

// Counts the engine's assertion reports while it lives.
struct AssertCount {
    static inline int n = 0;
    AssertCount()
    {
        n = 0;
        qk_assert_set_counter([](uint32_t *) { n++; });
    }
    ~AssertCount() { qk_assert_set_counter(nullptr); }
};

// Encodes s into an engine buffer and returns the array's bytes.
std::vector<uint8_t> enc(tlvu_table_t *t, const void *s, bool tlv32 = false)
{
    void *buf = nullptr;
    uint32_t len = 0, n = 0;
    int rc = tlv32 ? tlvu32_table_convert_struct_to_tlv(&buf, &len, t, s, 0, &n, 0)
                   : tlvu_table_convert_struct_to_tlv(&buf, &len, t, s, 0, &n, 0);
    EXPECT_EQ(rc, 0);
    std::vector<uint8_t> out;
    if (!rc) {
        EXPECT_EQ(n, len);
        EXPECT_EQ(n, tlv32 ? tlvu32_table_size(t, s) : tlvu_table_size(t, s));
        out.assign((uint8_t *)buf, (uint8_t *)buf + n);
        tlvu_free(buf);
    }
    return out;
}

// Decodes into an engine block (freed by the Block).
struct Block {
    void *p = nullptr;
    int rc = 0;
    Block(tlvu_table_t *t, const std::vector<uint8_t> &a, int length, int flags = 0)
    {
        rc = tlvu_table_convert_tlv_to_struct(&p, a.data(), length, t, flags);
    }
    ~Block()
    {
        if (p)
            tlvu_free(p);
    }
    template <class T> T *as() { return static_cast<T *>(p); }
    uint32_t size() const { return qk_heap_object_get_size(qk_agent_heap, p); }
};

std::vector<uint8_t> u32be(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

TEST_F(Engine, HooksTagAgentHeapBlocks)
{
    void *p = tlvu_malloc(10);
    ASSERT_NE(p, nullptr);
    const auto *b = reinterpret_cast<const qk_heap_block_t *>(static_cast<uint8_t *>(p) - sizeof(qk_heap_block_t));
    EXPECT_EQ(b->heap, qk_agent_heap);
    EXPECT_STREQ(b->caller, "tlvu_malloc");
    EXPECT_EQ(b->line, 49u);
    tlvu_free(p, 10);
}

TEST_F(Engine, EmptyTableEncodesFourZeroBytes)
{
    t_empty_t s{};
    tlvu_table_entry_t none[] = {TLVU_END_ENTRY};
    tlvu_table_t t = {4, "none", nullptr, 0, none};
    EXPECT_EQ(to_hex(enc(&t, &s).data(), 4), "00 00 00 00");
    EXPECT_EQ(tlvu_table_size(nullptr, &s), 0u);
}

TEST_F(Engine, ScalarByteOrders)
{
    t_scalars_t s{};
    s.net32 = 0x11223344;
    s.host32 = 0x11223344;
    memcpy(s.six, "\x01\x02\x03\x04\x05\x06", 6);
    s.net16 = 0xA1B2;
    s.net64 = 0x0102030405060708ull;
    s.b = 0x7F;
    auto a = enc(&t_scalars_tbl, &s);
    EXPECT_EQ(to_hex(a.data(), a.size()),
              "00 00 00 07 "
              "00 01 00 04 11 22 33 44 "
              "00 02 00 04 44 33 22 11 "
              "00 03 00 06 01 02 03 04 05 06 "
              "00 04 00 02 a1 b2 "
              "00 05 00 08 01 02 03 04 05 06 07 08 "
              "00 06 00 01 7f "
              "00 07 00 06 01 02 03 04 05 06");
    Block d(&t_scalars_tbl, a, (int)a.size());
    ASSERT_EQ(d.rc, 0);
    EXPECT_EQ(memcmp(d.p, &s, sizeof s), 0);
}

TEST_F(Engine, Tlv32FamilyAddsFourBytesPerRecord)
{
    t_scalars_t s{};
    s.net32 = 5;
    void *buf = nullptr;
    uint32_t len = 0, n = 0;
    ASSERT_EQ(t_scalars32_to_tlv(&s, &buf, &len, 0, &n, 0), 0);
    EXPECT_EQ(n, tlvu_table_size(&t_scalars_tbl, &s) + 7 * 4);
    EXPECT_EQ(to_hex(buf, 16), "00 00 00 07 00 00 00 01 00 00 00 04 00 00 00 05");
    t_scalars_t *back = nullptr;
    ASSERT_EQ(t_scalars32_to_struct(&back, buf, (int)n, 0), 0);
    EXPECT_EQ(back->net32, 5u);
    tlvu_free(back);
    tlvu_free(buf);

    // The single-field read and the iterator of a TLV32 family read TLV32 records.
    t_fixed3_t f{{1, 2, 3}, 4};
    buf = nullptr;
    len = 0;
    ASSERT_EQ(t_fixed3_32_to_tlv(&f, &buf, &len, 0, &n, 0), 0);
    uint32_t after = 0, v = 0;
    EXPECT_EQ(t_fixed3_32_get_field(&after, buf, (int)n, 9, 0), 0);
    EXPECT_EQ(after, 4u);
    tlvu_field_itr_t it;
    ASSERT_EQ(t_fixed3_32_field_itr_init(&it, buf, (int)n, 0, 8), 0);
    for (uint32_t k = 1; k <= 3; k++) {
        ASSERT_EQ(t_fixed3_32_field_get_next(&v, &it), 0);
        EXPECT_EQ(v, k);
    }
    EXPECT_EQ(t_fixed3_32_field_get_next(&v, &it), TLVU_ERR_NOT_FOUND);
    tlvu_free(buf);
}

TEST_F(Engine, PackedAndTlv32Descriptions)
{
    t_packed_t p{};
    p.a = 1;
    p.b = 0x01020304;
    EXPECT_EQ(to_hex(enc(&t_packed_tbl, &p).data(), 17), "00 00 00 02 00 01 00 01 01 00 02 00 04 01 02 03 04");
    t_wide_t w{7, {8, 9}};
    void *buf = nullptr;
    uint32_t len = 0, n = 0;
    ASSERT_EQ(t_wide_to_tlv(&w, &buf, &len, 0, &n, 0), 0);
    // The nested pair is a TLV32 array too: 4 + 2 x (8 + 4).
    EXPECT_EQ(to_hex((uint8_t *)buf + 16, 12), "00 00 00 02 00 00 00 1c 00 00 00 02");
    t_wide_t *back = nullptr;
    ASSERT_EQ(t_wide_to_struct(&back, buf, (int)n, 0), 0);
    EXPECT_EQ(back->pair.b, 9u);
    tlvu_free(back);
    tlvu_free(buf);
}

TEST_F(Engine, ArraysListsAndRepeatedTypes)
{
    t_arr_t arr{};  // all zero: still three records
    auto a = enc(&t_arr_tbl, &arr);
    EXPECT_EQ(tlv_array_get_num_tlvs((const tlv_array_t *)a.data(), 1), 3u);
    EXPECT_EQ(a.size(), 4u + 3 * 28);

    uint8_t lb[sizeof(t_list_t) + 2 * sizeof(t_pair_t)] = {};
    auto *l = reinterpret_cast<t_list_t *>(lb);
    a = enc(&t_list_tbl, l);  // count 0: no list record
    EXPECT_EQ(tlv_array_get_num_tlvs((const tlv_array_t *)a.data(), 1), 1u);
    l->count = 2;
    l->items[0] = {1, 2};
    l->items[1] = {3, 4};
    a = enc(&t_list_tbl, l);
    EXPECT_EQ(tlv_array_get_num_tlvs((const tlv_array_t *)a.data(), 1), 3u);

    t_twice_t tw{9, 0};
    a = enc(&t_twice_tbl, &tw);
    EXPECT_EQ(to_hex(a.data(), a.size()), "00 00 00 02 00 0e 00 04 00 00 00 09 00 0e 00 04 00 00 00 00");
    // On decode the first row of a type always wins.
    auto in = tlv16({{14, u32be(5)}, {14, u32be(6)}});
    Block d(&t_twice_tbl, in, (int)in.size());
    ASSERT_EQ(d.rc, 0);
    EXPECT_EQ(d.as<t_twice_t>()->x, 6u);
    EXPECT_EQ(d.as<t_twice_t>()->y, 0u);
}

TEST_F(Engine, ConverterRecords)
{
    t_conv_t c{};
    auto a = enc(&t_conv_tbl, &c);  // length 0: a header with an empty value
    EXPECT_EQ(to_hex(a.data() + 12, 4), "00 1f 00 00");
    c.n = 3;
    memcpy(c.data, "abc", 3);
    a = enc(&t_conv_tbl, &c);
    Block d(&t_conv_tbl, a, (int)a.size());
    ASSERT_EQ(d.rc, 0);
    EXPECT_EQ(memcmp(d.as<t_conv_t>()->data, "abc", 3), 0);
    // A refusing decode converter: the whole decode goes on and succeeds, a
    // single-field read answers the converter's own code.
    auto bad = tlv16({{31, std::vector<uint8_t>(9, 1)}, {30, u32be(5)}});
    Block b(&t_conv_tbl, bad, (int)bad.size());
    ASSERT_EQ(b.rc, 0);
    EXPECT_EQ(b.as<t_conv_t>()->n, 5u);
    t_conv_t one{};
    EXPECT_EQ(tlvu_get_field(&one, bad.data(), (int)bad.size(), 31, 0, &t_conv_tbl), -1);
    // A converter's own error ends the encode and frees the engine's buffer.
    c.n = 100;
    void *buf = nullptr;
    uint32_t len = 0, n = 0;
    EXPECT_EQ(tlvu_table_convert_struct_to_tlv(&buf, &len, &t_conv_tbl, &c, 0, &n, 0), 99);
    EXPECT_EQ(buf, nullptr);
    EXPECT_EQ(len, 0u);
}

TEST_F(Engine, HeadroomAndCallerBuffers)
{
    t_fixed3_t s{{1, 2, 3}, 4};
    uint32_t size = tlvu_table_size(&t_fixed3_tbl, &s);
    // A block of the same size left dirty on the heap: the engine's buffer is zeroed.
    void *dirty = tlvu_malloc(size + 16);
    ASSERT_NE(dirty, nullptr);
    memset(dirty, 0xEE, size + 16);
    tlvu_free(dirty);
    void *buf = nullptr;
    uint32_t len = 0, n = 0;
    ASSERT_EQ(tlvu_table_convert_struct_to_tlv(&buf, &len, &t_fixed3_tbl, &s, 16, &n, 0), 0);
    EXPECT_EQ(len, size + 16);
    EXPECT_EQ(n, size);
    EXPECT_EQ(to_hex(buf, 20), "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 04");
    std::vector<uint8_t> ref((uint8_t *)buf + 16, (uint8_t *)buf + len);
    tlvu_free(buf);

    std::vector<uint8_t> mine(size + 2, 0xEE);
    buf = mine.data();
    len = size + 2;
    ASSERT_EQ(tlvu_table_convert_struct_to_tlv(&buf, &len, &t_fixed3_tbl, &s, 2, &n, 1), 0);
    EXPECT_EQ(mine[0], 0xEE);
    EXPECT_TRUE(std::equal(ref.begin(), ref.end(), mine.begin() + 2));
    // One byte short: 48, a partial array, nothing freed.
    std::vector<uint8_t> small(size - 1);
    buf = small.data();
    len = size - 1;
    EXPECT_EQ(tlvu_table_convert_struct_to_tlv(&buf, &len, &t_fixed3_tbl, &s, 0, &n, 1), TLVU_ERR_ARRAY);
    EXPECT_EQ(buf, small.data());
    EXPECT_EQ(small[3], 3);  // three records made it
    // Headroom beyond the caller's buffer.
    EXPECT_EQ(tlvu_table_convert_struct_to_tlv(&buf, &len, &t_fixed3_tbl, &s, size, &n, 1), TLVU_ERR_ARRAY);
    // No structure.
    buf = nullptr;
    len = 0;
    EXPECT_EQ(tlvu_table_convert_struct_to_tlv(&buf, &len, &t_fixed3_tbl, nullptr, 0, &n, 0), TLVU_ERR_BAD_ARG);
    EXPECT_EQ(buf, nullptr);
}

TEST_F(Engine, Tlv16ValueLimit)
{
    auto *s = new t_big_t{};
    void *buf = nullptr;
    uint32_t len = 0, n = 0;
    EXPECT_EQ(tlvu_table_convert_struct_to_tlv(&buf, &len, &t_big_tbl, s, 0, &n, 0), TLVU_ERR_ARRAY);
    EXPECT_EQ(buf, nullptr);
    EXPECT_EQ(tlvu32_table_convert_struct_to_tlv(&buf, &len, &t_big_tbl, s, 0, &n, 0), 0);
    EXPECT_EQ(n, 4u + 8 + 70000);
    tlvu_free(buf);
    delete s;
}

// A merged group of a 2-byte and a 4-byte member (no system table has one).
struct t_merged_t {
    uint16_t a;
    uint8_t pad[2];
    uint32_t b;
    uint32_t c;
};

TEST_F(Engine, MergedGroup)
{
    tlvu_table_entry_t rows[] = {
        {50, 2, 0, TLVU_MERGED | TLVU_MERGED_HEAD | TLVU_NET_ORDER, nullptr, nullptr, nullptr, nullptr, 2, -1,
         nullptr, nullptr},
        {50, 4, 4, TLVU_MERGED, nullptr, nullptr, nullptr, nullptr, 4, -1, nullptr, nullptr},
        {51, 4, 8, TLVU_NET_ORDER, nullptr, nullptr, nullptr, nullptr, 4, -1, nullptr, nullptr},
        TLVU_END_ENTRY};
    tlvu_table_t t = {sizeof(t_merged_t), "t_merged_t", nullptr, 0, rows};
    t_merged_t s{0x0102, {}, 0x03040506, 7};
    auto a = enc(&t, &s);
    EXPECT_EQ(to_hex(a.data(), a.size()), "00 00 00 02 00 32 00 06 01 02 03 04 05 06 00 33 00 04 00 00 00 07");
    EXPECT_EQ(rows[0].merged_size, 6);
    Block d(&t, a, (int)a.size());
    ASSERT_EQ(d.rc, 0);
    EXPECT_EQ(d.as<t_merged_t>()->a, 0x0102);
    EXPECT_EQ(d.as<t_merged_t>()->b, 0x03040506u);
    // A short group fills what it reaches.
    auto in = tlv16({{50, {9, 8, 7}}});
    Block e(&t, in, (int)in.size());
    ASSERT_EQ(e.rc, 0);
    EXPECT_EQ(e.as<t_merged_t>()->a, 0x0908);
    // A record longer than the group fills the members only.
    auto longer = tlv16({{50, {1, 2, 3, 4, 5, 6, 7, 8, 9}}});
    Block f(&t, longer, (int)longer.size());
    ASSERT_EQ(f.rc, 0);
    EXPECT_EQ(f.as<t_merged_t>()->b, 0x03040506u);
    EXPECT_EQ(f.as<t_merged_t>()->c, 0u);
    t_merged_t dst{};
    EXPECT_EQ(tlvu_get_field(&dst.b, a.data(), (int)a.size(), 50, 0, &t), 0);  // the head's field address
}

TEST_F(Engine, InvalidMergedRowsAreReported)
{
    t_merged_t s{};
    AssertCount asserts;
    // A head followed by its own type outside the group.
    tlvu_table_entry_t stray[] = {
        {50, 2, 0, TLVU_MERGED | TLVU_MERGED_HEAD, nullptr, nullptr, nullptr, nullptr, 2, -1, nullptr, nullptr},
        {50, 4, 4, 0, nullptr, nullptr, nullptr, nullptr, 4, -1, nullptr, nullptr},
        TLVU_END_ENTRY};
    tlvu_table_t t1 = {sizeof(t_merged_t), "t_merged_t", nullptr, 0, stray};
    tlvu_table_size(&t1, &s);
    EXPECT_EQ(AssertCount::n, 1);
    // A merged row that is also an array.
    AssertCount::n = 0;
    tlvu_table_entry_t arr[] = {
        {50, 2, 0, TLVU_MERGED | TLVU_MERGED_HEAD | TLVU_FIXED_ARRAY, nullptr, nullptr, nullptr, nullptr, 2, -1,
         nullptr, nullptr},
        TLVU_END_ENTRY};
    tlvu_table_t t2 = {sizeof(t_merged_t), "t_merged_t", nullptr, 0, arr};
    tlvu_table_size(&t2, &s);
    EXPECT_EQ(AssertCount::n, 1);
}

TEST_F(Engine, DecodeEmptyAndUnknown)
{
    std::vector<uint8_t> empty = {0, 0, 0, 0};
    uint32_t size = 0;
    EXPECT_EQ(tlvu_table_get_struct_size_from_tlv(&size, empty.data(), 4, &t_scalars_tbl), 0);
    EXPECT_EQ(size, sizeof(t_scalars_t));
    AssertCount asserts;
    Block d(&t_scalars_tbl, empty, 4);
    EXPECT_EQ(d.rc, TLVU_ERR_BAD_ARG);
    EXPECT_EQ(d.p, nullptr);
    EXPECT_EQ(AssertCount::n, 1);
    EXPECT_EQ(t_scalars_get_struct_sz(empty.data(), 4), (int)sizeof(t_scalars_t));

    // Any order; unknown records skipped, or reported after the whole message.
    auto in = tlv16({{6, {0x42}}, {99, {1, 2}}, {1, u32be(0xCAFE)}});
    Block a(&t_scalars_tbl, in, (int)in.size());
    ASSERT_EQ(a.rc, 0);
    EXPECT_EQ(a.as<t_scalars_t>()->b, 0x42);
    EXPECT_EQ(a.as<t_scalars_t>()->net32, 0xCAFEu);
    Block b(&t_scalars_tbl, in, (int)in.size(), TLVU_DECODE_REPORT_UNKNOWN);
    EXPECT_EQ(b.rc, TLVU_ERR_UNKNOWN_TYPE);
    EXPECT_EQ(b.as<t_scalars_t>()->net32, 0xCAFEu);
    // Inside a nested structure it ends the outer decode at that record.
    auto inner = tlv16({{99, {}}, {1, u32be(3)}});
    auto outer = tlv16({{21, inner}, {22, u32be(8)}});
    AssertCount::n = 0;
    Block c(&t_nested_tbl, outer, (int)outer.size(), TLVU_DECODE_REPORT_UNKNOWN);
    EXPECT_EQ(AssertCount::n, 0);  // the nested structure is decoded in place
    EXPECT_EQ(c.rc, TLVU_ERR_UNKNOWN_TYPE);
    EXPECT_EQ(c.as<t_nested_t>()->inner.net32, 3u);
    EXPECT_EQ(c.as<t_nested_t>()->last, 0u);
    EXPECT_EQ(c.as<t_nested_t>()->k, 7u);  // defaults ran
}

TEST_F(Engine, ShortAndLongScalarRecords)
{
    // 01 02 into a 4-byte net-order field: the low half.
    t_scalars_t s{};
    s.net32 = 0xAAAA0000;
    auto in = tlv16({{1, {1, 2}}});
    Block d(&t_scalars_tbl, in, (int)in.size());
    ASSERT_EQ(d.rc, 0);
    EXPECT_EQ(d.as<t_scalars_t>()->net32, 0x0102u);
    // In place without defaults: the upper half stays.
    tlvu_table_t bare = t_scalars_tbl;
    bare.default_init = nullptr;
    void *p = &s;
    ASSERT_EQ(tlvu_table_convert_tlv_to_struct(&p, in.data(), (int)in.size(), &bare, TLVU_DECODE_IN_PLACE), 0);
    EXPECT_EQ(s.net32, 0xAAAA0102u);
    // With defaults they run over a caller's structure first.
    s.b = 5;
    ASSERT_EQ(tlvu_table_convert_tlv_to_struct(&p, in.data(), (int)in.size(), &t_scalars_tbl, TLVU_DECODE_IN_PLACE), 0);
    EXPECT_EQ(s.b, 0);
    auto longer = tlv16({{4, {1, 2, 3, 4}}});  // 4 bytes into a u16 keeps the low-order bytes
    Block e(&t_scalars_tbl, longer, (int)longer.size());
    EXPECT_EQ(e.as<t_scalars_t>()->net16, 0x0304);
    // Whether a record is swapped goes by its own length: 3 bytes are copied as sent.
    auto odd = tlv16({{4, {1, 2, 3}}});
    Block f(&t_scalars_tbl, odd, (int)odd.size());
    EXPECT_EQ(f.as<t_scalars_t>()->net16, 0x0201);
}

TEST_F(Engine, FixedArrayOverflowAndCountedListBlock)
{
    auto in = tlv16({{8, u32be(1)}, {8, u32be(2)}, {8, u32be(3)}, {8, u32be(4)}});
    Block d(&t_fixed3_tbl, in, (int)in.size());
    EXPECT_EQ(d.rc, TLVU_ERR_TOO_MANY);
    EXPECT_EQ(d.as<t_fixed3_t>()->v[2], 3u);

    std::vector<std::pair<uint16_t, std::vector<uint8_t>>> recs = {{10, u32be(5)}};
    for (uint32_t k = 0; k < 5; k++)
        recs.push_back({11, tlv16({{12, u32be(k)}, {13, u32be(10 + k)}})});
    auto l = tlv16(recs);
    uint32_t size = 0;
    ASSERT_EQ(tlvu_table_get_struct_size_from_tlv(&size, l.data(), (uint32_t)l.size(), &t_list_tbl), 0);
    EXPECT_EQ(size, 4u + 40);
    Block b(&t_list_tbl, l, (int)l.size());
    ASSERT_EQ(b.rc, 0);
    EXPECT_EQ(b.size(), 44u);
    for (uint32_t k = 0; k < 5; k++)
        EXPECT_EQ(b.as<t_list_t>()->items[k].b, 10 + k);
}

TEST_F(Engine, ListCountAboveArrivalsIsLoweredAndReported)
{
    // The count says 3, two elements arrived: a reader walking the count
    // would leave the block.
    auto l = tlv16({{10, u32be(3)}, {11, tlv16({{12, u32be(1)}})}, {11, tlv16({{12, u32be(2)}})}});
    Block b(&t_list_tbl, l, (int)l.size());
    EXPECT_EQ(b.rc, TLVU_ERR_TOO_MANY);
    ASSERT_NE(b.p, nullptr);
    EXPECT_EQ(b.as<t_list_t>()->count, 2u);
    EXPECT_EQ(b.size(), 4u + 16);
    // A count of 0xFFFFFFFF with nothing behind it.
    auto z = tlv16({{10, u32be(0xFFFFFFFF)}});
    Block c(&t_list_tbl, z, (int)z.size());
    EXPECT_EQ(c.rc, TLVU_ERR_TOO_MANY);
    EXPECT_EQ(c.as<t_list_t>()->count, 0u);
    // Fewer than arrived is kept: the count comes from its own record.
    auto f = tlv16({{10, u32be(1)}, {11, tlv16({{12, u32be(1)}})}, {11, tlv16({{12, u32be(2)}})}});
    Block e(&t_list_tbl, f, (int)f.size());
    EXPECT_EQ(e.rc, 0);
    EXPECT_EQ(e.as<t_list_t>()->count, 1u);
    // Also inside a nested structure.
    auto n = tlv16({{24, tlv16({{10, u32be(4)}, {11, tlv16({{12, u32be(1)}})}})}});
    Block g(&t_nested_list_tbl, n, (int)n.size());
    EXPECT_EQ(g.rc, TLVU_ERR_TOO_MANY);
    EXPECT_EQ(g.as<t_nested_list_t>()->inner.count, 1u);
}

TEST_F(Engine, ListWithRoomInsideStructureIsCapped)
{
    auto in = tlv16({{10, {0, 3}}, {11, {0, 1}}, {11, {0, 2}}, {11, {0, 3}}, {12, {0, 9}}});
    Block d(&t_room_tbl, in, (int)in.size());
    EXPECT_EQ(d.rc, TLVU_ERR_TOO_MANY);
    EXPECT_EQ(d.as<t_room_t>()->after, 0);  // not overwritten by the third element
    EXPECT_EQ(d.as<t_room_t>()->count, 2);
}

TEST_F(Engine, LengthBounds)
{
    t_fixed3_t s{{1, 2, 3}, 4};
    auto a = enc(&t_fixed3_tbl, &s);
    int size = (int)a.size();
    struct Case {
        int length;
        int rc;
    } cases[] = {{size, 0}, {0, TLVU_ERR_TRUNCATED}, {size - 1, TLVU_ERR_TRUNCATED}, {size - 6, TLVU_ERR_TRUNCATED},
                 {3, TLVU_ERR_TRUNCATED}, {-1, TLVU_ERR_BAD_ARG}};
    for (auto &c : cases) {
        Block d(&t_fixed3_tbl, a, c.length);
        EXPECT_EQ(d.rc, c.rc) << "length " << c.length;
    }
    EXPECT_EQ(t_fixed3_get_struct_sz(a.data(), size - 1), -1);
    EXPECT_EQ(t_fixed3_get_struct_sz(a.data(), 0), -1);
    // TLV32: count 4, record 1 ends at 16, the nested pair's header at 24,
    // its value (4 + 2 x 12) at 52; each one byte short.
    t_wide_t w{7, {8, 9}};
    auto wa = enc(&t_wide_tbl, &w, true);
    ASSERT_EQ(wa.size(), 52u);
    for (int len : {0, 1, 3, 11, 15, 23, 51}) {
        void *p = nullptr;
        EXPECT_EQ(tlvu32_table_convert_tlv_to_struct(&p, wa.data(), len, &t_wide_tbl, 0), TLVU_ERR_TRUNCATED)
            << "length " << len;
        EXPECT_EQ(p, nullptr);
    }
    EXPECT_EQ(t_fixed3_get_struct_sz(a.data(), -5), -1);
    // A nested value too short for its count word is not read beyond itself.
    for (auto nested : {std::vector<uint8_t>{}, std::vector<uint8_t>{0, 0}}) {
        auto in = tlv16({{21, nested}});
        Block d(&t_nested_tbl, in, (int)in.size());
        EXPECT_EQ(d.rc, TLVU_ERR_TRUNCATED);
    }
}

TEST_F(Engine, NestedValueThatCannotBeSizedIsNotDecoded)
{
    // Two list elements, then a record crossing the nested value's end.
    auto inner = tlv16({{10, u32be(2)}, {11, tlv16({{12, u32be(1)}})}, {11, tlv16({{12, u32be(2)}})}});
    inner[3] = 4;  // the count claims a fourth record that is not there
    auto in = tlv16({{23, u32be(1)}, {24, inner}});
    Block d(&t_nested_list_tbl, in, (int)in.size());
    EXPECT_EQ(d.rc, TLVU_ERR_TRUNCATED);
    EXPECT_EQ(d.p, nullptr);
}

TEST_F(Engine, GetField)
{
    t_nested_t s{};
    s.k = 11;
    s.inner.net16 = 0x1234;
    auto a = enc(&t_nested_tbl, &s);
    uint32_t k = 0;
    EXPECT_EQ(t_nested_get_field(&k, a.data(), (int)a.size(), 20, 0), 0);
    EXPECT_EQ(k, 11u);
    t_scalars_t inner{};
    EXPECT_EQ(t_nested_get_field(&inner, a.data(), (int)a.size(), 21, 0), 0);
    EXPECT_EQ(inner.net16, 0x1234);
    auto only = tlv16({{20, u32be(1)}});
    EXPECT_EQ(t_nested_get_field(&k, only.data(), (int)only.size(), 22, 0), TLVU_ERR_NOT_FOUND);
    EXPECT_EQ(t_nested_get_field(&k, only.data(), (int)only.size(), 77, 0), TLVU_ERR_NOT_FOUND);
    t_fixed3_t f{};
    auto fa = enc(&t_fixed3_tbl, &f);
    EXPECT_EQ(t_fixed3_get_field(&k, fa.data(), (int)fa.size(), 8, 0), TLVU_ERR_BAD_ARG);
    EXPECT_EQ(t_nested_get_field(&k, a.data(), 6, 20, 0), TLVU_ERR_NOT_FOUND);  // bound crossed
}

TEST_F(Engine, Iterator)
{
    // The three elements are the message's last records.
    auto a = tlv16({{9, u32be(4)}, {8, u32be(1)}, {8, u32be(2)}, {8, u32be(3)}});
    auto b = a;  // another record follows them
    b[3] = 5;
    auto tail = tlv16({{9, u32be(7)}});
    b.insert(b.end(), tail.begin() + 4, tail.end());
    struct Case {
        const std::vector<uint8_t> *msg;
        int length;
        int fourth;
    } cases[] = {{&a, (int)a.size(), TLVU_ERR_TRUNCATED}, {&b, (int)b.size(), TLVU_ERR_NOT_FOUND}};
    for (auto &c : cases) {
        tlvu_field_itr_t it;
        ASSERT_EQ(t_fixed3_field_itr_init(&it, c.msg->data(), c.length, 0, 8), 0);
        for (uint32_t k = 1; k <= 3; k++) {
            uint32_t v = 0;
            ASSERT_EQ(t_fixed3_field_get_next(&v, &it), 0);
            EXPECT_EQ(v, k);
        }
        uint32_t v;
        EXPECT_EQ(t_fixed3_field_get_next(&v, &it), c.fourth) << "length " << c.length;
    }
    tlvu_field_itr_t it;
    EXPECT_EQ(t_fixed3_field_itr_init(&it, a.data(), 0, 0, 77), TLVU_ERR_NOT_FOUND);
    EXPECT_EQ(t_fixed3_field_itr_init(&it, a.data(), 0, 0, 9), TLVU_ERR_BAD_ARG);
    EXPECT_EQ(t_fixed3_field_itr_init(&it, a.data(), -1, 0, 8), TLVU_ERR_BAD_ARG);
    // An empty body holds no element.
    ASSERT_EQ(t_fixed3_field_itr_init(&it, a.data(), 0, 0, 8), 0);
    uint32_t first;
    EXPECT_EQ(t_fixed3_field_get_next(&first, &it), TLVU_ERR_NOT_FOUND);
    auto none = tlv16({{9, u32be(4)}});
    ASSERT_EQ(t_fixed3_field_itr_init(&it, none.data(), (int)none.size(), 0, 8), 0);
    uint32_t v;
    EXPECT_EQ(t_fixed3_field_get_next(&v, &it), TLVU_ERR_NOT_FOUND);
}

TEST_F(Engine, RoundTripThroughGeneratedOperations)
{
    t_nested_t s{};
    s.k = 1;
    s.inner.net64 = 0xDEADBEEF01ull;
    memcpy(s.inner.six, "qwerty", 6);
    s.last = 0xFFFFFFFF;
    void *buf = nullptr;
    uint32_t len = 0, n = 0;
    ASSERT_EQ(t_nested_to_tlv(&s, &buf, &len, 0, &n, 0), 0);
    EXPECT_EQ(n, t_nested_get_tlv_sz(&s));
    EXPECT_EQ(t_nested_get_struct_sz(buf, (int)n), (int)sizeof s);
    t_nested_t *back = nullptr;
    ASSERT_EQ(t_nested_to_struct(&back, buf, (int)n, 0), 0);
    EXPECT_EQ(memcmp(back, &s, sizeof s), 0);
    tlvu_free(back);
    tlvu_free(buf);
}

}  // namespace

namespace {

TEST_F(Engine, PrintStaysWithinAllocatedSize)
{
    t_scalars_t s{};
    auto a = enc(&t_scalars_tbl, &s);
    EXPECT_EQ(tlvu_table_print(a.data(), (uint32_t)a.size()), 0);
    std::vector<uint8_t> cut(a.begin(), a.begin() + 10);  // count says 7 records
    EXPECT_EQ(tlvu_table_print(cut.data(), (uint32_t)cut.size()), 0);
    EXPECT_EQ(tlvu32_table_print(cut.data(), (uint32_t)cut.size()), 0);
}

}  // namespace
