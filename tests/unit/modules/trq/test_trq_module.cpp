// trq's load and unload, logging registration and the switch hooks table.
#include "trq_test_host.h"

#include <hsw/qvs_trq_link.h>

#include <atomic>
#include <cstdarg>
#include <thread>
#include <unistd.h>

namespace {

using trq_module = trq_host;

// Every step of the load, failed in turn: the load fails and nothing of the
// module stays registered (heaps, logs, class, helper, locks, per-CPU).
TEST_F(trq_module, failure_at_every_load_step_leaves_nothing)
{
    ASSERT_EQ(load_ctldev(), 0);
    const char *steps[] = {
        "vmk_HeapCreate@trq",   "vmk_LogRegister@trq",      "vmk_PortsetClassRegister@trq",
        "vmk_HeapAlloc@trq",    "vmk_HelperCreate@trq",     "vmk_LockDomainCreate@trq",
        "vmk_SpinlockCreate@trq", "vmk_PCPUStorageCreate@trq",
    };
    host_counts loaded = host_counts::now();
    for (const char *fn : steps) {
        SCOPED_TRACE(fn);
        hsw_fault_clear();
        hsw_fault_arm(fn, 1);
        EXPECT_NE(load_trq(), 0);
        EXPECT_EQ(hsw_fault_fired(fn), 1u);
        EXPECT_EQ(host_counts::now(), loaded);
        EXPECT_EQ(dvs_class_count(), 0u);
    }
    hsw_fault_clear();
    EXPECT_EQ(load_trq(), 0);
}

TEST_F(trq_module, load_and_unload_are_symmetric)
{
    load_both();
    EXPECT_EQ(dvs_class_count(), 1u);
    EXPECT_NE(qk_veth_port_table, nullptr);
    EXPECT_NE(qk_dp_lock_class, VMK_LOCKDOMAIN_INVALID);
    EXPECT_EQ(quokka_module_id, trq_id);
    EXPECT_EQ(qvs_get_cpucnt(), vmk_NumPCPUs());
    // Dense per-CPU indices, 0..N-1.
    std::vector<bool> seen(vmk_NumPCPUs());
    for (uint32_t cpu = 0; cpu < vmk_NumPCPUs(); cpu++) {
        void *obj;
        ASSERT_EQ(vmk_PCPUStorageLookupCPU(trq::qvs_cpuinfo_handle, cpu, &obj), VMK_OK);
        uint32_t idx = static_cast<trq::qvs_cpuinfo *>(obj)->cpu_index;
        ASSERT_LT(idx, seen.size());
        EXPECT_FALSE(seen[idx]);
        seen[idx] = true;
    }
    uint32_t id = 99;
    EXPECT_EQ(qvs_get_cpuid(&id), VMK_OK);
    EXPECT_LT(id, vmk_NumPCPUs());
    {
        // Further records take the next indices; a freed index is the next given out.
        hsw_module_scope s(trq_id);
        const uint32_t n = vmk_NumPCPUs();
        trq::qvs_cpuinfo extra[4] = {};
        for (int i = 0; i < 3; i++)
            trq::qvs_cpuinfo_ctor(n + i, &extra[i]);
        EXPECT_EQ(extra[0].cpu_index, n);
        EXPECT_EQ(extra[1].cpu_index, n + 1);
        EXPECT_EQ(extra[2].cpu_index, n + 2);
        EXPECT_EQ(qvs_get_cpucnt(), n + 3);
        trq::qvs_cpuinfo_dtor(n + 1, &extra[1]);
        trq::qvs_cpuinfo_ctor(n + 3, &extra[3]);
        EXPECT_EQ(extra[3].cpu_index, n + 1);
        EXPECT_EQ(extra[3].hdl_type, (uint32_t)QVS_PSHDL_NONE);
        for (int i : {3, 2, 0})
            trq::qvs_cpuinfo_dtor(n + i, &extra[i]);
        EXPECT_EQ(qvs_get_cpucnt(), n);
    }
    {
        hsw_module_scope s(trq_id);
        EXPECT_EQ(trq::qvs_module_exit(9), -1);
    }
    EXPECT_NE(test_hostlog().find("PLFMESX_INTERNAL_ERR qvs_module_exit: Invalid failure code 9 given to "
                                  "infra_module_do_exit()"),
              std::string::npos);
    EXPECT_EQ(dvs_class_count(), 1u) << "an invalid code frees nothing";
    EXPECT_NE(qk_veth_port_table, nullptr);
    unload_trq();
    EXPECT_EQ(dvs_class_count(), 0u);
    EXPECT_EQ(qk_veth_port_table, nullptr);
}

// The helper's grace at unload is for a request still running: with none
// queued or running the unload sleeps not at all (the virtual clock, moved
// by every sleep, stays where it was); with one running it waits for it.
TEST_F(trq_module, unload_waits_for_running_helper_requests_only)
{
    load_both();
    uint64_t t0 = hsw_clock_now_us();
    unload_trq();
    EXPECT_LT(hsw_clock_now_us() - t0, 100000u);

    ASSERT_EQ(load_trq(), 0);
    static std::atomic<int> state;
    state = 0;
    {
        hsw_module_scope s(trq_id);
        ASSERT_EQ(qvs_submit_helper_request(
                      [](void *) {
                          state = 1;
                          usleep(20000);
                          state = 2;
                      },
                      nullptr, "test"),
                  0);
    }
    while (state.load() == 0)
        usleep(1000);
    unload_trq();
    EXPECT_EQ(state.load(), 2);
}

// A request that never leaves the helper: the unload cancels once and then
// in 11 rounds 100 ms apart (12 cancels in all), reports that it could not
// cancel, and still destroys the helper.
TEST_F(trq_module, unload_gives_up_cancelling_after_eleven_rounds)
{
    load_both();
    static std::atomic<int> state;
    state = 0;
    {
        hsw_module_scope s(trq_id);
        ASSERT_EQ(qvs_submit_helper_request(
                      [](void *) {
                          state = 1;
                          while (state.load() != 2)
                              usleep(1000);
                      },
                      nullptr, "stuck"),
                  0);
    }
    while (state.load() == 0)
        usleep(1000);
    hsw_fault_arm("vmk_HelperCancelRequest", 100);
    // Lets the request end after the twelfth cancel (or after 5 s, so that
    // an unload that stops short still ends).
    std::thread release([] {
        for (int ms = 0; ms < 5000 && hsw_fault_fired("vmk_HelperCancelRequest") < 12; ms++)
            usleep(1000);
        state = 2;
    });
    uint64_t t0 = hsw_clock_now_us();
    unload_trq();
    release.join();
    EXPECT_EQ(hsw_fault_fired("vmk_HelperCancelRequest"), 12u);
    EXPECT_GE(hsw_clock_now_us() - t0, 11u * 100000u);
    hsw_fault_clear();
    EXPECT_EQ(trq::helper, VMK_INVALID_HELPER);
    EXPECT_NE(test_hostlog().find("PLFMESX_INTERNAL_ERR qvs_remove_helper_world: Failed to Cancel Heler Request"),
              std::string::npos);
}

// Requests queued behind one that holds the helper are cancelled
// at unload and never run: their arguments are freed all the same, so the
// module's heap is empty when it is destroyed (the unload leaves nothing).
TEST_F(trq_module, unload_frees_the_arguments_of_cancelled_requests)
{
    load_both();
    static std::atomic<int> state;
    state = 0;
    {
        hsw_module_scope s(trq_id);
        ASSERT_EQ(qvs_submit_helper_request(
                      [](void *) {
                          state = 1;
                          while (state.load() != 2)
                              usleep(1000);
                      },
                      nullptr, "test"),
                  0);
        while (state.load() == 0)
            usleep(1000);
        const uint8_t frame[64] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
        for (int i = 0; i < 3; i++)
            ASSERT_EQ(qvs_queue_input_packet(1, frame, sizeof(frame), 0), 1);
        ASSERT_EQ(qvs_vmw_uplink_reset(1), 0);
        ASSERT_EQ(deprecated_qk_platform_config_resourcepool_queue(1, 0, 1000, 64), 0);
        ASSERT_EQ(vmk_HelperCurrentRequestCount(trq::helper), 6u);
    }
    // Lets the holder finish once the unload has cancelled the queued ones.
    std::thread release([] {
        while (vmk_HelperCurrentRequestCount(trq::helper) > 1)
            usleep(1000);
        state = 2;
    });
    unload_trq();
    release.join();
}

// The limit of 8192 outstanding requests: the 8192nd is queued, the next
// is refused at once with the caller named, and the capacity check of the
// adapter-family packet filter agrees at each count. Every request blocks
// until the test lets the running ones end; the queued ones are cancelled
// at unload.
TEST_F(trq_module, the_helper_queues_8192_requests_and_refuses_the_next)
{
    load_both();
    static std::atomic<int> state;
    state = 0;
    auto hold = [](void *) {
        while (state.load() != 2)
            usleep(1000);
    };
    {
        hsw_module_scope s(trq_id);
        while (vmk_HelperCurrentRequestCount(trq::helper) < 8191)
            ASSERT_EQ(qvs_submit_helper_request(hold, nullptr, "filler"), 0);
        EXPECT_EQ(qvs_set_kiva_hnic_packet_filter(0), 0);
        EXPECT_EQ(qvs_submit_helper_request(hold, nullptr, "last-one-in"), 0);
        EXPECT_EQ(vmk_HelperCurrentRequestCount(trq::helper), 8192u);
        EXPECT_EQ(qvs_set_kiva_hnic_packet_filter(0), -1);
        EXPECT_EQ(qvs_submit_helper_request(hold, nullptr, "one-too-many"), -1);
        // The services that queue their own requests refuse too, and free
        // what they allocated (the unload finds the module heap empty).
        const uint8_t frame[64] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
        EXPECT_EQ(qvs_vmw_uplink_mtu(1, 9000, 0), 0xFFFFFFFFu);
        EXPECT_EQ(qvs_vmw_uplink_reset(1), -1);
        EXPECT_EQ(qvs_queue_input_packet(1, frame, sizeof(frame), 0), 0);
        EXPECT_EQ(deprecated_qk_platform_config_resourcepool_queue(1, 0, 1000, 64), -1);
        EXPECT_EQ(vmk_HelperCurrentRequestCount(trq::helper), 8192u);
    }
    const std::string log = test_hostlog();
    EXPECT_NE(log.find("Too many helpers running (8192). Caller=one-too-many"), std::string::npos) << log;
    EXPECT_EQ(log.find("Caller=last-one-in"), std::string::npos);
    EXPECT_NE(log.find("Too may helpers running"), std::string::npos);
    EXPECT_NE(log.find("PLFMESX_VMW_ERR qvs_vmw_uplink_mtu: Too many helpers registered"), std::string::npos);
    EXPECT_NE(log.find("PLFMESX_VMW_ERR qvs_vmw_uplink_reset: Too may helpers running"), std::string::npos);
    EXPECT_NE(log.find("PLFMESX_VMW_ERR qvs_queue_input_packet: Too many helpers registered"), std::string::npos);
    EXPECT_NE(log.find("PLFMESX_VMW_ERR Too many helpers registered"), std::string::npos);
    std::thread release([] {
        while (vmk_HelperCurrentRequestCount(trq::helper) > 16)
            usleep(1000);
        state = 2;
    });
    unload_trq();
    release.join();
}

// The data path's log functions.
uint32_t dp_sec, dp_usec, dp_count;
std::vector<std::string> dp_lines;
std::vector<std::string> dp_entries;
void *dp_print(uint32_t module, int32_t level, const char *fmt, ...)
{
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    dp_lines.push_back(std::to_string(module) + "/" + std::to_string(level) + " " + buf);
    return &dp_lines;
}
void dp_add(qk_debug_entry_t *e)
{
    dp_entries.push_back(std::string(e->name) + "/" + std::to_string(e->module_id));
}

TEST_F(trq_module, log_registration_routes_messages_to_the_data_path)
{
    load_both();
    dp_lines.clear();
    dp_entries.clear();
    qvs_log_registration_t bad = {&dp_sec, &dp_usec, &dp_count, 2, dp_print, nullptr};
    qvs_trq_log_registration(&bad);
    qvs_trq_log_registration(nullptr);
    EXPECT_TRUE(dp_entries.empty());
    EXPECT_EQ(qvs_trq_log_check(), 0);
    std::string log = test_hostlog();
    EXPECT_NE(log.find("PLFMESX_INV_PARAMS qvs_trq_log_registration: NULL values in registration"),
              std::string::npos);
    EXPECT_NE(log.find("Registering NULL logging call"), std::string::npos);

    qvs_log_registration_t reg = {&dp_sec, &dp_usec, &dp_count, 2, dp_print, dp_add};
    qvs_trq_log_registration(&reg);
    EXPECT_EQ(dp_entries, (std::vector<std::string>{"qvs_portset/223", "qkdvsprop/223", "qvs_intf/223", "qkrespool/223"}));
    EXPECT_EQ(qvs_trq_log_check(), 1);
    // An error message lands in the data path's log and once in the host log.
    EXPECT_EQ(qvs_get_l2_device_portID(7), 0u);
    ASSERT_FALSE(dp_lines.empty());
    EXPECT_EQ(dp_lines.back(), "1/1 qvs_get_l2_device_portID: Invalid ltl 7 passed to function.\n");
    EXPECT_EQ(qvs_get_l2_device_portID(18), 0u);
    EXPECT_EQ(dp_lines.back(), "1/1 qvs_get_l2_device_portID: Invalid ltl 18 passed to function.\n");
    // Debug messages stay off at the load value of the flag word.
    size_t n = dp_lines.size();
    hsw_module_scope s(trq_id);
    trq::qvs_trim_port_cname(nullptr, nullptr, 0);
    EXPECT_EQ(dp_lines.size(), n);

    EXPECT_EQ(qvs_set_trq_logging(5), 1);
    EXPECT_EQ(qvs_set_trq_logging(0), 0);
    EXPECT_EQ(qvs_trq_log_check(), 0);
    // Logging off: the message goes to the host log in the module's own form.
    n = dp_lines.size();
    EXPECT_EQ(qvs_get_l2_device_portID(6), 0u);
    EXPECT_EQ(dp_lines.size(), n);
    EXPECT_NE(test_hostlog().find("trq: qk_log_print:"), std::string::npos);
    EXPECT_NE(test_hostlog().find("qvs_get_l2_device_portID: Invalid ltl 6 passed to function."), std::string::npos);
    qvs_trq_log_deregistration();
    EXPECT_EQ(qvs_trq_log_check(), 0);
}

TEST_F(trq_module, host_log_copies_are_rate_limited)
{
    load_both();
    dp_lines.clear();
    qvs_log_registration_t reg = {&dp_sec, &dp_usec, &dp_count, 2, dp_print, dp_add};
    qvs_trq_log_registration(&reg);
    vmk_TimeVal tv;
    vmk_GetTimeOfDay(&tv);
    dp_sec = (uint32_t)tv.sec;   // a window that just started
    dp_count = 0;
    size_t before_lines = 0;
    {
        std::string log = test_hostlog();
        for (size_t p = log.find("Invalid ltl 99"); p != std::string::npos; p = log.find("Invalid ltl 99", p + 1))
            before_lines++;
    }
    for (int i = 0; i < 40; i++)
        qvs_get_l2_device_portID(99);
    std::string log = test_hostlog();
    size_t lines = 0;
    for (size_t p = log.find("Invalid ltl 99"); p != std::string::npos; p = log.find("Invalid ltl 99", p + 1))
        lines++;
    EXPECT_EQ(lines - before_lines, 25u);
    EXPECT_EQ(dp_lines.size(), 40u);
    qvs_trq_log_deregistration();
}

TEST_F(trq_module, switch_hooks_register_once)
{
    load_both();
    EXPECT_EQ(qvs_register_switch_hooks(nullptr), -1);
    EXPECT_EQ(qvs_unregister_switch_hooks(), -1);
    qvs_switch_hooks_t t = hook_double::table();
    EXPECT_EQ(qvs_register_switch_hooks(&t), 0);
    qvs_switch_hooks_t other = hook_double::table_without(0xfffe);
    EXPECT_EQ(qvs_register_switch_hooks(&other), -1);
    EXPECT_EQ(trq::qvs_packet_receive_hook_registered(), 1);
    // The first table stays: the port-state wrapper calls the bracket, the hook, the bracket.
    qvs_portstate_t rec = {};
    EXPECT_EQ(trq::qvs_call_port_state_hook(0, &rec), 0);
    auto calls = hook_double::calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].slot, 12u);
    EXPECT_EQ(calls[0].event, 1u);
    EXPECT_EQ(calls[1].slot, 3u);
    EXPECT_EQ(calls[2].slot, 12u);
    EXPECT_EQ(calls[2].event, 0u);
    EXPECT_EQ(qvs_unregister_switch_hooks(), 0);
    EXPECT_EQ(trq::qvs_packet_receive_hook_registered(), 0);
}

