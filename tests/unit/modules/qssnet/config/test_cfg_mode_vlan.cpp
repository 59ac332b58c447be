// Port mode, access VLAN and native VLAN apply on the real port table and
// bridge-domain tables: where each value comes from, what a mode change
// undoes, and what the port is left in when a VLAN is refused.
#include <gtest/gtest.h>

#include "cfg_apply_env.h"
#include "config/qk_cfg_apply.h"

namespace {

using ca::cfg;

// Fixture with bridge domains for VLANs 10, 20 and 30 and nothing else added, so a test that
// applies one of these finds a domain while VLAN 40 stands for one that has none. Ports start at
// 60, and each test builds its configuration in a cfg that it passes as the profile (second
// argument) or the interface (third argument).
class ModeVlan : public ca::Apply {
protected:
    void SetUp() override
    {
        // vlan() returns the hardware domain number, with 0 meaning that no domain was made. A
        // fatal failure here keeps the test body from running on missing VLANs.
        ca::Apply::SetUp();
        for (uint16_t v : {10, 20, 30})
            ASSERT_NE(vlan(v), 0u);
    }
    // A failed ASSERT returns from this helper only, so the calling test goes on with the mode
    // unchanged.
    static void set_mode(uint32_t ltl, uint32_t mode)
    {
        ASSERT_EQ(qk_set_port_mode(ltl, &mode), 0u);
    }
    // Goes through the apply function instead of writing the tables, so the native VLAN and the
    // domain membership agree. It leaves an entry in notes(), which is why tests that count
    // notifications clear them after calling it.
    static void on_access_vlan(qk_port_entry_t *e, uint16_t v)
    {
        cfg p;
        p.access(v);
        ASSERT_EQ(qk_dp_apply_access_vlan(e, &p, nullptr), 0);
        ASSERT_TRUE(member(hw(v), e->ltl));
    }
};

TEST_F(ModeVlan, EveryApplyFunctionRefusesNoPortAndNoConfiguration)
{
    qk_port_entry_t *e = port(60);
    cfg p;
    // All nine functions share one signature, so one loop covers them. Only both configurations
    // being null is refused; many tests below pass null for just one of them.
    for (auto fn : {qk_dp_apply_port_mode, qk_dp_apply_access_vlan, qk_dp_apply_native_vlan,
                    qk_dp_apply_pvlan_native_vlan, qk_dp_apply_pvlan_host_assoc, qk_dp_apply_pvlan_mapping,
                    qk_dp_apply_pvlan_trunk_mapping, qk_dp_apply_access_vxlan, qk_dp_apply_vsn}) {
        EXPECT_EQ(fn(nullptr, &p, &p), -1);
        EXPECT_EQ(fn(e, nullptr, nullptr), -1);
    }
}

TEST_F(ModeVlan, AccessToTrunkLeavesTheAccessDomainUnlessItIsVlan1s)
{
    qk_port_entry_t *on20 = port(60), *on1 = port(61);
    on_access_vlan(on20, 20);
    uint32_t l = 61;
    // A new port has native VLAN 1 but is in no domain yet. The membership is added by hand,
    // otherwise the last check would have nothing to keep.
    ASSERT_EQ(qk_add_bd_port(hw(1), &l), 0u);
    cfg p;
    p.mode(QK_PORT_MODE_TRUNK);
    for (qk_port_entry_t *e : {on20, on1}) {
        EXPECT_EQ(qk_dp_apply_port_mode(e, &p, nullptr), 0);
        EXPECT_EQ(mode_of(e->ltl), QK_PORT_MODE_TRUNK);
        EXPECT_EQ(native_of(e->ltl), 1u);
    }
    EXPECT_FALSE(member(hw(20), 60));
    EXPECT_TRUE(member(hw(1), 61)) << "an access port on VLAN 1 stays in VLAN 1's domain";
}

TEST_F(ModeVlan, TrunkBecomingPrivateVlanTrunkLeavesEveryVlan)
{
    qk_port_entry_t *e = port(60);
    set_mode(60, QK_PORT_MODE_TRUNK);
    for (uint32_t v : {10u, 20u})
        ASSERT_EQ(qk_add_trunk_vlan(60, &v), 0u);
    // An interface configuration for port 60. The profile is null in the call below, so the
    // interface alone supplies the mode.
    cfg i(false, 60);
    i.mode(QK_PORT_MODE_TRUNK, 1);
    // The mode is trunk before and after; only the private-VLAN mode goes from 0 to 1. On a trunk
    // that counts as a change, so VLANs 10 and 20 are both left.
    EXPECT_EQ(qk_dp_apply_port_mode(e, nullptr, &i), 0);
    EXPECT_EQ(e->pvlan_mode, 1);
    EXPECT_EQ(mode_of(60), QK_PORT_MODE_TRUNK);
    EXPECT_TRUE(domains_of(60).empty());
    EXPECT_EQ(native_of(60), 1u);
}

TEST_F(ModeVlan, SameModeWithAnotherPrivateVlanModeIsNoChangeOutsideTrunks)
{
    qk_port_entry_t *e = port(60);
    on_access_vlan(e, 20);
    cfg p;
    // The port is in access mode already, so only the private-VLAN mode differs. Unlike on a
    // trunk, this ends early: the port stays in VLAN 20 and the 1 is not stored.
    p.mode(QK_PORT_MODE_ACCESS, 1);
    EXPECT_EQ(qk_dp_apply_port_mode(e, &p, nullptr), 0);
    EXPECT_EQ(e->pvlan_mode, 0) << "not stored on the no-change path";
    EXPECT_TRUE(member(hw(20), 60));
}

TEST_F(ModeVlan, HostPortBecomingAccessDropsItsPrivateVlanState)
{
    // The second argument of vlan() is the private-VLAN type: 3 is primary, 4 isolated, 5
    // community and 1 an ordinary user VLAN.
    ASSERT_NE(vlan(100, 3), 0u);
    ASSERT_NE(vlan(101, 4), 0u);
    pvlan(101, 100, 4);
    qk_port_entry_t *e = port(60);
    set_mode(60, QK_PORT_MODE_PVLAN_HOST);
    cfg p;
    p.host(100, 101);
    ASSERT_EQ(qk_dp_apply_pvlan_host_assoc(e, &p, nullptr), 0);
    ASSERT_TRUE(member(hw(100), 60));
    // Set by hand, so that the 0 checked below proves that the mode change cleared it.
    e->pvlan_type = 4;
    p.mode(QK_PORT_MODE_ACCESS);
    EXPECT_EQ(qk_dp_apply_port_mode(e, &p, nullptr), 0);
    EXPECT_EQ(mode_of(60), QK_PORT_MODE_ACCESS);
    // The domain to leave is that of primary 100, since a host port is a member there and not in
    // the domain of its secondary 101.
    EXPECT_FALSE(member(hw(100), 60));
    EXPECT_EQ(e->pvlan_type, 0u);
    EXPECT_EQ(native_of(60), 1u);
}

TEST_F(ModeVlan, ModeSources)
{
    network("net-trunk", QK_PORT_MODE_TRUNK);
    network("net-trunk-pp", QK_PORT_MODE_TRUNK, -1, -1, true);
    // A mode of -1 leaves that attribute out of the configuration. The order the rows establish is
    // interface, then network, then profile, then access; a network with pp_override drops behind
    // the profile. In that row both name trunk, so the private-VLAN mode of 1 is what shows that
    // the profile was used.
    struct row {
        const char *what;
        const char *nw;
        int prof_mode, prof_pvlan, intf_mode;
        uint32_t mode;
        uint8_t pvlan;
    } rows[] = {
        {"nothing anywhere: access", nullptr, -1, 0, -1, QK_PORT_MODE_ACCESS, 0},
        {"profile without network", nullptr, QK_PORT_MODE_TRUNK, 1, -1, QK_PORT_MODE_TRUNK, 1},
        {"network over profile", "net-trunk", QK_PORT_MODE_PVLAN_HOST, 0, -1, QK_PORT_MODE_TRUNK, 0},
        {"network without profile value", "net-trunk", -1, 0, -1, QK_PORT_MODE_TRUNK, 0},
        {"profile over network with pp_override", "net-trunk-pp", QK_PORT_MODE_TRUNK, 1, -1, QK_PORT_MODE_TRUNK, 1},
        {"interface over both", "net-trunk-pp", QK_PORT_MODE_TRUNK, 1, QK_PORT_MODE_PVLAN_HOST,
         QK_PORT_MODE_PVLAN_HOST, 0},
    };
    // Each row takes a fresh port, 60 to 65, so no mode or GUID carries over from the row before.
    uint32_t ltl = 60;
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        qk_port_entry_t *e = port(ltl);
        // Start from the mode the row does not expect, so that it changes.
        set_mode(ltl, r.mode == QK_PORT_MODE_ACCESS ? QK_PORT_MODE_PVLAN_PROMISCUOUS : QK_PORT_MODE_ACCESS);
        if (r.nw)
            guid(ltl, r.nw);
        cfg p, i(false, ltl);
        if (r.prof_mode >= 0)
            p.mode((uint8_t)r.prof_mode, (uint8_t)r.prof_pvlan);
        if (r.intf_mode >= 0)
            i.mode((uint8_t)r.intf_mode);
        EXPECT_EQ(qk_dp_apply_port_mode(e, &p, r.intf_mode >= 0 ? &i : nullptr), 0);
        EXPECT_EQ(mode_of(ltl), r.mode);
        EXPECT_EQ(e->pvlan_mode, r.pvlan);
        ltl++;
    }
}

