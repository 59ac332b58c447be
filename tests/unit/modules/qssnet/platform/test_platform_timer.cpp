// Timers on the virtual clock, and helper requests with the netqueue filter.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "hostport/qk_hostport_platform.h"
#include "platform/qk_platform_timer.h"
#include "platform_test_env.h"

namespace {

struct TimerTest : ::testing::Test {
    size_t log_mark = 0;
    void SetUp() override
    {
        hsw_clock_set_virtual(1700000000ull * 1000000);
        vmk_TimerQueueCreateProps p{};
        p.moduleID = test_module();
        p.heapID = test_module_heap();
        vmk_NameInitialize(&p.name, QK_PLATFORM_TIMER_QUEUE_NAME);
        ASSERT_EQ(vmk_TimerQueueCreate(&p, &qk_timer_queue), VMK_OK);
        qk_log_clear();
    }
    void TearDown() override
    {
        EXPECT_EQ(vmk_TimerQueueDestroy(qk_timer_queue), VMK_OK);
        qk_timer_queue = VMK_INVALID_TIMER_QUEUE;
        EXPECT_EQ(hsw_timer_count(), 0u);
        hsw_clock_set_real();
    }
};

struct shots {
    std::atomic<int> n{0};
    qk_platform_timer_t self = QK_PLATFORM_TIMER_INVALID;
    qk_platform_timer_t cancel_result = 0;
    int stop_after = 0;
    bool waiting_cancel = false;
};

void count_shot(uint64_t data)
{
    ((shots *)data)->n++;
}

// Cancels its own timer from the callback once it has fired stop_after times.
void cancel_self(uint64_t data)
{
    auto *s = (shots *)data;
    if (++s->n == s->stop_after)
        s->cancel_result = s->waiting_cancel ? qk_platform_timer_cancel(s->self)
                                             : qk_platform_timer_cancel_from_timeout(s->self);
}

}  // namespace

TEST_F(TimerTest, OneShotFiresOnce)
{
    shots s;
    qk_platform_timer_t t = qk_platform_timer_start(count_shot, (uint64_t)&s, 1000000, "one");
    ASSERT_NE(t, QK_PLATFORM_TIMER_INVALID);
    hsw_clock_advance(999999);
    EXPECT_EQ(s.n.load(), 0);
    hsw_clock_advance(1);
    EXPECT_EQ(s.n.load(), 1);
    hsw_clock_advance(10000000);
    EXPECT_EQ(s.n.load(), 1);
    // Cancelling a timer that already fired is what the host says: refused.
    EXPECT_EQ(qk_platform_timer_cancel(t), QK_PLATFORM_TIMER_INVALID);
}

TEST_F(TimerTest, PeriodicRearmsUntilCancelled)
{
    shots s;
    qk_platform_timer_t t = qk_platform_timer_start_periodic(count_shot, (uint64_t)&s, 100000, "periodic");
    ASSERT_NE(t, QK_PLATFORM_TIMER_INVALID);
    hsw_clock_advance(350000);
    EXPECT_EQ(s.n.load(), 3);
    EXPECT_EQ(qk_platform_timer_cancel(t), t);
    hsw_clock_advance(1000000);
    EXPECT_EQ(s.n.load(), 3);
}

TEST_F(TimerTest, CancelFromTheCallbackWithoutWaiting)
{
    shots s;
    s.stop_after = 2;
    uint64_t detected = hsw_timer_self_wait_cancels();
    s.self = qk_platform_timer_start_periodic(cancel_self, (uint64_t)&s, 1000, "self");
    ASSERT_NE(s.self, QK_PLATFORM_TIMER_INVALID);
    hsw_clock_advance(10000);
    EXPECT_EQ(s.n.load(), 2);
    EXPECT_EQ(s.cancel_result, s.self);
    EXPECT_EQ(hsw_timer_self_wait_cancels(), detected);
}

// A waiting cancel from the timer's own callback would wait for itself: the
// host detects it and the cancel reports failure instead of hanging.
TEST_F(TimerTest, WaitingCancelInsideTheCallbackIsDetected)
{
    shots s;
    s.stop_after = 1;
    s.waiting_cancel = true;
    uint64_t detected = hsw_timer_self_wait_cancels();
    s.self = qk_platform_timer_start_periodic(cancel_self, (uint64_t)&s, 1000, "self-wait");
    ASSERT_NE(s.self, QK_PLATFORM_TIMER_INVALID);
    hsw_clock_advance(5000);
    EXPECT_EQ(s.cancel_result, QK_PLATFORM_TIMER_INVALID);
    EXPECT_EQ(hsw_timer_self_wait_cancels(), detected + 1);
    // The host cancelled it all the same: it fires no more.
    EXPECT_EQ(s.n.load(), 1);
    EXPECT_EQ(ring_count(0, "PLFMESX_VMW_ERR qk_platform_timer_cancel: Error"), 1u);
}

