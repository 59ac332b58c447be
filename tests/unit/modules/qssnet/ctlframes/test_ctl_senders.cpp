// The senders on the test host: frames are queued through trq's input
// helper from the host port each sender resolves, and arrive at the switch's
// list-receive hook as if that port had sent them.
#include <set>

#include "ctl_env.h"
#include "ctl_pcap.h"
#include "ctlframes/qk_ctl_frames.h"
#include "qk_heap.h"
#include "test_host.h"
#include "trq_test_host.h"
#include "bridge/qk_mmac_walker.h"
#include "qk_binheap.h"

namespace {

const uint8_t CTL_MAC[6] = {0x02, 0x00, 0x0c, 0x00, 0x00, 0x10};
const uint8_t VM_MAC[6] = {0x00, 0x50, 0x56, 0x01, 0x02, 0x03};
const uint8_t UP_MAC[6] = {0x00, 0x1b, 0x21, 0x00, 0x00, 0x01};
const uint8_t SMAC[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
const uint8_t TMAC[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x02};
const uint8_t MOVED_MAC[6] = {0x00, 0x50, 0x56, 0xaa, 0xbb, 0xcc};

struct sent {
    uint32_t port;
    ctl_frame frame;
    uint16_t vlan;
};

// ctldev and trq on the test host, trq's hook double as the data path's
// hooks, and a switch "dvs1" with a control device, a VM port and an uplink.
class ctl_senders : public ::testing::Test {
protected:
    hsw_test_host modules{nullptr};
    bool hooks = false;
    host_counts before{};
    vmk_SwitchPortID ctl = 0, vm = 0, uplink = 0;
    bool walker = false;

    void SetUp() override
    {
        hsw_clock_set_virtual(0);
        hsw_fault_clear();
        hook_double::reset();
        dvs_set_max_ports_limit(0);
        dvs_set_sampling(VMK_FALSE);
        qvs_scheduler_per_packetlist();
        before = host_counts::now();
        ctl_env_up();
        port_double::reset();
        cache_double::reset();
        ASSERT_TRUE(modules.start());
        const qvs_switch_hooks_t table = hook_double::table();
        ASSERT_EQ(qvs_register_switch_hooks(&table), 0);
        hooks = true;
        ASSERT_EQ(dvs_switch_create(TRQ_CLASS, "dvs1", 1024, "50 1a 2b"), VMK_OK);
        ctl = add_vnic("_$none$l2", CTL_MAC);
        vm = add_vnic("web01.eth0", VM_MAC);
        uplink = add_uplink("vmnic2", UP_MAC);
        hook_double::reset();
    }

    void TearDown() override
    {
        if (walker) {
            EXPECT_EQ(qk_multi_mac_vmotion_l2walker_thread_exit(), VMK_OK);
        }
        port_double::reset();
        hsw_fault_clear();
        for (const std::string &name : dvs_portset_names())
            dvs_switch_destroy(name.c_str());
        if (hooks)
            qvs_unregister_switch_hooks();
        hooks = false;
        EXPECT_EQ(modules.stop(), 0u) << "left by ctldev or trq";
        EXPECT_EQ(host_counts::now(), before);
        hsw_clock_set_real();
    }

    vmk_SwitchPortID add_vnic(const char *name, const uint8_t mac[6])
    {
        dvs_port_config c;
        c.name = name;
        memcpy(c.mac, mac, 6);
        c.dvport = "17";
        c.vm_bios_uuid = "4231-aa";
        c.vm_instance_uuid = "5009-inst";
        vmk_SwitchPortID id = 0;
        std::string err;
        EXPECT_EQ(dvs_port_add("dvs1", &c, &id, &err), VMK_OK) << err;
        return id;
    }

    vmk_SwitchPortID add_uplink(const char *name, const uint8_t mac[6])
    {
        dvs_port_config c;
        c.name = name;
        c.uplink = true;
        memcpy(c.mac, mac, 6);
        c.speed = 10000;
        c.duplex = VMK_LINK_DUPLEX_FULL;
        vmk_SwitchPortID id = 0;
        std::string err;
        EXPECT_EQ(dvs_port_add("dvs1", &c, &id, &err), VMK_OK) << err;
        return id;
    }

    // The frames that reached the switch since the last look.
    std::vector<sent> frames()
    {
        hsw_helper_drain(trq::helper);
        std::vector<sent> out;
        for (const hook_call &c : hook_double::calls_of(8))
            for (size_t i = 0; i < c.frames.size(); i++)
                out.push_back({c.port, c.frames[i], c.vlans[i]});
        hook_double::reset();
        return out;
    }

    static ctl_frame arp_request_bytes(const uint8_t *dmac)
    {
        uint8_t f[QK_ARP_FRAME_LEN];
        qk_ctl_build_arp_request(f, 0x0a000001, 0x0a000002, SMAC, dmac);
        return ctl_frame(f, f + sizeof f);
    }
};

TEST_F(ctl_senders, arp_reply_leaves_only_through_a_control_device)
{
    port_double::set_ctldev(16, ctl);
    port_double::set_veth(60, vm);
    qssnet_send_arp_reply(16, 0x0a000001, 0x0a000002, 100, SMAC, TMAC, 1);
    auto f = frames();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].port, ctl);
    EXPECT_EQ(f[0].vlan, 100);
    uint8_t want[QK_ARP_FRAME_LEN];
    qk_ctl_build_arp_reply(want, 0x0a000001, 0x0a000002, SMAC, TMAC);
    EXPECT_EQ(f[0].frame, ctl_frame(want, want + 64));
    // A virtual port is not a control device.
    qssnet_send_arp_reply(60, 0x0a000001, 0x0a000002, 100, SMAC, TMAC, 0);
    qssnet_send_arp_reply(17, 0x0a000001, 0x0a000002, 100, SMAC, TMAC, 0);
    EXPECT_TRUE(frames().empty());
}

