// Per-VLAN forwarding states of a trunk on the bridge-domain tables and the
// port table: with no allowed list every VLAN that has a bridge domain
// forwards except the reserved ones; an allowed list limits the set, but for
// an uplink's system VLANs, which go on forwarding in their domains.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "agent/qk_dpa_ops.h"
#include "bridge_env.h"
#include "bridge/qk_bd.h"
#include "config/qk_cfg_apply.h"
#include "pt_fixture.h"

namespace {

std::vector<qk_vlan_change_notify_t> g_notes;
void on_vlan_change(const void *payload)
{
    qk_vlan_change_notify_t n;
    memcpy(&n, payload, sizeof n);
    g_notes.push_back(n);
}

class CblStates : public pt::PortTable {
protected:
    void SetUp() override
    {
        bt::up();
        pt::PortTable::SetUp();
        g_notes.clear();
        qk_dp_register_notification(QK_DP_NOTIFY_VLAN_CHANGE, on_vlan_change, 0);
        for (uint16_t v : {10, 20, 3968, 3972, 4040})
            ASSERT_NE(bt::vlan_bd(v, v), 0u);
        // The domains ask the port table the test drives whether a VLAN is a
        // system VLAN of a port and whether the port has its host device.
        qk_br_port_ops.port_vlan_is_system = qk_is_port_vlan_privileged;
        qk_br_port_ops.port_has_device = [](uint32_t ltl) -> int {
            return qk_get_port_platform_device(ltl) != nullptr;
        };
    }
    void TearDown() override
    {
        qk_dp_unregister_notification(QK_DP_NOTIFY_VLAN_CHANGE, on_vlan_change);
        pt::PortTable::TearDown();
        bt::down();
    }
};

TEST_F(CblStates, TrunkWithoutListForwardsEveryVlanWithADomainButTheReservedOnes)
{
    create(60, 2);
    trunk(60);
    qk_port_entry_t *e = entry(60);
    ASSERT_NE(e, nullptr);
    // A VLAN that lost its domain is dropped from the port's bitmap.
    qk_set_actual_trunk_cbl_state(60, 30, QK_CBL_FORWARDING);
    ASSERT_EQ(view(60 | QK_PORT_KEY_ACTUAL, 30), 1);
    ASSERT_EQ(qk_dp_set_cbl_states(e, nullptr, nullptr, nullptr, QK_CBL_FORWARDING), 0);
    EXPECT_EQ(view(60 | QK_PORT_KEY_ACTUAL, 10), 1);
    EXPECT_EQ(view(60 | QK_PORT_KEY_ACTUAL, 20), 1);
    for (uint16_t v : {3968, 3972, 4040})
        EXPECT_NE(view(60 | QK_PORT_KEY_ACTUAL, v), 1) << v;
    EXPECT_NE(view(60 | QK_PORT_KEY_ACTUAL, 30), 1) << "no bridge domain";
    ASSERT_EQ(g_notes.size(), 1u);
    EXPECT_EQ(g_notes[0].ltl, 60u);
    EXPECT_EQ(g_notes[0].kind, 2u);
}

TEST_F(CblStates, AllowedListOfTheInterfaceWins)
{
    create(60, 2);
    trunk(60);
    qk_port_entry_t *e = entry(60);
    qk_intf_cfg_t prof, intf;
    qk_dp_profile_init(&prof);
    qk_dp_intf_init(&intf);
    bmp4096 plist, ilist;
    bmp4096_init(&plist);
    bmp4096_init(&ilist);
    bmp4096_set_bit(&plist, 10);
    bmp4096_set_bit(&ilist, 20);
    prof.vals.allowed_vlans = &plist;
    prof.present[5] = 1;
    intf.vals.allowed_vlans = &ilist;
    intf.present[5] = 1;
    ASSERT_EQ(qk_dp_set_cbl_states(e, &prof, &intf, nullptr, QK_CBL_FORWARDING), 0);
    EXPECT_EQ(view(60 | QK_PORT_KEY_ACTUAL, 20), 1);
    EXPECT_NE(view(60 | QK_PORT_KEY_ACTUAL, 10), 1);
    ASSERT_EQ(g_notes.size(), 1u);
    EXPECT_EQ(g_notes[0].vlan_bits[20 / 8], 0x80 >> (20 % 8)) << "the notification carries the list";
    EXPECT_EQ(g_notes[0].vlan_bits[10 / 8] & (0x80 >> (10 % 8)), 0);
}

// An uplink trunk whose system copy carries VLAN 30 (as the switch text's
// system profile leaves it), under a supervisor's profile for its port
// group: after each apply the resolved state of every VLAN and the uplink's
// place in that VLAN's domain agree. The system VLAN forwards and keeps the
// uplink in its domain while the list leaves it out, also while the port is
// down; once it is no system VLAN the list decides alone.
TEST_F(CblStates, SystemVlanOfAnUplinkForwardsAndKeepsItsDomainUnderTheSupervisorsList)
{
    ASSERT_NE(bt::vlan_bd(30, 30), 0u);
    for (uint16_t v : {10, 20, 30})
        pt::w().vlan_bd[v] = qk_vlan_hwbd_table[v];
    create(18, QK_PORT_TYPE_PHYS);
    trunk(18);
    trunk(18 | QK_PORT_KEY_PRIV);
    static uint32_t device = 18;
    ASSERT_EQ(qk_set_port_platform_device(18, &device), 0u);
    qk_port_entry_t *e = entry(18);
    qk_sys_vlan_req_t sys{30, 18};
    ASSERT_EQ(qk_set_sys_vlan(1, &sys), 0u);
    uint32_t ltl = 18;
    ASSERT_EQ(qk_add_bd_port(qk_vlan_hwbd_table[30], &ltl), 0u);

    auto agree = [&](const char *step, std::vector<std::pair<uint16_t, int>> want) {
        SCOPED_TRACE(step);
        for (auto [v, forwarding] : want) {
            uint32_t l = 18;
            bool member = qk_bd_check_port(qk_vlan_hwbd_table[v], &l) == 0;
            EXPECT_EQ(view(18 | QK_PORT_KEY_ACTUAL, v), forwarding) << "VLAN " << v;
            EXPECT_EQ(member, forwarding == 1) << "VLAN " << v << ": the domain disagrees with the state";
        }
    };
    qk_intf_cfg_t prof;
    qk_dp_profile_init(&prof);
    bmp4096 list;
    bmp4096_init(&list);
    bmp4096_set_bit(&list, 10);
    prof.vals.allowed_vlans = &list;
    prof.present[5] = 1;

    ASSERT_EQ(qk_dp_set_cbl_states(e, &prof, nullptr, nullptr, QK_CBL_FORWARDING), 0);
    agree("allowed 10", {{10, 1}, {20, 0}, {30, 1}});
    EXPECT_EQ(view(18, 30), 0) << "the supervisor copy blocks the system VLAN";
    ASSERT_EQ(qk_dp_set_cbl_states(e, &prof, nullptr, nullptr, QK_CBL_DISABLED), 0);
    agree("port down", {{10, 0}, {20, 0}, {30, 1}});
    ASSERT_EQ(qk_dp_set_cbl_states(e, &prof, nullptr, nullptr, QK_CBL_FORWARDING), 0);
    agree("up again", {{10, 1}, {20, 0}, {30, 1}});

    ASSERT_EQ(qk_set_sys_vlan(0, &sys), 0u);
    ASSERT_EQ(qk_dp_set_cbl_states(e, &prof, nullptr, nullptr, QK_CBL_FORWARDING), 0);
    agree("no system VLAN", {{10, 1}, {20, 0}, {30, 0}});
    bmp4096_set_bit(&list, 30);
    ASSERT_EQ(qk_dp_set_cbl_states(e, &prof, nullptr, nullptr, QK_CBL_FORWARDING), 0);
    agree("allowed 10, 30", {{10, 1}, {20, 0}, {30, 1}});
    ASSERT_EQ(qk_set_port_platform_device(18, nullptr), 0u);
}

}  // namespace
