// The output sink: standard output, or the remote buffer with its 201-byte
// rule and its cut of the print that does not fit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "hsw_rcli.h"

namespace {

struct RcliBuffer : ::testing::Test {
    void SetUp() override
    {
        memset(hsw_rcli_buffer, 0, sizeof hsw_rcli_buffer);
        hsw_rcli_buffer_ptr = hsw_rcli_buffer;
        hsw_rcli_print_len = 0;
    }
    void TearDown() override { hsw_rcli_buffer_ptr = nullptr; }
    static char *end() { return hsw_rcli_buffer + HSW_RCLI_BUFFER_SIZE; }
};

TEST(Rcli, WithoutBufferPrintsToStandardOutput)
{
    hsw_rcli_buffer_ptr = nullptr;
    testing::internal::CaptureStdout();
    hsw_rcli_printf("a %d\n", 7);
    hsw_rcli_print("b\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "a 7\nb\n");
}

TEST_F(RcliBuffer, PrintsAppendAndRecordTheirLength)
{
    hsw_rcli_printf("%s", "abc");
    hsw_rcli_printf("%d", 12345);
    EXPECT_STREQ(hsw_rcli_buffer, "abc12345");
    EXPECT_EQ(hsw_rcli_buffer_ptr, hsw_rcli_buffer + 8);
    EXPECT_EQ(hsw_rcli_print_len, 5);
}

// Room left before the print, text length, then what the buffer holds.
TEST_F(RcliBuffer, RoomRule)
{
    struct Case {
        int room;
        int text;
        int advance;   // bytes the position moves
        bool written;  // anything written at all
    } cases[] = {
        {201, 100, 100, true},   // fits
        {201, 200, 200, true},   // fits with its terminator exactly
        {201, 201, 200, true},   // one byte too long: cut
        {201, 300, 200, true},   // cut
        {250, 5000, 249, true},  // cut far past the end
        {200, 10, 0, false},     // below the minimum room: dropped
        {1, 1, 0, false},
    };
    for (const Case &c : cases) {
        SetUp();
        memset(hsw_rcli_buffer, 'x', sizeof hsw_rcli_buffer);
        hsw_rcli_buffer_ptr = end() - c.room;
        char *start = hsw_rcli_buffer_ptr;
        std::string text(c.text, 'a');
        hsw_rcli_printf("%s", text.c_str());
        SCOPED_TRACE("room " + std::to_string(c.room) + " text " + std::to_string(c.text));
        EXPECT_EQ(hsw_rcli_buffer_ptr - start, c.advance);
        EXPECT_LE(hsw_rcli_buffer_ptr, end() - 1);
        if (c.written) {
            EXPECT_EQ(*hsw_rcli_buffer_ptr, '\0');
            EXPECT_EQ(hsw_rcli_print_len, c.text);
        } else {
            EXPECT_EQ(*start, 'x');
            EXPECT_EQ(hsw_rcli_print_len, 0);
        }
    }
}

TEST_F(RcliBuffer, AfterACutEveryLaterPrintIsDropped)
{
    hsw_rcli_buffer_ptr = end() - 300;
    std::string big(400, 'b');
    hsw_rcli_printf("%s", big.c_str());
    EXPECT_EQ(hsw_rcli_buffer_ptr, end() - 1);
    hsw_rcli_printf("more");
    hsw_rcli_printf("%s", big.c_str());
    EXPECT_EQ(hsw_rcli_buffer_ptr, end() - 1);
    EXPECT_EQ(end()[-1], '\0');
}

// A listing far longer than the buffer ends at the last line that started
// with at least 201 bytes of room.
TEST_F(RcliBuffer, LongListingEndsAtTheLastLineWithRoom)
{
    int lines = 0;
    for (int i = 0; i < 2000; i++) {
        char *before = hsw_rcli_buffer_ptr;
        hsw_rcli_printf("line %04d %s\n", i, std::string(60, 'z').c_str());
        if (hsw_rcli_buffer_ptr != before)
            lines++;
    }
    long used = hsw_rcli_buffer_ptr - hsw_rcli_buffer;
    EXPECT_EQ((long)strlen(hsw_rcli_buffer), used);
    EXPECT_GE(HSW_RCLI_BUFFER_SIZE - used + 71, HSW_RCLI_MIN_ROOM);  // the last line had room
    EXPECT_LT(HSW_RCLI_BUFFER_SIZE - used, HSW_RCLI_MIN_ROOM);
    EXPECT_EQ(used, lines * 71L);
}

}  // namespace
