// Per-VLAN forwarding states of a trunk on the bridge-domain tables and the
// port table: with no allowed list every VLAN that has a bridge domain
// forwards except the reserved ones; an allowed list limits the set.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "agent/qk_dpa_ops.h"
#include "bridge_env.h"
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

}  // namespace
