// The fixed-size bitmap template: the bit order, the size-word checks and the
// bound a wrong size word never lets an operation pass.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <hsw/qk_cfg_dp.h>
#include <hsw/qkbmp_template.h>

#include "utils_support.h"

namespace {

TEST(QkbmpTemplate, InitSetsSizeAndClearsEveryBit)
{
    bmp4096 b;
    memset(&b, 0xAB, sizeof b);
    EXPECT_EQ(bmp4096_init(&b), &b);
    EXPECT_EQ(b.size, 512u);
    for (uint8_t byte : b.bits)
        ASSERT_EQ(byte, 0);
    EXPECT_EQ(bmp4096_first_bit(&b), 0xffffffffu);
    EXPECT_EQ(bmp4096_bitcount(&b), 0);
    EXPECT_EQ(bmp4096_first_free_bit(&b), 0u);
}

TEST(QkbmpTemplate, BitZeroIsTheTopBitOfTheFirstByte)
{
    bmp4096 b;
    bmp4096_init(&b);
    bmp4096_set_bit(&b, 0);
    EXPECT_EQ(b.bits[0], 0x80);
    bmp4096_set_bit(&b, 4095);
    EXPECT_EQ(b.bits[511], 0x01);
    EXPECT_EQ(bmp4096_bitcount(&b), 2);
    EXPECT_EQ(bmp4096_first_bit(&b), 0u);
    EXPECT_EQ(bmp4096_next_bit(&b, 0), 4095u);
    EXPECT_EQ(bmp4096_next_bit(&b, 4095), 0xffffffffu);
    EXPECT_EQ(bmp4096_next_free_bit(&b, 0), 1u);
    EXPECT_TRUE(bmp4096_is_bit_set(&b, 4095));
    bmp4096_clear_bit(&b, 4095);
    EXPECT_FALSE(bmp4096_is_bit_set(&b, 4095));
}

TEST(QkbmpTemplate, SetOperationsAndText)
{
    bmp4096 a, b;
    bmp4096_init(&a);
    bmp4096_init(&b);
    for (int v : {10, 11, 12, 20})
        bmp4096_set_bit(&a, v);
    for (int v : {12, 20, 30})
        bmp4096_set_bit(&b, v);
    bmp4096 u = a;
    bmp4096_union(&u, &b);
    bmp4096 i = a;
    bmp4096_intersection(&i, &b);
    bmp4096 d = a;
    bmp4096_subtract(&d, &b);
    char text[64];
    bmp4096_sprintf(&u, text);
    EXPECT_STREQ(text, "10-12,20,30");
    bmp4096_sprintf(&i, text);
    EXPECT_STREQ(text, "12,20");
    bmp4096_sprintf(&d, text);
    EXPECT_STREQ(text, "10-11");
    bmp4096 c;
    bmp4096_init(&c);
    bmp4096_copy(&c, &a);
    EXPECT_EQ(memcmp(&c, &a, sizeof c), 0);
    bmp4096_fill(&c);
    EXPECT_EQ(bmp4096_bitcount(&c), 4096);
    bmp4096_clear(&c);
    EXPECT_EQ(bmp4096_bitcount(&c), 0);
}

// Other instances share the template: their size words and record sizes.
TEST(QkbmpTemplate, InstancesHaveTheirOwnSizes)
{
    bmp32 b32;
    bmppol pol;
    bmp1024 b1024;
    EXPECT_EQ(bmp32_init(&b32)->size, 4u);
    EXPECT_EQ(bmppol_init(&pol)->size, 48u);
    EXPECT_EQ(bmp1024_init(&b1024)->size, 128u);
    bmppol_set_bit(&pol, 383);
    EXPECT_EQ(bmppol_first_bit(&pol), 383u);
}

TEST(QkbmpTemplate, WrongSizeWordIsReportedAndBounded)
{
    utils_capture cap;
    // A bmp1024 handed to a bmp4096 operation: reported, acts on its 1024 bits.
    struct {
        bmp1024 small;
        uint8_t guard[512];
    } s;
    bmp1024_init(&s.small);
    memset(s.guard, 0, sizeof s.guard);
    auto *as4096 = reinterpret_cast<bmp4096 *>(&s.small);
    bmp4096_fill(as4096);
    ASSERT_EQ(cap.asserts().size(), 1u);
    EXPECT_NE(cap.asserts()[0].find("bmp4096_fill"), std::string::npos);
    EXPECT_NE(cap.asserts()[0].find("b->size == BITBYTES(BITSIZE)"), std::string::npos);
    EXPECT_EQ(bmp1024_bitcount(&s.small), 1024);
    for (uint8_t byte : s.guard)
        ASSERT_EQ(byte, 0) << "nothing written past the 1024 bits";

    // A size word larger than the instance (as an agent record may carry):
    // nothing past the 516 bytes is read or written, and the word is cut.
    cap.clear();
    struct {
        bmp4096 b;
        uint8_t guard[64];
    } big;
    memset(&big, 0, sizeof big);
    big.b.size = 0x10000;
    memset(big.guard, 0xFF, sizeof big.guard);
    EXPECT_EQ(bmp4096_bitcount(&big.b), 0) << "the bits beyond the instance are not counted";
    EXPECT_EQ(bmp4096_first_bit(&big.b), 0xffffffffu);
    bmp4096_fill(&big.b);
    EXPECT_EQ(big.b.size, 512u);
    for (uint8_t byte : big.guard)
        ASSERT_EQ(byte, 0xFF);
    EXPECT_EQ(cap.asserts().size(), 3u);
}

TEST(QkbmpTemplate, InitOfNullIsReported)
{
    utils_capture cap;
    EXPECT_EQ(bmp4096_init(nullptr), nullptr);
    ASSERT_EQ(cap.asserts().size(), 1u);
    EXPECT_NE(cap.asserts()[0].find("bmp4096_init"), std::string::npos);
}

}  // namespace

// A bit is read in line only from a well-sized instance: a bit outside it or
// a size word that does not match is reported and answers as before.
TEST(QkbmpTemplate, IsBitSetReportsWhatItCannotReadInLine)
{
    utils_capture cap;
    bmp4096 b;
    bmp4096_init(&b);
    bmp4096_set_bit(&b, 0);
    bmp4096_set_bit(&b, 9);
    EXPECT_TRUE(bmp4096_is_bit_set(&b, 0));
    EXPECT_FALSE(bmp4096_is_bit_set(&b, 1));
    EXPECT_TRUE(bmp4096_is_bit_set(&b, 9));
    EXPECT_FALSE(bmp4096_is_bit_set(&b, 8));
    EXPECT_TRUE(cap.asserts().empty());
    EXPECT_FALSE(bmp4096_is_bit_set(&b, 4096));
    EXPECT_FALSE(bmp4096_is_bit_set(&b, -1));
    EXPECT_EQ(cap.asserts().size(), 2u) << "a bit outside the map";
    cap.clear();
    b.size = 128;
    EXPECT_TRUE(bmp4096_is_bit_set(&b, 9)) << "a smaller map is read as it stands";
    ASSERT_EQ(cap.asserts().size(), 1u);
    EXPECT_NE(cap.asserts()[0].find("bmp4096_is_bit_set"), std::string::npos);
}