TEST_F(ModeVlan, PortWhoseNetworkIsMissingKeepsItsModeAndVlan)
{
    qk_port_entry_t *e = port(60);
    on_access_vlan(e, 20);
    guid(60, "net-gone");
    cfg p, i(false, 60);
    p.mode(QK_PORT_MODE_TRUNK);
    // VLAN 30 has a domain and would be accepted on its own, so the refusal below can only come
    // from the network that cannot be found.
    i.access(30);
    EXPECT_EQ(qk_dp_apply_port_mode(e, &p, nullptr), -1);
    EXPECT_EQ(mode_of(60), QK_PORT_MODE_ACCESS);
    EXPECT_EQ(qk_dp_apply_access_vlan(e, &p, &i), -1) << "even with an interface override";
    EXPECT_EQ(native_of(60), 20u);
    EXPECT_TRUE(member(hw(20), 60));
}

TEST_F(ModeVlan, AccessVlanSources)
{
    network("net-20", -1, 20);
    // nw_vlan only decides whether the port gets the network's GUID; the value 20 itself comes
    // from "net-20". In every column -1 means that the source is absent.
    struct row {
        const char *what;
        int intf, nw_vlan, prof;
        uint32_t vlan;
    } rows[] = {
        {"interface over network and profile", 10, 20, 30, 10},
        {"network over profile", -1, 20, 30, 20},
        {"profile", -1, -1, 30, 30},
        {"default", -1, -1, -1, 1},
    };
    uint32_t ltl = 60;
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        qk_port_entry_t *e = port(ltl);
        if (r.nw_vlan >= 0)
            guid(ltl, "net-20");
        cfg p, i(false, ltl);
        if (r.prof >= 0)
            p.access((uint16_t)r.prof);
        if (r.intf >= 0)
            i.access((uint16_t)r.intf);
        // Notifications pile up over the rows, and the size check below counts those of one apply.
        notes().clear();
        EXPECT_EQ(qk_dp_apply_access_vlan(e, &p, &i), 0);
        EXPECT_EQ(native_of(ltl), r.vlan);
        if (r.vlan == 1) {
            // A new port is on VLAN 1 already: nothing to move (it joins the
            // domain when its forwarding state is set).
            EXPECT_TRUE(domains_of(ltl).empty());
            EXPECT_TRUE(notes().empty());
        } else {
            EXPECT_EQ(domains_of(ltl), std::vector<uint16_t>{(uint16_t)r.vlan});
            ASSERT_EQ(notes().size(), 1u);
            EXPECT_EQ(notes()[0].kind, QK_VLAN_CHANGE_ACCESS);
            EXPECT_EQ(notes()[0].old_val, 1u);
            EXPECT_EQ(notes()[0].new_val, r.vlan);
        }
        ltl++;
    }
}

