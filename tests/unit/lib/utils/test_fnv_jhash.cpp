// FNV-1, FNV-1a and Jenkins' lookup2 against values computed outside this
// code (the FNV values are the published ones of the FNV test suite; the
// lookup2 ones come from its generic byte-by-byte form with initial value
// 0x2acb6d6d).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "qk_fnv.h"
#include "qk_jhash.h"

namespace {

TEST(Fnv, FixedVectors)
{
    struct {
        const char *text;
        uint32_t fnv1_32;
        uint64_t fnv1a_64;
    } cases[] = {
        {"", 0x811c9dc5u, 0xcbf29ce484222325ull},
        {"a", 0x050c5d7eu, 0xaf63dc4c8601ec8cull},
        {"foobar", 0x31f0b262u, 0x85944171f73967e8ull},
        {"port-1032789", 0x60d1ae29u, 0x2319e10dfbb98e65ull},
    };
    for (const auto &c : cases) {
        const size_t n = strlen(c.text);
        EXPECT_EQ(qk_fnv1_32(c.text, n, QK_FNV32_BASIS), c.fnv1_32) << c.text;
        EXPECT_EQ(qk_fnv1_32_str(c.text, QK_FNV32_BASIS), c.fnv1_32) << c.text;
        EXPECT_EQ(qk_fnv1a_64(c.text, n, QK_FNV64_BASIS), c.fnv1a_64) << c.text;
    }
    // Hashing goes on from the value given: in two pieces as in one.
    EXPECT_EQ(qk_fnv1_32("bar", 3, qk_fnv1_32("foo", 3, QK_FNV32_BASIS)), 0x31f0b262u);
    EXPECT_EQ(qk_fnv1a_64("bar", 3, qk_fnv1a_64("foo", 3, QK_FNV64_BASIS)), 0x85944171f73967e8ull);
    EXPECT_EQ(qk_fnv1_32_str(nullptr, 7), 7u);
}

TEST(Jhash, MixAndMacKey)
{
    EXPECT_EQ(qk_jhash_mix(1, 2, 3), 0xb7b48902u);
    EXPECT_EQ(qk_jhash_mix(QK_JHASH_GOLDEN + 0x0a000001u, QK_JHASH_GOLDEN + (5u << 16) + 0x100u, QK_JHASH_MAC_SEED),
              0x8a8e4decu);
    struct {
        uint8_t mac[6];
        uint32_t key;
    } cases[] = {
        {{0x00, 0x50, 0x56, 0xc8, 0x00, 0x01}, 0x5c2044f7u},
        // Hashes with the top bit set give their absolute value.
        {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, 0x134505c1u},  // 0xecbafa3f
        {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 0x30f025c4u},  // 0xcf0fda3c
        {{0x00, 0x50, 0x56, 0x00, 0x00, 0x00}, 0x0a01f2f1u},  // 0xf5fe0d0f
    };
    for (const auto &c : cases)
        EXPECT_EQ(qk_jhash_mac(c.mac), c.key) << std::hex << c.key;
}

}  // namespace