TEST_F(ctl_senders, arp_request_prefers_the_control_device_then_the_port)
{
    port_double::set_ctldev(16, ctl);
    port_double::set_veth(16, vm);
    port_double::set_veth(60, vm);
    EXPECT_EQ(qssnet_send_arp_request(16, 0x0a000001, 0x0a000002, 0, SMAC, 0, nullptr), 1);
    EXPECT_EQ(qssnet_send_arp_request(60, 0x0a000001, 0x0a000002, 7, SMAC, 1, TMAC), 1);
    EXPECT_EQ(qssnet_send_arp_request(61, 0x0a000001, 0x0a000002, 7, SMAC, 1, TMAC), 0) << "no host port";
    auto f = frames();
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0].port, ctl);
    EXPECT_EQ(f[0].frame, arp_request_bytes(nullptr));
    EXPECT_EQ(f[0].vlan, 0);
    EXPECT_EQ(f[1].port, vm);
    EXPECT_EQ(f[1].frame, arp_request_bytes(TMAC));
    EXPECT_EQ(f[1].vlan, 7);
    // Refused by the host binding module: 0.
    hsw_fault_arm("vmk_HelperSubmitRequest", 1);
    EXPECT_EQ(qssnet_send_arp_request(16, 0x0a000001, 0x0a000002, 0, SMAC, 0, nullptr), 0);
    EXPECT_TRUE(frames().empty());
}

struct move_case {
    const char *name;
    uint32_t ltl, vlan, host_tag;
    bool sent, tagged;
    uint16_t queued_vlan;
};

TEST_F(ctl_senders, mac_move_tags_and_vlans)
{
    port_double::set_veth(60, vm);
    port_double::set_ctldev(10, ctl);
    port_double::set_ctldev(11, ctl);
    port_double::set_ctldev(12, ctl);
    port_double::set_uplink(20, uplink);
    const move_case cases[] = {
        {"tag in the frame", 60, 100, 0, true, true, 0},
        {"tag by the host", 60, 100, 1, true, false, 100},
        {"no VLAN", 60, 0, 0, true, false, 0},
        {"another flag: both", 60, 100, 2, true, true, 100},
        {"control device 10", 10, 5, 1, true, false, 5},
        {"control device 12", 12, 5, 0, true, true, 0},
        {"LTL 11 is not served", 11, 5, 0, false, false, 0},
        {"nor an uplink", 20, 5, 0, false, false, 0},
        {"nor a port without host port", 61, 5, 0, false, false, 0},
    };
    for (const move_case &c : cases) {
        SCOPED_TRACE(c.name);
        qssnet_send_mac_move_ltl(c.ltl, MOVED_MAC, c.vlan, c.host_tag);
        auto f = frames();
        ASSERT_EQ(f.size(), c.sent ? 1u : 0u);
        if (!c.sent)
            continue;
        uint8_t want[QK_RARP_FRAME_LEN];
        qk_ctl_build_mac_move(want, MOVED_MAC, c.vlan, c.tagged);
        EXPECT_EQ(f[0].frame, ctl_frame(want, want + 60));
        EXPECT_EQ(f[0].frame.size(), 60u);
        EXPECT_EQ(f[0].vlan, c.queued_vlan);
        EXPECT_EQ(f[0].port, c.ltl == 60 ? vm : ctl);
    }
    const uint8_t zero[6] = {};
    qssnet_send_mac_move_ltl(60, zero, 100, 0);
    EXPECT_TRUE(frames().empty()) << "an all-zero MAC sends nothing";
}

