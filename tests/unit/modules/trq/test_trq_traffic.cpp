// Frames through trq: received frames to the packet hooks, transmit out of
// ports, input through the helper world, stripping, the counters, and the
// portset handle recorded per CPU.
#include "trq_test_host.h"

#include <hsw/qvs_trq_link.h>

#include "dvs/vmk_portext.h"

#include <thread>

namespace {

using trq_traffic = trq_host;

const uint8_t VM_MAC[6] = {0x00, 0x50, 0x56, 0x01, 0x02, 0x03};
const uint8_t VM2_MAC[6] = {0x00, 0x50, 0x56, 0x01, 0x02, 0x04};

std::vector<hsw_mem_frame> mem_frames(uint32_t n, uint32_t len, uint16_t tci = 0)
{
    std::vector<hsw_mem_frame> v(n);
    for (uint32_t i = 0; i < n; i++) {
        v[i].data = test_frame(len, (uint8_t)i);
        v[i].tci = tci;
    }
    return v;
}

TEST_F(trq_traffic, received_frames_reach_the_list_hook_with_their_port)
{
    up();
    vmk_SwitchPortID id = add_vnic("web01.eth0", VM_MAC);
    hook_double::reset();
    int64_t pkts = hsw_pkt_outstanding();
    auto frames = mem_frames(5, 60, 100);
    ASSERT_EQ(hsw_netdev_mem_inject(id, frames.data(), 5), VMK_OK);
    auto calls = hook_double::calls_of(8);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].port, id);
    EXPECT_EQ(calls[0].count, 5u);
    EXPECT_EQ(calls[0].event, 2u);
    EXPECT_EQ(calls[0].frames[3], frames[3].data);
    EXPECT_EQ(calls[0].vlans[0], 100);
    // Inside packet scheduling this CPU holds the portset immutably for the port.
    EXPECT_EQ(calls[0].qvs_hdl_type, (uint32_t)QVS_PSHDL_IMMUTABLE);
    EXPECT_EQ(qvs_get_curr_hdl_type(id), QVS_PSHDL_NONE);
    // A list the data path does not take is released.
    hook_double::set_refuse_frames(true);
    ASSERT_EQ(hsw_netdev_mem_inject(id, frames.data(), 5), VMK_OK);
    EXPECT_EQ(hsw_pkt_outstanding(), pkts);
    // With hook 8 unset the list is released too.
    unregister_hooks();
    register_hooks(hook_double::table_without(1u << 8));
    ASSERT_EQ(hsw_netdev_mem_inject(id, frames.data(), 5), VMK_OK);
    EXPECT_EQ(hsw_pkt_outstanding(), pkts);
    // The operation itself releases them: the host's list comes back empty.
    vmk_PktList list;
    ASSERT_EQ(vmk_PktListAlloc(&list), VMK_OK);
    for (int i = 0; i < 3; i++) {
        vmk_PktHandle *p;
        ASSERT_EQ(vmk_PktAlloc(60, &p), VMK_OK);
        vmk_PktListAppendPkt(list, p);
    }
    vmk_Portset *ps;
    ASSERT_EQ(vmk_PortsetAcquireByName("dvs1", VMK_PORTSET_HANDLE_IMMUTABLE, &ps), VMK_OK);
    {
        hsw_module_scope s(trq_id);
        EXPECT_EQ(trq::qk_netif_pkt_sched(ps, list, id), VMK_OK);
    }
    vmk_PortsetRelease(ps);
    EXPECT_TRUE(vmk_PktListIsEmpty(list));
    vmk_PktListFree(list);
    EXPECT_EQ(hsw_pkt_outstanding(), pkts);
}

