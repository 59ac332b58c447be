// NIC link settings, the uplink table and offload settings, port queries,
// port information records and the zero-MAC timer on a host in the test
// process.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <hsw/qkdebug_level.h>
#include <hsw/qvs_trq_link.h>

#include "card_double.h"
#include "dvs/dvs_prop.h"
#include "dvs/vmk_uplink.h"
#include "hostport/qk_nic_link.h"
#include "hostport/qk_uplink_table.h"
#include "pe_host.h"
#include "qkdebug_flags.h"
#include "trq_internal.h"

namespace {

const uint8_t VM_MAC[6] = {0x00, 0x50, 0x56, 0x31, 0x32, 0x33};
const uint8_t NIC_MAC[6] = {0x00, 0x1b, 0x21, 0x34, 0x35, 0x36};

class dp_link : public pe_host {
protected:
    vmk_SwitchPortID vnic = 0, uplink = 0;
    void SetUp() override
    {
        pe_host::SetUp();
        vnic = add_vnic("vm1.eth0", VM_MAC, "21");
        uplink = add_uplink("vmnic2", NIC_MAC);
    }
};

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
    ASSERT_EQ(dvs_port_set_link(uplink, VMK_FALSE, 0, 0), VMK_OK);
    EXPECT_EQ(qk_platform_get_speed(&uplink), 10000u);
    EXPECT_EQ(qk_platform_get_duplex(&uplink), 2u);
    qk_uplk_port_find(uplink)->speed = 2500;
    EXPECT_EQ(qk_platform_get_speed(&uplink), 2500u);

    // Set speed and duplex go to the host and into both tables.
    ASSERT_EQ(qk_platform_set_speed(&uplink, 1000), 0);
    EXPECT_EQ(qk_uplk_port_find(uplink)->speed, 1000u);
    EXPECT_EQ(qk_phys_port_table[2].speed, 1000u);
    ASSERT_EQ(qk_platform_set_duplex(&uplink, 1), 0);
    EXPECT_EQ(qk_uplk_port_find(uplink)->duplex, 0u);
    dvs_port_info info;
    ASSERT_EQ(dvs_port_get_info(uplink, &info), VMK_OK);
    EXPECT_EQ(info.link.duplex, VMK_LINK_DUPLEX_HALF);
    // Duplex 3 asks for negotiation and leaves the entry.
    ASSERT_EQ(qk_platform_set_duplex(&uplink, 3), 0);
    EXPECT_EQ(qk_uplk_port_find(uplink)->duplex, 0u);
    ASSERT_EQ(dvs_port_get_info(uplink, &info), VMK_OK);
    EXPECT_EQ(info.link.duplex, VMK_LINK_DUPLEX_AUTO);
    // Autonegotiation: 2 does nothing, 1 asks for speed 0.
    qk_platform_set_autoneg(&uplink, 2);
    ASSERT_EQ(dvs_port_get_info(uplink, &info), VMK_OK);
    EXPECT_EQ(info.link.speed, 1000u);
    qk_platform_set_autoneg(&uplink, 1);
    ASSERT_EQ(dvs_port_get_info(uplink, &info), VMK_OK);
    EXPECT_EQ(info.link.speed, 0u);
    EXPECT_EQ(qk_platform_set_speed(&vnic, 100), 0);
    EXPECT_EQ(qk_platform_set_speed(&unknown, 100), -1);

    // An uplink without an uplink-table entry.
    qk_uplk_port_table_remove(uplink);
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

    EXPECT_EQ(qk_platform_set_mtu(&vnic, 9000), 1u);
    EXPECT_EQ(qk_platform_set_mtu(&uplink, 9000), 1u);
    hsw_helper_drain(trq::helper);
    EXPECT_EQ(qk_platform_get_mtu(&uplink), 9000u);
    EXPECT_EQ(qk_platform_get_mtu(nullptr), 0xFFFFFFFFu);

    uint8_t mac[6];
    ASSERT_EQ(qk_platform_get_dev_mac_addr(&vnic, mac), 0);
    EXPECT_EQ(memcmp(mac, VM_MAC, 6), 0);