TEST_F(ctl_senders, send_packet_lacp_and_ecp)
{
    port_double::set_uplink(20, uplink);
    port_double::set_ctldev(9, ctl);
    port_double::set_veth(60, vm);
    ctl_frame f = test_frame(80, 3);
    qssnet_send_packet(f.data(), 80, 20, QK_SEND_PORT_UPLINK, 0);
    qssnet_send_packet(f.data(), 80, 9, QK_SEND_PORT_VIRTUAL, 3969);
    qssnet_send_packet(f.data(), 80, 60, QK_SEND_PORT_VIRTUAL, 0);
    qssnet_send_packet(f.data(), 80, 60, 3, 0);                     // invalid kind
    qssnet_send_packet(f.data(), 80, 60, QK_SEND_PORT_UPLINK, 0);   // not an uplink
    EXPECT_EQ(qssnet_send_lacp_upstream(9, f.data(), 80), 1);
    EXPECT_EQ(qssnet_send_lacp_upstream(30, f.data(), 80), 0);
    qssnet_send_ecp_upstream(9, f.data(), 80, 0x10064);
    qssnet_send_ecp_upstream(30, f.data(), 80, 100);
    auto s = frames();
    ASSERT_EQ(s.size(), 5u);
    const std::pair<uint32_t, uint16_t> want[] = {{uplink, 0}, {ctl, 3969}, {vm, 0}, {ctl, 0}, {ctl, 100}};
    for (size_t i = 0; i < s.size(); i++) {
        EXPECT_EQ(s[i].port, want[i].first) << i;
        EXPECT_EQ(s[i].vlan, want[i].second) << i;
        EXPECT_EQ(s[i].frame, f) << i;
    }
}

TEST_F(ctl_senders, bridge_domain_injection)
{
    port_double::set_ctldev(16, ctl);
    auto inner = ctl_hex("020000000099 020000000042 0806 0001080006040001");
    ctl_frame buf(50 + 60, 0xee);
    memcpy(buf.data() + 50, inner.data(), inner.size());
    EXPECT_EQ(qvs_send_bd_packet(5, 16, buf.data(), (uint32_t)buf.size()), 1);
    auto s = frames();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].port, ctl);
    EXPECT_EQ(s[0].vlan, QK_BD_INJECT_VLAN);
    EXPECT_EQ(ctl_to_hex(s[0].frame).substr(0, 32), "020000000099020000000042" "0806" "0005");
    EXPECT_EQ(s[0].frame.size(), 110u);
    // Too short to hold the inner EtherType, or no host port: nothing sent.
    ctl_frame short_buf(63, 0);
    EXPECT_EQ(qvs_send_bd_packet(5, 16, short_buf.data(), 63), 0);
    EXPECT_EQ(qvs_send_bd_packet(5, 17, buf.data(), (uint32_t)buf.size()), 0);
    EXPECT_TRUE(frames().empty());
}

class ctl_multi_mac : public ctl_senders {
protected:
    qk_port_entry_t *entry = nullptr;

    void SetUp() override
    {
        ctl_senders::SetUp();
        ASSERT_EQ(qk_multi_mac_vmotion_l2walker_thread_init(), 0);
        walker = true;
        port_double::set_veth(60, vm);
        port_double::set_card(1);
        port_double::set_swbd(5010, 11);
        port_double::set_swbd(5020, 12);
        entry = port_double::add_entry(60);
        entry->multi_mac_capable = 1;
        entry->access_hw_bd = 7;
        entry->vlan_swbd_map = new uint32_t[QK_VLAN_COUNT]();
        entry->vlan_swbd_map[10] = 5010;
        entry->vlan_swbd_map[20] = 5020;
        entry->vxlan_map_count = 2;
        entry->multi_mac_data = static_cast<qk_mmac_move_t *>(qk_heap_alloc(qk_datapath_heap, sizeof(qk_mmac_move_t)));
        *entry->multi_mac_data = {3, {0xc000020a, 0xc000020b, 0, 0}, 2};
    }

