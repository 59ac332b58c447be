// The data path's start and stop: the start runs its table of steps in
// order, a failing step unwinds exactly the steps started before it (every
// resource back to what it was), the orderly stop runs the whole exit chain,
// and the assertion counter's two operations.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <hsw/qk_dpa_indirect.h>

#include "qk_datapath.h"
#include "platform/qk_platform_assert.h"
#include "pipeline/qk_stage.h"
#include "qk_binheap.h"
#include "security/qk_dfw.h"
#include "test_host.h"
#include "vmk/vmk.h"

namespace {

constexpr size_t MAX_ENTRIES = 64;
std::vector<std::string> g_calls;
size_t g_fail_step = MAX_ENTRIES;
// Whether flow ageing (its passes walk the port table) still ran once the
// port table's exit was over.
int g_ageing_after_ports = -1;

// Each step and each exit-chain entry of the module's tables, recorded and
// run; the step at g_fail_step fails instead of running.
template <size_t I>
uint32_t recorded_init()
{
    g_calls.push_back(std::string("init ") + qk_datapath_steps[I].name);
    if (I == g_fail_step)
        return 1;
    return qk_datapath_steps[I].init();
}

template <size_t I>
void recorded_exit()
{
    g_calls.push_back(std::string("exit ") + qk_datapath_exit_chain[I].name);
    qk_datapath_exit_chain[I].exit();
    if (std::string(qk_datapath_exit_chain[I].name) == "qk_porttable_exit")
        g_ageing_after_ports = (int)__atomic_load_n(&qk_vovad_dfw_aging_timer_running, __ATOMIC_ACQUIRE);
}

template <size_t... I>
std::vector<qk_datapath_step> recorded_steps(std::index_sequence<I...>)
{
    std::vector<qk_datapath_step> v{{qk_datapath_steps[I < qk_datapath_num_steps ? I : 0].name, recorded_init<I>,
                                     qk_datapath_steps[I < qk_datapath_num_steps ? I : 0].code}...};
    v.resize(qk_datapath_num_steps);
    return v;
}

template <size_t... I>
std::vector<qk_datapath_exit_entry> recorded_chain(std::index_sequence<I...>)
{
    std::vector<qk_datapath_exit_entry> v{
        {qk_datapath_exit_chain[I < qk_datapath_exit_chain_len ? I : 0].code,
         qk_datapath_exit_chain[I < qk_datapath_exit_chain_len ? I : 0].name,
         qk_datapath_exit_chain[I < qk_datapath_exit_chain_len ? I : 0].exit ? recorded_exit<I> : nullptr}...};
    v.resize(qk_datapath_exit_chain_len);
    return v;
}

// What exists of the host's objects: heaps, blocks of the module heap,
// locks, worlds, timers.
struct resources {
    uint32_t heaps, locks, worlds, timers;
    uint64_t module_blocks;
    bool operator==(const resources &) const = default;
};

resources now()
{
    vmk_HeapStats hs{};
    vmk_HeapGetStats(vmk_ModuleGetHeapID(vmk_ModuleCurrentID), &hs);
    return {hsw_heap_count(), hsw_lock_count(), hsw_world_count(), hsw_timer_count(), hs.blocks};
}

std::string describe(const resources &r)
{
    return "heaps " + std::to_string(r.heaps) + " locks " + std::to_string(r.locks) + " worlds " +
           std::to_string(r.worlds) + " timers " + std::to_string(r.timers) + " module blocks " +
           std::to_string(r.module_blocks);
}

// The loaded module's data path is stopped for each test, which starts it
// again through the tables it records, and started again afterwards for the
// module's unload.
struct DatapathStart : ::testing::Test {
    static hsw_test_host host;
    std::vector<qk_datapath_step> steps;
    std::vector<qk_datapath_exit_entry> chain;
    hsw_module_scope *scope = nullptr;

    static void SetUpTestSuite() { ASSERT_TRUE(host.start()); }
    static void TearDownTestSuite() { host.stop(); }

    void SetUp() override
    {
        ASSERT_TRUE(host.up());
        ASSERT_LE(qk_datapath_num_steps, MAX_ENTRIES);
        ASSERT_LE(qk_datapath_exit_chain_len, MAX_ENTRIES);
        scope = new hsw_module_scope(host.qssnet_id());
        ASSERT_EQ(qk_datapath_exit(), 0u);
        steps = recorded_steps(std::make_index_sequence<MAX_ENTRIES>());
        chain = recorded_chain(std::make_index_sequence<MAX_ENTRIES>());
        g_calls.clear();
        g_fail_step = MAX_ENTRIES;
    }

    void TearDown() override
    {
        EXPECT_EQ(qk_datapath_init(), 0u);
        delete scope;
    }

    uint32_t start()
    {
        return qk_datapath_run_init(steps.data(), steps.size(), chain.data(), chain.size());
    }
    uint32_t stop(uint32_t code)
    {
        return qk_datapath_run_exit(chain.data(), chain.size(), code);
    }

