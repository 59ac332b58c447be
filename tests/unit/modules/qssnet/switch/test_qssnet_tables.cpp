// Port tables, port identity, the virtual line card, the switch-state hook
// and host data.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "qs_fixture.h"
#include "hostport/qk_hostport.h"
#include "hostprop/qk_hostprop.h"
#include "porttable/qk_port_caps.h"
#include "card/qk_card.h"
#include "portev/qk_port_bind.h"
#include "porttable/qk_porttable.h"
#include "platform/qk_platform_hostdata.h"
#include "switch/qk_host_data.h"
#include "switch/qk_switch_hooks.h"
#include "switchstate/qk_switch_state.h"

namespace {

// The two addresses differ, so a comparison shows which caller's address a port kept when two adds
// compete for one slot or one port.
const uint8_t MAC_A[6] = {0x00, 0x50, 0x56, 0x01, 0x02, 0x03};
const uint8_t MAC_B[6] = {0x00, 0x50, 0x56, 0x0a, 0x0b, 0x0c};

// Adds uplink and switch helpers to QssnetLoaded. The expected LTLs follow two fixed offsets:
// uplink slot s is LTL 18 + s (32 slots, 18 to 49) and virtual slot s is LTL 50 + s (990 slots, 50
// to 1039).
class QssnetTables : public QssnetLoaded {
protected:
    // Fills every uplink slot with a live port (ids 1000 + slot).
    void fill_uplinks()
    {
        // Writes the table directly rather than through qk_phys_port_table_add, so the card double
        // gets no ports for these entries. Slot 0 becomes id 0x10000 with LTL 18, slot 31 becomes
        // id 0x1001f with LTL 49.
        for (uint32_t s = 0; s < 32; s++) {
            qk_phys_port_entry_t *e = &qk_phys_port_table[s];
            e->port_id = 0x10000 + s;
            e->ltl = 18 + s;
            e->in_use = 1;
        }
    }

    // Runs the hook's creation event. The NIC list has to be in the card double before the hook is
    // called, because pnic_array is built from it during that call. A failed ASSERT in here leaves
    // only this helper, and the calling test goes on.
    void create_switch(const std::vector<std::string> &nics)
    {
        mr::st().pnics = nics;
        qvs_switchstate_t rec{};
        rec.name = "dvs-test";
        snprintf(rec.uuid, sizeof(rec.uuid), "%s", "50 1a 2b 3c 4d 5e 6f 70-81 92 a3 b4 c5 d6 e7 f8");
        ASSERT_EQ(qvs_switch_state(QVS_SWITCH_CREATED, &rec), 0);
    }