TEST_F(TimerTest, InvalidHandlesAreRefused)
{
    for (qk_platform_timer_t t : {(qk_platform_timer_t)0, QK_PLATFORM_TIMER_INVALID}) {
        EXPECT_EQ(qk_platform_timer_cancel(t), QK_PLATFORM_TIMER_INVALID);
        EXPECT_EQ(qk_platform_timer_cancel_from_timeout(t), QK_PLATFORM_TIMER_INVALID);
    }
    // Only 0 is refused before the host; the host refuses a failed start's -1.
    EXPECT_EQ(ring_count(0, "PLFMESX_INV_PARAMS qk_platform_timer_cancel: Invalid timer"), 1u);
    EXPECT_EQ(ring_count(0, "PLFMESX_INV_PARAMS qk_platform_timer_cancel_from_timeout: Invalid timer"), 1u);
    EXPECT_EQ(ring_count(0, "PLFMESX_VMW_ERR qk_platform_timer_cancel: Error"), 1u);
    EXPECT_EQ(ring_count(0, "PLFMESX_VMW_ERR qk_platform_timer_cancel_from_timeout: Error"), 1u);
}

TEST_F(TimerTest, NoQueueNoTimer)
{
    vmk_TimerQueue q = qk_timer_queue;
    qk_timer_queue = VMK_INVALID_TIMER_QUEUE;
    shots s;
    EXPECT_EQ(qk_platform_timer_start(count_shot, (uint64_t)&s, 10, "x"), QK_PLATFORM_TIMER_INVALID);
    EXPECT_EQ(qk_platform_timer_start_periodic(count_shot, (uint64_t)&s, 10, "x"), QK_PLATFORM_TIMER_INVALID);
    EXPECT_EQ(ring_count(0, "Timer queue is not created"), 2u);
    qk_timer_queue = q;
    // A host refusal: a period of 0.
    EXPECT_EQ(qk_platform_timer_start_periodic(count_shot, (uint64_t)&s, 0, "x"), QK_PLATFORM_TIMER_INVALID);
    EXPECT_EQ(ring_count(0, "PLFMESX_INTERNAL_ERR qk_platform_timer_start_periodic: Can't schedule timer"), 1u);
}

// ---------------------------------------------------------------------------
// Helper requests and the netqueue filter
// ---------------------------------------------------------------------------

namespace {

struct HelperTest : ::testing::Test {
    uint64_t used_before = 0;
    void SetUp() override
    {
        doubles_reset();
        qk_log_clear();
        used_before = used();
    }
    void TearDown() override
    {
        hsw_helper_drain(test_helper());
        // Every request was freed, on every path.
        EXPECT_EQ(used(), used_before);
        EXPECT_EQ(trq_double().pslock_held, 0);
        doubles_reset();
    }
    static uint64_t used()
    {
        vmk_HeapStats s{};
        vmk_HeapGetStats(test_module_heap(), &s);
        return s.used;
    }
};

const uint8_t mac[6] = {0x00, 0x50, 0x56, 0x01, 0x02, 0x03};

}  // namespace

TEST_F(HelperTest, FilterSetOnTheHelperWorld)
{
    doubles().phys_port[20] = 0x4000010;
    doubles().veth_port[50] = 0x4000032;
    EXPECT_EQ(qk_platform_set_or_clear_netqueue_filter(20, 50, mac, 1), 0);
    hsw_helper_drain(test_helper());
    ASSERT_EQ(doubles().filters.size(), 1u);
    EXPECT_EQ(doubles().filters[0].uplink_port, 0x4000010u);
    EXPECT_EQ(doubles().filters[0].dest_port, 0x4000032u);
    EXPECT_EQ(memcmp(doubles().filters[0].mac, mac, 6), 0);
    EXPECT_EQ(doubles().filters[0].set, 1u);
}

// Called from another module's code (the host binding module calling the
// data path's hooks), the request still comes from the data path's heap.
TEST_F(HelperTest, ARequestMadeInAnotherModulesCallIsQueued)
{
    doubles().phys_port[18] = 0x4000010;
    doubles().veth_port[50] = 0x4000032;
    vmk_ModuleID other = hsw_module_create("hswcaller");
    ASSERT_NE(other, VMK_INVALID_MODULE_ID);
    {
        hsw_module_scope as_other(other);
        EXPECT_EQ(qk_platform_set_or_clear_netqueue_filter(18, 50, mac, 1), 0);
    }
    hsw_helper_drain(test_helper());
    EXPECT_EQ(doubles().filters.size(), 1u);
    EXPECT_EQ(ring_count(0, "Failed to alloc memory"), 0u);
    EXPECT_EQ(hsw_module_destroy(other), VMK_OK);
}

