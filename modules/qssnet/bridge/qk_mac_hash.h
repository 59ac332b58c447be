// The MAC table's slot hash, inline for the frame path's lookups and learns.
//
// polyhash runs a 12-bit shift register over a 62-bit key; the register is
// linear over GF(2) in the key, so the result is polyhash(0, 0, 0) xor the
// contributions of the key's set bits, taken here a key byte at a time (byte
// j holds key bits 8j to 8j+7). bridge_rthash's key: bd in bits 61-48, MAC
// bytes 2-3 in bits 47-32, bytes 4-5 in bits 15-0; bytes 2 and 3 of the key
// are always zero.
#pragma once
#include <cstdint>

#include "bridge/qk_bd.h"
#include "bridge/qk_mac_table.h"

namespace qk_rthash_detail {

constexpr uint32_t polyhash_bits(uint64_t k)
{
    uint32_t r = 0xfff;
    for (int i = 61; i >= 0; i--) {
        uint32_t fb = ((r >> 11) ^ (r >> 7) ^ (r >> 5) ^ (r >> 4) ^ (uint32_t)(k >> i)) & 1;
        r = ((r << 1) & 0xfff) | fb;
    }
    return r;
}

struct tables {
    uint16_t byte[8][256];
};

constexpr tables make_tables()
{
    tables t = {};
    const uint32_t base = polyhash_bits(0);
    for (int j = 0; j < 8; j++)
        for (uint32_t v = 0; v < 256; v++)
            t.byte[j][v] = (uint16_t)(polyhash_bits((uint64_t)v << (8 * j)) ^ base);
    return t;
}

inline constexpr uint32_t base = 0xca0;
static_assert(polyhash_bits(0) == base);
inline constexpr tables table = make_tables();

}  // namespace qk_rthash_detail

// bridge_rthash of a bd below QK_MAX_HWBDS and a MAC that is present.
inline uint32_t bridge_rthash_of_valid(uint32_t bd, const uint8_t *mac)
{
    const auto &t = qk_rthash_detail::table.byte;
    uint32_t r = qk_rthash_detail::base ^ t[0][mac[5]] ^ t[1][mac[4]] ^ t[4][mac[3]] ^ t[5][mac[2]] ^
                 t[6][bd & 0xff] ^ t[7][(bd >> 8) & 0x3f];
    // Every slot holds nodes: the three values past the last slot go to it.
    return r < BRIDGE_RT_LAST_SLOT ? r : BRIDGE_RT_LAST_SLOT;
}

// bridge_rthash, with the checked case inline.
inline uint32_t bridge_rthash_inl(uint32_t bd, const uint8_t *mac)
{
    if (__builtin_expect(mac != nullptr && bd < QK_MAX_HWBDS, 1))
        return bridge_rthash_of_valid(bd, mac);
    return bridge_rthash(bd, mac);
}