// The headroom the data path asks for a port (its tag or segment settings)
// is in front of each frame the port's backend hands in afterwards; the
// frames themselves are unchanged.
TEST_F(trq_traffic, received_frames_carry_the_headroom_their_port_asked_for)
{
    up();
    vmk_SwitchPortID id = add_vnic("web01.eth0", VM_MAC);
    hook_double::reset();
    std::vector<uint16_t> rooms;
    hook_double::set_on_list([&](uint32_t, vmk_PktList list) {
        for (vmk_PktHandle *p = vmk_PktListGetFirstPkt(list); p; p = vmk_PktListGetNextPkt(list, p))
            rooms.push_back(vmk_PktHeadroomLenGet(p));
    });
    auto frames = mem_frames(2, 60);
    ASSERT_EQ(hsw_netdev_mem_inject(id, frames.data(), 2), VMK_OK);
    ASSERT_EQ(qk_platform_set_headroom_on_veth(&id, 8), 0);
    ASSERT_EQ(hsw_netdev_mem_inject(id, frames.data(), 2), VMK_OK);
    hook_double::set_on_list({});
    ASSERT_EQ(rooms.size(), 4u);
    EXPECT_EQ(rooms[0], 0u);
    EXPECT_EQ(rooms[1], 0u);
    EXPECT_GE(rooms[2], 8u);
    EXPECT_GE(rooms[3], 8u);
    auto calls = hook_double::calls_of(8);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].frames, calls[0].frames);
}

TEST_F(trq_traffic, per_packet_mode_releases_the_refused_frames_together)
{
    up();
    vmk_SwitchPortID id = add_vnic("web01.eth0", VM_MAC);
    hook_double::reset();
    qvs_scheduler_per_packet();
    hook_double::set_refuse_every(2);
    int64_t pkts = hsw_pkt_outstanding();
    auto frames = mem_frames(6, 64);
    ASSERT_EQ(hsw_netdev_mem_inject(id, frames.data(), 6), VMK_OK);
    auto calls = hook_double::calls_of(7);
    ASSERT_EQ(calls.size(), 6u);
    for (size_t i = 0; i < 6; i++)
        EXPECT_EQ(calls[i].frames[0], frames[i].data);
    EXPECT_EQ(hook_double::count(8), 0u);
    EXPECT_EQ(hsw_pkt_outstanding(), pkts);
}

TEST_F(trq_traffic, transmitted_frames_leave_on_the_port)
{
    up();
    vmk_SwitchPortID a = add_vnic("web01.eth0", VM_MAC);
    vmk_SwitchPortID b = add_vnic("web02.eth0", VM2_MAC);
    (void)a;
    test_list list;
    for (int i = 0; i < 3; i++)
        list.add(test_frame(80, (uint8_t)i, VM2_MAC), i == 1 ? 10 : 0);
    EXPECT_EQ(qvs_transmit_packet_list(b, list.get()), 0u);
    EXPECT_TRUE(vmk_PktListIsEmpty(list.get()));
    ASSERT_EQ(hsw_netdev_mem_pending(b), 3u);
    hsw_mem_frame f;
    ASSERT_TRUE(hsw_netdev_mem_pop(b, &f));
    EXPECT_EQ(f.data, test_frame(80, 0, VM2_MAC));
    ASSERT_TRUE(hsw_netdev_mem_pop(b, &f));
    EXPECT_EQ(f.tci, 10);
    // One packet.
    vmk_PktHandle *p;
    ASSERT_EQ(vmk_PktAlloc(60, &p), VMK_OK);
    EXPECT_EQ(qvs_transmit_packet(b, p), 0);
    EXPECT_EQ(hsw_netdev_mem_pending(b), 2u);
}

