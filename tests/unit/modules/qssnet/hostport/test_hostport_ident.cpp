// The host port tables' identity look-ups, property-change marks and the
// uplinks' link state.
#include <gtest/gtest.h>

#include "qs_tables_fixture.h"
#include "platform/qk_platform_hostdata.h"
#include "portev/qk_port_bind.h"

namespace {

TEST_F(QssnetTables, IdentityLookupsByClass)
{
    // Control slot 4 holds LTL 12; slot 8 (LTL 16) is free while the ARP
    // record holds LTL 16.
    qk_veth_ctldev_t &c4 = qk_veth_ctldev_table[4];
    c4.hdr = {};
    c4.hdr.port_id = 0x44;
    c4.hdr.ltl = 12;
    c4.hdr.in_use = 1;
    c4.hdr.dv_port = 7;
    qk_veth_arp_ctldev.hdr.port_id = 0x16;
    qk_veth_arp_ctldev.hdr.ltl = 16;
    qk_veth_arp_ctldev.hdr.in_use = 1;
    qk_veth_arp_ctldev.hdr.dv_port = 9;

    EXPECT_EQ(qk_veth_ltl_to_port_dev(12), 0u);
    EXPECT_EQ(qk_veth_ctldev_to_port_dev(12), 0x44u);
    EXPECT_EQ(qk_get_dv_port_id(12), 7u);
    EXPECT_EQ(qk_get_dv_port_id(16), 0u);
    EXPECT_EQ(qk_veth_ltl_to_port_dev(16), 0x16u);
    EXPECT_EQ(qk_veth_port_dev_to_ltl(0x44), 12u);
    EXPECT_EQ(qk_is_virtual_port(0x44), 1u);
    EXPECT_EQ(qk_is_virtual_port(0x16), 0u);

    // Port id 0 only matches a slot in use that holds it; the unused search
    // takes such a slot for a real port.
    qk_phys_port_table[5].in_use = 1;
    qk_phys_port_table[5].ltl = 23;
    EXPECT_EQ(qk_phys_port_dev_to_ltl(0), 23u);
    EXPECT_EQ(qk_get_unused_port_number(0x99, 1), 0u);
    for (uint32_t s = 0; s < 5; s++) {
        qk_phys_port_table[s].in_use = 1;
        qk_phys_port_table[s].port_id = 0x80 + s;
    }
    EXPECT_EQ(qk_get_unused_port_number(0x99, 1), 5u);
    EXPECT_EQ(qk_get_unused_port_number(0, 1), 6u);

    // DV port numbers: none changes nothing; every entry of the port gets it.
    qk_phys_port_table[1].port_id = 0x80;
    qvs_update_dv_port_id(0x80, 0xFFFFFFFF);
    EXPECT_EQ(qk_phys_port_table[0].dv_port, -1);
    qvs_update_dv_port_id(0x80, 33);
    EXPECT_EQ(qk_phys_port_table[0].dv_port, 33);
    EXPECT_EQ(qk_phys_port_table[1].dv_port, 33);
    EXPECT_EQ(qk_phys_port_get_dv_port(0x80), 33u);

    // Attach status.
    EXPECT_EQ(qk_update_attach_status(0x80, 5), 0u);
    EXPECT_EQ(qk_phys_port_table[0].attach_status, 5);
    EXPECT_EQ(qk_update_attach_status(0x12345, 5), 0xFFFFFFFFu);
}

TEST_F(QssnetTables, VirtualLookupsStopAtTheLimit)
{
    auto put = [](uint32_t slot, uint32_t port, int32_t dv, uint32_t in_use) {
        qk_veth_port_entry_t *e = qk_veth_entry(slot);
        e->hdr.port_id = port;
        e->hdr.ltl = 50 + slot;
        e->hdr.in_use = in_use;
        e->hdr.dv_port = dv;
        e->enabled = 1;
    };
    put(3, 0x303, 77, 0);  // not in use: holds DV port 77 all the same
    put(4, 0x404, 77, 1);
    put(600, 0x600, 66, 1);
    EXPECT_EQ(qk_veth_dvport_to_ltl(77), 54u);
    EXPECT_EQ(qk_veth_port_dev_to_ltl(0x600), 650u);

    int32_t saved = qk_veth_port_limit;
    qk_veth_port_limit = 500;
    EXPECT_EQ(qk_veth_port_dev_to_ltl(0x600), 0u);
    EXPECT_EQ(qk_veth_ltl_to_port_dev(650), 0u);
    EXPECT_EQ(qk_veth_dvport_to_ltl(66), 0u);
    EXPECT_EQ(qk_platform_is_veth_enabled(650), 1u);
    EXPECT_EQ(qk_platform_is_veth_enabled(1040), 0u);
    qk_veth_port_limit = 0;
    EXPECT_EQ(qk_veth_port_dev_to_ltl(0x404), 0u);
    EXPECT_EQ(qk_get_port_location(0x404, 2), 0xFFFFFFFFu);
    qk_veth_port_limit = saved;

    // A virtual port's DV port number goes to its virtual entries only.
    qk_phys_port_table[7].port_id = 0x404;
    qk_phys_port_table[7].dv_port = 5;
    qvs_update_dv_port_id(0x404, 88);
    EXPECT_EQ(qk_veth_entry(4)->hdr.dv_port, 88);
    EXPECT_EQ(qk_phys_port_table[7].dv_port, 5);

    // By port id, the service-path record comes before the ARP record.
    qk_veth_vns_ctldev.hdr = {};
    qk_veth_vns_ctldev.hdr.port_id = 0x66;
    qk_veth_vns_ctldev.hdr.ltl = 6;
    qk_veth_vns_ctldev.hdr.in_use = 1;
    qk_veth_arp_ctldev.hdr = qk_veth_vns_ctldev.hdr;
    qk_veth_arp_ctldev.hdr.ltl = 16;
    EXPECT_EQ(qk_veth_port_dev_to_ltl(0x66), 6u);
    qk_veth_vns_ctldev.hdr = {};
    qk_veth_arp_ctldev.hdr = {};
    for (uint32_t s : {3u, 4u, 600u})
        *qk_veth_entry(s) = {};
    qk_phys_port_table[7] = {};
}

TEST_F(QssnetTables, PodSequenceFlagsAndPropertyChanges)
{
    qvs_set_pod_seq_flag(60, 3);
    qvs_set_pod_seq_flag(60, 1);  // logged, stored all the same
    EXPECT_EQ(qvs_pod_seq_flag[10], 1u);
    qvs_set_pod_seq_flag(6, 1);
    qvs_set_pod_seq_flag(1040, 1);
    qvs_clear_pod_seq_flag(60);
    EXPECT_EQ(qvs_pod_seq_flag[10], 0u);

    EXPECT_EQ(qk_platform_notify_pod_change(60, 0, 2), 0);
    EXPECT_EQ(qk_veth_entry(10)->prop_flags[2], 1u);
    EXPECT_EQ(qk_platform_notify_pod_change(20, 0, 3), 0);
    EXPECT_EQ(qk_phys_port_table[2].prop_flags[3], 1u);
    EXPECT_EQ(qk_platform_notify_pod_change(16, 0, 2), -1);
}

TEST_F(QssnetTables, UplinkLinkState)
{
    EXPECT_EQ(qk_get_uplink_link_state(50), 1u);
    EXPECT_EQ(qk_get_uplink_link_state(20), 2u);  // free slot
    ASSERT_EQ(qk_phys_port_table_add(0x100, MAC_A, "vmnic2"), 20u);
    EXPECT_EQ(qk_get_uplink_link_state(20), 2u);  // never set
    qk_phys_port_table[2].link_state = 1;
    EXPECT_EQ(qk_get_uplink_link_state(20), 1u);
    qk_phys_port_table[2].ltl = 33;  // inconsistent entry: reported, down
    EXPECT_EQ(qk_get_uplink_link_state(20), 2u);
}

}  // namespace
