// NetFlow in the loaded data path of the in-process host: refused
// requests, the immediate export of a counter at its wrap, pages and
// statistics, the monitor limit, the delayed delete and the active timeout;
// a LOOKUP of a record already in the cache.
#include "nf_fixture.h"
#include "pipeline/qk_hdr.h"
#include "platform/qk_platform_assert.h"

namespace {

using namespace nf_test;

// A request the data path cannot take whole answers 1 and leaves nothing:
// no monitor, no cache, no memory kept.
TEST_F(NetFlow, MalformedRequestsAnswerOneAndInstallNothing)
{
    std::vector<uint8_t> pool(16, 0);
    ASSERT_EQ(call(701, 0, pool.data()), 0u);
    const uint64_t add_fails = qk_nf_stat_get(QK_NF_STAT_ADD_MON_FAIL);
    for (const char *bad : {"count", "field", "nostop"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(monitor("bad", 40, std::string("--bad ") + bad), 1u);
        stats(40, 1);
        std::vector<uint8_t> after(16, 0);
        ASSERT_EQ(call(701, 0, after.data()), 0u);
        EXPECT_EQ(rd32(after, 12), rd32(pool, 12)) << "monitors";
        EXPECT_EQ(rd32(after, 8), rd32(pool, 8)) << "heap bytes";
    }
    std::vector<uint8_t> shortreq(400, 0);
    EXPECT_EQ(call_count(814, 0, shortreq), 1u);
    EXPECT_EQ(qk_nf_stat_get(QK_NF_STAT_ADD_MON_FAIL), add_fails) << "a session's counter";
}

// A 32-bit counter that reaches its wrap threshold sends its record at
// once, alone in one notification 5 of 20 + record size bytes; the flow's
// next frame restarts the counters.
TEST_F(NetFlow, ACounterAtItsWrapThresholdLeavesInOneNotification5)
{
    ASSERT_EQ(monitor("w1", 9, "--counters32"), 0u);
    on_a("w1");
    inject(flow(4000, 10), A);
    std::vector<uint8_t> page(20 + 60, 0);
    uint32_t one = 1, id = 9;
    memcpy(page.data() + 12, &one, 4);
    memcpy(page.data() + 20, &id, 4);
    ASSERT_EQ(call_count(196, 0, page), 0u);
    ASSERT_EQ(rd32(page, 12), 1u);
    EXPECT_EQ(be32(page.data() + 20 + 48), 1u) << "packets";
    // The packet counter just below its threshold (2^32 - 100).
    {
        std::vector<uint8_t> st = stats(9);
        ASSERT_EQ(rd32(st, 8), 1u);
    }
    {
        // Written into the cached entry as the program keeps it: big-endian.
        qk_nf_mont_t *m = qk_get_nf_mon(0, 9);
        ASSERT_TRUE(m && m->cache && m->cache->oldest.head);
        auto *e = static_cast<uint8_t *>(m->cache->oldest.head->data);
        const uint32_t v = 4294967195u;
        for (int i = 0; i < 4; i++)
            e[48 + i] = (uint8_t)(v >> (24 - 8 * i));
    }
    inject(flow(4000, 10), A);
    std::vector<std::vector<uint8_t>> got;
    {
        std::lock_guard<std::mutex> g(g_mu);
        got = g_aged;
    }
    ASSERT_EQ(got.size(), 1u);
    const std::vector<uint8_t> &n = got[0];
    ASSERT_EQ(n.size(), 20u + 60u);
    EXPECT_EQ(rd32(n, 0), 0u) << "table";
    EXPECT_EQ(rd32(n, 4), 1u) << "sections";
    EXPECT_EQ(rd32(n, 8), 9u) << "monitor";
    EXPECT_EQ(rd32(n, 12), 1u) << "records";
    EXPECT_EQ(rd32(n, 16), 60u) << "record size";
    EXPECT_EQ(be32(n.data() + 20 + 48), 4294967196u) << "packets";
    EXPECT_EQ(rd64(stats(9), 44 + 8 * 9), 1u) << "aged for counters overflow";
    // Still cached; the next frame starts the counters again.
    inject(flow(4000, 10), A);
    memset(page.data(), 0, 20);
    memcpy(page.data() + 12, &one, 4);
    memcpy(page.data() + 20, &id, 4);
    ASSERT_EQ(call_count(196, 0, page), 0u);
    ASSERT_EQ(rd32(page, 12), 1u);
    EXPECT_EQ(be32(page.data() + 20 + 48), 1u) << "packets restarted";
    std::lock_guard<std::mutex> g(g_mu);
    EXPECT_EQ(g_aged.size(), 1u);
}

// Pages of 2 over 5 flows: 2, 2, 1, the last one marking the end; a start
// past the end gives none. The statistics count the flows.
TEST_F(NetFlow, PagesAndStatisticsOfACache)
{
    ASSERT_EQ(monitor("p1", 11), 0u);
    on_a("p1");
    for (uint16_t s = 0; s < 5; s++)
        inject(flow((uint16_t)(5000 + s)), A);
    std::vector<uint8_t> st = stats(11);
    EXPECT_EQ(rd32(st, 0), 1u) << "type";
    EXPECT_EQ(rd32(st, 8), 5u) << "active";
    EXPECT_EQ(rd32(st, 4), 5u * 28) << "size";
    EXPECT_EQ(rd64(st, 12), 5u) << "flows added";
    EXPECT_EQ(rd64(st, 20), 5u) << "packets added";
    struct {
        uint32_t start, count, next, last;
    } pages[] = {{0, 2, 2, 0}, {2, 2, 4, 0}, {4, 1, 5, 1}, {5, 0, 0, 1}, {9, 0, 0, 1}};
    std::vector<uint16_t> seen;
    for (const auto &p : pages) {
        SCOPED_TRACE(p.start);
        // Room for 2 records; the capacity asked is larger than the room.
        std::vector<uint8_t> b(20 + 2 * 68, 0);
        uint32_t cap = 7, id = 11;
        memcpy(b.data() + 4, &p.start, 4);
        memcpy(b.data() + 12, &cap, 4);
        memcpy(b.data() + 20, &id, 4);
        ASSERT_EQ(call_count(196, 0, b), 0u);
        EXPECT_EQ(rd32(b, 12), p.count);
        EXPECT_EQ(rd32(b, 4), p.next);
        EXPECT_EQ(rd32(b, 8), p.last);
        for (uint32_t k = 0; k < rd32(b, 12); k++)
            seen.push_back((uint16_t)(b[20 + 68 * k + 36] << 8 | b[20 + 68 * k + 37]));
    }
    EXPECT_EQ(seen, (std::vector<uint16_t>{5000, 5001, 5002, 5003, 5004})) << "oldest first";
}

// A table holds 64 monitors: the 65th request answers 17.
TEST_F(NetFlow, The65thMonitorOfATableAnswers17)
{
    for (uint32_t i = 0; i < 64; i++)
        ASSERT_EQ(monitor("t" + std::to_string(i), 100 + i), 0u) << i;
    EXPECT_EQ(monitor("t64", 164), 17u);
    stats(164, 1);
    stats(163);
    for (uint32_t i = 0; i < 64; i++)
        EXPECT_EQ(call_key(732, 100 + i), 0u);
}

// A monitor deleted while A holds it (not by the user) waits: the port's
// detach leaves it to the ager, which exports its flows and then tells with
// notification 7 {id, table} that it is gone.
TEST_F(NetFlow, ADelayedDeleteEndsWithItsFlowsExportedAndNotification7)
{
    ASSERT_EQ(monitor("d1", 21), 0u);
    on_a("d1");
    for (uint16_t s = 0; s < 3; s++)
        inject(flow((uint16_t)(6000 + s)), A);
    ASSERT_EQ(monitor("d1", 21, "--delete"), 0u);
    EXPECT_EQ(qk_get_ltl_port_entry_valid(A)->stage_mask & (1ull << 14), 0u) << "A's stage is off";
    std::vector<uint8_t> req(6, 0);
    req[1] = 1;
    uint32_t ltl = A;
    memcpy(req.data() + 2, &ltl, 4);
    ASSERT_EQ(call(813, 0, req.data()), 0u);
    stats(21);
    // One poll: the flows (though none timed out), then the delete.
    std::vector<uint8_t> b = age();
    auto r = records(b);
    EXPECT_EQ(r.size(), 3u);
    for (auto &[id, rec] : r)
        EXPECT_EQ(id, 21u);
    std::lock_guard<std::mutex> g(g_mu);
    ASSERT_EQ(g_done.size(), 1u);
    EXPECT_EQ(rd32(g_done[0], 0), 21u);
    EXPECT_EQ(rd32(g_done[0], 4), 0u);
    stats(21, 1);
}

// Operation 699 re-times table 0's caches (0 and 604,801 give the
// defaults): a busy flow leaves at its active timeout, stays cached as
// aged, and its next frame starts it again.
TEST_F(NetFlow, ActiveTimeoutExportsABusyFlowThatItsNextFrameRestarts)
{
    ASSERT_EQ(monitor("a1", 31), 0u);
    on_a("a1");
    uint8_t timers[19] = {};
    uint32_t inactive = 0, active = 20;
    memcpy(timers, &inactive, 4);
    memcpy(timers + 4, &active, 4);
    ASSERT_EQ(call(699, 1, timers), 0u);
    inject(flow(7000), A);
    uint32_t exported = 0;
    for (int s = 0; s < 24; s++) {
        advance(1);
        inject(flow(7000), A);
        for (auto &[id, rec] : records(age())) {
            EXPECT_EQ(id, 31u);
            exported++;
            EXPECT_EQ(s, 19) << "the active timeout runs from the first frame";
            uint64_t pkts = 0;
            for (int i = 0; i < 8; i++)
                pkts = pkts << 8 | rec[52 + i];
            EXPECT_EQ(pkts, 21u);
        }
    }
    EXPECT_EQ(exported, 1u);
    EXPECT_EQ(rd64(stats(31), 44 + 8 * 2), 1u) << "one active timeout";
    // Restarted at the frame after the export: 4 frames since.
    std::vector<uint8_t> page(20 + 68, 0);
    uint32_t one = 1, id = 31;
    memcpy(page.data() + 12, &one, 4);
    memcpy(page.data() + 20, &id, 4);
    ASSERT_EQ(call_count(196, 0, page), 0u);
    ASSERT_EQ(rd32(page, 12), 1u);
    EXPECT_EQ(page[20 + 52 + 7], 4u);
    // 604,801 s is beyond a week: the defaults (15 s idle) again.
    active = 604801;
    memcpy(timers + 4, &active, 4);
    ASSERT_EQ(call(699, 1, timers), 0u);
    advance(14);
    EXPECT_TRUE(records(age()).empty());
    advance(2);
    EXPECT_EQ(records(age()).size(), 1u) << "idle for 16 s";
}

// A cached flow's frames add their packets and bytes to its record, alone
// or as a list that shares one context. A frame's run takes a free record
// before its look-up: with none left in the pool even a cached flow's frame
// goes uncounted (and is counted as such) until records come back.
TEST_F(NetFlow, ACachedFlowCountsItsFramesWhileThePoolHasAFreeRecord)
{
    ASSERT_EQ(monitor("c1", 71), 0u);
    qk_nf_mont_t *m = qk_get_nf_mon(0, 71);
    ASSERT_TRUE(m && m->cache);
    on_a("c1");
    auto record = [&] {
        std::vector<uint8_t> page(20 + 68, 0);
        uint32_t one = 1, id = 71;
        memcpy(page.data() + 12, &one, 4);
        memcpy(page.data() + 20, &id, 4);
        EXPECT_EQ(call_count(196, 0, page), 0u);
        EXPECT_EQ(rd32(page, 12), 1u);
        uint64_t bytes = 0, pkts = 0;
        for (int i = 0; i < 8; i++) {
            bytes = bytes << 8 | page[20 + 44 + i];
            pkts = pkts << 8 | page[20 + 52 + i];
        }
        return std::make_pair(pkts, bytes);
    };
    inject(flow(7100), A);
    const uint64_t len = record().second;
    ASSERT_GT(len, 0u);
    inject(flow(7100, 10), A);
    inject({flow(7100), flow(7100)}, A);
    EXPECT_EQ(record(), std::make_pair(uint64_t(4), 4 * len + 10));

    std::vector<qk_fnf_cache_entry *> taken;
    while (qk_fnf_cache_entry *e = fnf_cache_get_free_entry(m->cache))
        taken.push_back(e);
    ASSERT_EQ(qknf_flow_pool.free_count, 0u);
    const uint64_t none = qk_nf_stat_get(QK_NF_STAT_NO_FREE_FLOWS);
    inject(flow(7100), A);
    EXPECT_EQ(qk_nf_stat_get(QK_NF_STAT_NO_FREE_FLOWS), none + 1);
    EXPECT_EQ(record(), std::make_pair(uint64_t(4), 4 * len + 10));
    for (qk_fnf_cache_entry *e : taken)
        fnf_cache_add_to_free_list(e);
    inject(flow(7100), A);
    EXPECT_EQ(record(), std::make_pair(uint64_t(5), 5 * len + 10));
    EXPECT_EQ(qk_nf_stat_get(QK_NF_STAT_NO_FREE_FLOWS), none + 1);
}

// The first monitor of a table sizes the flow pool to its cache size; one
// beyond what the NetFlow heap holds leaves the base pool of 65,536.
TEST_F(NetFlow, TheFirstMonitorSizesTheFlowPoolWithinTheHeap)
{
    std::vector<uint8_t> pool(16, 0);
    ASSERT_EQ(monitor("r1", 61, "--cache-size 70000"), 0u);
    ASSERT_EQ(call(701, 0, pool.data()), 0u);
    EXPECT_EQ(rd32(pool, 0), 70000u);
    EXPECT_EQ(rd32(pool, 4), 70000u);
    ASSERT_EQ(call_key(732, 61), 0u);
    ASSERT_EQ(monitor("r2", 62, "--cache-size 4000000000"), 0u);
    ASSERT_EQ(call(701, 0, pool.data()), 0u);
    EXPECT_EQ(rd32(pool, 0), 65536u);
    EXPECT_EQ(rd32(pool, 4), 65536u);
    on_a("r2");
    inject(flow(9000), A);
    EXPECT_EQ(rd32(stats(62), 8), 1u);
}

// A post-input program whose LOOKUP meets the record the input program
// already linked (left locked by its STOP) answers 8 and is counted.
TEST_F(NetFlow, ALookupOfARecordAlreadyInTheCacheAnswers8AndIsCounted)
{
    ASSERT_EQ(monitor("x1", 13), 0u);
    qk_nf_mont_t *m = qk_get_nf_mon(0, 13);
    ASSERT_TRUE(m && m->cache);
    fnf_build_cmd_st first[] = {{FNF_BUILD_CMD_OP_RETURN, 0, 0, 0}, {FNF_BUILD_CMD_OP_LOOKUP, 0, 0, 0}, {FNF_BUILD_CMD_OP_STOP, 0, 0, 0}};
    fnf_build_cmd_st post[] = {{FNF_BUILD_CMD_OP_LOOKUP, 0, 0, 0}, {FNF_BUILD_CMD_OP_ULOCK_STOP, 0, 0, 0}};
    fnf_build b{};
    b.cache = m->cache;
    b.programs[fnf_build_slot(QK_NF_DIR_IN, 2, 0)] = {reinterpret_cast<uint8_t *>(first), (uint32_t)sizeof first};
    b.programs[fnf_build_slot(QK_NF_DIR_IN, 2, 1)] = {reinterpret_cast<uint8_t *>(post), (uint32_t)sizeof post};
    qk_packet_context *ctx = qk_alloc_packet();
    ASSERT_NE(ctx, nullptr);
    fnf_build_block block{};
    const uint32_t before = entry_already_exists;
    ASSERT_NE(fnf_cache_read_lock(m->cache), 0);
    EXPECT_EQ(fnf_build_do_feat(&b, 0, ctx, QK_NF_DIR_IN, &block, 1, A, B, 1, 60), 0u);
    EXPECT_NE(block.temp_rec, nullptr);
    EXPECT_EQ(fnf_build_do_feat(&b, 1, ctx, QK_NF_DIR_IN, &block, 0, A, B, 1, 60), 8u);
    fnf_cache_read_unlock(m->cache);
    EXPECT_EQ(entry_already_exists, before + 1);
    EXPECT_EQ(block.temp_rec, nullptr);
    qk_free_packet(ctx);
}

// A key program is run from a scratch record only when it writes every
// byte of the key on each of its paths: a fragment zeroes the transport
// fields by their sizes, where a whole frame writes the ports' widths.
TEST_F(NetFlow, AKeyProgramProbesOnlyWhenItWritesTheWholeKey)
{
    using C = fnf_build_cmd_st;
    const C sa{FNF_BUILD_CMD_OP_SET_IPV4_SRC_ADDR, 28, 4, 0}, da{FNF_BUILD_CMD_OP_SET_IPV4_DST_ADDR, 32, 4, 0},
        prot{FNF_BUILD_CMD_OP_SET_IP_PROT, 40, 1, 0}, trns{FNF_BUILD_CMD_OP_GOTO_TRNS, 0, 0, 0},
        sp{FNF_BUILD_CMD_OP_SET_TRNS_SRC_PORT, 36, 2, 0}, dp{FNF_BUILD_CMD_OP_SET_TRNS_DST_PORT, 38, 2, 0},
        dp1{FNF_BUILD_CMD_OP_SET_TRNS_DST_PORT, 38, 1, 0}, ret{FNF_BUILD_CMD_OP_RETURN, 0, 0, 0},
        look{FNF_BUILD_CMD_OP_LOOKUP, 0, 0, 0}, stop{FNF_BUILD_CMD_OP_ULOCK_STOP, 0, 0, 0};
    const C tos{FNF_BUILD_CMD_OP_SET_IP_TOS, 41, 1, 0};
    // whole: the key is probed; alone: nothing but the key is written (a new
    // flow's record takes the scratch key).
    const struct {
        std::vector<C> key;
        bool whole, alone;
    } cases[] = {
        {{sa, da, prot, trns, sp, dp, ret}, true, true},
        {{sa, da, prot, tos, trns, sp, dp, ret}, true, false},
        {{sa, da, trns, sp, dp, ret}, false, false},
        {{sa, da, prot, trns, sp, dp1, ret}, false, false},
        {{sa, da, prot, ret}, false, false},
    };
    for (const auto &c : cases) {
        std::vector<C> prog = c.key;
        prog.push_back(look);
        prog.push_back(stop);
        fnf_build b{};
        for (uint32_t slot : {fnf_build_slot(QK_NF_DIR_IN, 2, 0), fnf_build_slot(QK_NF_DIR_OUT, 2, 1)})
            b.programs[slot] = {reinterpret_cast<uint8_t *>(prog.data()), (uint32_t)(prog.size() * sizeof(C))};
        const uint32_t both = 1u << fnf_build_slot(QK_NF_DIR_IN, 2, 0) | 1u << fnf_build_slot(QK_NF_DIR_OUT, 2, 1);
        uint32_t copy = 0;
        EXPECT_EQ(fnf_build_probe_slots(&b, 13, &copy), c.whole ? both : 0u) << prog.size();
        EXPECT_EQ(copy, c.alone ? both : 0u) << prog.size();
    }
}

// A new TCP flow whose first frame ends its session (FIN with ACK, the
// cache ageing sessions) has its record marked so, whether its key part
// writes the key alone (the record takes the scratch key) or more.
TEST_F(NetFlow, ANewFlowsRecordKeepsTheSessionEndItsKeyFound)
{
    ASSERT_EQ(monitor("s1", 74), 0u);
    qk_nf_mont_t *m = qk_get_nf_mon(0, 74);
    ASSERT_TRUE(m && m->cache);
    __atomic_store_n(&m->cache->session_age, 1u, __ATOMIC_RELAXED);
    for (uint8_t tos : {0, 1}) {
        SCOPED_TRACE(tos);
        std::vector<fnf_build_cmd_st> prog = {
            {FNF_BUILD_CMD_OP_SET_IPV4_SRC_ADDR, 28, 4, 0}, {FNF_BUILD_CMD_OP_SET_IPV4_DST_ADDR, 32, 4, 0},
            {FNF_BUILD_CMD_OP_SET_IP_PROT, 40, 1, 0},       {FNF_BUILD_CMD_OP_GOTO_TRNS, 0, 0, 0},
            {FNF_BUILD_CMD_OP_SET_TRNS_SRC_PORT, 36, 2, 0},  {FNF_BUILD_CMD_OP_SET_TRNS_DST_PORT, 38, 2, 0},
            {FNF_BUILD_CMD_OP_RETURN, 0, 0, 0},            {FNF_BUILD_CMD_OP_LOOKUP, 0, 0, 1},
            {FNF_BUILD_CMD_OP_STOP, 0, 0, 0},              {FNF_BUILD_CMD_OP_STOP, 0, 0, 0}};
        if (tos)
            prog.insert(prog.begin(), {FNF_BUILD_CMD_OP_SET_IP_TOS, 41, 1, 0});
        fnf_build b{};
        b.cache = m->cache;
        b.programs[fnf_build_slot(QK_NF_DIR_IN, 2, 0)] = {reinterpret_cast<uint8_t *>(prog.data()),
                                                         (uint32_t)(prog.size() * sizeof prog[0])};
        b.probe_slots = fnf_build_probe_slots(&b, 13, &b.copy_slots);
        ASSERT_NE(b.probe_slots, 0u);
        EXPECT_EQ(b.copy_slots != 0, tos == 0);
        qk_packet_context *ctx = qk_alloc_packet();
        ASSERT_NE(ctx, nullptr);
        ctx->l3_type = QK_L3_IPV4;
        ctx->l4_type = QK_L4_TCPUDP;
        ctx->ip_proto = 6;
        ctx->ip_sa = 0x0a000001;
        ctx->l4_sport = (uint16_t)(7400 + tos);
        ctx->tcp_offset_flags = 0x11;
        fnf_build_block block{};
        ASSERT_NE(fnf_cache_read_lock(m->cache), 0);
        EXPECT_EQ(fnf_build_do_feat(&b, 0, ctx, QK_NF_DIR_IN, &block, 1, A, B, 1, 60), 0u);
        fnf_cache_read_unlock(m->cache);
        ASSERT_NE(block.lkup_rec, nullptr);
        EXPECT_EQ(block.lkup_rec, block.temp_rec) << "a new flow";
        EXPECT_TRUE(block.lkup_rec->flags & QKNF_SESSION_OVER);
        fnf_cache_unlock_entry(block.lkup_rec);
        qk_free_packet(ctx);
    }
}

// The post-input program adds each frame's bytes to the record the input
// program found and left locked, a cached flow's as a new one's.
TEST_F(NetFlow, ThePostInputProgramCountsTheBytesOfTheFlowTheKeyFound)
{
    ASSERT_EQ(monitor("p1", 72), 0u);
    qk_nf_mont_t *m = qk_get_nf_mon(0, 72);
    ASSERT_TRUE(m && m->cache);
    fnf_build_cmd_st first[] = {{FNF_BUILD_CMD_OP_SET_IPV4_SRC_ADDR, 28, 4, 0}, {FNF_BUILD_CMD_OP_SET_IPV4_DST_ADDR, 32, 4, 0},
                                {FNF_BUILD_CMD_OP_SET_IP_PROT, 40, 1, 0},     {FNF_BUILD_CMD_OP_GOTO_TRNS, 0, 0, 0},
                                {FNF_BUILD_CMD_OP_SET_TRNS_SRC_PORT, 36, 2, 0}, {FNF_BUILD_CMD_OP_SET_TRNS_DST_PORT, 38, 2, 0},
                                {FNF_BUILD_CMD_OP_RETURN, 0, 0, 0},           {FNF_BUILD_CMD_OP_LOOKUP, 0, 0, 1},
                                {FNF_BUILD_CMD_OP_STOP, 0, 0, 0},             {FNF_BUILD_CMD_OP_STOP, 0, 0, 0}};
    fnf_build_cmd_st post[] = {{FNF_BUILD_CMD_OP_UPDATE_CNT_BYTES_LONG, 44, 8, 0}, {FNF_BUILD_CMD_OP_ULOCK_STOP, 0, 0, 0}};
    fnf_build b{};
    b.cache = m->cache;
    b.programs[fnf_build_slot(QK_NF_DIR_IN, 2, 0)] = {reinterpret_cast<uint8_t *>(first), (uint32_t)sizeof first};
    b.programs[fnf_build_slot(QK_NF_DIR_IN, 2, 1)] = {reinterpret_cast<uint8_t *>(post), (uint32_t)sizeof post};
    b.probe_slots = fnf_build_probe_slots(&b, 13);
    ASSERT_NE(b.probe_slots, 0u);
    qk_packet_context *ctx = qk_alloc_packet();
    ASSERT_NE(ctx, nullptr);
    ctx->l3_type = QK_L3_IPV4;
    ctx->l4_type = QK_L4_TCPUDP;
    ctx->ip_proto = 17;
    ctx->ip_sa = 0x0a000001;
    ctx->l4_sport = 7200;
    std::vector<uint64_t> bytes;
    for (uint32_t size : {60u, 100u, 300u}) {
        fnf_build_block block{};
        ASSERT_NE(fnf_cache_read_lock(m->cache), 0);
        EXPECT_EQ(fnf_build_do_feat(&b, 0, ctx, QK_NF_DIR_IN, &block, 1, A, B, 1, size), 0u);
        ASSERT_NE(block.lkup_rec, nullptr);
        qk_fnf_cache_entry *e = block.lkup_rec;
        EXPECT_EQ(fnf_build_do_feat(&b, 1, ctx, QK_NF_DIR_IN, &block, 0, A, B, 1, size), 0u);
        fnf_cache_read_unlock(m->cache);
        uint64_t v = 0;
        for (int i = 0; i < 8; i++)
            v = v << 8 | reinterpret_cast<const uint8_t *>(e)[44 + i];
        bytes.push_back(v);
    }
    EXPECT_EQ(bytes[1] - bytes[0], 100u);
    EXPECT_EQ(bytes[2] - bytes[1], 300u);
    EXPECT_EQ(rd32(stats(72), 8), 1u) << "one flow";
    qk_free_packet(ctx);
}

// A monitor whose input program leaves its flow locked (STOP) has the
// post-input program count each frame's bytes on the port's frames.
TEST_F(NetFlow, APortsFramesRunThePostInputProgramOnTheFlowLeftLocked)
{
    ASSERT_EQ(monitor("p2", 73), 0u);
    qk_nf_mont_t *m = qk_get_nf_mon(0, 73);
    ASSERT_TRUE(m && m->build && m->cache);
    const fnf_build_cmd_st first[] = {{FNF_BUILD_CMD_OP_SET_IPV4_SRC_ADDR, 28, 4, 0}, {FNF_BUILD_CMD_OP_SET_IPV4_DST_ADDR, 32, 4, 0},
                                      {FNF_BUILD_CMD_OP_SET_IP_PROT, 40, 1, 0},     {FNF_BUILD_CMD_OP_GOTO_TRNS, 0, 0, 0},
                                      {FNF_BUILD_CMD_OP_SET_TRNS_SRC_PORT, 36, 2, 0}, {FNF_BUILD_CMD_OP_SET_TRNS_DST_PORT, 38, 2, 0},
                                      {FNF_BUILD_CMD_OP_RETURN, 0, 0, 0},           {FNF_BUILD_CMD_OP_LOOKUP, 0, 0, 1},
                                      {FNF_BUILD_CMD_OP_STOP, 0, 0, 0},             {FNF_BUILD_CMD_OP_STOP, 0, 0, 0}};
    const fnf_build_cmd_st post[] = {{FNF_BUILD_CMD_OP_UPDATE_CNT_BYTES_LONG, 44, 8, 0}, {FNF_BUILD_CMD_OP_ULOCK_STOP, 0, 0, 0}};
    auto put = [&](uint32_t slot, const void *code, uint32_t len) {
        fnf_build_program &p = m->build->programs[slot];
        if (p.code)
            QK_NF_FREE(p.code);
        p.code = static_cast<uint8_t *>(QK_NF_ALLOC(len));
        ASSERT_NE(p.code, nullptr);
        memcpy(p.code, code, len);
        p.length = len;
    };
    put(fnf_build_slot(QK_NF_DIR_IN, 2, 0), first, sizeof first);
    put(fnf_build_slot(QK_NF_DIR_IN, 2, 1), post, sizeof post);
    m->build->probe_slots = fnf_build_probe_slots(m->build, 13);
    fnf_build_plan_matches(m->build);
    on_a("p2");
    auto bytes = [&] {
        std::vector<uint8_t> page(20 + 68, 0);
        uint32_t one = 1, id = 73;
        memcpy(page.data() + 12, &one, 4);
        memcpy(page.data() + 20, &id, 4);
        EXPECT_EQ(call_count(196, 0, page), 0u);
        uint64_t v = 0;
        for (int i = 0; i < 8; i++)
            v = v << 8 | page[20 + 44 + i];
        return v;
    };
    inject(flow(7300), A);
    const uint64_t b1 = bytes();
    inject(flow(7300, 10), A);
    const uint64_t b2 = bytes();
    inject(flow(7300), A);
    EXPECT_GT(b2, b1 + 10);
    EXPECT_EQ(bytes() - b2, b2 - b1 - 10);
}

// An update turns on the stage of every port the monitor is installed on
// and leaves the ports' decode masks; its build points at the monitor's
// flow definition and cache, and its key steps make the flow-offload mask.
// A switch of the lookup table sets each port's stages from the new
// table's ip lists, adding the decode mask for a stage it turns on.
TEST_F(NetFlow, AnUpdateSetsThePortStagesAndATableSwitchFollowsTheNewTable)
{
    ASSERT_EQ(monitor("u1", 14), 0u);
    qk_nf_mont_t *made = qk_get_nf_mon(0, 14);
    ASSERT_TRUE(made && made->build && made->def);
    EXPECT_EQ(made->build->def, made->def) << "a new monitor's build";
    on_a("u1");
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(A);
    ASSERT_NE(e, nullptr);
    const uint32_t parse = e->parse_flags;
    __atomic_fetch_and(&e->stage_mask, ~(1ull << 14), __ATOMIC_RELEASE);
    e->parse_flags = 0;
    ASSERT_EQ(monitor("u1", 14), 0u);
    EXPECT_NE(e->stage_mask & (1ull << 14), 0u) << "the update sets A's stage";
    EXPECT_EQ(e->parse_flags, 0u) << "and leaves its decode mask";
    qk_nf_mont_t *m = qk_get_nf_mon(0, 14);
    ASSERT_TRUE(m && m->build);
    EXPECT_EQ(m->build->def, m->def);
    EXPECT_EQ(m->build->cache, m->cache);
    EXPECT_EQ(qk_nf_flow_offload_fmask(m->build, QK_NF_TRAFFIC_IPV4, QK_NF_DIR_IN), 0x1u | 0x2u | 0x8u)
        << "IPv4 with transport fields";

    uint32_t table = 9, prev = 0;
    ASSERT_EQ(call(469, 0, &table), 0u);
    EXPECT_EQ(table, 0u);
    EXPECT_EQ(call(469, 0, nullptr), 2u);
    EXPECT_EQ(call(468, 4, &prev), 0u) << "table 4: nothing done";
    EXPECT_EQ(call(468, 1, nullptr), 0u) << "no buffer: nothing done";
    EXPECT_EQ(call(468, 0, &prev), 0u) << "the lookup table already";
    ASSERT_EQ(call(469, 0, &table), 0u);
    EXPECT_EQ(table, 0u);
    EXPECT_EQ(e->parse_flags, 0u);
    ASSERT_EQ(call(468, 1, &prev), 0u);
    ASSERT_EQ(call(469, 0, &table), 0u);
    EXPECT_EQ(table, 1u);
    EXPECT_EQ(e->stage_mask & (1ull << 14), 0u) << "table 1 has no ip monitor on A";
    EXPECT_EQ(e->parse_flags, 0u) << "a stage turned off adds nothing";
    prev = 1;
    ASSERT_EQ(call(468, 0, &prev), 0u);
    EXPECT_NE(e->stage_mask & (1ull << 14), 0u) << "table 0's ip monitor on A";
    EXPECT_EQ(e->parse_flags, 7u);
    e->parse_flags = parse | 7u;

    // Deletes: an unknown name answers 1; a monitor no port holds goes.
    EXPECT_EQ(monitor("zz", 90, "--delete"), 1u);
    ASSERT_EQ(monitor("u2", 17), 0u);
    stats(17);
    EXPECT_EQ(monitor("u2", 17, "--delete --user-delete"), 0u);
    EXPECT_EQ(qk_get_nf_mon(0, 17), nullptr);
}

// The cache operations' refusals answer 1 and count the operation's
// failure with the status: bad table and no buffer 3, unknown monitor 9.
// An ageing buffer of another size is reported and used as given.
TEST_F(NetFlow, CacheOperationsRefuseBadTablesBuffersAndMonitors)
{
    ASSERT_EQ(monitor("c1", 15), 0u);
    // A monitor without a cache yet.
    qk_nf_flow_mon_t rec{};
    snprintf(rec.flow_mon_name, sizeof rec.flow_mon_name, "c2");
    rec.monitor_id = 16;
    qk_nf_mont_t *bare = nullptr;
    ASSERT_EQ(qk_nf_monitor_create(0, &bare, &rec), 3u);
    auto st = [](uint32_t counter) { return qk_nf_stat_get(4 + 8 * counter); };
    std::vector<uint8_t> page(20 + 68, 0);
    uint32_t unknown = 77;
    struct {
        const char *what;
        uint32_t op, table;
        bool buf;
        uint32_t id, fail, code;
    } cases[] = {
        {"stats table 4", 197, 4, true, 15, 17, 3},   {"stats without buffer", 197, 0, false, 15, 17, 3},
        {"stats unknown monitor", 197, 0, true, unknown, 17, 9},
        {"stats of a monitor without cache", 197, 0, true, 16, 17, 9},
        {"page of a monitor without cache", 196, 0, true, 16, 19, 9},
        {"page table 4", 196, 4, true, 15, 19, 3},    {"page without buffer", 196, 0, false, 15, 19, 3},
        {"page unknown monitor", 196, 0, true, unknown, 19, 9},
        {"age table 4", 195, 4, true, 0, 20, 3},      {"age without buffer", 195, 0, false, 0, 20, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        uint64_t fails = st(c.fail), codes = st(21 + c.code);
        std::vector<uint8_t> b(c.op == 195 ? 16384 : c.op == 196 ? page.size() : 140, 0);
        memcpy(b.data() + (c.op == 196 ? 20 : 0), &c.id, 4);
        const qk_dpa_op_impl *o = row(c.op);
        ASSERT_NE(o, nullptr);
        uint32_t n = (uint32_t)b.size();
        uint32_t r = c.op == 197 ? o->fn_buf(c.table, c.buf ? b.data() : nullptr)
                                 : o->fn_count(c.table, c.buf ? b.data() : nullptr, c.buf ? &n : nullptr);
        EXPECT_EQ(r, 1u);
        EXPECT_EQ(st(c.fail), fails + 1);
        EXPECT_EQ(st(21 + c.code), codes + 1);
    }
    uint32_t asserts = 0, after = 0;
    qk_datapath_get_assert_cnt(0, &asserts);
    on_a("c1");
    inject(flow(7000), A);
    std::vector<uint8_t> half(8192, 0xee);
    uint32_t n = 8192;
    EXPECT_EQ(row(195)->fn_count(0, half.data(), &n), 0u);
    qk_datapath_get_assert_cnt(0, &after);
    EXPECT_EQ(after, asserts + 1) << "the size is reported";
    EXPECT_EQ(rd32(half, 0), 0u) << "table";
    // A table without monitors: its id and no block.
    std::vector<uint8_t> empty(16384, 0xee);
    n = 16384;
    EXPECT_EQ(row(195)->fn_count(2, empty.data(), &n), 0u);
    EXPECT_EQ(rd32(empty, 0), 2u);
    EXPECT_EQ(rd32(empty, 4), 0u);
    EXPECT_EQ(call(699, 0, nullptr), 1u) << "timers without a buffer";
    uint32_t enable = 1;
    EXPECT_EQ(call(700, unknown, &enable), 0u) << "decision cache of an unknown monitor";
    EXPECT_EQ(qk_nf_monitor_delete(0, &bare), 0u);
}

// The fields a key program of IPv4 source and both ports adds to a frame's
// match mask, by the frame's transport: a fragment matches on the fragment
// state alone, a protocol without ports on the protocol, a frame without a
// valid IPv4 header on the key's IP fields only; TCP flags in the key add
// the flags field.
TEST_F(NetFlow, TheMatchContextOfAKeyFollowsTheFramesTransport)
{
    fnf_build_cmd_st ports[] = {{FNF_BUILD_CMD_OP_SET_IPV4_SRC_ADDR, 28, 4, 0}, {FNF_BUILD_CMD_OP_GOTO_TRNS, 0, 0, 0},
                                {FNF_BUILD_CMD_OP_SET_TRNS_SRC_PORT, 32, 2, 0}, {FNF_BUILD_CMD_OP_SET_TRNS_DST_PORT, 34, 2, 0},
                                {FNF_BUILD_CMD_OP_RETURN, 0, 0, 0}, {FNF_BUILD_CMD_OP_RETURN, 0, 0, 0}};
    fnf_build_cmd_st flags[] = {{FNF_BUILD_CMD_OP_SET_IPV4_SRC_ADDR, 28, 4, 0}, {FNF_BUILD_CMD_OP_GOTO_TRNS, 0, 0, 0},
                                {FNF_BUILD_CMD_OP_SET_TCP_FLAGS_TRNS_SRC_DST_PORT, 32, 1, 0}, {0, 33, 2, 0}, {0, 35, 2, 0},
                                {FNF_BUILD_CMD_OP_RETURN, 0, 0, 0}, {FNF_BUILD_CMD_OP_RETURN, 0, 0, 0}};
    constexpr uint32_t SA = QK_HF_IP_SA, PORTS = QK_HF_L4_SPORT | QK_HF_L4_DPORT;
    struct row {
        const char *what;
        fnf_build_cmd_st *prog;
        size_t size;
        uint8_t l3, proto, frag;
        uint32_t mask;
    } rows[] = {
        {"udp", ports, sizeof ports, QK_L3_IPV4, 17, 0, SA | PORTS | QK_HF_IP_PROTO | QK_HF_IP_FRAG},
        {"udp fragment", ports, sizeof ports, QK_L3_IPV4, 17, 1, SA | QK_HF_IP_FRAG},
        {"icmp", ports, sizeof ports, QK_L3_IPV4, 1, 0, SA | QK_HF_IP_PROTO},
        {"no ipv4 header", ports, sizeof ports, QK_L3_NONE, 17, 0, SA},
        {"tcp flags", flags, sizeof flags, QK_L3_IPV4, 6, 0,
         SA | PORTS | QK_HF_L4_OTHER | QK_HF_IP_PROTO | QK_HF_IP_FRAG},
    };
    // Each walked, and answered from the build's plan made at its check.
    for (bool planned : {false, true})
        for (const row &r : rows) {
            SCOPED_TRACE(r.what);
            SCOPED_TRACE(planned);
            fnf_build b{};
            b.programs[fnf_build_slot(QK_NF_DIR_IN, 2, 0)] = {reinterpret_cast<uint8_t *>(r.prog), (uint32_t)r.size};
            if (planned)
                fnf_build_plan_matches(&b);
            qk_packet_context *ctx = qk_alloc_packet();
            ASSERT_NE(ctx, nullptr);
            ctx->l3_type = r.l3;
            ctx->ip_proto = r.proto;
            ctx->ip_frag = r.frag;
            ctx->match_mask = 0;
            ctx->parsed_mask = 0xffffffffu;
            // The walk ends on the transport section's RETURN: the position
            // after it.
            EXPECT_EQ(qk_nf_set_pkt_match_context(&b, ctx, 0, QK_NF_DIR_IN), r.size / sizeof(fnf_build_cmd_st) - 1);
            EXPECT_EQ((uint32_t)ctx->match_mask, r.mask);
            qk_free_packet(ctx);
        }
}

// Operation 732 refuses a monitor a port still holds (1) and leaves it
// installed and counting; once the port lets it go the same call deletes
// it (0), and then knows it no more (2).
TEST_F(NetFlow, Operation732RefusesAMonitorInUse)
{
    ASSERT_EQ(monitor("u1", 41), 0u);
    on_a("u1");
    EXPECT_EQ(call_key(732, 41), 1u);
    qk_nf_mont_t *m = qk_get_nf_mon(0, 41);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(fnf_mon_in_use(m), 1u);
    EXPECT_NE(m->flags & QK_NF_MON_ACTIVE, 0u);
    EXPECT_NE(m->cache, nullptr);
    ASSERT_EQ(qk_nf_monitor_uninstall_from_intf(A, 0, 1, "u1"), 0u);
    EXPECT_NE(qk_get_nf_mon(0, 41), nullptr);
    EXPECT_EQ(call_key(732, 41), 0u);
    EXPECT_EQ(qk_get_nf_mon(0, 41), nullptr);
    EXPECT_EQ(call_key(732, 41), 2u);
}

// The flow-offload field mask of a key program: 0x1 always, 0x2 for an IP
// field, 0x8 for the transport section; the walk ends at the first RETURN
// and the four-command IPv4 op consumes its followers.
TEST_F(NetFlow, TheOffloadMaskFollowsTheKeyProgram)
{
    struct row {
        const char *what;
        std::vector<fnf_build_cmd_st> prog;
        uint32_t mask;
    } rows[] = {
        {"tos, protocol, transport",
         {{FNF_BUILD_CMD_OP_SET_IP_TOS, 28, 1, 0}, {FNF_BUILD_CMD_OP_SET_IP_PROT, 29, 1, 0}, {FNF_BUILD_CMD_OP_GOTO_TRNS, 0, 0, 0},
          {FNF_BUILD_CMD_OP_SET_TRNS_SRC_PORT, 30, 2, 0}, {FNF_BUILD_CMD_OP_RETURN, 0, 0, 0}, {FNF_BUILD_CMD_OP_RETURN, 0, 0, 0}},
         0xb},
        {"return first", {{FNF_BUILD_CMD_OP_RETURN, 0, 0, 0}, {FNF_BUILD_CMD_OP_SET_IP_TOS, 28, 1, 0}}, 0x1},
        {"addresses, protocol, tos",
         {{FNF_BUILD_CMD_OP_SET_IPV4_SRC_DST_ADDR_PROT_TOS, 28, 4, 0}, {FNF_BUILD_CMD_OP_GOTO_TRNS, 32, 4, 0}, {0, 36, 1, 0}, {0, 37, 1, 0},
          {FNF_BUILD_CMD_OP_RETURN, 0, 0, 0}},
         0x3},
        {"data link only", {{FNF_BUILD_CMD_OP_SET_DATALINK_MAC_SRC_ADDR, 28, 6, 0}, {FNF_BUILD_CMD_OP_RETURN, 0, 0, 0}}, 0x1},
    };
    for (row &r : rows) {
        SCOPED_TRACE(r.what);
        for (uint32_t dir : {QK_NF_DIR_IN, QK_NF_DIR_OUT}) {
            fnf_build b{};
            b.programs[fnf_build_slot(dir, 2, dir == QK_NF_DIR_IN ? 0 : 1)] = {
                reinterpret_cast<uint8_t *>(r.prog.data()), (uint32_t)(r.prog.size() * sizeof(fnf_build_cmd_st))};
            EXPECT_EQ(qk_nf_flow_offload_fmask(&b, QK_NF_TRAFFIC_IPV4, dir), r.mask) << dir;
            EXPECT_EQ(qk_nf_set_port_flow_offload_fmask(A, QK_NF_TRAFFIC_IPV4, &b, dir), 0);
        }
    }
    EXPECT_EQ(qk_nf_set_port_flow_offload_fmask(A, QK_NF_TRAFFIC_IPV4, nullptr, 0), -1);
}

// A transport command whose size is not its field's width is reported as
// an assertion; the run goes on and writes the field with its width.
TEST_F(NetFlow, ATransportFieldOfTheWrongSizeIsReportedAndWrittenAnyway)
{
    ASSERT_EQ(monitor("z1", 51), 0u);
    qk_nf_mont_t *m = qk_get_nf_mon(0, 51);
    ASSERT_TRUE(m && m->cache);
    for (uint32_t size : {2u, 4u}) {
        SCOPED_TRACE(size);
        fnf_build_cmd_st prog[] = {{FNF_BUILD_CMD_OP_GOTO_TRNS, 0, 0, 0}, {FNF_BUILD_CMD_OP_SET_TRNS_SRC_PORT, 28, size, 0},
                                   {FNF_BUILD_CMD_OP_RETURN, 0, 0, 0}, {FNF_BUILD_CMD_OP_LOOKUP, 0, 0, 1},
                                   {FNF_BUILD_CMD_OP_ULOCK_STOP, 0, 0, 0}, {FNF_BUILD_CMD_OP_FREE_ULOCK_STOP, 0, 0, 0}};
        fnf_build b{};
        b.cache = m->cache;
        b.programs[fnf_build_slot(QK_NF_DIR_OUT, 2, 1)] = {reinterpret_cast<uint8_t *>(prog), (uint32_t)sizeof prog};
        qk_packet_context *ctx = qk_alloc_packet();
        ASSERT_NE(ctx, nullptr);
        ctx->l3_type = QK_L3_IPV4;
        ctx->l4_type = QK_L4_TCPUDP;
        ctx->ip_proto = 17;
        ctx->ip_frag = 0;
        ctx->l4_sport = (uint16_t)(0x1200 + size);
        uint32_t before = 0, after = 0;
        ASSERT_EQ(qk_datapath_get_assert_cnt(0, &before), 0u);
        fnf_build_block block{};
        ASSERT_NE(fnf_cache_read_lock(m->cache), 0);
        EXPECT_EQ(fnf_build_do_feat(&b, 1, ctx, QK_NF_DIR_OUT, &block, 1, A, B, 1, 60), 0u);
        fnf_cache_read_unlock(m->cache);
        ASSERT_EQ(qk_datapath_get_assert_cnt(0, &after), 0u);
        EXPECT_EQ(after, before + (size == 2 ? 0u : 1u));
        qk_free_packet(ctx);
    }
    // Both flows are in the cache, each with its port in two bytes.
    EXPECT_EQ(rd32(stats(51), 8), 2u);
}

// NetFlow's start puts its two stages in the registry, each with a
// per-packet and a list function and no middle function.
TEST_F(NetFlow, NetFlowsStartRegistersItsStages)
{
    for (uint32_t id : {14u, 33u}) {
        SCOPED_TRACE(id);
        EXPECT_STREQ(qk_stages[id].name, id == 14 ? "Ingress Netflow" : "Egress Netflow");
        EXPECT_EQ(qk_stage_func(id), id == 14 ? qk_port_ingress_netflow : qk_port_egress_netflow);
        EXPECT_EQ(qk_stage_listfunc(id), id == 14 ? qk_port_ingress_netflow_list : qk_port_egress_netflow_list);
        EXPECT_EQ(qk_stage_midfunc(id), nullptr);
    }
}

// The small checks and accessors of the sessions and stages: traffic types
// 1 to 4, directions 0 and 1, an interface of kind 1 below LTL 1048; the
// slot accessors refuse direction 2; the count copy refuses table 4 and
// LTL 1048 (answering 3, copying nothing) and copies a port's counts.
TEST_F(NetFlow, TheSessionChecksAndTheCountCopy)
{
    EXPECT_EQ(fnf_traffic_type_is_valid(0), 0u);
    EXPECT_EQ(fnf_traffic_type_is_valid(1), 1u);
    EXPECT_EQ(fnf_traffic_type_is_valid(4), 1u);
    EXPECT_EQ(fnf_traffic_type_is_valid(5), 0u);
    EXPECT_EQ(fnf_direction_is_valid(1), 1u);
    EXPECT_EQ(fnf_direction_is_valid(2), 0u);
    EXPECT_EQ(fnf_interface_is_valid(1047, 1), 1u);
    EXPECT_EQ(fnf_interface_is_valid(1048, 1), 0u);
    EXPECT_EQ(fnf_interface_is_valid(5, 0), 0u);
    EXPECT_STREQ(fnf_traffic_type_to_string(7), "Invalid");
    EXPECT_STREQ(fnf_traffic_type_to_string(1), "ip");
    qk_nf_port_policy_t *rec = qk_nf_policy(0, A);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(qk_nf_get_policy_count(rec, 2, 1), nullptr);
    EXPECT_EQ(qk_nf_get_policy_cfg(rec, 2, 1), nullptr);
    qk_nf_ses_intf_t s{};
    EXPECT_EQ(qk_nf_get_policy_count_verify(&s, 2, 1), nullptr);
    EXPECT_EQ(qk_nf_get_policy_count_verify(&s, 1, 1), &s.policy_count_verify[1][1]);
    ASSERT_EQ(monitor("c1", 61), 0u);
    on_a("c1");
    s.ltl = A;
    EXPECT_EQ(qk_nf_set_intf_policy_count(4, &s), 3u);
    EXPECT_EQ(s.policy_count_verify[0][1], 0u);
    s.ltl = 1048;
    EXPECT_EQ(qk_nf_set_intf_policy_count(0, &s), 3u);
    EXPECT_EQ(s.policy_count_verify[0][1], 0u);
    s.ltl = A;
    EXPECT_EQ(qk_nf_set_intf_policy_count(0, &s), 0u);
    EXPECT_EQ(s.policy_count_verify[0][1], 1u);
    EXPECT_EQ(s.policy_count_verify[1][1], 0u);
}

}  // namespace
