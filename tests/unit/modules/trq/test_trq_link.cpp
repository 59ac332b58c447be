// trq's VLAN, link and speed services, uplink reset and MTU, headroom, host
// status and resource pools, on the stand-in host.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "dvs/dvs_prop.h"
#include "dvs/vmk_uplink.h"
#include "trq_prop.h"
#include "trq_test_host.h"
#include "vmk/vmk_pcpu.h"

namespace {

// Exercises the port services on one virtual NIC and one uplink, checking each call's answer and,
// for most changes, what the host then reports for the port. SetUp brings up the switch, adds the
// two ports and clears the recorded hook calls, so a test sees just the calls it causes. MTU
// changes and uplink resets are queued for the helper, so those tests drain it before they look at
// the effect. qvs_lock_port records a handle type that changes what the link, MTU and headroom
// calls answer, which is why each lock here is paired with an unlock.
const uint8_t VNIC_MAC[6] = {0x00, 0x50, 0x56, 0x0a, 0x0b, 0x0c};
const uint8_t UPLINK_MAC[6] = {0x00, 0x1b, 0x21, 0x0a, 0x0b, 0x0d};

class trq_link : public trq_host {
protected:
    vmk_SwitchPortID vnic = 0, uplink = 0;

    void SetUp() override
    {
        trq_host::SetUp();
        trq::qk_debug_print_qvs_intf = 0x87;
        up();
        vnic = add_vnic("vm1.eth0", VNIC_MAC);
        uplink = add_uplink("vmnic0", UPLINK_MAC);
        // Adding the ports runs the connect and link-up hooks, so the record is cleared last. A
        // reset placed any earlier would leave those calls in the tests' counts.
        hook_double::reset();
    }

