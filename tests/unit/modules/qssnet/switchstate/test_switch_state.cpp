// The switch-state hook: the switch's creation (with its NIC table),
// removal, configuration and name, and the async-event bracket.
#include <gtest/gtest.h>

#include <string>

#include "qs_tables_fixture.h"
#include "portev/qk_port_bind.h"
#include "switch/qk_switch_hooks.h"
#include "uplink/qk_uplink_lacp.h"

namespace {

// Sends switch creation, removal, configuration and name events through qvs_switch_state and reads
// the effects from module globals and from the recording doubles behind mr::st() and trq_double().
// A created switch holds one use of the module until it is destroyed, so the use count shows
// whether creation and removal balance. Ports are added before an event that should touch them, as
// removal and reconfiguration act on the ports already in the tables.
TEST_F(QssnetTables, NicTableAtSwitchCreation)
{
    // The slot comes from the number after the prefix: vmnic31 gives 31, while vmnic32 is past the
    // last slot and gets QK_PNIC_NO_SLOT. The short name vmn still reads as slot 0, and an entry
    // without a usable slot keeps its place in the count.
    std::vector<std::string> nics = {"vmnic0", "vmnic31", "vmnic32", "vmn", "vmnic_eth1", "?"};
    create_switch(nics);
    ASSERT_EQ(pnic_array.count, 6u);
    EXPECT_EQ(pnic_array.entry[0].phys_slot, 0u);
    EXPECT_EQ(pnic_array.entry[1].phys_slot, 31u);
    EXPECT_EQ(pnic_array.entry[2].phys_slot, QK_PNIC_NO_SLOT);
    EXPECT_EQ(pnic_array.entry[3].phys_slot, 0u);
    EXPECT_EQ(pnic_array.entry[4].phys_slot, QK_PNIC_NO_SLOT);
    EXPECT_STREQ(pnic_array.entry[5].name, "");  // unreadable name
    EXPECT_EQ(pnic_array.entry[5].phys_slot, 0u);
    EXPECT_EQ(use_pnic_host_opaque_data, 1u);

    destroy_switch();
    std::vector<std::string> many;
    for (int i = 0; i < 40; i++)
        many.push_back("vmnic" + std::to_string(i));
    // Forty names overfill the table, so the count stops at 32.
    create_switch(many);
    EXPECT_EQ(pnic_array.count, 32u);
    destroy_switch();
}

TEST_F(QssnetTables, SwitchComesAndGoesWithItsUseCount)
{
    int before = hsw_module_use_count(id);
    create_switch({});
    EXPECT_EQ(hsw_module_use_count(id), before + 1);
    EXPECT_EQ(trq_double().props_registered, 1u);
    EXPECT_EQ(mr::st().dvs_status, 1u);
    EXPECT_STREQ(qssnet_switch_uuid, "50 1a 2b 3c 4d 5e 6f 70-81 92 a3 b4 c5 d6 e7 f8");

    ASSERT_EQ(qk_phys_port_table_add(0x100, MAC_A, "vmnic3"), 21u);
    ASSERT_EQ(qk_veth_port_table_add(3, 0x200, MAC_A), 53u);
    qvs_switchstate_t rec{};
    rec.name = "dvs-test";
    // Set by hand so that the zero read after the removal can only come from a reset.
    lacp_offload_enabled = 1;
    ASSERT_EQ(qvs_switch_state(QVS_SWITCH_DESTROYED, &rec), 0);
    EXPECT_EQ(lacp_offload_enabled, 0u) << "the LACP records are back to their start";
    EXPECT_EQ(hsw_module_use_count(id), before);
    EXPECT_EQ(trq_double().props_unregistered, 1u);
    EXPECT_EQ(mr::st().dvs_status, 0u);
    EXPECT_STREQ(qssnet_switch_uuid, "");
    // Uplink ports go; virtual LTLs keep existing.
    EXPECT_FALSE(mr::st().ports[21].valid);
    EXPECT_TRUE(mr::st().ports[53].valid);
    EXPECT_EQ(mr::st().ports[53].destroy_count, 1u);

    // Creation without a record is refused, whereas an event code of 9 is accepted and returns 0.
    EXPECT_EQ(qvs_switch_state(QVS_SWITCH_CREATED, nullptr), -1);
    EXPECT_EQ(qvs_switch_state(9, &rec), 0);
}

TEST_F(QssnetTables, SwitchCreationFailuresLeaveNothingRegistered)
{
    qvs_switchstate_t rec{};
    rec.name = "dvs-test";
    trq_double().props_result = -1;
    EXPECT_EQ(qvs_switch_state(QVS_SWITCH_CREATED, &rec), -1);
    EXPECT_EQ(hsw_module_use_count(id), 0);

    // A refused use count takes the registered properties back.
    trq_double().props_result = 0;
    hsw_fault_arm("vmk_ModuleIncUseCount", 1);
    EXPECT_EQ(qvs_switch_state(QVS_SWITCH_CREATED, &rec), -1);
    // Still 1 after two attempts, since the registration refused above is not counted.
    EXPECT_EQ(trq_double().props_registered, 1u);
    EXPECT_EQ(trq_double().props_unregistered, 1u);
    EXPECT_EQ(hsw_module_use_count(id), 0);
    EXPECT_EQ(mr::st().dvs_status, 0u);
}

TEST_F(QssnetTables, SwitchConfigurationReappliesPortGroups)
{
    ASSERT_EQ(qk_phys_port_table_add(0x100, MAC_A, "vmnic3"), 21u);
    qk_phys_port_update_vm_info(0x100, "vmnic3", "uplink-pg");
    ASSERT_EQ(qk_veth_port_table_add(3, 0x200, MAC_A), 53u);
    qk_veth_port_update_vm_info(0x200, "vm1.eth0", "vm-pg", "u");
    // Drops the updates recorded during setup, so that the size checked below counts only
    // reapplied groups.
    mr::st().pg_updates.clear();

    qvs_switchstate_t rec{};
    rec.name = "dvs-test";
    rec.config = "text";
    rec.length = 5;
    // Results 3 and 7 both leave the ports alone, but 3 counts as success and 7 fails the event;
    // only 0 reapplies the groups.
    mr::st().switch_data_result = 3;  // unchanged
    EXPECT_EQ(qvs_switch_state(QVS_SWITCH_CONFIG_CHANGED, &rec), 0);
    EXPECT_TRUE(mr::st().pg_updates.empty());
    mr::st().switch_data_result = 7;
    EXPECT_EQ(qvs_switch_state(QVS_SWITCH_CONFIG_CHANGED, &rec), -1);
    EXPECT_TRUE(mr::st().pg_updates.empty());
    mr::st().switch_data_result = 0;
    EXPECT_EQ(qvs_switch_state(QVS_SWITCH_CONFIG_CHANGED, &rec), 0);
    ASSERT_EQ(mr::st().pg_updates.size(), 2u);
    // The order is part of the check: uplink port 21 comes before virtual port 53.
    EXPECT_EQ(mr::st().pg_updates[0], std::make_pair(21u, std::string("uplink-pg")));
    EXPECT_EQ(mr::st().pg_updates[1], std::make_pair(53u, std::string("vm-pg")));

    // A new alias: the card takes the alias, the switch name and the UUID.
    rec.name = "new-alias";
    // For this event config carries the switch name. The length is still 5 from above, yet all
    // eight characters must arrive.
    rec.config = "dvs-test";
    snprintf(rec.uuid, sizeof(rec.uuid), "%s", "50 1a 2b 3c 4d 5e 6f 70-81 92 a3 b4 c5 d6 e7 f8");
    EXPECT_EQ(qvs_switch_state(QVS_SWITCH_NAME_CHANGED, &rec), 0);
    EXPECT_EQ(mr::st().alias, "new-alias");
    EXPECT_EQ(mr::st().switch_name, "dvs-test");
    EXPECT_EQ(mr::st().switch_uuid, "50 1a 2b 3c 4d 5e 6f 70-81 92 a3 b4 c5 d6 e7 f8");

    EXPECT_EQ(qssnet_async_event_hook(1), 0);
    EXPECT_EQ(mr::st().async_state, 1u);
}

}  // namespace
