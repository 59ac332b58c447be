// Segment domains: mode and feature with notification 41, group join and
// leave requests (notification 28) following ports and mappings, sequence
// numbers and queries; and VDP provisioning of segment domains on VLANs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <hsw/qk_ltl.h>

#include "agent/qk_dpa_ops.h"
#include "bridge/qk_bd.h"
#include "bridge_env.h"
#include "overlay/qk_overlay.h"

namespace {

std::vector<std::string> g_events;  // "41", "join G", "leave G"

bool g_note41 = true;
void on41(const void *)
{
    if (g_note41)
        g_events.push_back("41");
}
void on28(const void *p)
{
    qk_lisp_igmp_req r;
    memcpy(&r, p, sizeof(r));
    g_events.push_back(std::string(r.operation == 0 ? "join " : "leave ") + std::to_string(r.group));
}

constexpr uint32_t G = 0x0a0000ef;  // 239.0.0.10 in network order

class Seg : public ::testing::Test {
protected:
    void SetUp() override
    {
        bt::up();
        g_events.clear();
        g_note41 = true;
        qk_dp_register_notification(41, on41, 0);
        qk_dp_register_notification(28, on28, 0);
    }
    void TearDown() override
    {
        qk_dp_unregister_notification(41, on41);
        qk_dp_unregister_notification(28, on28);
        bt::down();
    }
    uint32_t seg(uint32_t id, uint32_t swbd, uint8_t mode, uint8_t features, uint32_t group = 0, uint32_t encap = 0)
    {
        qk_bd_info info = {};
        info.vdc = 1;
        info.swbd = swbd;
        info.seg_id = id;
        info.group = group;
        info.encap_mode = encap;
        info.bd_type = QK_BD_TYPE_SEGMENT;
        info.vxlan_mode = mode;
        info.feature_flags = features;
        snprintf(info.name, sizeof(info.name), "seg-%u", id);
        EXPECT_EQ(qk_create_bd(0, &info), 0u);
        return info.hwbd;
    }
    void add(uint32_t hwbd, uint32_t ltl)
    {
        bt::ports(ltl).valid = true;
        ASSERT_EQ(qk_add_bd_port(hwbd, &ltl), 0u);
    }
    void remove(uint32_t hwbd, uint32_t ltl) { ASSERT_EQ(qk_remove_bd_port(hwbd, &ltl), 0u); }
    static std::string join() { return "join " + std::to_string(G); }
    static std::string leave() { return "leave " + std::to_string(G); }
};

TEST_F(Seg, Notification41OnlyWhenTheLastMacDistributionDomainGoes)
{
    uint32_t a = seg(100, 10, 1, QK_BD_FEATURE_MACDISTR);
    uint32_t b = seg(101, 11, 1, QK_BD_FEATURE_MACDISTR);
    uint8_t found = 0;
    qk_find_macdistr_vxlan(0, &found);
    EXPECT_EQ(found, 1);
    uint8_t none = 0;
    ASSERT_EQ(qk_set_vxlan_segment_feature(a, &none), 0u);  // one still left
    EXPECT_TRUE(g_events.empty());
    uint8_t mcast = 0;
    ASSERT_EQ(qk_set_vxlan_segment_mode(b, &mcast), 0u);  // back to multicast clears the feature
    EXPECT_EQ(g_events, (std::vector<std::string>{"41"}));
    uint8_t f = 9;
    qk_get_vxlan_segment_feature(b, &f);
    EXPECT_EQ(f, 0);
    qk_find_macdistr_vxlan(0, &found);
    EXPECT_EQ(found, 0);
    qk_find_unicast_vxlan(0, &found);
    EXPECT_EQ(found, 1);  // a: unicast without distribution

    // Destroying the last distribution domain tells the agent once.
    g_events.clear();
    uint32_t c = seg(102, 12, 1, QK_BD_FEATURE_MACDISTR);
    uint32_t creator = 0;
    ASSERT_EQ(qk_destroy_hwbd(c, &creator), 0u);
    EXPECT_EQ(g_events, (std::vector<std::string>{"41"}));
    EXPECT_EQ(qk_set_vxlan_segment_mode(bt::vlan_bd(30, 30), &mcast), 4u);
    EXPECT_EQ(qk_set_vxlan_segment_mode(a, nullptr), 2u);
}

TEST_F(Seg, GroupJoinAndLeaveFollowPortsAndMappings)
{
    g_note41 = false;
    uint32_t a = seg(200, 20, 0, 0, G);
    uint32_t b = seg(201, 21, 0, 0, G);  // same group, never a port
    add(a, 60);
    EXPECT_EQ(g_events, (std::vector<std::string>{join()}));
    EXPECT_TRUE(bt::join_listed(a));
    add(a, 61);  // the join is sent on every call that finds a user
    EXPECT_EQ(g_events.size(), 2u);
    g_events.clear();
    remove(a, 61);
    EXPECT_TRUE(g_events.empty());  // a still has port 60
    // b, to which no port was ever added, counts all ones: it keeps the group.
    remove(a, 60);
    EXPECT_TRUE(g_events.empty());
    add(a, 60);
    add(b, 64);
    remove(b, 64);
    g_events.clear();
    // b maps a VLAN on a virtual port: the group stays when a's last port goes.
    bt::ports(70).valid = true;
    bt::ports(70).vxlan_map = {{5, 21}};
    remove(a, 60);
    EXPECT_TRUE(g_events.empty());
    EXPECT_EQ(qk_vlan_vxlan_bd_has_mapping(qk_bd_ptr(b)), 5u);
    bt::ports(70).vxlan_map.clear();
    add(a, 60);
    g_events.clear();
    remove(a, 60);
    EXPECT_EQ(g_events, (std::vector<std::string>{leave()}));
    EXPECT_FALSE(bt::join_listed(a));

    // Unicast mode leaves the group unless another domain still has ports.
    add(b, 62);
    add(a, 63);
    g_events.clear();
    uint8_t uni = 1;
    qk_set_vxlan_segment_mode(a, &uni);
    EXPECT_TRUE(g_events.empty());
    uint8_t mc = 0;
    qk_set_vxlan_segment_mode(a, &mc);
    EXPECT_EQ(g_events, (std::vector<std::string>{join()}));
    // Rejoin after an address change: one leave and one join per domain in use.
    g_events.clear();
    qk_segbd_rejoin_mcast_groups(0x01010101, 0x02020202);
    EXPECT_EQ(g_events, (std::vector<std::string>{leave(), join(), leave(), join()}));
}

// The controller's updates of a domain in use move its group and set its
// mode and features through the segment operations, with their joins,
// leaves and notification 41.
TEST_F(Seg, SoftwareBdUpdatesMoveTheGroupAndSetModesThroughTheSegmentOperations)
{
    constexpr uint32_t G2 = 0x0b0000ef;
    const std::string join2 = "join " + std::to_string(G2), leave2 = "leave " + std::to_string(G2);
    uint32_t a = seg(300, 30, 0, 0, G);
    add(a, 60);
    struct Step {
        const char *what;
        uint32_t code, group, encap;
        uint8_t mode, features;
        std::vector<std::string> events;
    } steps[] = {
        {"group moves", 2, G2, 0, 0, 0, {leave(), join2}},
        {"to native leaves", 6, G2, 1, 0, 0, {leave2}},
        {"back to VXLAN joins", 7, G2, 0, 0, 0, {join2}},
        {"unicast with distribution leaves", 5, G2, 0, 1, QK_BD_FEATURE_MACDISTR, {leave2}},
        {"back to multicast: joined, timers cancelled", 5, G2, 0, 0, 0, {join2, "41"}},
        {"group deleted in multicast mode", 3, 0, 0, 0, 0, {leave2}},
    };
    struct {
        uint32_t n;
        qk_seg_swbd_update u;
    } b = {};
    b.n = 1;
    for (const Step &st : steps) {
        SCOPED_TRACE(st.what);
        g_events.clear();
        b.u = {};
        b.u.swbd = 30;
        b.u.seg_id = 300;
        b.u.group = st.group;
        b.u.encap_mode = st.encap;
        b.u.vxlan_mode = st.mode;
        b.u.feature_flags = st.features;
        uint32_t count = sizeof(b);
        EXPECT_EQ(qk_update_seg_swbd(st.code, &b, &count), 0u);
        EXPECT_EQ(g_events, st.events);
        EXPECT_EQ(qk_bd_ptr(a)->vxlan_mode, st.mode);
        EXPECT_EQ(qk_bd_ptr(a)->feature_flags, st.features);
    }
    // The same through a creation record for the existing software BD.
    qk_bd_info info = {};
    info.vdc = 1;
    info.swbd = 30;
    info.seg_id = 300;
    info.bd_type = QK_BD_TYPE_SEGMENT;
    info.group = G;
    g_events.clear();
    EXPECT_EQ(qk_create_bd(0, &info), 0u);
    EXPECT_EQ(g_events, (std::vector<std::string>{join()}));
    info.encap_mode = 1;
    g_events.clear();
    EXPECT_EQ(qk_create_bd(0, &info), 0u);
    EXPECT_EQ(g_events, (std::vector<std::string>{leave()}));
    // A VLAN domain takes no VXLAN mode: the update fails with 1.
    uint32_t v = bt::vlan_bd(40, 40);
    qk_bd_info vi = {};
    vi.vdc = 1;
    vi.swbd = 40;
    vi.vlan = 40;
    vi.vxlan_mode = 1;
    EXPECT_EQ(qk_create_bd(0, &vi), 1u);
    EXPECT_EQ(qk_bd_ptr(v)->vxlan_mode, 0);
}

// A segment domain created for a software BD: the ports bound to that
// software BD before it existed take its hardware BD, segment and headroom
// (a port already bound elsewhere keeps its own); the virtual ports whose
// VLANs map to it learn their MAC there and join it.
TEST_F(Seg, ANewDomainBindsItsWaitingPortsAndLearnsItsMappedOnes)
{
    for (uint32_t l : {20u, 60u, 61u, 62u})
        bt::ports(l).valid = true;
    bt::ports(20).swbd = 77;
    bt::ports(60).swbd = 77;
    bt::ports(61).swbd = 77;
    bt::ports(61).hwbd = 5;
    bt::ports(62).vxlan_map = {{300, 77}};
    bt::pin_calls().clear();
    uint32_t h = seg(5077, 77, 1, 0);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(bt::ports(20).hwbd, h);
    EXPECT_EQ(bt::ports(20).segment, 5077u);
    EXPECT_EQ(bt::ports(20).headroom, 0u) << "an uplink gets no headroom";
    EXPECT_EQ(bt::ports(60).hwbd, h);
    EXPECT_EQ(bt::ports(60).headroom, 66u);
    EXPECT_EQ(bt::ports(61).hwbd, 5u);
    EXPECT_EQ(bt::ports(62).hwbd, 0u);
    std::vector<std::string> want = {"learn 62 " + std::to_string(h) + " 300", "pin 62 0"};
    EXPECT_EQ(bt::pin_calls(), want);
    uint32_t probe = 62;
    EXPECT_EQ(qk_bd_check_port(h, &probe), 0u) << "the mapped port joined";
}

TEST_F(Seg, SequenceNumbersAndQueries)
{
    uint32_t a = seg(300, 30, 1, QK_BD_FEATURE_MACDISTR);
    uint32_t m = seg(301, 31, 0, 0);
    EXPECT_EQ(qk_increment_bd_dsn(30), 0u);
    EXPECT_EQ(qk_bd_dsn(qk_bd_ptr(a)), 1);
    EXPECT_EQ(qk_increment_bd_dsn(31), 1u);  // multicast mode: refused
    EXPECT_EQ(qk_bd_dsn(qk_bd_ptr(m)), 0);
    qk_bd_ptr(a)->clear_stale = 1;
    EXPECT_EQ(qk_increment_dsn_unset_clearflag(30), 0u);
    EXPECT_EQ(qk_bd_clear_stale(qk_bd_ptr(a)), 0);
    EXPECT_EQ(qk_bd_dsn(qk_bd_ptr(a)), 2);
    uint32_t batch[4] = {3, 31, 30, 999};
    uint32_t count = sizeof(batch);
    EXPECT_EQ(qk_increment_mac_bd_dsn_batched(0, batch, &count), 0u);
    EXPECT_EQ(qk_bd_dsn(qk_bd_ptr(m)), 1);  // no mode test here
    EXPECT_EQ(qk_bd_dsn(qk_bd_ptr(a)), 3);
    count = 12;  // three ids claimed, two fit
    EXPECT_EQ(qk_increment_mac_bd_dsn_batched(0, batch, &count), 2u);

    uint32_t port = 70000, out = 0;
    EXPECT_EQ(qk_set_vxlan_udp_port(0, &port), 0u);
    qk_get_vxlan_udp_port(0, &out);
    EXPECT_EQ(out, 4464u);

    std::vector<uint32_t> ids(QK_MAX_HWBDS);
    uint32_t n = 0;
    EXPECT_EQ(qk_get_swbd_macdistr(0, ids.data(), &n), 0u);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(ids[0], 30u);
    uint32_t mode = 9;
    EXPECT_EQ(qk_get_encap_mode_for_swbd(30, &mode), 0u);
    EXPECT_EQ(mode, 0u);
    EXPECT_EQ(qk_get_encap_mode_for_swbd(999, &mode), 3u);
}

// VDP ---------------------------------------------------------------------------

class Vdp : public Seg {
protected:
    void SetUp() override
    {
        Seg::SetUp();
        bd = seg(400, 40, 0, 0, 0, 1);  // native encapsulation
        for (uint32_t l : {18u, 1040u, 60u, 61u, 19u, 20u}) {
            bt::ports(l).valid = true;
            bt::ports(l).mode = l < 50 || l >= 1040 ? QK_PORT_MODE_TRUNK : QK_PORT_MODE_ACCESS;
        }
        bt::ports(1040).pc_members = {19};
        add(bd, 60);
        add(bd, 61);
    }
    uint32_t provision(uint32_t vsi, uint32_t urp, uint32_t vlan, uint32_t segment = 400)
    {
        qk_vdp_provision_req r{vsi, urp, segment, vlan};
        return qk_vdp_provision_resources(0, &r);
    }
    uint32_t bd = 0;
};

TEST_F(Vdp, ProvisionBindsTheVlanAndTheLastReleaseUndoesIt)
{
    ASSERT_EQ(provision(60, 18, 100), 0u);
    EXPECT_EQ(qk_bd_vlan(qk_bd_ptr(bd)), 100);
    EXPECT_EQ(qk_vlan_hwbd_table[100], bd);
    EXPECT_EQ(bt::ports(60).vdp_vlan, 100u);
    EXPECT_EQ(bt::port_calls(), (std::vector<std::string>{"add 18 100", "cbl 18 100 1"}));
    EXPECT_EQ(provision(61, 18, 100), 0u);
    EXPECT_EQ(provision(61, 18, 200), 1u);  // the domain already uses VLAN 100
    bt::port_calls().clear();
    EXPECT_EQ(provision(60, 18, 0), 0u);  // 61 still uses it
    EXPECT_TRUE(bt::port_calls().empty());
    EXPECT_EQ(qk_bd_vlan(qk_bd_ptr(bd)), 100);
    EXPECT_EQ(provision(61, 18, 0), 0u);
    EXPECT_EQ(bt::port_calls(), (std::vector<std::string>{"del 18 100", "cbl 18 100 0"}));
    EXPECT_EQ(qk_bd_vlan(qk_bd_ptr(bd)), 0);
    EXPECT_EQ(qk_vlan_hwbd_table[100], 0);
    EXPECT_EQ(provision(61, 18, 0), 2u);  // nothing to release
}

// The VLAN comes off the URP when the last VSI's release arrives after its
// port is gone, and when the domain is destroyed with the VLAN still bound.
TEST_F(Vdp, AReleaseAfterThePortWentAndADestroyedDomainTakeTheVlanOff)
{
    ASSERT_EQ(provision(60, 18, 100), 0u);
    remove(bd, 60);  // 61, never provisioned, stays
    bt::ports(60).valid = false;
    bt::port_calls().clear();
    EXPECT_EQ(provision(60, 18, 0), 0u);
    EXPECT_EQ(bt::port_calls(), (std::vector<std::string>{"del 18 100", "cbl 18 100 0"}));
    EXPECT_EQ(qk_bd_vlan(qk_bd_ptr(bd)), 0);
    EXPECT_EQ(qk_vlan_hwbd_table[100], 0);

    ASSERT_EQ(provision(61, 18, 200), 0u);
    add(bd, 18);  // the URP's trunk VLAN makes it a member
    bt::port_calls().clear();
    uint32_t creator = 0;
    EXPECT_EQ(qk_destroy_hwbd(bd, &creator), 0u);
    EXPECT_EQ(bt::port_calls(), (std::vector<std::string>{"del 18 200", "cbl 18 200 0"}));
    EXPECT_EQ(bt::ports(61).vdp_vlan, 0u);
    EXPECT_EQ(qk_vlan_hwbd_table[200], 0);
}

TEST_F(Vdp, RequestsThatCannotBeProvisioned)
{
    struct Case {
        const char *what;
        uint32_t urp, vlan, segment, want;
    } cases[] = {
        {"VLAN beyond 4094", 18, 70000, 400, 2},
        {"VLAN 4095", 18, 4095, 400, 2},
        {"access URP", 60, 100, 400, 2},
        {"no URP entry", 30, 100, 400, 2},
        {"unknown segment", 18, 100, 999, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(provision(60, c.urp, c.vlan, c.segment), c.want);
    }
    EXPECT_EQ(qk_bd_vlan(qk_bd_ptr(bd)), 0);
    // A VXLAN-encapsulated domain is not a VDP domain.
    seg(401, 41, 0, 0, 0, 0);
    EXPECT_EQ(provision(60, 18, 100, 401), 2u);
}

TEST_F(Vdp, ChannelUrpVlansFollowMembersThatJoinAndLeave)
{
    ASSERT_EQ(provision(60, 1040, 8), 0u);
    // The channel and each of its members carry the VLAN.
    EXPECT_EQ(bt::port_calls(), (std::vector<std::string>{"add 1040 8", "cbl 1040 8 1", "add 19 8", "cbl 19 8 1"}));
    ASSERT_EQ(provision(61, 1040, 8), 0u);
    EXPECT_EQ(qk_vdp_pc_urp_vlan_bmp[0][1], 0x01);
    qk_vdp_pc_urp_vlan_bmp[0][100 / 8] |= 1u << (100 % 8);
    bt::port_calls().clear();
    qk_vdp_URP_pc_member_chg(1040, 20, 1);
    EXPECT_EQ(bt::port_calls(), (std::vector<std::string>{"add 20 8", "cbl 20 8 1", "add 20 100", "cbl 20 100 1"}));
    bt::port_calls().clear();
    qk_vdp_URP_pc_member_chg(1040, 20, 2);
    EXPECT_EQ(bt::port_calls(), (std::vector<std::string>{"del 20 8", "cbl 20 8 0", "del 20 100", "cbl 20 100 0"}));
    // Back to VXLAN encapsulation cleans the provisioning up.
    EXPECT_EQ(qk_vdp_cleanup_provisioning(bd), 0u);
    EXPECT_EQ(qk_bd_vlan(qk_bd_ptr(bd)), 0);
    EXPECT_EQ(bt::ports(60).vdp_vlan, 0u);
    EXPECT_EQ(qk_vdp_cleanup_provisioning(9000), 1u);
}

}  // namespace