// The host refusing some frames: the count of the refused ones, counted by
// status; a port whose output is not active drops the list and says so.
TEST_F(trq_traffic, refused_and_dropped_frames_are_reported)
{
    up();
    vmk_SwitchPortID b = add_vnic("web02.eth0", VM2_MAC);
    qvs_clear_pkt_stats();
    int64_t pkts = hsw_pkt_outstanding();
    {
        test_list list;
        for (int i = 0; i < 5; i++)
            list.add(test_frame(64, (uint8_t)i));
        ASSERT_EQ(hsw_netdev_mem_refuse_after(b, 2, 0xbad0017), VMK_OK);
        EXPECT_EQ(qvs_transmit_packet_list(b, list.get()), 3u);
        EXPECT_TRUE(vmk_PktListIsEmpty(list.get()));
    }
    qvs_pkt_stats_t st;
    ASSERT_EQ(qvs_get_pkt_stats(&st), 0);
    EXPECT_EQ(st.tx_not_supported, 3u);
    EXPECT_NE(st.last_tx_failure[2].sec, 0);
    {
        ASSERT_EQ(hsw_netdev_mem_refuse_after(b, 0, 0xbad0030), VMK_OK);
        vmk_PktHandle *p;
        ASSERT_EQ(vmk_PktAlloc(60, &p), VMK_OK);
        EXPECT_EQ(qvs_transmit_packet(b, p), -1);
        ASSERT_EQ(qvs_get_pkt_stats(&st), 0);
        EXPECT_EQ(st.tx_not_ready, 1u);
    }
    hsw_netdev_mem_refuse_after(b, 0, VMK_OK);
    // Output not active (virtual cable down): dropped, reported, billed when
    // the scheduler samples, not counted as refused.
    ASSERT_EQ(dvs_port_set_link(b, VMK_FALSE, 0, 0), VMK_OK);
    dvs_set_sampling(VMK_TRUE);
    {
        test_list list;
        for (int i = 0; i < 4; i++)
            list.add(test_frame(64, (uint8_t)i));
        EXPECT_EQ(qvs_transmit_packet_list(b, list.get()), 4u);
        EXPECT_TRUE(vmk_PktListIsEmpty(list.get()));
    }
    dvs_port_info info;
    dvs_port_get_info(b, &info);
    EXPECT_EQ(info.billed, 4u);
    ASSERT_EQ(qvs_get_pkt_stats(&st), 0);
    EXPECT_EQ(st.tx_not_supported + st.tx_not_ready + st.tx_other + st.tx_port_inactive, 4u);
    EXPECT_EQ(hsw_pkt_outstanding(), pkts);
    EXPECT_EQ(qvs_get_pkt_stats(nullptr), -1);
    qvs_clear_pkt_stats();
    ASSERT_EQ(qvs_get_pkt_stats(&st), 0);
    EXPECT_EQ(st.tx_not_supported, 0u);
    EXPECT_NE(st.last_clear.sec, 0);
    EXPECT_EQ(qvs_transmit_packet_list(b, nullptr), 0u);
}