TEST_F(ModeVlan, RefusedAccessVlanChangesNothing)
{
    qk_port_entry_t *e = port(60);
    on_access_vlan(e, 20);
    // 0 and 4095 are not usable VLAN IDs, and 40 is in range but has no domain. All three are
    // refused before the old domain is left and before the agent is told.
    for (uint16_t v : {0, 4095, 40}) {
        SCOPED_TRACE(v);
        cfg p;
        p.access(v);
        notes().clear();
        EXPECT_EQ(qk_dp_apply_access_vlan(e, &p, nullptr), -1);
        EXPECT_TRUE(notes().empty());
        EXPECT_TRUE(member(hw(20), 60));
        EXPECT_EQ(native_of(60), 20u);
    }
}

TEST_F(ModeVlan, AccessVlanThatIsAPrivateVlanSecondaryParksThePortOnVlan1OutsideAnyDomain)
{
    ASSERT_NE(vlan(100, 3), 0u);
    // The secondary gets a domain of its own, so the lookup succeeds and the refusal rests on its
    // private-VLAN type.
    ASSERT_NE(vlan(101, 5), 0u);
    pvlan(101, 100, 5);
    qk_port_entry_t *e = port(60);
    on_access_vlan(e, 20);
    // Gives the port a forwarding state on VLAN 20, so that the last check can show it was
    // withdrawn.
    cbl(60, 20, QK_CBL_FORWARDING);
    cfg p;
    p.access(101);
    notes().clear();
    EXPECT_EQ(qk_dp_apply_access_vlan(e, &p, nullptr), -1);
    // Unlike an invalid VLAN, a secondary is refused late: the agent has already been told of 101
    // when the call returns -1, and the port has already left VLAN 20.
    ASSERT_EQ(notes().size(), 1u);
    EXPECT_EQ(notes()[0].new_val, 101u);
    EXPECT_EQ(native_of(60), 1u);
    EXPECT_TRUE(domains_of(60).empty());
    // Compared against 1, the forwarding result, so that either a disabled state or no state at
    // all passes.
    EXPECT_NE(fwd(60, 20), 1);
}

