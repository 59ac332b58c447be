// Port queries, port information records and statistics, the zero-MAC
// timer and the native VLAN of a host kernel NIC, on a host in the test
// process.
#include <gtest/gtest.h>

#include "dp_link_fixture.h"

namespace {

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
    qk_qssnet_port_info_t info;   // packed: fields are compared as copies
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