// Unset slots answer their unset values and call nothing, not even the bracket.
TEST_F(trq_module, unset_slots_answer_their_unset_values)
{
    load_both();
    register_hooks(hook_double::table_without(0xffff & ~(1u << 12)));
    qvs_portstate_t ps = {};
    qvs_switchstate_t ss = {};
    qvs_linkchange_t lc = {};
    qvs_machook_t mh = {};
    uint32_t len = 0;
    EXPECT_EQ(trq::qvs_call_switch_state_hook(0, &ss), -1);
    EXPECT_EQ(trq::qvs_call_host_state_hook(1, nullptr), -1);
    EXPECT_EQ(trq::qvs_call_port_state_hook(0, &ps), -1);
    EXPECT_EQ(trq::qvs_call_port_data_hook(0, 1, nullptr, &len), -1);
    trq::qvs_call_link_change_hook(&lc);
    EXPECT_EQ(trq::qvs_call_mac_update_hook(&mh), 0);
    EXPECT_EQ(trq::qvs_call_packet_receive_hook(1, nullptr, 2), -1);
    EXPECT_EQ(trq::qvs_call_packetlist_receive_hook(1, nullptr, 2), -1);
    EXPECT_EQ(trq::qvs_call_send_syslog_hook(1, "HSW", "x"), 0);
    EXPECT_EQ(trq::qvs_call_port_query_hook(1, nullptr, 1064), -1);
    EXPECT_EQ(trq::qvs_call_zero_mac_received_hook(1), 0);
    EXPECT_EQ(trq::qvs_call_non_zero_mac_received_hook(1), 0);
    EXPECT_EQ(trq::qvs_call_set_max_ports_hook(990), -1);
    EXPECT_EQ(hook_double::count(12), 0u);
    unregister_hooks();
    // With only the bracket unset, a port-state event calls slot 3 alone.
    hook_double::reset();
    register_hooks(hook_double::table_without(1u << 12));
    EXPECT_EQ(trq::qvs_call_port_state_hook(0, &ps), 0);
    EXPECT_EQ(hook_double::calls().size(), 1u);
}

}  // namespace
