// The shows of the VXLAN agent's and the bridge-domain agent's tables:
// golden text from recorded tables.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "agents/bd/qk_bd_agent.h"
#include "agents/vxlan/qk_vxlan_agent.h"
#include "doubles/owner_doubles.h"
#include "agents/l2mcast/qk_igmp_snoop.h"
#include "core/dpa_fifo.h"
#include "hsw_rcli.h"
#include "qk_hash.h"
#include "qk_heap.h"
#include "qk_list.h"
#include "qk_mempool.h"

namespace {

std::string run(const std::string &line)
{
    memset(hsw_rcli_buffer, 0, sizeof hsw_rcli_buffer);
    hsw_rcli_buffer_ptr = hsw_rcli_buffer;
    std::vector<char> text(line.begin(), line.end());
    text.push_back('\0');
    qkcmd_parse_single(qssdpa_cmd_list, text.data(), (int)line.size(), 0);
    hsw_rcli_buffer_ptr = nullptr;
    return hsw_rcli_buffer;
}

class DpaShows : public ::testing::Test {
protected:
    qk_heap_t *heap = nullptr;
    void SetUp() override
    {
        ASSERT_EQ(qk_heap_init(), 0);
        ASSERT_EQ(qk_mempool_init(), 0);
        ASSERT_EQ(qk_int32_list_init(), 0);
        heap = qk_heap_create("ut-shows", 0, 1 << 20);
        ASSERT_NE(heap, nullptr);
    }
    void TearDown() override
    {
        for (qk_int32hash_tbl_t **t : {&dbl_cpm_report_tbl, &dbl_vtep_mac_version_tbl, &qk_bd_cache_table})
            if (*t) {
                qk_int32hash_tbl_remove_entries(*t);
                qk_int32hash_tbl_destroy(*t);
                *t = nullptr;
            }
        for (qk_mempool_t *p : pools)
            qk_mempool_destroy(p);
        qk_heap_destroy(heap, 1);
        qk_int32_list_exit();
        EXPECT_EQ(qk_mempool_exit(0), 0);
        qk_heap_exit(1);
    }
    std::vector<qk_mempool_t *> pools;
    qk_mempool_t *pool(qk_mempool_t *p)
    {
        pools.push_back(p);
        return p;
    }
    qk_int32hash_tbl_t *table(uint32_t buckets, uint32_t size, const char *name)
    {
        return qk_int32hash_tbl_create(heap, buckets, nullptr, size, pool(qk_int32hash_mempool_create(name, size)));
    }
};

const std::string LEGEND = "Flags:  R - Report to CPM  I - CPM Informed \n"
                           "Add: MAC to be distributed\n"
                           "Delete: MAC to be un-distributed\n"
                           "Stale - Stale entry in CPM\n"
                           "No VTEP - NO VTEP. Entry to be removed from CPM\n"
                           "Wait - Wait for Attach from CPM\n"
                           "BD       MAC Address       if-index         Id      VTEP        Flags  VM IP-cnt   Retry\n";

TEST_F(DpaShows, VxlanMacReportTable)
{
    EXPECT_EQ(run("show vxlan mac-table"), LEGEND);
    dbl_cpm_report_tbl = table(4, sizeof(vxlan_cpm_report_entry_t), "ut-report");
    ASSERT_NE(dbl_cpm_report_tbl, nullptr);
    vxlan_cpm_report_entry_t a = {4097, {0, 0x50, 0x56, 1, 2, 3}, 0x0d, 0x1c000010, 17, 0, 2, 1};
    vxlan_cpm_report_entry_t b = {20, {0, 0x50, 0x56, 9, 9, 9}, 0x12, 0x1c000011, 5, 0x0a010203u, 0, 0};
    vxlan_cpm_report_entry_t c = {21, {2, 0, 0, 0, 0, 1}, 0x00, 0x1c000012, 6, 0x0a010204u, 1, 3};
    ASSERT_EQ(qk_int32hash_tbl_add(dbl_cpm_report_tbl, 5, &b), 0);  // bucket 1
    ASSERT_EQ(qk_int32hash_tbl_add(dbl_cpm_report_tbl, 2, &a), 0);  // bucket 2
    ASSERT_EQ(qk_int32hash_tbl_add(dbl_cpm_report_tbl, 6, &c), 0);  // bucket 2, after 2
    // State 0x0d without a VTEP: "-", add without VTEP, stale; 0x12: report
    // and wait; 0x00 with a VTEP: informed, delete.
    EXPECT_EQ(run("show vxlan mac-table"),
              LEGEND + "20   00:50:56:09:09:09   0x1c000011        5     10.1.2.3 R(Del)(Wait)        0       0\n"
                       "4097   00:50:56:01:02:03   0x1c000010       17      0.0.0.0 -(Add, No VTEP)(Stale)        2       1\n"
                       "21   02:00:00:00:00:01   0x1c000012        6     10.1.2.4   I(Del)        1       3\n");
}

TEST_F(DpaShows, VxlanVersionTable)
{
    const std::string head = "Global Variables \n<vxlan globals>\n"
                             "Hash      SWBD      VTEP-Ver      VTEP-Mismatches     MAC-Ver      MAC-Mismatches   "
                             "Created on DP   Need version check\n";
    EXPECT_EQ(run("show vxlan version-table"), head + "Total number of BD's that need VTEP resync - 0\n"
                                                      "Total number of BD's that need MAC resync - 0\n");
    dbl_vtep_mac_version_tbl = table(8, sizeof(vtep_mac_version_entry_t), "ut-version");
    vtep_mac_version_entry_t a = {4096, 3, 1, 7, 2, 0x07, 1};  // both resyncs: -1 and -1
    vtep_mac_version_entry_t b = {4099, 5, 0, 9, 0, 0x01, 0};
    ASSERT_EQ(qk_int32hash_tbl_add(dbl_vtep_mac_version_tbl, 4096, &a), 0);  // bucket 0
    ASSERT_EQ(qk_int32hash_tbl_add(dbl_vtep_mac_version_tbl, 4099, &b), 0);  // bucket 3
    EXPECT_EQ(run("show vxlan version-table"),
              head + "  0       4096         -1           1                  -1                2                 1"
                     "                 1\n"
                     "  3       4099          5           0                   9                0                 1"
                     "                 0\n"
                     "Total number of BD's that need VTEP resync - 1\n"
                     "Total number of BD's that need MAC resync - 1\n");
}

TEST_F(DpaShows, BridgeDomainCache)
{
    const std::string head = "<vxlan counts>\n\n            BD      Count   DSN RDSN         VTEP              Slot\n";
    EXPECT_EQ(run("show dpa bd-cache"), head);
    qk_bd_cache_table = table(4, sizeof(qk_bd_cache_entry *), "ut-bdcache");
    qk_bd_cache_entry e{};
    e.swbd = 5000;
    e.bd_dsn = 3;
    e.bd_bgp_dsn = 9;
    e.vtep_count = 2;
    qk_mempool_t *vp = pool(qk_mempool_create("ut-vteps", QK_INT32_LIST_ENTRY_SIZE + sizeof(qk_bd_vtep_entry *)));
    ASSERT_EQ(qk_int32_list_create_data(&e.vtep_list, sizeof(qk_bd_vtep_entry *), vp), 0);
    // Addresses in host order, as the VTEP-list update decodes them.
    qk_bd_vtep_entry v1 = {ntohl(inet_addr("192.168.1.10")), 0, 4, 3};
    qk_bd_vtep_entry v2 = {ntohl(inet_addr("192.168.1.11")), 0x08, 5, 9};
    qk_bd_vtep_entry *p1 = &v1, *p2 = &v2;
    qk_bd_cache_entry *pe = &e;
    ASSERT_EQ(qk_int32_list_add_data(&e.vtep_list, 1, &p1), 0);
    ASSERT_EQ(qk_int32_list_add_data(&e.vtep_list, 2, &p2), 0);
    ASSERT_EQ(qk_int32hash_tbl_add(qk_bd_cache_table, 5000, &pe), 0);
    // The VTEP with flag bit 3 has its sequence number four columns right.
    EXPECT_EQ(run("show dpa bd-cache"), head + "SwBd       5000      2    3   9\n"
                                               "                          3              192.168.1.10         4 \n"
                                               "                              9          192.168.1.11         5 \n");
    qk_int32_list_remove_entries(&e.vtep_list);
    qk_int32_list_destroy(&e.vtep_list);
}

}  // namespace

