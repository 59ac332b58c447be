// Leaf-mode flood membership of endpoint groups: the bridge-domain flood list
// and context a port is listed under, and the flood multicast group counts
// that follow it through applies, moves and destruction.
#include <gtest/gtest.h>

#include <cstring>

#include "bridge/qk_bd.h"
#include "config/qk_cfg_apply.h"
#include "flood_fixture.h"
#include "leaf/qk_leaf.h"
#include "leaf/qk_leaf_epg.h"
#include "porttable/qk_port_features.h"

namespace {

constexpr uint32_t HWBD = 77;
constexpr uint32_t SWBD = 300;
constexpr uint16_t VLAN = 300;       // has domain HWBD
constexpr uint16_t BARE_VLAN = 301;  // has no valid domain

uint32_t group(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    const uint8_t bytes[4] = {a, b, c, d};
    uint32_t g;
    memcpy(&g, bytes, 4);
    return g;
}
const uint32_t G1 = group(239, 1, 1, 1), G2 = group(239, 2, 2, 2);

qk_qwpa_epgnode_t node(uint32_t type, uint32_t value, uint16_t vlan, uint32_t gipo = 0)
{
    qk_qwpa_epgnode_t n{};
    n.encap_type = type;
    n.encap_value = value;
    n.seg_vlan = vlan;
    n.group_ip = gipo;
    return n;
}

class EpgFlood : public flood::Fixture {
  protected:
    void SetUp() override
    {
        flood::Fixture::SetUp();
        ASSERT_EQ(qk_bd_table_alloc(), 0u);
        qk_leaf_init();
        ASSERT_EQ(qk_qwpa_epg_table_init(), 0u);
        qk_bd_table[HWBD].valid = 1;
        qk_bd_table[HWBD].swbd = SWBD;
        qk_vlan_hwbd_table[VLAN] = HWBD;
        qk_pvlan_table[VLAN].primary = VLAN;
        port(60, QK_PORT_TYPE_VIRT);
        port(61, QK_PORT_TYPE_VIRT);
    }
    void TearDown() override
    {
        qk_vlan_hwbd_table[VLAN] = 0;
        qk_pvlan_table[VLAN].primary = 0;
        entry(60)->epg_node = entry(61)->epg_node = nullptr;
        qk_qwpa_epg_table_exit();
        qk_leaf_exit();
        qk_bd_table_free();
        flood::Fixture::TearDown();
    }
    // Moves the port to n as the port table does: flooding first, then the
    // port's node.
    static void move(uint32_t ltl, qk_qwpa_epgnode_t *n)
    {
        qk_vovad_update_flooding(ltl, n);
        entry(ltl)->epg_node = n;
    }
    static int32_t members(uint32_t md, const qk_qwpa_epgnode_t &n)
    {
        return qk_pixm_count_list_entry(md, qk_epg_encapid(n.encap_type, n.encap_value));
    }
    static bool listed(uint32_t ltl, uint32_t md, const qk_qwpa_epgnode_t &n)
    {
        qk_int32_list_t *l = qk_pixm_get_md_list(md, qk_epg_encapid(n.encap_type, n.encap_value));
        return l && qk_int32_list_find(l, ltl) == 1;
    }
    // Ports counted into the group; 0 when it is not joined.
    static uint32_t count(uint32_t g)
    {
        qk_vovad_igmp_info_t *i = qk_vovad_epp_igmp_info(g);
        return i ? i->member_count : 0;
    }
};

TEST_F(EpgFlood, ApplyingAnEpgListsThePortOnceAndJoinsItsGroupOnce)
{
    // Through the port table's apply: the leaf start installed the call.
    qk_qwpa_epgnode_t a = node(QK_EPG_ENCAP_VXLAN, 5000, VLAN, G1);
    ASSERT_EQ(qk_set_port_qwpa_epp_config(entry(60), a), 1u);
    const uint32_t md = QK_MD_FIRST_LTL + HWBD;
    EXPECT_TRUE(listed(60, md, a));
    EXPECT_EQ(count(G1), 1u);
    EXPECT_EQ(entry(60)->native_vlan, VLAN);
    EXPECT_EQ(entry(60)->access_hw_bd, HWBD);
    EXPECT_EQ(entry(60)->access_seg_id, SWBD);

    // The same EPG again: still one member, the group not joined twice.
    ASSERT_EQ(qk_set_port_qwpa_epp_config(entry(60), a), 1u);
    EXPECT_EQ(members(md, a), 1);
    EXPECT_EQ(count(G1), 1u);

    // A second port of the group counts in.
    ASSERT_EQ(qk_set_port_qwpa_epp_config(entry(61), a), 1u);
    EXPECT_EQ(members(md, a), 2);
    EXPECT_EQ(count(G1), 2u);
}

TEST_F(EpgFlood, NewFloodGroupOfAVxlanEpgMovesTheReference)
{
    qk_qwpa_epgnode_t a = node(QK_EPG_ENCAP_VXLAN, 5000, VLAN, G1), b = a;
    b.group_ip = G2;
    move(60, &a);
    move(61, &a);
    ASSERT_EQ(count(G1), 2u);
    move(60, &b);
    const uint32_t md = QK_MD_FIRST_LTL + HWBD;
    EXPECT_TRUE(listed(60, md, b));
    EXPECT_EQ(members(md, b), 2);
    EXPECT_EQ(count(G1), 1u);
    EXPECT_EQ(count(G2), 1u);
    move(61, &b);
    EXPECT_EQ(count(G1), 0u) << "left after its last port";
    EXPECT_EQ(count(G2), 2u);
}

TEST_F(EpgFlood, NewFloodGroupOfAVlanEpgIsNoChange)
{
    qk_qwpa_epgnode_t a = node(QK_EPG_ENCAP_VLAN, 200, VLAN, G1), b = a;
    b.group_ip = G2;
    move(60, &a);
    EXPECT_EQ(count(G1), 0u) << "VLAN groups join no flood group";
    move(60, &b);
    EXPECT_TRUE(listed(60, QK_MD_FIRST_LTL + HWBD, b));
    EXPECT_EQ(count(G1), 0u);
    EXPECT_EQ(count(G2), 0u);
    // Leaving a VLAN group drops no reference another group holds.
    qk_qwpa_epgnode_t x = node(QK_EPG_ENCAP_VXLAN, 6000, VLAN, G2);
    move(61, &x);
    move(60, &x);
    EXPECT_EQ(count(G2), 2u);
}

TEST_F(EpgFlood, FloodIdentityComparison)
{
    const qk_qwpa_epgnode_t base = node(QK_EPG_ENCAP_VXLAN, 5000, VLAN, G1);
    struct {
        const char *what;
        qk_qwpa_epgnode_t other;
        uint32_t changed;
    } cases[] = {
        {"same", base, 0},
        {"VLAN", node(QK_EPG_ENCAP_VXLAN, 5000, BARE_VLAN, G1), 1},
        {"type", node(QK_EPG_ENCAP_VLAN, 5000, VLAN, G1), 1},
        {"value", node(QK_EPG_ENCAP_VXLAN, 5001, VLAN, G1), 1},
        {"VXLAN group", node(QK_EPG_ENCAP_VXLAN, 5000, VLAN, G2), 1},
    };
    for (auto &c : cases)
        EXPECT_EQ(qk_epg_flood_changed(&base, &c.other), c.changed) << c.what;
    qk_qwpa_epgnode_t v1 = node(QK_EPG_ENCAP_VLAN, 200, VLAN, G1), v2 = node(QK_EPG_ENCAP_VLAN, 200, VLAN, G2);
    EXPECT_EQ(qk_epg_flood_changed(&v1, &v2), 0u) << "VLAN group address";
}

TEST_F(EpgFlood, MovingToAnotherEpgLeavesTheOldListAndGroup)
{
    qk_qwpa_epgnode_t a = node(QK_EPG_ENCAP_VXLAN, 5000, VLAN, G1);
    qk_qwpa_epgnode_t b = node(QK_EPG_ENCAP_VXLAN, 5001, BARE_VLAN, G2);
    move(60, &a);
    move(60, &b);
    EXPECT_FALSE(listed(60, QK_MD_FIRST_LTL + HWBD, a));
    // A VLAN without a valid domain lists the port under domain 0.
    EXPECT_TRUE(listed(60, QK_MD_FIRST_LTL, b));
    EXPECT_EQ(entry(60)->native_vlan, BARE_VLAN);
    EXPECT_EQ(entry(60)->access_hw_bd, 0u);
    EXPECT_EQ(entry(60)->access_seg_id, 0u);
    EXPECT_EQ(count(G1), 0u);
    EXPECT_EQ(count(G2), 1u);

    qk_vovad_remove_flooding(60);
    EXPECT_EQ(members(QK_MD_FIRST_LTL, b), 0);
    EXPECT_EQ(count(G2), 0u);
    qk_vovad_remove_flooding(60);  // not a member any more: nothing dropped
    qk_vovad_remove_flooding(1048);
    qk_vovad_remove_flooding(62);  // no port
    EXPECT_EQ(count(G2), 0u);
}

TEST_F(EpgFlood, DestroyDropsTheReferenceOfAMemberOnly)
{
    qk_qwpa_epgnode_t a = node(QK_EPG_ENCAP_VXLAN, 5000, VLAN, G1);
    move(60, &a);
    move(61, &a);
    ASSERT_EQ(count(G1), 2u);

    // Port 61 claims the group but is not in its list.
    qk_vovad_remove_flooding(61);
    entry(61)->epg_node = &a;
    ASSERT_EQ(count(G1), 1u);
    EXPECT_EQ(qk_vovad_decrement_igmp_ref_count_if_needed(61 | QK_PORT_KEY_PRIV), -1);
    EXPECT_EQ(count(G1), 1u);

    // The member: counted out, its list entry left for the domain removal.
    EXPECT_EQ(qk_vovad_decrement_igmp_ref_count_if_needed(60 | QK_PORT_KEY_PRIV), 0);
    EXPECT_EQ(count(G1), 0u);
    EXPECT_TRUE(listed(60, QK_MD_FIRST_LTL + HWBD, a));

    for (uint32_t key : {0u, 1048u, 1049u, 62u})
        EXPECT_EQ(qk_vovad_decrement_igmp_ref_count_if_needed(key), -1) << key;
    for (uint32_t key : {0u, 1049u})
        EXPECT_EQ(qk_vovad_decrement_igmp_ref_count(key), -1) << key;
}

}  // namespace
