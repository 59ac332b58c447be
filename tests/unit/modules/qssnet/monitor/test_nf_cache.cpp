// The flow cache on a monitor's real cache: the release of an updated entry
// with and without an export, by age reason, and what the next lookup and
// ager run find; an entry given twice to lookup-add; an AGED entry in the
// pages of operation 196.
#include <sys/mman.h>

#include "nf_fixture.h"

namespace {

using namespace nf_test;

// A taken entry with `key` in its first key byte, inserted and locked.
qk_fnf_cache_entry *insert(qk_fnf_cache *c, uint8_t key)
{
    qk_fnf_cache_entry *n = fnf_cache_get_free_entry(c);
    EXPECT_NE(n, nullptr);
    if (!n)
        return nullptr;
    memset(n->rec, 0, c->key_size);
    n->rec[0] = key;
    qk_fnf_cache_entry *e = nullptr;
    EXPECT_EQ(fnf_cache_lookup_add_entry(c, n, &e), 0u);
    EXPECT_EQ(e, n);
    return e;
}

uint32_t lookup(qk_fnf_cache *c, uint8_t key)
{
    qk_fnf_cache_entry probe{};
    probe.rec[0] = key;
    qk_fnf_cache_entry *e = nullptr;
    uint32_t st = fnf_cache_lookup_entry(c, &probe, &e);
    if (st == 0)
        fnf_cache_return_free_entry(c, e, 0, 0);
    return st;
}

TEST_F(NetFlow, AReleaseExportsByAgeReason)
{
    ASSERT_EQ(monitor("c1", 21), 0u);
    qk_nf_mont_t *m = qk_get_nf_mon(0, 21);
    ASSERT_TRUE(m && m->cache);
    qk_fnf_cache *c = m->cache;
    ASSERT_GE(c->key_size, 1u);
    struct row {
        const char *name;
        uint8_t key;
        uint32_t age, reason;
        size_t notes;    // notification 5 sent
        bool hashed;     // a lookup still finds the flow
    } rows[] = {
        {"no export asked", 1, 0, 0, 0, true},
        {"counters overflow: exported, kept", 2, 1, 9, 1, true},
        {"another reason: exported, out of the table", 3, 1, 1, 1, false},
    };
    ASSERT_NE(fnf_cache_read_lock(c), 0);
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        size_t before;
        {
            std::lock_guard<std::mutex> g(g_mu);
            before = g_aged.size();
        }
        qk_fnf_cache_entry *e = insert(c, r.key);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(fnf_cache_return_free_entry(c, e, r.age, r.reason), 0u);
        EXPECT_EQ(e->flags & (QKNF_LOCKED | QKNF_EXPORT_PENDING), 0);
        EXPECT_NE(e->flags & QKNF_IN_OLDEST, 0);
        {
            std::lock_guard<std::mutex> g(g_mu);
            ASSERT_EQ(g_aged.size(), before + r.notes);
            if (r.notes) {
                EXPECT_EQ(g_aged.back().size(), 20u + c->entry_size);
                EXPECT_EQ(g_aged.back()[20 + 28], r.key);
            }
        }
        EXPECT_EQ(lookup(c, r.key), r.hashed ? 0u : 9u);
    }
    fnf_cache_read_unlock(c);
    // The unhashed entry leaves at its inactive timeout without a second
    // export; the two others are exported once each.
    advance(16);
    auto recs = records(age());
    EXPECT_EQ(recs.size(), 2u);
    for (const auto &[id, rec] : recs)
        EXPECT_NE(rec[28], 3);
    EXPECT_EQ(c->oldest.count, 0u);
}

TEST_F(NetFlow, AnEntryAlreadyInTheCacheIsNotAddedAgain)
{
    ASSERT_EQ(monitor("c2", 22), 0u);
    qk_nf_mont_t *m = qk_get_nf_mon(0, 22);
    ASSERT_TRUE(m && m->cache);
    qk_fnf_cache *c = m->cache;
    ASSERT_NE(fnf_cache_read_lock(c), 0);
    qk_fnf_cache_entry *e = insert(c, 7);
    ASSERT_NE(e, nullptr);
    fnf_cache_unlock_entry(e);
    qk_fnf_cache_entry *out = e;
    EXPECT_EQ(fnf_cache_lookup_add_entry(c, e, &out), 8u);
    EXPECT_EQ(out, nullptr);
    fnf_cache_read_unlock(c);
}

