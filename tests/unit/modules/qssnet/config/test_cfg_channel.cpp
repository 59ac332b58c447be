// The port-channel attribute on the real port and channel tables: the
// compatibility check against the channel's first member, the LACP states
// that refuse a join, the join itself and the leave.
#include <gtest/gtest.h>

#include <memory>

#include "cfg_apply_env.h"
#include "config/qk_cfg_apply.h"
#include "channel/qk_pc_table.h"
#include "bridge/qk_mac_table.h"
#include "ltl/qk_pixmtable.h"
#include "porttable/qk_port_addr.h"
#include "porttable/qk_port_features.h"
#include "qk_heap.h"
#include "switch/qk_hostprop_ops.h"
#include "trq_double.h"

namespace {

using ca::cfg;

class Channel : public ca::Apply {
protected:
    void SetUp() override
    {
        ca::Apply::SetUp();
        create(1040, QK_PORT_TYPE_PC);
        uint32_t pc_ltl = 0;
        ASSERT_EQ(qk_alloc_pc_for_ppid(5, &pc_ltl), 0u);
        ASSERT_EQ(pc_ltl, 1040u);
        member = uplink(18);
        ASSERT_EQ(qk_set_port_pc_ltl(18, &pc_ltl), 0u);
        ASSERT_EQ(qk_add_port_to_channel(0, 18, 0), 0u);
        ASSERT_EQ(member->pc_ltl, 1040u);
    }
    static qk_port_entry_t *uplink(uint32_t ltl)
    {
        qk_port_entry_t *e = port(ltl, 1);
        e->port_speed = 10000;
        e->port_duplex = 1;
        uint32_t mode = QK_PORT_MODE_TRUNK;
        EXPECT_EQ(qk_set_port_mode(ltl, &mode), 0u);
        e->sub_grp_id = 1;
        return e;
    }
    static cfg &profile(cfg &p, uint8_t chan_mode = 2)
    {
        p.c.key = 5;
        p.c.present[14] = 1;
        p.c.vals.chan_mode = chan_mode;
        return p;
    }
    qk_port_entry_t *member = nullptr;
};

TEST_F(Channel, CandidateMustMatchTheFirstMember)
{
    struct row {
        const char *what;
        uint32_t speed, duplex, mode;
        int32_t result;
    } rows[] = {
        {"speed", 1000, 1, QK_PORT_MODE_TRUNK, 34},
        {"mode", 10000, 1, QK_PORT_MODE_ACCESS, 33},
        {"duplex", 10000, 2, QK_PORT_MODE_TRUNK, 14},
    };
    qk_port_entry_t *c = uplink(19);
    cfg p;
    profile(p);
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        c->port_speed = r.speed;
        c->port_duplex = r.duplex;
        uint32_t mode = r.mode;
        ASSERT_EQ(qk_set_port_mode(19, &mode), 0u);
        EXPECT_EQ(qk_dp_apply_channel_cfg(c, &p, nullptr), r.result);
        EXPECT_EQ(c->pc_ltl, 0u) << "not joined";
    }
    EXPECT_EQ(qk_dp_oper_compat_check(&qk_portchannel_table[1], c, 0, 0), 2u) << "a channel without members";
    EXPECT_EQ(qk_dp_oper_compat_check(nullptr, c, 0, 0), 1u);
}

TEST_F(Channel, MatchingUplinkJoinsOnceAndLeaves)
{
    qk_port_entry_t *c = uplink(19);
    cfg p;
    profile(p);
    EXPECT_EQ(qk_dp_apply_channel_cfg(c, &p, nullptr), 0);
    EXPECT_EQ(c->pc_ltl, 1040u);
    uint32_t n = 0;
    ASSERT_EQ(qk_get_num_ports_in_pc(0, &n), 0u);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(qk_dp_apply_channel_cfg(c, &p, nullptr), 0) << "already a member";
    ASSERT_EQ(qk_get_num_ports_in_pc(0, &n), 0u);
    EXPECT_EQ(n, 2u);

    cfg none;
    none.c.key = 5;
    EXPECT_EQ(qk_dp_apply_channel_cfg(c, &none, nullptr), 0);
    EXPECT_EQ(c->pc_ltl, 0u);
    EXPECT_EQ(c->sub_grp_id, QK_SUB_GRP_NONE);
    ASSERT_EQ(qk_get_num_ports_in_pc(0, &n), 0u);
    EXPECT_EQ(n, 1u);
}

