// hswpkt's filter compiler: the byte streams and texts of typed filters, and
// the filters it refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hsw_pkt_filter.h"

namespace {

std::string hex(const qk_filter_stream &f)
{
    static const char *d = "0123456789abcdef";
    std::string s;
    for (uint32_t i = 0; i < f.length; i++) {
        if (i)
            s += ' ';
        s += d[f.bytes[i] >> 4];
        s += d[f.bytes[i] & 15];
    }
    return s;
}

struct stream_case {
    const char *words;
    const char *stream;
};

TEST(HswpktFilter, StreamsOfTypedFilters)
{
    const stream_case cases[] = {
        {"filter src host 10.1.1.1", "0a 01 01 01 20 00"},
        {"filter ether proto 2054", "06 08 30 00"},
        {"filter src portrange 80 90", "5a 00 50 00 2c 00"},
        {"filter src host 10.1.1.1 dst port 80", "0a 01 01 01 20 00 50 00 2a 00"},
        {"filter src host 239.1.1.1", "ef 01 01 01 20 00"},
        {"filter src hostrange 10.0.0.255 10.0.1.1", "0a 00 01 01 0a 00 00 ff 37 00"},
        {"filter host 1.1.1.1 src net", "01 01 01 01 22 00"},
        {"filter ether src 00:50:56:01:02:03", "00 50 56 01 02 03 26 00"},
        {"filter ether host 00:50:56:01:02:03 ip proto 6", "00 50 56 01 02 03 28 00 06 2f 00"},
        {"filter lesser 1500 greater 64", "dc 05 00 00 34 00 40 00 00 00 35 00"},
        {"filter ip broadcast ip multicast ether multicast ether broadcast", "31 00 32 00 33 00 3a 00"},
        {"filter portrange 0 10", "0a 00 00 00 2e 00"},
    };
    for (const stream_case &c : cases) {
        qk_filter_stream f;
        ASSERT_EQ(filter(1, c.words, &f), 0) << c.words;
        EXPECT_EQ(hex(f), c.stream) << c.words;
        EXPECT_EQ(std::string(f.text), std::string(c.words + 7)) << c.words;
    }
}

TEST(HswpktFilter, RefusedFilters)
{
    for (const char *words :
         {"filter", "filter src", "filter src net 10.0.0.0", "filter port 0", "filter ether proto 0",
          "filter ip proto 256", "filter and", "filter portrange 90 80", "filter portrange 1 0",
          "filter hostrange 10.0.0.9 10.0.0.1", "filter host 10.0.0", "filter ether src 00:50", "filter lesser 0"}) {
        qk_filter_stream f;
        EXPECT_EQ(filter(1, words, &f), -1) << words;
    }
    qk_filter_stream f;
    EXPECT_EQ(filter(12, "filter port 80", &f), -1);
}

TEST(HswpktFilter, StreamAndPrimitiveLimits)
{
    // 42 addresses and two codes fill the 256 bytes exactly; one code more
    // would pass them.
    std::string words = "filter";
    for (int i = 0; i < 42; i++)
        words += " host 1.1.1.1";
    words += " ip broadcast ip broadcast";
    qk_filter_stream f;
    ASSERT_EQ(filter(1, words.c_str(), &f), 0);
    EXPECT_EQ(f.length, 256u);
    EXPECT_EQ(filter(1, (words + " ip broadcast").c_str(), &f), -1);

    // 255 primitives are the most a filter holds.
    std::vector<qk_filter_prim> p(256);
    for (auto &x : p)
        x.code = 49;
    EXPECT_EQ(infix_to_prefix(p.data(), 128, &f), 0);
    EXPECT_EQ(f.length, 256u);
    EXPECT_EQ(infix_to_prefix(p.data(), 129, &f), -1);
    std::string many = "filter";
    for (int i = 0; i < 256; i++)
        many += " ip broadcast";
    EXPECT_EQ(filter(1, many.c_str(), &f), -1);
}

}  // namespace