// Whether frames leave by a port follows every change of the state it reads:
// block, the virtual cable, an uplink's link from the host, its backend and
// the quiet setter; a frame sent while it is not active never arrives. A
// port added or removed is seen so at once.
TEST_F(trq_traffic, output_follows_each_change_of_the_port_state)
{
    up();
    const uint8_t UP_MAC[6] = {0x00, 0x50, 0x56, 0x01, 0x02, 0x09};
    vmk_SwitchPortID vnic = add_vnic("web02.eth0", VM2_MAC);
    vmk_SwitchPortID uplink = add_uplink("vmnic1", UP_MAC);
    struct step {
        const char *what;
        vmk_SwitchPortID port;
        VMK_ReturnStatus (*change)(vmk_SwitchPortID);
        bool active;
    };
    const step steps[] = {
        {"vNIC blocked", vnic, [](vmk_SwitchPortID p) { return vmk_PortBlock(p); }, false},
        {"vNIC unblocked", vnic, [](vmk_SwitchPortID p) { return vmk_PortUnblock(p); }, true},
        {"vNIC link status down", vnic, [](vmk_SwitchPortID p) { return vmk_PortLinkStatusSet(p, VMK_FALSE); }, false},
        {"vNIC link status up", vnic, [](vmk_SwitchPortID p) { return vmk_PortLinkStatusSet(p, VMK_TRUE); }, true},
        {"vNIC cable out", vnic, [](vmk_SwitchPortID p) { return dvs_port_set_link(p, VMK_FALSE, 0, 0); }, false},
        {"vNIC cable in", vnic, [](vmk_SwitchPortID p) { return dvs_port_set_link(p, VMK_TRUE, 0, 0); }, true},
        {"uplink down", uplink, [](vmk_SwitchPortID p) { return dvs_port_set_link(p, VMK_FALSE, 0, 0); }, false},
        {"uplink up", uplink, [](vmk_SwitchPortID p) { return dvs_port_set_link(p, VMK_TRUE, 0, 0); }, true},
        {"uplink backend down", uplink, [](vmk_SwitchPortID p) { return dvs_port_link_event(p, VMK_FALSE); }, false},
        {"uplink backend up", uplink, [](vmk_SwitchPortID p) { return dvs_port_link_event(p, VMK_TRUE); }, true},
        {"uplink quietly down", uplink, [](vmk_SwitchPortID p) { return dvs_port_set_link_quiet(p, VMK_FALSE); }, false},
        {"uplink quietly up", uplink, [](vmk_SwitchPortID p) { return dvs_port_set_link_quiet(p, VMK_TRUE); }, true},
    };
    for (const step &s : steps) {
        SCOPED_TRACE(s.what);
        ASSERT_EQ(s.change(s.port), VMK_OK);
        vmk_Bool active = !s.active;
        ASSERT_EQ(vmk_PortIsOutputActive(s.port, &active), VMK_OK);
        EXPECT_EQ(active != 0, s.active);
        const uint32_t before = hsw_netdev_mem_pending(s.port);
        test_list list;
        list.add(test_frame(64, 1));
        EXPECT_EQ(vmk_PortOutput(s.port, list.get(), VMK_FALSE), s.active ? VMK_OK : VMK_PORT_INACTIVE);
        EXPECT_EQ(hsw_netdev_mem_pending(s.port), before + (s.active ? 1 : 0));
    }
    // A port is found from its addition to its removal, also by a thread
    // that looked it up before either.
    vmk_Bool active;
    const vmk_SwitchPortID next = uplink + 1;
    EXPECT_EQ(vmk_PortIsOutputActive(next, &active), VMK_NOT_FOUND);
    ASSERT_EQ(add_vnic("web03.eth0", VM_MAC), next);
    EXPECT_EQ(vmk_PortIsOutputActive(next, &active), VMK_OK);
    ASSERT_EQ(dvs_port_remove(vnic), VMK_OK);
    EXPECT_EQ(vmk_PortIsOutputActive(vnic, &active), VMK_NOT_FOUND);
    test_list list;
    list.add(test_frame(64, 1));
    EXPECT_EQ(vmk_PortOutput(vnic, list.get(), VMK_FALSE), VMK_NOT_FOUND);
}

TEST_F(trq_traffic, discovery_frames_go_out_of_the_management_port)
{
    up();
    vmk_SwitchPortID a = add_vnic("web01.eth0", VM_MAC);
    dvs_portset_info info;
    dvs_portset_get_info("dvs1", &info);
    vmk_PktHandle *p;
    ASSERT_EQ(vmk_PktAlloc(64, &p), VMK_OK);
    // Outside a portset operation there is no management port to be had.
    EXPECT_EQ(qvs_transmit_platform_knp_packet(a, p), -1);
    // Inside one (as the data path sends them from packet scheduling):
    int rc = 99;
    hook_double::set_on_list([&](uint32_t, vmk_PktList) { rc = qvs_transmit_platform_knp_packet(a, p); });
    auto frames = mem_frames(1, 60);
    ASSERT_EQ(hsw_netdev_mem_inject(a, frames.data(), 1), VMK_OK);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(hsw_netdev_mem_pending(info.mgmt_port), 1u);
    // A refused output is not the caller's failure.
    rc = 99;
    hsw_fault_arm("vmk_PortOutput", 1);
    ASSERT_EQ(hsw_netdev_mem_inject(a, frames.data(), 1), VMK_OK);
    EXPECT_EQ(hsw_fault_fired("vmk_PortOutput"), 1u);
    hsw_fault_clear();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(qvs_transmit_platform_knp_packet(a, nullptr), -1);
    vmk_PktRelease(p);   // the caller's packet stays the caller's
}

