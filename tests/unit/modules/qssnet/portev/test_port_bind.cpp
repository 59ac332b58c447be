// The host port tables' binds: uplinks, virtual ports and control devices
// added to and removed from their tables with their ports.
#include <gtest/gtest.h>

#include <cstring>

#include "qs_tables_fixture.h"
#include "portev/qk_port_bind.h"
#include "portev/qk_port_events.h"
#include "porttable/qk_porttable.h"

namespace {

TEST_F(QssnetTables, UplinkSlotsWithoutNicMap)
{
    ASSERT_EQ(pnic_array.count, 0u);
    qk_phys_port_table[3].link_known = 1;
    EXPECT_EQ(qk_phys_port_table_add(0x100, MAC_A, "vmnic3"), 21u);
    const qk_phys_port_entry_t &e = qk_phys_port_table[3];
    EXPECT_EQ(e.link_known, 0u);
    EXPECT_EQ(e.port_id, 0x100u);
    EXPECT_EQ(e.ltl, 21u);
    EXPECT_EQ(e.in_use, 1u);
    EXPECT_TRUE(mr::st().ports[21].valid);
    EXPECT_EQ(mr::st().ports[21].device, &qk_phys_port_table[3]);
    EXPECT_EQ(memcmp(mr::st().ports[21].mac, MAC_A, 6), 0);
    EXPECT_EQ(use_pnic_host_opaque_data, 0u);

    // Numbered beyond the table and named NICs go to the highest free slot
    // and mark the host data for rewriting.
    uint32_t helpers = trq_double().helpers;
    EXPECT_EQ(qk_phys_port_table_add(0x101, MAC_A, "vmnic40"), 49u);
    EXPECT_EQ(use_pnic_host_opaque_data, 1u);
    EXPECT_GT(trq_double().helpers, helpers);
    EXPECT_EQ(qk_phys_port_table_add(0x102, MAC_A, "vmnic_eth1"), 48u);
    // Short names take slot 0.
    EXPECT_EQ(qk_phys_port_table_add(0x103, MAC_A, "eth0"), 18u);
    // No name: the first free slot from the bottom.
    EXPECT_EQ(qk_phys_port_table_add(0x104, MAC_A, nullptr), 19u);
}

TEST_F(QssnetTables, LiveUplinkSlotIsNeverTakenOver)
{
    ASSERT_EQ(qk_phys_port_table_add(0x100, MAC_A, "vmnic3"), 21u);
    ASSERT_EQ(qk_phys_port_table_add(0x200, MAC_A, "eth0"), 18u);
    // Another NIC that maps to a live slot fails; the slot keeps its port.
    EXPECT_EQ(qk_phys_port_table_add(0x300, MAC_B, "vmnic3"), 0u);
    EXPECT_EQ(qk_phys_port_table_add(0x301, MAC_B, "vmnic"), 0u);
    EXPECT_EQ(qk_phys_port_table[3].port_id, 0x100u);
    EXPECT_EQ(qk_phys_port_table[0].port_id, 0x200u);
    EXPECT_EQ(qk_port_dev_to_ltl(0x100), 21u);
    EXPECT_EQ(qk_port_dev_to_ltl(0x300), 0u);
    EXPECT_EQ(memcmp(mr::st().ports[21].mac, MAC_A, 6), 0);

    // A full table: a named NIC gets no slot (it used to land on slot 0).
    qk_port_tables_reset();
    fill_uplinks();
    EXPECT_EQ(qk_phys_port_table_add(0x400, MAC_B, "vmnic_x"), 0u);
    EXPECT_EQ(qk_phys_port_table_add(0x401, MAC_B, "vmnic77"), 0u);
    EXPECT_EQ(qk_phys_port_table[0].port_id, 0x10000u);
}

TEST_F(QssnetTables, KnownUplinkKeepsItsLtlAndMac)
{
    ASSERT_EQ(qk_phys_port_table_add(0x100, MAC_A, "vmnic3"), 21u);
    EXPECT_EQ(qk_phys_port_table_add(0x100, MAC_B, "vmnic9"), 21u);
    EXPECT_EQ(memcmp(mr::st().ports[21].mac, MAC_A, 6), 0);
    EXPECT_EQ(mr::st().ports[21].create_count, 1u);
    // Only a port without a MAC gets the new one.
    memset(mr::st().ports[21].mac, 0, 6);
    EXPECT_EQ(qk_phys_port_table_add(0x100, MAC_B, "vmnic3"), 21u);
    EXPECT_EQ(memcmp(mr::st().ports[21].mac, MAC_B, 6), 0);
}

TEST_F(QssnetTables, UplinkSlotsWithNicMap)
{
    create_switch({"vmnic0", "vmnic1", "eth_abc", "vmnic5"});
    ASSERT_EQ(pnic_array.count, 4u);
    EXPECT_EQ(pnic_array.entry[1].phys_slot, 1u);
    EXPECT_EQ(pnic_array.entry[2].phys_slot, QK_PNIC_NO_SLOT);

    // A NIC whose entry has a slot takes it.
    EXPECT_EQ(qk_phys_port_table_add(0x10, MAC_A, "vmnic1"), 19u);
    // Its slot in use: the first free slot from the bottom.
    EXPECT_EQ(qk_phys_port_table_add(0x11, MAC_A, "vmnic1"), 18u);
    // A NIC without a slot takes the highest free slot and records it.
    EXPECT_EQ(qk_phys_port_table_add(0x12, MAC_A, "eth_abc"), 49u);
    EXPECT_EQ(pnic_array.entry[2].phys_slot, 31u);
    // A NIC not in the map takes the highest free slot whose map entry has no
    // slot and no name, and records itself there.
    EXPECT_EQ(qk_phys_port_table_add(0x13, MAC_A, "vmnic9"), 48u);
    EXPECT_STREQ(pnic_array.entry[30].name, "vmnic9");
    EXPECT_EQ(pnic_array.entry[30].phys_slot, 30u);
    // A missing name: slot 0, which is live here, so the add fails.
    EXPECT_EQ(qk_phys_port_table_add(0x14, MAC_A, nullptr), 0u);
    EXPECT_EQ(qk_phys_port_table[0].port_id, 0x11u);
    destroy_switch();
}

TEST_F(QssnetTables, UplinkRemoveFreesTheSlot)
{
    ASSERT_EQ(qk_phys_port_table_add(0x100, MAC_A, "vmnic3"), 21u);
    qk_phys_port_table[3].attach_sent = 1;
    qk_phys_port_table[3].link_state = 1;
    // The host device cannot be unbound: the entry stays as it is.
    mr::st().ports[21].valid = false;
    qk_phys_port_table_remove(3);
    EXPECT_EQ(qk_phys_port_table[3].in_use, 1u);
    EXPECT_EQ(qk_phys_port_table[3].port_id, 0x100u);
    mr::st().ports[21].valid = true;
    qk_phys_port_table_remove(3);
    const qk_phys_port_entry_t &e = qk_phys_port_table[3];
    EXPECT_EQ(e.in_use, 0u);
    EXPECT_EQ(e.port_id, 0u);
    EXPECT_EQ(e.ltl, 0u);
    EXPECT_EQ(e.attach_sent, 0u);
    EXPECT_EQ(e.link_state, 2u);
    EXPECT_EQ(e.dv_port, -1);
    EXPECT_EQ(mr::st().ports[21].device, nullptr);
    EXPECT_EQ(qk_get_uplink_link_state(21), 2u);
    EXPECT_EQ(qk_phys_port_table_add(0x200, MAC_B, "vmnic3"), 21u);
}

TEST_F(QssnetTables, VirtualPortsBindAndStayReserved)
{
    uint32_t slot = qk_get_unused_port_number(0x500, 2);
    EXPECT_EQ(slot, 0u);  // reserved at load, no port bound
    EXPECT_EQ(qk_veth_port_table_add(slot, 0x500, MAC_A), 50u);
    EXPECT_EQ(qk_veth_port_table_add(7, 0x500, MAC_B), 50u);  // known port
    EXPECT_EQ(mr::st().ports[50].device, qk_veth_entry(0));
    EXPECT_EQ(memcmp(mr::st().ports[50].mac, MAC_A, 6), 0);
    EXPECT_EQ(qk_get_unused_port_number(0x501, 2), 1u);

    qk_veth_port_table_remove(0);
    const qk_veth_port_entry_t *e = qk_veth_entry(0);
    EXPECT_EQ(e->hdr.in_use, 1u);  // still reserved
    EXPECT_EQ(e->hdr.port_id, 0u);
    EXPECT_EQ(e->hdr.ltl, 0u);
    EXPECT_EQ(e->enabled, QK_VETH_NOT_ENABLED);
    EXPECT_TRUE(mr::st().ports[50].valid);
    const uint8_t zero[6] = {};
    EXPECT_EQ(memcmp(mr::st().ports[50].mac, zero, 6), 0);
    EXPECT_EQ(qk_get_unused_port_number(0x502, 2), 0u);

    // Slots at or above the limit are refused and not found.
    ASSERT_EQ(qk_veth_port_table_add(600, 0x600, MAC_A), 650u);
    ASSERT_EQ(qvs_set_max_ports(500), 0);
    EXPECT_EQ(mr::st().max_veth, 500u);
    EXPECT_EQ(qk_veth_port_table_add(600, 0x601, MAC_A), 0u);
    EXPECT_EQ(qk_veth_port_dev_to_ltl(0x600), 0u);
    EXPECT_EQ(qk_get_port_location(0x600, 2), QK_NO_LOCATION);
    EXPECT_EQ(qk_platform_is_veth_enabled(650), (uint32_t)QK_VETH_NOT_ENABLED);
    EXPECT_EQ(qk_platform_is_veth_enabled(1040), 0u);
    ASSERT_EQ(qvs_set_max_ports(990), 0);
    EXPECT_EQ(qvs_set_max_ports(991), -1);
    EXPECT_EQ(qk_veth_port_limit, 990);
}

// Destroying the switch destroys the uplinks' ports; the virtual LTLs go on
// existing in the port table.
TEST_F(QssnetTables, SwitchDestroyKeepsTheVirtualLtls)
{
    ASSERT_EQ(qk_phys_port_table_add(0x100, MAC_A, "vmnic3"), 21u);
    ASSERT_TRUE(mr::st().ports[21].valid);
    ASSERT_TRUE(mr::st().ports[52].valid);
    qk_destroy_switch_port(21, QK_PORT_TYPE_UPLINK);
    qk_destroy_switch_port(52, QK_PORT_TYPE_VETH);
    EXPECT_FALSE(mr::st().ports[21].valid);
    EXPECT_TRUE(mr::st().ports[52].valid);
}

TEST_F(QssnetTables, VmInfoAndNames)
{
    ASSERT_EQ(qk_veth_port_table_add(2, 0x700, MAC_A), 52u);
    qk_veth_port_update_vm_info(0x700, "web01.eth0", "pg-web", "4210aaaa-bbbb");
    const qk_veth_port_entry_t *e = qk_veth_entry(2);
    EXPECT_STREQ(e->hdr.client_name, "web01.eth0");
    EXPECT_STREQ(e->hdr.pg_name, "pg-web");
    EXPECT_EQ(e->hdr.mac_wait, 1u);
    ASSERT_EQ(mr::st().pg_updates.size(), 1u);
    EXPECT_EQ(mr::st().pg_updates[0].first, 52u);
    // Unchanged names apply nothing again.
    qk_veth_port_update_vm_info(0x700, "web01.eth0", "pg-web", nullptr);
    EXPECT_EQ(mr::st().pg_updates.size(), 1u);

    char buf[81] = "untouched";
    qk_get_pg_name(52, buf, sizeof(buf));
    EXPECT_STREQ(buf, "pg-web");
    snprintf(buf, sizeof(buf), "untouched");
    qk_get_pg_name(1045, buf, sizeof(buf));
    EXPECT_STREQ(buf, "untouched");

    // A control device is found by its port ID when no virtual port has it.
    qk_veth_ctldev_t &c = qk_veth_ctldev_table[2];
    c.hdr.port_id = 0x22;
    c.hdr.ltl = 10;
    c.hdr.in_use = 1;
    qk_veth_port_update_vm_info(0x22, "ctl0", "pg-ctl", nullptr);
    EXPECT_STREQ(c.hdr.client_name, "ctl0");
    EXPECT_EQ(c.hdr.mac_wait, 1u);
    qk_get_pg_name(10, buf, sizeof(buf));
    EXPECT_STREQ(buf, "pg-ctl");

    char small[4];
    EXPECT_EQ(qk_copy_if_changed(small, "abc", 3), 0);
    EXPECT_EQ(qk_copy_if_changed(small, "", 4), 0);
    EXPECT_EQ(qk_copy_if_changed(small, "abcdef", 4), 1);
    EXPECT_STREQ(small, "abc");
}

// The line card as the start sets it up: the ten control-device slots free,
// attached, at LTL 8 + slot with their default VLANs (slot 9 has none).
TEST_F(QssnetTables, LineCardControlDeviceDefaults)
{
    const uint32_t vlan[9] = {3969, 3969, 3969, 3968, 3968, 0, 3971, 3971, 3971};
    for (uint32_t s = 0; s < QK_NUM_CTLDEVS; s++) {
        const qk_veth_ctldev_t &c = qk_veth_ctldev_table[s];
        EXPECT_EQ(c.hdr.port_id, 0u) << s;
        EXPECT_EQ(c.hdr.in_use, 0u) << s;
        EXPECT_EQ(c.hdr.attached, 1u) << s;
        EXPECT_EQ(c.fixed_ltl, 8 + s) << s;
        EXPECT_STREQ(c.hdr.client_name, "") << s;
        EXPECT_STREQ(c.hdr.pg_name, "") << s;
        if (s < 9) {
            EXPECT_EQ(c.vlan, vlan[s]) << s;
        }
    }
    EXPECT_EQ(qk_veth_arp_ctldev.hdr.in_use, 0u);
    EXPECT_EQ(qk_veth_vns_ctldev.hdr.in_use, 0u);
    EXPECT_EQ(mr::st().max_veth, QK_NUM_VETH_PORTS);
}

TEST_F(QssnetTables, ControlDeviceRemovalKeepsItsVlan)
{
    qk_veth_ctldev_t &c = qk_veth_ctldev_table[2];
    c.hdr.port_id = 0x22;
    c.hdr.ltl = 10;
    c.hdr.in_use = 1;
    qk_port_create_t type = {QK_PORT_TYPE_VETH};
    qk_create_port(10 | QK_PORT_KEY_HOST, &type);
    qk_veth_ctldev_remove(2);
    EXPECT_EQ(c.hdr.in_use, 0u);
    EXPECT_EQ(c.hdr.port_id, 0u);
    EXPECT_EQ(c.vlan, 3969u);
    EXPECT_FALSE(mr::st().ports[10].valid);
}

// The host binding module's 26-word block as the 100-byte record: the eight
// counters, then the low half of every second word from word 8 on.
TEST_F(QssnetTables, PacketCountersOfTheHostBindingModule)
{
    static_assert(sizeof(qk_pd_pktstats_t) == 100);
    uint64_t words[26];
    for (uint32_t i = 0; i < 26; i++)
        words[i] = (uint64_t)(0x1000 + i) << 32 | (0x100 + i);
    memcpy(&trq_double().pkt_stats, words, sizeof(words));
    qk_pd_pktstats_t ps;
    memset(&ps, 0xee, sizeof(ps));
    ASSERT_EQ(qk_get_pd_pktstats(0, &ps), 0u);
    for (uint32_t i = 0; i < 8; i++)
        EXPECT_EQ(uint64_t(ps.counter[i]), words[i]) << i;
    for (uint32_t j = 0; j < 9; j++)
        EXPECT_EQ(uint32_t(ps.value[j]), 0x100u + 8 + 2 * j) << j;
    EXPECT_EQ(qk_get_pd_pktstats(0, nullptr), 1u);
}

}  // namespace
