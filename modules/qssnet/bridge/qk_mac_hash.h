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

#include <hsw/qk_ltl.h>

#include "bridge/qk_bd.h"
#include "bridge/qk_bridge_port.h"
#include "bridge/qk_mac_table.h"
#include "platform/qk_platform_vmk.h"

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

// The slot of a whole hash: the hash masked with 0xffc, so only the 1024
// slots whose index is a multiple of 4 hold nodes.
inline uint32_t bridge_rtslot_of_hash(uint32_t h)
{
    return h & BRIDGE_RT_MASK;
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
// tell apart the four hashes of a slot) in 13-12. Two keys of one slot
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

// The frame path's lookup (bridge_rtlookup) past a busy lock, a key not in
// the index of a longer chain or an answer not in its key word; held: the
// read lock is taken.
uint32_t bridge_rtlookup_slow(bridge_rtslot *slot, const uint8_t *mac, uint32_t bd, bool held);

// The words of key[from, to) against key (bits 63-12 in place): the answer
// bits of the word that holds it, else w. A word minus the key is its answer
// when its bits 63-12 are the key's, and 0x1000 or more otherwise. No branch
// a word: where in its chain a key lies is not predictable. The empty asm
// hides the result from the caller's tests of it, which the compiler would
// otherwise thread into the last words' selects as branches.
[[gnu::always_inline]] inline uint64_t bridge_rtkey_pick(const bridge_rtslot *slot, uint32_t from, uint32_t to,
                                                         uint64_t key, uint64_t w)
{
    for (uint32_t i = from; i < to; i++) {
        uint64_t d = slot->key[i] - key;
        w = d <= BRIDGE_RTKEY_ANSWER ? d : w;
    }
    asm("" : "+r"(w));
    return w;
}

// bridge_rtlookup of a table with slots, a present MAC and a bd below
// QK_MAX_HWBDS: the answer comes from the slot's key words, read under the
// slot lock; the hot path makes no call but its tail calls.
[[gnu::always_inline]] inline uint32_t bridge_rtlookup_valid(bridge_rtable *table, const uint8_t *mac, uint32_t bd)
{
    uint32_t h = bridge_rthash12(bd, mac);
    bridge_rtslot *slot = &table->rt_slots[bridge_rtslot_of_hash(h)];
    uint64_t key = bridge_rtkey_of(bd, mac, h);
    if (__builtin_expect(!qk_ft_read_trylock_at(&slot->lock, "qk_ft_slot_read_lock", __LINE__), 0))
        return bridge_rtlookup_slow(slot, mac, bd, false);
    // Unused words are empty, so the first line's words are all compared;
    // the next line's only when the chain reaches it.
    uint64_t a = bridge_rtkey_pick(slot, 0, BRIDGE_RT_INDEX_LINE0, key, BRIDGE_RTKEY_EMPTY);
    if (a == BRIDGE_RTKEY_EMPTY && slot->count > BRIDGE_RT_INDEX_LINE0) {
        a = bridge_rtkey_pick(slot, BRIDGE_RT_INDEX_LINE0, BRIDGE_RT_INDEX_LINE1, key, a);
        if (__builtin_expect(a == BRIDGE_RTKEY_EMPTY && slot->count > BRIDGE_RT_INDEX_LINE1, 0)) {
            a = bridge_rtkey_pick(slot, BRIDGE_RT_INDEX_LINE1, BRIDGE_RT_INDEX, key, a);
            if (a == BRIDGE_RTKEY_EMPTY && slot->count > BRIDGE_RT_INDEX)
                return bridge_rtlookup_slow(slot, mac, bd, true);
        }
    }
    uint32_t out = QK_BD_FLOOD_LTL_BASE + bd;
    if (a != BRIDGE_RTKEY_EMPTY) {
        if (__builtin_expect(a >= BRIDGE_RTKEY_DROP, 0)) {
            if (a == BRIDGE_RTKEY_NODE)
                return bridge_rtlookup_slow(slot, mac, bd, true);
            out = 0;
        } else if (a != 0) {
            out = (uint32_t)a;
        }
    }
    qk_ft_slot_read_unlock(slot);
    return out;
}

// ---------------------------------------------------------------------------
// The learning refresh (mac_learn.cpp): a learn of a known address from the
// port it is on, within the same second, changes nothing and is answered
// under the read lock, writing nothing.
// ---------------------------------------------------------------------------

// Internal (1-17) or a local virtual port.
inline bool bridge_rt_local_side(uint32_t ltl)
{
    return (ltl >= 1 && ltl < QK_LTL_NUM_INTERNAL) || qk_ltl_is_veth(ltl);
}

// The node of (bd, mac), key its key word's bits 63-12, or null; the caller
// holds the slot lock. The first line's words are compared in turn without
// the count (unused words are empty, the word of no key), the rest only when
// the chain reaches them, and a chain past the index is walked.
[[gnu::always_inline]] inline bridge_rtnode *bridge_rtslot_find_keyed(bridge_rtslot *slot, const uint8_t *mac,
                                                               uint32_t bd, uint64_t key)
{
#pragma GCC unroll 7
    for (uint32_t i = 0; i < BRIDGE_RT_INDEX_LINE0; i++)
        if ((slot->key[i] ^ key) <= BRIDGE_RTKEY_ANSWER)
            return slot->node[i];
    uint32_t count = slot->count;
    if (count <= BRIDGE_RT_INDEX_LINE0)
        return nullptr;
    uint32_t used = count < BRIDGE_RT_INDEX ? count : BRIDGE_RT_INDEX;
    for (uint32_t i = BRIDGE_RT_INDEX_LINE0; i < used; i++)
        if ((slot->key[i] ^ key) <= BRIDGE_RTKEY_ANSWER)
            return slot->node[i];
    return count > BRIDGE_RT_INDEX ? bridge_rtslot_find(slot, mac, bd) : nullptr;
}

// Whether a learning call (neither own address nor set flags) would leave the
// entry as it is: same port, same second, no remote end point change, and
// none of the flags whose rules can change or refuse it. (An entry on the
// source's own port is not on the local side when the source is on the
// uplink side, so no move rule applies.)
inline bool bridge_rtrefresh_is_noop(const bridge_rtnode *n, uint32_t ltl, uint8_t flags, uint64_t now,
                                     bool access_veth, uint32_t remote_ip)
{
    uint8_t f = n->brt_flags;
    if ((f & (IFBAF_SWINSTALL | IFBAF_SECURE | IFBAF_PVLAN)) || f == IFBAF_STATIC_DROP)
        return false;
    if (n->brt_ltl != ltl)
        return false;
    if (!(flags & (IFBAF_STATIC | IFBAF_SWINSTALL)) && n->brt_start_time != now)
        return false;
    uint32_t ip = n->brt_ip;
    // No remote end point learned (a frame's source): only an entry holding
    // one changes, where it is an own address or the source an access
    // virtual port.
    if (remote_ip == 0)
        return ip == 0 || !(access_veth || (n->brt_macflags & BRT_MACF_PORT_ADDR));
    bool port_addr = n->brt_macflags & BRT_MACF_PORT_ADDR;
    if (access_veth ? ip != 0 : !port_addr && ip != remote_ip)
        return false;
    return !(port_addr && ip != 0);
}

// Whether a learn of a port's own address (set flags 0, no remote end point)
// from a port off the uplink side would leave the entry as it is: already an
// own address on that port, holding every flag the learn adds, in the same
// second unless the learn is static, with no remote end point and none of
// the flags whose rules can change or refuse it.
inline bool bridge_rtrefresh_own_is_noop(const bridge_rtnode *n, uint32_t ltl, uint8_t flags, uint64_t now)
{
    uint8_t f = n->brt_flags;
    if ((f & (IFBAF_SWINSTALL | IFBAF_SECURE | IFBAF_PVLAN)) || f == IFBAF_STATIC_DROP)
        return false;
    if (n->brt_ltl != ltl || (uint8_t)(f | flags) != f || !(n->brt_macflags & BRT_MACF_PORT_ADDR) || n->brt_ip != 0)
        return false;
    return (flags & (IFBAF_STATIC | IFBAF_SWINSTALL)) || n->brt_start_time == now;
}

// The refresh test of a learn (set flags 0; Own: of a port's own address,
// from a port off the uplink side) in its slot, h the key's whole hash: true
// when the entry exists and the learn leaves it as it is.
template <bool Own = false>
[[gnu::always_inline]] inline bool bridge_rtrefresh_unchanged(bridge_rtslot *slot, const uint8_t *mac, uint16_t bd,
                                                              uint32_t h, uint32_t ltl, uint8_t flags, uint64_t now,
                                                              bool access_veth, uint32_t remote_ip)
{
    // A domain record must exist: a learn without one removes the entry.
    if (bd >= QK_MAX_HWBDS || qk_bd_table == nullptr)
        return false;
    uint64_t key = bridge_rtkey_of(bd, mac, h);
    qk_ft_slot_read_lock(slot);
    bridge_rtnode *n = bridge_rtslot_find_keyed(slot, mac, bd, key);
    if (n != nullptr && (Own ? bridge_rtrefresh_own_is_noop(n, ltl, flags, now)
                             : bridge_rtrefresh_is_noop(n, ltl, flags, now, access_veth, remote_ip))) {
        qk_platform_mactbl_update(n, false);
        qk_ft_slot_read_unlock(slot);
        return true;
    }
    qk_ft_slot_read_unlock(slot);
    return false;
}

// f (svlan) on a copy of *svlan (none when svlan is null), copied back after
// the call: the variable of a caller whose other paths make no call is seen
// by none, so it can stay in a register there.
template <class F>
[[gnu::always_inline]] inline int32_t bridge_rt_svlan_call(uint32_t *svlan, F f)
{
    if (svlan == nullptr)
        return f(nullptr);
    uint32_t sv = *svlan;
    int32_t r = f(&sv);
    *svlan = sv;
    return r;
}

// bridge_rtupdate (set-flags 0) of a frame's source from a port that the
// caller has found valid and whose mode is src_mode: the port table is not
// asked again. The refresh that changes nothing makes no call (of an own
// address only from a port off the uplink side).
[[gnu::always_inline]] inline int32_t bridge_rtupdate_src(bridge_rtable *table, const uint8_t *mac, uint8_t flags,
                                                          uint32_t ltl, uint32_t *svlan, uint32_t own, uint16_t bd,
                                                          uint8_t src_mode)
{
    // The uptime first: the slots and the source's values are then not kept
    // across its read (only a table without slots reads it for nothing).
    uint64_t now = qk_platform_uptime();
    if (__builtin_expect(table->rt_slots == nullptr || mac == nullptr || bd >= QK_MAX_HWBDS, 0))
        return bridge_rt_svlan_call(svlan, [&](uint32_t *sv) {
            return bridge_rtupdate_with_ip(table, mac, 0, flags, ltl, sv, own, bd, 0);
        });
    uint32_t h = bridge_rthash12(bd, mac);
    uint32_t slot_index = bridge_rtslot_of_hash(h);
    bridge_rtslot *slot = &table->rt_slots[slot_index];
    if (!own) {
        if (bridge_rtrefresh_unchanged(slot, mac, bd, h, ltl, flags, now,
                                       qk_ltl_is_veth(ltl) && src_mode == QK_PORT_MODE_ACCESS, 0))
            return 0;
    } else if (!qk_ltl_uplink_side(ltl) && bridge_rtrefresh_unchanged<true>(slot, mac, bd, h, ltl, flags, now, false, 0)) {
        return 0;
    }
    return bridge_rt_svlan_call(svlan, [&](uint32_t *sv) {
        return bridge_rtupdate_learn(table, mac, 0, flags, ltl, sv, own, bd, 0, slot_index, now, src_mode, 0);
    });
}
