/*
 * Two bit-serial shift-register hashes that take their key most significant bit first and keep no
 * state between calls.
 */
#include "qk_keyhash.h"

uint32_t polyhash(uint32_t a, uint32_t b, uint32_t c)
{
    // Bits of a above 13 and of b above 15 are dropped, so keys that differ only there collide.
    uint64_t k = ((uint64_t)(a & 0x3fff) << 48) | ((uint64_t)(b & 0xffff) << 32) | c;
    uint32_t r = 0xfff;
    for (int i = 61; i >= 0; i--) {
        uint32_t fb = ((r >> 11) ^ (r >> 7) ^ (r >> 5) ^ (r >> 4) ^ (uint32_t)(k >> i)) & 1;
        r = ((r << 1) & 0xfff) | fb;
    }
    return r;
}

uint8_t qk_compute_hash_value(const uint64_t *key)
{
    uint64_t k = *key;
    uint32_t s = 0x1FFFF;
    for (int i = 63; i >= 0; i--) {
        uint32_t b = (uint32_t)((k >> i) & 1) ^ ((s >> 16) & 1) ^ ((s >> 3) & 1);
        s = ((s & 0xFFFF) << 1) | b;
    }
    return (uint8_t)(s & 0xFF);
}