TEST_F(Channel, LastMemberLeavingTearsTheChannelPortDown)
{
    const uint32_t hwbd = vlan(10);
    const uint8_t mac[6] = {0x00, 0x50, 0x56, 0x0a, 0x00, 0x01};
    ASSERT_EQ(bridge_rtinsert(&ft, mac, IFBAF_STATIC, 1040, nullptr, hwbd), 0);
    const uint32_t gltl = 0x01000410;
    uint32_t pc_ltl = 1040;
    ASSERT_EQ(qk_pixm_gltl_set_lltl(gltl, &pc_ltl), 0u);
    ASSERT_EQ(qk_gltl_to_lltl(gltl), 1040u);

    qk_port_entry_t *c = uplink(19);
    cfg p;
    profile(p);
    ASSERT_EQ(qk_dp_apply_channel_cfg(c, &p, nullptr), 0);
    cfg none;
    none.c.key = 5;
    ASSERT_EQ(qk_dp_apply_channel_cfg(c, &none, nullptr), 0);
    EXPECT_NE(qk_get_ltl_port_entry_valid(1040), nullptr) << "one member is left";
    EXPECT_EQ(bridge_rtexist(&ft, mac, hwbd), 1);
    EXPECT_EQ(qk_gltl_to_lltl(gltl), 1040u);

    ASSERT_EQ(qk_dp_apply_channel_cfg(member, &none, nullptr), 0);
    EXPECT_EQ(qk_get_ltl_port_entry_valid(1040), nullptr);
    EXPECT_EQ(bridge_rtexist(&ft, mac, hwbd), 0);
    EXPECT_EQ(qk_gltl_to_lltl(gltl), 0u) << "the global LTL is no longer bound";
}

TEST_F(Channel, LeavingThroughAProfileWithoutChannelCountsNothing)
{
    cfg other;
    other.c.key = 6;  // a profile without a channel entry
    EXPECT_EQ(qk_dp_apply_channel_cfg(member, &other, nullptr), 0);
    EXPECT_EQ(member->pc_ltl, 0u);
    uint32_t n = 9;
    ASSERT_EQ(qk_get_num_ports_in_pc(0, &n), 0u);
    EXPECT_EQ(n, 0u);
    EXPECT_NE(qk_get_ltl_port_entry_valid(1040), nullptr) << "no teardown without the profile's channel entry";
}

TEST_F(Channel, LacpStatesThatRefuseOrKeepTheUplinkOut)
{
    qk_port_entry_t *c = uplink(19);
    cfg p;
    profile(p, 5);
    struct row {
        uint8_t state;
        int32_t result;
    } rows[] = {{0, 15}, {4, 6}, {5, 199}, {6, 1}, {3, 0}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.state);
        c->lacp_state = r.state;
        EXPECT_EQ(qk_dp_apply_channel_cfg(c, &p, nullptr), r.result);
        EXPECT_EQ(c->pc_ltl, 0u);
    }
    c->lacp_state = 2;
    EXPECT_EQ(qk_dp_apply_channel_cfg(c, &p, nullptr), 0) << "aggregated";
    EXPECT_EQ(c->pc_ltl, 1040u);
}

TEST_F(Channel, UplinkWithoutSubGroupKeepsTheChannelLtlAndIsRefused)
{
    qk_port_entry_t *c = uplink(19);
    c->sub_grp_id = QK_SUB_GRP_NONE;
    cfg p;
    profile(p);
    EXPECT_EQ(qk_dp_apply_channel_cfg(c, &p, nullptr), 227);
    EXPECT_EQ(c->pc_ltl, 1040u);
    cfg other;
    profile(other);
    other.c.key = 6;  // a profile without a channel
    c->pc_ltl = 0;
    EXPECT_EQ(qk_dp_apply_channel_cfg(c, &other, nullptr), 1);
}

uint32_t link_up(void *, uint32_t)
{
    return 1;
}