    vmk_VLANBitmap group = {};
    EXPECT_EQ(qk_platform_nic_vlan_group_size(), 512u);
    EXPECT_EQ(qk_platform_set_nic_mode(&vnic, 1, &group), -1);
    EXPECT_EQ(qk_platform_set_nic_mode(&uplink, 1, nullptr), -1);
    EXPECT_EQ(qk_platform_set_nic_mode(&uplink, 1, &group), 0);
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
    EXPECT_EQ(qk_platform_force_sw_vlan(), 0);
    EXPECT_EQ(qk_platform_status_sw_vlan(), 1u);
    EXPECT_EQ(qk_platform_clear_sw_vlan(), 0);
    EXPECT_EQ(qk_platform_status_sw_vlan(), 0u);

    char path[64];
    uint32_t plen = 0;
    ASSERT_EQ(qk_platform_get_device_path(path, &plen), 0);
    EXPECT_STREQ(path, "/vmfs/devices/char/vmkdriver");
    EXPECT_EQ(plen, 29u);
    char type[32];
    ASSERT_EQ(qk_platform_get_port_device_type(&uplink, type, sizeof(type)), 0);
    EXPECT_STREQ(type, "Physical NIC");
}

TEST_F(dp_link, nic_link_parameters)
{
    qk_nic_link_params_t p;
    ASSERT_EQ(qk_platform_get_nic_link_params(uplink, &p), 0);
    EXPECT_EQ(p.speed, 10000u);
    EXPECT_EQ(p.duplex, 1u);
    EXPECT_EQ(p.link_state, 1u);
    EXPECT_EQ(p.autoneg, 0u);
    // A handle held for the port: refused, the preset record.
    trq::qvs_lock_port(uplink, QVS_PSHDL_MUTABLE);
    EXPECT_EQ(qk_platform_get_nic_link_params(uplink, &p), -1);
    trq::qvs_unlock_port(uplink);
    EXPECT_EQ(p.duplex, 255u);
    EXPECT_EQ(p.speed, 65535u);
    EXPECT_EQ(p.link_state, 2u);
    EXPECT_EQ(p.autoneg, 255u);
    EXPECT_EQ(qk_platform_get_nic_link_params(vnic, &p), -1);
}

TEST_F(dp_link, uplink_table)
{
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
    EXPECT_EQ(qk_uplk_port_table[0].speed, 2500u);
    for (uint32_t p = 100; p < 131; p++)
        ASSERT_EQ(qk_uplk_port_table_add(p), 1u);
    EXPECT_EQ(qk_uplk_port_table_add(200), 0xFFFFFFFFu);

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
    dvs_vxlan_ports_reset();
    qk_vxlan_offload_ports_t rec = {};
    EXPECT_EQ(qk_platform_get_vxlan_offload_udp_port(&rec), 1u);
    EXPECT_EQ(rec.primary, 4789u);
    EXPECT_EQ(rec.ports[0], 4789);
    qk_platform_set_vxlan_dport(4789);
    qk_platform_set_vxlan_dport(8472);
    EXPECT_EQ(qk_platform_get_vxlan_offload_udp_port(&rec), 1u);
    EXPECT_EQ(rec.primary, 8472u);
    EXPECT_EQ(rec.ports[0], 8472);
    dvs_vxlan_ports_reset();
}

TEST_F(dp_link, port_query_answers_the_uplinks_backing_a_vnic)
{
    uint32_t vltl = ltl_of(vnic), ultl = ltl_of(uplink);
    vmk_PortsetQueryUplinkPolicy q = {};
    q.uplinkRoom = 32;
    // Not a virtual NIC: answered with no uplinks.
    EXPECT_EQ(qvs_port_query_cb(uplink, &q, 1064), 0);
    EXPECT_EQ(q.numUplinks, 0u);
    // Pinned to the uplink.
    pe::st().ports[vltl].pinned_uplink = ultl;
    EXPECT_EQ(qvs_port_query_cb(vnic, &q, 1064), 0);
    ASSERT_EQ(q.numUplinks, 1u);
    EXPECT_STREQ(q.uplinkNames[0], "vmnic2");
    pe::st().ports[vltl].pinned_uplink = 25;   // a free uplink slot
    EXPECT_EQ(qvs_port_query_cb(vnic, &q, 1064), (int32_t)0xbad0001);
    // By the bridge domain of its VLAN: a static channel member.
    pe::st().ports[vltl].pinned_uplink = 0;
    pe::st().ports[vltl].native_vlan = 30;
    pe::st().vlan_bd[30] = 7;
    pe::st().bd_members[7] = {vltl, ultl};
    pe::st().ports[ultl].pc_type = 1;
    EXPECT_EQ(qvs_port_query_cb(vnic, &q, 1064), 0);
    EXPECT_EQ(q.numUplinks, 1u);
    EXPECT_EQ(q.policyFlags, 1u);
    // Through the host's query.
    std::vector<std::string> names;
    ASSERT_EQ(dvs_port_query_uplinks(vnic, &names), VMK_OK);
    EXPECT_EQ(names, std::vector<std::string>{"vmnic2"});
    pe::st().bd_members[7] = {vltl};
    EXPECT_EQ(qvs_port_query_cb(vnic, &q, 1064), (int32_t)0xbad0001);
}

