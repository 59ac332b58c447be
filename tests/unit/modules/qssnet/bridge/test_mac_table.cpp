// MAC table: hash and slots, linking order, lookup answers, admission limits,
// removals, the walks and their cookies, and ageing on the virtual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bridge_env.h"
#include "bridge/qk_mac_hash.h"

namespace {

// Drives the global table `ft` through its insert, learn, remove, flush, walk and ageing calls,
// and compares what lookups, counters and the chains themselves report. The fixture brings the
// bridge environment up before a test, creates one domain and tears everything down afterwards, so
// no entries carry over between tests. Tests either prepare nodes and link them directly or go
// through the learning and static insert calls. Time comes from a clock the tests set by hand, so
// the order of setting the clock, inserting and ageing decides the outcome. The lock test at the
// end uses a lock of its own and not the fixture.
class MacTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The environment has to be up before a domain can be created. The assertion below
        // guarantees a nonzero domain, which `insert` and `exists` rely on because they read 0 as
        // "use the default domain".
        bt::up();
        bd = bt::vlan_bd(10, 10);
        ASSERT_NE(bd, 0u);
    }
    void TearDown() override { bt::down(); }

    // An agent-style insert of a prepared node.
    int32_t insert(uint32_t n, uint32_t ltl, uint8_t flags = 0, uint32_t in_bd = 0)
    {
        uint8_t mac[6];
        bt::mac_of(n, mac);
        bridge_rtnode *node = qk_rtnode_alloc();
        memcpy(node->brt_mac, mac, 6);
        node->brt_ltl = ltl;
        node->brt_flags = flags;
        // Ageing measures from this stamp, so a test that cares about age sets the clock before it
        // calls `insert`.
        node->brt_start_time = bt::uptime();
        // Ownership depends on the result: on 0 the table keeps the node, on any other value it
        // was not linked and still belongs to the caller, who frees it.
        int32_t r = bridge_rtnode_insert(&ft, node, in_bd ? in_bd : bd);
        if (r != 0)
            qk_rtnode_free(node);
        return r;
    }
    bool exists(uint32_t n, uint32_t in_bd = 0)
    {
        uint8_t mac[6];
        bt::mac_of(n, mac);
        return bridge_rtexist(&ft, mac, in_bd ? in_bd : bd);
    }
    uint32_t bd = 0;
};

