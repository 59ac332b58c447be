// URIs (hash, order, decoding), the URI builder's escaping (checked against
// python's urllib.parse.unquote) and MAC values.
#include <cstdio>
#include <fstream>
#include <random>
#include <stdexcept>

#include <gtest/gtest.h>

#include "opflex/framework/modb/mac.h"
#include "opflex/framework/modb/uri.h"
#include "opflex/framework/modb/uri_builder.h"

using namespace opflex::modb;

namespace {

std::vector<std::string> elements(const std::string& text) {
    std::vector<std::string> out;
    URI(text).getElements(out);
    return out;
}

TEST(OfUri, HashIsTheFixedFormula) {
    // Values worked out by hand from the formula (python, 64-bit).
    EXPECT_EQ(hash_value(URI("")), 0x9e3779b9u);
    // '/' is 0x2f: 0x2f + 0x9e3779b9 = 0x9e3779e8, and adding the constant once more gives
    // 0x13c6ef3a1. The empty text gets only the second addition. The result exceeds 32 bits, so
    // the expected values need a 64-bit size_t.
    EXPECT_EQ(hash_value(URI("/")), 0x13c6ef3a1u);
    EXPECT_EQ(hash_value(URI("/Space/s1/")), 0x44cd95f3701a0e7eu);
    // Bytes 0x80 and above count as negative.
    EXPECT_EQ(hash_value(URI(std::string("\x80\x41"))), 0x296bcc596au);
    EXPECT_EQ(hash_value(URI::ROOT), hash_value(URI("/")));
}

TEST(OfUri, EqualityOrderAndSharing) {
    URI a(std::string("/a/b/")), b(std::string("/a/b/")), c(std::string("/a/b/c/"));
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a < b || b < a);
    EXPECT_TRUE(a < c);
    EXPECT_TRUE(a != c);
    // The order and the hash treat high bytes differently: 0x80 sorts above 0x7f here, but enters
    // the hash as a negative number.
    EXPECT_TRUE(URI(std::string("/\x7f")) < URI(std::string("/\x80")));  // bytes compare unsigned
    URI copy(a);
    // The same address means that a copied URI shares its text with the original.
    EXPECT_EQ(&copy.toString(), &a.toString());
    EXPECT_EQ(URI::ROOT.toString(), "/");
}

TEST(OfUri, GetElementsSplitsAndDecodes) {
    // Splitting comes before decoding, so "%2f" gives a slash inside an element. A bad escape is
    // dropped with the two characters after the percent sign: in "%%41" that removes "%%4" and
    // leaves "1". An element left empty, as from "%zz", is not reported.
    const struct {
        const char* text;
        std::vector<std::string> want;
    } table[] = {
        {"/", {}},
        {"", {}},
        {"/a//b/", {"a", "b"}},
        {"a/b", {"a", "b"}},
        {"/%41/%4a/%4A/", {"A", "J", "J"}},
        {"/x%zzy/", {"xy"}},
        {"/ab%4", {"ab"}},
        {"/ab%", {"ab"}},
        {"/%zz/q/", {"q"}},
        {"/%%41/", {"1"}},
        {"/a%2fb/", {"a/b"}},
    };
    for (const auto& t : table) EXPECT_EQ(elements(t.text), t.want) << t.text;
    // getElements appends, so what the caller's vector already holds stays in front.
    std::vector<std::string> kept = {"x"};
    URI("/y/").getElements(kept);
    EXPECT_EQ(kept, (std::vector<std::string>{"x", "y"}));
}

TEST(OfUri, BuilderWritesElements) {
    EXPECT_EQ(URIBuilder().build().toString(), "/");
    EXPECT_EQ(URIBuilder().addElement("a b").addElement(5).build().toString(), "/a%20b/5/");
    // An empty element still writes its closing slash. Reading it back yields no element, so empty
    // strings do not survive the round trip.
    EXPECT_EQ(URIBuilder().addElement("").build().toString(), "//");
    EXPECT_EQ(URIBuilder().addElement(int32_t(-3)).build().toString(), "/-3/");
    EXPECT_EQ(URIBuilder().addElement(int64_t(-9000000000)).addElement(uint32_t(4294967295u)).build().toString(),
              "/-9000000000/4294967295/");
    EXPECT_EQ(URIBuilder().addElement(UINT64_MAX).build().toString(), "/18446744073709551615/");
    EXPECT_EQ(URIBuilder().addElement(MAC("00:50:56:0a:bc:ff")).build().toString(),
              "/00%3a50%3a56%3a0a%3abc%3aff/");
    // A URI given as an element is escaped like any text, slashes included. A URI given to the
    // constructor is taken as it stands: "/a/b" has no closing slash, so "c" runs on from "b".
    EXPECT_EQ(URIBuilder().addElement(URI("/a/")).build().toString(), "/%2fa%2f/");
    EXPECT_EQ(URIBuilder(URI("/a/b")).addElement("c").build().toString(), "/a/bc/");
    // Letters, digits and "-", ".", "_", "~" stay as they are; the percent sign and bytes above
    // ASCII become two lowercase hex digits.
    EXPECT_EQ(URIBuilder().addElement("A-z.0_9~%\xff").build().toString(), "/A-z.0_9~%25%ff/");
    // The number base comes back to decimal after an escaped element.
    EXPECT_EQ(URIBuilder().addElement(":").addElement(10).build().toString(), "/%3a/10/");
    URIBuilder b;
    b.addElement("x");
    EXPECT_EQ(b.build().toString(), "/x/");
    // build() does not reset the builder, so further elements continue the same path.
    EXPECT_EQ(b.addElement("y").build().toString(), "/x/y/");
}

