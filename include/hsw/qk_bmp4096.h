// A 4096-bit set as it crosses the data path's device (a VLAN set: VLAN n
// in bit n): its size word (512) and the bits. The bit order is the utility
// library's bitset order (bit n is 0x80 >> (n % 8) of byte n / 8), so its
// bits are a bitset of 4096 bits.
#pragma once
#include <cstddef>
#include <cstdint>

inline constexpr uint32_t QK_BMP4096_BYTES = 512;
struct qk_bmp4096_t {
    uint32_t size;
    uint8_t bits[QK_BMP4096_BYTES];
};
static_assert(sizeof(qk_bmp4096_t) == 516 && offsetof(qk_bmp4096_t, bits) == 4);
