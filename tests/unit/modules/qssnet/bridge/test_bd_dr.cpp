// Designated receivers: election, re-validation on port changes, the
// heartbeat LTL of the control VLAN, notification 50 in VDP VLANs, and the
// agent's operations 590 and 591.
#include <gtest/gtest.h>

#include <cstring>

#include <hsw/qk_ltl.h>
#include <vector>

#include "agent/qk_dpa_ops.h"
#include "bridge/qk_bd.h"
#include "ltl/qk_pixmtable.h"
#include "bridge_env.h"

namespace {

std::vector<qk_dr_port_change_notif> g_dr_notes;

void dr_listener(const void *p)
{
    qk_dr_port_change_notif n;
    memcpy(&n, p, sizeof(n));
    g_dr_notes.push_back(n);
}

constexpr uint32_t VLAN = 100;
constexpr uint32_t UP1 = 18, UP2 = 19, UP3 = 20, PC1 = 1040, PC2 = 1041, VETH = 60;

class Dr : public ::testing::Test {
protected:
    void SetUp() override
    {
        bt::up();
        g_dr_notes.clear();
        qk_dp_register_notification(50, dr_listener, 0);
        bmp4096_init(&vdp_vlans_bmp);
        ltl_hb_bd = ltl_hb = 0xffffffffu;
        bd = bt::vlan_bd(VLAN, 1000);
        ASSERT_NE(bd, 0u);
    }
    void TearDown() override
    {
        qk_dp_unregister_notification(50, dr_listener);
        bt::down();
    }
    // A member port forwarding on the VLAN (uplinks up with a device).
    void member(uint32_t ltl, bool fwd = true)
    {
        bt::port &p = bt::ports(ltl);
        p.valid = true;
        p.fwd[VLAN] = fwd ? 1 : 0;
        if (qk_ltl_is_pc(ltl) && p.pc_members.empty())
            p.pc_members = {30};
        uint32_t l = ltl;
        ASSERT_EQ(qk_add_bd_port(bd, &l), 0u);
    }
    uint32_t dr() { return qk_bd_get_dr_port(qk_bd_ptr(bd)); }