std::string random_bytes(std::mt19937& rng, size_t n) {
    // The distribution is over int because the standard does not define it for character types.
    std::uniform_int_distribution<int> byte(0, 255);
    std::string s;
    for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(byte(rng)));
    return s;
}

std::string hex(const std::string& s) {
    static const char* d = "0123456789abcdef";
    std::string out;
    // unsigned char keeps the shift from giving a negative index for bytes of 0x80 and above; 0xff
    // gives d[15] twice, "ff".
    for (unsigned char c : s) {
        out.push_back(d[c >> 4]);
        out.push_back(d[c & 15]);
    }
    return out;
}

TEST(OfUri, EscapedElementsComeBackWholeAndPythonAgrees) {
    std::mt19937 rng(129);
    std::vector<std::string> inputs = {"%", "/", "\x80", "%41", "a b/c%d:e"};
    // Lengths run from 1 to 40 and start over. None is 0, because an empty element reads back as
    // no element and would break the size check below.
    for (int i = 0; i < 300; ++i) inputs.push_back(random_bytes(rng, 1 + i % 40));
    // The process id keeps test runs that go on at the same time from sharing a file.
    std::string path = testing::TempDir() + "of_escape_" + std::to_string(getpid()) + ".txt";
    {
        // The block closes the file, and so flushes it, before python reads it.
        std::ofstream f(path);
        for (const std::string& in : inputs) {
            URI u = URIBuilder().addElement(in).build();
            std::vector<std::string> el;
            u.getElements(el);
            ASSERT_EQ(el.size(), 1u) << hex(in);
            EXPECT_EQ(el[0], in) << hex(in);
            const std::string& text = u.toString();
            // Cuts the slash at each end: "/a%20b/" becomes "a%20b". One line for each input
            // depends on newlines inside an input being escaped.
            f << text.substr(1, text.size() - 2) << "\n";  // the escaped element
        }
    }
    std::string cmd = "python3 " OF_CHECKS_PY " unquote < " + path;
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    // The longest input has 40 bytes, so a line holds 80 hex digits and a newline, and fgets never
    // splits it.
    char buf[4096];
    size_t i = 0;
    while (fgets(buf, sizeof(buf), p)) {
        std::string line(buf);
        if (!line.empty() && line.back() == '\n') line.pop_back();
        ASSERT_LT(i, inputs.size());
        EXPECT_EQ(line, hex(inputs[i])) << i;
        ++i;
    }
    EXPECT_EQ(pclose(p), 0);
    // Catches output that stops early, which the comparisons inside the loop cannot see.
    EXPECT_EQ(i, inputs.size());
    std::remove(path.c_str());
}

TEST(OfMac, ParsesPrintsAndCompares) {
    EXPECT_EQ(MAC("A:b:C:d:E:f").toString(), "0a:0b:0c:0d:0e:0f");
    EXPECT_EQ(MAC("AB:cd:0E:f1:23:45").toString(), "ab:cd:0e:f1:23:45");
    // Reading an octet stops at the first character that is not a hex digit, so "0g" counts as 0.
    // Only an octet with no digit at all, like "zz", is refused. A seventh octet is ignored.
    EXPECT_EQ(MAC("01:02:03:04:05:0g").toString(), "01:02:03:04:05:00");
    EXPECT_EQ(MAC("01:02:03:04:05:06:07").toString(), "01:02:03:04:05:06");
    EXPECT_EQ(MAC(" 1: 2:3:4:5:ff").toString(), "01:02:03:04:05:ff");
    EXPECT_EQ(MAC().toString(), "00:00:00:00:00:00");
    for (const char* bad : {"01-02-03-04-05-06", "", "01:02:03:04:05", "zz:02:03:04:05:06"}) {
        try {
            MAC m{std::string(bad)};
            ADD_FAILURE() << bad;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), std::string(bad) + " is not a valid MAC address");
        }
    }
    // In the integer the first octet is the highest of the lower 48 bits: 0x010203040506 prints as
    // 01:02:03:04:05:06. The upper 16 bits are dropped, so both values compare and hash alike.
    MAC n(uint64_t(0x010203040506)), high(uint64_t(0xffff010203040506));
    EXPECT_EQ(n.toString(), "01:02:03:04:05:06");
    EXPECT_TRUE(n == high);
    EXPECT_EQ(hash_value(n), hash_value(high));
    const uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_TRUE(MAC(bytes) == n);
    EXPECT_TRUE(MAC(bytes) != MAC("01:02:03:04:05:07"));
    uint8_t out[6];
    n.toUIntArray(out);
    EXPECT_EQ(0, memcmp(out, bytes, 6));
    // The word's value is octet 0 lowest: the hash is that value combined into 0.
    EXPECT_EQ(hash_value(n), 0x060504030201u + 0x9e3779b9u);
}

}  // namespace
