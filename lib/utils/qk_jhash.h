// Bob Jenkins' 1996 hash (lookup2): its mix of three 32-bit words, and the
// hash of a MAC address the tables key their entries by.
#pragma once
#include <cstdint>

inline constexpr uint32_t QK_JHASH_GOLDEN = 0x9e3779b9u;
// lookup2's initial value for a MAC (0x2acb6d6d) with the length (6) added.
inline constexpr uint32_t QK_JHASH_MAC_SEED = 0x2acb6d73u;

// The mix step on a, b, c (no initial constants); the new c.
inline uint32_t qk_jhash_mix(uint32_t a, uint32_t b, uint32_t c)
{
    a -= b; a -= c; a ^= (c >> 13);
    b -= c; b -= a; b ^= (a << 8);
    c -= a; c -= b; c ^= (b >> 13);
    a -= b; a -= c; a ^= (c >> 12);
    b -= c; b -= a; b ^= (a << 16);
    c -= a; c -= b; c ^= (b >> 5);
    a -= b; a -= c; a ^= (c >> 3);
    b -= c; b -= a; b ^= (a << 10);
    c -= a; c -= b; c ^= (b >> 15);
    return c;
}

// lookup2 of the six bytes of a MAC (bytes 0-3 and 4-5 as little-endian
// words), as a non-negative signed number: the absolute value of the hash
// read as int32 (the most negative one keeps its bit pattern).
inline uint32_t qk_jhash_mac(const uint8_t *mac)
{
    const uint32_t a = ((uint32_t)mac[0] | (uint32_t)mac[1] << 8 | (uint32_t)mac[2] << 16 | (uint32_t)mac[3] << 24) +
                       QK_JHASH_GOLDEN;
    const uint32_t b = ((uint32_t)mac[4] | (uint32_t)mac[5] << 8) + QK_JHASH_GOLDEN;
    const uint32_t c = qk_jhash_mix(a, b, QK_JHASH_MAC_SEED);
    return (c & 0x80000000u) ? 0u - c : c;
}
