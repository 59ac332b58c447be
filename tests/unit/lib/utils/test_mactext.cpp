// MAC text in every form the logs and displays print, against printf's own
// output of the same bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "qk_mactext.h"

namespace {

// Compares the MAC formatter's output with fixed text and with snprintf. Each style in the table
// goes through qk_mac_format, which fills the caller's buffer and returns a length, and through
// qk_mac_str, which returns an object holding the text. The second test gives buffers too small
// for the 17 characters.
TEST(MacText, EveryStyleAsPrintfWritesIt)
{
    // Leading zeros in 0x00 and 0x0f and the letters in 0xc8 and 0xab make lost padding or wrong
    // case visible.
    const uint8_t m[6] = {0x00, 0x50, 0x56, 0xc8, 0xab, 0x0f};
    struct {
        uint32_t style;
        const char *want;
    } cases[] = {
        {QK_MAC_COLON, "00:50:56:c8:ab:0f"},
        {QK_MAC_COLON | QK_MAC_UPPER, "00:50:56:C8:AB:0F"},
        {QK_MAC_COLON4, "0050:56c8:ab0f"},
        {QK_MAC_COLON4 | QK_MAC_UPPER, "0050:56C8:AB0F"},
        {QK_MAC_DOT4, "0050.56c8.ab0f"},
        {QK_MAC_DOT4 | QK_MAC_UPPER, "0050.56C8.AB0F"},
        {QK_MAC_PLAIN, "005056c8ab0f"},
        {QK_MAC_DASH, "00-50-56-c8-ab-0f"},
        {QK_MAC_DOTS, "00.50.56.c8.ab.0f"},
    };
    for (const auto &c : cases) {
        char buf[QK_MAC_TEXT_LEN];
        EXPECT_EQ(qk_mac_format(buf, sizeof buf, m, c.style), (int)strlen(c.want));
        EXPECT_STREQ(buf, c.want);
        EXPECT_STREQ(qk_mac_str(m, c.style).s, c.want);
    }
    char p[QK_MAC_TEXT_LEN];
    snprintf(p, sizeof p, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    EXPECT_STREQ(qk_mac_str(m).s, p);
    const uint8_t ff[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    EXPECT_STREQ(qk_mac_str(ff).s, "ff:ff:ff:ff:ff:ff");
}

TEST(MacText, CutToTheBufferAsSnprintf)
{
    const uint8_t m[6] = {0x00, 0x50, 0x56, 0xc8, 0xab, 0x0f};
    // snprintf's answer for a buffer of 8: the length it wanted, 7 written.
    char small[8] = "xxxxxxx";
    EXPECT_EQ(qk_mac_format(small, sizeof small, m), 17);
    EXPECT_STREQ(small, "00:50:5");
    // With size 0 not even a terminator may be written, so the z has to survive.
    char none[1] = {'z'};
    EXPECT_EQ(qk_mac_format(none, 0, m), 17);
    EXPECT_EQ(none[0], 'z');
}

}  // namespace