TEST_F(trq_traffic, input_is_delivered_on_the_helper_world)
{
    up();
    vmk_SwitchPortID a = add_vnic("web01.eth0", VM_MAC);
    hook_double::reset();
    auto f = test_frame(100, 7);
    ASSERT_EQ(qvs_queue_input_packet(a, f.data(), (uint32_t)f.size(), 100), 1);
    ASSERT_EQ(qvs_queue_input_packet(a, f.data(), (uint32_t)f.size(), 0), 1);
    hsw_helper_drain(trq::helper);
    auto calls = hook_double::calls_of(8);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].port, a);
    EXPECT_EQ(calls[0].frames[0], f);
    EXPECT_EQ(calls[0].vlans[0], 100);
    EXPECT_EQ(calls[1].vlans[0], 0);
    vmk_HeapStats before_hs, after_hs;
    ASSERT_EQ(vmk_HeapGetStats(trq::trqHeap, &before_hs), VMK_OK);
    // A frame longer than the request holds is refused, nothing queued.
    std::vector<uint8_t> big(2049, 1);
    EXPECT_EQ(qvs_queue_input_packet(a, big.data(), 2049, 0), 0);
    std::vector<uint8_t> max(2048, 1);
    EXPECT_EQ(qvs_queue_input_packet(a, max.data(), 2048, 0), 1);
    // A refused submission frees the request.
    hsw_fault_arm("vmk_HelperSubmitRequest", 1);
    EXPECT_EQ(qvs_queue_input_packet(a, f.data(), (uint32_t)f.size(), 0), 0);
    // Input for a port that is gone: freed on the helper world.
    ASSERT_EQ(qvs_queue_input_packet(0x7777, f.data(), (uint32_t)f.size(), 0), 1);
    hsw_helper_drain(trq::helper);
    // Input the switch refuses (the port is blocked) is counted.
    qvs_clear_pkt_stats();
    vmk_PortBlock(a);
    ASSERT_EQ(qvs_queue_input_packet(a, f.data(), (uint32_t)f.size(), 0), 1);
    hsw_helper_drain(trq::helper);
    vmk_PortUnblock(a);
    qvs_pkt_stats_t st;
    qvs_get_pkt_stats(&st);
    EXPECT_EQ(st.input_other, 1u);
    EXPECT_EQ(hook_double::calls_of(8).size(), 3u);
    ASSERT_EQ(vmk_HeapGetStats(trq::trqHeap, &after_hs), VMK_OK);
    EXPECT_EQ(after_hs.blocks, before_hs.blocks);
}

TEST_F(trq_traffic, strip)
{
    vmk_PktHandle *p;
    ASSERT_EQ(vmk_PktAlloc(60, &p), VMK_OK);
    EXPECT_EQ(qk_strip_packet(p, 61), -1);
    EXPECT_EQ(vmk_PktFrameLenGet(p), 60u);
    EXPECT_EQ(qk_strip_packet(p, 14), 0);
    EXPECT_EQ(vmk_PktFrameLenGet(p), 46u);
    EXPECT_EQ(vmk_PktHeadroomLenGet(p), 14u);
    EXPECT_EQ(qk_strip_packet(p, 46), 0);
    EXPECT_EQ(vmk_PktFrameLenGet(p), 0u);
    vmk_PktRelease(p);
    // A frame mapped shorter than the bytes to strip is mapped first.
    ASSERT_EQ(vmk_PktAlloc(100, &p), VMK_OK);
    ASSERT_EQ(hsw_pkt_set_mapped_len(p, 20), VMK_OK);
    EXPECT_EQ(qk_strip_packet(p, 50), 0);
    EXPECT_EQ(vmk_PktFrameLenGet(p), 50u);
    vmk_PktRelease(p);
}

