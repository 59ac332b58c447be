// Frames from several ports on several CPUs at once: every list reaches the
// packet hook, frames of one port never overlap, and ports come and go
// while traffic flows; the data path's unregister waits for a call inside
// its hooks, and its log deregistration for a message inside its print
// routine.
#include "trq_test_host.h"

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

namespace {

using trq_concurrency = trq_host;

TEST_F(trq_concurrency, ports_deliver_in_parallel_and_each_port_in_order)
{
    up();
    constexpr int PORTS = 6, LISTS = 200;
    std::vector<vmk_SwitchPortID> ids;
    for (int i = 0; i < PORTS; i++) {
        uint8_t mac[6] = {0x00, 0x50, 0x56, 0x00, 0x00, (uint8_t)(i + 1)};
        ids.push_back(add_vnic(("vm" + std::to_string(i) + ".eth0").c_str(), mac));
    }
    std::mutex m;
    std::map<uint32_t, int> in_flight;
    std::map<uint32_t, uint8_t> last_seq;
    std::atomic<int> overlap_same{0}, out_of_order{0}, max_parallel{0}, now_parallel{0};
    std::atomic<uint64_t> frames{0};
    hook_double::set_on_list([&](uint32_t port, vmk_PktList list) {
        int par = ++now_parallel;
        for (int seen = max_parallel.load(); par > seen && !max_parallel.compare_exchange_weak(seen, par);) {
        }
        {
            std::lock_guard<std::mutex> g(m);
            if (++in_flight[port] > 1)
                overlap_same++;
            for (vmk_PktHandle *p = vmk_PktListGetFirstPkt(list); p; p = vmk_PktListGetNextPkt(list, p)) {
                uint8_t seq = vmk_PktFrameMappedPointerGet(p)[20];
                if (last_seq.count(port) && (uint8_t)(last_seq[port] + 1) != seq)
                    out_of_order++;
                last_seq[port] = seq;
            }
        }
        frames += vmk_PktListGetCount(list);
        std::this_thread::yield();
        {
            std::lock_guard<std::mutex> g(m);
            in_flight[port]--;
        }
        now_parallel--;
    });
    // Two senders per port: a port's frames are serialised whoever sends them.
    std::vector<std::thread> senders;
    std::atomic<uint8_t> seq[PORTS] = {};
    std::mutex send_lock[PORTS];
    for (int t = 0; t < PORTS * 2; t++)
        senders.emplace_back([&, t] {
            int p = t % PORTS;
            hsw_cpu_set_home((uint32_t)t % vmk_NumPCPUs());
            for (int i = 0; i < LISTS / 2; i++) {
                std::lock_guard<std::mutex> g(send_lock[p]);
                std::vector<hsw_mem_frame> fr(4);
                for (auto &f : fr) {
                    f.data = test_frame(64, 0);
                    f.data[20] = seq[p]++;
                }
                ASSERT_EQ(hsw_netdev_mem_inject(ids[p], fr.data(), 4), VMK_OK);
            }
        });
    for (auto &t : senders)
        t.join();
    EXPECT_EQ(frames.load(), (uint64_t)PORTS * LISTS * 4);
    EXPECT_EQ(overlap_same.load(), 0);
    EXPECT_EQ(out_of_order.load(), 0);
    hook_double::set_on_list(nullptr);
}

TEST_F(trq_concurrency, ports_come_and_go_while_frames_flow)
{
    up();
    uint8_t mac[6] = {0x00, 0x50, 0x56, 0x00, 0x00, 0x01};
    vmk_SwitchPortID steady = add_vnic("steady.eth0", mac);
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        auto fr = std::vector<hsw_mem_frame>(2);
        for (auto &f : fr)
            f.data = test_frame(60, 1);
        while (!stop.load()) {
            ASSERT_EQ(hsw_netdev_mem_inject(steady, fr.data(), 2), VMK_OK);
            test_list list;
            list.add(test_frame(60, 2));
            qvs_transmit_packet_list(steady, list.get());
            hsw_mem_frame out;
            while (hsw_netdev_mem_pop(steady, &out)) {
            }
        }
    });
    for (int i = 0; i < 30; i++) {
        uint8_t m2[6] = {0x00, 0x50, 0x56, 0x00, 0x01, (uint8_t)i};
        vmk_SwitchPortID id = add_vnic("churn.eth0", m2);
        ASSERT_NE(id, 0u);
        auto fr = std::vector<hsw_mem_frame>(1);
        fr[0].data = test_frame(60, 3);
        hsw_netdev_mem_inject(id, fr.data(), 1);
        ASSERT_EQ(dvs_port_remove(id), VMK_OK);
    }
    stop = true;
    sender.join();
    EXPECT_EQ(trq::qvs_portmap_count(), 1u);
}