// Operation 790 for the channel's profile on its uplinks and its port.
class ChannelApply : public Channel {
protected:
    void SetUp() override
    {
        Channel::SetUp();
        link = qk_pc_link_platform;
        link.get_link_state = link_up;
        qk_pc_ops.link_platform = &link;
        auto r = std::make_unique<qk_cfg_for_dp_t>();
        qk_set_prof_intf_cfg_defaults(r.get());
        r->cfg_type = QK_PROFILE_CFG;
        r->admin_state = 1;
        r->config_change[12] = QK_CFG_OPER_ADD;
        r->chan_mode = 2;
        r->config_change[14] = QK_CFG_OPER_ADD;
        ASSERT_EQ(qk_download_config(5, r.get()), 0u);
        req = std::make_unique<qk_cfg_apply_req_t>();
        rsp = std::make_unique<qk_cfg_apply_rsp_t>();
        memset(req.get(), 0, sizeof *req);
    }
    void TearDown() override
    {
        qk_pc_ops.link_platform = &qk_pc_link_platform;
        Channel::TearDown();
    }
    const qk_cfg_apply_port_status_t &apply(uint32_t ltl)
    {
        req->cfg_type = QK_PROFILE_CFG;
        req->port_cnt = 1;
        req->ltl[0] = ltl;
        EXPECT_EQ(qk_apply_config_change(5, req.get(), rsp.get()), 0u);
        EXPECT_EQ(rsp->count, 1u);
        return rsp->status[0];
    }
    qk_pc_link_platform_t link;
    std::unique_ptr<qk_cfg_apply_req_t> req;
    std::unique_ptr<qk_cfg_apply_rsp_t> rsp;
};

TEST_F(ChannelApply, UplinkRefusedByItsChannelIsDownWithTheRefusal)
{
    qk_port_entry_t *c = uplink(19);
    c->port_speed = 1000;
    const qk_cfg_apply_port_status_t &down = apply(19);
    EXPECT_EQ(down.state, 2);
    EXPECT_EQ(down.reason, 34);
    c->port_speed = 10000;
    const qk_cfg_apply_port_status_t &up = apply(19);
    EXPECT_EQ(up.state, 1 | 0x80) << "up, and a channel member";
    EXPECT_EQ(up.reason, 2);
}

TEST_F(ChannelApply, ChannelWithoutOperationalMembersIsDown)
{
    EXPECT_EQ(apply(1040).state, 1);
    uint32_t out = 0;
    ASSERT_EQ(qk_remove_port_from_channel(18, &out), 0u);
    const qk_cfg_apply_port_status_t &s = apply(1040);
    EXPECT_EQ(s.state, 2);
    EXPECT_EQ(s.reason, 43);
}

// A member whose link is down is reported down and leaves its channel: its
// record does not carry the member bit. An uplink with an invalid speed or
// duplex is down with reason 2.
TEST_F(ChannelApply, MemberWithItsLinkDownLeavesTheChannelAndInvalidLinksAreDown)
{
    link.get_link_state = [](void *, uint32_t) -> uint32_t { return 2; };
    const qk_cfg_apply_port_status_t &s = apply(18);
    EXPECT_EQ(s.state, 2) << "no member bit";
    EXPECT_EQ(s.reason, 7);
    EXPECT_EQ(member->pc_ltl, 0u);
    link.get_link_state = link_up;
    const struct {
        uint32_t speed, duplex;
    } cases[] = {{0, 1}, {65535, 1}, {10000, 255}};
    for (const auto &c : cases) {
        qk_port_entry_t *u = uplink(19);
        u->port_speed = c.speed;
        u->port_duplex = c.duplex;
        const qk_cfg_apply_port_status_t &d = apply(19);
        EXPECT_EQ(d.state, 2) << c.speed << "/" << c.duplex;
        EXPECT_EQ(d.reason, 2) << c.speed << "/" << c.duplex;
    }
}