TEST_F(dp_link, port_information_records)
{
    qk_port_info_t info;   // packed: fields are compared as copies
    uint32_t ultl = ltl_of(uplink), vltl = ltl_of(vnic);
    ASSERT_EQ(qk_get_qssnet_port_info(ultl, &info), 0u);
    EXPECT_EQ(uint32_t(info.kind), 1u);
    EXPECT_EQ(uint32_t(info.port_id), uplink);
    EXPECT_STREQ(info.name, "vmnic2");
    EXPECT_EQ(uint32_t(info.speed), 10000u);
    EXPECT_EQ(uint32_t(info.link_state), 1u);
    ASSERT_EQ(qk_get_qssnet_port_info(vltl, &info), 0u);
    EXPECT_EQ(uint32_t(info.kind), 2u);
    EXPECT_STREQ(info.name, "vm1.eth0");
    EXPECT_EQ(uint32_t(info.dv_port), 21u);
    EXPECT_EQ(uint32_t(info.link_state), 1u);   // enabled
    EXPECT_EQ(uint32_t(info.speed), 0u);
    EXPECT_EQ(uint32_t(info.offload_flags), 0u);
    EXPECT_EQ(qk_get_qssnet_port_info(1040, &info), 0xFFFFFFFFu);
    EXPECT_EQ(qk_get_qssnet_port_info(5, &info), 0xFFFFFFFFu);
    uint32_t admin = 0, link = 0;
    pe::st().ports[vltl].admin = QK_PORT_ADMIN_UP;
    qvs_port_status(vnic, &admin, &link);
    EXPECT_EQ(admin, 1u);
    EXPECT_EQ(link, 1u);
    ASSERT_EQ(dvs_port_set_link(uplink, VMK_FALSE, 0, 0), VMK_OK);
    qvs_port_status(uplink, &admin, &link);
    EXPECT_EQ(link, 2u);
    char pg[81];
    ASSERT_EQ(qk_platform_get_pg_name(vltl, pg), 0);
    EXPECT_STREQ(pg, "pg-web");
    EXPECT_EQ(qk_platform_get_pg_name(1040, pg), -1);

    qk_pd_pktstats_t ps;
    EXPECT_EQ(qk_get_pd_pktstats(0, nullptr), 1u);
    EXPECT_EQ(qk_get_pd_pktstats(0, &ps), 0u);
    EXPECT_EQ(qk_clear_pd_pktstats(), 0u);
    uint32_t on = 7;
    EXPECT_EQ(qk_set_pd_logging(0, &on), 0u);
    EXPECT_EQ(qk_get_pd_logging(0, &on), 0u);
    EXPECT_EQ(on, 1u);
    on = 0;
    EXPECT_EQ(qk_set_pd_logging(0, &on), 0u);
    EXPECT_EQ(qk_get_pd_logging(0, &on), 0u);
    EXPECT_EQ(on, 0u);
}

TEST_F(dp_link, worker_thread_statistics_stay_within_the_record)
{
    pe::st().seg_threads = 4;
    pe::st().seg_merge = 32;
    pe::st().seg = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}};
    // Room for two threads: two written, and the count says so.
    uint32_t rec[2 + 2 * 3 + 3];
    for (auto &w : rec)
        w = 0xdddddddd;
    ASSERT_EQ(qk_vxlan_thread_info(0, reinterpret_cast<qk_vxlan_thread_info_t *>(rec), 8 + 2 * 12), 0u);
    EXPECT_EQ(rec[0], 2u);
    EXPECT_EQ(rec[1], 32u);
    EXPECT_EQ(rec[2], 1u);
    EXPECT_EQ(rec[7], 6u);
    EXPECT_EQ(rec[8], 0xddddddddu);
    EXPECT_EQ(qk_vxlan_thread_info(0, reinterpret_cast<qk_vxlan_thread_info_t *>(rec), 4), 2u);
    ASSERT_EQ(qk_vxlan_thread_info(1, reinterpret_cast<qk_vxlan_thread_info_t *>(rec), sizeof(rec)), 0u);
    EXPECT_EQ(pe::st().seg[3].drops, 0u);
    // No worker threads: a count of 0.
    pe::st().seg_threads = 0;
    ASSERT_EQ(qk_vxlan_thread_info(1, reinterpret_cast<qk_vxlan_thread_info_t *>(rec), sizeof(rec)), 0u);
    EXPECT_EQ(rec[0], 0u);
    EXPECT_EQ(qk_vxlan_thread_info(0, nullptr, 100), 0u);
}