    void TearDown() override
    {
        // A round still due would run on an entry that is gone.
        if (entry != nullptr && entry->multi_mac_retry_timer != 0) {
            qk_platform_timer_cancel((qk_platform_timer_t)entry->multi_mac_retry_timer);
            entry->multi_mac_retry_timer = 0;
        }
        ctl_senders::TearDown();
    }

    ctl_frame clean_bytes() const
    {
        qk_mmac_move_t move = {3, {0xc000020a, 0xc000020b, 0, 0}, 2};
        uint8_t f[QK_MMAC_CLEAN_FRAME_LEN];
        qk_ctl_build_multi_mac_clean(f, 60, &move);
        return ctl_frame(f, f + sizeof f);
    }

    std::vector<uint16_t> vlans_of(const std::vector<sent> &s)
    {
        std::vector<uint16_t> v;
        for (const sent &x : s) {
            EXPECT_EQ(x.port, vm);
            EXPECT_EQ(x.frame, clean_bytes());
            v.push_back(x.vlan);
        }
        return v;
    }
};

TEST_F(ctl_multi_mac, three_rounds_three_seconds_apart_recorded_once)
{
    qvs_send_multi_mac_clean_pkt(60);
    EXPECT_EQ(vlans_of(frames()), (std::vector<uint16_t>{10, 20, 0}));
    EXPECT_EQ(entry->multi_mac_clean_count, 1u);
    EXPECT_EQ(cache_double::allocs(), 3u);
    ASSERT_TRUE(ctl_wait_until([] { return cache_double::cleaned().size() == 3; }, std::chrono::seconds(10), false));
    std::set<uint32_t> bds;
    for (const clean_call &c : cache_double::cleaned()) {
        bds.insert(c.hwbd);
        EXPECT_EQ(c.module, 3u);
        EXPECT_EQ(c.num_vteps, 2u);
        EXPECT_EQ(c.vteps[1], 0xc000020bu);
    }
    EXPECT_EQ(bds, (std::set<uint32_t>{11, 12, 7})) << "both segments' domains and the port's own";
    hsw_clock_advance(QK_MMAC_RETRY_US - 1);
    EXPECT_TRUE(frames().empty()) << "not before 3 s";
    hsw_clock_advance(1);
    EXPECT_EQ(vlans_of(frames()), (std::vector<uint16_t>{10, 20, 0}));
    EXPECT_EQ(entry->multi_mac_clean_count, 2u);
    hsw_clock_advance(QK_MMAC_RETRY_US);
    EXPECT_EQ(vlans_of(frames()), (std::vector<uint16_t>{10, 20, 0}));
    EXPECT_EQ(entry->multi_mac_clean_count, 0u);
    EXPECT_EQ(entry->multi_mac_data, nullptr) << "the move record is freed after the third round";
    EXPECT_EQ(cache_double::allocs(), 3u) << "moves are recorded in the first round only";
    hsw_clock_advance(3 * QK_MMAC_RETRY_US);
    EXPECT_TRUE(frames().empty()) << "no fourth round";
}

// A port event between rounds sends at once but starts no second chain of
// rounds: the one stored timer is all a port destroy has to cancel.
TEST_F(ctl_multi_mac, a_port_event_between_rounds_leaves_one_retry_timer)
{
    qvs_send_multi_mac_clean_pkt(60);
    int64_t first = entry->multi_mac_retry_timer;
    ASSERT_NE(first, 0);
    qvs_send_multi_mac_clean_pkt(60);
    EXPECT_EQ(vlans_of(frames()), (std::vector<uint16_t>{10, 20, 0, 10, 20, 0}));
    EXPECT_EQ(entry->multi_mac_clean_count, 2u);
    EXPECT_EQ(entry->multi_mac_retry_timer, first);
    ASSERT_NE(qk_platform_timer_cancel((qk_platform_timer_t)entry->multi_mac_retry_timer), QK_PLATFORM_TIMER_INVALID);
    entry->multi_mac_retry_timer = 0;
    hsw_clock_advance(2 * QK_MMAC_RETRY_US);
    EXPECT_TRUE(frames().empty()) << "no round from a timer nobody holds";
}

