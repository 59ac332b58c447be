// Private-VLAN apply on the real port table and bridge-domain tables: host
// and promiscuous ports, operation 919, the trunk mappings and the
// forwarding states of a private-VLAN trunk.
#include <gtest/gtest.h>

#include "bridge/qk_mac_table.h"
#include "cfg_apply_env.h"
#include "config/qk_cfg_apply.h"
#include "platform/qk_defer.h"
#include "trq_double.h"

namespace {

using ca::cfg;

// Primary 200 with isolated 201 and community 202; 10 is an ordinary VLAN.
class Pvlan : public ca::Apply {
protected:
    // Only 200 and 10 get a domain here. pvlan() ties 201 and 202 to primary 200 without giving
    // them one, so a test that needs a secondary with its own domain creates it.
    void SetUp() override
    {
        ca::Apply::SetUp();
        ASSERT_NE(vlan(10), 0u);
        ASSERT_NE(vlan(200, 3), 0u);
        pvlan(201, 200, 4);
        pvlan(202, 200, 5);
    }
    // The private-VLAN mode is written straight into the entry because the mode call carries only
    // the port mode. The check is an EXPECT since ASSERT cannot be used in a function that returns
    // a value.
    static qk_port_entry_t *in_mode(uint32_t ltl, uint32_t mode, uint8_t pvlan_mode = 0)
    {
        qk_port_entry_t *e = port(ltl);
        EXPECT_EQ(qk_set_port_mode(ltl, &mode), 0u);
        e->pvlan_mode = pvlan_mode;
        return e;
    }
    static uint32_t op919(uint32_t ltl, uint16_t vlan, uint8_t state)
    {
        qk_cbl_req_t cmd{vlan, state, 0, 0};
        return qk_apply_and_set_cbl_pvlan_host(ltl, &cmd);
    }
    // The port's MAC entry in a domain: its secondary VLAN and flags, or -1.
    static std::pair<int, int> mac_entry(qk_port_entry_t *e, uint32_t hwbd)
    {
        qk_fte fte{};
        uint8_t mac[6];
        memcpy(mac, e->mac_addr, 6);
        // A MAC found on another port counts as no entry for this one.
        if (qk_lookup_bd_ft_entry(hwbd, mac, &fte) != 0 || fte.ltl != e->ltl)
            return {-1, -1};
        return {(int)fte.svlan, fte.flags};
    }
};

TEST_F(Pvlan, HostPortJoinsItsPrimarysDomainAndMovesBetweenSecondaries)
{
    qk_port_entry_t *e = in_mode(60, QK_PORT_MODE_PVLAN_HOST);
    cfg p, i(false, 60);
    // Arguments are the primary, then the secondary.
    p.host(200, 201);
    EXPECT_EQ(qk_dp_apply_pvlan_host_assoc(e, &p, nullptr), 0);
    // The native VLAN is the secondary 201, but the port is a member of the domain of primary 200,
    // through which all its secondaries are reached.
    EXPECT_EQ(native_of(60), 201u);
    EXPECT_EQ(domains_of(60), std::vector<uint16_t>{200});
    EXPECT_EQ(qk_dp_apply_pvlan_host_assoc(e, &p, nullptr), 0) << "no change";
    i.host(200, 202);
    // Both secondaries resolve to domain 200. The leave has to come before the join, or the port
    // would end up in no domain.
    EXPECT_EQ(qk_dp_apply_pvlan_host_assoc(e, &p, &i), 0) << "the interface wins";
    EXPECT_EQ(native_of(60), 202u);
    EXPECT_EQ(domains_of(60), std::vector<uint16_t>{200}) << "left and joined the same domain";
}

TEST_F(Pvlan, HostPortWithoutAValidSecondary)
{
    qk_port_entry_t *e = in_mode(60, QK_PORT_MODE_PVLAN_HOST);
    cfg p;
    p.host(200, 201);
    ASSERT_EQ(qk_dp_apply_pvlan_host_assoc(e, &p, nullptr), 0);
    // Filled in by hand, so that the checks below can tell a kept association from a cleared one.
    e->pvlan_secondary_vlan = 201;
    e->pvlan_primary_vlan = 200;
    e->pvlan_type = 4;

    // 200 is the primary itself, 10 is an ordinary VLAN and 4095 is no usable VLAN ID. Each
    // refusal parks the port on VLAN 1 outside any domain.
    for (uint16_t secondary : {200, 10, 4095}) {
        SCOPED_TRACE(secondary);
        cfg bad;
        bad.host(200, secondary);
        EXPECT_EQ(qk_dp_apply_pvlan_host_assoc(e, &bad, nullptr), -1);
        EXPECT_EQ(native_of(60), 1u);
        EXPECT_TRUE(domains_of(60).empty());
        EXPECT_EQ(e->pvlan_secondary_vlan, 201) << "the association stays";
    }

    // The loop left the port parked on VLAN 1. It is associated again so that the removal below
    // starts from a joined port.
    ASSERT_EQ(qk_dp_apply_pvlan_host_assoc(e, &p, nullptr), 0);
    cfg none;
    // A missing attribute is a valid default and returns 0. Unlike a refused association, it also
    // clears the stored primary, secondary and type.
    EXPECT_EQ(qk_dp_apply_pvlan_host_assoc(e, &none, nullptr), 0);
    EXPECT_EQ(e->pvlan_secondary_vlan, 0);
    EXPECT_EQ(e->pvlan_primary_vlan, 0);
    EXPECT_EQ(e->pvlan_type, 0u);
    EXPECT_EQ(native_of(60), 1u);
    EXPECT_TRUE(domains_of(60).empty());
}

TEST_F(Pvlan, PromiscuousPortJoinsItsPrimaryOnly)
{
    ASSERT_NE(vlan(202, 5), 0u);  // a community VLAN with a domain of its own
    qk_port_entry_t *e = in_mode(60, QK_PORT_MODE_PVLAN_PROMISCUOUS);
    cfg p;
    p.promiscuous(200, {201, 202});
    EXPECT_EQ(qk_dp_apply_pvlan_mapping(e, &p, nullptr), 0);
    EXPECT_EQ(native_of(60), 200u);
    EXPECT_EQ(domains_of(60), std::vector<uint16_t>{200});

    cfg community;
    community.promiscuous(202, {});
    // 202 has a domain, so it is its community type that is refused. The port does not stay on 200
    // but is parked on VLAN 1.
    EXPECT_EQ(qk_dp_apply_pvlan_mapping(e, &community, nullptr), -1);
    EXPECT_EQ(native_of(60), 1u);
    EXPECT_TRUE(domains_of(60).empty());
}

TEST_F(Pvlan, PromiscuousPortOfAPrimaryWithoutDomainKeepsItsBitmap)
{
    qk_port_entry_t *e = in_mode(60, QK_PORT_MODE_PVLAN_PROMISCUOUS);
    cfg p;
    p.promiscuous(200, {201});
    ASSERT_EQ(qk_dp_apply_pvlan_mapping(e, &p, nullptr), 0);
    cbl(60, 201, QK_CBL_FORWARDING);
    // The bitmap must exist before the refusal, or keeping it could not be shown.
    ASSERT_NE(e->pvlan_secondary_bmp, nullptr);
    e->pvlan_primary_vlan = 200;

    cfg nobd;
    // VLAN 300 has no domain. The refusal clears the primary and parks the port but leaves the
    // bitmap, which only the missing attribute further down drops.
    nobd.promiscuous(300, {});
    EXPECT_EQ(qk_dp_apply_pvlan_mapping(e, &nobd, nullptr), -1);
    EXPECT_EQ(e->pvlan_primary_vlan, 0);
    EXPECT_NE(e->pvlan_secondary_bmp, nullptr);
    EXPECT_EQ(native_of(60), 1u);
    EXPECT_TRUE(domains_of(60).empty());

    cfg none;
    EXPECT_EQ(qk_dp_apply_pvlan_mapping(e, &none, nullptr), 0);
    EXPECT_EQ(e->pvlan_secondary_bmp, nullptr) << "the default drops the bitmap";
    // Lets deferred work finish before the fixture goes away.
    qk_dp_defer_barrier();
}

TEST_F(Pvlan, Op919PutsTheHostOnTheSecondaryWithAStaticPrivateVlanMac)
{
    qk_port_entry_t *e = in_mode(60, QK_PORT_MODE_PVLAN_HOST);
    EXPECT_EQ(op919(60, 201, QK_CBL_FORWARDING), 0u);
    EXPECT_EQ(native_of(60), 201u);
    EXPECT_EQ(domains_of(60), std::vector<uint16_t>{200});
    EXPECT_EQ(fwd(60, 200), 1);
    // The MAC sits in the domain of primary 200, and the entry itself records the secondary 201.
    EXPECT_EQ(mac_entry(e, hw(200)), std::make_pair(201, 0x05));
}

TEST_F(Pvlan, Op919WithStateZeroParksTheHostOnVlan1AndStillInstallsItsMac)
{
    qk_port_entry_t *e = in_mode(60, QK_PORT_MODE_PVLAN_HOST);
    ASSERT_EQ(op919(60, 201, QK_CBL_FORWARDING), 0u);
    // State 0 takes the port out of domain 200. The MAC is then installed in the domain of VLAN 1,
    // with 1 as its secondary, and that VLAN does not forward.
    EXPECT_EQ(op919(60, 201, 0), 0u);
    EXPECT_EQ(native_of(60), 1u);
    EXPECT_TRUE(domains_of(60).empty());
    EXPECT_EQ(fwd(60, 1), 0);
    EXPECT_EQ(mac_entry(e, hw(1)), std::make_pair(1, 0x05));
}

TEST_F(Pvlan, Op919OnAVlanThatIsItsOwnPrimaryJoinsNothingAndForwardsNothing)
{
    in_mode(60, QK_PORT_MODE_PVLAN_HOST);
    // VLAN 10 is tied to no primary and so resolves to itself. The operation still succeeds and
    // sets the native VLAN, but adds no membership.
    EXPECT_EQ(op919(60, 10, QK_CBL_FORWARDING), 0u);
    EXPECT_EQ(native_of(60), 10u);
    EXPECT_TRUE(domains_of(60).empty());
    EXPECT_EQ(fwd(60, 10), 0);
}

TEST_F(Pvlan, Op919Refusals)
{
    in_mode(60, QK_PORT_MODE_PVLAN_HOST);
    qk_cbl_req_t cmd{201, 1, 0, 0};
    EXPECT_EQ(qk_apply_and_set_cbl_pvlan_host(60, nullptr), 4u);
    EXPECT_EQ(qk_apply_and_set_cbl_pvlan_host(1048, &cmd), 4u);
    EXPECT_EQ(qk_apply_and_set_cbl_pvlan_host(61, &cmd), 4u) << "no port in use";
    // A VLAN without a domain gives all ones, distinct from the 4 of a null request or an unusable
    // port.
    EXPECT_EQ(op919(60, 300, 1), 0xffffffffu) << "no domain";
    EXPECT_EQ(native_of(60), 1u);
}

TEST_F(Pvlan, Op919TakesTheSwitchLockOrChangesNothing)
{
    in_mode(60, QK_PORT_MODE_PVLAN_HOST);
    // This CPU holds the switch immutably: the lock cannot be upgraded, so
    // the membership is not changed.
    trq_double().cpu_handle = QVS_PSHDL_IMMUTABLE;
    EXPECT_EQ(op919(60, 201, QK_CBL_FORWARDING), 1u);
    trq_double().cpu_handle = QVS_PSHDL_NONE;
    EXPECT_EQ(native_of(60), 1u);
    EXPECT_TRUE(domains_of(60).empty());
    // The failed upgrade must leave no lock behind.
    EXPECT_EQ(trq_double().ports_locked, QVS_PSHDL_NONE);

    // Held mutably by the caller already: applied, and the caller's hold stays.
    trq_double().cpu_handle = QVS_PSHDL_MUTABLE;
    // Records the hold as well, so that the check after the call would notice if the operation
    // released a lock it did not take.
    trq_double().ports_locked = QVS_PSHDL_MUTABLE;
    EXPECT_EQ(op919(60, 201, QK_CBL_FORWARDING), 0u);
    EXPECT_EQ(trq_double().ports_locked, QVS_PSHDL_MUTABLE);
    trq_double().cpu_handle = QVS_PSHDL_NONE;
    EXPECT_EQ(domains_of(60), std::vector<uint16_t>{200});
}

TEST_F(Pvlan, TrunkMappingsFollowTheConfiguration)
{
    qk_port_entry_t *e = in_mode(60, QK_PORT_MODE_TRUNK, 1);
    cfg p, i(false, 60);
    // Each pair is a secondary followed by its primary.
    p.trunk_map({{201, 200}, {202, 200}});
    EXPECT_EQ(qk_dp_apply_pvlan_trunk_mapping(e, &p, nullptr), 0);
    ASSERT_NE(e->pvlan_promis_trunk_table, nullptr);
    // The table is indexed by VLAN and gives the VLAN to use instead. An unmapped VLAN gives
    // itself, as 10 does, so no entry needs a special "none" value.
    EXPECT_EQ(e->pvlan_promis_trunk_table[201], 200);
    EXPECT_EQ(e->pvlan_promis_trunk_table[202], 200);
    EXPECT_EQ(e->pvlan_promis_trunk_table[10], 10);

    // The new list replaces the old one instead of adding to it, so 202 goes back to itself.
    p.trunk_map({{201, 200}});
    EXPECT_EQ(qk_dp_apply_pvlan_trunk_mapping(e, &p, nullptr), 0);
    EXPECT_EQ(e->pvlan_promis_trunk_table[201], 200);
    EXPECT_EQ(e->pvlan_promis_trunk_table[202], 202) << "202 unmapped";

    i.trunk_map({{202, 200}});
    EXPECT_EQ(qk_dp_apply_pvlan_trunk_mapping(e, &p, &i), 0) << "the interface wins";
    EXPECT_EQ(e->pvlan_promis_trunk_table[201], 201);
    EXPECT_EQ(e->pvlan_promis_trunk_table[202], 200);

    cfg none;
    EXPECT_EQ(qk_dp_apply_pvlan_trunk_mapping(e, &none, nullptr), 0);
    EXPECT_EQ(e->pvlan_promis_trunk_table, nullptr) << "removing the attribute frees the table";
    qk_dp_defer_barrier();

    // Absent means "remove the table" and returns 0, while present with no table behind it is
    // refused with -1.
    none.c.present[7] = 1;  // present without a table
    EXPECT_EQ(qk_dp_apply_pvlan_trunk_mapping(e, &none, nullptr), -1);
}

TEST_F(Pvlan, TrunkThatIsNoPrivateVlanTrunkIgnoresMappings)
{
    qk_port_entry_t *e = in_mode(60, QK_PORT_MODE_TRUNK);
    cfg p;
    // The private-VLAN mode is 0 here, so the mapping is skipped without an error and no table is
    // allocated.
    p.trunk_map({{201, 200}});
    EXPECT_EQ(qk_dp_apply_pvlan_trunk_mapping(e, &p, nullptr), 0);
    EXPECT_EQ(e->pvlan_promis_trunk_table, nullptr);
}

// The configuration sequence of a private-VLAN trunk carrying 201 mapped to
// its primary 200: mode, mapping, then the forwarding states.
TEST_F(Pvlan, PrivateVlanTrunkForwardsThePrimaryOfAMappedSecondary)
{
    qk_port_entry_t *e = port(60);
    cfg p;
    p.mode(QK_PORT_MODE_TRUNK, 1).trunk_map({{201, 200}});
    // The mode has to come first: on a trunk whose private-VLAN mode is still 0 the mapping below
    // would be ignored.
    ASSERT_EQ(qk_dp_apply_port_mode(e, &p, nullptr), 0);
    ASSERT_EQ(e->pvlan_mode, 1);
    ASSERT_EQ(qk_dp_apply_pvlan_trunk_mapping(e, &p, nullptr), 0);

    // 201 is replaced by its primary through the mapping, so the port joins and forwards on 200
    // only.
    ASSERT_EQ(qk_dp_set_cbl_states(e, &p, nullptr, nullptr, QK_CBL_FORWARDING), 0);
    EXPECT_EQ(fwd(60, 200), 1) << "the primary, set after the walk";
    EXPECT_NE(fwd(60, 201), 1) << "the mapped secondary is disabled";
    EXPECT_NE(fwd(60, 10), 1) << "no private-VLAN allowed list";
    EXPECT_EQ(domains_of(60), std::vector<uint16_t>{200});

    // The mapping is configuration, not link state, so a later return to forwarding still finds
    // 201 mapped to 200.
    ASSERT_EQ(qk_dp_set_cbl_states(e, &p, nullptr, nullptr, QK_CBL_DISABLED), 0);
    EXPECT_EQ(e->pvlan_promis_trunk_table[201], 200) << "going down leaves the mapping";
}

}  // namespace
