// NetFlow's queries for the show commands in the loaded data path: the walk
// of a table's monitor ids (376), a monitor (291), a port's monitors (292)
// and the session statistics (293); the cache dump (296) in the log ring.
#include "nf_fixture.h"
#include "platform/qk_platform_assert.h"
#include "qk_log.h"

namespace {

using namespace nf_test;

uint32_t next_id(uint32_t table, uint32_t prev, uint32_t *out)
{
    uint32_t b = prev;
    const qk_dpa_op_impl *o = qk_dpa_op_table_lookup(376);
    uint32_t st = o && o->fn_buf ? o->fn_buf(table, &b) : 0xdead;
    *out = b;
    return st;
}

// Monitors 7 and 3 (7 the newest): 376 walks 7, 3, then ends; 291 reads
// each; an unknown previous id and table 4 are refused.
TEST_F(NetFlow, TheMonitorWalkAndAMonitorsRecord)
{
    uint32_t id = 0;
    EXPECT_EQ(next_id(0, 65535, &id), 3u) << "no monitor yet";
    ASSERT_EQ(monitor("q3", 3), 0u);
    ASSERT_EQ(monitor("q7", 7), 0u);
    ASSERT_EQ(next_id(0, 65535, &id), 0u);
    EXPECT_EQ(id, 7u);
    ASSERT_EQ(next_id(0, 7, &id), 0u);
    EXPECT_EQ(id, 3u);
    EXPECT_EQ(next_id(0, 3, &id), 3u);
    EXPECT_EQ(next_id(0, 5, &id), 3u) << "not in the list";
    EXPECT_EQ(next_id(4, 65535, &id), 1u);

    on_a("q7");
    std::vector<uint8_t> m(100, 0xee);
    uint32_t seven = 7;
    memcpy(m.data() + 4, &seven, 4);
    ASSERT_EQ(call(291, 0, m.data()), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(m.data() + 8)), "q7");
    EXPECT_EQ(rd32(m, 72), 1u) << "use count";
    EXPECT_EQ(rd32(m, 76), 1u) << "cache type normal";
    EXPECT_EQ(rd32(m, 80), 0xeeeeeeeeu) << "returned as sent";
    EXPECT_EQ(rd32(m, 84), 1u) << "cache present";
    EXPECT_EQ(rd32(m, 88), 0u);
    EXPECT_EQ(rd32(m, 92), glbl_flow_timers.inactive ? glbl_flow_timers.inactive : 15u);
    uint32_t gone = 9;
    memcpy(m.data() + 4, &gone, 4);
    EXPECT_EQ(call(291, 0, m.data()), 1u);
    EXPECT_EQ(call(291, 4, m.data()), 1u);
}

// A's input monitor, a placeholder on B's output (a forward reference),
// LTL 1048 refused.
TEST_F(NetFlow, APortsMonitorsAndForwardReferences)
{
    ASSERT_EQ(monitor("i1", 12), 0u);
    on_a("i1");
    ASSERT_EQ(qk_nf_monitor_install_on_intf(B, 1, 1, "later"), 0u);
    std::vector<uint8_t> r(156, 0xee);
    ASSERT_EQ(call(292, A, r.data()), 0u);
    EXPECT_EQ(rd32(r, 4), A);
    EXPECT_EQ(rd32(r, 8), 1u) << "found";
    EXPECT_EQ(rd32(r, 12), 12u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(r.data() + 16)), "i1");
    EXPECT_EQ(rd32(r, 80), 0u);
    EXPECT_EQ(rd32(r, 84), 0u) << "no output monitor";
    EXPECT_EQ(r[88], 0u);
    ASSERT_EQ(call(292, B, r.data()), 0u);
    EXPECT_EQ(rd32(r, 8), 1u);
    EXPECT_EQ(r[16], 0u) << "no input monitor";
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(r.data() + 88)), "later");
    EXPECT_EQ(rd32(r, 152), 1u) << "forward reference";
    EXPECT_EQ(call(292, 1048, r.data()), 3u);
    EXPECT_EQ(qk_nf_monitor_uninstall_from_intf(B, 1, 1, "later"), 0u);
    std::vector<uint8_t> s(780, 0xee);
    ASSERT_EQ(call(293, 0, s.data()), 0u);
    EXPECT_EQ(rd32(s, 0), 0u);
    EXPECT_EQ(rd64(s, QK_NF_STAT_AGER_POLLS), qk_nf_stat_get(QK_NF_STAT_AGER_POLLS));
}

// The cache dump of A's monitor writes the cache's numbers into the log
// ring: its watermark quota as "Free flows mark".
TEST_F(NetFlow, TheCacheDumpPrintsTheCachesNumbers)
{
    ASSERT_EQ(monitor("d1", 31), 0u);
    on_a("d1");
    qk_nf_mont_t *m = qk_get_nf_mon(0, 31);
    ASSERT_TRUE(m && m->cache);
    m->cache->free_flows_mark = 1234;
    m->cache->emergency_quota = 7;
    qk_log_entry_rec_t r{};
    r.cursor = ~0ull;
    while (qk_get_log_entry(0, &r) == 0) {
    }
    ASSERT_EQ(call(296, A, nullptr), 0u);
    std::string text;
    while (qk_get_log_entry(0, &r) == 0)
        text += r.text;
    for (const char *line : {"Printing config for table_id 0 LTL 70", "    Hash Size:         4096",
                             "    Free flows mark:   1234\n", "    Being deleted:     0\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    m->cache->free_flows_mark = 0;
    m->cache->emergency_quota = 0;
}

// A record field of id 0 has no display width: the dump reports the
// assertion and the record walk ends at that field.
TEST_F(NetFlow, AFieldOfIdZeroInTheCacheDumpRaisesTheAssertion)
{
    ASSERT_EQ(monitor("d2", 32), 0u);
    on_a("d2");
    inject(flow(7001), A);
    qk_nf_mont_t *m = qk_get_nf_mon(0, 32);
    ASSERT_TRUE(m && m->cache && m->cache->def && m->cache->def->field_list);
    flow_def_field_list *l = m->cache->def->field_list;
    ASSERT_GT(l->count, 0u);
    const uint32_t id = l->fields[0]->id;
    l->fields[0]->id = 0;
    uint32_t before = 0, after = 0;
    ASSERT_EQ(qk_datapath_get_assert_cnt(0, &before), 0u);
    EXPECT_EQ(call(296, A, nullptr), 0u);
    ASSERT_EQ(qk_datapath_get_assert_cnt(0, &after), 0u);
    l->fields[0]->id = id;
    EXPECT_GE(after, before + 1);
}

}  // namespace