// Outside supervisor mode an uplink that comes up forwards on every VLAN,
// also one without a domain, as the per-VLAN walk of that mode sets them.
TEST_F(ChannelApply, UplinkOutsideSupervisorModeForwardsEveryVlan)
{
    uplink(19);
    EXPECT_EQ(apply(19).state & 0x7f, 1);
    EXPECT_NE(fwd(19, 100), 1) << "supervisor mode: VLANs with a domain only";
    auto ops = qk_hostprop_ops;
    qk_hostprop_ops.set_profile_mtu = [](uint32_t, uint32_t) -> uint32_t { return 0; };
    pt::w().card_mode = 2;
    EXPECT_EQ(apply(19).state & 0x7f, 1);
    pt::w().card_mode = 1;
    qk_hostprop_ops = ops;
    EXPECT_EQ(fwd(19, 100), 1);
    EXPECT_EQ(fwd(19, 4094), 1);
    uint32_t def = 0;
    ASSERT_EQ(qk_opflex_get_default_ltl(0, &def), 0u);
    EXPECT_EQ(def, 19u) << "offered as the default uplink";
}

TEST_F(ChannelApply, MemberOfAShutChannelIsDownForTheChannelUnlessItsOwnConfigurationShutsIt)
{
    auto intf = [](uint32_t ltl, uint8_t admin) {
        auto c = std::make_unique<qk_cfg_for_dp_t>();
        qk_set_prof_intf_cfg_defaults(c.get());
        c->cfg_type = QK_INTF_CFG;
        c->admin_state = admin;
        c->config_change[12] = QK_CFG_OPER_ADD;
        return qk_download_config(ltl, c.get());
    };
    ASSERT_EQ(intf(1040, 2), 0u);
    member->pp_id = 5;
    // The member's own admin state: none, up, shut.
    const struct {
        uint8_t own;
        uint16_t reason;
    } cases[] = {{0, 13}, {1, 13}, {2, 12}};
    for (const auto &c : cases) {
        if (c.own) {
            ASSERT_EQ(intf(18, c.own), 0u);
        }
        const qk_cfg_apply_port_status_t &s = apply(18);
        EXPECT_EQ(s.state & 0x7f, 2) << "own " << (int)c.own;
        EXPECT_EQ(s.reason, c.reason) << "own " << (int)c.own;
    }
}

}  // namespace