TEST_F(dp_link, zero_mac_reports)
{
    uint32_t slot = ltl_of(vnic) - 50;
    ASSERT_EQ(qvs_zero_mac_received(vnic), 0);
    EXPECT_EQ(qk_veth_entry(slot)->zero_mac, 1);
    EXPECT_EQ(qk_zero_mac_veth_timer_running(), 1u);
    // A proper MAC within the minute: no report.
    hsw_clock_advance(30000000);
    ASSERT_EQ(qvs_non_zero_mac_received(vnic), 0);
    EXPECT_EQ(qk_veth_entry(slot)->zero_mac, 0);
    hsw_clock_advance(60000000);
    EXPECT_TRUE(pe::st().syslogs.empty());
    EXPECT_EQ(qk_zero_mac_veth_timer_running(), 0u);
    // Agent down: the port stays flagged, the line is logged.
    ASSERT_EQ(qvs_zero_mac_received(vnic), 0);
    hsw_clock_advance(60000000);
    EXPECT_EQ(qk_veth_entry(slot)->zero_mac, 1);
    EXPECT_TRUE(pe::st().syslogs.empty());
    EXPECT_NE(eventlog().find("Not sending Zero mac syslog"), std::string::npos);
    // Agent up: reported at the next expiry, the flag cleared.
    hsw_card().heartbeat = 1;
    ASSERT_EQ(qvs_zero_mac_received(vnic), 0);
    hsw_clock_advance(60000000);
    ASSERT_EQ(pe::st().syslogs.size(), 1u);
    EXPECT_NE(pe::st().syslogs[0].find("0 Mac provided by VM on Veth"), std::string::npos);
    EXPECT_EQ(qk_veth_entry(slot)->zero_mac, 0);
}

TEST_F(dp_link, native_vlan_of_a_host_kernel_nic)
{
    EXPECT_EQ(qvs_check_if_vmk_vlan_is_uplink_native_vlan(vnic), -1);   // a VM's NIC
    vmk_SwitchPortID vmk = add_vnic("vmk1", VM_MAC, "22");
    uint32_t kltl = ltl_of(vmk), ultl = ltl_of(uplink);
    pe::st().ports[kltl].native_vlan = 40;
    pe::st().ports[ultl].native_vlan = 40;
    pe::st().vlan_bd[40] = 9;
    pe::st().bd_members[9] = {kltl, ultl};
    EXPECT_EQ(qvs_check_if_vmk_vlan_is_uplink_native_vlan(vmk), 0);
    uint8_t rec[12];
    uint32_t len = sizeof(rec);
    ASSERT_EQ(qvs_port_data(QK_PD_VLAN_GET, vmk, rec, &len), 0);
    uint16_t v;
    memcpy(&v, rec, 2);
    EXPECT_EQ(v, 0);   // carried untagged by the uplink
    pe::st().ports[kltl].pinned_uplink = ultl;
    EXPECT_EQ(qvs_check_if_vmk_vlan_is_uplink_native_vlan(vmk), -1);
}

}  // namespace

namespace {

TEST_F(dp_link, vlan_filter_debug_names_the_host_binding_call)
{
    uint32_t saved = qk_debug_print_qssnet;
    qk_debug_print_qssnet |= QKDEBUG_DEBUG;
    vmk_VLANBitmap group = {};
    ASSERT_EQ(qk_platform_set_nic_mode(&uplink, 1, &group), 0);
    EXPECT_EQ(qk_platform_add_vlan_to_nic(&uplink, 200, &group), 0);
    qk_debug_print_qssnet = saved;
    EXPECT_NE(eventlog().find("qk_platform_add_vlan_to_nic: Calling qvs_portset_update_vlan() with portID"),
              std::string::npos);
}

}  // namespace
