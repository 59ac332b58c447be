// The infrastructure start: its steps run in order, and a failure at any
// step unwinds exactly the steps before it, leaving nothing behind.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "bridge/qk_l2mcast.h"
#include "platform/qk_infra.h"
#include "platform/qk_pktlog.h"
#include "qk_platform_module.h"
#include "platform/qk_platform_vmk.h"
#include "platform_test_env.h"
#include "qk_fsm.h"
#include "qk_heap.h"
#include "qk_list.h"
#include "qk_mempool.h"
#include "vmk/vmk_fault.h"

static int env = (test_env_register(false), 0);

// The start's steps, recorded: each init and exit is noted, and the step
// named in fail_step fails, either at once or (fail_real) inside the real
// init with the host's allocations refused.
static std::vector<std::string> calls;
static std::string fail_step;
static bool fail_real = false;
static bool fail_real_failed = false;

struct real_fault_scope {
    bool on;
    explicit real_fault_scope(const char *name) : on(fail_real && fail_step == name)
    {
        if (on)
            for (const char *fn : {"vmk_HeapCreate", "vmk_HeapAlloc", "vmk_SpinlockCreate"})
                hsw_fault_arm(fn, 100000);
    }
    ~real_fault_scope()
    {
        if (on)
            hsw_fault_clear();
    }
};

namespace {

struct step {
    const char *init;
    const char *exit;  // null: the step has no exit
    uint32_t code;     // failure code of the step
};

const step steps[] = {
    {"qk_cbuf_init", "qk_cbuf_exit", 1},
    {"qk_log_init", "qk_log_exit", 2},
    {"qk_portlog_init", nullptr, 14},
    {"qk_pktlog_init", "qk_pktlog_exit", 3},
    {"qk_heap_init", "qk_heap_exit", 4},
    {"qk_mempool_init", "qk_mempool_exit", 5},
    {"qk_int32_list_init", "qk_int32_list_exit", 6},
    {"qk_vlan_bm_init", "qk_vlan_bm_exit", 7},
    {"qk_list_init", "qk_list_exit", 8},
    {"qk_fsm_init", "qk_fsm_exit", 12},
    {"qk_char_list_init", "qk_char_list_exit", 13},
};
constexpr size_t nsteps = sizeof(steps) / sizeof(steps[0]);

template <size_t I> uint32_t recorded_init()
{
    const char *name = qk_infra_steps[I].name;
    calls.push_back(name);
    if (fail_step == name && !fail_real)
        return 1;
    real_fault_scope scope(name);
    uint32_t r = qk_infra_steps[I].init();
    if (scope.on && r != 0)
        fail_real_failed = true;
    return r;
}

template <size_t I> void recorded_exit()
{
    calls.push_back(steps[I].exit);
    qk_infra_steps[I].exit();
}

template <size_t... I> std::vector<qk_infra_step> recorded(std::index_sequence<I...>)
{
    return {{qk_infra_steps[I].name, recorded_init<I>, qk_infra_steps[I].exit ? recorded_exit<I> : nullptr,
             qk_infra_steps[I].code}...};
}

const std::vector<qk_infra_step> &recorded_steps()
{
    static const std::vector<qk_infra_step> v = recorded(std::make_index_sequence<nsteps>());
    return v;
}

uint32_t start()
{
    return qk_infra_run_init(recorded_steps().data(), recorded_steps().size());
}

uint32_t unwind(uint32_t code)
{
    return qk_infra_run_exit(recorded_steps().data(), recorded_steps().size(), code);
}

// The inits of steps 0..n (n the failing one, or past the last).
std::vector<std::string> inits(size_t n)
{
    std::vector<std::string> v;
    for (size_t i = 0; i <= n && i < nsteps; i++)
        v.push_back(steps[i].init);
    return v;
}

// The exits of the steps before step n, newest first.
std::vector<std::string> exits_before(size_t n)
{
    std::vector<std::string> v;
    for (size_t i = n < nsteps ? n : nsteps; i-- > 0;)
        if (steps[i].exit)
            v.push_back(steps[i].exit);
    return v;
}

// A start failing at step n: its inits, then the unwinding.
std::vector<std::string> expected(size_t n)
{
    std::vector<std::string> v = inits(n);
    for (const auto &e : exits_before(n))
        v.push_back(e);
    return v;
}

TEST(InfraSteps, TheTableIsTheStartsOrder)
{
    ASSERT_EQ(qk_infra_num_steps, nsteps);
    for (size_t i = 0; i < nsteps; i++) {
        EXPECT_STREQ(qk_infra_steps[i].name, steps[i].init);
        EXPECT_EQ(qk_infra_steps[i].exit != nullptr, steps[i].exit != nullptr) << steps[i].init;
        EXPECT_EQ(qk_infra_steps[i].code, steps[i].code) << steps[i].init;
    }
}

struct InfraTest : ::testing::Test {
    uint32_t heaps = 0, locks = 0;
    int64_t lists = 0;
    void SetUp() override
    {
        ASSERT_EQ(qk_platform_vmk_init(), 0);
        ASSERT_EQ(qk_platform_module_init(), 0);
        heaps = hsw_heap_count();
        locks = hsw_lock_count();
        calls.clear();
        fail_step.clear();
        fail_real = false;
        fail_real_failed = false;
    }
    void TearDown() override
    {
        fail_step.clear();
        hsw_fault_clear();
        qk_platform_module_exit();
        qk_platform_vmk_exit();
    }
    // Nothing the start made is left: no host heap, no lock, no heap of the
    // utility library.
    void nothing_left()
    {
        EXPECT_EQ(hsw_heap_count(), heaps);
        EXPECT_EQ(hsw_lock_count(), locks);
        EXPECT_EQ(qk_heap_infra(), nullptr);
        EXPECT_EQ(qk_heap_find_next(nullptr), nullptr);
    }
};

}  // namespace

