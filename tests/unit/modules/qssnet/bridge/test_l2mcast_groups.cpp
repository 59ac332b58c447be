// The domains' multicast group tables: set, replace and delete a group with
// its LTL and members, the pool's limit, the walk of a VLAN's groups, the
// VLAN-list configuration, snooping off and on, and the reconnect's replay.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "l2mcast_fixture.h"

namespace {

TEST_F(Igmp, SetGroupReplacesMembersKeepsItsLtlAndAddsTheRouterPort)
{
    ASSERT_EQ(set_group(100, G1, {60, 61, 62}), 0u);
    uint32_t ltl = ltl_of(G1);
    EXPECT_GE(ltl, QK_MD_FIRST_DYN_LTL);
    EXPECT_EQ(members(ltl), (std::vector<uint32_t>{60, 61, 62}));
    EXPECT_EQ(lookup(G1, bd), ltl);

    ASSERT_EQ(set_group(100, 0, {20}), 0u);  // default group: router port 20
    ASSERT_EQ(set_group(100, G1, {63, 64, 65}), 0u);
    EXPECT_EQ(ltl_of(G1), ltl);
    EXPECT_EQ(members(ltl), (std::vector<uint32_t>{20, 63, 64, 65}));

    // Size short of the members, and a source-specific delete: nothing changes.
    EXPECT_EQ(set_group(100, G1, {66}, 0, -1), 1u);
    EXPECT_EQ(set_group(100, G1, {}, 1), 0u);
    EXPECT_EQ(ltl_of(G1), ltl);
    // A plain delete frees the LTL.
    uint32_t in_use = qk_pixm_dyn_ltls_in_use();
    EXPECT_EQ(set_group(100, G1, {}), 0u);
    EXPECT_EQ(ltl_of(G1), 0u);
    EXPECT_EQ(qk_pixm_dyn_ltls_in_use(), in_use - 1);
    EXPECT_EQ(set_group(999, G1, {60}), 1u);  // unknown software BD
}

TEST_F(Igmp, FullPoolFreesTheGroupsLtlAndRefuses)
{
    // The group pool (13396 and the rest of its last page) runs out before
    // the dynamic LTLs (13716) do.
    const uint32_t ltls = QK_MD_LAST_LTL - QK_MD_FIRST_DYN_LTL + 1;
    uint32_t added = 0;
    while (added < ltls && set_group(100, 0xe8000000 + added + 1, {60}) == 0)
        added++;
    EXPECT_GE(added, QK_L2MCAST_POOL_MAX);
    ASSERT_LT(added, ltls);
    EXPECT_EQ(qk_pixm_dyn_ltls_in_use(), added);
    EXPECT_EQ(set_group(100, 0xe9000000, {60}), 1u);
    EXPECT_EQ(qk_pixm_dyn_ltls_in_use(), added);
    EXPECT_EQ(qk_l2mcast_cleanup(0), 0u);
    EXPECT_EQ(qk_pixm_dyn_ltls_in_use(), 0u);
}

TEST_F(Igmp, DeleteGroupsWalkGroupsAndVlanListConfig)
{
    for (uint32_t g : {G1, G2, 0xef000010u, 0xe1000001u, 0xe0000fffu})
        ASSERT_EQ(set_group(100, g, {60}), 0u);
    ASSERT_EQ(set_group(100, 0, {20}), 0u);
    // Every non-zero group exactly once, then 3.
    std::vector<uint32_t> seen;
    uint32_t g = 0;
    while (qk_get_next_vlan_v4_group(10, &g) == 0)
        seen.push_back(g);
    EXPECT_EQ(g, 0u);
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<uint32_t>{0xe0000fff, 0xe1000001, 0xef000010, G1, G2}));

    // 915: of two groups only the first exists: freed, status 1.
    uint32_t del[3] = {2, G1, 0xef0000ff};
    uint32_t count = sizeof(del);
    EXPECT_EQ(qk_l2mcast_del_groups(100, del, &count), 1u);
    EXPECT_EQ(ltl_of(G1), 0u);
    count = 8;  // short of the second group
    EXPECT_EQ(qk_l2mcast_del_groups(100, del, &count), 1u);

    // 365: the agent's VLAN set (size word 512, then VLAN n in bit
    // 0x80 >> n % 8 of byte n / 8): VLAN 10 has a domain, VLAN 20 none;
    // only bit 10 stays.
    uint8_t set[QK_L2MCAST_VLAN_BITMAP] = {0x00, 0x02, 0x00, 0x00};
    set[4 + 1] = 0x20;  // VLAN 10
    set[4 + 2] = 0x08;  // VLAN 20
    count = sizeof(set);
    uint32_t off = 0;
    ASSERT_EQ(qk_l2mcast_config(10, &off), 0u);
    EXPECT_EQ(qk_l2mcast_config_list(1, set, &count), 0u);
    EXPECT_EQ(set[4 + 1], 0x20);
    EXPECT_EQ(set[4 + 2], 0);
    uint32_t state = 0;
    ASSERT_EQ(qk_l2mcast_get_config(10, &state), 0u);
    EXPECT_EQ(state, 1u) << "VLAN 10 took the setting";
    count = 512;
    EXPECT_EQ(qk_l2mcast_config_list(1, set, &count), 2u);
}

TEST_F(Igmp, GlobalOffThenOnKeepsTablesAndReconnectFreesStaleGroups)
{
    ASSERT_EQ(set_group(100, G1, {60}), 0u);
    uint32_t off = 0, on = 1;
    qk_l2mcast_global_config(0, &off);
    qk_l2mcast_global_config(0, &on);
    EXPECT_EQ(ltl_of(G1), 0u);
    EXPECT_EQ(qk_pixm_dyn_ltls_in_use(), 0u);
    ASSERT_EQ(set_group(100, G1, {60}), 0u);
    ASSERT_EQ(set_group(100, G2, {61}), 0u);
    uint32_t l1 = ltl_of(G1);

    EXPECT_EQ(qk_l2mcast_mod_ins_start(0), 0u);
    ASSERT_EQ(set_group(100, G1, {62}), 0u);  // replayed
    EXPECT_EQ(qk_l2mcast_reconnect_end(0), 0u);
    EXPECT_EQ(ltl_of(G1), l1);
    EXPECT_EQ(ltl_of(G2), 0u);
    EXPECT_EQ(qk_pixm_dyn_ltls_in_use(), 1u);

    // The VXLAN code's single delete tells the agent (notification 48).
    EXPECT_EQ(qk_l2mcast_del_group(100, G1), 0);
    ASSERT_EQ(g_notes[48].size(), 1u);
    uint32_t p[2];
    memcpy(p, g_notes[48][0].data(), 8);
    EXPECT_EQ(p[0], 100u);
    EXPECT_EQ(p[1], G1);
    EXPECT_EQ(qk_l2mcast_del_group(100, G1), 0);
    EXPECT_EQ(g_notes[48].size(), 1u);
}

}  // namespace