TEST_F(ModeVlan, PrivateVlanTypeTestsReadOnlyVlanDomains)
{
    qk_bd_info seg{};
    seg.vdc = 1;
    seg.swbd = seg.seg_id = 7300;
    seg.bd_type = QK_BD_TYPE_SEGMENT;
    // Type 3 would mean primary in a VLAN domain. Here it has to be ignored because the domain
    // type is segment.
    seg.vlan_type = 3;
    ASSERT_EQ(qk_create_bd(0, &seg), 0u);
    struct row {
        const char *what;
        // The initialisers create the VLANs as the array is built. The segment domain must exist
        // before that, because its hwbd is read in the same list.
        uint32_t hwbd;
        bool secondary, primary;
    } rows[] = {
        {"primary", vlan(100, 3), false, true},
        {"isolated", vlan(101, 4), true, false},
        {"community", vlan(102, 5), true, false},
        {"user VLAN", vlan(103, 1), false, false},
        {"a segment domain has no private-VLAN type", seg.hwbd, false, false},
        {"no domain", 9000, false, false},
    };
    for (const row &r : rows) {
        // A domain that was not created would give 0, and the rows expecting false twice would
        // then pass for the wrong reason.
        ASSERT_NE(r.hwbd, 0u) << r.what;
        EXPECT_EQ(qk_pvlan_type_check(r.hwbd), r.secondary) << r.what;
        EXPECT_EQ(qk_pvlan_type_primary(r.hwbd), r.primary) << r.what;
    }
}

TEST_F(ModeVlan, SameAccessVlanAgainDoesNothing)
{
    qk_port_entry_t *e = port(60);
    on_access_vlan(e, 20);
    notes().clear();
    cfg p;
    p.access(20);
    EXPECT_EQ(qk_dp_apply_access_vlan(e, &p, nullptr), 0);
    EXPECT_TRUE(notes().empty());
    EXPECT_TRUE(member(hw(20), 60));
}