namespace {

uint32_t link_connected(void *, uint32_t)
{
    return 1;
}
uint32_t mtu_set(void *, uint32_t)
{
    return 1;
}

// Operation 906 on channels, ports and the store (the host's NIC calls
// stand in).
class HswReset : public Channel {
protected:
    void SetUp() override
    {
        Channel::SetUp();
        link = qk_pc_link_platform;
        link.get_link_state = link_connected;
        link.set_mtu = mtu_set;
        qk_pc_ops.link_platform = &link;
    }
    void TearDown() override
    {
        qk_pc_ops.link_platform = &qk_pc_link_platform;
        Channel::TearDown();
    }
    qk_pc_link_platform_t link;
};

TEST_F(HswReset, ChannelWithoutProfileIsDismantledAndPortsGetTheDefaults)
{
    // Channel 1 (LTL 1041) without profile, two members in sub-group 0.
    create(1041, QK_PORT_TYPE_PC);
    uint32_t index = 1;
    ASSERT_EQ(qk_set_port_pc_entry_index(1041, &index), 0u);
    qk_portchannel_table[1].ltl = 1041;
    uint32_t pc_ltl = 1041, one = 1;
    for (uint32_t l : {20u, 21u}) {
        uplink(l);
        ASSERT_EQ(qk_set_port_pc_ltl(l, &pc_ltl), 0u);
        ASSERT_EQ(qk_add_port_to_channel(1, l, 0), 0u);
        ASSERT_EQ(qk_set_port_is_lacp(l, &one), 0u);
    }
    // A virtual port without host device (skipped), on VLAN 20 as a trunk's
    // native; the profile's channel port as a trunk with its speed.
    ASSERT_NE(vlan(20), 0u);
    qk_port_entry_t *v = port(60);
    cfg p;
    p.mode(QK_PORT_MODE_TRUNK).native(20);
    ASSERT_EQ(qk_dp_apply_port_mode(v, &p, nullptr), 0);
    ASSERT_EQ(qk_dp_apply_native_vlan(v, &p, nullptr), 0);
    ASSERT_EQ(native_of(60), 20u);
    qk_port_entry_t *po = entry(1040);
    po->pp_id = 5;
    ASSERT_EQ(qk_dp_apply_port_mode(po, &p, nullptr), 0);
    ASSERT_EQ(mode_of(1040), QK_PORT_MODE_TRUNK);
    po->port_speed = 10000;

    auto r = std::make_unique<qk_cfg_for_dp_t>();
    qk_set_prof_intf_cfg_defaults(r.get());
    r->cfg_type = QK_PROFILE_CFG;
    ASSERT_EQ(qk_download_config(7, r.get()), 0u);
    network("net-a", -1, -1, -1, false, {10});
    uint32_t objects_before = qk_datapath_heap->objects;

    EXPECT_EQ(qk_cleanup_dp_hsw_reset(0), 0u);
    for (uint32_t l : {20u, 21u}) {
        EXPECT_EQ(entry(l)->pc_ltl, 0u) << l;
        EXPECT_EQ(entry(l)->sub_grp_id, QK_SUB_GRP_NONE) << l;
        EXPECT_EQ(entry(l)->is_lacp, 0) << l;
    }
    uint32_t n = 9;
    ASSERT_EQ(qk_get_num_ports_in_pc(1, &n), 0u);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(member->pc_ltl, 1040u) << "a channel with a profile keeps its members";
    EXPECT_EQ(mode_of(1040), QK_PORT_MODE_ACCESS) << "the channel port is on the defaults";
    EXPECT_EQ(po->port_speed, 10000u) << "speed kept";
    EXPECT_EQ(native_of(60), 20u) << "a virtual port without host device is not reset";

    EXPECT_EQ(qk_get_prof_cfg(7), nullptr);
    EXPECT_EQ(qk_get_nw_cfg("net-a"), nullptr);
    EXPECT_LT(qk_datapath_heap->objects, objects_before) << "entries and the network's bitmap freed";
    ASSERT_EQ(qk_download_config(7, r.get()), 0u);
    ASSERT_NE(qk_get_prof_cfg(7), nullptr);
    EXPECT_EQ(qk_get_prof_cfg(7)->flags & qk_cfg_changed, 0u) << "a new entry";
}

// A connected port whose profile and own configuration are stored is reset
// all the same: it leaves its VLAN, its interface object goes to the host
// properties, and both stored configurations are gone, so the next download
// of the profile makes a new entry.
TEST_F(HswReset, ConnectedPortIsResetAndItsStoredConfigurationsDropped)
{
    ASSERT_NE(vlan(30), 0u);
    qk_port_entry_t *v = port(61);
    static int device;
    ASSERT_EQ(qk_set_port_platform_device(61, &device), 0u);
    cfg p;
    p.mode(QK_PORT_MODE_ACCESS).access(30);
    ASSERT_EQ(qk_dp_apply_port_mode(v, &p, nullptr), 0);
    ASSERT_EQ(qk_dp_apply_access_vlan(v, &p, nullptr), 0);
    ASSERT_EQ(native_of(61), 30u);
    v->pp_id = 7;
    v->err_disabled = 1;
    v->err_disable_event = 9;
    auto r = std::make_unique<qk_cfg_for_dp_t>();
    qk_set_prof_intf_cfg_defaults(r.get());
    r->cfg_type = QK_PROFILE_CFG;
    ASSERT_EQ(qk_download_config(7, r.get()), 0u);
    auto i = std::make_unique<qk_cfg_for_dp_t>();
    qk_set_prof_intf_cfg_defaults(i.get());
    i->cfg_type = QK_INTF_CFG;
    ASSERT_EQ(qk_download_config(61, i.get()), 0u);
    ASSERT_NE(qk_get_intf_list(61), nullptr);
    static uint32_t od_removed;
    od_removed = 0;
    auto ops = qk_hostprop_ops;
    qk_hostprop_ops.remove_interface_od_from_dp = [](uint32_t ltl) -> uint32_t { return od_removed = ltl, 0; };

    EXPECT_EQ(qk_cleanup_dp_hsw_reset(0), 0u);
    qk_hostprop_ops = ops;
    EXPECT_EQ(od_removed, 61u);
    EXPECT_EQ(native_of(61), 1u) << "the port is on the defaults";
    EXPECT_FALSE(Apply::member(hw(30), 61));
    EXPECT_EQ(v->err_disabled, 0);
    EXPECT_EQ(v->err_disable_event, 255);
    EXPECT_EQ(qk_get_prof_cfg(7), nullptr);
    EXPECT_EQ(qk_get_intf_list(61), nullptr);
    ASSERT_EQ(qk_download_config(7, r.get()), 0u);
    EXPECT_EQ(qk_get_prof_cfg(7)->flags & qk_cfg_changed, 0u) << "a new entry";
    ASSERT_EQ(qk_set_port_platform_device(61, nullptr), 0u);
}

}  // namespace