namespace {

std::string run_stdout(const std::string &line)
{
    std::vector<char> text(line.begin(), line.end());
    text.push_back('\0');
    testing::internal::CaptureStdout();
    qkcmd_parse_single(qssdpa_cmd_list, text.data(), (int)line.size(), 0);
    return testing::internal::GetCapturedStdout();
}

TEST_F(DpaShows, IgmpSnoopingConfigAndGroups)
{
    // Nothing held: the error line and the final newline.
    ASSERT_EQ(qk_igmp_snoop_bd_table, nullptr);
    EXPECT_EQ(run_stdout("show igmp"), "\nIGMP Snooping Config:\nERROR: Cannot read global IGMP config.\n\n");
    qk_mempool_t *lp = pool(qk_mempool_create("ut-igmp", QK_INT32_LIST_ENTRY_SIZE + sizeof(void *)));
    qk_igmp_snoop_bd_table = qk_int32hash_tbl_create(qk_heap_infra(), 32, nullptr, sizeof(void *), lp);
    ASSERT_NE(qk_igmp_snoop_bd_table, nullptr);
    qk_igmp_snoop_global_cfg.flags = 0x09;
    EXPECT_EQ(run_stdout("show igmp"),
              "\nIGMP Snooping Config:\nGlobal Config:\n  IGMP Snoping ON\n  Link-local group suppression: ON\n\n");

    // One domain, its query ages, a group with a v2 member and a v3 member
    // with a tracked host (keyed as the packet carries it).
    uint32_t now = (uint32_t)time(nullptr);
    qk_igmp_snoop_bd_cfg_t bd{};
    bd.flags = 0x05;
    bd.last_mbr_query_int = 1;
    bd.robustness = 2;
    bd.querier_version = 3;
    bd.query_times[0].sec = now - 5;
    bd.query_times[2].sec = now - 30;
    ASSERT_EQ(qk_int32_list_create_data(&bd.groups, sizeof(void *), lp), 0);
    qk_igmp_snoop_group_t g{};
    g.group = 0xE0010203;
    ASSERT_EQ(qk_int32_list_create_data(&g.members, sizeof(void *), lp), 0);
    qk_igmp_snoop_member_t m1{}, m2{};
    m1.ltl = 52, m1.version = 2, m1.last_report.sec = now - 10;
    m2.ltl = 60, m2.version = 3, m2.last_report.sec = now - 3;
    ASSERT_EQ(qk_int32_list_create_data(&m1.eht, sizeof(void *), lp), 0);
    ASSERT_EQ(qk_int32_list_create_data(&m2.eht, sizeof(void *), lp), 0);
    qk_igmp_snoop_eht_entry_t host{};
    qk_igmp_snoop_eht_entry_t *hp = &host;
    ASSERT_EQ(qk_int32_list_add_data(&m2.eht, __builtin_bswap32(0x0A000001), &hp), 0);
    qk_igmp_snoop_member_t *mp1 = &m1, *mp2 = &m2;
    qk_igmp_snoop_group_t *gp = &g;
    ASSERT_EQ(qk_int32_list_add_data(&g.members, 52, &mp1), 0);
    ASSERT_EQ(qk_int32_list_add_data(&g.members, 60, &mp2), 0);
    ASSERT_EQ(qk_int32_list_add_data(&bd.groups, g.group, &gp), 0);
    qk_igmp_snoop_bd_cfg_t *bdp = &bd;
    ASSERT_EQ(qk_int32hash_tbl_add(qk_igmp_snoop_bd_table, 10, &bdp), 0);
    std::string out = run_stdout("show igmp");
    // The ages as of the command's clock reading (this second or the next).
    auto want = [](int late) {
        auto age = [late](int a) { return std::to_string(a + late); };
        return "BD 10:\n  IGMP Snoping ON\n  IGMPv2 Fast Leave: ON\n  IGMPv3 Explicit Tracking: OFF\n"
               "  Link-local group suppression: OFF\n  Last member query interval: 1\n  Robustness Variable: 2\n"
               "  Querier Version: 3\n  Last Query Times: -" + age(5) + "s, -0s, -" + age(30) +
               "s\n  Group count: 1\n  Groups:\n    224.1.2.3, members: 52 (v2, -" + age(10) + "s), 60 (v3, -" + age(3) +
               "s), \n      v3 Explicit-Tracking info:        SrcIP: 10.0.0.1\n\n\n";
    };
    std::string got = out.substr(out.find("BD 10:"));
    EXPECT_TRUE(got == want(0) || got == want(1)) << got;
    qk_int32hash_tbl_destroy(qk_igmp_snoop_bd_table);
    qk_igmp_snoop_bd_table = nullptr;
    qk_int32_list_remove_entries(&m2.eht);
    qk_int32_list_remove_entries(&g.members);
    qk_int32_list_remove_entries(&bd.groups);
}

}  // namespace