    // Counterpart of create_switch, with the same switch name. Creation raises the module's use
    // count and this event lowers it again.
    void destroy_switch()
    {
        qvs_switchstate_t rec{};
        rec.name = "dvs-test";
        ASSERT_EQ(qvs_switch_state(QVS_SWITCH_DESTROYED, &rec), 0);
    }
};

// --- Uplinks ---------------------------------------------------------------------------------

TEST_F(QssnetTables, UplinkSlotsWithoutNicMap)
{
    // Without a created switch the NIC map is empty, so the slot comes from the NIC name alone:
    // vmnic3 gives slot 3 and LTL 18 + 3 = 21.
    ASSERT_EQ(pnic_array.count, 0u);
    EXPECT_EQ(qk_phys_port_table_add(0x100, MAC_A, "vmnic3"), 21u);
    const qk_phys_port_entry_t &e = qk_phys_port_table[3];
    EXPECT_EQ(e.port_id, 0x100u);
    EXPECT_EQ(e.ltl, 21u);
    EXPECT_EQ(e.in_use, 1u);
    EXPECT_TRUE(mr::st().ports[21].valid);
    // The card's port holds the address of the table entry itself, which is why removal has to
    // clear it.
    EXPECT_EQ(mr::st().ports[21].device, &qk_phys_port_table[3]);
    EXPECT_EQ(memcmp(mr::st().ports[21].mac, MAC_A, 6), 0);
    EXPECT_EQ(use_pnic_host_opaque_data, 0u);

    // Numbered beyond the table and named NICs go to the highest free slot
    // and mark the host data for rewriting.
    uint32_t helpers = trq_double().helpers;
    // 40 lies outside slots 0 to 31, so the search starts at the top and takes slot 31, LTL 18 +
    // 31 = 49.
    EXPECT_EQ(qk_phys_port_table_add(0x101, MAC_A, "vmnic40"), 49u);
    EXPECT_EQ(use_pnic_host_opaque_data, 1u);
    // The rewrite is handed to the helper world, so only the number of submitted helpers shows it
    // here.
    EXPECT_GT(trq_double().helpers, helpers);
    // The text after the prefix is no number, so this name searches from the top too. Slot 31 was
    // just taken, which leaves slot 30 and LTL 48.
    EXPECT_EQ(qk_phys_port_table_add(0x102, MAC_A, "vmnic_eth1"), 48u);
    // Short names take slot 0.
    EXPECT_EQ(qk_phys_port_table_add(0x103, MAC_A, "eth0"), 18u);
    // No name: the first free slot from the bottom.
    EXPECT_EQ(qk_phys_port_table_add(0x104, MAC_A, nullptr), 19u);
}

// A refused add answers 0, which cannot be mistaken for an uplink's LTL because those start at 18.
TEST_F(QssnetTables, LiveUplinkSlotIsNeverTakenOver)
{
    ASSERT_EQ(qk_phys_port_table_add(0x100, MAC_A, "vmnic3"), 21u);
    ASSERT_EQ(qk_phys_port_table_add(0x200, MAC_A, "eth0"), 18u);
    // Another NIC that maps to a live slot fails; the slot keeps its port.
    EXPECT_EQ(qk_phys_port_table_add(0x300, MAC_B, "vmnic3"), 0u);
    // With no digits after the prefix the name maps to slot 0, which port 0x200 already holds.
    EXPECT_EQ(qk_phys_port_table_add(0x301, MAC_B, "vmnic"), 0u);
    // A refusal must leave three views alike: the table entries, the lookup from port id to LTL,
    // and the MAC on the card's port.
    EXPECT_EQ(qk_phys_port_table[3].port_id, 0x100u);
    EXPECT_EQ(qk_phys_port_table[0].port_id, 0x200u);
    EXPECT_EQ(qk_port_dev_to_ltl(0x100), 21u);
    EXPECT_EQ(qk_port_dev_to_ltl(0x300), 0u);
    EXPECT_EQ(memcmp(mr::st().ports[21].mac, MAC_A, 6), 0);

    // A full table: a named NIC gets no slot (it used to land on slot 0).
    qk_port_tables_reset();
    fill_uplinks();
    // Neither name has a slot of its own, so both adds depend on the search, which finds nothing
    // among 32 live slots.
    EXPECT_EQ(qk_phys_port_table_add(0x400, MAC_B, "vmnic_x"), 0u);
    EXPECT_EQ(qk_phys_port_table_add(0x401, MAC_B, "vmnic77"), 0u);
    // Slot 0 still carries the id that fill_uplinks gave it, so neither add fell back to it.
    EXPECT_EQ(qk_phys_port_table[0].port_id, 0x10000u);
}

// The port id decides before the name does. The second add names vmnic9, which would be slot 9 and
// LTL 27 for a new port, but 0x100 is already in slot 3 and gets 21 back.
TEST_F(QssnetTables, KnownUplinkKeepsItsLtlAndMac)
{
    ASSERT_EQ(qk_phys_port_table_add(0x100, MAC_A, "vmnic3"), 21u);
    EXPECT_EQ(qk_phys_port_table_add(0x100, MAC_B, "vmnic9"), 21u);
    EXPECT_EQ(memcmp(mr::st().ports[21].mac, MAC_A, 6), 0);
    // The repeated add did not create the port on the card a second time.
    EXPECT_EQ(mr::st().ports[21].create_count, 1u);
    // Only a port without a MAC gets the new one.
    memset(mr::st().ports[21].mac, 0, 6);
    // Only the card port's copy of the MAC was zeroed, so an all-zero address there is what counts
    // as having none.
    EXPECT_EQ(qk_phys_port_table_add(0x100, MAC_B, "vmnic3"), 21u);
    EXPECT_EQ(memcmp(mr::st().ports[21].mac, MAC_B, 6), 0);
}

// Map entries follow the order of the NIC list, and phys_slot says which uplink slot an entry
// owns. Port ids differ in every add below, so each one has to find a slot and none is answered as
// a known port.
TEST_F(QssnetTables, UplinkSlotsWithNicMap)
{
    create_switch({"vmnic0", "vmnic1", "eth_abc", "vmnic5"});
    ASSERT_EQ(pnic_array.count, 4u);
    EXPECT_EQ(pnic_array.entry[1].phys_slot, 1u);
    // The name carries no usable number, so the entry stays without a slot until the NIC is added.
    EXPECT_EQ(pnic_array.entry[2].phys_slot, QK_PNIC_NO_SLOT);

    // A NIC whose entry has a slot takes it.
    EXPECT_EQ(qk_phys_port_table_add(0x10, MAC_A, "vmnic1"), 19u);
    // Its slot in use: the first free slot from the bottom.
    EXPECT_EQ(qk_phys_port_table_add(0x11, MAC_A, "vmnic1"), 18u);
    // A NIC without a slot takes the highest free slot and records it.
    EXPECT_EQ(qk_phys_port_table_add(0x12, MAC_A, "eth_abc"), 49u);
    // The entry is found by name at index 2 and records slot 31, matching the returned LTL: 49 -
    // 18 = 31.
    EXPECT_EQ(pnic_array.entry[2].phys_slot, 31u);
    // A NIC not in the map takes the highest free slot whose map entry has no
    // slot and no name, and records itself there.
    EXPECT_EQ(qk_phys_port_table_add(0x13, MAC_A, "vmnic9"), 48u);
    // For an unlisted NIC the map index equals the slot. Slot 31 is live by now, so entry 30 takes
    // the name and slot 30, which is LTL 48.
    EXPECT_STREQ(pnic_array.entry[30].name, "vmnic9");
    EXPECT_EQ(pnic_array.entry[30].phys_slot, 30u);
    // A missing name: slot 0, which is live here, so the add fails.
    EXPECT_EQ(qk_phys_port_table_add(0x14, MAC_A, nullptr), 0u);
    // Slot 0 went to port 0x11 when the second vmnic1 add found slot 1 in use.
    EXPECT_EQ(qk_phys_port_table[0].port_id, 0x11u);
    destroy_switch();
}

TEST_F(QssnetTables, UplinkRemoveFreesTheSlot)
{
    ASSERT_EQ(qk_phys_port_table_add(0x100, MAC_A, "vmnic3"), 21u);
    // Set to values other than the cleared ones, so the checks below can tell that removal resets
    // them.
    qk_phys_port_table[3].attach_sent = 1;
    qk_phys_port_table[3].link_state = 1;
    // Takes the slot, not the LTL: 3 here for LTL 21.
    qk_phys_port_table_remove(3);
    const qk_phys_port_entry_t &e = qk_phys_port_table[3];
    EXPECT_EQ(e.in_use, 0u);
    EXPECT_EQ(e.port_id, 0u);
    EXPECT_EQ(e.ltl, 0u);
    EXPECT_EQ(e.attach_sent, 0u);
    // A free entry is not all zeros. Link state 2 means not up and DV port -1 means none, so
    // zeroing the entry would not be enough.
    EXPECT_EQ(e.link_state, 2u);
    EXPECT_EQ(e.dv_port, -1);
    // The slot can be given to another port, so the card must not keep pointing at the entry.
    EXPECT_EQ(mr::st().ports[21].device, nullptr);
    EXPECT_EQ(qk_get_uplink_link_state(21), 2u);
    EXPECT_EQ(qk_phys_port_table_add(0x200, MAC_B, "vmnic3"), 21u);
}

// --- Virtual ports ------------------------------------------------------------------------------

TEST_F(QssnetTables, VirtualPortsBindAndStayReserved)
{
    // The second argument picks the port class: 2 searches the virtual ports, 1 the uplinks.
    uint32_t slot = qk_get_unused_port_number(0x500, 2);
    EXPECT_EQ(slot, 0u);  // reserved at load, no port bound
    EXPECT_EQ(qk_veth_port_table_add(slot, 0x500, MAC_A), 50u);
    // The requested slot 7 is ignored, because port 0x500 is already bound to slot 0. Its first
    // MAC stays as well.
    EXPECT_EQ(qk_veth_port_table_add(7, 0x500, MAC_B), 50u);  // known port
    EXPECT_EQ(mr::st().ports[50].device, qk_veth_entry(0));
    EXPECT_EQ(memcmp(mr::st().ports[50].mac, MAC_A, 6), 0);
    EXPECT_EQ(qk_get_unused_port_number(0x501, 2), 1u);

    // Unlike an uplink, a virtual slot keeps in_use and its card port after removal. Only the
    // binding goes, and port id 0 marks the slot as available again.
    qk_veth_port_table_remove(0);
    const qk_veth_port_entry_t *e = qk_veth_entry(0);
    EXPECT_EQ(e->hdr.in_use, 1u);  // still reserved
    EXPECT_EQ(e->hdr.port_id, 0u);
    // The LTL is cleared while in_use stays 1, so in_use alone does not tell that an entry has a
    // valid LTL.
    EXPECT_EQ(e->hdr.ltl, 0u);
    EXPECT_EQ(e->enabled, QK_VETH_NOT_ENABLED);
    EXPECT_TRUE(mr::st().ports[50].valid);
    EXPECT_EQ(qk_get_unused_port_number(0x502, 2), 0u);

    // Slots at or above the limit are refused and not found.
    ASSERT_EQ(qk_veth_port_table_add(600, 0x600, MAC_A), 650u);
    // Slot 600 is bound before the limit drops to 500, so the entry still exists and the lookups
    // below must stop at the limit to miss it.
    ASSERT_EQ(qvs_set_max_ports(500), 0);
    EXPECT_EQ(mr::st().max_veth, 500u);
    EXPECT_EQ(qk_veth_port_table_add(600, 0x601, MAC_A), 0u);
    EXPECT_EQ(qk_veth_port_dev_to_ltl(0x600), 0u);
    EXPECT_EQ(qk_get_port_location(0x600, 2), QK_NO_LOCATION);
    // LTL 650 is slot 600, above the limit but inside the virtual range, and reads as not enabled.
    // LTL 1040 is one past the last virtual LTL, 50 + 989 = 1039, and answers 0.
    EXPECT_EQ(qk_platform_is_veth_enabled(650), (uint32_t)QK_VETH_NOT_ENABLED);
    EXPECT_EQ(qk_platform_is_veth_enabled(1040), 0u);
    ASSERT_EQ(qvs_set_max_ports(990), 0);
    // 990 is the largest limit accepted. A refused value leaves the current limit in place.
    EXPECT_EQ(qvs_set_max_ports(991), -1);
    EXPECT_EQ(qk_veth_port_limit, 990);
}

TEST_F(QssnetTables, VmInfoAndNames)
{
    ASSERT_EQ(qk_veth_port_table_add(2, 0x700, MAC_A), 52u);
    // The update finds the port by its id, while the port group reaches the card under the LTL, 52
    // for slot 2.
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

    // The preset text shows whether the call wrote the buffer at all. LTL 1045 lies past the
    // virtual range, so the second call must leave it alone.
    char buf[81] = "untouched";
    qk_get_pg_name(52, buf, sizeof(buf));
    EXPECT_STREQ(buf, "pg-web");
    snprintf(buf, sizeof(buf), "untouched");
    qk_get_pg_name(1045, buf, sizeof(buf));
    EXPECT_STREQ(buf, "untouched");

    char small[4];
    // The result tells whether a new string was stored. These first two calls must answer 0
    // whatever the buffer holds, since nothing has been written to it yet.
    EXPECT_EQ(qk_copy_if_changed(small, "abc", 3), 0);
    EXPECT_EQ(qk_copy_if_changed(small, "", 4), 0);
    // A size of 4 leaves room for three characters and the terminator, so "abcdef" is stored as
    // "abc" and reported as a change.
    EXPECT_EQ(qk_copy_if_changed(small, "abcdef", 4), 1);
    EXPECT_STREQ(small, "abc");
}

// --- Internal devices and lookups --------------------------------------------------------------

TEST_F(QssnetTables, IdentityLookupsByClass)
{
    // Control slot 4 holds LTL 12; slot 8 (LTL 16) is free while the ARP
    // record holds LTL 16.
    qk_veth_ctldev_t &c4 = qk_veth_ctldev_table[4];
    // Control slot s stands for LTL 8 + s, so slot 4 is LTL 12 and slot 8 is LTL 16. The header is
    // cleared first, so nothing set at load takes part in the lookups.
    c4.hdr = {};
    c4.hdr.port_id = 0x44;
    c4.hdr.ltl = 12;
    c4.hdr.in_use = 1;
    c4.hdr.dv_port = 7;
    qk_veth_arp_ctldev.hdr.port_id = 0x16;
    qk_veth_arp_ctldev.hdr.ltl = 16;
    qk_veth_arp_ctldev.hdr.in_use = 1;
    qk_veth_arp_ctldev.hdr.dv_port = 9;

    // The two lookups split the classes: the first does not answer for a control slot, and the
    // second does.
    EXPECT_EQ(qk_veth_ltl_to_port_dev(12), 0u);
    EXPECT_EQ(qk_veth_ctldev_to_port_dev(12), 0x44u);
    EXPECT_EQ(qk_get_dv_port_id(12), 7u);
    // LTL 16 is shared by control slot 8 and the ARP record. This lookup does not return the
    // record's DV port 9, while the next one does find the record's port id.
    EXPECT_EQ(qk_get_dv_port_id(16), 0u);
    EXPECT_EQ(qk_veth_ltl_to_port_dev(16), 0x16u);
    EXPECT_EQ(qk_veth_port_dev_to_ltl(0x44), 12u);
    // A control device counts as a virtual port here, but the ARP record does not.
    EXPECT_EQ(qk_is_virtual_port(0x44), 1u);
    EXPECT_EQ(qk_is_virtual_port(0x16), 0u);

    // Port id 0 only matches a slot in use that holds it; the unused search
    // takes such a slot for a real port.
    qk_phys_port_table[5].in_use = 1;
    qk_phys_port_table[5].ltl = 23;
    // Slot 5 is in use with id 0 and was given LTL 18 + 5 = 23, so a lookup of id 0 finds it.
    EXPECT_EQ(qk_phys_port_dev_to_ltl(0), 23u);
    EXPECT_EQ(qk_get_unused_port_number(0x99, 1), 0u);
    for (uint32_t s = 0; s < 5; s++) {
        qk_phys_port_table[s].in_use = 1;
        qk_phys_port_table[s].port_id = 0x80 + s;
    }
    // Slots 0 to 4 now hold ids 0x80 to 0x84. Slot 5, in use with id 0, is offered to port 0x99,
    // but a search for id 0 passes it over and gives 6.
    EXPECT_EQ(qk_get_unused_port_number(0x99, 1), 5u);
    EXPECT_EQ(qk_get_unused_port_number(0, 1), 6u);

    // DV port numbers: none changes nothing; every entry of the port gets it.
    qk_phys_port_table[1].port_id = 0x80;
    // 0xFFFFFFFF stands for no DV port. Slots 0 and 1 share id 0x80 at this point, so the next
    // update has two entries to reach.
    qvs_update_dv_port_id(0x80, 0xFFFFFFFF);
    EXPECT_EQ(qk_phys_port_table[0].dv_port, -1);
    qvs_update_dv_port_id(0x80, 33);
    EXPECT_EQ(qk_phys_port_table[0].dv_port, 33);
    EXPECT_EQ(qk_phys_port_table[1].dv_port, 33);
    EXPECT_EQ(qk_phys_port_get_dv_port(0x80), 33u);

    // Attach status.
    EXPECT_EQ(qk_update_attach_status(0x80, 5), 0u);
    EXPECT_EQ(qk_phys_port_table[0].attach_status, 5);
    // An unknown port answers 0xFFFFFFFF, since 0 already means the status was stored.
    EXPECT_EQ(qk_update_attach_status(0x12345, 5), 0xFFFFFFFFu);
}

TEST_F(QssnetTables, PodSequenceFlagsAndPropertyChanges)
{
    // Flags are indexed by virtual slot, so LTL 60 uses index 60 - 50 = 10.
    qvs_set_pod_seq_flag(60, 3);
    qvs_set_pod_seq_flag(60, 1);  // logged, stored all the same
    EXPECT_EQ(qvs_pod_seq_flag[10], 1u);
    // LTLs 6 and 1040 lie on either side of the virtual range 50 to 1039 and have no flag. The
    // calls only have to return.
    qvs_set_pod_seq_flag(6, 1);
    qvs_set_pod_seq_flag(1040, 1);
    qvs_clear_pod_seq_flag(60);
    EXPECT_EQ(qvs_pod_seq_flag[10], 0u);

    // The last argument is the index into prop_flags. LTL 60 marks virtual slot 10, LTL 20 marks
    // uplink slot 2, and LTL 16, a control device, is refused.
    EXPECT_EQ(qk_platform_notify_pod_change(60, 0, 2), 0);
    EXPECT_EQ(qk_veth_entry(10)->prop_flags[2], 1u);
    EXPECT_EQ(qk_platform_notify_pod_change(20, 0, 3), 0);
    EXPECT_EQ(qk_phys_port_table[2].prop_flags[3], 1u);
    EXPECT_EQ(qk_platform_notify_pod_change(16, 0, 2), -1);
}

TEST_F(QssnetTables, ControlDeviceRemovalKeepsItsVlan)
{
    qk_veth_ctldev_t &c = qk_veth_ctldev_table[2];
    c.hdr.port_id = 0x22;
    c.hdr.ltl = 10;
    c.hdr.in_use = 1;
    qk_port_create_t type = {QK_PORT_TYPE_VETH};
    // The port has to exist on the card first, or the final check that removal destroyed it would
    // prove nothing. The key is the LTL combined with the host flag.
    qk_create_port(10 | QK_PORT_KEY_HOST, &type);
    qk_veth_ctldev_remove(2);
    EXPECT_EQ(c.hdr.in_use, 0u);
    EXPECT_EQ(c.hdr.port_id, 0u);
    // The VLAN belongs to the slot and not to the port that was in it, so removal clears the
    // header only.
    EXPECT_EQ(c.vlan, 3969u);
    EXPECT_FALSE(mr::st().ports[10].valid);
}

TEST_F(QssnetTables, UplinkLinkState)
{
    // A virtual LTL reports up even though no port is bound to it.
    EXPECT_EQ(qk_get_uplink_link_state(50), 1u);
    EXPECT_EQ(qk_get_uplink_link_state(20), 2u);  // free slot
    ASSERT_EQ(qk_phys_port_table_add(0x100, MAC_A, "vmnic2"), 20u);
    EXPECT_EQ(qk_get_uplink_link_state(20), 2u);  // never set
    qk_phys_port_table[2].link_state = 1;
    EXPECT_EQ(qk_get_uplink_link_state(20), 1u);
    // Slot 2 should carry LTL 20. The mismatch overrides the stored link state, which is still 1.
    qk_phys_port_table[2].ltl = 33;  // inconsistent entry: reported, down
    EXPECT_EQ(qk_get_uplink_link_state(20), 2u);
}

// --- Line card -----------------------------------------------------------------------------------

TEST_F(QssnetTables, OffloadAnswers)
{
    ASSERT_EQ(qk_phys_port_table_add(0x100, MAC_A, "vmnic3"), 21u);
    // Bit 0x1 turns on the VXLAN answer only, and the RSS answer stays 0.
    mr::st().ports[21].offload = 0x1;
    EXPECT_EQ(qkplatform_vxlan_offload_supported(21), 1u);
    EXPECT_EQ(qkplatform_rss_offload_supported(21), 0u);
    EXPECT_EQ(qkplatform_rss_offload_supported(60), 0u);
    // A port channel whose lookup fails answers 1.
    EXPECT_EQ(qkplatform_vxlan_offload_supported(1043), 1u);
}

TEST_F(QssnetTables, SwitchName)
{
    char buf[48];
    mr::st().alias = "dvs-alias";
    EXPECT_EQ(qk_platform_get_switch_name(buf, sizeof(buf)), 0);
    EXPECT_STREQ(buf, "dvs-alias");
    // "dvs-alias" is nine characters and needs ten bytes with the terminator, so nine bytes fail
    // instead of giving a cut name.
    char tiny[9];
    EXPECT_EQ(qk_platform_get_switch_name(tiny, sizeof(tiny)), -1);
    mr::st().alias = "";
    EXPECT_EQ(qk_platform_get_switch_name(buf, sizeof(buf)), 0);
    EXPECT_STREQ(buf, "");
}

// --- Switch-state hook ------------------------------------------------------------------------------

TEST_F(QssnetTables, NicTableAtSwitchCreation)
{
    // One name for each case of the slot rule: both ends of the range, one past it, too short, not
    // a number, and unreadable.
    std::vector<std::string> nics = {"vmnic0", "vmnic31", "vmnic32", "vmn", "vmnic_eth1", "?"};
    create_switch(nics);
    ASSERT_EQ(pnic_array.count, 6u);
    EXPECT_EQ(pnic_array.entry[0].phys_slot, 0u);
    EXPECT_EQ(pnic_array.entry[1].phys_slot, 31u);
    EXPECT_EQ(pnic_array.entry[2].phys_slot, QK_PNIC_NO_SLOT);
    // Slot 0 is also vmnic0's slot, so two map entries can name the same one. The clash is settled
    // when the ports are added.
    EXPECT_EQ(pnic_array.entry[3].phys_slot, 0u);
    EXPECT_EQ(pnic_array.entry[4].phys_slot, QK_PNIC_NO_SLOT);
    EXPECT_STREQ(pnic_array.entry[5].name, "");  // unreadable name
    EXPECT_EQ(pnic_array.entry[5].phys_slot, 0u);
    EXPECT_EQ(use_pnic_host_opaque_data, 1u);

    destroy_switch();
    std::vector<std::string> many;
    // Forty NICs against a map of 32 entries: the count stops at 32 and the rest are dropped.
    for (int i = 0; i < 40; i++)
        many.push_back("vmnic" + std::to_string(i));
    create_switch(many);
    EXPECT_EQ(pnic_array.count, 32u);
    destroy_switch();
}

TEST_F(QssnetTables, SwitchComesAndGoesWithItsUseCount)
{
    // The use count is compared with its value before creation, so the test does not depend on
    // what else holds the module.
    int before = hsw_module_use_count(id);
    create_switch({});
    EXPECT_EQ(hsw_module_use_count(id), before + 1);
    EXPECT_EQ(trq_double().props_registered, 1u);
    EXPECT_EQ(mr::st().dvs_status, 1u);
    EXPECT_STRNE(qssnet_switch_uuid, "");

    ASSERT_EQ(qk_phys_port_table_add(0x100, MAC_A, "vmnic3"), 21u);
    ASSERT_EQ(qk_veth_port_table_add(3, 0x200, MAC_A), 53u);
    qvs_switchstate_t rec{};
    rec.name = "dvs-test";
    ASSERT_EQ(qvs_switch_state(QVS_SWITCH_DESTROYED, &rec), 0);
    EXPECT_EQ(hsw_module_use_count(id), before);
    EXPECT_EQ(trq_double().props_unregistered, 1u);
    EXPECT_EQ(mr::st().dvs_status, 0u);
    EXPECT_STREQ(qssnet_switch_uuid, "");
    // Uplink ports go; virtual LTLs keep existing.
    EXPECT_FALSE(mr::st().ports[21].valid);
    EXPECT_TRUE(mr::st().ports[53].valid);
    // Destroyed once yet still valid, so the port was created again, leaving the LTL without its
    // old binding.
    EXPECT_EQ(mr::st().ports[53].destroy_count, 1u);

    // A missing record is an error, while an event number the hook does not know is accepted and
    // ignored.
    EXPECT_EQ(qvs_switch_state(QVS_SWITCH_CREATED, nullptr), -1);
    EXPECT_EQ(qvs_switch_state(9, &rec), 0);
}

TEST_F(QssnetTables, SwitchCreationFailuresLeaveNothingRegistered)
{
    qvs_switchstate_t rec{};
    rec.name = "dvs-test";
    // Properties are registered before the use count is taken, so a failure here must leave the
    // count untouched.
    trq_double().props_result = -1;
    EXPECT_EQ(qvs_switch_state(QVS_SWITCH_CREATED, &rec), -1);
    EXPECT_EQ(hsw_module_use_count(id), 0);

    // A refused use count takes the registered properties back.
    trq_double().props_result = 0;
    hsw_fault_arm("vmk_ModuleIncUseCount", 1);
    EXPECT_EQ(qvs_switch_state(QVS_SWITCH_CREATED, &rec), -1);
    // One, not two: the refused registration above was not counted, and the single successful one
    // was undone.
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
    // Naming the ports has already sent their port groups to the card, and those updates must not
    // count below.
    mr::st().pg_updates.clear();

    qvs_switchstate_t rec{};
    rec.name = "dvs-test";
    rec.config = "text";
    // The length includes the terminator: four characters and one zero byte.
    rec.length = 5;
    // The parser's result picks the path: 3 succeeds without touching the ports, 0 succeeds and
    // applies every port group again, and another value such as 7 fails.
    mr::st().switch_data_result = 3;  // unchanged
    EXPECT_EQ(qvs_switch_state(QVS_SWITCH_CONFIG_CHANGED, &rec), 0);
    EXPECT_TRUE(mr::st().pg_updates.empty());
    mr::st().switch_data_result = 7;
    EXPECT_EQ(qvs_switch_state(QVS_SWITCH_CONFIG_CHANGED, &rec), -1);
    EXPECT_TRUE(mr::st().pg_updates.empty());
    mr::st().switch_data_result = 0;
    EXPECT_EQ(qvs_switch_state(QVS_SWITCH_CONFIG_CHANGED, &rec), 0);
    ASSERT_EQ(mr::st().pg_updates.size(), 2u);
    // Uplinks are reapplied before virtual ports, so the order of the two updates is fixed.
    EXPECT_EQ(mr::st().pg_updates[0], std::make_pair(21u, std::string("uplink-pg")));
    EXPECT_EQ(mr::st().pg_updates[1], std::make_pair(53u, std::string("vm-pg")));

    // For a name change, the name field carries the new alias and the config field the switch's
    // existing name.
    rec.name = "new-alias";
    rec.config = "dvs-test";
    EXPECT_EQ(qvs_switch_state(QVS_SWITCH_NAME_CHANGED, &rec), 0);
    EXPECT_EQ(mr::st().alias, "new-alias");

    EXPECT_EQ(qssnet_async_event_hook(1), 0);
    EXPECT_EQ(mr::st().async_state, 1u);
}

// --- Host data ----------------------------------------------------------------------------------------

TEST_F(QssnetTables, HostStateHookAndHostProperties)
{
    // The length 10 is the nine characters of the text plus its terminator.
    qvs_hoststate_t rec{"dvs-test", "host text", 10};
    EXPECT_EQ(qvs_host_state(0, &rec), 0);
    EXPECT_EQ(qvs_host_state(QVS_HOST_CONFIG, &rec), -1);  // rejected by the parser
    EXPECT_EQ(qvs_host_state(7, &rec), 0);
    qvs_hoststate_t no_name{nullptr, "x", 1};
    EXPECT_EQ(qvs_host_state(1, &no_name), -1);

    char buf[64];
    EXPECT_EQ(qkplatform_get_host_data("dvs-test", 0, buf, sizeof(buf)), -1);
    EXPECT_EQ(qkplatform_save_host_data("dvs-test", 3, "x", 1), -1);
    uint32_t port = 5;
    // A missing switch name is refused.
    EXPECT_EQ(qkplatform_get_port_data(nullptr, &port, "", buf, sizeof(buf)), -1);

    // The deferred requests run on the helper world; a refused one returns
    // the submission's code.
    uint32_t helpers = trq_double().helpers;
    // The return value reports only that the request was submitted, not how the work ended.
    EXPECT_EQ(qkplatform_update_host_data(), 0);
    EXPECT_EQ(trq_double().helpers, helpers + 1);
    trq_double().refuse_helper = true;
    EXPECT_NE(qkplatform_read_and_process_host_data(), 0);
}

TEST_F(QssnetTables, IscsiPinningMap)
{
    qk_iscsi_pinn_info_t rec{};
    rec.count = 1;
    rec.vmk[0] = 1;
    rec.vmnic[0] = 3;
    EXPECT_EQ(qk_set_hostprof_iscsipinning(0, &rec), 0u);
    // The count must be 1 to 64. A refused record leaves the stored one alone, so its count is
    // still 1.
    for (uint32_t bad : {0u, 65u}) {
        rec.count = bad;
        EXPECT_EQ(qk_set_hostprof_iscsipinning(0, &rec), 1u);
        EXPECT_EQ(iscsi_pinn_info.count, 1u);
    }
    rec.count = 64;
    EXPECT_EQ(qk_set_hostprof_iscsipinning(0, &rec), 0u);
    EXPECT_EQ(iscsi_pinn_info.count, 64u);
}

TEST_F(QssnetTables, AdapterFamilyList)
{
    // The list is a global of the module, so it is emptied before its slots are counted.
    memset(qk_kiva_hnics, 0, sizeof(qk_kiva_hnics));
    uint32_t len = 6;
    // Adding a listed name again succeeds without using a second slot, as the count of used slots
    // shows.
    EXPECT_EQ(qk_set_port_kiva_hnic(0, "vmnic3", &len), 0u);
    EXPECT_EQ(qk_set_port_kiva_hnic(0, "vmnic3", &len), 0u);
    int used = 0;
    for (auto &slot : qk_kiva_hnics)
        used += slot[0] != 0;
    EXPECT_EQ(used, 1);
    // vmnic3 and nic0 to nic30 fill all 32 slots, so the next name is refused with 1.
    for (int i = 0; i < 31; i++)
        EXPECT_EQ(qk_set_port_kiva_hnic(0, ("nic" + std::to_string(i)).c_str(), &len), 0u);
    EXPECT_EQ(qk_set_port_kiva_hnic(0, "one-too-many", &len), 1u);
    // The list is still full, yet the answer is 2 and not 1, so the name's length is checked
    // before the room. The length passed is 6 throughout, so the string itself is measured. 63
    // characters is the longest name accepted.
    EXPECT_EQ(qk_set_port_kiva_hnic(0, std::string(64, 'n').c_str(), &len), 2u);
    // Frees one slot, so the 63-character name below is tested for its length and not refused for
    // lack of room.
    EXPECT_EQ(qk_clear_port_kiva_hnic(0, "nic30", &len), 0u);
    EXPECT_EQ(qk_set_port_kiva_hnic(0, std::string(63, 'n').c_str(), &len), 0u);

    // Two uplinks on one NIC name: clearing the name clears both marks.
    ASSERT_EQ(qk_phys_port_table_add(0x100, MAC_A, "vmnic3"), 21u);
    // The mark was set by the add itself, because vmnic3 was already on the list.
    EXPECT_EQ(qk_phys_port_table[3].kiva_hnic, 1u);
    qk_phys_port_update_vm_info(0x100, "vmnic3", "pg");
    // The copy carries over the NIC name and the mark. It then gets its own port id and the LTL of
    // slot 7, 18 + 7 = 25.
    qk_phys_port_table[7] = qk_phys_port_table[3];
    qk_phys_port_table[7].port_id = 0x101;
    qk_phys_port_table[7].ltl = 25;
    EXPECT_EQ(qk_clear_port_kiva_hnic(0, "vmnic3", &len), 0u);
    EXPECT_EQ(qk_phys_port_table[3].kiva_hnic, 0u);
    EXPECT_EQ(qk_phys_port_table[7].kiva_hnic, 0u);
    // The name left the list with the first clear, so a second one finds nothing and answers 1.
    EXPECT_EQ(qk_clear_port_kiva_hnic(0, "vmnic3", &len), 1u);
}

}  // namespace