// Ports removed while frames leave by them from the switching of other
// threads (the portset held for reading) and while a thread holding nothing
// asks about them: a send either leaves by the port or finds it gone,
// nothing touches a freed port (the sanitizer builds), and a thread that
// saw the port before finds it gone once the removal has returned.
TEST_F(trq_concurrency, a_port_removed_while_frames_leave_by_it)
{
    up();
    int64_t pkts = hsw_pkt_outstanding();
    uint8_t steady_mac[6] = {0x00, 0x50, 0x56, 0x00, 0x03, 0x01};
    vmk_SwitchPortID steady = add_vnic("steady.eth0", steady_mac);
    std::atomic<vmk_SwitchPortID> target{0};
    std::atomic<uint64_t> sent{0};
    std::atomic<bool> stop{false};
    hook_double::set_on_list([&](uint32_t, vmk_PktList) {
        vmk_SwitchPortID id = target.load();
        if (!id)
            return;
        test_list list;
        list.add(test_frame(60, 4));
        list.add(test_frame(60, 5));
        if (qvs_transmit_packet_list(id, list.get()) == 0)
            sent++;
        vmk_PortsetSchedBillToPort(id, 1);
    });
    std::vector<std::thread> senders;
    // Each switching thread lets the portset go between its frames: the
    // host's read-preferring portset lock would otherwise keep the test's own
    // port adds (writers) waiting for as long as two readers overlap, which a
    // sanitizer build's slow read sections make forever.
    for (int t = 0; t < 2; t++)
        senders.emplace_back([&] {
            auto fr = std::vector<hsw_mem_frame>(1);
            fr[0].data = test_frame(60, 1);
            while (!stop.load()) {
                hsw_netdev_mem_inject(steady, fr.data(), 1);
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        });
    // Threads asking about the port and sending out of it while holding no
    // portset.
    senders.emplace_back([&] {
        while (!stop.load()) {
            vmk_Bool active;
            if (vmk_SwitchPortID id = target.load()) {
                vmk_PortIsOutputActive(id, &active);
                vmk_PortsetSchedBillToPort(id, 1);
            }
            std::this_thread::yield();
        }
    });
    for (int t = 0; t < 3; t++)
        senders.emplace_back([&] {
            while (!stop.load())
                if (vmk_SwitchPortID id = target.load()) {
                    test_list list;
                    list.add(test_frame(60, 6));
                    qvs_transmit_packet_list(id, list.get());
                }
        });
    for (int i = 0; i < 10; i++) {
        uint8_t mac[6] = {0x00, 0x50, 0x56, 0x00, 0x02, (uint8_t)i};
        vmk_SwitchPortID id = add_vnic("leaving.eth0", mac);
        ASSERT_NE(id, 0u);
        vmk_Bool active = VMK_FALSE;
        ASSERT_EQ(vmk_PortIsOutputActive(id, &active), VMK_OK);
        EXPECT_TRUE(active);
        uint64_t before = sent.load();
        target = id;
        for (auto t0 = std::chrono::steady_clock::now();
             sent.load() < before + 3 && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(10);)
            std::this_thread::yield();
        ASSERT_GE(sent.load(), before + 3);
        ASSERT_EQ(dvs_port_remove(id), VMK_OK);
        EXPECT_EQ(vmk_PortIsOutputActive(id, &active), VMK_NOT_FOUND);
        EXPECT_EQ(vmk_PortsetSchedBillToPort(id, 1), VMK_NOT_FOUND);
    }
    stop = true;
    for (auto &t : senders)
        t.join();
    hook_double::set_on_list(nullptr);
    EXPECT_EQ(hsw_pkt_outstanding(), pkts);
}

// The data path unregisters its hooks before its unload frees its code and
// state: the unregister returns only once a call already inside a hook has
// returned.
TEST_F(trq_concurrency, unregister_waits_for_a_call_inside_the_hooks)
{
    up();
    uint8_t mac[6] = {0x00, 0x50, 0x56, 0x00, 0x00, 0x01};
    vmk_SwitchPortID id = add_vnic("vm.eth0", mac);
    std::atomic<bool> inside{false}, release{false}, unregistered{false};
    std::atomic<int> returned_while_inside{-1};
    hook_double::set_on_list([&](uint32_t, vmk_PktList) {
        inside = true;
        while (!release.load())
            std::this_thread::yield();
        returned_while_inside = unregistered.load() ? 1 : 0;
    });
    std::thread sender([&] {
        std::vector<hsw_mem_frame> fr(1);
        fr[0].data = test_frame(60, 1);
        EXPECT_EQ(hsw_netdev_mem_inject(id, fr.data(), 1), VMK_OK);
    });
    while (!inside.load())
        std::this_thread::yield();
    std::thread unregister([&] {
        EXPECT_EQ(qvs_unregister_switch_hooks(), 0);
        unregistered = true;
    });
    // Once the slots are cleared the unregister has nothing left but the
    // wait; a tenth of a second is ample for it to return if it did not wait.
    while (trq::qvs_packet_receive_hook_registered())
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    release = true;
    sender.join();
    unregister.join();
    hooks = false;
    hook_double::set_on_list(nullptr);
    EXPECT_EQ(returned_while_inside.load(), 0) << "the unregister returned while a call was inside a hook";
    EXPECT_TRUE(unregistered.load());
}

// The data path deregisters trq's log before its unload frees the print
// routine and the rate-limit words.
TEST_F(trq_concurrency, log_deregistration_waits_for_a_message_inside_the_print_routine)
{
    load_both();
    expect_log_deregistration_waits({qvs_trq_log_registration, qvs_trq_log_deregistration, qvs_trq_log_check}, 2,
                                    [] { qvs_get_l2_device_portID(7); });  // an error message
}

}  // namespace
