// Module life cycle: start-up in order, unwinding from every failing step,
// orderly unload, the exit function's codes, and the character device.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sstream>

#include <hsw/hsw_version.h>
#include <hsw/qk_dpa_indirect.h>

#include "hsw_dev.h"
#include "mr_fixture.h"
#include "platform/qk_kernel_log.h"
#include "platform/qk_platform_timer.h"
#include "portmap/qk_port_tables.h"
#include "switch/qk_switch_hooks.h"
#include "vmk/vmk_hostlog.h"

uint32_t cbridge_do_exit(uint32_t code);

// Steps 5 to 7 fail on a test's demand (the symbols are wrapped at link time).
namespace {
int fail_vmk_init, fail_platform_module, fail_infra;
int vmk_exit_calls, infra_exit_calls;
}  // namespace

extern "C" int __real__Z20qk_platform_vmk_initv(void);
extern "C" int __wrap__Z20qk_platform_vmk_initv(void)
{
    if (fail_vmk_init == 1)
        return -1;
    int rc = __real__Z20qk_platform_vmk_initv();
    return fail_vmk_init == 2 ? -1 : rc;  // 2: started, but reported as failed
}
extern "C" void __real__Z20qk_platform_vmk_exitv(void);
extern "C" void __wrap__Z20qk_platform_vmk_exitv(void)
{
    vmk_exit_calls++;
    __real__Z20qk_platform_vmk_exitv();
}
extern "C" int __real__Z23qk_platform_module_initv(void);
extern "C" int __wrap__Z23qk_platform_module_initv(void)
{
    return fail_platform_module ? -1 : __real__Z23qk_platform_module_initv();
}
extern "C" uint32_t __real__Z17infra_module_initv(void);
extern "C" uint32_t __wrap__Z17infra_module_initv(void)
{
    return fail_infra ? 1u : __real__Z17infra_module_initv();
}
extern "C" void __real__Z17infra_module_exitv(void);
extern "C" void __wrap__Z17infra_module_exitv(void)
{
    infra_exit_calls++;
    __real__Z17infra_module_exitv();
}

namespace {

class MainroadLifeCycle : public MainroadModule {
protected:
    uint32_t heaps_before = 0, queues_before = 0, logs_before = 0;

    void SetUp() override
    {
        MainroadModule::SetUp();
        fail_vmk_init = fail_platform_module = fail_infra = 0;
        vmk_exit_calls = infra_exit_calls = 0;
        heaps_before = hsw_heap_count();
        queues_before = hsw_timer_queue_count();
        logs_before = hsw_log_component_count();
    }

    void TearDown() override
    {
        // Later tests in this process load the module without these faults.
        fail_vmk_init = fail_platform_module = fail_infra = 0;
        MainroadModule::TearDown();
    }