TEST_F(MacTable, HashVectors)
{
    EXPECT_EQ(polyhash(0, 0, 0), 0xca0u);
    const uint8_t m1[6] = {0x02, 0, 0, 0, 0, 0x01};
    const uint8_t bc[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    EXPECT_EQ(bridge_rthash(1, m1), 3044u);
    EXPECT_EQ(bridge_rthash(100, m1), 2200u);
    EXPECT_EQ(bridge_rthash(1, bc), 1444u);
    // Only bytes 2-5 and the domain place a key; every slot is a multiple of 4.
    for (uint32_t n = 0; n < 5000; n++) {
        uint8_t a[6], b[6];
        // The multiplier is odd, so multiplying modulo 2^32 maps different n to different numbers,
        // while the bits vary far more than in a plain count.
        bt::mac_of(n * 2654435761u, a);
        memcpy(b, a, 6);
        // Copy b differs from a in bytes 0 and 1 only; equal slots for both show that these bytes
        // have no influence on placement.
        b[0] = (uint8_t)n;
        b[1] = (uint8_t)(n >> 8);
        uint32_t s = bridge_rthash(n % QK_MAX_HWBDS, a);
        uint32_t word = (uint32_t)a[0] << 24 | (uint32_t)a[1] << 16 | (uint32_t)a[2] << 8 | a[3];
        // The MAC enters the hash as two numbers, bytes 0-3 and bytes 4-5, high byte first. The
        // mask keeps bits 2 to 11, which yields 1024 possible slots: 0, 4, 8 and so on up to 4092.
        ASSERT_EQ(s, polyhash(n % QK_MAX_HWBDS, word, (uint32_t)a[4] << 8 | a[5]) & 0xffc) << n;
        ASSERT_EQ(s, bridge_rthash(n % QK_MAX_HWBDS, b));
        ASSERT_EQ(s % 4, 0u);
        ASSERT_LE(s, 4092u);
    }
    // A domain outside the range and a null MAC both give 0. That is also an ordinary slot number,
    // so the result alone does not tell a caller that the argument was bad.
    EXPECT_EQ(bridge_rthash(QK_MAX_HWBDS, m1), 0u);
    EXPECT_EQ(bridge_rthash(1, nullptr), 0u);
}

TEST_F(MacTable, ChainOrderAndDuplicates)
{
    // Keys that share a slot: domain ascending, then MAC descending.
    uint32_t bd2 = bt::vlan_bd(11, 11);
    // Bytes 2-5 are identical, so the four keys land in one slot. They are inserted out of order
    // on purpose: the chain must be sorted by the insert and not by arrival.
    uint8_t macs[4][6] = {{0x10, 0x00, 1, 2, 3, 4}, {0x30, 0x00, 1, 2, 3, 4}, {0x20, 0x00, 1, 2, 3, 4},
                          {0x20, 0x01, 1, 2, 3, 4}};
    for (auto &m : macs) {
        bridge_rtnode *n = qk_rtnode_alloc();
        memcpy(n->brt_mac, m, 6);
        n->brt_ltl = 60;
        ASSERT_EQ(bridge_rtnode_insert(&ft, n, bd), 0);
    }
    bridge_rtslot *s = &ft.rt_slots[bridge_rthash(bd, macs[0])];
    std::string order;
    // The head node is not an entry, so the walk starts behind it. Nodes of other domains are
    // passed over, and the first five characters of the text, such as "30:00", are enough to tell
    // the four MACs apart.
    for (bridge_rtnode *n = s->head->brt_next; n; n = n->brt_next)
        if (n->bd == bd)
            order += bt::mac_text(n->brt_mac).substr(0, 5) + " ";
    EXPECT_EQ(order, "30:00 20:01 20:00 10:00 ");
    // The first entry points back to the head node and not to null, so each entry in the chain has
    // a predecessor.
    EXPECT_EQ(s->head->brt_next->brt_prev, s->head);

    // The same key again: 17, nothing counted.
    uint64_t total = qk_ft_total_entries(&ft);
    bridge_rtnode *dup = qk_rtnode_alloc();
    memcpy(dup->brt_mac, macs[2], 6);
    // The refused node is not linked, so the test still owns it and frees it on the next line.
    EXPECT_EQ(bridge_rtnode_insert(&ft, dup, bd), QK_FT_EEXIST);
    qk_rtnode_free(dup);
    EXPECT_EQ(qk_ft_total_entries(&ft), total);
    EXPECT_EQ(qk_bd_entry_count(qk_bd_ptr(bd)), 4u);
    // The same MAC in another domain is another key.
    bridge_rtnode *other = qk_rtnode_alloc();
    memcpy(other->brt_mac, macs[2], 6);
    EXPECT_EQ(bridge_rtnode_insert(&ft, other, bd2), 0);

    // Removing the first node, then inserting a new first one: lookups
    // start from the new first node each time.
    ASSERT_EQ(bridge_rtdaddr(&ft, macs[1], 0, bd), 0);
    EXPECT_FALSE(bridge_rtexist(&ft, macs[1], bd));
    for (int i : {0, 2, 3})
        EXPECT_TRUE(bridge_rtexist(&ft, macs[i], bd)) << i;
    bridge_rtnode *back = qk_rtnode_alloc();
    memcpy(back->brt_mac, macs[1], 6);
    ASSERT_EQ(bridge_rtnode_insert(&ft, back, bd), 0);
    EXPECT_TRUE(bridge_rtexist(&ft, macs[1], bd));
    // `first` duplicates the head's link to the first entry. A removal or insert at the front has
    // to change both, or lookups would start from a node that is gone or miss the new one.
    EXPECT_EQ(s->first, s->head->brt_next);
}

// Many keys of six domains in one slot, far more than a slot indexes: every
// change (learning, a move to another port, a static insert, single and port
// removals, a flush, ageing) leaves every key answering as a model of the
// table says, and the chain in its order.
TEST_F(MacTable, SharedSlotAnswersThroughEveryChange)
{
    constexpr uint32_t DOMAINS = 6, PER = 8;
    uint8_t base[6];
    bt::mac_of(1, base);
    const uint32_t slot = bridge_rthash(bd, base);
    struct key {
        uint32_t bd;
        uint8_t mac[6];
    };
    std::vector<key> keys;
    for (uint32_t d = 0; d < DOMAINS; d++) {
        uint32_t dbd = d == 0 ? bd : bt::vlan_bd((uint16_t)(20 + d), 20 + d);
        ASSERT_NE(dbd, 0u);
        uint32_t n = 1;
        uint8_t m[6];
        // The domain takes part in the hash, so one MAC does not fit all six domains. For each
        // domain the search counts n up until the MAC falls into the wanted slot; the bound of
        // 2^20 turns a search without a result into a failure.
        for (bt::mac_of(n, m); bridge_rthash(dbd, m) != slot; bt::mac_of(++n, m))
            ASSERT_LT(n, 1u << 20);
        // MAC bytes 0 and 1 do not place a key: these share the slot.
        for (uint32_t k = 0; k < PER; k++) {
            key e{dbd, {}};
            memcpy(e.mac, m, 6);
            // Byte 0 rises in steps of 4 (02, 06, 0a and so on), which leaves its two lowest bits
            // alone, so the addresses stay unicast and locally administered. Byte 0 also decides
            // the order: with MACs descending, k = 7 comes first within its domain.
            e.mac[0] = (uint8_t)(0x02 + 4 * k);
            e.mac[1] = (uint8_t)(0x30 - k);
            keys.push_back(e);
        }
    }
    for (uint32_t l = 60; l < 64; l++)
        bt::ports(l).valid = true;

    std::vector<uint32_t> want(keys.size(), 0);  // 0: absent
    std::vector<bool> fixed(keys.size(), false);  // static
    // Compares the table with the model in `want`: the answer for all 48 keys, the slot's count,
    // its first pointer, the order and the back links. An ASSERT inside a lambda leaves only the
    // lambda, so the callers wrap it in ASSERT_NO_FATAL_FAILURE to end the test as well.
    auto check = [&](const std::string &step) {
        uint32_t present = 0;
        for (size_t i = 0; i < keys.size(); i++) {
            // A key that is not in the table answers the flood LTL of its domain, 1048 plus the
            // domain number; domain 5 would give 1053.
            uint32_t flood = 1048 + keys[i].bd;
            ASSERT_EQ(bridge_rtlookup(&ft, keys[i].mac, keys[i].bd), want[i] ? want[i] : flood)
                << step << ": key " << i;
            present += want[i] != 0;
        }
        const bridge_rtslot &s = ft.rt_slots[slot];
        ASSERT_EQ(s.count, present) << step;
        ASSERT_EQ(s.first, s.head->brt_next) << step;
        uint32_t walked = 0;
        for (bridge_rtnode *n = s.head->brt_next; n; n = n->brt_next, walked++)
            if (n->brt_next != nullptr) {
                const bridge_rtnode *b = n->brt_next;
                // The comparison is strict, so two neighbours with the same domain and MAC fail
                // here too, not just a wrong order.
                ASSERT_TRUE(n->bd < b->bd || (n->bd == b->bd && bridge_mac_cmp(n->brt_mac, b->brt_mac) > 0))
                    << step;
                ASSERT_EQ(b->brt_prev, n) << step;
            }
        ASSERT_EQ(walked, present) << step;
    };

    // Learning all but every fifth key, in a scrambled order, on four ports.
    bt::set_uptime(1000);
    for (size_t j = 0; j < keys.size(); j++) {
        // 29 and 48 have no common factor, so j * 29 % 48 visits each index exactly once: 0, 29,
        // 10, 39, 20 and so on. Links are therefore made at the front, in the middle and at the
        // end of the chain.
        size_t i = j * 29 % keys.size();
        // Indexes 0, 5, 10 up to 45 are left out, so 38 of the 48 keys are present after this loop
        // and ten must answer with the flood LTL.
        if (i % 5 == 0)
            continue;
        uint32_t ltl = 60 + (uint32_t)(i % 4);
        ASSERT_EQ(bridge_rtupdate(&ft, keys[i].mac, 0, 0, ltl, nullptr, 0, (uint16_t)keys[i].bd), 0);
        want[i] = ltl;
        ASSERT_NO_FATAL_FAILURE(check("learn " + std::to_string(i)));
    }
    // Moves to another port, static inserts (the absent keys among them).
    for (size_t i = 0; i < keys.size(); i += 3) {
        // One port further than the learning loop used: key 3 was learned on 63 and goes to 60. Of
        // the keys left out before, 0 and 30 are learned here for the first time, while 15 and 45
        // enter as static.
        uint32_t ltl = 60 + (uint32_t)((i + 1) % 4);
        if (i % 2 == 0) {
            ASSERT_EQ(bridge_rtupdate(&ft, keys[i].mac, 0, 0, ltl, nullptr, 0, (uint16_t)keys[i].bd), 0);
        } else {
            ASSERT_EQ(bridge_rtinsert(&ft, keys[i].mac, IFBAF_STATIC, ltl, nullptr, keys[i].bd), 0);
            fixed[i] = true;
        }
        if (!fixed[i] || i % 2 == 1)
            want[i] = ltl;
        ASSERT_NO_FATAL_FAILURE(check("move " + std::to_string(i)));
    }
    // Single removals from the front, the middle and the end of the chain,
    // and a key learned back.
    for (size_t i : {size_t(1), size_t(47), size_t(22), size_t(8), size_t(33)}) {
        // With 0 as the third argument the entry is removed whatever its kind; key 33 was made
        // static above and goes as well.
        EXPECT_EQ(bridge_rtdaddr(&ft, keys[i].mac, 0, keys[i].bd), want[i] ? QK_FT_OK : QK_FT_ENOENT);
        want[i] = 0;
        fixed[i] = false;
        ASSERT_NO_FATAL_FAILURE(check("remove " + std::to_string(i)));
    }
    ASSERT_EQ(bridge_rtupdate(&ft, keys[22].mac, 0, 0, 63, nullptr, 0, (uint16_t)keys[22].bd), 0);
    want[22] = 63;
    ASSERT_NO_FATAL_FAILURE(check("learn back"));
    // A port's dynamic entries in one domain; the dynamic entries of another.
    bridge_rtdelete(&ft, 61, keys[8].bd, 0);
    for (size_t i = 0; i < keys.size(); i++)
        if (keys[i].bd == keys[8].bd && want[i] == 61 && !fixed[i])
            want[i] = 0;
    ASSERT_NO_FATAL_FAILURE(check("port removal"));
    // Mask 0 takes only plain dynamic entries. Of keys 16 to 23 just the static key 21 is left
    // afterwards.
    bridge_rtflush(&ft, 0, keys[16].bd);
    for (size_t i = 0; i < keys.size(); i++)
        if (keys[i].bd == keys[16].bd && !fixed[i])
            want[i] = 0;
    ASSERT_NO_FATAL_FAILURE(check("flush"));
    // Ageing takes every dynamic entry left; the static ones stay.
    bt::set_uptime(1000 + QK_FT_DEFAULT_AGING + 1);
    bridge_rtage(&ft, 1);
    for (size_t i = 0; i < keys.size(); i++)
        if (!fixed[i])
            want[i] = 0;
    ASSERT_NO_FATAL_FAILURE(check("ageing"));
    // Mask 0xff removes static entries too, but only in the named domain. The static keys 9, 15,
    // 21, 27, 39 and 45 of other domains remain, so the last check still walks a chain of six.
    bridge_rtflush(&ft, 0xff, bd);
    for (size_t i = 0; i < keys.size(); i++)
        if (keys[i].bd == bd)
            want[i] = 0;
    ASSERT_NO_FATAL_FAILURE(check("flush all"));
}

// The slots' key words hold each indexed node's key and lookup answer: every
// writer (learning, a move, static and drop inserts, the test insert, the
// flag changes of micro-segmentation, a change through the modify callback,
// port removal detaching a secure entry, single removal, flush, ageing)
// leaves them exact, and the frame lookup answers what the node says, in a
// chain longer than the index.
TEST_F(MacTable, KeyWordsFollowEveryWriter)
{
    // Six nodes more than a slot indexes, so some answers have to come from the chain behind the
    // index.
    constexpr uint32_t KEYS = BRIDGE_RT_INDEX + 6;
    uint8_t base[6];
    bt::mac_of(7, base);
    const uint32_t slot = bridge_rthash(bd, base);
    std::vector<std::array<uint8_t, 6>> keys(KEYS);
    for (uint32_t k = 0; k < KEYS; k++) {
        memcpy(keys[k].data(), base, 6);
        keys[k][0] = (uint8_t)(0x02 + 4 * k);  // bytes 0 and 1 do not place a key
    }
    for (uint32_t l = 60; l < 64; l++)
        bt::ports(l).valid = true;

    // Checks the index of the whole table, not just the slot in use, so a write to a wrong slot
    // shows up as well. Word p must describe the p-th node of the chain, and words from the count
    // onwards must be empty.
    auto exact = [&](const std::string &step) {
        for (uint32_t i = 0; i < ft.rt_nslots; i++) {
            const bridge_rtslot &s = ft.rt_slots[i];
            const bridge_rtnode *n = s.head->brt_next;
            for (uint32_t p = 0; p < BRIDGE_RT_INDEX; p++) {
                if (p >= s.count) {
                    ASSERT_EQ(s.key[p], BRIDGE_RTKEY_EMPTY) << step << " slot " << i << " word " << p;
                    continue;
                }
                ASSERT_EQ(s.node[p], n) << step << " slot " << i << " word " << p;
                // The word joins a key part (domain, MAC and 12-bit hash) with an answer part made
                // from the node's LTL and flags. A change of `brt_ltl` or `brt_flags` that does
                // not refresh the word therefore leaves a stale answer, and a link or unlink has
                // to shift the words behind it.
                uint64_t want = bridge_rtkey_of(n->bd, n->brt_mac, bridge_rthash12(n->bd, n->brt_mac)) |
                                bridge_rtkey_answer(n->brt_ltl, n->brt_flags);
                ASSERT_EQ(s.key[p], want) << step << " slot " << i << " word " << p;
                n = n->brt_next;
            }
        }
        // Every key answers what its node says.
        for (uint32_t k = 0; k < KEYS; k++) {
            bridge_rtview v;
            uint32_t want = 1048 + bd;
            // The node itself is the reference here. The drop case compares the whole flag byte,
            // not one bit, and an entry with LTL 0 floods like a miss.
            if (bridge_rtnode_lookup(&ft, keys[k].data(), bd, &v))
                want = v.flags == IFBAF_STATIC_DROP ? 0 : v.ltl != 0 ? v.ltl : 1048 + bd;
            ASSERT_EQ(bridge_rtlookup(&ft, keys[k].data(), bd), want) << step << " key " << k;
        }
    };
    auto answer = [&](uint32_t k) { return bridge_rtlookup(&ft, keys[k].data(), bd); };

    bt::set_uptime(1000);
    for (uint32_t k = 0; k < KEYS; k++)
        ASSERT_EQ(bridge_rtupdate(&ft, keys[k].data(), 0, 0, 60 + k % 2, nullptr, 0, (uint16_t)bd), 0);
    ASSERT_EQ(ft.rt_slots[slot].count, KEYS);
    ASSERT_NO_FATAL_FAILURE(exact("learn"));
    // Keys at the chain's front, in the index's second line and past the index.
    const uint32_t front = KEYS - 1, second = KEYS - 9, past = 1;
    for (uint32_t k : {front, second, past})
        ASSERT_EQ(bridge_rtupdate(&ft, keys[k].data(), 0, 0, 63, nullptr, 0, (uint16_t)bd), 0);
    EXPECT_EQ(answer(second), 63u);
    ASSERT_NO_FATAL_FAILURE(exact("move"));
    for (uint32_t k : {front, second})
        ASSERT_EQ(bridge_rtinsert(&ft, keys[k].data(), IFBAF_STATIC_DROP, 63, nullptr, bd), 0);
    EXPECT_EQ(answer(second), 0u);
    ASSERT_NO_FATAL_FAILURE(exact("drop insert"));
    // A learn of a drop entry refuses the frame and leaves the entry.
    EXPECT_EQ(bridge_rtupdate(&ft, keys[front].data(), 0, 0, 60, nullptr, 0, (uint16_t)bd), 1);
    EXPECT_EQ(answer(front), 0u);
    // Micro-segmentation makes the drop entry static again, then clears it.
    bridge_insert_update(bd, keys[second].data(), 5, 0);
    // The entry kept LTL 63 while it was a drop entry; the lookup answered 0 because of the flags
    // alone. Once the flags change, the old port is back without a new insert.
    EXPECT_EQ(answer(second), 63u);
    ASSERT_NO_FATAL_FAILURE(exact("static again"));
    bridge_fetch_and_clear_encapid(bd, keys[front].data());
    ASSERT_NO_FATAL_FAILURE(exact("flags cleared"));
    // An LTL the key word has no code for, and back.
    ASSERT_EQ(bridge_rtinsert_test(&ft, keys[second].data(), 0, 20000, 0, bd), 0);
    // The key word cannot express this LTL, so a correct answer here shows that the lookup does
    // not depend on the word alone.
    EXPECT_EQ(answer(second), 20000u);
    ASSERT_NO_FATAL_FAILURE(exact("test insert"));
    uint32_t ltl = 61;
    // The callback writes the node and nothing else. Bringing the key word in line is the job of
    // `bridge_rtnode_modify`, which is why a change to a linked node should go through it. The
    // lambda captures nothing and gets the new LTL through the untyped argument.
    bridge_rtnode_modify(&ft, keys[second].data(), bd, [](bridge_rtable *, bridge_rtnode *n, void *x) {
        n->brt_ltl = *static_cast<uint32_t *>(x);
    }, &ltl);
    EXPECT_EQ(answer(second), 61u);
    ASSERT_NO_FATAL_FAILURE(exact("modify"));
    // A secure entry on an uplink is detached by the port's removal: flood.
    ASSERT_EQ(bridge_rtinsert_test(&ft, keys[past].data(), IFBAF_SECURE, 20, 0, bd), 0);
    ASSERT_EQ(bridge_rtinsert_test(&ft, keys[2].data(), IFBAF_SECURE, 20, 0, bd), 0);
    bridge_rtdelete(&ft, 20, bd, 1);
    EXPECT_EQ(answer(past), 1048 + bd);
    ASSERT_NO_FATAL_FAILURE(exact("detach"));
    // Removals: one from the front (a node past the index moves in), a
    // port's dynamic entries, ageing of the dynamic rest, a flush.
    ASSERT_EQ(bridge_rtdaddr(&ft, keys[front].data(), 0, bd), 0);
    ASSERT_NO_FATAL_FAILURE(exact("remove"));
    bridge_rtdelete(&ft, 60, bd, 0);
    ASSERT_NO_FATAL_FAILURE(exact("port removal"));
    // Key 3 was learned on 61 and so outlived the removal of port 60. It is dynamic and key 4 is
    // now static, so ageing must separate the two.
    ASSERT_EQ(bridge_rtinsert(&ft, keys[4].data(), IFBAF_STATIC, 62, nullptr, bd), 0);
    bt::set_uptime(1000 + QK_FT_DEFAULT_AGING + 1);
    bridge_rtage(&ft, 1);
    EXPECT_EQ(answer(4), 62u);
    EXPECT_EQ(answer(3), 1048 + bd);
    ASSERT_NO_FATAL_FAILURE(exact("ageing"));
    bridge_rtflush(&ft, 0xff, bd);
    EXPECT_EQ(ft.rt_slots[slot].count, 0u);
    ASSERT_NO_FATAL_FAILURE(exact("flush"));
}

// A full table over eight domains: every entry answers its port, through
// refused inserts, removal of every third entry and ageing of the rest.
TEST_F(MacTable, FullTableAnswersThroughRemovalAndAgeing)
{
    uint32_t bds[8];
    for (uint32_t i = 0; i < 8; i++)
        bds[i] = bt::vlan_bd((uint16_t)(100 + i), 100 + i);
    // An odd multiplier keeps the numbers distinct for different n, so no two of the 32000 keys
    // start from the same number.
    auto mac = [](uint32_t n, uint8_t *m) { bt::mac_of(n * 2654435761u, m); };
    auto ltl_of = [](uint32_t n) { return 60 + n % 64; };
    for (uint32_t l = 60; l < 124; l++)
        bt::ports(l).valid = true;
    bt::set_uptime(500);
    for (uint32_t n = 0; n < QK_FT_MAX_TOTAL; n++) {
        uint8_t m[6];
        mac(n, m);
        // Entries that are not vNIC MACs may fill only 31000 places, so the last 1000 carry the
        // vNIC mark. With eight domains each holds 4000 entries, below the limit of 4096 per
        // domain, so only the total limits come into play.
        if (n < QK_FT_MAX_DYNAMIC) {
            ASSERT_EQ(bridge_rtupdate(&ft, m, 0, 0, ltl_of(n), nullptr, 0, (uint16_t)bds[n % 8]), 0) << n;
        } else {
            bridge_rtnode *node = qk_rtnode_alloc();
            memcpy(node->brt_mac, m, 6);
            node->brt_ltl = ltl_of(n);
            node->brt_macflags = BRT_MACF_VNIC;
            node->brt_flags = IFBAF_STATIC;
            ASSERT_EQ(bridge_rtnode_insert(&ft, node, bds[n % 8]), 0) << n;
        }
    }
    uint8_t extra[6];
    mac(QK_FT_MAX_TOTAL, extra);
    EXPECT_EQ(bridge_rtinsert(&ft, extra, 0, 60, nullptr, bds[0]), QK_FT_ENOSPC);
    uint32_t longest = 0;
    for (uint32_t i = 0; i < ft.rt_nslots; i++)
        longest = std::max(longest, ft.rt_slots[i].count);
    EXPECT_GT(longest, BRIDGE_RT_INDEX) << "some chains are longer than the index";

    auto expect_all = [&](auto present, const char *step) {
        // The loop runs one past the last entry on purpose: key 32000 is the one refused above and
        // must answer with the flood LTL at each step.
        for (uint32_t n = 0; n <= QK_FT_MAX_TOTAL; n++) {
            uint8_t m[6];
            mac(n, m);
            uint32_t b = bds[n % 8];
            ASSERT_EQ(bridge_rtlookup(&ft, m, b), present(n) ? ltl_of(n) : 1048 + b) << step << " " << n;
        }
    };
    ASSERT_NO_FATAL_FAILURE(expect_all([](uint32_t n) { return n < QK_FT_MAX_TOTAL; }, "full"));
    for (uint32_t n = 0; n < QK_FT_MAX_TOTAL; n += 3) {
        uint8_t m[6];
        mac(n, m);
        ASSERT_EQ(bridge_rtdaddr(&ft, m, 0, bds[n % 8]), 0) << n;
    }
    ASSERT_NO_FATAL_FAILURE(
        expect_all([](uint32_t n) { return n < QK_FT_MAX_TOTAL && n % 3 != 0; }, "every third removed"));
    bt::set_uptime(500 + QK_FT_DEFAULT_AGING + 1);
    bridge_rtage(&ft, 1);
    ASSERT_NO_FATAL_FAILURE(expect_all(
        [](uint32_t n) { return n >= QK_FT_MAX_DYNAMIC && n < QK_FT_MAX_TOTAL && n % 3 != 0; }, "aged"));
    // Only the static entries 31000 to 31999 outlive ageing, and 333 of those numbers are
    // multiples of 3 and were removed before: 1000 - 333 = 667.
    EXPECT_EQ(qk_ft_total_entries(&ft), 667u);
}

TEST_F(MacTable, LookupAnswers)
{
    // Only the exact flag value IFBAF_STATIC_DROP makes a lookup answer 0. A drop bit alone or
    // together with secure still forwards to the port, and LTL 0 floods. The flood LTL depends on
    // the domain number, known only at run time, so the table holds a marker for it.
    struct {
        uint8_t flags;
        uint32_t ltl;
        uint32_t want;  // 0xffff: the flood LTL
    } cases[] = {
        {0, 60, 60},
        {IFBAF_STATIC_DROP, 60, 0},
        {IFBAF_DROP | IFBAF_SECURE, 61, 61},
        {IFBAF_DROP, 62, 62},
        {IFBAF_STATIC | IFBAF_DROP | IFBAF_SECURE, 63, 63},
        {IFBAF_SECURE, 0, 0xffff},
    };
    uint32_t i = 0;
    for (auto &c : cases) {
        ASSERT_EQ(insert(100 + i, c.ltl, c.flags), 0);
        uint8_t mac[6];
        bt::mac_of(100 + i, mac);
        EXPECT_EQ(bridge_rtlookup(&ft, mac, bd), c.want == 0xffff ? 1048 + bd : c.want) << i;
        i++;
    }
    uint8_t miss[6];
    bt::mac_of(999, miss);
    EXPECT_EQ(bridge_rtlookup(&ft, miss, bd), 1048 + bd);
}

TEST_F(MacTable, AdmissionLimits)
{
    // 31000 entries that are not a vNIC's own MAC, over eight domains.
    uint32_t bds[8];
    for (uint32_t i = 0; i < 8; i++)
        bds[i] = bt::vlan_bd((uint16_t)(100 + i), 100 + i);
    // n / 4000 fills seven domains with 4000 entries and the last with 3000. The last one thus has
    // room for the 1000 vNIC MACs below, and no refusal in this test comes from the limit per
    // domain.
    for (uint32_t n = 0; n < QK_FT_MAX_DYNAMIC; n++)
        ASSERT_EQ(insert(n, 60, 0, bds[n / 4000]), 0) << n;
    EXPECT_EQ(qk_get_emergency_aging_stats()->rejected_entries, 0u);
    EXPECT_EQ(insert(900000, 60, 0, bds[7]), QK_FT_ENOSPC);
    EXPECT_EQ(qk_get_emergency_aging_stats()->rejected_entries, 1u);
    // vNIC MACs still fit, up to 32000 in all.
    auto vnic = [&](uint32_t n) {
        bridge_rtnode *node = qk_rtnode_alloc();
        bt::mac_of(n, node->brt_mac);
        node->brt_macflags = BRT_MACF_VNIC;
        int32_t r = bridge_rtnode_insert(&ft, node, bds[7]);
        if (r != 0)
            qk_rtnode_free(node);
        return r;
    };
    for (uint32_t n = 0; n < QK_FT_MAX_TOTAL - QK_FT_MAX_DYNAMIC; n++)
        ASSERT_EQ(vnic(800000 + n), 0) << n;
    EXPECT_EQ(qk_ft_total_entries(&ft), 32000u);
    EXPECT_EQ(qk_ft_vnic_entries(&ft), 1000u);
    // The vNIC mark lifts an entry over the limit of 31000 but not over the total, and this
    // refusal is counted like the earlier one.
    EXPECT_EQ(vnic(899999), QK_FT_ENOSPC);
    EXPECT_EQ(qk_get_emergency_aging_stats()->rejected_entries, 2u);
    // Emergency ageing never ran.
    EXPECT_EQ(qk_get_emergency_aging_stats()->runs, 0u);
    EXPECT_EQ(qk_get_emergency_aging_stats()->failures, 0u);
}

TEST_F(MacTable, PerDomainLimitAndCounters)
{
    for (uint32_t n = 0; n < QK_FT_MAX_PER_BD; n++)
        ASSERT_EQ(insert(n, 60), 0);
    // The table holds only 4096 entries here, far from its total limit, so this refusal comes from
    // the domain's own limit.
    EXPECT_EQ(insert(5000, 60), QK_FT_ENOSPC);
    EXPECT_EQ(qk_bd_entry_count(qk_bd_ptr(bd)), 4096u);
    bridge_rtflush(&ft, 0xff, bd);
    EXPECT_EQ(qk_bd_entry_count(qk_bd_ptr(bd)), 0u);
    EXPECT_EQ(qk_ft_total_entries(&ft), 0u);
    // A decrement of a zero counter leaves it at zero.
    qk_ft_decr_total_l2_entries(&ft);
    qk_ft_decr_vnic_l2_entries(&ft);
    qk_bd_entry_count_dec(qk_bd_ptr(bd));
    // The counters are unsigned: without the stop at zero a surplus decrement would wrap to a huge
    // count, and the admission limits would then see a full table.
    EXPECT_EQ(qk_ft_total_entries(&ft), 0u);
    EXPECT_EQ(qk_ft_vnic_entries(&ft), 0u);
    EXPECT_EQ(qk_bd_entry_count(qk_bd_ptr(bd)), 0u);
    for (uint32_t i = 0; i < ft.rt_nslots; i++)
        ASSERT_EQ(ft.rt_slots[i].count, 0u);
}

TEST_F(MacTable, PortRemovalKeepsUplinkSecureAndPvlanDetached)
{
    ASSERT_EQ(insert(1, 20, IFBAF_SECURE), 0);
    ASSERT_EQ(insert(2, 20, IFBAF_PVLAN | IFBAF_STATIC), 0);
    ASSERT_EQ(insert(3, 20), 0);
    ASSERT_EQ(insert(4, 20, IFBAF_STATIC), 0);
    ASSERT_EQ(insert(5, 60, IFBAF_SECURE), 0);
    ASSERT_EQ(insert(6, 21), 0);
    // Entry 3 is the plain dynamic one on port 20. The static entry 4 goes only with the second
    // call, whose last argument is 1.
    bridge_rtdelete(&ft, 20, bd, 0);  // dynamic only: the static one stays as it was
    EXPECT_TRUE(exists(4));
    bridge_rtdelete(&ft, 20, bd, 1);
    uint8_t m[6];
    for (uint32_t n : {1u, 2u}) {
        bt::mac_of(n, m);
        bridge_rtview v;
        ASSERT_TRUE(bridge_rtnode_lookup(&ft, m, bd, &v)) << n;
        // A detached entry keeps its key and its place in the table but loses its port. LTL 0 then
        // makes lookups flood, where a removed entry would be absent from `bridge_rtnode_lookup`.
        EXPECT_EQ(v.ltl, 0u);
        EXPECT_EQ(bridge_rtlookup(&ft, m, bd), 1048 + bd);
    }
    EXPECT_FALSE(exists(3));
    EXPECT_FALSE(exists(4));
    EXPECT_TRUE(exists(5));
    EXPECT_TRUE(exists(6));
    // On a virtual port a secure entry is removed, not detached.
    bridge_rtdelete(&ft, 60, bd, 1);
    EXPECT_FALSE(exists(5));
}

TEST_F(MacTable, SingleRemovalAndUnlearn)
{
    ASSERT_EQ(insert(1, 60), 0);
    uint8_t m[6];
    bt::mac_of(1, m);
    bridge_rtnode_modify(&ft, m, bd, [](bridge_rtable *, bridge_rtnode *n, void *) {
        n->brt_macflags |= BRT_MACF_PORT_ADDR;
    }, nullptr);
    // The third argument 1 asks for unlearning: this dynamic entry stays and only loses its port
    // address mark, while the static one further down is removed outright.
    EXPECT_EQ(bridge_rtdaddr(&ft, m, 1, bd), 0);
    bridge_rtview v;
    ASSERT_TRUE(bridge_rtnode_lookup(&ft, m, bd, &v));
    EXPECT_EQ(v.macflags & BRT_MACF_PORT_ADDR, 0);
    // Unlearning a static entry removes it.
    ASSERT_EQ(insert(2, 60, IFBAF_STATIC), 0);
    bt::mac_of(2, m);
    EXPECT_EQ(bridge_rtdaddr(&ft, m, 1, bd), 0);
    EXPECT_FALSE(exists(2));
    EXPECT_EQ(bridge_rtdaddr(&ft, m, 0, bd), QK_FT_ENOENT);
}

TEST_F(MacTable, FlushMasks)
{
    struct {
        uint8_t mask;
        std::set<uint32_t> removed;
    } cases[] = {{0, {0}}, {IFBAF_DROP, {0, 4}}, {IFBAF_SECURE, {0, 2}}, {0xff, {0, 1, 2, 3, 4}}};
    // The mask names the flags that may go in addition to plain dynamic entries. IFBAF_DROP takes
    // the static drop entry (kind 4) but leaves the static one (kind 1); only 0xff clears all five
    // kinds.
    const uint8_t kinds[] = {0, IFBAF_STATIC, IFBAF_SECURE, IFBAF_PVLAN | IFBAF_STATIC, IFBAF_STATIC_DROP};
    for (auto &c : cases) {
        for (uint32_t k = 0; k < 5; k++)
            ASSERT_EQ(insert(k, 60, kinds[k]), 0);
        bridge_rtflush(&ft, c.mask, bd);
        for (uint32_t k = 0; k < 5; k++)
            EXPECT_EQ(exists(k), !c.removed.count(k)) << int(c.mask) << " kind " << k;
        // Empties the domain so that the next case can insert the same five keys without meeting
        // duplicates.
        bridge_rtflush(&ft, 0xff, bd);
    }
}

TEST_F(MacTable, WalksOfADomain)
{
    uint32_t bd2 = bt::vlan_bd(11, 11);
    std::set<std::string> want;
    for (uint32_t n = 0; n < 300; n++) {
        ASSERT_EQ(insert(n, 60), 0);
        // The same MACs go into a second domain on another port, so a walk that strays out of its
        // domain shows up as LTL 61 or as a MAC seen twice.
        ASSERT_EQ(insert(n, 61, 0, bd2), 0);
        uint8_t m[6];
        bt::mac_of(n, m);
        want.insert(bt::mac_text(m));
    }
    std::set<std::string> seen;
    qk_fte f;
    int found = bridge_rtnode_first(&ft, bd, &f);
    while (found) {
        EXPECT_EQ(f.ltl, 60u);
        EXPECT_TRUE(seen.insert(bt::mac_text(f.mac)).second);
        uint8_t cur[6];
        // The last MAC is the cursor for the next step. It is copied first because the call writes
        // its result into `f`, the same object the cursor would otherwise point into.
        memcpy(cur, f.mac, 6);
        found = bridge_rtnode_next(&ft, cur, bd, &f);
    }
    EXPECT_EQ(seen, want);

    // Slot-wise over all domains.
    uint32_t slot = 0, obd = 0, count = 0, last_slot = 0;
    found = bridge_rtnode_first_slotwise(&ft, &slot, &obd, &f);
    while (found) {
        EXPECT_GE(slot, last_slot);
        last_slot = slot;
        count++;
        uint8_t cur[6];
        memcpy(cur, f.mac, 6);
        // `obd` is passed twice: by value as the domain to continue from, and by address to
        // receive the domain of the entry found. The slot never goes backwards during the walk.
        found = bridge_rtnode_next_slotwise(&ft, cur, obd, &slot, &obd, &f);
    }
    EXPECT_EQ(count, 600u);
}

TEST_F(MacTable, EmptyTableWalksEndAtOnce)
{
    qk_fte f;
    uint32_t slot = 0, obd = 0;
    EXPECT_FALSE(bridge_rtnode_first(&ft, bd, &f));
    EXPECT_FALSE(bridge_rtnode_first_slotwise(&ft, &slot, &obd, &f));
    // A zero domain and a zero MAC form the cursor for a fresh start. `cnt` goes in as the room in
    // `out` and comes back as the number of entries written.
    uint32_t cbd = 0, cnt = 10;
    uint8_t cmac[6] = {}, done = 0;
    qk_fte out[10];
    EXPECT_EQ(bridge_rtnode_list(&ft, bd, &cbd, cmac, &cnt, out, &done), 0);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(cnt, 0u);
    EXPECT_EQ(bridge_rtnode_delete_list(&ft, bd, 0xff, &cbd, cmac, &done), 0);
    EXPECT_EQ(done, 1);
    qk_mac_count_filter req = {};
    EXPECT_EQ(bridge_rtnode_get_count_entry(&ft, &req, &cbd), 0);
    EXPECT_EQ(req.done, 1);
    EXPECT_EQ(bridge_rtnode_delete_list(&ft, bd, 0xff, nullptr, cmac, &done), 2);
    EXPECT_EQ(bridge_rtnode_get_count_entry(&ft, nullptr, &cbd), -1);
}

TEST_F(MacTable, ResumableCopyAndRemovalOverManyEntries)
{
    // 4096 entries in each of three domains: the copy of one domain and the
    // removal across all need several calls each.
    uint32_t bds[3] = {bd, bt::vlan_bd(11, 11), bt::vlan_bd(12, 12)};
    for (uint32_t b : bds)
        for (uint32_t n = 0; n < 4096; n++)
            ASSERT_EQ(insert(n, 60, 0, b), 0);

    std::set<std::string> copied;
    uint32_t cbd = 0, calls = 0;
    uint8_t cmac[6] = {}, done = 0;
    static qk_fte out[1000];
    while (!done) {
        // `cnt` has to be set again for each call, because the previous one overwrote it with the
        // number copied. With room for 1000, the 4096 entries need at least five calls.
        uint32_t cnt = 1000;
        ASSERT_EQ(bridge_rtnode_list(&ft, bds[1], &cbd, cmac, &cnt, out, &done), 0);
        ASSERT_LE(cnt, 1000u);
        for (uint32_t i = 0; i < cnt; i++)
            ASSERT_TRUE(copied.insert(bt::mac_text(out[i].mac)).second) << "copied twice";
        ASSERT_LT(++calls, 100u);
    }
    EXPECT_EQ(copied.size(), 4096u);
    EXPECT_GT(calls, 4u);

    // The cursor still holds the end position of the copy. It and `done` must be cleared, or the
    // loop below would not run at all.
    cbd = 0;
    memset(cmac, 0, 6);
    done = 0;
    calls = 0;
    while (!done) {
        // Domain 0 stands for all domains here and mask 0 for plain dynamic entries, which covers
        // all 12288 entries. A call does a limited amount of work, so the caller repeats it with
        // the same cursor until `done` is set.
        ASSERT_EQ(bridge_rtnode_delete_list(&ft, 0, 0, &cbd, cmac, &done), 0);
        ASSERT_LT(++calls, 100u);
    }
    EXPECT_GE(calls, 3u);
    EXPECT_EQ(qk_ft_total_entries(&ft), 0u);
}

TEST_F(MacTable, CountFilters)
{
    ASSERT_EQ(insert(1, 60, IFBAF_STATIC), 0);
    ASSERT_EQ(insert(2, 60), 0);
    ASSERT_EQ(insert(3, 61, IFBAF_STATIC | IFBAF_SECURE), 0);
    ASSERT_EQ(insert(4, 60, IFBAF_SECURE), 0);
    struct {
        uint8_t static_only, dynamic_only, secure_only, match_ltl;
        uint32_t want;
    } cases[] = {{0, 0, 0, 0, 4}, {1, 0, 0, 1, 1}, {0, 1, 0, 0, 2}, {0, 0, 1, 0, 2}, {0, 0, 0, 1, 3}};
    for (auto &c : cases) {
        qk_mac_count_filter req = {};
        req.bd = bd;
        req.ltl = 60;
        req.static_only = c.static_only;
        req.dynamic_only = c.dynamic_only;
        req.secure_only = c.secure_only;
        req.match_ltl = c.match_ltl;
        EXPECT_EQ(qk_get_mac_count_for_bd(0, &req), 0u);
        EXPECT_EQ(req.count, c.want);
        EXPECT_EQ(req.done, 1);
        // The request carries its own results, so the count and the done mark are cleared before
        // it is used again.
        req.count = 0;
        req.done = 0;
        EXPECT_EQ(qk_get_mac_count(0, &req), 0u);
        EXPECT_EQ(req.count, c.want);
    }
    qk_mac_count_filter req = {};
    req.match_mac = 1;
    bt::mac_of(3, req.mac);
    req.bd = bd;
    qk_get_mac_count_for_bd(0, &req);
    EXPECT_EQ(req.count, 1u);
    EXPECT_EQ(qk_get_mac_count_for_bd(0, nullptr), 2u);
}

TEST_F(MacTable, CountWalkIsBounded)
{
    uint32_t bds[3] = {bd, bt::vlan_bd(11, 11), bt::vlan_bd(12, 12)};
    for (uint32_t b : bds)
        for (uint32_t n = 0; n < 3000; n++)
            ASSERT_EQ(insert(n, 60, 0, b), 0);
    qk_mac_count_filter req = {};
    uint32_t cursor = 0, passes = 0, total = 0;
    while (!req.done) {
        int32_t n = bridge_rtnode_get_count_entry(&ft, &req, &cursor);
        ASSERT_GE(n, 0);
        ASSERT_LE(n, 4096);
        // The return value covers this pass alone, and `cursor` carries the position to the next.
        // With at most 4096 per pass, 9000 entries take three passes.
        total += (uint32_t)n;
        ASSERT_LT(++passes, 10u);
    }
    EXPECT_EQ(total, 9000u);
    EXPECT_EQ(passes, 3u);
}

// ---------------------------------------------------------------------------
// Ageing
// ---------------------------------------------------------------------------

class MacAge : public MacTable {};

TEST_F(MacAge, DynamicEntryLivesItsAgeingTime)
{
    bt::set_uptime(1000);
    ASSERT_EQ(insert(1, 60), 0);
    // Age 300 is still within the ageing time; the entry goes one second later, at age 301.
    bt::set_uptime(1300);
    bridge_rtage(&ft, 0);
    EXPECT_TRUE(exists(1));
    bt::set_uptime(1301);
    bridge_rtage(&ft, 0);
    EXPECT_FALSE(exists(1));
    EXPECT_EQ(qk_get_emergency_aging_stats()->aged_entries, 1u);
}

TEST_F(MacAge, PendingSecureEntryGoesAfterFiveSeconds)
{
    bt::set_uptime(50);
    ASSERT_EQ(insert(1, 60, IFBAF_SECURE_PENDING), 0);
    bt::set_uptime(55);
    bridge_rtage(&ft, 0);
    EXPECT_TRUE(exists(1));
    bt::set_uptime(56);
    bridge_rtage(&ft, 0);
    EXPECT_FALSE(exists(1));
}

TEST_F(MacAge, SecureEntryAgesByItsPort)
{
    bt::port &p = bt::ports(60);
    p.valid = true;
    p.psec = QK_PSEC_ENABLED | QK_PSEC_AGE_ABSOLUTE;
    p.secure_timeout = 60;
    bt::set_uptime(100);
    ASSERT_EQ(insert(1, 60, IFBAF_SECURE), 0);
    // The age is now exactly 60 and already counts as expired, unlike a dynamic entry, which has
    // to exceed its time.
    bt::set_uptime(160);
    // Expired: an incremental pass tells the agent and keeps it, a full pass removes it.
    bridge_rtage(&ft, 0);
    bridge_rtage(&ft, 0);
    EXPECT_TRUE(exists(1));
    bridge_rtage(&ft, 1);
    EXPECT_FALSE(exists(1));

    // Ageing off, no ageing type or no time: never.
    struct {
        uint8_t psec;
        uint32_t timeout;
    } keep[] = {{QK_PSEC_ENABLED | QK_PSEC_AGE_ABSOLUTE | QK_PSEC_AGE_OFF, 60},
                {QK_PSEC_ENABLED | QK_PSEC_AGE_ABSOLUTE, 0},
                {QK_PSEC_ENABLED, 60}};
    uint32_t n = 10;
    for (auto &k : keep) {
        p.psec = k.psec;
        p.secure_timeout = k.timeout;
        ASSERT_EQ(insert(n, 60, IFBAF_SECURE), 0);
        // The clock moves far beyond the timeout of 60, so the entry stays because of the port's
        // settings and not because it is too young.
        bt::set_uptime(bt::uptime() + 10000);
        bridge_rtage(&ft, 1);
        EXPECT_TRUE(exists(n)) << int(k.psec);
        n++;
    }
}

TEST_F(MacAge, StaleSoftwareInstalledEntries)
{
    qk_bd *bdp = qk_bd_ptr(bd);
    auto put = [&](uint32_t n, uint8_t dsn, uint16_t module_slot) {
        ASSERT_EQ(insert(n, 20, IFBAF_SWINSTALL), 0);
        uint8_t m[6];
        bt::mac_of(n, m);
        struct arg {
            uint8_t dsn;
            uint16_t slot;
        } a = {dsn, module_slot};
        // The helper `insert` does not set these two fields, so they are written afterwards
        // through the modify callback.
        bridge_rtnode_modify(&ft, m, bd, [](bridge_rtable *, bridge_rtnode *node, void *p) {
            node->brt_dsn = static_cast<arg *>(p)->dsn;
            node->brt_slot = static_cast<arg *>(p)->slot;
        }, &a);
    };
    bdp->bd_dsn = 2;
    put(1, 1, 3);  // old number
    put(2, 2, 3);  // current number
    put(3, 1, 7);  // old number, module slot offline
    offline_slot_bmp.bits[0] = 0x01;  // module slot 7: bit order of a bitset
    // All three entries are far older than any ageing time used here, yet they stay: for
    // software-installed entries the number, the mark and the module slot decide, not the age.
    bt::set_uptime(100000);
    bridge_rtage(&ft, 1);
    EXPECT_TRUE(exists(1)) << "no clear-stale mark yet";
    bdp->clear_stale = 1;
    bridge_rtage(&ft, 1);
    EXPECT_FALSE(exists(1));
    EXPECT_TRUE(exists(2));
    EXPECT_TRUE(exists(3));
    // Lifts the protection of entries whose module slot is offline, but for one complete sweep
    // only: the sweep resets it, so a later one protects them again.
    ignore_offline_slot_bmp = 1;
    bridge_rtage(&ft, 1);
    EXPECT_FALSE(exists(3));
    EXPECT_EQ(ignore_offline_slot_bmp, 0) << "cleared by the complete sweep";
}

TEST_F(MacAge, IncrementalPassIsBoundedAndResumes)
{
    uint32_t bds[3] = {bd, bt::vlan_bd(11, 11), bt::vlan_bd(12, 12)};
    for (uint32_t n = 0; n < 10000; n++)
        ASSERT_EQ(insert(n, 60, 0, bds[n % 3]), 0);
    bt::set_uptime(bt::uptime() + 1000);
    bridge_rtage(&ft, 0);
    // One incremental pass removed 4095 entries. A second leaves 1810 and the third clears those,
    // hence the two further calls below.
    EXPECT_EQ(qk_ft_total_entries(&ft), 10000u - 4095u);
    uint32_t cursor = ft.rt_age_cursor;
    EXPECT_GT(cursor, 0u);
    EXPECT_LT(cursor, 4092u);
    // The cursor stays on a slot that still has entries, so the next pass takes up the rest of
    // that chain instead of skipping it.
    EXPECT_GT(ft.rt_slots[cursor].count, 0u) << "stopped inside a chain";
    bridge_rtage(&ft, 0);
    bridge_rtage(&ft, 0);
    EXPECT_EQ(qk_ft_total_entries(&ft), 0u);
    // A finished sweep leaves the cursor on the last slot, 4092, and not back at 0.
    EXPECT_EQ(ft.rt_age_cursor, 4092u);
    EXPECT_EQ(qk_get_emergency_aging_stats()->aged_entries, 10000u);
}

TEST_F(MacAge, StaticEntriesStayAndEmergencyAgeing)
{
    ASSERT_EQ(insert(1, 60, IFBAF_STATIC), 0);
    bt::set_uptime(bt::uptime() + 1000);
    bridge_rtage(&ft, 1);
    EXPECT_TRUE(exists(1));
    // Nothing expired: failure counted and one alert.
    bt::clear_syslogs();
    // Returns 1 if nothing could be aged and 0 if something was. Only the first case adds to
    // `failures` and writes the alert; `runs` grows in both.
    EXPECT_EQ(qk_emergency_aging(&ft), 1u);
    std::vector<std::string> sys = bt::syslogs();
    ASSERT_EQ(sys.size(), 1u);
    EXPECT_EQ(sys[0], "if_bridge_rt|qk_emergency_aging: ALERT : Emergency aging failed. Possible DOS attack ");
    EXPECT_EQ(qk_get_emergency_aging_stats()->runs, 1u);
    EXPECT_EQ(qk_get_emergency_aging_stats()->failures, 1u);
    ASSERT_EQ(insert(2, 60), 0);
    bt::set_uptime(bt::uptime() + 301);
    EXPECT_EQ(qk_emergency_aging(&ft), 0u);
    EXPECT_FALSE(exists(2));
    EXPECT_TRUE(exists(1));
    EXPECT_EQ(qk_get_emergency_aging_stats()->runs, 2u);
    EXPECT_EQ(qk_get_emergency_aging_stats()->failures, 1u);
}

// The slot lock is one word: rank and set bit beside the counts. Takes and
// releases leave the word as it was, a waiting writer keeps new readers
// out, and an unset lock takes nothing.
TEST(MacTableLock, OneWordLock)
{
    qk_ft_rwlock_t lock{};
    // On an unset lock the try reports success although it takes nothing, so callers go on as
    // usual, and the matching unlock must leave the word at 0 as well.
    EXPECT_TRUE(qk_ft_read_trylock_at(&lock, "t", 0));  // unset: nothing taken
    qk_ft_write_lock(&lock);
    qk_ft_read_unlock(&lock);
    EXPECT_EQ(lock.state, 0u);

    ASSERT_EQ(qk_ft_rwlock_init(&lock, QK_FT_LOCK_RANK_SLOT), 0);
    // The idle word is not zero, because it holds the rank and the set bit. It serves as the
    // reference: after each balanced take and release the word must equal it exactly.
    const uint32_t idle = __atomic_load_n(&lock.state, __ATOMIC_RELAXED);
    EXPECT_EQ(idle & QK_FT_RW_RANK, QK_FT_LOCK_RANK_SLOT << QK_FT_RW_RANK_SHIFT);
    EXPECT_EQ(idle & (QK_FT_RW_READERS | QK_FT_RW_WAITERS | QK_FT_RW_WRITER), 0u);
    qk_ft_read_lock(&lock);
    ASSERT_TRUE(qk_ft_read_trylock_at(&lock, "t", 0));
    qk_ft_read_unlock(&lock);
    qk_ft_read_unlock(&lock);
    qk_ft_write_lock(&lock);
    EXPECT_FALSE(qk_ft_read_trylock_at(&lock, "t", 0));
    qk_ft_write_unlock(&lock);
    EXPECT_EQ(__atomic_load_n(&lock.state, __ATOMIC_RELAXED), idle);

    // A writer waits behind a reader; while it waits no reader gets in.
    qk_ft_read_lock(&lock);
    bool wrote = false;
    std::thread writer([&] {
        qk_ft_write_lock(&lock);
        __atomic_store_n(&wrote, true, __ATOMIC_RELAXED);
        qk_ft_write_unlock(&lock);
    });
    // Waits until the writer has registered in the lock word. Without this the try below could run
    // before the writer arrives and rightly succeed as a second reader.
    while ((__atomic_load_n(&lock.state, __ATOMIC_RELAXED) & QK_FT_RW_WAITERS) == 0)
        std::this_thread::yield();
    EXPECT_FALSE(qk_ft_read_trylock_at(&lock, "t", 0));
    EXPECT_FALSE(__atomic_load_n(&wrote, __ATOMIC_RELAXED));
    // The reader has to let go before the join; otherwise the writer would wait for the lock and
    // this thread for the writer, without end.
    qk_ft_read_unlock(&lock);
    writer.join();
    EXPECT_TRUE(wrote);
    EXPECT_EQ(__atomic_load_n(&lock.state, __ATOMIC_RELAXED), idle);

    qk_ft_rwlock_destroy(&lock);
    qk_ft_write_lock(&lock);  // unset again: takes nothing
    EXPECT_TRUE(qk_ft_read_trylock_at(&lock, "t", 0));
    EXPECT_EQ(__atomic_load_n(&lock.state, __ATOMIC_RELAXED) & (QK_FT_RW_READERS | QK_FT_RW_WRITER), 0u);
}

}  // namespace
