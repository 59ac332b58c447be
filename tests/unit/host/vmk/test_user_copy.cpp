// Copies between a module and the user world resolve tokens to the shipped
// buffers with bounds and direction checks.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "vmk/vmk_user.h"

namespace {

// One write into a region, as reported to the space's callback.
struct written {
    unsigned region;
    uint32_t off, len;
};

// ctx is the fixture's log, handed over through the space; entries are kept in the order of the
// writes.
void note(void *ctx, unsigned region, uint32_t off, uint32_t len)
{
    static_cast<std::vector<written> *>(ctx)->push_back({region, off, len});
}

// Two regions: 0 is in-only (16 bytes), 1 is out-only (8 bytes), 2 in-out (4).
struct UserCopy : ::testing::Test {
    uint8_t in[16], out[8], io[4];
    // The index in this array is the region number that HSW_UW_TOKEN takes.
    hsw_user_region regions[3] = {
        {in, sizeof in, HSW_UW_IN}, {out, sizeof out, HSW_UW_OUT}, {io, sizeof io, HSW_UW_INOUT}};
    std::vector<written> log;
    hsw_user_space space = {regions, 3, note, &log, nullptr};

    // Each byte of in equals its offset, and out and io hold fixed patterns, so a misplaced or
    // unwanted write shows up. The space is entered last, once the buffers are ready.
    void SetUp() override
    {
        for (int i = 0; i < 16; i++)
            in[i] = (uint8_t)i;
        memset(out, 0xEE, sizeof out);
        memset(io, 0x11, sizeof io);
        hsw_user_enter(&space);
    }
    // Ends the space before the fixture's buffers go away; copies made after this have no regions
    // to resolve to.
    void TearDown() override { hsw_user_leave(&space); }
};

TEST_F(UserCopy, CopiesInsideARegion)
{
    uint8_t b[16];
    ASSERT_EQ(vmk_CopyFromUser(b, HSW_UW_TOKEN(0), 16), VMK_OK);
    EXPECT_EQ(memcmp(b, in, 16), 0);
    // Offset 15 plus 1 byte ends exactly at 16, the last position allowed.
    ASSERT_EQ(vmk_CopyFromUser(b, HSW_UW_TOKEN(0) + 15, 1), VMK_OK);
    EXPECT_EQ(b[0], 15);
    uint8_t v[3] = {1, 2, 3};
    // 5 + 3 = 8 fills out to its end, and out[4] keeps 0xEE, so nothing is written before the
    // offset.
    ASSERT_EQ(vmk_CopyToUser(HSW_UW_TOKEN(1) + 5, v, 3), VMK_OK);
    EXPECT_EQ(out[4], 0xEE);
    EXPECT_EQ(out[5], 1);
    EXPECT_EQ(out[7], 3);
    // Writes three of the four bytes and reads all four back through the same region; the last
    // byte keeps its 0x11.
    ASSERT_EQ(vmk_CopyToUser(HSW_UW_TOKEN(2), v, 3), VMK_OK);
    ASSERT_EQ(vmk_CopyFromUser(b, HSW_UW_TOKEN(2), 4), VMK_OK);
    EXPECT_EQ(b[2], 3);
    EXPECT_EQ(b[3], 0x11);
    // Three reads and two writes have succeeded by now, and only the writes are logged.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].region, 1u);
    EXPECT_EQ(log[0].off, 5u);
    EXPECT_EQ(log[0].len, 3u);
    // A copy of length 0 needs no buffer.
    EXPECT_EQ(vmk_CopyFromUser(b, 0, 0), VMK_OK);
}

// Covers bad bounds, unknown regions and the wrong direction. A refusal must return
// VMK_INVALID_ADDRESS, leave the buffers as they were and log nothing.
TEST_F(UserCopy, RefusesEveryCopyOutsideTheShippedBuffers)
{
    struct {
        const char *what;
        vmk_UserAddr addr;
        uint32_t len;
    } reads[] = {
        {"one byte past the end", HSW_UW_TOKEN(0), 17},
        {"last byte and one more", HSW_UW_TOKEN(0) + 15, 2},
        {"start past the end", HSW_UW_TOKEN(0) + 16, 1},
        {"address 0", 0, 1},
        {"below the first token", 0x00FFFFFF, 1},
        {"a region not shipped", HSW_UW_TOKEN(3), 1},
        {"beyond the token range", HSW_UW_TOKEN(HSW_UW_MAX_BUFS), 1},
        {"a pointer-like value", 0xF7A01234, 4},
        {"an out-only region", HSW_UW_TOKEN(1), 1},
    };
    // Larger than the longest length in the table, 17.
    uint8_t b[64];
    for (auto &c : reads) {
        // Refilled for each case, so that a changed first byte points to the case that wrote it.
        memset(b, 0x77, sizeof b);
        EXPECT_EQ(vmk_CopyFromUser(b, c.addr, c.len), VMK_INVALID_ADDRESS) << c.what;
        EXPECT_EQ(b[0], 0x77) << c.what;
    }
    // Lengths whose end wraps 32 bits (the copy fails before touching b).
    EXPECT_EQ(vmk_CopyFromUser(b, HSW_UW_TOKEN(0) + 8, 0xFFFFFFF9u), VMK_INVALID_ADDRESS);
    // In the call above, 8 + 0xFFFFFFF9 wraps to 1, which a 32-bit end check would take as inside
    // the 16 bytes. Here the offset itself is already past the region, and the sum wraps to
    // 0x00FFFFFE.
    EXPECT_EQ(vmk_CopyFromUser(b, HSW_UW_TOKEN(0) + 0xFFFFFF, 0xFFFFFFFFu), VMK_INVALID_ADDRESS);

    uint8_t v[16] = {};
    struct {
        const char *what;
        vmk_UserAddr addr;
        uint32_t len;
    } writes[] = {
        {"one byte past the end", HSW_UW_TOKEN(1), 9},
        {"last byte and one more", HSW_UW_TOKEN(1) + 7, 2},
        {"an in-only region", HSW_UW_TOKEN(0), 1},
        {"a region not shipped", HSW_UW_TOKEN(5), 1},
        {"address 0", 0, 1},
    };
    for (auto &c : writes)
        EXPECT_EQ(vmk_CopyToUser(c.addr, v, c.len), VMK_INVALID_ADDRESS) << c.what;
    for (uint8_t x : out)
        EXPECT_EQ(x, 0xEE);
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(in[i], i);
    // The callback must not run for a refused write, or the log would claim bytes that were never
    // stored.
    EXPECT_TRUE(log.empty());
}

// Uses no fixture, so no space is entered. The same 4-byte read from region 0 would succeed inside
// one.
TEST(UserCopyOutsideACall, FailsWithoutAUserSpace)
{
    uint8_t b[4] = {9, 9, 9, 9};
    EXPECT_EQ(vmk_CopyFromUser(b, HSW_UW_TOKEN(0), 4), VMK_INVALID_ADDRESS);
    EXPECT_EQ(vmk_CopyToUser(HSW_UW_TOKEN(0), b, 4), VMK_INVALID_ADDRESS);
    EXPECT_EQ(b[0], 9);
}

}  // namespace