namespace {

using DpCleanup = HswReset;

TEST_F(DpCleanup, CleanupFlag)
{
    uint32_t v = 7, out = 9;
    EXPECT_EQ(qk_datapath_cleanup_flag_access(1, &v), 0u);
    EXPECT_EQ(qk_datapath_cleanup_flag_access(0, &out), 0u);
    EXPECT_EQ(out, 1u);
    v = 0;
    EXPECT_EQ(qk_datapath_cleanup_flag_access(1, &v), 0u);
    v = 5;
    EXPECT_EQ(qk_datapath_cleanup_flag_access(2, &v), 0u) << "another key changes nothing";
    EXPECT_EQ(qk_datapath_cleanup_flag_access(0, &out), 0u);
    EXPECT_EQ(out, 0u);
    EXPECT_EQ(qk_datapath_cleanup_flag_access(0, nullptr), 2u);
    v = 1;
    EXPECT_EQ(qk_datapath_cleanup_flag_access(1, &v), 0u);
}

TEST_F(DpCleanup, StepsEmptyChannelsVirtualPortsAndProfiles)
{
    for (uint16_t v : {10, 20})
        ASSERT_NE(vlan(v), 0u);
    qk_port_entry_t *t = port(60);
    cfg p;
    p.mode(QK_PORT_MODE_TRUNK).allow({10, 20});
    ASSERT_EQ(qk_dp_apply_port_mode(t, &p, nullptr), 0);
    ASSERT_EQ(qk_dp_set_cbl_states(t, &p, nullptr, nullptr, QK_CBL_FORWARDING), 0);
    ASSERT_EQ(fwd(60, 10), 1);
    ASSERT_TRUE(ca::Apply::member(hw(20), 60));
    auto r = std::make_unique<qk_cfg_for_dp_t>();
    qk_set_prof_intf_cfg_defaults(r.get());
    r->cfg_type = QK_PROFILE_CFG;
    ASSERT_EQ(qk_download_config(7, r.get()), 0u);

    EXPECT_EQ(qk_cleanup_vnic_port_all(), 0u) << "a virtual port that is not in use is no failure";
    EXPECT_EQ(qk_datapath_cleanup(0), 0u);
    EXPECT_NE(fwd(60, 10), 1);
    EXPECT_NE(fwd(60, 20), 1);
    EXPECT_TRUE(domains_of(60).empty());
    EXPECT_EQ(qk_port_ld(t->mode), QK_PORT_MODE_ACCESS);
    uint32_t n = 9;
    ASSERT_EQ(qk_get_num_ports_in_pc(0, &n), 0u);
    EXPECT_EQ(n, 0u) << "channel members emptied";
    EXPECT_EQ(member->pc_ltl, 0u);
    EXPECT_EQ(qk_get_prof_cfg(7), nullptr);
}

TEST_F(DpCleanup, DefaultsOfAResetInterfaceEntry)
{
    qk_intf_cfg_vals_t v;
    memset(&v, 0xa5, sizeof v);
    qk_set_intf_entry_defaults(&v);
    EXPECT_EQ(v.admin_state, 2);
    EXPECT_EQ(v.port_mode, 0);
    EXPECT_EQ(v.access_vlan, 1);
    EXPECT_EQ(v.native_vlan, 1);
    EXPECT_EQ(v.speed, 1000u);
    EXPECT_EQ(v.mtu, 1500u);
    EXPECT_EQ(v.duplex, 2);
    EXPECT_EQ(v.pvlan_native_vlan, 0);
    EXPECT_EQ(v.allowed_vlans, nullptr);
}

}  // namespace