// An entry exported at its active timeout is not shown but keeps its
// position in the oldest list.
TEST_F(NetFlow, AnAgedEntryIsNotShownButCountsAsAPosition)
{
    ASSERT_EQ(monitor("c3", 23), 0u);
    qk_nf_mont_t *m = qk_get_nf_mon(0, 23);
    ASSERT_TRUE(m && m->cache);
    qk_fnf_cache *c = m->cache;
    ASSERT_NE(fnf_cache_read_lock(c), 0);
    qk_fnf_cache_entry *aged = nullptr;
    for (uint8_t k = 1; k <= 3; k++) {
        qk_fnf_cache_entry *e = insert(c, k);
        ASSERT_NE(e, nullptr);
        fnf_cache_return_free_entry(c, e, 0, 0);
        if (k == 2)
            aged = e;
    }
    fnf_cache_read_unlock(c);
    aged->flags |= QKNF_AGED;
    struct {
        uint32_t start, count, next;
        std::vector<uint8_t> keys;
    } pages[] = {{0, 2, 2, {1, 3}}, {1, 1, 2, {3}}, {2, 1, 3, {3}}};
    for (const auto &p : pages) {
        SCOPED_TRACE(p.start);
        std::vector<uint8_t> b(20 + 3 * c->entry_size, 0);
        uint32_t cap = 3, id = 23;
        memcpy(b.data() + 4, &p.start, 4);
        memcpy(b.data() + 12, &cap, 4);
        memcpy(b.data() + 20, &id, 4);
        ASSERT_EQ(call_count(196, 0, b), 0u);
        ASSERT_EQ(rd32(b, 12), p.count);
        EXPECT_EQ(rd32(b, 4), p.next);
        EXPECT_EQ(rd32(b, 8), 1u);
        for (uint32_t i = 0; i < p.count; i++)
            EXPECT_EQ(b[20 + i * c->entry_size + 28], p.keys[i]);
    }
    aged->flags &= (uint16_t)~QKNF_AGED;
}

// The flow pool hands out the entries it never gave out first, in address
// order and each with its control block and entry lock, and the entries given
// back only after all of those; the pages of the entries not handed out yet
// are not touched.
TEST_F(NetFlow, ThePoolHandsOutUnusedEntriesInOrderAheadOfReturnedOnes)
{
    ASSERT_EQ(monitor("f1", 25), 0u);
    qk_nf_mont_t *m = qk_get_nf_mon(0, 25);
    ASSERT_TRUE(m && m->cache);
    qk_fnf_cache *c = m->cache;
    const uint32_t free0 = qknf_flow_pool.free_count, size = qknf_flow_pool.pool_size;
    ASSERT_GT(free0, 1024u);
    constexpr ptrdiff_t elem = (sizeof(qk_fnf_cache_entry) + sizeof(qk_fnf_cache_entry_ctl) + 7) & ~size_t(7);
    qk_fnf_cache_entry *a = fnf_cache_get_free_entry(c), *b = fnf_cache_get_free_entry(c);
    ASSERT_TRUE(a && b);
    EXPECT_EQ((uint8_t *)b - (uint8_t *)a, elem);
    EXPECT_EQ((uint8_t *)b->ctl, (uint8_t *)b + sizeof(qk_fnf_cache_entry));
    EXPECT_NE(b->ctl->lock, nullptr);
    EXPECT_EQ(qknf_flow_pool.free_count, free0 - 2);

    uintptr_t from = ((uintptr_t)b + 2 * elem + 4095) & ~(uintptr_t)4095;
    uintptr_t to = ((uintptr_t)qknf_flow_pool.mem_ptr + (uintptr_t)size * elem) & ~(uintptr_t)4095;
    ASSERT_GT(to, from);
    std::vector<unsigned char> in((to - from) / 4096);
    ASSERT_EQ(mincore((void *)from, to - from, in.data()), 0);
    size_t resident = 0;
    for (unsigned char v : in)
        resident += v & 1;
    EXPECT_EQ(resident, 0u) << "of " << in.size() << " pages of unused entries";

    fnf_cache_add_to_free_list(a);
    qk_fnf_cache_entry *n = fnf_cache_get_free_entry(c);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ((uint8_t *)n - (uint8_t *)b, elem) << "a returned entry waits behind every unused one";
    fnf_cache_add_to_free_list(b);
    fnf_cache_add_to_free_list(n);
    EXPECT_EQ(qknf_flow_pool.free_count, free0);
}

}  // namespace