TEST_F(ctl_multi_mac, a_mapping_in_the_ports_own_domain_sends_no_access_frame)
{
    port_double::set_swbd(5010, 7);
    qvs_send_multi_mac_clean_pkt(60);
    EXPECT_EQ(vlans_of(frames()), (std::vector<uint16_t>{10, 20}));
    EXPECT_EQ(cache_double::allocs(), 2u);
    // A segment the table does not know counts as domain 0.
    entry->vlan_swbd_map[30] = 9999;
    qk_platform_timer_cancel((qk_platform_timer_t)entry->multi_mac_retry_timer);
    entry->multi_mac_retry_timer = 0;
    entry->multi_mac_clean_count = 0;
    qvs_send_multi_mac_clean_pkt(60);
    EXPECT_EQ(vlans_of(frames()), (std::vector<uint16_t>{10, 20, 30}));
    ASSERT_TRUE(ctl_wait_until([] { return cache_double::cleaned().size() == 3; }, std::chrono::seconds(10), false));
    std::set<uint32_t> bds;
    for (const clean_call &c : cache_double::cleaned())
        bds.insert(c.hwbd);
    EXPECT_EQ(bds, (std::set<uint32_t>{7, 12, 0}));
}

TEST_F(ctl_multi_mac, more_than_four_endpoints_are_cut_to_four)
{
    *entry->multi_mac_data = {3, {1, 2, 3, 4}, 9};
    qvs_send_multi_mac_clean_pkt(60);
    auto s = frames();
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(ctl_to_hex(s[0].frame).substr(60, 4), "0400");
    ASSERT_TRUE(ctl_wait_until([] { return cache_double::cleaned().size() == 3; }, std::chrono::seconds(10), false));
    EXPECT_EQ(cache_double::cleaned()[0].num_vteps, 4u);
}

TEST_F(ctl_multi_mac, ports_that_do_not_qualify_send_nothing)
{
    // Never left this host: nothing sent, the move record goes.
    port_double::set_card(3);
    qvs_send_multi_mac_clean_pkt(60);
    EXPECT_TRUE(frames().empty());
    EXPECT_EQ(entry->multi_mac_data, nullptr);
    // No move record at all.
    port_double::set_card(1);
    qvs_send_multi_mac_clean_pkt(60);
    EXPECT_TRUE(frames().empty());
    // Card number unknown: the record stays.
    entry->multi_mac_data = static_cast<qk_mmac_move_t *>(qk_heap_alloc(qk_datapath_heap, sizeof(qk_mmac_move_t)));
    *entry->multi_mac_data = {3, {1, 0, 0, 0}, 1};
    port_double::set_card(1, false);
    qvs_send_multi_mac_clean_pkt(60);
    EXPECT_TRUE(frames().empty());
    EXPECT_NE(entry->multi_mac_data, nullptr);
    port_double::set_card(1);
    entry->multi_mac_capable = 0;
    qvs_send_multi_mac_clean_pkt(60);
    entry->multi_mac_capable = 1;
    entry->vxlan_map_count = 0;
    qvs_send_multi_mac_clean_pkt(60);
    qvs_send_multi_mac_clean_pkt(61);    // no port entry
    qvs_send_multi_mac_clean_pkt(5000);  // beyond the port table
    EXPECT_TRUE(frames().empty());
    EXPECT_EQ(entry->multi_mac_clean_count, 0u);
    EXPECT_EQ(cache_double::allocs(), 0u);
    EXPECT_EQ(qk_multi_mac_vmotion_retry_hdlr(nullptr), -1);
}

TEST_F(ctl_multi_mac, the_retry_handler_sends_for_the_entrys_ltl)
{
    EXPECT_EQ(qk_multi_mac_vmotion_retry_hdlr(reinterpret_cast<qk_port_entry_t *>(entry)), 0);
    EXPECT_EQ(frames().size(), 3u);
    EXPECT_EQ(entry->multi_mac_clean_count, 1u);
    // Finish the rounds so no timer is left.
    hsw_clock_advance(2 * QK_MMAC_RETRY_US);
    EXPECT_EQ(frames().size(), 6u);
    EXPECT_EQ(entry->multi_mac_data, nullptr);
}

}  // namespace
