// Static pinning of vmknics to uplinks and iSCSI multipathing: the automatic
// choice in the port's VLAN, channels and their sub-groups, the pin table,
// the stored pinning restored when a vmknic comes up, the hardware-iSCSI NIC
// list and the operator's override.
#include <cstring>
#include <string>

#include "ft_fixture.h"
#include "channel/qk_pc_table.h"

using namespace ft;

namespace {

constexpr uint32_t VLAN = 10;

class Pin : public Features {
  protected:
    // A vmknic in access mode on VLAN with pinning asked for, enabled.
    static qk_port_entry_t *vmk(uint32_t ltl, const char *name = "vmk1", uint16_t vlan = VLAN)
    {
        qk_port_entry_t *e = port(ltl, QK_PORT_TYPE_VIRT, name);
        e->native_vlan = vlan;
        e->cp_info.veth_pinning = 1;
        strncpy(e->ifname, name, sizeof e->ifname - 1);
        h().enabled[ltl] = 1;
        return e;
    }
    static qk_port_entry_t *uplink(uint32_t ltl, const char *name)
    {
        qk_port_entry_t *e = port(ltl, QK_PORT_TYPE_PHYS, name);
        strncpy(e->ifname, name, sizeof e->ifname - 1);
        return e;
    }
    static uint32_t pinned_to(uint32_t ltl)
    {
        uint32_t u = 0;
        uint32_t r = qk_get_port_veth_to_phys_pinning(ltl, &u);
        EXPECT_EQ(entry(ltl)->pinned_uplink, r == 0 ? u : 0u) << "pin table and entry agree for " << ltl;
        return r == 0 ? u : 0;
    }
    static uint8_t source(uint32_t ltl) { return entry(ltl)->iscsi_record[QK_ISCSI_REC_SRC]; }
    static void store(uint32_t ltl, const char *dev, uint8_t src)
    {
        ASSERT_EQ(qk_port_entry_set_iscsi_pinning(ltl, dev, src), 0);
    }
};

TEST_F(Pin, OnlyAccessVmknicsArePinned)
{
    uplink(20, "vmnic0");
    bd(VLAN, {20, 60, 61, 62});
    vmk(60)->cp_info.port_mode = QK_PORT_MODE_TRUNK;
    vmk(61, "vnic61");
    uint32_t one = 1;
    for (uint32_t ltl : {60u, 61u, 20u}) {
        EXPECT_EQ(qk_set_port_veth_to_phys_pinning(ltl, &one), 0u) << ltl;
        EXPECT_EQ(pinned_to(ltl), 0u) << ltl;
    }
    uint32_t u = 0;
    EXPECT_EQ(qk_get_port_veth_to_phys_pinning(61, &u), 1u) << "op 386 on an unpinned port";
    EXPECT_EQ(qk_set_port_veth_to_phys_pinning(63, &one), 4u);
    EXPECT_EQ(qk_set_port_veth_to_phys_pinning(60, nullptr), 2u);
    // Not enabled yet: asked for, not pinned.
    vmk(62)->cp_info.veth_pinning = 0;
    h().enabled[62] = 0;
    EXPECT_EQ(qk_set_port_veth_to_phys_pinning(62, &one), 0u);
    EXPECT_EQ(entry(62)->cp_info.veth_pinning, 1);
    EXPECT_EQ(pinned_to(62), 0u);
}

TEST_F(Pin, SystemRequestWinsOverTheSupervisorsUnpin)
{
    uplink(20, "vmnic0");
    bd(VLAN, {20, 60});
    vmk(60);
    uint32_t one = 1, zero = 0;
    ASSERT_EQ(qk_set_port_veth_to_phys_pinning(60 | QK_PORT_KEY_PRIV, &one), 0u);
    EXPECT_EQ(pinned_to(60), 20u);
    EXPECT_EQ(source(60), QK_PIN_SRC_AUTO);
    EXPECT_EQ(h().pod_changes, std::vector<uint32_t>{60});
    EXPECT_EQ(qk_set_port_veth_to_phys_pinning(60, &zero), 1u);
    EXPECT_EQ(pinned_to(60), 20u);
    ASSERT_EQ(qk_set_port_veth_to_phys_pinning(60 | QK_PORT_KEY_PRIV, &zero), 0u);
    ASSERT_EQ(qk_set_port_veth_to_phys_pinning(60, &zero), 0u);
    EXPECT_EQ(pinned_to(60), 0u);
    EXPECT_EQ(source(60), 0) << "unpinning clears the iSCSI record";
}

TEST_F(Pin, AutomaticChoiceAmongStandaloneUplinks)
{
    // Free uplinks, none with hardware iSCSI: the one met later wins; an
    // uplink already carrying a vmknic is not free.
    uplink(20, "vmnic0");
    uplink(21, "vmnic1");
    uplink(22, "vmnic2");
    bd(VLAN, {20, 60, 21, 61, 22, 62});
    vmk(60);
    vmk(61, "vmk2");
    vmk(62, "vmk3");
    ASSERT_EQ(qk_pin_veth_to_phys_port(60, VLAN), 1u);
    EXPECT_EQ(pinned_to(60), 22u);
    ASSERT_EQ(qk_pin_veth_to_phys_port(61, VLAN), 1u);
    EXPECT_EQ(pinned_to(61), 21u);
    ASSERT_EQ(qk_pin_veth_to_phys_port(61, VLAN), 1u) << "already pinned";
    ASSERT_EQ(qk_pin_veth_to_phys_port(62, VLAN), 1u);
    EXPECT_EQ(pinned_to(62), 20u);
    vmk(63, "vmk4");
    bd(VLAN, {20, 21, 22, 63});
    EXPECT_EQ(qk_pin_veth_to_phys_port(63, VLAN), 0u) << "no free uplink";
    EXPECT_EQ(qk_pin_veth_to_phys_port(63, 11), 0u) << "no uplink in the VLAN";
    EXPECT_EQ(qk_pin_table_uplink_load(21), 1u);
}

TEST_F(Pin, ChannelMemberOfTheLeastLoadedSubGroup)
{
    // Channel 1040: sub-group 0 holds uplink 18, sub-group 1 uplink 19.
    qk_portchannel_entry_t *pce = channel(0, {1, 1});
    ASSERT_EQ(pce->sg_members[0][0], 18u);
    ASSERT_EQ(pce->sg_members[1][0], 19u);
    bd(VLAN, {1040, 60, 61, 62});
    vmk(60);
    ASSERT_EQ(qk_pin_veth_to_phys_port(60, VLAN), 1u);
    EXPECT_EQ(pinned_to(60), 18u) << "ties keep the lower sub-group";
    // Sub-group 0 has load 1 now: the member of sub-group 1 is chosen. A
    // vmknic pinned to a sub-group leaves it and is announced on its new path.
    qk_port_entry_t *second = vmk(61, "vmk2");
    second->pinned_sub_grp_id = 1;
    pce->sg_num_pinned[1] = 1;
    second->pc_ltl_used = 1040;
    ASSERT_EQ(qk_pin_veth_to_phys_port(61, VLAN), 1u);
    EXPECT_EQ(pinned_to(61), 19u);
    EXPECT_EQ(second->pinned_sub_grp_id, QK_SUB_GRP_NONE);
    EXPECT_EQ(pc::r().mac_moves, (std::vector<std::pair<uint32_t, uint32_t>>{{61, 0}}));
    EXPECT_EQ(pc::r().moves_started, std::vector<uint32_t>{61});
    // A sub-group reporting nine members stops the choice.
    vmk(62, "vmk3");
    pce->sg_pnics[1] = 9;
    EXPECT_EQ(qk_pin_veth_to_phys_port(62, VLAN), 0u);
    EXPECT_EQ(pinned_to(62), 0u);
}

TEST_F(Pin, UplinkLeavingTheVlanUnpinsItsVmknics)
{
    uplink(20, "vmnic0");
    uplink(21, "vmnic1");
    bd(VLAN, {20, 60, 61});
    vmk(60);
    vmk(61, "vmk2");
    ASSERT_EQ(qk_iscsi_pin_specific_port(60, 20), 0);
    // The sanity check refuses a second vmknic on the same uplink.
    EXPECT_EQ(qk_iscsi_pin_specific_port(61, 20), -1);
    // The operator's override may add it all the same.
    uint32_t twenty = 20;
    ASSERT_EQ(qk_set_port_iscsi_pinning(61, &twenty), 0u);
    EXPECT_EQ(qk_pin_table_uplink_load(20), 2u);
    h().syslogs.clear();
    EXPECT_EQ(qk_check_and_remove_veth_pinning(20, VLAN), 0u);
    EXPECT_EQ(pinned_to(60), 0u);
    EXPECT_EQ(pinned_to(61), 0u);
    ASSERT_EQ(h().syslogs.size(), 2u);
    EXPECT_EQ(h().syslogs[0], "qkport|Removing Uplink Port vmnic0 (ltl 20), when vmknic vmk1 (ltl 60) is pinned to "
                              "this port for iSCSI Multipathing");
    EXPECT_EQ(h().syslogs[1].find("vmknic vmk2 (ltl 61)") != std::string::npos, true);
    // A pinned vmknic leaving its VLAN is unpinned.
    ASSERT_EQ(qk_check_and_add_veth_pinning(60, VLAN), 0);
    EXPECT_NE(pinned_to(60), 0u);
    EXPECT_EQ(qk_check_and_remove_veth_pinning(60, VLAN), 1u);
    EXPECT_EQ(pinned_to(60), 0u);
}

TEST_F(Pin, StoredPinningIsRestoredWhenTheVmknicComesUp)
{
    uplink(20, "vmnic0");
    uplink(21, "vmnic1");
    bd(VLAN, {20, 21, 60});
    vmk(60);
    store(60, "vmnic1", QK_PIN_SRC_STORED);
    ASSERT_EQ(cbl(21, VLAN, QK_CBL_FORWARDING), 0u);
    EXPECT_EQ(qk_iscsi_add_pinning(60), 0);
    EXPECT_EQ(pinned_to(60), 21u) << "the stored uplink, not the automatic choice";
    EXPECT_EQ(source(60), QK_PIN_SRC_STORED);
    EXPECT_EQ(qk_iscsi_get_stored_pinning_source(60), QK_PIN_SRC_STORED);
    EXPECT_EQ(qk_iscsi_add_pinning(60), -1) << "already pinned";
    // A second vmknic stored on the same uplink fails the sanity check,
    // and loses its stored pinning.
    vmk(61, "vmk2");
    store(61, "vmnic1", QK_PIN_SRC_STORED);
    EXPECT_EQ(qk_iscsi_add_pinning(61), -1);
    EXPECT_EQ(pinned_to(61), 0u);
    EXPECT_EQ(qk_iscsi_get_stored_pinning_source(61), 0);
}

TEST_F(Pin, StoredPinningBlockedOrNotConnectedYet)
{
    uplink(20, "vmnic0");
    bd(VLAN, {20, 60, 61});
    // Blocked on its stored uplink: the stored pinning goes, nothing pinned.
    vmk(60);
    store(60, "vmnic0", QK_PIN_SRC_HOSTPROF);
    EXPECT_EQ(qk_iscsi_add_pinning(60), -1);
    EXPECT_EQ(pinned_to(60), 0u);
    uint32_t u = 7;
    EXPECT_EQ(qk_iscsi_get_stored_pinned_ltl(60, &u), (uint32_t)-1) << "stored pinning cleared";
    EXPECT_EQ(qk_iscsi_get_stored_pinning_source(60), 0);

    // Its stored uplink not connected yet: left unpinned, then pinned when
    // that uplink joins the VLAN.
    vmk(61, "vmk2");
    store(61, "vmnic5", QK_PIN_SRC_STORED);
    ASSERT_EQ(qk_iscsi_get_stored_pinned_ltl(61, &u), 0u);
    EXPECT_EQ(u, 0u);
    EXPECT_EQ(qk_iscsi_add_pinning(61), 0);
    EXPECT_EQ(pinned_to(61), 0u);
    uplink(25, "vmnic5");
    ASSERT_EQ(cbl(25, VLAN, QK_CBL_FORWARDING), 0u);
    bd(VLAN, {20, 25, 60, 61});
    ASSERT_EQ(qk_check_and_add_veth_pinning(25, VLAN), 0);
    EXPECT_EQ(pinned_to(61), 25u);
    EXPECT_EQ(source(61), QK_PIN_SRC_STORED);
    // The other uplink joining takes the vmknic without a stored pinning.
    ASSERT_EQ(qk_check_and_add_veth_pinning(20, VLAN), 0);
    EXPECT_EQ(pinned_to(60), 20u);
    EXPECT_EQ(source(60), QK_PIN_SRC_AUTO);
}

TEST_F(Pin, HardwareIscsiNicList)
{
    std::string n63(63, 'a'), n64(64, 'b');
    uint32_t len = 64;
    EXPECT_EQ(qk_set_port_hw_iscsi(0, n64.data(), &len), 2u);
    len = 63;
    ASSERT_EQ(qk_set_port_hw_iscsi(0, n63.data(), &len), 0u);
    EXPECT_EQ(qk_is_port_hw_iscsi(n63.c_str()), 1u);
    char name[16];
    for (int i = 1; i < 32; i++) {
        snprintf(name, sizeof name, "nic%d", i);
        len = (uint32_t)strlen(name) + 1;
        ASSERT_EQ(qk_set_port_hw_iscsi(0, name, &len), 0u) << name;
    }
    len = 5;
    ASSERT_EQ(qk_set_port_hw_iscsi(0, (void *)"nic1", &len), 0u) << "listed already";
    EXPECT_EQ(qk_set_port_hw_iscsi(0, (void *)"nic99", &len), 1u) << "the 33rd name";
    EXPECT_EQ(qk_set_port_hw_iscsi(0, nullptr, &len), 2u);

    // An uplink of a listed NIC gets hw_iscsi when it is set up.
    uint32_t on = 1, off = 0;
    uplink(20, "nic1");
    ASSERT_EQ(qk_set_port_cap_hw_iscsi(20, "nic1", &on), 0u);
    EXPECT_EQ(entry(20)->hw_iscsi, 1);
    EXPECT_EQ(qk_set_port_cap_hw_iscsi(20, nullptr, &on), 1u);
    EXPECT_EQ(qk_set_port_cap_hw_iscsi(21, "nic1", &on), 4u);
    EXPECT_EQ(qk_set_port_cap_hw_iscsi(20, "nic1", nullptr), 2u);
    // Removing a name no uplink uses, with a virtual port in use: 0, flags kept.
    port(60, QK_PORT_TYPE_VIRT);
    len = 5;
    EXPECT_EQ(qk_clear_port_hw_iscsi(0, (void *)"nic2", &len), 0u);
    EXPECT_EQ(entry(20)->hw_iscsi, 1);
    EXPECT_EQ(qk_clear_port_hw_iscsi(0, (void *)"nic2", &len), 1u) << "no longer listed";
    // Removing the uplink's name clears its flag.
    EXPECT_EQ(qk_clear_port_hw_iscsi(0, (void *)"nic1", &len), 0u);
    EXPECT_EQ(entry(20)->hw_iscsi, 0);
    ASSERT_EQ(qk_set_port_cap_hw_iscsi(20, "nic1", &on), 0u);
    EXPECT_EQ(entry(20)->hw_iscsi, 0);
    ASSERT_EQ(qk_set_port_cap_hw_iscsi(20, "nic3", &off), 0u);
}

TEST_F(Pin, OperatorOverride)
{
    uplink(20, "vmnic0")->hw_iscsi = 1;
    uplink(21, "vmnic1");
    bd(VLAN, {20, 21, 60, 61, 62});
    vmk(60);
    vmk(61, "vmk2");
    vmk(62, "vmk3", 11);
    uint32_t u = 22;
    EXPECT_EQ(qk_set_port_iscsi_pinning(60, &u), 4u) << "no such uplink";
    u = 20;
    EXPECT_EQ(qk_set_port_iscsi_pinning(63, &u), 4u) << "no such vmknic";
    EXPECT_EQ(qk_set_port_iscsi_pinning(60, nullptr), 1u);
    ASSERT_EQ(qk_set_port_iscsi_pinning(60, &u), 0u);
    EXPECT_EQ(pinned_to(60), 20u);
    EXPECT_EQ(source(60), QK_PIN_SRC_OVERRIDE);
    EXPECT_EQ(qk_set_port_iscsi_pinning(60, &u), 0u) << "already pinned there";
    // A hardware-iSCSI uplink takes one vmknic per VLAN.
    EXPECT_EQ(qk_set_port_iscsi_pinning(61, &u), 1u);
    EXPECT_EQ(pinned_to(61), 0u);
    ASSERT_EQ(qk_set_port_iscsi_pinning(62, &u), 0u) << "another VLAN";
    EXPECT_EQ(pinned_to(62), 20u);
    // Moving the override to another uplink.
    u = 21;
    ASSERT_EQ(qk_set_port_iscsi_pinning(60, &u), 0u);
    EXPECT_EQ(pinned_to(60), 21u);
    EXPECT_EQ(qk_pin_table_uplink_load(20), 1u);
    // Not a vmknic: refused.
    port(64, QK_PORT_TYPE_VIRT, "vnic");
    EXPECT_EQ(qk_set_port_iscsi_pinning(64, &u), 1u);
}

}  // namespace
