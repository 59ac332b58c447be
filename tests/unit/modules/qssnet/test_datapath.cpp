// The data path's start and stop: the start runs its table of steps in
// order, a failing step unwinds exactly the steps started before it (every
// resource back to what it was), the orderly stop runs the whole exit chain,
// and the assertion counter's two operations.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <hsw/qk_dpa_indirect.h>

#include "agent/qk_dpa_ops.h"
#include "bridge/qk_bd.h"
#include "hostdata/qk_host_data.h"
#include "hostport/qk_hostport_platform.h"
#include "leaf/qk_leaf_epg.h"
#include "overlay/qk_overlay.h"
#include "overlay/qk_vtep.h"
#include "platform/qk_platform_timer.h"
#include "porttable/qk_porttable.h"
#include "qk_datapath.h"
#include "platform/qk_platform_assert.h"
#include "pipeline/qk_stage.h"
#include "qk_binheap.h"
#include "security/qk_dfw.h"
#include "test_host.h"
#include "vmk/vmk.h"
#include "workers/qk_seg_worker.h"

namespace {

constexpr size_t MAX_ENTRIES = 64;
std::vector<std::string> g_calls;
size_t g_fail_step = MAX_ENTRIES;
// Whether flow ageing (its passes walk the port table) still ran once the
// port table's exit was over.
int g_ageing_after_ports = -1;
// The segment workers running after each exit-chain entry.
std::vector<uint32_t> g_workers_after;
// Run right after the exit-chain entry named g_probe_entry; g_entry_begun is
// set as it begins.
std::string g_probe_entry;
void (*g_probe)() = nullptr;
uint32_t g_entry_begun;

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
    bool probed = g_probe && g_probe_entry == qk_datapath_exit_chain[I].name;
    if (probed)
        __atomic_store_n(&g_entry_begun, 1u, __ATOMIC_RELEASE);
    qk_datapath_exit_chain[I].exit();
    if (std::string(qk_datapath_exit_chain[I].name) == "qk_porttable_exit")
        g_ageing_after_ports = (int)__atomic_load_n(&qk_vovad_dfw_aging_timer_running, __ATOMIC_ACQUIRE);
    g_workers_after.push_back(qk_seg_thread_count());
    if (probed)
        g_probe();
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

// Every row of the operation table reaches a handler in a started data path.
TEST_F(DatapathStart, EveryRowOfTheOperationTableHasItsHandler)
{
    ASSERT_EQ(start(), 0u);
    std::vector<std::string> missing;
    uint32_t rows = 0;
    for (uint32_t op = 0; op < QK_DPA_OP_TABLE_ROWS - 1; op++) {
        if (qk_dpa_op_mode(op) == 0)
            continue;
        rows++;
        if (!qk_dpa_op_table_lookup(op))
            missing.push_back(std::to_string(op) + " " + qk_dpa_op_name(op));
    }
    EXPECT_EQ(rows, 954u);
    EXPECT_EQ(missing, std::vector<std::string>{});
    const qk_dpa_op_impl *bh = qk_dpa_op_table_lookup(1080);
    ASSERT_NE(bh, nullptr);
    EXPECT_EQ(bh->fn_key(0), 0xffffffffu) << "no self test in this build";
    EXPECT_EQ(stop(0), 0u);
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

// The segment workers run frames through the tables the chain frees: they
// have stopped once its first entry is over.
TEST_F(DatapathStart, SegmentWorkersStopBeforeTheTablesTheyRead)
{
    ASSERT_EQ(start(), 0u);
    if (qk_seg_thread_count() == 0)
        GTEST_SKIP() << "fewer than two CPUs: no segment workers";
    g_workers_after.clear();
    EXPECT_EQ(stop(0), 0u);
    ASSERT_FALSE(g_workers_after.empty());
    EXPECT_EQ(g_workers_after.front(), 0u) << "the workers outlived " << qk_datapath_exit_chain[0].name;
}

// A request on the helper world ahead of a subsystem's requests, so that
// they are still queued when the stop reaches that subsystem's entry. It
// lets the helper world go once that entry is over or, where the entry waits
// for them as it must, half a second after the entry began.
uint32_t g_blocker_in, g_blocker_release, g_blocker_done;

void blocker(void *)
{
    __atomic_store_n(&g_blocker_in, 1u, __ATOMIC_RELEASE);
    auto deadline = std::chrono::steady_clock::time_point::max();
    while (!__atomic_load_n(&g_blocker_release, __ATOMIC_ACQUIRE)) {
        if (deadline == std::chrono::steady_clock::time_point::max() &&
            __atomic_load_n(&g_entry_begun, __ATOMIC_ACQUIRE))
            deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        vmk_WorldSleep(1000);  // gives up its CPU to the timers
    }
    __atomic_store_n(&g_blocker_done, 1u, __ATOMIC_RELEASE);
}

bool wait_for(uint32_t (*value)(), uint32_t at_least)
{
    for (int i = 0; i < 30000; i++) {
        if (value() >= at_least)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

uint32_t (*g_pending)();
uint32_t g_pending_after = 0xFFFFFFFF;

void probe_pending()
{
    g_pending_after = g_pending();
    __atomic_store_n(&g_blocker_release, 1u, __ATOMIC_RELEASE);
}

uint32_t ld(const uint32_t *v)
{
    return __atomic_load_n(v, __ATOMIC_ACQUIRE);
}

const uint8_t g_filter_mac[6] = {0x00, 0x50, 0x56, 0x01, 0x02, 0x03};

// Requests a subsystem hands to the helper world (its timer's ticks, the
// host-data and receive-filter requests of the port events) read its lists
// and the tables: its entry in the chain waits until none is left, queued or
// running. Each case queues only the requests it checks, so that no other
// subsystem's wait covers them; the MAC-move ticks, whose wait comes first,
// are stopped where a later entry is checked.
TEST_F(DatapathStart, HelperRequestsEndBeforeTheirEntryInTheChainIsOver)
{
    struct request_case {
        const char *entry;
        void (*arm)();    // before the blocker
        void (*queue)();  // behind it; none: the timer queues its ticks
        uint32_t (*pending)();
    };
    static const auto stop_mac_move = [] {
        qk_stop_mac_move_timer_if_needed();
        ASSERT_TRUE(wait_for([] { return (uint32_t)(ld(&qk_mac_move_passes) == 0); }, 1));
    };
    const request_case cases[] = {
        {"qk_ip_query_exit", [] {},
         [] {
             ASSERT_EQ(qkplatform_read_and_process_host_data(), 0);
             ASSERT_EQ(qkplatform_update_host_data(), 0);
         },
         qk_host_data_pending},
        {"qk_ip_query_exit", [] {},
         [] { ASSERT_EQ(qk_platform_set_or_clear_netqueue_filter(3, 20, g_filter_mac, 1), 0); },
         qk_netqueue_filter_pending},
        {"qk_lisp_exit", [] { qk_lisp_igmp_join_start(qk_vlan_to_hwbd(1)); }, nullptr,
         [] { return ld(&qk_vxlan_igmp_join_passes); }},
        {"qk_port_mac_move_exit", [] {}, nullptr, [] { return ld(&qk_mac_move_passes); }},
        {"qk_porttable_exit", stop_mac_move, nullptr, [] { return ld(&qk_vovad_epp_igmp_join_passes); }},
    };
    for (const request_case &c : cases) {
        SCOPED_TRACE(c.entry);
        ASSERT_EQ(start(), 0u);
        c.arm();
        g_blocker_in = g_blocker_release = g_blocker_done = g_entry_begun = 0;
        ASSERT_EQ(qk_platform_submit_helper_request(blocker, nullptr, "test"), 0);
        ASSERT_TRUE(wait_for([] { return ld(&g_blocker_in); }, 1));
        if (c.queue)
            c.queue();
        ASSERT_TRUE(wait_for(c.pending, 1)) << "nothing was queued";
        g_probe_entry = c.entry;
        g_pending = c.pending;
        g_pending_after = 0xFFFFFFFF;
        g_probe = probe_pending;
        EXPECT_EQ(stop(0), 0u);
        g_probe = nullptr;
        __atomic_store_n(&g_blocker_release, 1u, __ATOMIC_RELEASE);
        ASSERT_TRUE(wait_for([] { return ld(&g_blocker_done); }, 1));
        EXPECT_EQ(g_pending_after, 0u) << "a request outlived its subsystem's entry";
    }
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
