// The MAC table's slot hash and the read side of the slot index, inline for
// the frame path's lookups and learns.
//
// polyhash runs a 12-bit shift register over a 62-bit key; the register is
// linear over GF(2) in the key, so the result is polyhash(0, 0, 0) xor the
// contributions of the key's set bits, taken here a key byte at a time (byte
// j holds key bits 8j to 8j+7). bridge_rthash's key: bd in bits 61-48, MAC
// bytes 2-3 in bits 47-32, bytes 4-5 in bits 15-0; bytes 2 and 3 of the key
// are always zero.
#pragma once
#include <cstdint>
#include <cstring>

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

// ---------------------------------------------------------------------------
// The slot index: the chain's first nodes, each word a node address (48
// bits) under a 16-bit tag of the node's key. Changed only under the slot's
// write lock, with the chain (mac_entry.cpp).
// ---------------------------------------------------------------------------

// The MAC's six bytes as they lie in memory: equal exactly when the MACs are.
inline uint64_t bridge_mac_raw(const uint8_t *mac)
{
    uint32_t hi;
    uint16_t lo;
    memcpy(&hi, mac, 4);
    memcpy(&lo, mac + 4, 2);
    return (uint64_t)lo << 32 | hi;
}

inline uint64_t bridge_rtindex_tag(uint32_t bd, uint64_t raw)
{
    return ((raw ^ ((uint64_t)bd << 48)) * 0x9e3779b97f4a7c15ull) >> 48;
}

inline bridge_rtnode *bridge_rtindex_node(uint64_t word)
{
    return reinterpret_cast<bridge_rtnode *>((uintptr_t)(word & BRIDGE_RT_INDEX_ADDR));
}

inline uint32_t bridge_rtindex_used(const bridge_rtslot *slot)
{
    return slot->count < BRIDGE_RT_INDEX ? slot->count : BRIDGE_RT_INDEX;
}

// The node of (bd, mac) among the indexed ones, or null (a longer chain may
// still hold it: bridge_rtslot_find walks on); the caller holds the slot lock.
inline bridge_rtnode *bridge_rtslot_find_indexed(const bridge_rtslot *slot, const uint8_t *mac, uint32_t bd)
{
    uint64_t raw = bridge_mac_raw(mac);
    uint64_t tag = bridge_rtindex_tag(bd, raw);
    uint32_t used = bridge_rtindex_used(slot);
    for (uint32_t i = 0; i < used; i++) {
        uint64_t w = slot->index[i];
        if (w >> 48 != tag)
            continue;
        bridge_rtnode *n = bridge_rtindex_node(w);
        if (n->bd == bd && bridge_mac_raw(n->brt_mac) == raw)
            return n;
    }
    return nullptr;
}
