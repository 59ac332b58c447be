// Address and string helpers; IPv6 against glibc's inet_pton and inet_ntop.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "qk_addr.h"
#include "utils_support.h"

namespace {

TEST(Addr, Ipv4Forms)
{
    // The expected bytes are in memory order, which is network order. Blanks around the address
    // are accepted, and a leading zero does not mean octal: "010" is 10, not 8. Exactly four parts
    // are needed, each of them present and at most 255.
    const struct {
        const char *text;
        int rc;
        uint8_t b[4];
    } cases[] = {
        {"10.1.2.3", 0, {10, 1, 2, 3}},
        {" \t10.1.2.3 ", 0, {10, 1, 2, 3}},
        {"010.001.002.003", 0, {10, 1, 2, 3}},
        {"255.255.255.255", 0, {255, 255, 255, 255}},
        {"0.0.0.0", 0, {0, 0, 0, 0}},
        {"10.1.2", -1, {}},
        {"1.2.3", -1, {}},
        {"1.2.3.4.5", -1, {}},
        {"256.1.1.1", -1, {}},
        {"1.2.3.a", -1, {}},
        {"1..2.3", -1, {}},
        {".1.2.3", -1, {}},
        {"1.2.3.4x", -1, {}},
        {"99999999999999999999.1.1.1", -1, {}},
        {"", -1, {}},
    };
    for (auto &c : cases) {
        // A marker value that no accepted row produces, so a refused text that still wrote
        // something is noticed.
        uint32_t out = 0xDEADBEEF;
        EXPECT_EQ(qk_parse_ip_address(&out, c.text), c.rc) << c.text;
        if (c.rc == 0) {
            EXPECT_EQ(memcmp(&out, c.b, 4), 0) << c.text;
        } else {
            EXPECT_EQ(out, 0xDEADBEEF) << c.text;  // untouched
        }
    }
    uint8_t b[4] = {192, 168, 0, 1};
    uint32_t a;
    // Copied bytewise, so the word holds the address in network order on any host.
    memcpy(&a, b, 4);
    char buf[32];
    // 11 is the length of the text without its terminator.
    EXPECT_EQ(snprintf_ip_address(buf, sizeof buf, a), 11);
    EXPECT_STREQ(buf, "192.168.0.1");
}

// Our parser against inet_pton: same verdict, same bytes.
void expect_like_inet_pton(const std::string &text)
{
    uint8_t ours[16], theirs[16];
    // The fill lets the failure branch prove that a refused text left all 16 bytes alone, even
    // when the fault comes late, as in "1:2:3:4:5:6:7:8:9".
    memset(ours, 0xAA, sizeof ours);
    int rc = qk_parse_ipv6_address(ours, text.c_str());
    int ref = inet_pton(AF_INET6, text.c_str(), theirs);
    // The two report differently: ours gives 0 for success, inet_pton gives 1. An ASSERT here only
    // leaves this helper, so the caller's loop goes on to the next text.
    ASSERT_EQ(rc == 0, ref == 1) << "\"" << text << "\"";
    if (ref == 1) {
        ASSERT_EQ(memcmp(ours, theirs, 16), 0) << text;
    } else {
        for (uint8_t v : ours)
            ASSERT_EQ(v, 0xAA) << text;  // untouched on failure
    }
}

TEST(Addr, Ipv6ParseAgreesWithInetPton)
{
    // No verdict is stored with the texts; inet_pton decides each one, and the split into accepted
    // and refused serves the reader. Edge cases include "::" in place of a single group, as in
    // "1:2:3:4:5:6:7::", and "::" beside eight full groups, which leaves it nothing to stand for.
    const char *forms[] = {
        "::", "::1", "1::", "1::2", "fe80::1", "FE80::ABCD:1", "2001:db8:0:0:1:0:0:1",
        "2001:0db8:0000:0000:0000:ff00:0042:8329", "1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7::",
        "::2:3:4:5:6:7:8", "1::3:4:5:6:7:8", "::ffff:192.168.1.1", "::192.168.1.1",
        "1:2:3:4:5:6:1.2.3.4", "64:ff9b::10.0.0.1", "::0.0.0.0",
        // refused
        "", ":", ":::", "1:::2", "1::2::3", "::1:2:3:4:5:6:7:8", "1:2:3:4::5:6:7:8",
        "1:2:3:4:5:6:7:8:9", "1:2:3:4:5:6:7", "1:", ":1", "1::2:", "12345::", "g::1",
        " ::1", "::1 ", "1.2.3.4", "::1.2.3", "::1.2.3.4.5", "::01.2.3.4", "::256.1.1.1",
        "::1.2.3.4:5", "1:2:3:4:5:6:7:1.2.3.4", "::a.b.c.d", "::1234.1.1.1", "1.2.3.4::",
        "::ffff:1.2.3.", "::1:", "1::2:3:4:5:6:7:8", "::%1",
    };
    for (const char *f : forms)
        expect_like_inet_pton(f);

    // Random texts over the characters the grammar uses.
    std::mt19937 rng(6);
    // The colon appears four times among 27 characters, so that groups and "::" turn up more often
    // than an even choice would give. The terminator is kept out by the -1 below.
    const char alphabet[] = "0123456789abcdefABCDEF:.:::";
    for (int i = 0; i < 200000; i++) {
        std::string s;
        // Lengths run from 0 to 39, the length of a full address of eight four-digit groups.
        int len = (int)(rng() % 40);
        for (int k = 0; k < len; k++)
            s += alphabet[rng() % (sizeof alphabet - 1)];
        expect_like_inet_pton(s);
    }
}

TEST(Addr, Ipv6PrintRoundTripsThroughInetNtop)
{
    std::mt19937 rng(7);
    for (int i = 0; i < 2000; i++) {
        uint8_t a[16];
        // About one byte in three is zero, so that zero groups occur and inet_ntop has something
        // to shorten with "::".
        for (auto &b : a)
            b = (rng() % 3 == 0) ? 0 : (uint8_t)rng();
        char ours[64];
        // Our form is never shortened: eight groups of four digits and seven colons make 39
        // characters.
        ASSERT_EQ(snprintf_ipv6_address(ours, sizeof ours, a), 39);
        uint8_t back[16];
        ASSERT_EQ(inet_pton(AF_INET6, ours, back), 1) << ours;
        ASSERT_EQ(memcmp(a, back, 16), 0);
        char theirs[INET6_ADDRSTRLEN];
        ASSERT_NE(inet_ntop(AF_INET6, a, theirs, sizeof theirs), nullptr);
        // The other direction: glibc's shortened text must be read back by our parser to the same
        // bytes.
        ASSERT_EQ(qk_parse_ipv6_address(back, theirs), 0) << theirs;
        ASSERT_EQ(memcmp(a, back, 16), 0) << theirs;
    }
    // The twelve bytes not listed are zero, and the text must still spell them out as 0000 groups.
    uint8_t a[16] = {0x20, 0x01, 0x0d, 0xb8};
    char buf[64];
    snprintf_ipv6_address(buf, sizeof buf, a);
    EXPECT_STREQ(buf, "2001:0db8:0000:0000:0000:0000:0000:0000");
    const uint8_t upper[16] = {0xab, 0xcd, 0xef, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xfe, 0xdc};
    snprintf_ipv6_address(buf, sizeof buf, upper);
    EXPECT_STREQ(buf, "abcd:ef01:0000:0000:0000:0000:0000:fedc");
    EXPECT_EQ(snprintf_ipv6_address(buf, sizeof buf, nullptr), -1);
}

TEST(Addr, MacForms)
{
    // A group may be one digit, and colons and dashes may be mixed within one address. Four-digit
    // groups work with dots or dashes. Twelve digits without a separator are refused, as is
    // anything but blanks or a line feed after the last group.
    const struct {
        const char *text;
        int rc;
        uint8_t m[6];
    } cases[] = {
        {"00:1b:2c:3d:4e:5f", 0, {0x00, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f}},
        {"0:1b:2c:3d:4e:5f", 0, {0x00, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f}},
        {"00-1B-2C-3D-4E-5F", 0, {0x00, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f}},
        {"00-1b:2c-3d:4e-5f", 0, {0x00, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f}},
        {"  00:1b:2c:3d:4e:5f\n", 0, {0x00, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f}},
        {"001b.2c3d.4e5f", 0, {0x00, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f}},
        {"001b-2c3d-4e5f", 0, {0x00, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f}},
        {"00:1b:2c:3d:4e:5fx", -1, {}},
        {"001b.2c3d.4e5fxy", -1, {}},
        {"00:1b:2c:3d:4e", -1, {}},
        {"001b2c3d4e5f", -1, {}},
        {"0g:1b:2c:3d:4e:5f", -1, {}},
        {"abc", -1, {}},
    };
    for (auto &c : cases) {
        uint8_t out[6] = {};
        EXPECT_EQ(qk_parse_mac_address(out, c.text), c.rc) << c.text;
        // Only accepted rows compare the output; what a refused text leaves in it is not pinned
        // here.
        if (c.rc == 0) {
            EXPECT_EQ(memcmp(out, c.m, 6), 0) << c.text;
        }
    }
    utils_capture cap;
    uint8_t out[6];
    qk_parse_mac_address(out, "00:1b:2c:3d:4e:5fx");
    EXPECT_TRUE(cap.logged("qk_get_adjusted_mac_string: Mac[00:1b:2c:3d:4e:5fx] parsed has extra characters"));
    char buf[32];
    uint8_t m[6] = {0, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f};
    snprintf_mac_address(buf, sizeof buf, m);
    EXPECT_STREQ(buf, "00:1b:2c:3d:4e:5f");
}

TEST(Addr, Words)
{
    // Returns 0 for a match and 1 otherwise, ignoring case. The word ends at a blank, a semicolon
    // or the end of the text and must match in full: neither "sho" nor "shows" is "show". An empty
    // word matches only where the text has no word at its start.
    EXPECT_EQ(stris("Show;", "show"), 0);
    EXPECT_EQ(stris("show info", "show"), 0);
    EXPECT_EQ(stris("sho", "show"), 1);
    EXPECT_EQ(stris("shows", "show"), 1);
    EXPECT_EQ(stris("", ""), 0);
    EXPECT_EQ(stris(" x", ""), 0);
    EXPECT_EQ(stris("x", ""), 1);
    EXPECT_EQ(stris(nullptr, "x"), 1);

    const char *t = "a  b";
    // Both blanks are skipped, so the result points at "b". With nothing after the blank the
    // answer is null, not an empty text.
    EXPECT_EQ(qk_find_next_arg(t), t + 3);
    EXPECT_EQ(qk_find_next_arg("a "), nullptr);
    EXPECT_EQ(qk_find_next_arg("a"), nullptr);
    EXPECT_EQ(qk_find_next_arg(""), nullptr);
    EXPECT_EQ(qk_find_next_arg(nullptr), nullptr);

    char dst[8];
    // The size counts the terminator: with 4, three characters are kept.
    strncpy_until_space(dst, 4, "abcdef");
    EXPECT_STREQ(dst, "abc");
    strncpy_until_space(dst, 8, "ab cd");
    EXPECT_STREQ(dst, "ab");

    char uuid[QK_INTF_UUID_SIZE];
    qk_parse_intf_uuid(uuid, "1234-abcd\n");
    EXPECT_STREQ(uuid, "1234-abcd");
    // 60 characters are cut to 47 and still terminated, whereas the line feed above ends the text
    // early.
    std::string longer(60, 'u');
    qk_parse_intf_uuid(uuid, longer.c_str());
    EXPECT_EQ(strlen(uuid), 47u);
}

// A number word is read whole, in base 0, within its range: what is left
// over, a sign alone, a bare prefix, a value past 64 bits or the range is
// refused and leaves the output alone.
TEST(Addr, NumberWordsWholeBaseAndRange)
{
    // A word ends at a blank or a semicolon, and a leading blank counts as a missing word. In base
    // 0 "010" is octal 8 and "08" is no number. Form is judged before size: the long digit string
    // ending in x is not a number, while the same kind of string without it is out of range. A
    // "-1" against 0 to 4294967295 is refused, not wrapped.
    struct row {
        const char *word;
        int base;
        int64_t min, max;
        int result;
        int64_t value;
    } rows[] = {
        {"100", 0, 1, 4094, QK_NUM_OK, 100},
        {"100 ltl 5", 0, 1, 4094, QK_NUM_OK, 100},
        {"100;show", 0, 1, 4094, QK_NUM_OK, 100},
        {"0x1f", 0, 0, 255, QK_NUM_OK, 31},
        {"0X1F", 0, 0, 255, QK_NUM_OK, 31},
        {"010", 0, 0, 255, QK_NUM_OK, 8},
        {"010", 10, 0, 255, QK_NUM_OK, 10},
        {"ff", 16, 0, 255, QK_NUM_OK, 255},
        {"+7", 0, 0, 9, QK_NUM_OK, 7},
        {"-1", 0, -1, 5, QK_NUM_OK, -1},
        {"0", 0, 0, 0, QK_NUM_OK, 0},
        {"9223372036854775807", 0, 0, INT64_MAX, QK_NUM_OK, INT64_MAX},
        {"", 0, 0, 9, QK_NUM_MISSING, 0},
        {" 5", 0, 0, 9, QK_NUM_MISSING, 0},
        {nullptr, 0, 0, 9, QK_NUM_MISSING, 0},
        {"abc", 0, 0, 9, QK_NUM_NOT_A_NUMBER, 0},
        {"100abc", 0, 1, 4094, QK_NUM_NOT_A_NUMBER, 0},
        {"08", 0, 0, 99, QK_NUM_NOT_A_NUMBER, 0},
        {"0x", 0, 0, 99, QK_NUM_NOT_A_NUMBER, 0},
        {"0xg", 0, 0, 99, QK_NUM_NOT_A_NUMBER, 0},
        {"-", 0, -9, 9, QK_NUM_NOT_A_NUMBER, 0},
        {"+-1", 0, -9, 9, QK_NUM_NOT_A_NUMBER, 0},
        {"1.5", 0, 0, 9, QK_NUM_NOT_A_NUMBER, 0},
        {"12345678901234567890123456789012345x", 0, 0, 9, QK_NUM_NOT_A_NUMBER, 0},
        {"5000", 0, 1, 4094, QK_NUM_OUT_OF_RANGE, 0},
        {"0", 0, 1, 4094, QK_NUM_OUT_OF_RANGE, 0},
        {"-1", 0, 0, 4294967295LL, QK_NUM_OUT_OF_RANGE, 0},
        {"4294967296", 0, 0, 4294967295LL, QK_NUM_OUT_OF_RANGE, 0},
        {"99999999999", 0, 1, 1047, QK_NUM_OUT_OF_RANGE, 0},
        {"9223372036854775808", 0, 0, INT64_MAX, QK_NUM_OUT_OF_RANGE, 0},
        {"123456789012345678901234567890123456", 0, 0, INT64_MAX, QK_NUM_OUT_OF_RANGE, 0},
    };
    for (const row &r : rows) {
        // 42 is the value a refused word must leave in place.
        int64_t v = 42;
        EXPECT_EQ(qk_parse_number(r.word, r.base, r.min, r.max, &v), r.result) << (r.word ? r.word : "(null)");
        EXPECT_EQ(v, r.result == QK_NUM_OK ? r.value : 42) << (r.word ? r.word : "(null)");
    }

    char why[80];
    // Only the first word of the text goes into the message, so "5000 ltl 3" is reported as 5000.
    // The range is named only in the out-of-range message, and a missing word may be null.
    qk_number_refusal(why, sizeof why, QK_NUM_OUT_OF_RANGE, "VLAN", "5000 ltl 3", 1, 4094);
    EXPECT_STREQ(why, "VLAN 5000 is out of range 1-4094");
    qk_number_refusal(why, sizeof why, QK_NUM_NOT_A_NUMBER, "LTL", "abc;show", 1, 1047);
    EXPECT_STREQ(why, "LTL 'abc' is not a number");
    qk_number_refusal(why, sizeof why, QK_NUM_MISSING, "count", nullptr, 1, 10000);
    EXPECT_STREQ(why, "count missing");
}

// Exactly sized copies, so that a read past the terminator is caught.
std::unique_ptr<char[]> exact(const char *s)
{
    // For "ab" this is a block of 3 bytes with nothing of ours behind it, unlike a literal, which
    // may have readable neighbours.
    std::unique_ptr<char[]> p(new char[strlen(s) + 1]);
    memcpy(p.get(), s, strlen(s) + 1);
    return p;
}

TEST(Addr, StrncasecmpStopsAtMismatchOrEnd)
{
    auto ab = exact("ab"), AB = exact("AB"), abc = exact("abc"), abd = exact("ABD");
    // The limit of 100 lies far beyond both blocks, so the comparison has to stop at the common
    // terminator.
    EXPECT_EQ(qk_strncasecmp(ab.get(), AB.get(), 100), 0);
    EXPECT_EQ(qk_strncasecmp(ab.get(), abc.get(), 100), 1);
    // A difference gives 1 whichever side sorts first, so the result cannot be used for ordering.
    EXPECT_EQ(qk_strncasecmp(abc.get(), abd.get(), 100), 1);
    EXPECT_EQ(qk_strncasecmp(abc.get(), abd.get(), 2), 0);
    EXPECT_EQ(qk_strncasecmp(ab.get(), abc.get(), 2), 0);
    // With a limit of 0 nothing is compared and the texts count as equal.
    EXPECT_EQ(qk_strncasecmp(ab.get(), abc.get(), 0), 0);
}

TEST(Addr, Dumps)
{
    utils_capture cap;
    uint8_t data[20];
    for (int i = 0; i < 20; i++)
        data[i] = (uint8_t)i;
    // Sixteen bytes go on a line, so 20 bytes give two. The offset is decimal: the second line
    // starts at 00016. The third argument is the indent and the fourth the number of blanks after
    // the colon.
    qkprint_hex(data, 20, 2, 1);
    auto e = cap.entries();
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].text, "  00000: 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f\n");
    EXPECT_EQ(e[1].text, "  00016: 10 11 12 13\n");
    EXPECT_EQ(e[0].module, 2u);
    EXPECT_EQ(e[0].level, 0x10u);
    cap.clear();
    // Zero bytes log nothing, so the single entry expected below belongs to the next call.
    qkprint_hex(data, 0, 2, 1);
    qkprint_hex(data, 3, 40, -5);  // clamped to 10 and 0
    e = cap.entries();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].text, "          00000:00 01 02\n");

    cap.clear();
    // Destination, source and a type of 0x81 0x00, which is printed in network order as 8100.
    uint8_t frame[14] = {1, 2, 3, 4, 5, 6, 0xa, 0xb, 0xc, 0xd, 0xe, 0xf, 0x81, 0x00};
    qkprint_ethernet_header(frame, 14, 3);
    // One byte short of the 14-byte header: the length is reported instead of the addresses.
    qkprint_ethernet_header(frame, 13, 0);
    e = cap.entries();
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].text, "   DA 01:02:03:04:05:06  SA 0a:0b:0c:0d:0e:0f  type 8100\n");
    EXPECT_NE(e[1].text.find("length 13 too small"), std::string::npos);
}

}  // namespace