    static std::vector<std::string> exits(const std::vector<std::string> &calls)
    {
        std::vector<std::string> out;
        for (const std::string &c : calls)
            if (c.rfind("exit ", 0) == 0)
                out.push_back(c.substr(5));
        return out;
    }
};

hsw_test_host DatapathStart::host;

TEST_F(DatapathStart, RunsEveryStepInOrderAndTheOrderlyStopRunsTheWholeChain)
{
    resources before = now();
    ASSERT_EQ(start(), 0u);
    ASSERT_EQ(g_calls.size(), qk_datapath_num_steps);
    EXPECT_EQ(g_calls.front(), "init qk_scheduler_init");
    EXPECT_EQ(g_calls[1], "init qk_datapath_heap_init");
    EXPECT_EQ(g_calls.back(), "init qk_stun_policer_init");
    // The scheduler's start registers its stages.
    EXPECT_NE(qk_stage_func(QK_STAGE_INGRESS), nullptr);
    EXPECT_NE(qk_datapath_heap, nullptr);

    g_calls.clear();
    EXPECT_EQ(stop(0), 0u);
    std::vector<std::string> e = exits(g_calls);
    ASSERT_GE(e.size(), 3u);
    EXPECT_EQ(e.front(), "qk_ip_query_exit");
    EXPECT_EQ(e[e.size() - 2], "qk_datapath_heap_exit");
    EXPECT_EQ(e.back(), "qk_scheduler_exit");
    EXPECT_EQ(e.size(), qk_datapath_exit_chain_len - 2);  // all but the two empty entries
    EXPECT_EQ(qk_stage_func(QK_STAGE_INGRESS), nullptr);
    EXPECT_EQ(qk_datapath_heap, nullptr);
    EXPECT_EQ(qk_is_datapath_exiting, 0u);
    EXPECT_EQ(now(), before) << describe(before) << " / " << describe(now());
}

// With the distributed firewall on, its flow ageing stops before the port
// table that its passes walk is torn down.
TEST_F(DatapathStart, FlowAgeingStopsBeforeThePortTable)
{
    ASSERT_EQ(start(), 0u);
    ASSERT_EQ(qk_vovad_enable_dfw(), 0u);
    ASSERT_EQ(qk_vovad_dfw_aging_timer_running, 1u);
    g_ageing_after_ports = -1;
    EXPECT_EQ(stop(0), 0u);
    EXPECT_EQ(g_ageing_after_ports, 0) << "flow ageing outlived the port table";
}

TEST_F(DatapathStart, APortStageFailureUnwindsTheTablesBridgeDomainsCardAndHeap)
{
    g_fail_step = 10;  // qk_porttable_init
    ASSERT_STREQ(qk_datapath_steps[g_fail_step].name, "qk_porttable_init");
    EXPECT_EQ(start(), 1u);
    std::vector<std::string> want = {"qk_pixmtable_exit", "qk_destroy_hwbd",  "qk_port_orch_exit",
                                     "qk_bd_exit",        "qk_layer2_exit",   "qk_card_exit",
                                     "qk_vovad_dfw_exit", "qk_table_exit",    "qk_datapath_heap_exit",
                                     "qk_scheduler_exit"};
    EXPECT_EQ(exits(g_calls), want);
}

TEST_F(DatapathStart, ASchedulerFailureStopsOnlyTheScheduler)
{
    g_fail_step = 0;
    EXPECT_EQ(start(), 1u);
    EXPECT_EQ(exits(g_calls), std::vector<std::string>{"qk_scheduler_exit"});
}

TEST_F(DatapathStart, AnUnknownCodeStopsOnlyTheScheduler)
{
    ASSERT_EQ(start(), 0u);
    g_calls.clear();
    EXPECT_EQ(stop(45), 1u);
    EXPECT_EQ(exits(g_calls), std::vector<std::string>{"qk_scheduler_exit"});
    // Everything else is still up: the orderly stop takes it down.
    EXPECT_EQ(stop(0), 0u);
}

// A failure at any step leaves every host object as it was before the start.
TEST_F(DatapathStart, AFailureAtEachCheckedStepLeavesNothingBehind)
{
    for (size_t k = 0; k < qk_datapath_num_steps; k++) {
        if (qk_datapath_steps[k].code == 0)
            continue;  // its result is not checked
        SCOPED_TRACE(qk_datapath_steps[k].name);
        resources before = now();
        uint32_t asserts_before = 0, asserts_after = 0;
        qk_datapath_get_assert_cnt(0, &asserts_before);
        g_calls.clear();
        g_fail_step = k;
        EXPECT_EQ(start(), 1u);
        EXPECT_EQ(g_calls[k], std::string("init ") + qk_datapath_steps[k].name);
        EXPECT_EQ(g_calls.back(), "exit qk_scheduler_exit");
        EXPECT_EQ(now(), before) << describe(before) << " / " << describe(now());
        EXPECT_EQ(qk_datapath_heap, nullptr);
        qk_datapath_get_assert_cnt(0, &asserts_after);
        EXPECT_EQ(asserts_after, asserts_before) << "the unwinding stops nothing that did not start";
    }
}

}  // namespace
