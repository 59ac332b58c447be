// Base64 against OpenSSL's EVP_EncodeBlock and EVP_DecodeBlock.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "qk_base64.h"
#include "utils_support.h"

namespace {

std::string encode(const std::string &s)
{
    // Filled with 0x7f, so the terminator checked below must have been written by the encoder. The
    // returned count leaves it out, hence the extra byte of room.
    std::vector<char> out(qk_base64_encoded_length(s.size()) + 1, '\x7f');
    int n = qk_base64_encode(out.data(), (const uint8_t *)s.data(), (int)s.size());
    EXPECT_EQ(out[(size_t)n], '\0');
    return std::string(out.data(), (size_t)n);
}

int decode(const std::string &text, std::vector<uint8_t> *out = nullptr, size_t capacity = 4096)
{
    // The decoder is told one byte less than the buffer has; the spare last byte keeps 0xEE unless
    // it writes too far.
    std::vector<uint8_t> buf(capacity + 1, 0xEE);
    int n = qk_base64_decode(buf.data(), capacity, text.data(), (int)text.size());
    EXPECT_EQ(buf[capacity], 0xEE);  // nothing past the capacity
    // A refusal returns -1, which is turned into an empty result here.
    if (out)
        out->assign(buf.begin(), buf.begin() + (n > 0 ? n : 0));
    return n;
}

TEST(Base64, Examples)
{
    EXPECT_EQ(encode("abc"), "YWJj");
    EXPECT_EQ(encode("ab"), "YWI=");
    EXPECT_EQ(encode("a"), "YQ==");
    EXPECT_EQ(encode(""), "");
    std::vector<uint8_t> out;
    EXPECT_EQ(decode("YWJj\n", &out), 3);
    EXPECT_EQ(std::string(out.begin(), out.end()), "abc");
    EXPECT_EQ(decode("  YWJj", &out), 3);
    // Padding still counts: "YWI=" holds two bytes, but the answer is 3 and the third byte is 0,
    // as with EVP_DecodeBlock.
    EXPECT_EQ(decode("YWI=", &out), 3);
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(decode("QQ==", &out), 3);
    // Five characters do not make whole groups of four.
    EXPECT_EQ(decode("YWJjY"), -1);
    EXPECT_EQ(decode("YW*j"), -1);
    EXPECT_EQ(decode(""), 0);
    EXPECT_EQ(decode("   "), 0);
}

TEST(Base64, EncodeMatchesOpenSslForEveryLengthTo600)
{
    std::mt19937 rng(113);
    // Consecutive lengths cover all three endings: no padding, one "=" and two.
    for (int len = 0; len <= 600; len++) {
        std::vector<uint8_t> blob((size_t)len);
        for (auto &b : blob)
            b = (uint8_t)rng();
        std::vector<char> ours(qk_base64_encoded_length((size_t)len) + 1);
        std::vector<unsigned char> theirs(qk_base64_encoded_length((size_t)len) + 1);
        int n = qk_base64_encode(ours.data(), blob.data(), len);
        int m = EVP_EncodeBlock(theirs.data(), blob.data(), len);
        ASSERT_EQ(n, m) << len;
        // The extra byte compares the terminators as well.
        ASSERT_EQ(memcmp(ours.data(), theirs.data(), (size_t)n + 1), 0) << len;

        std::vector<uint8_t> back((size_t)n / 4 * 3 + 1);
        std::vector<uint8_t> ref((size_t)n / 4 * 3 + 1);
        int d = qk_base64_decode(back.data(), back.size(), ours.data(), n);
        int e = EVP_DecodeBlock(ref.data(), theirs.data(), m);
        ASSERT_EQ(d, e) << len;
        ASSERT_EQ(memcmp(back.data(), ref.data(), (size_t)(d > 0 ? d : 0)), 0);
        if (len > 0) {
            // Only the first len bytes are compared with the source, since the decoded count
            // includes padding: one byte of input comes back as 3.
            ASSERT_EQ(memcmp(back.data(), blob.data(), (size_t)len), 0);
        }
    }
}

TEST(Base64, DecodeAgreesWithOpenSslOnMalformedText)
{
    std::mt19937 rng(114);
    const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
    const std::string noise = " \t\n\r-=*.\x01\x80\xc1\xff";
    for (int i = 0; i < 50000; i++) {
        std::string s;
        // At most 23 characters, so at most 15 decoded bytes: the 64-byte buffers are never the
        // reason for a refusal.
        int len = (int)(rng() % 24);
        for (int k = 0; k < len; k++)
            s += rng() % 5 == 0 ? noise[rng() % noise.size()] : alphabet[rng() % alphabet.size()];
        std::vector<uint8_t> ours(64, 0), theirs(64, 0);
        int d = qk_base64_decode(ours.data(), ours.size(), s.data(), (int)s.size());
        int e = EVP_DecodeBlock(theirs.data(), (const unsigned char *)s.data(), (int)s.size());
        // The return values must be equal, so the refusals and the counts both have to agree.
        ASSERT_EQ(d, e) << "\"" << s << "\"";
        if (d > 0) {
            ASSERT_EQ(memcmp(ours.data(), theirs.data(), (size_t)d), 0) << s;
        }
    }
}

TEST(Base64, DecodeRefusesTextThatDoesNotFitTheDestination)
{
    std::vector<uint8_t> out;
    // Eight characters decode to six bytes: a room of 6 is just enough and 5 is refused.
    EXPECT_EQ(decode("YWJjZGVm", &out, 6), 6);
    EXPECT_EQ(decode("YWJjZGVm", &out, 5), -1);
    EXPECT_EQ(decode("YQ==", &out, 2), -1);  // a group always writes three bytes
    EXPECT_EQ(decode("YQ==", &out, 0), -1);
    EXPECT_EQ(decode("", &out, 0), 0);
    utils_capture cap;
    EXPECT_EQ(decode("YWJj", &out, 2), -1);
    EXPECT_TRUE(cap.logged("need 3 bytes, room for 2"));
}

TEST(Base64, IsEncodeValid)
{
    EXPECT_EQ(qk_base64_is_encode_valid("YWJj", 0), -1);
    EXPECT_EQ(qk_base64_is_encode_valid("   ", 3), -1);
    EXPECT_EQ(qk_base64_is_encode_valid("YW*j\n", 5), -1);
    // The result depends on how the text ends. With a line feed after the last group, two "=" give
    // 4 and one gives 2; without the line feed the answer is 1.
    EXPECT_EQ(qk_base64_is_encode_valid("YWJjYQ==\n", 9), 4);
    EXPECT_EQ(qk_base64_is_encode_valid("  YWI=\n", 7), 2);
    EXPECT_EQ(qk_base64_is_encode_valid("YWJj", 4), 1);  // no line feed after the last group
    EXPECT_EQ(qk_base64_is_encode_valid("YWJjx", 5), 1);
    EXPECT_EQ(qk_base64_is_encode_valid("YWJj\nx", 6), 3);  // two characters left, a line feed first
    // The second group has only two characters before the line feed, which gives 1 and not the -1
    // of a bad character.
    EXPECT_EQ(qk_base64_is_encode_valid("YWJjYW\n", 7), 1);
}

}  // namespace