TEST_F(trq_traffic, handle_types_per_cpu)
{
    up();
    vmk_SwitchPortID a = add_vnic("web01.eth0", VM_MAC);
    // Outside any operation nothing is held.
    EXPECT_EQ(qvs_get_curr_hdl_type(a), QVS_PSHDL_NONE);
    EXPECT_EQ(qvs_get_curr_cpu_hdl_type(), QVS_PSHDL_NONE);
    qk_platform_assert_portmap_lock();
    // A mark set on this CPU is invisible to another CPU.
    {
        hsw_module_scope s(trq_id);
        hsw_cpu_run_begin();
        ASSERT_EQ(trq::qvs_lock_port(a, QVS_PSHDL_MUTABLE), 1);
        EXPECT_EQ(qvs_get_curr_hdl_type(a), QVS_PSHDL_MUTABLE);
        uint32_t mine = hsw_cpu_home();
        qvs_pshdl_type other = QVS_PSHDL_MUTABLE;
        std::thread t([&] {
            hsw_cpu_set_home((mine + 1) % vmk_NumPCPUs());
            other = qvs_get_curr_hdl_type(a);
        });
        t.join();
        if (vmk_NumPCPUs() > 1) {
            EXPECT_EQ(other, QVS_PSHDL_NONE);
        }
        std::string before = test_hostlog();
        qk_platform_assert_portmap_lock();
        EXPECT_GT(test_hostlog().size(), before.size());
        trq::qvs_unlock_port(a);
        hsw_cpu_run_end();
    }
    // The client name of a port, bounded by the buffer and by 32.
    char buf[64];
    memset(buf, 'X', sizeof(buf));
    hsw_module_scope s(trq_id);
    ASSERT_EQ(trq::qvs_get_port_client_name(a, buf, 5), VMK_OK);
    EXPECT_STREQ(buf, "web0");
    EXPECT_EQ(buf[5], 'X');
    EXPECT_EQ(trq::qvs_get_port_client_name(0x1234, buf, 5), trq::TRQ_NOT_FOUND);
}

}  // namespace

namespace {

size_t count_of(const std::string &s, const std::string &what)
{
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1))
        n++;
    return n;
}

std::string held_warning(vmk_SwitchPortID port, int type)
{
    return "portID " + std::to_string((int)port) + " is holding the portset handle type " + std::to_string(type) +
           ". Unexpected!";
}

// The held-record check warns once for each record this CPU holds, follows
// the marks as they move between CPUs, and forgets a removed record.
TEST_F(trq_traffic, held_records_warned_each_while_held)
{
    up();
    vmk_SwitchPortID a = add_vnic("web01.eth0", VM_MAC);
    vmk_SwitchPortID b = add_vnic("web02.eth0", VM2_MAC);
    hsw_module_scope s(trq_id);
    hsw_cpu_run_begin();
    std::string before = test_hostlog();
    qvs_lock_all_ports(QVS_PSHDL_MUTABLE);
    qk_platform_assert_portmap_lock();
    std::string got = test_hostlog().substr(before.size());
    EXPECT_EQ(count_of(got, "is holding the portset handle"), trq::qvs_portmap_count());
    EXPECT_EQ(count_of(got, held_warning(a, 3)), 1u);
    EXPECT_EQ(count_of(got, held_warning(b, 3)), 1u);
    qvs_unlock_all_ports();
    before = test_hostlog();
    qk_platform_assert_portmap_lock();
    EXPECT_EQ(test_hostlog(), before);

    // A mark taken over by another CPU is that CPU's to be warned about.
    ASSERT_EQ(trq::qvs_lock_port(a, QVS_PSHDL_IMMUTABLE), 1);
    if (vmk_NumPCPUs() > 1) {
        uint32_t mine = hsw_cpu_home();
        std::string theirs;
        std::thread t([&] {
            hsw_module_scope ts(trq_id);
            hsw_cpu_set_home((mine + 1) % vmk_NumPCPUs());
            trq::qvs_lock_port(a, QVS_PSHDL_MUTABLE);
            std::string was = test_hostlog();
            qk_platform_assert_portmap_lock();
            theirs = test_hostlog().substr(was.size());
            trq::qvs_lock_port(a, QVS_PSHDL_IMMUTABLE);
        });
        t.join();
        EXPECT_EQ(count_of(theirs, held_warning(a, 3)), 1u);
        before = test_hostlog();
        qk_platform_assert_portmap_lock();
        EXPECT_EQ(test_hostlog(), before);
        ASSERT_EQ(trq::qvs_lock_port(a, QVS_PSHDL_IMMUTABLE), 1);
    }
    before = test_hostlog();
    qk_platform_assert_portmap_lock();
    EXPECT_EQ(count_of(test_hostlog().substr(before.size()), held_warning(a, 2)), 1u);
    EXPECT_EQ(qvs_get_curr_cpu_hdl_type(), QVS_PSHDL_IMMUTABLE);

    // A record removed while held is no longer warned about; the port's
    // record made again starts unheld.
    char name[32];
    ASSERT_EQ(trq::qvs_get_port_client_name(a, name, sizeof(name)), VMK_OK);
    trq::qvs_portmap_remove(a);
    before = test_hostlog();
    qk_platform_assert_portmap_lock();
    EXPECT_EQ(test_hostlog(), before);
    EXPECT_EQ(qvs_get_curr_cpu_hdl_type(), QVS_PSHDL_NONE);
    ASSERT_EQ(trq::qvs_portmap_add(a, 0, name, nullptr), VMK_OK);
    EXPECT_EQ(qvs_get_curr_hdl_type(a), QVS_PSHDL_NONE);
    hsw_cpu_run_end();
}