    uint32_t bd = 0;
};

TEST_F(Dr, ElectionPrefersTheLowestPlainChannelThenASpanChannelThenTheLastUplink)
{
    struct Case {
        const char *what;
        std::vector<uint32_t> uplinks, channels, span;
        uint32_t want;
    } cases[] = {
        {"two uplinks: the higher", {UP1, UP2}, {}, {}, UP2},
        {"a channel beats uplinks", {UP1, UP2}, {PC2}, {}, PC2},
        {"lowest plain channel", {UP1}, {PC1, PC2}, {}, PC1},
        {"plain channel beats a SPAN one", {UP1}, {PC1, PC2}, {PC1}, PC2},
        {"a SPAN channel beats uplinks", {UP1, UP2}, {PC1}, {PC1}, PC1},
        {"nothing forwards", {}, {}, {}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        bt::reset_ports();
        qk_pixm_clear_all_list_entry(QK_BD_FLOOD_LTL_BASE + bd);
        __atomic_store_n(&qk_bd_ptr(bd)->dr_port, 0u, __ATOMIC_RELAXED);
        for (uint32_t u : c.uplinks)
            member(u);
        for (uint32_t p : c.channels)
            member(p);
        for (uint32_t s : c.span)
            bt::ports(s).span_dest = true;
        member(UP3, false);  // a member that does not forward never counts
        qk_set_bd_dr_port(bd, 1, c.uplinks.empty() ? UP3 : c.uplinks[0]);
        EXPECT_EQ(dr(), c.want);
    }
}

// A channel elected DR makes the virtual ports (and tunnel ports) of the
// domain's VLAN, pinned to no channel or to this one, announce their MACs.
TEST_F(Dr, AChannelElectedMakesThePortsOfItsVlanAnnounceTheirMacs)
{
    struct {
        uint32_t ltl, vlan, pinned;
        bool announces;
    } ports[] = {
        {10, VLAN, 0, true},           // control tunnel port
        {50, VLAN, 0, true},           // unpinned
        {51, VLAN, PC1, true},         // pinned to the new DR
        {52, VLAN, PC2, false},        // pinned to another channel
        {53, VLAN + 1, 0, false},      // another VLAN
        {54, VLAN, 21, true},          // pinned to a member of the new DR
        {55, VLAN, 22, false},         // pinned to a member of another channel
        {56, VLAN, 23, true},          // pinned to an uplink of no channel
        {1039, VLAN, 0, true},         // the last virtual port
    };
    bt::ports(21).pc_ltl = PC1;
    bt::ports(22).pc_ltl = PC2;
    for (auto &p : ports) {
        bt::ports(p.ltl).valid = true;
        bt::ports(p.ltl).native_vlan = p.vlan;
        bt::ports(p.ltl).pinned = p.pinned;
    }
    member(UP1);
    member(PC1);
    bt::pin_calls().clear();
    qk_set_bd_dr_port(bd, 1, PC1);
    ASSERT_EQ(dr(), PC1);
    std::vector<std::string> want;
    for (auto &p : ports)
        if (p.announces)
            want.push_back("macmove " + std::to_string(p.ltl));
    std::vector<std::string> got;
    for (const std::string &c : bt::pin_calls())
        if (c.rfind("macmove ", 0) == 0)
            got.push_back(c);
    EXPECT_EQ(got, want);
    // An uplink elected announces nothing.
    bt::pin_calls().clear();
    uint32_t l = PC1;
    qk_remove_bd_port(bd, &l);
    EXPECT_EQ(dr(), UP1);
    for (const std::string &c : bt::pin_calls())
        EXPECT_NE(c.rfind("macmove ", 0), 0u) << c;
}

TEST_F(Dr, StateChangesKeepOrMoveTheDr)
{
    member(UP1);
    member(UP2);
    qk_set_bd_dr_port(bd, 1, UP1);
    ASSERT_EQ(dr(), UP2);
    // Another uplink coming up does not take over.
    member(UP3);
    qk_set_bd_dr_port(bd, 1, UP3);
    EXPECT_EQ(dr(), UP2);
    // The DR going down elects another port, never itself.
    bt::ports(UP2).fwd[VLAN] = 0;
    qk_set_bd_dr_port(bd, 0, UP2);
    EXPECT_EQ(dr(), UP3);
    // A channel coming up always wins over an uplink DR.
    member(PC1);
    qk_set_bd_dr_port(bd, 1, PC1);
    EXPECT_EQ(dr(), PC1);
    // A non-DR port going down while the DR is sane changes nothing.
    qk_set_bd_dr_port(bd, 0, UP1);
    EXPECT_EQ(dr(), PC1);
    // The channel becoming a SPAN destination fails its next check.
    bt::ports(PC1).span_dest = true;
    EXPECT_EQ(qk_bd_dr_sanity_check(PC1, VLAN), 0u);
    qk_set_bd_dr_port(bd, 1, PC1);
    EXPECT_EQ(dr(), PC1);  // still the only channel: elected as the fallback
    // The DR leaving the domain runs the election without it.
    uint32_t l = PC1;
    ASSERT_EQ(qk_remove_bd_port(bd, &l), 0u);
    EXPECT_EQ(dr(), UP3);
}

TEST_F(Dr, SanityChecksOfAnUplinkDr)
{
    member(UP1);
    EXPECT_EQ(qk_bd_dr_sanity_check(UP1, VLAN), 1u);
    struct Case {
        const char *what;
        void (*spoil)(bt::port &);
    } cases[] = {
        {"link down", [](bt::port &p) { p.link = 0; }},
        {"no device", [](bt::port &p) { p.device = false; }},
        {"channel member", [](bt::port &p) { p.pc_ltl = PC1; }},
        {"not forwarding", [](bt::port &p) { p.fwd[VLAN] = 0; }},
        {"no entry", [](bt::port &p) { p.valid = false; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        bt::port saved = bt::ports(UP1);
        c.spoil(bt::ports(UP1));
        EXPECT_EQ(qk_bd_dr_sanity_check(UP1, VLAN), 0u);
        bt::ports(UP1) = saved;
    }
    // In the packet VLAN the first usable in-band uplink must be the DR.
    bt::set_packet_vlan(VLAN, UP2);
    EXPECT_EQ(qk_bd_dr_sanity_check(UP1, VLAN), 0u);
    qk_set_bd_dr_port(bd, 1, UP1);
    EXPECT_EQ(dr(), UP2);
}

TEST_F(Dr, VdpVlansAreToldEveryElectionAndTheControlVlanMovesTheHeartbeat)
{
    // The VLAN set as the agent sends it: the size word 512, then VLAN 100
    // as bit 0x08 of byte 12.
    uint8_t set[516] = {0x00, 0x02, 0x00, 0x00};
    set[4 + 12] = 0x08;
    uint32_t n = sizeof set;
    ASSERT_EQ(qk_set_orlen_vdp_vlans(0, set, &n), 0u);
    bt::set_control_vlan(VLAN);
    member(UP1);
    qk_set_bd_dr_port(bd, 1, UP1);
    ASSERT_EQ(g_dr_notes.size(), 1u);
    EXPECT_EQ(g_dr_notes[0].vlan, VLAN);
    EXPECT_EQ(g_dr_notes[0].dr_ltl, UP1);
    EXPECT_EQ(update_hb_ltl_bd(0), UP1);
    EXPECT_EQ(update_hb_ltl_card(0), UP1);
    bt::ports(UP1).fwd[VLAN] = 0;
    qk_set_bd_dr_port(bd, 0, UP1);
    ASSERT_EQ(g_dr_notes.size(), 2u);
    EXPECT_EQ(g_dr_notes[1].dr_ltl, 0u);
    EXPECT_EQ(dr(), 0u);
}

TEST_F(Dr, PortRerunsFollowAccessAndTrunkVlans)
{
    // An uplink in trunk mode with VLAN 100 forwarding on its trunk bitmap.
    bt::port &u = bt::ports(UP1);
    u.mode = QK_PORT_MODE_TRUNK;
    u.trunk = {VLAN};
    member(UP1);
    qk_add_bd_dr_port(UP1);
    EXPECT_EQ(dr(), UP1);
    // An access port whose native VLAN is 100 going down re-elects.
    bt::port &a = bt::ports(UP2);
    a.mode = QK_PORT_MODE_ACCESS;
    a.native_vlan = VLAN;
    member(UP2);
    bt::ports(UP1).fwd[VLAN] = 0;
    qk_cleanup_bd_dr_port(UP1);  // trunk ports pass state 1: the sanity check fails
    EXPECT_EQ(dr(), UP2);
    EXPECT_EQ(qk_get_dr_port(VLAN), UP2);
    EXPECT_EQ(qk_get_dr_port(0), 0u);
    EXPECT_EQ(qk_get_dr_port(4095), 0u);
}

TEST_F(Dr, AgentOperations)
{
    uint32_t v = 777;
    EXPECT_EQ(qk_set_bd_dr(bd, &v), 0u);  // stored without any check
    EXPECT_EQ(dr(), 777u);
    EXPECT_EQ(qk_set_bd_dr(4000, &v), 4u);
    EXPECT_EQ(qk_set_bd_dr(bd, nullptr), 2u);
    member(UP1);
    v = UP1;
    qk_set_bd_dr(bd, &v);
    uint32_t ok = 9;
    EXPECT_EQ(qk_bd_check_dr_sanity(bd, &ok), 0u);
    EXPECT_EQ(ok, 1u);
    bt::ports(UP1).link = 0;
    EXPECT_EQ(qk_bd_check_dr_sanity(bd, &ok), 0u);
    EXPECT_EQ(ok, 0u);
    EXPECT_EQ(qk_bd_check_dr_sanity(4000, &ok), 4u);
    EXPECT_EQ(qk_bd_check_dr_sanity(bd, nullptr), 2u);
    // A set shorter than the whole record is refused.
    uint8_t bits[516] = {0x00, 0x02};
    uint32_t n = 512;
    EXPECT_EQ(qk_set_orlen_vdp_vlans(0, bits, &n), 2u);
}

}  // namespace
