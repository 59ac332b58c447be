// The leaf-mode endpoint-group table and its stages, and the multicast groups
// with their IGMP query rounds on the virtual clock (each call of the round
// helper is one second).
#include <algorithm>
#include <cstring>

#include "config/qk_cfg_apply.h"
#include "epg_fixture.h"
#include "channel/qk_pc_table.h"
#include "leaf/qk_leaf_epg.h"
#include "pipeline/qk_sched_stats.h"
#include "porttable/qk_porttable_ops.h"
#include "qk_log.h"
#include "porttable/qk_port_features.h"

using namespace ft;

namespace {

TEST_F(Epg, LeafStagesPerPortKind)
{
    port(60, QK_PORT_TYPE_VIRT);
    port(61, QK_PORT_TYPE_VIRT)->useg_tbl = &h();
    port(20, QK_PORT_TYPE_PHYS);
    port(1040, QK_PORT_TYPE_PC);
    struct {
        uint32_t ltl;
        uint64_t mask;
        qk_port_pre_parse_fn fn;
    } cases[] = {
        {60, 0x18004801008ull, nullptr},
        {61, 0x1800480100cull, nullptr},
        {20, 0x1800480000aull, pre_parse},
        {1040, 0x1800480000aull, pre_parse},
    };
    for (auto &c : cases) {
        entry(c.ltl)->pre_parse_fn = pre_parse;
        ASSERT_EQ(qk_set_port_qwpa_stages(c.ltl), 0u);
        EXPECT_EQ(entry(c.ltl)->stage_mask, c.mask) << "ltl " << c.ltl;
        EXPECT_EQ(entry(c.ltl)->pre_parse_fn, c.fn) << "ltl " << c.ltl;
    }
    EXPECT_EQ(qk_set_port_qwpa_stages(1048), 4u);
    qk_porttable_ops.card_cp_type = [] { return 0u; };
    uint64_t before = entry(60)->stage_mask = 0x10006801008ull;
    EXPECT_EQ(qk_set_port_qwpa_stages(60), 4u) << "not in leaf mode";
    EXPECT_EQ(entry(60)->stage_mask, before);
}

TEST_F(Epg, PortsOfOneEncapsulationShareANode)
{
    port(60, QK_PORT_TYPE_VIRT);
    port(61, QK_PORT_TYPE_VIRT);
    port(62, QK_PORT_TYPE_VIRT);
    port(20, QK_PORT_TYPE_PHYS);
    ASSERT_EQ(qk_set_port_qwpa_epp_config(entry(60), tmpl(2, 5000, 300, {239, 129, 2, 3})), 1u);
    qk_qwpa_epgnode_t second = tmpl(2, 5000, 301, {239, 9, 9, 9});
    second.sw_mode = 2;
    ASSERT_EQ(qk_set_port_qwpa_epp_config(entry(61), second), 1u);
    qk_qwpa_epgnode_t *n = qk_epg_table_lookup(qk_epg_encapid(2, 5000));
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(entry(60)->epg_node, n);
    EXPECT_EQ(entry(61)->epg_node, n);
    EXPECT_EQ(n->seg_vlan, 301) << "the second attach updates the node";
    EXPECT_EQ(n->sw_mode, 2);
    const uint8_t group[4] = {239, 129, 2, 3}, mac[6] = {0x01, 0x00, 0x5e, 0x01, 0x02, 0x03};
    EXPECT_EQ(0, memcmp(&n->group_ip, group, 4)) << "but keeps its group";
    EXPECT_EQ(0, memcmp(n->group_mac, mac, 6));
    // A VLAN EPG with the same value is another entry.
    ASSERT_EQ(qk_set_port_qwpa_epp_config(entry(62), tmpl(1, 5000, 302)), 1u);
    EXPECT_NE(entry(62)->epg_node, n);
    EXPECT_EQ(qk_epg_table_count(), 2u);
    // VXLAN groups reserve the port's headroom; VLAN groups do not.
    std::vector<std::pair<uint32_t, uint32_t>> headroom{{60, 66}, {61, 66}};
    EXPECT_EQ(h().headroom, headroom);
    // Accessors and op 1129 read the port's group.
    uint32_t v = 0;
    ASSERT_EQ(qk_port_get_qwpa_encap_value(61, &v), 0);
    EXPECT_EQ(v, 5000u);
    ASSERT_EQ(qk_port_get_qwpa_encap_type(62, &v), 0);
    EXPECT_EQ(v, 1u);
    EXPECT_EQ(qk_port_get_qwpa_segment_group_ip(20, &v), -1);
    uint8_t info[QK_EPG_ENCAP_INFO_SIZE];
    ASSERT_EQ(qk_get_epg_encap_info(62, info), 0u);
    const uint8_t want[QK_EPG_ENCAP_INFO_SIZE] = {1, 0, 0, 0, 0x88, 0x13, 0, 0, 0};
    EXPECT_EQ(0, memcmp(info, want, sizeof want));
    static qk_qwpa_epgnode_t useg;
    useg = tmpl(2, 7, 0);
    qk_porttable_ops.get_useg_epg = [](qk_port_entry_t *e) { return e->ltl == 62 ? &useg : nullptr; };
    ASSERT_EQ(qk_get_epg_encap_info(62, info), 0u);
    EXPECT_EQ(info[0], 2);
    EXPECT_EQ(info[4], 7);
    EXPECT_EQ(info[8], 1) << "the micro-segmentation group answered";
    EXPECT_EQ(qk_get_epg_encap_info(20, info), 2u);

    // An uplink gets its stages and nothing else.
    ASSERT_EQ(qk_set_port_qwpa_epp_config(entry(20), tmpl(2, 6000, 1)), 1u);
    EXPECT_EQ(entry(20)->stage_mask, 0x1800480000aull);
    EXPECT_EQ(entry(20)->epg_node, nullptr);
    EXPECT_EQ(qk_epg_table_count(), 2u);
    EXPECT_EQ(qk_set_port_qwpa_epp_config(nullptr, tmpl(2, 1, 1)), 0u);
}

TEST_F(Epg, RemovedNodesLeaveNoPortPointingAtThem)
{
    port(60, QK_PORT_TYPE_VIRT);
    port(61, QK_PORT_TYPE_VIRT);
    port(62, QK_PORT_TYPE_VIRT);
    ASSERT_EQ(qk_set_port_qwpa_epp_config(entry(60), tmpl(1, 10, 10)), 1u);
    ASSERT_EQ(qk_set_port_qwpa_epp_config(entry(61), tmpl(1, 10, 10)), 1u);
    ASSERT_EQ(qk_set_port_qwpa_epp_config(entry(62), tmpl(1, 11, 11)), 1u);
    EXPECT_EQ(qk_qwpa_epg_node_remove(qk_epg_encapid(1, 12)), (uint32_t)-2);
    ASSERT_EQ(qk_qwpa_epg_node_remove(qk_epg_encapid(1, 10)), 0u);
    EXPECT_EQ(entry(60)->epg_node, nullptr);
    EXPECT_EQ(entry(61)->epg_node, nullptr);
    EXPECT_NE(entry(62)->epg_node, nullptr);
    uint8_t info[QK_EPG_ENCAP_INFO_SIZE];
    EXPECT_EQ(qk_get_epg_encap_info(60, info), 2u);
    ASSERT_EQ(qk_cleanup_epg_table(), 0u);
    EXPECT_EQ(entry(62)->epg_node, nullptr);
    EXPECT_EQ(qk_epg_table_count(), 0u);
    // The table stays usable after the clean-up.
    ASSERT_EQ(qk_set_port_qwpa_epp_config(entry(62), tmpl(1, 11, 11)), 1u);
    EXPECT_EQ(qk_epg_table_count(), 1u);
}

TEST_F(Epg, TheTableRefusesNodesPastItsSize)
{
    port(60, QK_PORT_TYPE_VIRT);
    for (uint32_t v = 1; v <= QK_EPG_TABLE_SIZE; v++)
        ASSERT_EQ(qk_set_port_qwpa_epp_config(entry(60), tmpl(2, v, 1)), 1u) << v;
    void *last = entry(60)->epg_node;
    const uint64_t failed = qk_sched_stats_get(QK_SS_UPDATES_NO_ALLOC);
    EXPECT_EQ(qk_set_port_qwpa_epp_config(entry(60), tmpl(2, QK_EPG_TABLE_SIZE + 1, 1)), 12u);
    EXPECT_EQ(entry(60)->epg_node, last) << "the port stays on its group";
    EXPECT_EQ(qk_sched_stats_get(QK_SS_UPDATES_NO_ALLOC), failed + 1) << "the failed allocation is counted";
    EXPECT_EQ(qk_epg_table_count(), QK_EPG_TABLE_SIZE);
    // An existing group is still updated.
    EXPECT_EQ(qk_set_port_qwpa_epp_config(entry(60), tmpl(2, 7, 9)), 1u);
}

// The dump's lines in the event log (module 2), whatever the debug flags.
TEST_F(Epg, DumpLines)
{
    static std::vector<uint8_t> area(0x400000 + 16);
    qk_log_set_buffer_ptr(area.data(), 0x400000);  // guard words at both ends
    ASSERT_EQ(qk_log_init(), 0u);
    qk_log_start(0);
    qk_log_clear();
    port(60, QK_PORT_TYPE_VIRT);
    port(61, QK_PORT_TYPE_VIRT);
    qk_qwpa_epgnode_t ns = tmpl(1, 300, 301);
    ns.sw_mode = 2;
    ASSERT_EQ(qk_set_port_qwpa_epp_config(entry(60), ns), 1u);
    ASSERT_EQ(qk_set_port_qwpa_epp_config(entry(61), tmpl(2, 8000, 302, {239, 1, 2, 3})), 1u);
    qk_log_clear();
    ASSERT_EQ(qk_opflex_dump_epg_table(0, nullptr), 0u);
    std::vector<std::string> lines;
    qk_log_entry_rec_t r{};
    r.cursor = ~0ull;
    while (qk_get_log_entry(0, &r) == 0)
        if (r.module == 2)
            lines.emplace_back(r.text);
    qk_log_set_buffer_ptr(nullptr, 0);
    std::vector<std::string> want = {
        "Opflex Epg table:\n",
        "--------------------\n",
        "EncapT    EncapV    SwMode    SegVlan   GroupIp           \n",
        "--------------------------------------------------\n",
        // Buckets in order: encapid 0x0100012c is bucket 300, 0x02001f40 bucket 3904.
        "VLAN      300       NS        301       0.0.0.0           \n",
        "VXLAN     8000      LS        302       239.1.2.3         \n",
        "--------------------------------------------------\n",
    };
    EXPECT_EQ(lines, want);
}

// ---- Multicast groups ----

constexpr uint32_t VTEP_IP = 0x0a000001;

uint32_t group(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    const uint8_t bytes[4] = {a, b, c, d};
    uint32_t g;
    memcpy(&g, bytes, 4);
    return g;
}

struct query {
    uint32_t tick, ltl, vlan, group;
};

class Mcast : public Epg {
  protected:
    static std::vector<query> &queries()
    {
        static std::vector<query> the;
        return the;
    }
    static uint32_t &tick()
    {
        static uint32_t the;
        return the;
    }
    void SetUp() override
    {
        Epg::SetUp();
        queries().clear();
        tick() = 0;
        qk_porttable_ops.leaf_vtep = [](uint32_t *ip, uint32_t *ltl, uint32_t *vlan) {
            *ip = VTEP_IP, *ltl = 70, *vlan = 4093;
            return 0;
        };
        qk_porttable_ops.l2mcast_query = [](uint32_t ltl, const void *, uint32_t vlan, uint32_t g) {
            queries().push_back({tick(), ltl, vlan, g});
        };
    }
    // The VTEP's vmknic (LTL 70) pinned to sub-group 1 of channel entry 0,
    // whose first member is uplink 22.
    void vtep_uplink()
    {
        port(70, QK_PORT_TYPE_VIRT)->pinned_sub_grp_id = 1;
        port(22, QK_PORT_TYPE_PHYS);
        qk_portchannel_table[0].sg_members[1][0] = 22;
    }
    static void ticks(uint32_t n)
    {
        static int token;
        for (uint32_t i = 0; i < n; i++) {
            tick()++;
            qk_vovad_epp_igmp_join_timer_helper(&token);
        }
    }
};

TEST_F(Mcast, OneJoinPerGroupAndOneLeaveAfterTheLastUser)
{
    uint32_t g = group(239, 1, 2, 3);
    qk_vovad_epp_mcast_meta_t meta0{};
    ASSERT_EQ(qk_vovad_epp_get_mcast_meta(0, &meta0), 0u);
    ASSERT_EQ(qk_vovad_epp_igmp_operation(g, 1), 0);
    ASSERT_EQ(qk_vovad_epp_igmp_operation(g, 1), 0);
    ASSERT_EQ(h().igmp.size(), 1u);
    std::array<uint32_t, 3> join{0, 0xef010203, VTEP_IP};
    EXPECT_EQ(h().igmp[0], join);
    ASSERT_NE(qk_vovad_epp_igmp_info(g), nullptr);
    EXPECT_EQ(qk_vovad_epp_igmp_info(g)->member_count, 2u);
    ASSERT_EQ(qk_vovad_epp_igmp_operation(g, -1), 0);
    EXPECT_EQ(h().igmp.size(), 1u);
    EXPECT_EQ(qk_vovad_epp_igmp_count(), 1u);
    ASSERT_EQ(qk_vovad_epp_igmp_operation(g, -1), 0);
    ASSERT_EQ(h().igmp.size(), 2u);
    std::array<uint32_t, 3> leave{1, 0xef010203, VTEP_IP};
    EXPECT_EQ(h().igmp[1], leave);
    EXPECT_EQ(qk_vovad_epp_igmp_count(), 0u);
    qk_vovad_epp_mcast_meta_t meta{};
    ASSERT_EQ(qk_vovad_epp_get_mcast_meta(0, &meta), 0u);
    EXPECT_EQ(meta.joined, meta0.joined + 1);
    EXPECT_EQ(meta.left, meta0.left + 1);
    // A leave for a group nobody joined: refused, nothing sent.
    EXPECT_EQ(qk_vovad_epp_igmp_operation(g, -1), -1);
    EXPECT_EQ(h().igmp.size(), 2u);
}

TEST_F(Mcast, QueryRoundsOnTicksThreeToThirteen)
{
    vtep_uplink();
    uint32_t g = group(239, 1, 2, 3);
    ASSERT_EQ(qk_vovad_epp_igmp_operation(g, 1), 0);
    ticks(20);
    std::vector<uint32_t> at;
    for (const query &q : queries()) {
        at.push_back(q.tick);
        EXPECT_EQ(q.ltl, 22u);
        EXPECT_EQ(q.vlan, 4093u);
        EXPECT_EQ(q.group, g);
    }
    EXPECT_EQ(at, (std::vector<uint32_t>{3, 5, 7, 9, 11, 13}));
    EXPECT_EQ(qk_vovad_epp_igmp_count(), 1u) << "done, but still listed";

    // A second start re-arms six rounds and resets the count to 1; the
    // general-query entry asks with group 0.
    queries().clear();
    tick() = 0;
    ASSERT_EQ(qk_vovad_epp_igmp_operation(g, 1), 0);
    EXPECT_EQ(qk_vovad_epp_igmp_info(g)->member_count, 2u);
    ASSERT_EQ(qk_vovad_epp_igmp_join_start(g), 0);
    EXPECT_EQ(qk_vovad_epp_igmp_info(g)->member_count, 1u);
    ASSERT_EQ(qk_vovad_epp_igmp_join_start(QK_EPP_GEN_QUERY_GROUP), 0);
    ticks(3);
    ASSERT_EQ(queries().size(), 2u);
    EXPECT_EQ(queries()[0].group, g);
    EXPECT_EQ(queries()[1].group, 0u);
    EXPECT_EQ(queries()[1].tick, 3u);
}

TEST_F(Mcast, RoundsWaitForTheVtepUplink)
{
    uint32_t g = group(239, 1, 2, 3);
    ASSERT_EQ(qk_vovad_epp_igmp_operation(g, 1), 0);
    ticks(5);
    EXPECT_TRUE(queries().empty());
    EXPECT_EQ(qk_vovad_epp_igmp_info(g)->joins_left, 6u) << "counters wait too";
    vtep_uplink();
    ticks(3);
    ASSERT_EQ(queries().size(), 1u);
    EXPECT_EQ(queries()[0].tick, 8u);
}

TEST_F(Mcast, GroupWalkAscendingAndTheJoinUpdate)
{
    uint32_t a = group(239, 1, 1, 1), b = group(225, 9, 9, 9), c = group(239, 0, 0, 7);
    for (uint32_t g : {a, b, c})
        ASSERT_EQ(qk_vovad_epp_igmp_operation(g, 1), 0);
    ASSERT_EQ(qk_vovad_epp_igmp_operation(b, 1), 0);
    ASSERT_EQ(qk_vovad_epp_igmp_join_start(QK_EPP_GEN_QUERY_GROUP), 0);
    std::vector<std::pair<uint32_t, uint32_t>> seen;
    qk_vovad_mcast_entry_t e{0, 0};
    while (qk_vovad_epp_get_next_mcast_entry(0, &e) == 0)
        seen.emplace_back(e.group, e.member_count);
    std::vector<uint32_t> keys{a, b, c, QK_EPP_GEN_QUERY_GROUP};
    std::sort(keys.begin(), keys.end());
    ASSERT_EQ(seen.size(), 4u);
    for (size_t i = 0; i < 4; i++)
        EXPECT_EQ(seen[i].first, keys[i]);
    EXPECT_EQ(qk_vovad_epp_get_next_mcast_entry(0, &e), 4u);
    h().igmp.clear();
    ASSERT_EQ(qk_vovad_epp_igmp_join_update(), 0u);
    EXPECT_EQ(h().igmp.size(), 4u);
}

TEST_F(Mcast, AJoinTheListCannotTakeIsNotCounted)
{
    qk_epp_mcast_addr_list_exit();
    qk_vovad_epp_mcast_meta_t before{}, after{};
    qk_vovad_epp_get_mcast_meta(0, &before);
    EXPECT_EQ(qk_vovad_epp_igmp_operation(group(239, 1, 2, 3), 1), -1);
    qk_vovad_epp_get_mcast_meta(0, &after);
    EXPECT_EQ(after.joined, before.joined);
    EXPECT_TRUE(h().igmp.empty()) << "no join the host could never leave";
    ASSERT_EQ(qk_epp_mcast_addr_list_init(), 0u);
}

}  // namespace