// Records found by port ID among many (more than the look-up's buckets, so
// IDs share them), removed ones gone, and a port ID mapped twice answering
// with its first record until that one is removed.
TEST_F(trq_traffic, port_records_by_id)
{
    up();
    hsw_module_scope s(trq_id);
    const uint32_t base = 0x7f000000, n = 3000;
    uint32_t mapped = trq::qvs_portmap_count();
    for (uint32_t i = 0; i < n; i++)
        ASSERT_EQ(trq::qvs_portmap_add(base + i, (uint8_t)(i % 3 == 0), ("p" + std::to_string(i)).c_str(), nullptr),
                  VMK_OK);
    for (uint32_t i = 0; i < n; i += 2)
        trq::qvs_portmap_remove(base + i);
    EXPECT_EQ(trq::qvs_portmap_count(), mapped + n / 2);
    for (uint32_t i = 0; i < n; i++) {
        SCOPED_TRACE(i);
        char buf[32] = {};
        uint32_t type = 9;
        if (i % 2 == 0) {
            EXPECT_EQ(trq::qvs_get_port_client_name(base + i, buf, sizeof(buf)), trq::TRQ_NOT_FOUND);
            EXPECT_EQ(qvs_get_port_type(base + i, &type), trq::TRQ_NOT_FOUND);
            EXPECT_EQ(trq::qvs_lock_port(base + i, QVS_PSHDL_MUTABLE), 0);
            continue;
        }
        ASSERT_EQ(trq::qvs_get_port_client_name(base + i, buf, sizeof(buf)), VMK_OK);
        EXPECT_EQ(std::string(buf), "p" + std::to_string(i));
        EXPECT_EQ(qvs_get_port_type(base + i, &type), VMK_OK);
        EXPECT_EQ(type, i % 3 == 0 ? 0u : 1u);
        EXPECT_EQ(qvs_is_physical_port(base + i), i % 3 == 0 ? 1 : 0);
    }
    // Marks by ID.
    hsw_cpu_run_begin();
    ASSERT_EQ(trq::qvs_lock_port(base + 7, QVS_PSHDL_MUTABLE), 1);
    EXPECT_EQ(qvs_get_curr_hdl_type(base + 7), QVS_PSHDL_MUTABLE);
    EXPECT_EQ(qvs_get_curr_hdl_type(base + 9), QVS_PSHDL_NONE);
    trq::qvs_unlock_port(base + 7);
    EXPECT_EQ(qvs_get_curr_hdl_type(base + 7), QVS_PSHDL_NONE);
    hsw_cpu_run_end();

    // A second record of one port ID.
    ASSERT_EQ(trq::qvs_portmap_add(base + 1, 0, "second", nullptr), VMK_OK);
    char buf[32];
    ASSERT_EQ(trq::qvs_get_port_client_name(base + 1, buf, sizeof(buf)), VMK_OK);
    EXPECT_STREQ(buf, "p1");
    trq::qvs_portmap_remove(base + 1);
    ASSERT_EQ(trq::qvs_get_port_client_name(base + 1, buf, sizeof(buf)), VMK_OK);
    EXPECT_STREQ(buf, "second");
    trq::qvs_portmap_remove(base + 1);
    for (uint32_t i = 3; i < n; i += 2)
        trq::qvs_portmap_remove(base + i);
    EXPECT_EQ(trq::qvs_portmap_count(), mapped);
}

}  // namespace