    // Reads the port back from the host rather than from the module under test. It uses EXPECT
    // because gtest's fatal ASSERT macros work only in functions returning void, so a failed
    // lookup marks the test failed and execution goes on.
    dvs_port_info info(vmk_SwitchPortID p)
    {
        dvs_port_info i;
        EXPECT_EQ(dvs_port_get_info(p, &i), VMK_OK);
        return i;
    }
};

// Link state answers 1 for up and 2 for down, not 0. Speed answers -1 when no handle on the
// portset can be had.
TEST_F(trq_link, link_state_speed_and_duplex)
{
    EXPECT_EQ(qvs_get_port_link_state(vnic), 1u);
    EXPECT_EQ(qvs_get_port_speed(vnic), 1000);
    EXPECT_EQ(qvs_get_port_duplex(vnic), 1);
    EXPECT_EQ(qvs_get_port_link_state(uplink), 1u);
    EXPECT_EQ(qvs_get_port_speed(uplink), 10000);

    // Host duplex -1 and 2 read as 1; 1 (half) as 0.
    const struct {
        int32_t host;
        int32_t want;
    } dup[] = {{VMK_LINK_DUPLEX_AUTO, 1}, {VMK_LINK_DUPLEX_FULL, 1}, {VMK_LINK_DUPLEX_HALF, 0}};
    for (auto &d : dup) {
        ASSERT_EQ(dvs_port_set_link(uplink, VMK_TRUE, 1000, d.host), VMK_OK);
        EXPECT_EQ(qvs_get_port_duplex(uplink), d.want) << d.host;
    }
    ASSERT_EQ(dvs_port_set_link(uplink, VMK_FALSE, 0, 0), VMK_OK);
    EXPECT_EQ(qvs_get_port_link_state(uplink), 2u);

    // No mutable handle to be had (this thread holds the portset read-only).
    vmk_Portset *ps;
    ASSERT_EQ(vmk_PortsetAcquireByPortID(uplink, VMK_PORTSET_HANDLE_IMMUTABLE, &ps), VMK_OK);
    EXPECT_EQ(qvs_get_port_link_state(uplink), 2u);
    // The link was already set down above, so the 2 would also come from a real read. The speed is
    // what shows the failed acquisition: a read would have given the 0 set with the link, not -1.
    EXPECT_EQ(qvs_get_port_speed(uplink), -1);
    vmk_PortsetRelease(ps);
    // A read-only handle recorded for the port: answered 2 without a read.
    ASSERT_EQ(dvs_port_set_link(uplink, VMK_TRUE, 0, 0), VMK_OK);
    // The link is up again by now, so the 2 below can come only from the recorded handle type.
    // After the unlock the same port answers 1.
    trq::qvs_lock_port(uplink, QVS_PSHDL_IMMUTABLE);
    EXPECT_EQ(qvs_get_port_link_state(uplink), 2u);
    trq::qvs_unlock_port(uplink);
    EXPECT_EQ(qvs_get_port_link_state(uplink), 1u);
}

// A handle recorded by one thread is not another's, even where both
// threads, outside a CPU run, answer the same CPU number.
TEST_F(trq_link, a_handle_recorded_by_one_thread_is_not_held_by_another_on_its_cpu)
{
    trq::qvs_lock_port(uplink, QVS_PSHDL_IMMUTABLE);
    ASSERT_EQ(qvs_get_curr_hdl_type(uplink), QVS_PSHDL_IMMUTABLE);
    ASSERT_EQ(qvs_get_curr_cpu_hdl_type(), QVS_PSHDL_IMMUTABLE);
    uint32_t cpu = hsw_cpu_home();
    // Each start value is one that the checks after the join reject, so a thread that returns
    // early makes the test fail instead of passing unnoticed.
    qvs_pshdl_type port_type = QVS_PSHDL_IMMUTABLE, cpu_type = QVS_PSHDL_IMMUTABLE;
    uint32_t link = 0, other_cpu = ~0u;
    std::thread other([&] {
        // Moves the second thread to the CPU number that the test thread answers. Without this the
        // two might differ by CPU alone, and the test would say nothing about threads.
        if (hsw_cpu_set_home(cpu) != VMK_OK)
            return;
        other_cpu = (uint32_t)vmk_PCPUGet();
        port_type = qvs_get_curr_hdl_type(uplink);
        cpu_type = qvs_get_curr_cpu_hdl_type();
        link = qvs_get_port_link_state(uplink);
    });
    // The join also orders the thread's writes to the captured locals before the reads that
    // follow.
    other.join();
    EXPECT_EQ(other_cpu, (uint32_t)vmk_PCPUGet());
    EXPECT_EQ(port_type, QVS_PSHDL_NONE);
    EXPECT_EQ(cpu_type, QVS_PSHDL_NONE);
    // The other thread gets a true reading, 1 for up. Had it seen the test thread's read-only
    // record, the answer would have been 2.
    EXPECT_EQ(link, 1u);
    trq::qvs_unlock_port(uplink);
    EXPECT_EQ(qvs_get_curr_hdl_type(uplink), QVS_PSHDL_NONE);
}

// The last argument is the module's own duplex type, not the host's constant: 1 gives half duplex,
// 3 gives automatic, and 2 together with speed 0 also ends as automatic.
TEST_F(trq_link, setting_speed_and_duplex)
{
    EXPECT_EQ(qvs_set_port_speed_duplex_autoneg(uplink, 0, 2), 0);
    EXPECT_EQ(info(uplink).link.duplex, VMK_LINK_DUPLEX_AUTO);
    EXPECT_EQ(info(uplink).link.speed, 0u);
    EXPECT_EQ(qvs_set_port_speed_duplex_autoneg(uplink, 1000, 1), 0);
    EXPECT_EQ(info(uplink).link.duplex, VMK_LINK_DUPLEX_HALF);
    EXPECT_EQ(qvs_set_port_speed_duplex_autoneg(uplink, 100, 3), 0);
    EXPECT_EQ(info(uplink).link.duplex, VMK_LINK_DUPLEX_AUTO);
    // An unknown duplex type fails before any host call.
    EXPECT_EQ(qvs_set_port_speed_duplex_autoneg(uplink, 100, 4), -1);
    // Speed 100 and automatic duplex are left from the call with type 3, so the rejected call
    // changed nothing.
    EXPECT_EQ(info(uplink).link.speed, 100u);
    EXPECT_EQ(info(uplink).link.duplex, VMK_LINK_DUPLEX_AUTO);
    // The host's refusal is the answer.
    hsw_fault_arm("vmk_PortSetLinkStatus", 1, VMK_NOT_SUPPORTED);
    EXPECT_EQ(qvs_set_port_speed_duplex_autoneg(uplink, 1000, 2), (int32_t)VMK_NOT_SUPPORTED);
}

TEST_F(trq_link, virtual_nic_link)
{
    // The switch side of the virtual NIC's link: its output stops and starts.
    vmk_Bool active = VMK_TRUE;
    // active starts out true, the value the check after this call rejects, so a query that wrote
    // nothing would be noticed.
    EXPECT_EQ(qvs_set_vnic_link_state(vnic, 0), 0);
    ASSERT_EQ(vmk_PortIsOutputActive(vnic, &active), VMK_OK);
    EXPECT_FALSE(active);
    // State 1 was a valid request, so the refusal comes from the kind of port: an uplink is not
    // accepted here.
    EXPECT_EQ(qvs_set_vnic_link_state(uplink, 1), -1);
    EXPECT_EQ(qvs_set_vnic_link_state(vnic, 1), 0);
    ASSERT_EQ(vmk_PortIsOutputActive(vnic, &active), VMK_OK);
    EXPECT_TRUE(active);
}

// The flags of the two update calls run in opposite directions. In qvs_portset_update_vlan 0 adds
// a VLAN and 1 removes it, while qk_platform_vlan_map_update sets the bit when its first argument
// is 1.
TEST_F(trq_link, vlan_updates)
{
    vmk_VLANBitmap bm = {};
    // 512 bytes of 8 bits hold 4096 VLANs, one bit for each id from 0 to 4095. The host array
    // below has to be this large.
    EXPECT_EQ(qvs_portset_get_vlan_group_size(), 512u);
    ASSERT_EQ(qvs_portset_update_vlan(uplink, 10, 0, &bm), 0);
    EXPECT_TRUE(vmk_VLANBitmapGet(&bm, 10));
    uint8_t host[512];
    ASSERT_EQ(qvs_portset_get_vlans(uplink, &bm, host), 0);
    EXPECT_EQ(host[1], 0x04);   // VLAN 10: byte 1, bit 2

    // The host refuses: the bit goes back to what it was.
    hsw_fault_arm("vmk_PortUpdateVlan", 1);
    EXPECT_EQ(qvs_portset_update_vlan(uplink, 20, 0, &bm), -1);
    EXPECT_FALSE(vmk_VLANBitmapGet(&bm, 20));
    hsw_fault_arm("vmk_PortUpdateVlan", 1);
    // VLAN 10 was in the map before this refused removal, so putting things back means setting its
    // bit again. For VLAN 20 above it meant clearing it.
    EXPECT_EQ(qvs_portset_update_vlan(uplink, 10, 1, &bm), -1);
    EXPECT_TRUE(vmk_VLANBitmapGet(&bm, 10));

    // VLAN ids above 4095 are refused and touch nothing.
    vmk_VLANBitmap before = bm;
    // Id 4096 would fall in byte 4096 / 8 = 512, one past the end of the bitmap, so the range
    // check has to come before the bitmap is touched.
    EXPECT_EQ(qvs_portset_update_vlan(uplink, 4096, 0, &bm), -1);
    EXPECT_EQ(qvs_portset_update_vlan(uplink, 0xffffffffu, 1, &bm), -1);
    qk_platform_vlan_map_update(1, 4096, &bm);
    qk_platform_vlan_map_update(0, 70000, &bm);
    EXPECT_EQ(memcmp(&before, &bm, sizeof(bm)), 0);
    // 4095 is the highest id accepted: byte 511, bit 7.
    qk_platform_vlan_map_update(1, 4095, &bm);
    EXPECT_TRUE(vmk_VLANBitmapGet(&bm, 4095));
    qk_platform_vlan_map_update(1, 5, nullptr);
    // The caller's bitmap is optional when updating and the call still answers 0. Reading the
    // VLANs below needs one and fails without it.
    EXPECT_EQ(qvs_portset_update_vlan(uplink, 5, 0, nullptr), 0);
    EXPECT_EQ(qvs_portset_get_vlans(uplink, nullptr, host), -1);
}

TEST_F(trq_link, vlan_group_registration)
{
    vmk_VLANBitmap bm = {};
    uint64_t in_force = 0;
    // Gives the port a capability of its own first, to show that registration adds to what is
    // there: 0x10 and 0x800300 together make 0x800310.
    ASSERT_EQ(vmk_PortUpdateDevCap(uplink, 0x10, &in_force), VMK_OK);
    ASSERT_EQ(qvs_portset_register_vlan_group_device(uplink, &bm), 0);
    EXPECT_EQ(info(uplink).devcaps, 0x10u | 0x800300u);
    // A port not in the port map: the map's status, capabilities untouched.
    EXPECT_EQ(qvs_portset_register_vlan_group_device(0x7777, &bm), (int32_t)0xbad0003);
    vmk_VLANBitmapSet(&bm, 7);
    EXPECT_EQ(trq::qvs_portset_deregister_vlan_group_device(uplink, &bm), 0);
    EXPECT_FALSE(vmk_VLANBitmapGet(&bm, 7));
}

TEST_F(trq_link, port_queries)
{
    char buf[32];
    EXPECT_EQ(qvs_get_port_device_type(vnic, buf, sizeof(buf)), 0);
    EXPECT_STREQ(buf, "Virtual NIC");
    EXPECT_EQ(qvs_get_port_device_type(uplink, buf, sizeof(buf)), 0);
    EXPECT_STREQ(buf, "Physical NIC");
    // The type query answers 0 even for an unknown port, so its return code does not tell whether
    // the port exists. The name query below answers -1 for the same id.
    EXPECT_EQ(qvs_get_port_device_type(0x9999, buf, sizeof(buf)), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(qvs_get_port_name(vnic, buf, sizeof(buf)), 0);
    EXPECT_STREQ(buf, "vm1.eth0");
    EXPECT_EQ(qvs_get_port_name(0x9999, buf, sizeof(buf)), -1);
    uint8_t mac[6] = {};
    EXPECT_EQ(qk_netif_get_mac(vnic, mac), VMK_OK);
    EXPECT_EQ(memcmp(mac, VNIC_MAC, 6), 0);
    EXPECT_EQ(qk_netif_get_mac(0x9999, mac), 0xbad0001u);
    EXPECT_EQ(qvs_port_supports_hw_vlan(vnic, 0), 1);
    EXPECT_EQ(qvs_force_sw_vlan(), 0);
    EXPECT_EQ(qvs_status_sw_vlan(), 1u);
    EXPECT_EQ(qvs_clear_sw_vlan(), 0);
    EXPECT_EQ(qvs_status_sw_vlan(), 0u);
}

TEST_F(trq_link, uplink_mtu_and_reset)
{
    EXPECT_EQ(qvs_vmw_uplink_mtu(uplink, 1500, 1), 1500u);
    // A last argument of 0 queues a change and answers 0 at once, while 1 reads the current MTU.
    // The host shows 9000 only after the drain.
    EXPECT_EQ(qvs_vmw_uplink_mtu(uplink, 9000, 0), 0u);
    hsw_helper_drain(trq::helper);
    EXPECT_EQ(info(uplink).mtu, 9000u);
    EXPECT_EQ(qvs_vmw_uplink_mtu(uplink, 0, 1), 9000u);
    // With a handle held for the port nothing is read.
    trq::qvs_lock_port(uplink, QVS_PSHDL_MUTABLE);
    EXPECT_EQ(qvs_vmw_uplink_mtu(uplink, 0, 1), 0u);
    trq::qvs_unlock_port(uplink);

    // The host refuses: the report reaches the syslog hook.
    hsw_fault_arm("vmk_PortSetMTU", 1);
    // The answer is still 0 because the host refuses later, when the helper runs the request. The
    // caller learns of it through the syslog hook, not from this return value.
    EXPECT_EQ(qvs_vmw_uplink_mtu(uplink, 1600, 0), 0u);
    hsw_helper_drain(trq::helper);
    auto sys = hook_double::calls_of(10);
    ASSERT_EQ(sys.size(), 1u);
    EXPECT_EQ(sys[0].event, 1u);
    EXPECT_EQ(sys[0].name, "HSW:Failed setting MTU to 1600 for " + std::to_string(uplink));

    // Both resets answer 0 because that says only that they were queued. For the virtual NIC the
    // helper finds no uplink, logs it and leaves its reset count at 0.
    EXPECT_EQ(qvs_vmw_uplink_reset(uplink), 0);
    EXPECT_EQ(qvs_vmw_uplink_reset(vnic), 0);
    hsw_helper_drain(trq::helper);
    EXPECT_EQ(dvs_uplink_reset_count(uplink), 1u);
    EXPECT_EQ(dvs_uplink_reset_count(vnic), 0u);
    EXPECT_NE(test_hostlog().find("not found"), std::string::npos);
}

TEST_F(trq_link, headroom)
{
    EXPECT_EQ(qvs_set_headroom_on_veth(vnic, 64), 0);
    uint32_t got = 0;
    EXPECT_EQ(qk_platform_get_headroom_on_veth(&vnic, &got), 0);
    EXPECT_EQ(got, 64u);
    // The platform forms take a pointer to the port id and answer 1 on failure, not the -1 used by
    // most other calls here.
    EXPECT_EQ(qk_platform_set_headroom_on_veth(nullptr, 64), 1);
    EXPECT_EQ(qk_platform_get_headroom_on_veth(nullptr, &got), 1);
    // The CPU holds the port read-only: refused without a host call.
    trq::qvs_lock_port(vnic, QVS_PSHDL_IMMUTABLE);
    EXPECT_EQ(qk_platform_set_headroom_on_veth(&vnic, 128), 1);
    trq::qvs_unlock_port(vnic);
    EXPECT_EQ(qk_platform_get_headroom_on_veth(&vnic, &got), 0);
    EXPECT_EQ(got, 64u);
}

TEST_F(trq_link, host_and_switch_status)
{
    EXPECT_EQ(qvs_set_dvs_host_status(1, nullptr), 0xbad0001u);
    EXPECT_EQ(qvs_set_dvs_host_status(1, "uplink lost"), VMK_OK);
    uint32_t st = 9;
    std::string text;
    ASSERT_EQ(dvs_prop_host_status("dvs1", &st, &text), VMK_OK);
    EXPECT_EQ(st, 1u);
    EXPECT_EQ(text, "uplink lost");
    EXPECT_NE(test_hostlog().find("qvs_set_dvs_host_status: Set host to degraded with VC msg: uplink lost"),
              std::string::npos);
    EXPECT_EQ(qvs_set_dvs_host_status(2, "no uplink"), VMK_OK);
    EXPECT_NE(test_hostlog().find("Set host to down with VC msg: no uplink"), std::string::npos);
    EXPECT_EQ(qk_platform_set_switch_status(2), 0);
    EXPECT_EQ(qk_platform_set_switch_status(3), -1);
    EXPECT_NE(test_hostlog().find("Unknown Switch status (3)"), std::string::npos);
    ASSERT_EQ(dvs_switch_destroy("dvs1"), VMK_OK);
    // Status 2 with a text was accepted before the switch was destroyed, so this refusal comes
    // from the missing switch and not from the arguments.
    EXPECT_EQ(qvs_set_dvs_host_status(2, "down"), 0xbad0001u);
    EXPECT_NE(test_hostlog().find("DVS not created"), std::string::npos);
    EXPECT_EQ(qk_platform_set_switch_status(0), -1);
}

TEST_F(trq_link, resource_pools_refuse_bad_indexes_and_tag_and_count_through_the_host)
{
    trq::qk_respool_reset();
    EXPECT_EQ(qk_platform_is_respool_supported(), 0u);
    uint32_t idx = 77;
    ASSERT_EQ(qk_platform_create_resourcepool(&idx, "gold"), 0);
    EXPECT_EQ(idx, 0u);
    // Index 64 is out of range, while 5 is a valid slot with no pool in it. Deleting answers -1
    // for both; configuring tells them apart as -1 and -2, and tagging as -1 and -3.
    EXPECT_EQ(qk_platform_delete_resourcepool(64), -1);
    EXPECT_EQ(qk_platform_delete_resourcepool(5), -1);
    EXPECT_EQ(qk_platform_config_resourcepool_queue(uplink, 64, 1000, 0, 0), -1);
    EXPECT_EQ(qk_platform_config_resourcepool_queue(uplink, 5, 1000, 0, 0), -2);
    EXPECT_EQ(qk_platform_remove_resourcepool_queue(uplink, 5), -2);
    qk_respool_stats_t s;
    EXPECT_EQ(qk_platform_get_queue_statistics(uplink, 5, &s), -1);
    // The pool on the uplink: 60 % with a queue of 100.
    // Asked to remove the port's configuration first, it does (none is
    // there yet: the refusal is only traced).
    hsw_fault_arm("vmk_PortsetPortRemoveResPoolCfg", 1, VMK_NOT_FOUND);
    ASSERT_EQ(qk_platform_config_resourcepool_queue(uplink, 0, 60, 100, 1), 0);
    EXPECT_EQ(hsw_fault_fired("vmk_PortsetPortRemoveResPoolCfg"), 1u);
    hsw_fault_clear();
    ASSERT_EQ(qk_platform_get_queue_statistics(uplink, 0, &s), 0);
    EXPECT_EQ(s.pkts_in, 0u);
    vmk_PktHandle *pkt;
    ASSERT_EQ(vmk_PktAlloc(64, &pkt), VMK_OK);
    EXPECT_EQ(qk_platform_tag_packet(pkt, 5), -3);
    // Pool 5 does not exist either, yet the answer is -2 and not -3, so the packet pointer is
    // checked before the pool.
    EXPECT_EQ(qk_platform_tag_packet(nullptr, 5), -2);
    EXPECT_EQ(qk_platform_tag_packet(pkt, 64), -1);
    EXPECT_EQ(qk_platform_get_packet_tag(pkt), 0);
    EXPECT_EQ(qk_platform_tag_packet(pkt, 0), 0);
    // Pool 0 must not read back as 0, because that is what an untagged packet gives, as the check
    // before the tagging shows.
    EXPECT_GT(qk_platform_get_packet_tag(pkt), 7) << "above the host's traffic kinds (3 to 7)";
    EXPECT_EQ(qk_platform_get_packet_tag(nullptr), -1);
    vmk_PktRelease(pkt);
    EXPECT_EQ(qk_platform_remove_resourcepool_queue(uplink, 0), 0);
    // The pool still exists but is no longer configured on this port, so the host's own status
    // comes back instead of the -1 for a missing pool.
    EXPECT_EQ(qk_platform_get_queue_statistics(uplink, 0, &s), (int32_t)VMK_NOT_FOUND);
    // A pool the host will not remove keeps its slot.
    hsw_fault_arm("vmk_PortsetRemoveResPool", 1);
    EXPECT_EQ(qk_platform_delete_resourcepool(0), (int32_t)VMK_FAILURE);
    hsw_fault_clear();
    EXPECT_EQ(qk_platform_delete_resourcepool(0), 0);
    EXPECT_EQ(qk_platform_delete_resourcepool(0), -1);
    EXPECT_EQ(deprecated_qk_platform_config_resourcepool_queue(uplink, 64, 1, 1), -1);
    // Pool 3 was not created, yet the answer is 0 where the current form would give -2. This form
    // queues the work, so 0 does not mean that the host accepted it.
    EXPECT_EQ(deprecated_qk_platform_config_resourcepool_queue(uplink, 3, 1, 1), 0);
    // The asynchronous read answers the cached record (zero before any run).
    memset(&s, 0xff, sizeof(s));
    EXPECT_EQ(trq::deprecated_qk_platform_get_queue_statistics(uplink, 3, &s), 0);
    EXPECT_EQ(s.pkts_in, 0u);
    hsw_helper_drain(trq::helper);
    EXPECT_EQ(s.pkts_in, 0u);
}

}  // namespace
