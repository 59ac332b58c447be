// MAC move announcements on the virtual clock: each call of the tick helper is
// one second. The sender is the control-frame double (its frames are checked
// with the control-frame builder's own tests).
#include <algorithm>
#include <tuple>
#include <vector>

#include "ctlframes_double.h"
#include "platform/qk_platform_timer.h"
#include "platform/qk_platform_vmk.h"
#include "qk_list.h"
#include "qk_mempool.h"

#include "pt_fixture.h"

using namespace pt;

namespace {

struct sent {
    uint32_t tick, ltl, vlan, flag;
};
std::vector<sent> g_sent;
uint32_t g_tick;

class MacMove : public PortTable {
  protected:
    void SetUp() override
    {
        PortTable::SetUp();
        qk_platform_vmk_init();
        qk_mempool_init();
        ASSERT_EQ(qk_int32_list_init(), 0);
        g_sent.clear();
        g_tick = 0;
        hsw_ctl_frames() = {};
        hsw_ctl_frames().on_send = [](const hsw_ctl_sent &s) {
            if (s.sender == hsw_ctl_sender::mac_move)
                g_sent.push_back({g_tick, s.ltl, s.vlan, s.host_tag});
        };
        qk_mac_move_interval = 5;
        qk_mac_move_max_count = 5;
        ASSERT_EQ(qk_port_mac_move_init(), 0u);
    }
    void TearDown() override
    {
        qk_port_mac_move_exit();
        qk_int32_list_exit();
        qk_mempool_exit(1);
        qk_platform_vmk_exit();
        PortTable::TearDown();
    }
    static void ticks(uint32_t n)
    {
        static int token;
        for (uint32_t i = 0; i < n; i++) {
            g_tick++;
            qk_port_mac_move_timer_helper(&token);
        }
    }
    static std::vector<uint32_t> ticks_of(uint32_t ltl)
    {
        std::vector<uint32_t> t;
        for (const sent &s : g_sent)
            if (s.ltl == ltl)
                t.push_back(s.tick);
        return t;
    }
};

}  // namespace

TEST_F(MacMove, BurstScheduleNormalImmediateAndLeafInterval)
{
    struct {
        uint32_t interval;
        uint32_t immediate;
        std::vector<uint32_t> want;
    } cases[] = {
        {5, 0, {6, 11, 16, 21, 26}},
        {5, 1, {1, 6, 11, 16, 21, 26}},
        {2, 0, {3, 5, 7, 9, 11}},
        {2, 1, {1, 3, 5, 7, 9, 11}},
    };
    create(80, QK_PORT_TYPE_VIRT);
    for (const auto &c : cases) {
        g_sent.clear();
        g_tick = 0;
        hsw_ctl_frames() = {};
        hsw_ctl_frames().on_send = [](const hsw_ctl_sent &s) {
            if (s.sender == hsw_ctl_sender::mac_move)
                g_sent.push_back({g_tick, s.ltl, s.vlan, s.host_tag});
        };
        qk_set_mac_move_interval(c.interval);
        qk_port_mac_move_start(80, c.immediate);
        ticks(40);
        EXPECT_EQ(ticks_of(80), c.want) << "interval " << c.interval << " immediate " << c.immediate;
        EXPECT_EQ(qk_int32_list_find(&qk_mac_move_port_list, 80), 0);
    }
}

TEST_F(MacMove, RestartCancelAndVanishedPorts)
{
    create(80, QK_PORT_TYPE_VIRT);
    create(81, QK_PORT_TYPE_VIRT);
    qk_port_mac_move_start(80, 0);
    ticks(4);
    qk_port_mac_move_start(80, 0);  // restarts count and wait
    ticks(40);
    EXPECT_EQ(ticks_of(80), (std::vector<uint32_t>{10, 15, 20, 25, 30}));

    // Cancel removes the port; an absent LTL only has its counters zeroed.
    g_sent.clear();
    qk_port_mac_move_start(80, 1);
    qk_port_mac_move_cancel(80);
    qk_port_mac_move_cancel(81);
    EXPECT_EQ(entry(80)->mac_move_count, 0);
    ticks(10);
    EXPECT_TRUE(g_sent.empty());

    // Learning disabled: counts down, sends nothing.
    entry(81)->automac_learning_disable = 1;
    qk_port_mac_move_start(81, 1);
    ticks(3);
    EXPECT_TRUE(g_sent.empty());
    EXPECT_EQ(qk_int32_list_find(&qk_mac_move_port_list, 81), 1);
    EXPECT_EQ(entry(81)->mac_move_count, 5);

    // Before init or for a missing port nothing is listed.
    qk_port_mac_move_start(300, 0);
    EXPECT_EQ(qk_int32_list_find(&qk_mac_move_port_list, 300), 0);
}