TEST_F(HelperTest, ControlDeviceLtlUsesTheControlDevicePort)
{
    doubles().phys_port[18] = 0x4000010;
    qk_l2_devices[12 - 8] = 0x400000c;
    doubles().veth_port[12] = 0x7777;  // not searched for LTL 8..17
    EXPECT_EQ(qk_platform_set_or_clear_netqueue_filter(18, 12, mac, 0), 0);
    hsw_helper_drain(test_helper());
    ASSERT_EQ(doubles().filters.size(), 1u);
    EXPECT_EQ(doubles().filters[0].dest_port, 0x400000cu);
    EXPECT_EQ(doubles().filters[0].set, 0u);
}

TEST_F(HelperTest, MissingPortsFailOnTheHelper)
{
    doubles().veth_port[50] = 0x4000032;
    // LTL 3 is no uplink: no warning; LTL 20 without an uplink warns.
    qk_netqueue_filter_req_t *r = nullptr;
    for (uint32_t ltl : {3u, 20u}) {
        r = (qk_netqueue_filter_req_t *)vmk_HeapAlloc(test_module_heap(), sizeof(*r));
        memset(r, 0, sizeof(*r));
        r->uplink_ltl = ltl;
        r->veth_ltl = 50;
        EXPECT_EQ(qk_netqueue_filter_helper(r), -1);
    }
    EXPECT_EQ(ring_count(0, "Cannot find uplink LTL 3"), 0u);
    EXPECT_EQ(ring_count(0, "Cannot find uplink LTL 20"), 1u);
    doubles().phys_port[20] = 0x4000010;
    r = (qk_netqueue_filter_req_t *)vmk_HeapAlloc(test_module_heap(), sizeof(*r));
    memset(r, 0, sizeof(*r));
    r->uplink_ltl = 20;
    r->veth_ltl = 60;
    EXPECT_EQ(qk_netqueue_filter_helper(r), -1);
    EXPECT_EQ(ring_count(0, "Cannot find veth LTL 60"), 1u);
    EXPECT_EQ(qk_netqueue_filter_helper(nullptr), -1);
    EXPECT_TRUE(doubles().filters.empty());
}

TEST_F(HelperTest, HostFailuresAreReportedAndTheHandleReleased)
{
    doubles().phys_port[20] = 0x4000010;
    doubles().veth_port[50] = 0x4000032;
    trq_double().acquire_status = VMK_BUSY;
    EXPECT_EQ(qk_platform_set_or_clear_netqueue_filter(20, 50, mac, 1), 0);
    hsw_helper_drain(test_helper());
    EXPECT_EQ(ring_count(0, "Failed to get mutable PS handle"), 1u);
    trq_double().acquire_status = VMK_OK;
    doubles().filter_status = VMK_NOT_SUPPORTED;
    EXPECT_EQ(qk_platform_set_or_clear_netqueue_filter(20, 50, mac, 0), 0);
    hsw_helper_drain(test_helper());
    EXPECT_EQ(ring_count(0, "Failed to clear filter on uplink ltl 20 veth ltl 50"), 1u);
}

// A refused submission frees the request and returns the failure code.
TEST_F(HelperTest, RefusedSubmissionFreesTheRequest)
{
    trq_double().refuse_helper = true;
    EXPECT_EQ(qk_platform_set_or_clear_netqueue_filter(20, 50, mac, 1), -1);
    EXPECT_EQ(ring_count(0, "qk_platform_set_or_clear_netqueue_filter: Returning failure code -1."), 1u);
    EXPECT_EQ(qk_platform_submit_helper_request([](void *) {}, nullptr, "test"), -1);
}

TEST_F(HelperTest, NoMemoryForTheRequest)
{
    hsw_fault_arm("vmk_HeapAlloc", 1);
    EXPECT_EQ(qk_platform_set_or_clear_netqueue_filter(20, 50, mac, 1), -1);
    hsw_fault_clear();
    EXPECT_EQ(ring_count(0, "Failed to alloc memory. uplink 20 veth 50 set-flag 1"), 1u);
}

// Requests run one at a time in submission order.
TEST_F(HelperTest, RequestsRunInOrder)
{
    static std::vector<int> order;
    order.clear();
    static int ids[5] = {0, 1, 2, 3, 4};
    for (int &i : ids)
        EXPECT_EQ(qk_platform_submit_helper_request([](void *a) { order.push_back(*(int *)a); }, &i, "order"), 0);
    hsw_helper_drain(test_helper());
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}