    void expect_nothing_left()
    {
        EXPECT_EQ(mr_leftovers(id), "");
        EXPECT_EQ(hsw_heap_count(), heaps_before);
        EXPECT_EQ(hsw_timer_queue_count(), queues_before);
        EXPECT_EQ(hsw_log_component_count(), logs_before);
        EXPECT_EQ(hsw_chardev_count(id), 0u);
        EXPECT_EQ(hsw_module_use_count(id), 0);
        EXPECT_FALSE(mrt::st().trq_log);
        EXPECT_FALSE(mrt::st().l2_log);
        EXPECT_EQ(qk_timer_queue, VMK_INVALID_TIMER_QUEUE);
        EXPECT_EQ(qssnet_default_heap, VMK_INVALID_HEAP_ID);
    }
};

TEST_F(MainroadLifeCycle, LoadRegistersAndUnloadReleasesEverything)
{
    ASSERT_EQ(load(), 0);
    EXPECT_EQ(hsw_chardev_count(id), 1u);
    EXPECT_EQ(hsw_module_use_count(id), 0);
    EXPECT_NE(qssnet_default_heap, VMK_INVALID_HEAP_ID);
    EXPECT_EQ(vmk_ModuleGetHeapID(id), qssnet_default_heap);
    EXPECT_NE(qk_timer_queue, VMK_INVALID_TIMER_QUEUE);

    // The hooks went to trq with slot 0 empty and the main-road slots set.
    ASSERT_TRUE(mrt::st().hooks_registered);
    const qvs_switch_hooks_t &h = mrt::st().hooks;
    EXPECT_EQ(h.registered, 0u);
    EXPECT_EQ(h.switch_state, &qvs_switch_state);
    EXPECT_EQ(h.mac_update, &qvs_portset_notify_up);
    EXPECT_EQ(h.packet_receive, &veth_recv);
    EXPECT_EQ(h.packetlist_receive, &qvs_packet_list_receive);
    EXPECT_EQ(h.event, &qssnet_async_event_hook);
    EXPECT_EQ(h.set_max_ports, &qvs_set_max_ports);
    EXPECT_NE(h.port_state, nullptr);

    // The log functions went to ctldev (1) and trq (2), last.
    ASSERT_TRUE(mrt::st().l2_log);
    ASSERT_TRUE(mrt::st().trq_log);
    EXPECT_EQ(mrt::st().l2_reg.module, 1u);
    EXPECT_EQ(mrt::st().trq_reg.module, 2u);
    EXPECT_EQ(mrt::st().trq_reg.log_ts_sec, &log_ts_sec);
    EXPECT_EQ(mrt::st().trq_reg.log_count_in_interval, &log_count_in_interval);
    ASSERT_NE(mrt::st().trq_reg.print, nullptr);
    EXPECT_NE(mrt::st().trq_reg.print(2, 1, "%s %d", "from trq", 7), nullptr);

    // The card, the tables and the line card.
    EXPECT_EQ(mr::st().datapath_init_calls, 1u);
    EXPECT_EQ(mr::st().enabled, 1u);
    EXPECT_EQ(mr::st().max_phys, 32u);
    EXPECT_EQ(mr::st().max_veth, 990u);
    EXPECT_EQ(mr::st().dp_init_state, 1u);
    EXPECT_EQ(mr::st().version, HSW_RELEASE_VERSION);
    for (uint32_t s : {0u, 500u, 989u}) {
        EXPECT_EQ(qk_veth_entry(s)->hdr.in_use, 1u);
        EXPECT_EQ(qk_veth_entry(s)->hdr.ltl, 50 + s);
        EXPECT_EQ(qk_veth_entry(s)->enabled, QK_VETH_NOT_ENABLED);
        EXPECT_TRUE(mr::st().ports[50 + s].valid);
    }
    EXPECT_EQ(qk_phys_port_table[0].speed, 1000u);
    EXPECT_EQ(qk_phys_port_table[31].dv_port, -1);
    EXPECT_EQ(qk_veth_ctldev_table[0].vlan, 3969u);
    EXPECT_EQ(qk_veth_ctldev_table[3].vlan, 3968u);
    EXPECT_EQ(qk_veth_ctldev_table[5].vlan, 0u);
    EXPECT_EQ(qk_veth_ctldev_table[8].vlan, 3971u);
    EXPECT_EQ(qk_veth_ctldev_table[8].fixed_ltl, 16u);
    EXPECT_EQ(qk_veth_ctldev_table[4].hdr.attached, 1u);

    unload();
    EXPECT_FALSE(mrt::st().hooks_registered);
    EXPECT_EQ(mr::st().datapath_exit_calls, 1u);
    EXPECT_EQ(mr::st().enabled, 0u);
    EXPECT_EQ(vmk_exit_calls, 1);
    expect_nothing_left();
}

struct step_case {
    const char *name;
    std::function<void()> arm;
    uint32_t datapath_exits;   // qk_datapath_exit calls of the unwinding
    uint32_t hook_unregisters;
};

TEST_F(MainroadLifeCycle, FailureAtEachStepUnwindsFully)
{
    const step_case cases[] = {
        {"default heap", [] { hsw_fault_arm("vmk_HeapCreate@qssnet", 1); }, 0, 0},
        {"timer queue", [] { hsw_fault_arm("vmk_TimerQueueCreate@qssnet", 1); }, 0, 0},
        {"platform module", [] { fail_platform_module = 1; }, 0, 0},
        {"infrastructure", [] { fail_infra = 1; }, 0, 0},
        {"host log", [] { hsw_fault_arm("vmk_LogRegister@qssnet", 1); }, 0, 0},
        {"character device", [] { hsw_fault_arm("vmk_CharDevRegister@qssnet", 1); }, 0, 0},
        {"data path", [] { mr::st().datapath_init_result = 1; }, 0, 0},
        {"line card", [] { mr::st().max_ports_result = 2; }, 1, 0},
        {"switch hooks", [] { mrt::st().hooks_registered = true; }, 1, 0},
        {"reboot handler", [] { hsw_fault_arm("vmk_ModuleRegisterRebootHandler@qssnet", 1); }, 1, 1},
    };
    for (const step_case &c : cases) {
        SCOPED_TRACE(c.name);
        hsw_fault_clear();
        mr::reset();
        mrt::reset();
        mrt::st().hooks_registered = false;
        mrt::st().unregister_calls = 0;
        mr::st().datapath_exit_calls = 0;
        fail_platform_module = fail_infra = 0;
        vmk_exit_calls = 0;
        c.arm();
        EXPECT_EQ(load(), -1);
        EXPECT_EQ(mr::st().datapath_exit_calls, c.datapath_exits);
        EXPECT_EQ(mrt::st().unregister_calls, c.hook_unregisters);
        // The platform services started at step 5 are stopped again.
        EXPECT_EQ(vmk_exit_calls, std::string(c.name) == "default heap" || std::string(c.name) == "timer queue" ? 0 : 1);
        expect_nothing_left();
        if (std::string(c.name) != "switch hooks") {
            EXPECT_FALSE(mrt::st().hooks_registered);
        }
    }
}

TEST_F(MainroadLifeCycle, PlatformServicesFailureAloneDoesNotStopTheLoad)
{
    fail_vmk_init = 2;
    ASSERT_EQ(load(), 0);
    unload();
    // Orderly unload always stops the platform services.
    EXPECT_EQ(vmk_exit_calls, 1);
    expect_nothing_left();

    // On the failure path of start-up they are not stopped when they did not
    // start (here the pools of the infrastructure start then fail without
    // their page heap).
    vmk_exit_calls = 0;
    fail_vmk_init = 1;
    EXPECT_EQ(load(), -1);
    EXPECT_EQ(vmk_exit_calls, 0);
    expect_nothing_left();
}

TEST_F(MainroadLifeCycle, UnloadReportsATimerThatCouldNotBeStopped)
{
    hsw_hostlog_open();
    ASSERT_EQ(load(), 0);
    mr::st().uplink_timer_stuck = true;
    log_ts_sec = 0;  // a fresh host-log window for the unload's lines
    size_t before = 0;
    {
        std::ifstream f(hsw_hostlog_path());
        std::stringstream ss;
        ss << f.rdbuf();
        before = ss.str().size();
    }
    unload();
    std::ifstream f(hsw_hostlog_path());
    std::stringstream ss;
    ss << f.rdbuf();
    std::string log = ss.str().substr(before);
    EXPECT_NE(log.find("PLFMESX_INTERNAL_ERR qssnet_exit_module: Could not stop timer: uplink_timer"),
              std::string::npos)
        << log;
    expect_nothing_left();
}

TEST_F(MainroadLoaded, ExitCodesWithoutAnEntryPointOnlyLog)
{
    for (uint32_t code : {3u, 4u, 6u, 7u, 8u, 15u, 100u}) {
        EXPECT_EQ(cbridge_do_exit(code), 1u) << code;
        EXPECT_EQ(mr::st().datapath_exit_calls, 0u);
        EXPECT_TRUE(mrt::st().hooks_registered);
    }
    EXPECT_EQ(cbridge_do_exit(14), 1u);
    EXPECT_TRUE(mrt::st().hooks_registered);
}

TEST_F(MainroadLoaded, DeviceCallsAndUseCount)
{
    int fd = hsw_dev_open("/vmfs/devices/char/vmkdriver/qssnet", O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(hsw_module_use_count(id), 1);

    // A command other than 0 is not supported and reaches no call handler.
    for (uint32_t cmd : {1u, 7u, 0xffffffffu}) {
        EXPECT_EQ(hsw_dev_ioctl(fd, cmd, 0x1234, nullptr, 0), -1) << cmd;
        EXPECT_EQ(hsw_dev_last_status(), (uint32_t)VMK_NOT_SUPPORTED) << cmd;
    }
    EXPECT_EQ(mr::st().calls.load(), 0u);

    // Command 0: the request's token reaches the call handler, whose status
    // comes back in the request.
    qk_dpa_indirect_req req{};
    req.opcode = 63;
    req.version = QK_DPA_VERSION;
    req.status = 99;
    EXPECT_EQ(hsw_dev_call_req(fd, &req, nullptr, 0, nullptr, 0), 0);
    EXPECT_EQ(req.status, QK_DPA_STATUS_OK);
    EXPECT_EQ(mr::st().calls.load(), 1u);
    EXPECT_EQ(mrt::st().portmap_asserts, 1u);
    req.version = 5;
    EXPECT_EQ(hsw_dev_call_req(fd, &req, nullptr, 0, nullptr, 0), 0);
    EXPECT_EQ(req.status, QK_DPA_STATUS_BAD_VERSION);

    EXPECT_EQ(hsw_dev_close(fd), 0);
    EXPECT_EQ(hsw_module_use_count(id), 0);
}

}  // namespace