TEST_F(MacMove, TrunkSendsOnEachForwardedVlanAccessUntagged)
{
    create(90, QK_PORT_TYPE_VIRT);
    trunk(90);
    for (uint16_t v : {10, 20, 4095})
        ASSERT_EQ(cbl(90 | QK_PORT_KEY_PRIV, v, 1), 0u);
    entry(90)->hw_vlan_rx = 1;
    create(91, QK_PORT_TYPE_VIRT);
    qk_port_mac_move_start(90, 1);
    qk_port_mac_move_start(91, 1);
    ticks(1);
    std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> got;
    for (const sent &s : g_sent)
        got.emplace_back(s.ltl, s.vlan, s.flag);
    std::vector<uint32_t> trunk_vlans;
    for (auto &[ltl, vlan, flag] : got)
        if (ltl == 90) {
            trunk_vlans.push_back(vlan);
            EXPECT_EQ(flag, 1u);
        }
    EXPECT_EQ(trunk_vlans, (std::vector<uint32_t>{10, 20, 4095}));
    EXPECT_EQ(std::count(got.begin(), got.end(), std::make_tuple(91u, 0u, 0u)), 1);
}

// Without a timer queue the start of init fails; the announcer stays marked
// running, so a later start, even with the queue up, starts no timer.
TEST_F(MacMove, FailedTimerStartIsNotRetried)
{
    if (qk_mac_move_timer != 0)
        GTEST_SKIP() << "the timer queue is up in this process";
    EXPECT_EQ(qk_mac_move_timer_running, 1u);
    vmk_TimerQueueCreateProps p{};
    p.moduleID = qk_platform_get_module_id();
    p.heapID = vmk_ModuleGetHeapID(p.moduleID);
    vmk_NameInitialize(&p.name, QK_PLATFORM_TIMER_QUEUE_NAME);
    ASSERT_EQ(vmk_TimerQueueCreate(&p, &qk_timer_queue), VMK_OK);
    create(80, QK_PORT_TYPE_VIRT);
    qk_port_mac_move_start(80, 0);
    EXPECT_EQ(qk_mac_move_timer, 0u);
    EXPECT_EQ(qk_int32_list_find(&qk_mac_move_port_list, 80), 1);
    qk_port_mac_move_exit();
    vmk_TimerQueueDestroy(qk_timer_queue);
    qk_timer_queue = VMK_INVALID_TIMER_QUEUE;
    ASSERT_EQ(qk_port_mac_move_init(), 0u);
}

// The tick sends the batch of secured MACs while the agent's request is
// pending, once a tick, and not otherwise (also with no port listed).
TEST_F(MacMove, TickSendsTheRequestedSecuredMacBatch)
{
    static uint32_t requested, batches;
    requested = 0;
    batches = 0;
    qk_porttable_ops.secured_macs_requested = []() -> uint32_t { return requested; };
    qk_porttable_ops.send_batched_smac_new_learn_notif = []() -> uint32_t {
        batches++;
        requested = 0;
        return 0;
    };
    ticks(2);
    EXPECT_EQ(batches, 0u);
    requested = 1;
    ticks(3);
    EXPECT_EQ(batches, 1u);
    create(80, QK_PORT_TYPE_VIRT);
    qk_port_mac_move_start(80, 1);
    requested = 1;
    ticks(1);
    EXPECT_EQ(batches, 2u);
}
