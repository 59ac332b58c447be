// An offload engine's counts in the loaded data path: the fixture engine
// below finds a cached flow of monitor o1 on A's input, as an offload
// request names it, and reports packets and bytes through the input entry
// point; the counts reach the next export. A wrong direction, the output
// entry point for an input flow, and a record whose key another cached
// entry holds (a record reused meanwhile: a leaked flow) change nothing.
#include "nf_fixture.h"
#include "platform/qk_platform_assert.h"

namespace {

using namespace nf_test;

// The fixture offload engine: the cache record of a flow of the monitor by
// source port, and its reports.
struct engine {
    uint32_t mon_id;
    struct find {
        uint16_t sport;
        qk_fnf_cache_entry *hit;
    };
    static uint32_t walker(void *ctx, qk_fnf_cache_entry *e)
    {
        auto *f = static_cast<find *>(ctx);
        const uint8_t *r = reinterpret_cast<const uint8_t *>(e);
        if ((uint16_t)(r[36] << 8 | r[37]) == f->sport)
            f->hit = e;
        return 0;
    }
    qk_fnf_cache_entry *record(uint16_t sport) const
    {
        qk_nf_mont_t *m = qk_get_nf_mon(0, mon_id);
        find f{sport, nullptr};
        if (m && m->cache)
            fnf_cache_walk(m->cache, &f, walker);
        return f.hit;
    }
    static qk_nf_offload_opaque opaque(qk_fnf_cache_entry *rec, uint32_t dir)
    {
        qk_nf_offload_opaque o{};
        o.rec = rec;
        o.src_ltl = A;
        o.dst_ltl = B;
        o.feat = QK_NF_TRAFFIC_IPV4;
        o.feat_point = 0;
        o.dirn = dir;
        return o;
    }
};

uint64_t be64(const uint8_t *p)
{
    uint64_t v = 0;
    for (int i = 0; i < 8; i++)
        v = v << 8 | p[i];
    return v;
}

TEST_F(NetFlow, AnOffloadEnginesCountsReachTheNextExport)
{
    ASSERT_EQ(monitor("o1", 31), 0u);
    on_a("o1");
    for (uint16_t s = 0; s < 3; s++)
        inject(flow((uint16_t)(7000 + s)), A);
    engine eng{31};
    qk_fnf_cache_entry *e = eng.record(7000), *f = eng.record(7001);
    ASSERT_TRUE(e && f);
    const uint8_t *r = reinterpret_cast<const uint8_t *>(e);
    uint64_t bytes0 = be64(r + 44), pkts0 = be64(r + 52);
    ASSERT_EQ(pkts0, 1u);

    qk_nf_offload_stats st{};
    st.bytes = 1000;
    qk_nf_offload_opaque in = engine::opaque(e, QK_NF_DIR_IN);
    EXPECT_EQ(qk_netflow_update_cache_entry_input(&in, 5, &st, 77, 0), 0);
    EXPECT_EQ(be64(r + 52), pkts0 + 5);
    EXPECT_EQ(be64(r + 44), bytes0 + 1000);
    // The other direction's entry point, a wrong direction, no block, a
    // port out of range: nothing changes.
    EXPECT_EQ(qk_netflow_update_cache_entry_output(&in, 5, &st, 77, 0), 0);
    qk_nf_offload_opaque wrong = engine::opaque(e, QK_NF_DIR_OUT);
    EXPECT_EQ(qk_netflow_update_cache_entry_input(&wrong, 5, &st, 77, 0), 0);
    EXPECT_EQ(qk_netflow_update_cache_entry_input(nullptr, 5, &st, 77, 0), -1);
    qk_nf_offload_opaque far = in;
    far.src_ltl = 1048;
    EXPECT_EQ(qk_netflow_update_cache_entry_input(&far, 5, &st, 77, 0), -1);
    EXPECT_EQ(be64(r + 52), pkts0 + 5);

    // A record reused meanwhile: its key is now that of 7001, which f holds.
    uint8_t key[14];
    uint8_t *rw = reinterpret_cast<uint8_t *>(e);
    memcpy(key, rw + 28, sizeof key);
    memcpy(rw + 28, reinterpret_cast<const uint8_t *>(f) + 28, sizeof key);
    uint64_t fp = be64(reinterpret_cast<const uint8_t *>(f) + 52);
    EXPECT_EQ(qk_netflow_update_cache_entry_input(&in, 9, &st, 78, 0), 0);
    EXPECT_EQ(be64(r + 52), pkts0 + 5) << "the leaked record is not written";
    EXPECT_EQ(be64(reinterpret_cast<const uint8_t *>(f) + 52), fp) << "nor the entry its key found";
    memcpy(rw + 28, key, sizeof key);

    // The counts leave with the flow.
    advance(20);
    bool seen = false;
    for (auto &[id, rec] : records(age()))
        if (id == 31 && (uint16_t)(rec[36] << 8 | rec[37]) == 7000) {
            seen = true;
            EXPECT_EQ(be64(rec.data() + 52), pkts0 + 5);
            EXPECT_EQ(be64(rec.data() + 44), bytes0 + 1000);
        }
    EXPECT_TRUE(seen);
}

// The set-up callback of offload actions 4 and 5 copies the request's two
// flags into the flags area and its 40-byte opaque block into the opaque
// area; without a request it refuses. The statistics callback has no
// engine to serve here: 2, with an assertion counted.
TEST_F(NetFlow, TheOffloadSetUpCopiesTheFlagsAndTheOpaqueBlock)
{
    qk_nf_offload_req req{};
    req.tcp_flags_offload = 1;
    req.byte_counters = 1;
    req.opaque = engine::opaque(reinterpret_cast<qk_fnf_cache_entry *>(&req), QK_NF_DIR_OUT);
    req.opaque.feat_point = 1;
    uint8_t flags[8], opaque[48];
    memset(flags, 0xee, sizeof flags);
    memset(opaque, 0xee, sizeof opaque);
    EXPECT_EQ(qk_netflow_offload_setup(nullptr, nullptr, flags, opaque), -1);
    EXPECT_EQ(flags[0], 0xee);
    EXPECT_EQ(qk_netflow_offload_setup(&req, nullptr, flags, opaque), 0);
    EXPECT_EQ(memcmp(flags, &req, 4), 0);
    EXPECT_EQ(flags[4], 0xee);
    EXPECT_EQ(memcmp(opaque, &req.opaque, 40), 0);
    EXPECT_EQ(opaque[40], 0xee);
    uint32_t before = 0, after = 0;
    ASSERT_EQ(qk_datapath_get_assert_cnt(0, &before), 0u);
    EXPECT_EQ(qk_netflow_offload_stats_cb(), 2);
    ASSERT_EQ(qk_datapath_get_assert_cnt(0, &after), 0u);
    EXPECT_EQ(after, before + 1);
}

// An engine's TCP flags go into the key program's TCP-flags field, the low
// six bits overwriting what the field held; a key without such a field
// before its first RETURN takes nothing.
TEST_F(NetFlow, AnEnginesTcpFlagsOverwriteTheKeysFlagsField)
{
    fnf_build_cmd_st with[] = {{FNF_BUILD_CMD_OP_SET_IPV4_SRC_DST_ADDR_PROT_TOS, 30, 4, 0},
                               {FNF_BUILD_CMD_OP_SET_TCP_FLAGS, 34, 4, 0}, {0, 38, 1, 0}, {0, 39, 1, 0},
                               {FNF_BUILD_CMD_OP_GOTO_TRNS, 0, 0, 0}, {FNF_BUILD_CMD_OP_SET_TCP_FLAGS, 28, 1, 0},
                               {FNF_BUILD_CMD_OP_RETURN, 0, 0, 0}, {FNF_BUILD_CMD_OP_RETURN, 0, 0, 0}};
    fnf_build_cmd_st without[] = {{FNF_BUILD_CMD_OP_RETURN, 0, 0, 0}, {FNF_BUILD_CMD_OP_SET_TCP_FLAGS, 28, 1, 0}};
    for (uint32_t dir : {QK_NF_DIR_IN, QK_NF_DIR_OUT}) {
        SCOPED_TRACE(dir);
        uint32_t slot = fnf_build_slot(dir, 2, dir == QK_NF_DIR_IN ? 0 : 1);
        fnf_build b{};
        qk_fnf_cache_entry rec{};
        rec.rec[0] = 0x01;
        b.programs[slot] = {reinterpret_cast<uint8_t *>(with), (uint32_t)sizeof with};
        EXPECT_EQ(qk_nf_collect_tcp_flags(&b, QK_NF_TRAFFIC_IPV4, dir, 1, &rec, 0xd2), 1u);
        EXPECT_EQ(rec.rec[0], 0x12);
        EXPECT_EQ(rec.rec[34 - 28], 0) << "the combined op's followers are not its own ops";
        b.programs[slot] = {reinterpret_cast<uint8_t *>(without), (uint32_t)sizeof without};
        EXPECT_EQ(qk_nf_collect_tcp_flags(&b, QK_NF_TRAFFIC_IPV4, dir, 1, &rec, 0x3f), 0u);
        EXPECT_EQ(rec.rec[0], 0x12);
    }
}

}  // namespace