// A system port of the switch text (its VLAN in the host-given copy) given
// the supervisor's defaults, as the clean-up after a node-id answer does:
// the port table keeps the system VLAN, and so does the port's domain.
TEST_F(ModeVlan, SupervisorDefaultsLeaveASystemPortInItsSystemVlansDomain)
{
    uint32_t ltl = 60;
    // Port 60 tests the VLAN function and port 61 the VXLAN function, each from the same starting
    // state.
    for (auto fn : {qk_dp_apply_access_vlan, qk_dp_apply_access_vxlan}) {
        SCOPED_TRACE(ltl);
        qk_port_entry_t *e = port(ltl);
        uint32_t sys = 30, l = ltl;
        ASSERT_EQ(qk_set_port_native_vlan(ltl | QK_PORT_KEY_PRIV, &sys), 0u);
        ASSERT_EQ(qk_add_bd_port(hw(30), &l), 0u);
        // An empty configuration would put an ordinary port on the default VLAN 1. Here the system
        // VLAN 30 must win over that default.
        cfg p;
        EXPECT_EQ(fn(e, &p, nullptr), 0);
        EXPECT_EQ(native_of(ltl), 30u);
        EXPECT_EQ(domains_of(ltl), std::vector<uint16_t>{30});
        EXPECT_EQ(fn(e, &p, nullptr), 0);
        EXPECT_EQ(domains_of(ltl), std::vector<uint16_t>{30}) << "applied again";
        ltl++;
    }
}

TEST_F(ModeVlan, VlanAttributesOfAnotherModeAreSkipped)
{
    qk_port_entry_t *trunk = port(60), *access = port(61), *pvlan_trunk = port(62);
    set_mode(60, QK_PORT_MODE_TRUNK);
    set_mode(62, QK_PORT_MODE_TRUNK);
    // A private-VLAN trunk is an ordinary trunk mode plus this field, which set_mode does not
    // touch.
    pvlan_trunk->pvlan_mode = 1;
    cfg p;
    p.access(20).native(20);
    // VLAN 20 exists and would be applied in the matching mode. An attribute meant for another
    // mode is skipped and returns 0, so one profile can carry attributes for several modes.
    EXPECT_EQ(qk_dp_apply_access_vlan(trunk, &p, nullptr), 0);
    EXPECT_EQ(qk_dp_apply_native_vlan(access, &p, nullptr), 0);
    EXPECT_EQ(qk_dp_apply_native_vlan(pvlan_trunk, &p, nullptr), 0);
    EXPECT_EQ(qk_dp_apply_pvlan_native_vlan(trunk, &p, nullptr), 0);
    for (uint32_t ltl : {60u, 61u, 62u}) {
        EXPECT_EQ(native_of(ltl), 1u) << ltl;
        EXPECT_TRUE(domains_of(ltl).empty()) << ltl;
    }
    EXPECT_TRUE(notes().empty());
}

TEST_F(ModeVlan, NativeVlanMovesTheTrunkAndTellsTheAgentAfterwards)
{
    qk_port_entry_t *e = port(60);
    set_mode(60, QK_PORT_MODE_TRUNK);
    cfg p, i(false, 60);
    p.native(30);
    i.native(20);
    // The profile says 30 and the interface 20, so ending on 20 shows that the interface wins.
    EXPECT_EQ(qk_dp_apply_native_vlan(e, &p, &i), 0);
    EXPECT_EQ(native_of(60), 20u);
    EXPECT_TRUE(member(hw(20), 60));
    ASSERT_EQ(notes().size(), 1u);
    EXPECT_EQ(notes()[0].kind, QK_VLAN_CHANGE_NATIVE);
    EXPECT_EQ(notes()[0].old_val, 1u);
    EXPECT_EQ(notes()[0].new_val, 20u);

    p.native(40);  // no domain: nothing changes, and that is no failure
    // The same VLAN 40 given as an access VLAN returns -1; as a native VLAN it returns 0 and the
    // trunk stays on 20.
    EXPECT_EQ(qk_dp_apply_native_vlan(e, &p, nullptr), 0);
    EXPECT_EQ(native_of(60), 20u);
    EXPECT_TRUE(member(hw(20), 60));
}

TEST_F(ModeVlan, PrivateVlanTrunkTakesItsOwnNativeVlanWithoutNotification)
{
    qk_port_entry_t *e = port(60);
    set_mode(60, QK_PORT_MODE_TRUNK);
    e->pvlan_mode = 1;
    cfg p;
    // Both native attributes are set to different VLANs, so ending on 30 shows that the
    // private-VLAN one is read and the ordinary one is not.
    p.pvlan_native(30).native(20);
    EXPECT_EQ(qk_dp_apply_pvlan_native_vlan(e, &p, nullptr), 0);
    EXPECT_EQ(native_of(60), 30u);
    EXPECT_TRUE(member(hw(30), 60));
    EXPECT_TRUE(notes().empty());
}

}  // namespace
