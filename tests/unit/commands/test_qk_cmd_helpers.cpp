// The handlers' shared readers and formatters, by a table of their edge
// cases.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "qk_cmd_helpers.h"
#include "qk_cmdparse.h"
#include "qk_platform.h"
#include "platform_uw/qk_platform_uw.h"

namespace {

struct ArgCase {
    const char *text;  // null: no argument text
    int ltl;
    int cookie;
};

TEST(CmdHelpers, LtlAndCookieReaders)
{
    const ArgCase cases[] = {
        {nullptr, -1, -1},
        {"", -1, -1},
        {"5", 5, -1},
        {"ltl 5", 5, -1},
        {"ltl 0x10", 16, -1},
        {"0 5", 0, -1},      // once a word read as 0, later words are not read
        {"abc", 0, -1},
        {"010", 8, -1},      // octal
        {"cookie 3", 0, 3},  // "cookie" reads as 0 for the LTL reader
        {"internal cookie 3", 0, 3},
        {"cookie", 0, -1},
        {"3", 3, -1},
        {"cookie 3 9", 0, 9},       // the last word after cookie wins
        {"cookie 3 cookie", 0, 0},  // a second cookie reads as 0
        {"cookiejar 0x20", 0, 32},  // only the first six letters count
        {"ltl 7 cookie 12", 0, 12},
    };
    for (const ArgCase &c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        char *text = c.text ? strdup(c.text) : nullptr;
        EXPECT_EQ(qk_get_ltl_from_args(text), c.ltl);
        EXPECT_EQ(qk_get_ltl_cookie_frm_args(text), c.cookie);
        free(text);
    }
}

TEST(CmdHelpers, ReadersLookAtTheFirst239CharactersOnly)
{
    std::string text = std::string(236, ' ') + "cookie 5";  // "cookie" ends at 242
    EXPECT_EQ(qk_get_ltl_cookie_frm_args(text.data()), -1);
    text = std::string(230, ' ') + "cookie 5";  // the 5 is character 238
    EXPECT_EQ(qk_get_ltl_cookie_frm_args(text.data()), 5);
}

TEST(CmdHelpers, ErrorDisableAndStormNames)
{
    const struct {
        uint32_t cause;
        const char *name;
    } cases[] = {
        {0, "LnkFlpEr"}, {2, "BpduEr"},    {10, "StpEr"},   {11, ""},      {12, "JaqEr"},
        {15, ""},        {19, "IpAdEr"},   {24, "InLnPwEr"}, {252, ""},    {253, "HswCfgEr"},
        {255, "none"},   {0x1FF, "none"},  {0x102, "BpduEr"},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(qk_get_errdis_event_short_str(c.cause), c.name) << c.cause;
    EXPECT_STREQ(qk_storm_status_int_to_string(0), "Allowed");
    EXPECT_STREQ(qk_storm_status_int_to_string(7), "Dropped");
}

TEST(CmdHelpers, TimeAndAddressTexts)
{
    setenv("TZ", "UTC", 1);
    tzset();
    char buf[32];
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(qk_local_ctime(0, buf), buf);
    EXPECT_STREQ(buf, "Thu Jan  1 00:00:00");
    EXPECT_EQ(qk_local_ctime(0, nullptr), nullptr);

    char ip[16];
    EXPECT_EQ(qk_format_ipv4(0x0A000102, ip), 0);
    EXPECT_STREQ(ip, "10.0.1.2");
    EXPECT_EQ(qk_format_ipv4(0xFFFFFFFF, ip), 0);
    EXPECT_STREQ(ip, "255.255.255.255");
    EXPECT_EQ(qk_format_ipv4(1, nullptr), -1);
}

TEST(CmdHelpers, FirstBitOfA4096BitMap)
{
    alignas(bitset) uint8_t raw[4 + 512] = {};
    bitset *b = (bitset *)raw;
    b->size = 512;
    EXPECT_EQ(bmp4096_first_bit(b), -1);
    b->bits[100] = 0x80;  // bit 800: the first of its byte
    b->bits[300] = 0x01;
    EXPECT_EQ(bmp4096_first_bit(b), 800);
    // A wrong size word is reported (in the tools' form) and the search
    // still runs.
    qk_assert_set_tool_report();
    b->size = 128;
    testing::internal::CaptureStdout();
    EXPECT_EQ(bmp4096_first_bit(b), 800);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ASSERT  bmp4096_first_bit:  b->size == BITBYTES(BITSIZE)\n");
}

// "show" alone names nothing to show: refused with what it lacks; words
// that no row matched are said.
TEST(CmdHelpers, BareShowIsRefusedWithWhatItLacks)
{
    static std::string said;
    qkcmd_set_failure_report([](const char *command, const char *why, int result) {
        said = std::string(command) + ": " + (why ? why : "(null)") + " " + std::to_string(result);
    });
    qkcmd_entry_t table[] = {{QKCMD_COMMAND, qk_show_empty, nullptr, nullptr, nullptr, {"show"}, 1},
                             {QKCMD_END, nullptr, nullptr, nullptr, nullptr, {}, 0}};
    qkcmd_parse_multiple(table, "show", 4, 0);
    EXPECT_EQ(said, "show: what to show missing -1");
    qkcmd_set_failure_report(nullptr);
    char extra[] = "bogus";
    testing::internal::CaptureStdout();
    EXPECT_EQ(qk_show_empty(extra), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("No match found for show bogus\n"), std::string::npos);
}

}  // namespace
