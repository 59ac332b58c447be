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

// The whole 12-bit polyhash of (bd, MAC) for a bd below QK_MAX_HWBDS.
inline uint32_t bridge_rthash12(uint32_t bd, const uint8_t *mac)
{
    const auto &t = qk_rthash_detail::table.byte;
    return qk_rthash_detail::base ^ t[0][mac[5]] ^ t[1][mac[4]] ^ t[4][mac[3]] ^ t[5][mac[2]] ^ t[6][bd & 0xff] ^
           t[7][(bd >> 8) & 0x3f];
}

// The slot of a whole hash: the three values past the last slot go to it,
// so every slot holds nodes.
inline uint32_t bridge_rtslot_of_hash(uint32_t h)
{
    return h < BRIDGE_RT_LAST_SLOT ? h : BRIDGE_RT_LAST_SLOT;
}

// bridge_rthash of a bd below QK_MAX_HWBDS and a MAC that is present.
inline uint32_t bridge_rthash_of_valid(uint32_t bd, const uint8_t *mac)
{
    return bridge_rtslot_of_hash(bridge_rthash12(bd, mac));
}

// bridge_rthash, with the checked case inline.
inline uint32_t bridge_rthash_inl(uint32_t bd, const uint8_t *mac)
{
    if (__builtin_expect(mac != nullptr && bd < QK_MAX_HWBDS, 1))
        return bridge_rthash_of_valid(bd, mac);
    return bridge_rthash(bd, mac);
}

// ---------------------------------------------------------------------------
// The slot index: the chain's first nodes, each key word the node's key and
// its lookup answer. Changed only under the slot's write lock, with the chain
// (mac_entry.cpp).
//
// A key word is exact in 64 bits because the slot gives 12 bits of the key
// away: the hash is linear over GF(2), and the contributions of key bits 0-11
// (MAC byte 5 and the low half of byte 4) form a triangular matrix with ones
// on its diagonal, so those bits follow from the whole hash and the other
// bits. Bits 63-12 hold the rest of the key: bd in 63-50, MAC bytes 0-3 in
// 49-18, the high half of byte 4 in 17-14 and the hash's low two bits (which
// tell apart the four hashes of the last slot) in 13-12. Two keys of one slot
// with the same bits 63-12 are the same key. Bits 11-0 are the answer of
// bridge_rtlookup: the node's LTL, or one of the two codes below.
// ---------------------------------------------------------------------------

namespace qk_rthash_detail {

constexpr bool low_bits_follow_from_hash()
{
    for (uint32_t j = 0; j < 12; j++) {
        uint32_t c = j < 8 ? table.byte[0][1u << j] : table.byte[1][1u << (j - 8)];
        if (c >> j != 1)
            return false;
    }
    return true;
}
static_assert(low_bits_follow_from_hash());

}  // namespace qk_rthash_detail

// Answer codes: a drop entry (lookup answers 0), and an entry whose answer
// has no code (an LTL of 4094 or more: lookup reads the node).
inline constexpr uint32_t BRIDGE_RTKEY_DROP = 0xffe;
inline constexpr uint32_t BRIDGE_RTKEY_NODE = 0xfff;
inline constexpr uint64_t BRIDGE_RTKEY_ANSWER = 0xfff;
// The key words past the chain's indexed nodes: bd bits 0x3fff, past every
// domain, so it is the word of no key.
inline constexpr uint64_t BRIDGE_RTKEY_EMPTY = ~0ull;

// Bits 63-12 of the key word of (bd, mac) whose whole hash is h.
inline uint64_t bridge_rtkey_of(uint32_t bd, const uint8_t *mac, uint32_t h)
{
    uint32_t hi;
    memcpy(&hi, mac, 4);
    return (uint64_t)(bd & 0x3fff) << 50 | (uint64_t)hi << 18 | (uint64_t)(mac[4] >> 4) << 14 |
           (uint64_t)(h & 3) << 12;
}

// The answer code of a node's LTL and flags.
inline uint64_t bridge_rtkey_answer(uint32_t ltl, uint8_t flags)
{
    if (flags == IFBAF_STATIC_DROP)
        return BRIDGE_RTKEY_DROP;
    return ltl < BRIDGE_RTKEY_DROP ? ltl : BRIDGE_RTKEY_NODE;
}

inline uint32_t bridge_rtindex_used(const bridge_rtslot *slot)
{
    return slot->count < BRIDGE_RT_INDEX ? slot->count : BRIDGE_RT_INDEX;
}

// The index position of a key (bits 63-12 of its word, in place), or -1 (a
// longer chain may still hold it: bridge_rtslot_find walks on); the caller
// holds the slot lock.
inline int bridge_rtslot_position(const bridge_rtslot *slot, uint64_t key)
{
    uint32_t used = bridge_rtindex_used(slot);
    for (uint32_t i = 0; i < used; i++)
        if ((slot->key[i] & ~BRIDGE_RTKEY_ANSWER) == key)
            return (int)i;
    return -1;
}

// The node of (bd, mac) among the indexed ones, or null; the caller holds
// the slot lock.
inline bridge_rtnode *bridge_rtslot_find_indexed(const bridge_rtslot *slot, const uint8_t *mac, uint32_t bd)
{
    int i = bridge_rtslot_position(slot, bridge_rtkey_of(bd, mac, bridge_rthash12(bd, mac)));
    return i < 0 ? nullptr : slot->node[i];
}
