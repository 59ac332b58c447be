// Resolution of the copies, admin state, mode and native VLAN, trunk VLANs.
#include "pt_fixture.h"

using namespace pt;

TEST_F(PortTable, AdminStateUpInEitherCopyWins)
{
    create(80, QK_PORT_TYPE_VIRT);
    uint32_t up = 1, down = 2, v = 0;
    EXPECT_EQ(qk_set_port_admin_state(80 | QK_PORT_KEY_PRIV, &up), 0u);
    EXPECT_EQ(qk_set_port_admin_state(80, &down), 0u);
    EXPECT_EQ(entry(80)->cp_info.admin_state, 2);
    qk_get_port_admin_state(80 | QK_PORT_KEY_ACTUAL, &v);
    EXPECT_EQ(v, 1u);
    // The same request again changes nothing and tells nobody.
    size_t told = w().state_changes.size();
    EXPECT_EQ(qk_set_port_admin_state(80, &down), 0u);
    EXPECT_EQ(w().state_changes.size(), told);
    // Bit 25 alone writes the supervisor copy.
    EXPECT_EQ(qk_set_port_admin_state(80 | QK_PORT_KEY_ACTUAL, &up), 0u);
    EXPECT_EQ(entry(80)->cp_info.admin_state, 1);
    // Op 137 with the resolved value only changes the copy.
    EXPECT_EQ(qk_set_only_port_admin_state(80, &up), 0u);
    EXPECT_EQ(w().state_changes.size(), told);
    uint32_t s = 0;
    EXPECT_EQ(qk_get_port_admin_state_internal(80, &s), 0u);
    EXPECT_EQ(s, 1u);
    qk_get_port_admin_state_internal(81, &s);
    EXPECT_EQ(s, 2u);
    // A virtual port going down blocks its port-wide state.
    entry(80)->cbl_state = 1;
    EXPECT_EQ(qk_set_port_admin_state(80 | QK_PORT_KEY_PRIV, &down), 0u);
    EXPECT_EQ(qk_set_port_admin_state(80, &down), 0u);
    EXPECT_EQ(entry(80)->admin_state, 2);
    EXPECT_EQ(entry(80)->cbl_state, 0);
}

TEST_F(PortTable, TrunkModeAllocatesAndReleasesBitmaps)
{
    create(60, QK_PORT_TYPE_VIRT);
    trunk(60);
    qk_port_entry_t *e = entry(60);
    for (qk_bmp4096_t *b : {e->cbl_trunk_state, e->priv_info.cbl_trunk_state, e->cp_info.cbl_trunk_state}) {
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->size, 512u);
    }
    EXPECT_EQ(e->mode, QK_PORT_MODE_TRUNK);
    EXPECT_EQ(cbl(60, 1, 1), 0u);  // the resolved native VLAN forwards
    uint32_t access = 0;
    EXPECT_EQ(qk_set_port_mode(60, &access), 0u);
    EXPECT_EQ(e->cbl_trunk_state, nullptr);
    EXPECT_EQ(e->priv_info.cbl_trunk_state, nullptr);
    EXPECT_EQ(e->cp_info.cbl_trunk_state, nullptr);
    EXPECT_EQ(e->cbl_state, 1);
    EXPECT_EQ(e->cp_info.cbl_state, 0);

    // Uplinks keep their resolved state in the uplink table.
    create(20, QK_PORT_TYPE_PHYS);
    trunk(20);
    EXPECT_EQ(entry(20)->cbl_trunk_state, nullptr);
    EXPECT_NE(entry(20)->cp_info.cbl_trunk_state, nullptr);
}

TEST_F(PortTable, ModeResolutionAndRefusals)
{
    create(60, QK_PORT_TYPE_VIRT);
    uint32_t m6 = 6, m5 = 5, one = 1, zero = 0;
    EXPECT_EQ(qk_set_port_mode(60, &m6), 4u);
    EXPECT_EQ(qk_set_port_mode(60, nullptr), 2u);
    EXPECT_EQ(qk_set_port_mode(60, &m5), 0u);
    EXPECT_EQ(entry(60)->mode, 5);
    // The system copy's trunk holds against a supervisor access request.
    EXPECT_EQ(qk_set_port_mode(60 | QK_PORT_KEY_PRIV, &one), 0u);
    EXPECT_EQ(qk_set_port_mode(60, &zero), 0u);
    EXPECT_EQ(entry(60)->cp_info.port_mode, 0);
    EXPECT_EQ(entry(60)->mode, 1);
    // LISP forces access.
    create(61, QK_PORT_TYPE_VIRT);
    entry(61)->lisp_enabled = 1;
    EXPECT_EQ(qk_set_port_mode(61, &one), 0u);
    EXPECT_EQ(entry(61)->mode, 0);
    EXPECT_EQ(entry(61)->cp_info.port_mode, 0);
    uint32_t v = 30;
    EXPECT_EQ(qk_set_port_native_vlan(61, &v), 0u);
    EXPECT_EQ(entry(61)->native_vlan, 1);
}

TEST_F(PortTable, AccessToTrunkNativeVlanByCopy)
{
    create(60, QK_PORT_TYPE_VIRT);
    create(61, QK_PORT_TYPE_VIRT);
    uint32_t v = 30;
    for (uint32_t ltl : {60u, 61u})
        EXPECT_EQ(qk_set_port_native_vlan(ltl | QK_PORT_KEY_PRIV, &v), 0u);
    EXPECT_EQ(entry(60)->native_vlan, 30);
    uint32_t one = 1;
    EXPECT_EQ(qk_set_port_mode(60 | QK_PORT_KEY_PRIV, &one), 0u);
    EXPECT_EQ(entry(60)->native_vlan, 1);
    EXPECT_EQ(entry(60)->priv_info.native_vlan, QK_VLAN_NONE);
    EXPECT_EQ(qk_set_port_mode(61, &one), 0u);
    EXPECT_EQ(entry(61)->native_vlan, 30);
}

