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
#include "qs_fixture.h"
#include "platform/qk_kernel_log.h"
#include "platform/qk_platform_timer.h"
#include "platform/qk_platform_vmk.h"
#include "qssnet_module.h"
#include "vmk/vmk_fault.h"
#include "hostport/qk_hostport.h"
#include "portev/qk_port_bind.h"
#include "portev/qk_port_attach.h"
#include "switch/qk_switch_hooks.h"
#include "switchstate/qk_switch_state.h"
#include "vmk/vmk_hostlog.h"


// The host heaps the start creates, in order: the module's default heap, the
// platform services' page heap (step 5), the log, packet-log, port-log, port
// property, host property and table heaps of the platform module (step 6),
// then the infrastructure's
// (step 7). A start made to fail at a step has the host refuse that step's
// first heap.
constexpr uint32_t HEAPS_BEFORE_PAGE_HEAP = 1, HEAPS_BEFORE_LOG_HEAP = 2, HEAPS_BEFORE_INFRA = 8;

std::string hostlog_text()
{
    std::ifstream f(hsw_hostlog_path());
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

namespace {

class QssnetLifeCycle : public QssnetModule {
protected:
    uint32_t heaps_before = 0, queues_before = 0, logs_before = 0;

    void SetUp() override
    {
        QssnetModule::SetUp();
        heaps_before = hsw_heap_count();
        queues_before = hsw_timer_queue_count();
        logs_before = hsw_log_component_count();
    }

    void TearDown() override
    {
        // Later tests in this process load the module without these faults.
        hsw_fault_clear();
        QssnetModule::TearDown();
    }

    void expect_nothing_left()
    {
        EXPECT_EQ(qs_leftovers(id), "");
        EXPECT_EQ(hsw_heap_count(), heaps_before);
        EXPECT_EQ(hsw_timer_queue_count(), queues_before);
        EXPECT_EQ(hsw_log_component_count(), logs_before);
        EXPECT_EQ(hsw_chardev_count(id), 0u);
        EXPECT_EQ(hsw_module_use_count(id), 0);
        EXPECT_FALSE(trq_double().trq_log);
        EXPECT_FALSE(ctldev_double().l2_log);
        EXPECT_EQ(qk_timer_queue, VMK_INVALID_TIMER_QUEUE);
        EXPECT_EQ(qssnet_default_heap, VMK_INVALID_HEAP_ID);
        EXPECT_EQ(qk_mempool_heap, VMK_INVALID_HEAP_ID) << "the platform services are stopped";
    }
};

TEST_F(QssnetLifeCycle, LoadRegistersAndUnloadReleasesEverything)
{
    ASSERT_EQ(load(), 0);
    EXPECT_EQ(hsw_chardev_count(id), 1u);
    EXPECT_EQ(hsw_module_use_count(id), 0);
    EXPECT_NE(qssnet_default_heap, VMK_INVALID_HEAP_ID);
    EXPECT_EQ(vmk_ModuleGetHeapID(id), qssnet_default_heap);
    EXPECT_NE(qk_timer_queue, VMK_INVALID_TIMER_QUEUE);

    // The hooks went to trq with slot 0 empty and the module's slots set.
    ASSERT_TRUE(trq_double().hooks_registered);
    const qvs_switch_hooks_t &h = trq_double().hooks;
    EXPECT_EQ(h.registered, 0u);
    EXPECT_EQ(h.switch_state, &qvs_switch_state);
    EXPECT_EQ(h.mac_update, &qvs_portset_notify_up);
    EXPECT_EQ(h.packet_receive, &veth_recv);
    EXPECT_EQ(h.packetlist_receive, &qvs_packet_list_receive);
    EXPECT_EQ(h.event, &qssnet_async_event_hook);
    EXPECT_EQ(h.set_max_ports, &qvs_set_max_ports);
    EXPECT_NE(h.port_state, nullptr);

    // The log functions went to ctldev (1) and trq (2), last.
    ASSERT_TRUE(ctldev_double().l2_log);
    ASSERT_TRUE(trq_double().trq_log);
    EXPECT_EQ(ctldev_double().l2_reg.module, 1u);
    EXPECT_EQ(trq_double().trq_reg.module, 2u);
    EXPECT_EQ(trq_double().trq_reg.log_ts_sec, &log_ts_sec);
    EXPECT_EQ(trq_double().trq_reg.log_count_in_interval, &log_count_in_interval);
    ASSERT_NE(trq_double().trq_reg.print, nullptr);
    EXPECT_NE(trq_double().trq_reg.print(2, 1, "%s %d", "from trq", 7), nullptr);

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
    EXPECT_FALSE(trq_double().hooks_registered);
    EXPECT_EQ(mr::st().datapath_exit_calls, 1u);
    EXPECT_EQ(mr::st().enabled, 0u);
    expect_nothing_left();
}

struct step_case {
    const char *name;
    std::function<void()> arm;
    uint32_t datapath_exits;   // qk_datapath_exit calls of the unwinding
    uint32_t hook_unregisters;
    const char *logged = nullptr;   // the start's line naming the failed step
};

TEST_F(QssnetLifeCycle, FailureAtEachStepUnwindsFully)
{
    hsw_hostlog_open();
    const step_case cases[] = {
        {"default heap", [] { hsw_fault_arm("vmk_HeapCreate@qssnet", 1); }, 0, 0},
        {"timer queue", [] { hsw_fault_arm("vmk_TimerQueueCreate@qssnet", 1); }, 0, 0},
        {"platform module", [] { hsw_fault_arm_after("vmk_HeapCreate@qssnet", HEAPS_BEFORE_LOG_HEAP, 1); }, 0, 0,
         "qk_platform_module_init() failed"},
        {"infrastructure", [] { hsw_fault_arm_after("vmk_HeapCreate@qssnet", HEAPS_BEFORE_INFRA, 1); }, 0, 0,
         "infra_module_init() failed"},
        {"host log", [] { hsw_fault_arm("vmk_LogRegister@qssnet", 1); }, 0, 0},
        {"character device", [] { hsw_fault_arm("vmk_CharDevRegister@qssnet", 1); }, 0, 0},
        {"data path", [] { mr::st().datapath_init_result = 1; }, 0, 0},
        {"line card", [] { mr::st().max_ports_result = 2; }, 1, 0},
        {"switch hooks", [] { trq_double().hooks_registered = true; }, 1, 0},
        {"reboot handler", [] { hsw_fault_arm("vmk_ModuleRegisterRebootHandler@qssnet", 1); }, 1, 1},
    };
    for (const step_case &c : cases) {
        SCOPED_TRACE(c.name);
        hsw_fault_clear();
        mr::reset();
        qs_doubles_reset();
        trq_double().hooks_registered = false;
        trq_double().unregister_calls = 0;
        mr::st().datapath_exit_calls = 0;
        c.arm();
        size_t mark = hostlog_text().size();
        EXPECT_EQ(load(), -1);
        if (c.logged) {
            EXPECT_NE(hostlog_text().find(c.logged, mark), std::string::npos);
        }
        EXPECT_EQ(mr::st().datapath_exit_calls, c.datapath_exits);
        EXPECT_EQ(trq_double().unregister_calls, c.hook_unregisters);
        // The platform services started at step 5 are stopped again.
        expect_nothing_left();
        if (std::string(c.name) != "switch hooks") {
            EXPECT_FALSE(trq_double().hooks_registered);
        }
    }
}

// Platform services that do not start (their page heap refused) fail the
// load at the infrastructure, whose pools need that heap; the unwinding
// stops nothing that did not start and leaves nothing.
TEST_F(QssnetLifeCycle, PlatformServicesThatDoNotStartFailTheLoadAtTheInfrastructure)
{
    hsw_hostlog_open();
    log_ts_sec = 0;  // a fresh host-log window for the start's lines
    ASSERT_EQ(hsw_fault_arm_after("vmk_HeapCreate@qssnet", HEAPS_BEFORE_PAGE_HEAP, 1), VMK_OK);
    size_t before = hostlog_text().size();
    EXPECT_EQ(load(), -1);
    std::string log = hostlog_text().substr(before);
    EXPECT_NE(log.find("platform_module_init() failed"), std::string::npos) << log;
    EXPECT_NE(log.find("infra_module_init() failed"), std::string::npos) << log;
    expect_nothing_left();
}

TEST_F(QssnetLifeCycle, UnloadReportsATimerThatCouldNotBeStopped)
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

TEST_F(QssnetLoaded, ExitCodesWithoutAnEntryPointOnlyLog)
{
    for (uint32_t code : {3u, 4u, 6u, 7u, 8u, 15u, 100u}) {
        EXPECT_EQ(cbridge_do_exit(code), 1u) << code;
        EXPECT_EQ(mr::st().datapath_exit_calls, 0u);
        EXPECT_TRUE(trq_double().hooks_registered);
    }
    EXPECT_EQ(cbridge_do_exit(14), 1u);
    EXPECT_TRUE(trq_double().hooks_registered);
}

TEST_F(QssnetLoaded, DeviceCallsAndUseCount)
{
    int fd = hsw_dev_open("/vmfs/devices/char/vmkdriver/qssnet", O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(hsw_module_use_count(id), 1);

    // A command other than 0 is answered 0 and reaches no call handler.
    for (uint32_t cmd : {1u, 7u, 0xffffffffu}) {
        EXPECT_EQ(hsw_dev_ioctl(fd, cmd, 0x1234, nullptr, 0), 0) << cmd;
        EXPECT_EQ(hsw_dev_last_status(), (uint32_t)VMK_OK) << cmd;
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
    EXPECT_EQ(trq_double().portmap_asserts, 1u);
    req.version = 5;
    EXPECT_EQ(hsw_dev_call_req(fd, &req, nullptr, 0, nullptr, 0), 0);
    EXPECT_EQ(req.status, QK_DPA_STATUS_BAD_VERSION);

    EXPECT_EQ(hsw_dev_close(fd), 0);
    EXPECT_EQ(hsw_module_use_count(id), 0);
}

}  // namespace
