// The host's NIC link calls (speed, duplex, link state, MTU, VLANs, NIC
// mode and filters), the uplink table and its offload settings, on a host in
// the test process.
#include <gtest/gtest.h>

#include "dp_link_fixture.h"
#include "hostport/qk_hostport.h"
#include "vmk/vmk_fault.h"

namespace {

// The calls take a pointer to a port ID. A null pointer answers like the virtual NIC, while an ID
// of neither port gets its own fallback. The steps build on each other: later checks read values
// that earlier sets left in the host and the tables.
TEST_F(dp_link, speed_and_duplex)
{
    uint32_t unknown = 0x9999;
    EXPECT_EQ(qk_platform_get_speed(&vnic), 1000u);
    EXPECT_EQ(qk_platform_get_speed(nullptr), 1000u);
    EXPECT_EQ(qk_platform_get_duplex(nullptr), 2u);
    EXPECT_EQ(qk_platform_get_duplex(&vnic), 2u);
    EXPECT_EQ(qk_platform_get_duplex(&unknown), 1u);
    // The uplink's entry gets the host's speed and duplex with a link change
    // (10000 full).
    EXPECT_EQ(qk_platform_get_speed(&uplink), 0u);
    // The zeros passed here do not reach the entry. The link change makes it take the host's own
    // values, so the speed goes from 0 to 10000.
    ASSERT_EQ(dvs_port_set_link(uplink, VMK_FALSE, 0, 0), VMK_OK);
    EXPECT_EQ(qk_platform_get_speed(&uplink), 10000u);
    EXPECT_EQ(qk_platform_get_duplex(&uplink), 2u);
    // The entry is written behind the host's back. Reading 2500 while the host still has 10000
    // shows that the speed comes from the uplink table.
    qk_uplk_port_find(uplink)->speed = 2500;
    EXPECT_EQ(qk_platform_get_speed(&uplink), 2500u);

    // Set speed and duplex go to the host and into both tables.
    ASSERT_EQ(qk_platform_set_speed(&uplink, 1000), 0);
    EXPECT_EQ(qk_uplk_port_find(uplink)->speed, 1000u);
    EXPECT_EQ(qk_phys_port_table[2].speed, 1000u);
    // A speed the host refuses changes neither table.
    hsw_fault_arm("vmk_PortSetLinkStatus", 1);
    // Only one host call is made to fail. The entries must still read 1000, so the host has to be
    // asked before either table is written.
    EXPECT_EQ(qk_platform_set_speed(&uplink, 100), -1);
    hsw_fault_clear();
    EXPECT_EQ(qk_uplk_port_find(uplink)->speed, 1000u);
    EXPECT_EQ(qk_phys_port_table[2].speed, 1000u);
    ASSERT_EQ(qk_platform_set_duplex(&uplink, 1), 0);
    // The scales differ: half duplex is 1 in the set call but 0 in the entry, and the get call
    // answers 2 for full.
    EXPECT_EQ(qk_uplk_port_find(uplink)->duplex, 0u);
    dvs_port_info info;
    ASSERT_EQ(dvs_port_get_info(uplink, &info), VMK_OK);
    EXPECT_EQ(info.link.duplex, VMK_LINK_DUPLEX_HALF);
    // Duplex 3 asks for negotiation and leaves the entry.
    ASSERT_EQ(qk_platform_set_duplex(&uplink, 3), 0);
    // The 0 is left from the half-duplex set above, so table and host now differ: the entry says
    // half, the host negotiates.
    EXPECT_EQ(qk_uplk_port_find(uplink)->duplex, 0u);
    ASSERT_EQ(dvs_port_get_info(uplink, &info), VMK_OK);
    EXPECT_EQ(info.link.duplex, VMK_LINK_DUPLEX_AUTO);
    // Autonegotiation: 2 does nothing, 1 asks for speed 0.
    qk_platform_set_autoneg(&uplink, 2);
    ASSERT_EQ(dvs_port_get_info(uplink, &info), VMK_OK);
    // Still the 1000 set earlier; the refused 100 never reached the host.
    EXPECT_EQ(info.link.speed, 1000u);
    qk_platform_set_autoneg(&uplink, 1);
    ASSERT_EQ(dvs_port_get_info(uplink, &info), VMK_OK);
    EXPECT_EQ(info.link.speed, 0u);
    EXPECT_EQ(qk_platform_set_speed(&vnic, 100), 0);
    EXPECT_EQ(qk_platform_set_speed(&unknown, 100), -1);

    // An uplink without an uplink-table entry.
    qk_uplk_port_table_remove(uplink);
    // The two getters answer differently without an entry, all ones for duplex but 1 for speed, so
    // a caller cannot test both for the same value. This comes last because the checks above need
    // the entry.
    EXPECT_EQ(qk_platform_get_duplex(&uplink), 0xFFFFFFFFu);
    EXPECT_EQ(qk_platform_get_speed(&uplink), 1u);
    qk_nic_settings_t ns = {0, 1, 1000};
    EXPECT_EQ(qk_platform_set_nic_settings(&uplink, &ns), -1);
}

TEST_F(dp_link, link_state_mtu_mac_and_vlans)
{
    EXPECT_EQ(qk_platform_get_link_state(&vnic, 0), 1u);
    EXPECT_EQ(qk_platform_get_link_state(&uplink, 0), 1u);
    EXPECT_EQ(qk_platform_get_link_state(nullptr, 0), 0u);
    EXPECT_EQ(qk_platform_set_link_state(&uplink, 0), 0);
    EXPECT_EQ(qk_platform_set_link_state(&vnic, 0), 0);
    EXPECT_EQ(qk_platform_set_link_state(nullptr, 0), -1);
    EXPECT_EQ(qk_platform_dev_is_virtual(&vnic), 1u);
    EXPECT_EQ(qk_platform_dev_is_virtual(nullptr), 1u);
    EXPECT_EQ(qk_platform_dev_is_physical(&uplink), 1u);
    EXPECT_EQ(qk_platform_dev_is_physical(nullptr), 0u);

    // Success is 1 here, while the link state and VLAN calls answer 0.
    EXPECT_EQ(qk_platform_set_mtu(&vnic, 9000), 1u);
    EXPECT_EQ(qk_platform_set_mtu(&uplink, 9000), 1u);
    // The MTU change is completed by the helper, so its queue is drained before the value is read
    // back.
    hsw_helper_drain(trq::helper);
    EXPECT_EQ(qk_platform_get_mtu(&uplink), 9000u);
    EXPECT_EQ(qk_platform_get_mtu(nullptr), 0xFFFFFFFFu);

    uint8_t mac[6];
    // A failure must end the test here, because the buffer is uninitialised and would be compared
    // next.
    ASSERT_EQ(qk_platform_get_dev_mac_addr(&vnic, mac), 0);
    EXPECT_EQ(memcmp(mac, VM_MAC, 6), 0);

    vmk_VLANBitmap group = {};
    // One bit for each of 4096 VLAN IDs: 4096 / 8 = 512 bytes.
    EXPECT_EQ(qk_platform_nic_vlan_group_size(), 512u);
    // A virtual NIC is refused before the host is asked.
    EXPECT_EQ(qk_platform_set_nic_mode(&vnic, 1, &group), -1);
    // The -1 alone could also come from a failed host call; the absent log line shows that the
    // host was not asked.
    EXPECT_EQ(eventlog().find("Platform vlan group call failed"), std::string::npos);
    EXPECT_EQ(qk_platform_set_nic_mode(&uplink, 1, nullptr), -1);
    EXPECT_EQ(qk_platform_set_nic_mode(&uplink, 1, &group), 0);
    // A virtual NIC answers 0 but the bitmap stays as it was, so 0 does not prove that the VLAN
    // was added.
    EXPECT_EQ(qk_platform_add_vlan_to_nic(&vnic, 100, &group), 0);
    EXPECT_FALSE(vmk_VLANBitmapGet(&group, 100));
    EXPECT_EQ(qk_platform_add_vlan_to_nic(&uplink, 100, &group), 0);
    EXPECT_TRUE(vmk_VLANBitmapGet(&group, 100));
    dvs_port_info info;
    ASSERT_EQ(dvs_port_get_info(uplink, &info), VMK_OK);
    EXPECT_EQ(qk_platform_remove_vlan_from_nic(&uplink, 100, &group), 0);
    EXPECT_FALSE(vmk_VLANBitmapGet(&group, 100));
    EXPECT_EQ(qk_platform_dev_supports_hw_vlan_tx(&uplink), 1u);
    EXPECT_EQ(qk_platform_dev_supports_hw_vlan_rx(&vnic), 0u);
    EXPECT_EQ(qk_platform_dev_supports_hw_vlan_tx(&vnic), 0u);
    EXPECT_EQ(qk_platform_force_sw_vlan(), 0);
    EXPECT_EQ(qk_platform_status_sw_vlan(), 1u);
    // The switch takes no port, so it is put back for whatever runs next.
    EXPECT_EQ(qk_platform_clear_sw_vlan(), 0);
    EXPECT_EQ(qk_platform_status_sw_vlan(), 0u);

    char path[64];
    uint32_t plen = 0;
    ASSERT_EQ(qk_platform_get_device_path(path, &plen), 0);
    EXPECT_STREQ(path, "/vmfs/devices/char/vmkdriver");
    // The length counts the terminator: 28 characters and one NUL.
    EXPECT_EQ(plen, 29u);
    char type[32];
    ASSERT_EQ(qk_platform_get_port_device_type(&uplink, type, sizeof(type)), 0);
    EXPECT_STREQ(type, "Physical NIC");
}

TEST_F(dp_link, nic_link_parameters)
{
    qk_nic_link_params_t p;
    // This call takes the port ID by value, and full duplex is 1 in its record, not 2 as in the
    // duplex getter.
    ASSERT_EQ(qk_platform_get_nic_link_params(uplink, &p), 0);
    EXPECT_EQ(p.speed, 10000u);
    EXPECT_EQ(p.duplex, 1u);
    EXPECT_EQ(p.link_state, 1u);
    EXPECT_EQ(p.autoneg, 0u);
    // A handle held for the port: refused, the preset record.
    trq::qvs_lock_port(uplink, QVS_PSHDL_MUTABLE);
    // The record still holds the good values from above, so the checks below also prove that a
    // refusal overwrites it.
    EXPECT_EQ(qk_platform_get_nic_link_params(uplink, &p), -1);
    trq::qvs_unlock_port(uplink);
    EXPECT_EQ(p.duplex, 255u);
    EXPECT_EQ(p.speed, 65535u);
    EXPECT_EQ(p.link_state, 2u);
    EXPECT_EQ(p.autoneg, 255u);
    // No handle is held now, so this refusal is due to the port being virtual.
    EXPECT_EQ(qk_platform_get_nic_link_params(vnic, &p), -1);
}

TEST_F(dp_link, uplink_table)
{
    // The fixture's own uplink entry goes too, which lets the checks below count slots from 0.
    memset(qk_uplk_port_table, 0, sizeof(qk_uplk_port_table));
    EXPECT_EQ(qk_uplk_port_table_add(7), 1u);
    EXPECT_EQ(qk_uplk_port_table_add(7), 1u);
    uint32_t live = 0;
    for (auto &e : qk_uplk_port_table)
        live += e.in_use;
    EXPECT_EQ(live, 1u);
    qk_uplk_port_table[0].speed = 2500;
    EXPECT_EQ(qk_uplk_port_table_remove(7), 1u);
    EXPECT_EQ(qk_uplk_port_table_remove(7), 0xFFFFFFFFu);
    EXPECT_EQ(qk_uplk_port_table_add(8), 1u);
    EXPECT_EQ(qk_uplk_port_table[0].port_id, 8u);
    // Port 8 takes the slot port 7 left, and neither the removal nor the add resets the speed.
    EXPECT_EQ(qk_uplk_port_table[0].speed, 2500u);
    // An entry that is not live but still holds the id counts as present.
    qk_uplk_port_table[3] = {0, 55, 0, 0};
    EXPECT_EQ(qk_uplk_port_table_add(55), 1u);
    // Slot 1 is free but not taken, and slot 3 is not revived: a result of 1 does not mean that a
    // live entry exists.
    EXPECT_EQ(qk_uplk_port_table[1].in_use, 0u);
    EXPECT_EQ(qk_uplk_port_table[3].in_use, 0u);
    qk_uplk_port_table[3] = {};
    // Port 8 holds one slot and these 31 IDs fill the rest, so the table is full at 32 and the
    // next add fails.
    for (uint32_t p = 100; p < 131; p++)
        ASSERT_EQ(qk_uplk_port_table_add(p), 1u);
    EXPECT_EQ(qk_uplk_port_table_add(200), 0xFFFFFFFFu);

    // Values up to 10 become 10 and 11 becomes 100. Larger ones go to the nearest thousand with
    // halves upward, so 1499 gives 1000 and 1500 gives 2000. By that rule 2500 would become 3000,
    // but it is kept as a speed of its own; 0 and 0xFFFF pass unchanged.
    const struct {
        uint32_t in, out;
    } speeds[] = {{0xFFFF, 0xFFFF}, {0, 0}, {2500, 2500}, {5, 10}, {11, 100}, {1000, 1000},
                  {1001, 1000}, {1499, 1000}, {1500, 2000}, {2499, 2000}, {9500, 10000}, {40000, 40000}};
    for (auto &s : speeds)
        EXPECT_EQ(qk_port_round_speed(s.in), s.out) << s.in;
    EXPECT_EQ(qk_platform_get_autoneg(nullptr), 1u);
    EXPECT_EQ(qk_platform_get_default_mtu(), 1500u);
}

TEST_F(dp_link, rss_and_vxlan_ports)
{
    EXPECT_EQ(qk_platform_rss_apply(700, 1), 1u);   // no host port
    uint32_t ltl = ltl_of(vnic);
    EXPECT_EQ(qk_platform_rss_apply(ltl, 1), 0u);   // the host refuses a VM port: logged
    // The port list outlives a test, so it is reset before the default is read and again at the
    // end.
    dvs_vxlan_ports_reset();
    qk_vxlan_offload_ports_t rec = {};
    EXPECT_EQ(qk_platform_get_vxlan_offload_udp_port(&rec), 1u);
    EXPECT_EQ(rec.primary, 4789u);
    EXPECT_EQ(rec.ports[0], 4789);
    qk_platform_set_vxlan_dport(4789);
    qk_platform_set_vxlan_dport(8472);
    EXPECT_EQ(qk_platform_get_vxlan_offload_udp_port(&rec), 1u);
    // The port set last becomes the primary and moves to the front of the list.
    EXPECT_EQ(rec.primary, 8472u);
    EXPECT_EQ(rec.ports[0], 8472);
    dvs_vxlan_ports_reset();
}

// A port's opaque data arriving after its state was handled (flag 2 or
// more) is reported; the flag takes the new value all the same.
TEST_F(dp_link, pod_sequence_flag_reports_late_port_data)
{
    const char *late = "POD set call seen after state 2 for ltl 61";
    qvs_set_pod_seq_flag(61, 1);
    qvs_set_pod_seq_flag(61, 1);
    // The flag went from 0 to 1 and was set to 1 again; both old values are below 2, so nothing is
    // reported.
    EXPECT_EQ(eventlog().find("POD set call seen after state 1 for ltl 61"), std::string::npos);
    qvs_set_pod_seq_flag(61, 2);
    qvs_set_pod_seq_flag(61, 1);
    // The message names the old state, 2, not the new value 1.
    EXPECT_NE(eventlog().find(late), std::string::npos);
    // The array starts at LTL 50, so LTL 61 has index 61 - 50 = 11.
    EXPECT_EQ(qvs_pod_seq_flag[11], 1u);
    qvs_clear_pod_seq_flag(61);
}

TEST_F(dp_link, vlan_filter_debug_names_the_host_binding_call)
{
    uint32_t saved = qk_debug_print_qssnet;
    qk_debug_print_qssnet |= QKDEBUG_DEBUG;
    vmk_VLANBitmap group = {};
    ASSERT_EQ(qk_platform_set_nic_mode(&uplink, 1, &group), 0);
    EXPECT_EQ(qk_platform_add_vlan_to_nic(&uplink, 200, &group), 0);
    // The flags can be restored before the check because the log already holds the line.
    qk_debug_print_qssnet = saved;
    EXPECT_NE(eventlog().find("qk_platform_add_vlan_to_nic: Calling qvs_portset_update_vlan() with portID"),
              std::string::npos);
}

}  // namespace