TEST_F(PortTable, NativeVlan)
{
    w().vlan_bd = {{1, 5}, {30, 7}};
    create(60, QK_PORT_TYPE_VIRT);
    uint32_t v = 0;
    EXPECT_EQ(qk_get_port_native_vlan(60, &v), 0u);
    EXPECT_EQ(v, 1u);  // 4097 reads as 1
    for (uint32_t bad : {0u, 4096u, 65535u}) {
        uint32_t b = bad;
        EXPECT_EQ(qk_set_port_native_vlan(60, &b), 2u);
    }
    EXPECT_EQ(qk_set_port_native_vlan(60, nullptr), 2u);
    uint32_t n = 30;
    EXPECT_EQ(qk_set_port_native_vlan(60, &n), 0u);
    qk_port_entry_t *e = entry(60);
    EXPECT_EQ(e->native_vlan, 30);
    EXPECT_EQ(e->access_hw_bd, 7u);
    EXPECT_EQ(e->access_seg_id, 30u);
    ASSERT_EQ(w().learns.size(), 1u);
    EXPECT_EQ(w().learns[0].second, 30u);
    // The same VLAN again moves nothing.
    EXPECT_EQ(qk_set_port_native_vlan(60, &n), 0u);
    EXPECT_EQ(w().learns.size(), 1u);
    // The system copy wins over a later supervisor VLAN.
    uint32_t s = 40, c = 50;
    EXPECT_EQ(qk_set_port_native_vlan(60 | QK_PORT_KEY_PRIV, &s), 0u);
    EXPECT_EQ(qk_set_port_native_vlan(60, &c), 0u);
    EXPECT_EQ(e->native_vlan, 40);
    EXPECT_EQ(e->cp_info.native_vlan, 50);
    // A VLAN without a bridge domain becomes its own software BD.
    EXPECT_EQ(e->access_seg_id, 40u);
    EXPECT_EQ(e->access_hw_bd, 0u);
}

TEST_F(PortTable, ModeAndNativeVlanOfSystemCopy)
{
    w().vlan_bd = {{1, 5}, {20, 6}};
    create(60, QK_PORT_TYPE_VIRT);
    uint32_t mv[2] = {1, 4097};
    EXPECT_EQ(qk_set_port_mode_and_native_vlan(60, mv), 0u);
    uint32_t v = 0;
    qk_get_port_native_vlan(60 | QK_PORT_KEY_ACTUAL, &v);
    EXPECT_EQ(v, 1u);
    uint32_t sys = 9;
    EXPECT_EQ(qk_is_priv_port(60, &sys), 0u);
    EXPECT_EQ(sys, 0u);
    EXPECT_EQ(qk_set_port_mode_and_native_vlan(60, nullptr), 0xffffffffu);

    create(61, QK_PORT_TYPE_VIRT);
    uint32_t acc[2] = {0, 20};
    EXPECT_EQ(qk_set_port_mode_and_native_vlan(61, acc), 0u);
    EXPECT_EQ(entry(61)->native_vlan, 20);
    EXPECT_EQ(qk_is_priv_port(61, &sys), 0u);
    EXPECT_EQ(sys, 1u);
}

TEST_F(PortTable, TrunkVlans)
{
    w().vlan_bd = {{10, 11}, {20, 21}};
    create(60, QK_PORT_TYPE_VIRT);
    uint32_t v10 = 10, v4095 = 4095, v30 = 30;
    // Access ports: refused, nothing unlearned.
    EXPECT_EQ(qk_add_trunk_vlan(60, &v10), 2u);
    EXPECT_EQ(qk_remove_trunk_vlan(60, &v10), 2u);
    EXPECT_TRUE(w().unlearns.empty());
    trunk(60);
    EXPECT_EQ(qk_add_trunk_vlan(60, &v10), 0u);
    ASSERT_EQ(w().bd_adds.size(), 1u);
    EXPECT_EQ(w().bd_adds[0], std::make_pair(11u, 60u));
    EXPECT_EQ(qk_add_trunk_vlan(60, &v4095), 2u);
    EXPECT_EQ(qk_add_trunk_vlan(60, &v30), 2u);
    EXPECT_EQ(qk_add_trunk_vlan(61, &v10), 4u);
    EXPECT_EQ(qk_add_trunk_vlan(60, nullptr), 2u);
    EXPECT_EQ(qk_remove_trunk_vlan(60, &v10), 0u);
    ASSERT_EQ(w().bd_removes.size(), 1u);
    EXPECT_EQ(w().bd_removes[0], std::make_pair(11u, 60u));
}

TEST_F(PortTable, TagNative)
{
    uint32_t v = 1, out = 0;
    EXPECT_EQ(qk_set_tag_native(0, &v), 0u);
    EXPECT_EQ(qk_get_tag_native(0, &out), 0u);
    EXPECT_EQ(out, 1u);
    EXPECT_EQ(qk_set_tag_native(0, nullptr), 2u);
    EXPECT_EQ(qk_get_tag_native(0, nullptr), 2u);
    v = 0;
    qk_set_tag_native(0, &v);
}