TEST_F(InfraTest, OrderlyStartAndStop)
{
    ASSERT_EQ(start(), 0u);
    EXPECT_EQ(calls, inits(nsteps));
    EXPECT_NE(qk_heap_infra(), nullptr);
    EXPECT_EQ(qk_log.initialised, 1u);
    EXPECT_EQ(qk_pktlog_capture_size(), 88u);
    calls.clear();
    EXPECT_EQ(unwind(0), 0u);
    EXPECT_EQ(calls, exits_before(nsteps));
    nothing_left();
    // The module's own start and stop, with the stop's log line.
    ASSERT_EQ(infra_module_init(), 0u);
    size_t mark = hostlog_size();
    infra_module_exit();
    std::string host = hostlog_since(mark);
    EXPECT_NE(host.find("infra_module_exit"), std::string::npos);
    EXPECT_EQ(host.find("failed"), std::string::npos);
    nothing_left();
}

// A failure injected at each step unwinds exactly the steps before it.
TEST_F(InfraTest, FailureAtEachStepUnwindsTheStepsBefore)
{
    for (size_t i = 0; i < nsteps; i++) {
        calls.clear();
        fail_step = steps[i].init;
        EXPECT_EQ(start(), 1u) << steps[i].init;
        EXPECT_EQ(calls, expected(i)) << steps[i].init;
        nothing_left();
    }
    // And the start works again afterwards.
    fail_step.clear();
    calls.clear();
    ASSERT_EQ(start(), 0u);
    EXPECT_EQ(unwind(0), 0u);
    nothing_left();
}

// The same with real failures inside the utility libraries (their host
// allocations refused): nothing leaks on any path.
TEST_F(InfraTest, RealFailuresLeaveNothingBehind)
{
    int failed = 0;
    for (size_t i = 0; i < nsteps; i++) {
        calls.clear();
        fail_step = steps[i].init;
        fail_real = true;
        fail_real_failed = false;
        uint32_t rc = start();
        fail_real = false;
        if (!fail_real_failed) {
            // This init needs nothing of the host; the start went on.
            EXPECT_EQ(rc, 0u) << steps[i].init;
            unwind(0);
        } else {
            failed++;
            EXPECT_EQ(rc, 1u) << steps[i].init;
            EXPECT_EQ(calls, expected(i)) << steps[i].init;
        }
        nothing_left();
    }
    EXPECT_GE(failed, 5);
}

TEST_F(InfraTest, FailureCodes)
{
    ASSERT_EQ(start(), 0u);
    calls.clear();
    EXPECT_EQ(unwind(15), 1u);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(ring_count(0, "Invalid failure code 15 given to infra_module_do_exit()"), 1u);
    // Codes 9 to 11 enter where code 12 does (what lies above is taken down
    // by hand first).
    qk_char_list_exit();
    qk_fsm_exit();
    calls.clear();
    EXPECT_EQ(unwind(10), 1u);
    EXPECT_EQ(calls, exits_before(9));
    nothing_left();
}

// A library that cannot stop (a memory pool left behind) is reported, its
// exit is forced and the steps below it still stop.
TEST_F(InfraTest, AFailingLibraryExitIsReportedAndForced)
{
    ASSERT_EQ(infra_module_init(), 0u);
    qk_mempool_t *left = qk_mempool_create("left-behind", 64);
    ASSERT_NE(left, nullptr);
    size_t mark = hostlog_size();
    infra_module_exit();
    std::string host = hostlog_since(mark);
    EXPECT_NE(host.find("qk_mempool_exit() failed"), std::string::npos) << host;
    EXPECT_EQ(qk_log.initialised, 0u);
    EXPECT_EQ(qk_mempool_destroy(left), 0);
    EXPECT_EQ(qk_mempool_exit(0), 0);
}

// The port log has no exit step of its own; when the module's stop frees its
// buffer the log stops being initialised, so nothing writes into freed memory
// and the next start creates the ring again.
TEST_F(InfraTest, LogsDoNotOutliveTheirBuffers)
{
    ASSERT_EQ(infra_module_init(), 0u);
    infra_module_exit();
    EXPECT_EQ(qk_portlog.initialised, 1u);
    qk_platform_module_exit();
    EXPECT_EQ(qk_portlog.initialised, 0u);
    EXPECT_EQ(qk_log.initialised, 0u);
    EXPECT_EQ(qk_pktlog.initialised, 0u);
    EXPECT_EQ(qk_portlog_print_ltl(1, QKDEBUG_INFO, 50, "after the stop"), nullptr);
    ASSERT_EQ(qk_platform_module_init(), 0);
    ASSERT_EQ(infra_module_init(), 0u);
    EXPECT_NE(qk_portlog_print_ltl(1, QKDEBUG_INFO, 50, "after the new start"), nullptr);
    EXPECT_EQ(ring_count(1, "[ltl:50]after the new start"), 1u);
    infra_module_exit();
}

// The module start makes the multicast group table in the table heap and
// hands it to the group tables; the stop withdraws it before freeing it.
TEST_F(InfraTest, MulticastGroupTableIsHandedOverAndWithdrawn)
{
    qk_platform_modules_t *m = qk_get_platform_modules();
    ASSERT_NE(m, nullptr);
    ASSERT_NE(m->mcast_table, nullptr);
    EXPECT_EQ(static_cast<void *>(qk_multicast_table), m->mcast_table);
    qk_platform_module_exit();
    EXPECT_EQ(qk_multicast_table, nullptr);
    ASSERT_EQ(qk_platform_module_init(), 0);
}
