// The DPA timer queue on a virtual clock.
#include <string>
#include <vector>

#include "aipc_test_env.h"
#include "dpa_platform_timer.h"

using namespace aipct;

namespace {

// Checks when queued timer callbacks run, how periodic timers are re-armed and how timers are
// cancelled, on a clock that the tests set by hand. Callbacks append labels to the shared vector
// ran, so one comparison shows both which ran and in what order. A test adds a timer, moves the
// clock, then calls check_dpa_timers(), or run_timers() for the receive loop's own re-arming. The
// two re-arm differently: a period of 1,000,000 us is 1 s in the first and 1.024 s in the second.
std::vector<std::string> ran;

int note(void *arg)
{
    ran.push_back(static_cast<const char *>(arg));
    return 0;
}

}  // namespace

class DpaTimer : public AipcTest {
protected:
    void SetUp() override
    {
        AipcTest::SetUp();
        // The vector is at namespace scope and outlives each fixture object; labels from an
        // earlier test would break the exact comparisons.
        ran.clear();
    }
};

TEST_F(DpaTimer, EqualDueTimesRunInQueueingOrderAndZeroIsDueAtOnce)
{
    dpa_timer_add(note, (void *)"a", 2000, "a", 0);
    dpa_timer_add(note, (void *)"b", 2000, "b", 0);
    // Queued last but due first: order follows the due time, and queueing order only settles the
    // tie between a and b.
    dpa_timer_add(note, (void *)"z", 0, "z", 0);
    EXPECT_EQ(check_dpa_timers(), 1);
    EXPECT_EQ(ran, (std::vector<std::string>{"z"}));
    clock_advance_us(2000);
    // This call empties the queue and still returns 1; the 0 comes from the next call, which finds
    // nothing queued.
    EXPECT_EQ(check_dpa_timers(), 1);
    EXPECT_EQ(ran, (std::vector<std::string>{"z", "a", "b"}));
    EXPECT_EQ(check_dpa_timers(), 0);
}

TEST_F(DpaTimer, CheckReturnsZeroWhenEmptyAndOneWhenNearlyDue)
{
    EXPECT_EQ(check_dpa_timers(), 0);
    dpa_timer_add(note, (void *)"x", 1500, "x", 0);
    clock_advance_us(1000);  // 0.5 ms away: nothing runs
    EXPECT_EQ(check_dpa_timers(), 1);
    EXPECT_TRUE(ran.empty());
    clock_advance_us(500);
    EXPECT_EQ(check_dpa_timers(), 1);
    EXPECT_EQ(ran.size(), 1u);
}

TEST_F(DpaTimer, DueTimesCarryNanosecondsIntoSeconds)
{
    // 1,500,000 us at 10.6 s: due 12.1 s.
    clock_set(10, 600000000);
    // The nanoseconds add up to 600,000,000 + 500,000,000 = 1,100,000,000, so one second is
    // carried: {12, 100,000,000}.
    dpa_timer_t *t = dpa_timer_add(note, (void *)"p", 1500000, "p", 1);
    EXPECT_EQ(t->due.sec, 12);
    EXPECT_EQ(t->due.nsec, 100000000);
    // The receive loop's re-arm of a 1-s timer at {10, 0.5e9}: 11.524 s,
    // normalised (it used to stay {10, 1.524e9} and fire at 11.0 s).
    o_init(&dpa_timer_q);
    aipc_kfree(t);
    clock_set(10, 0);
    t = dpa_timer_add(note, (void *)"q", 1000000, "q", 1);
    clock_set(10, 500000000);
    o_init(&dpa_timer_q);
    // Resetting the queue head did not touch the record's own links; linking it to itself marks it
    // as not queued before the re-arm.
    t->next = t->prev = t;
    dpa_read_clock();
    // Each microsecond counts as 1024 ns here, so the period is 1.024 s and 10.5 s becomes 11.524
    // s.
    dpa_timer_rearm(t, 1);
    EXPECT_EQ(t->due.sec, 11);
    EXPECT_EQ(t->due.nsec, 524000000);
    // Past the 11.0 s of the first arming but before 11.524 s, so a run on the old due time would
    // show.
    clock_set(11, 100000000);
    run_timers();
    EXPECT_TRUE(ran.empty());
    clock_set(11, 524000000);
    run_timers();
    EXPECT_EQ(ran.size(), 1u);
    // Re-armed by the loop: every 1.024 s after its run.
    EXPECT_EQ(dpa_timer_first()->due.sec, 12);
    EXPECT_EQ(dpa_timer_first()->due.nsec, 548000000);
}

namespace {
// The callback reads its timer from here, because the callback argument has to be given before the
// record exists.
dpa_timer_t *self;
int cancel_self(void *)
{
    ran.push_back("self");
    dpa_timer_del(self, 1);  // inside its own callback: only stops it
    return 0;
}
}  // namespace

TEST_F(DpaTimer, APeriodicTimerCancelledInItsCallbackRunsToItsEndAndStops)
{
    self = dpa_timer_add(cancel_self, nullptr, 100000, "self", 1);
    clock_advance_us(100000);
    EXPECT_EQ(check_dpa_timers(), 1);
    clock_advance_us(200000);
    check_dpa_timers();
    EXPECT_EQ(ran, (std::vector<std::string>{"self"}));
    EXPECT_EQ(dpa_timer_first(), nullptr);
}

namespace {
int slow_callback(void *)
{
    ran.push_back("slow");
    // Moves the clock from 21.0 s to 21.3 s while the callback is still running.
    clock_advance_us(300000);
    return 0;
}
}  // namespace

TEST_F(DpaTimer, APeriodicTimerCountsItsNextRunFromTheEndOfItsCallback)
{
    clock_set(20, 0);
    dpa_timer_add(slow_callback, nullptr, 1000000, "slow", 1);
    clock_set(21, 0);
    EXPECT_EQ(check_dpa_timers(), 1);
    EXPECT_EQ(ran, (std::vector<std::string>{"slow"}));
    dpa_timer_t *t = dpa_timer_first();
    ASSERT_NE(t, nullptr);
    // 21.3 s plus exactly 1 s; counting from the old due time would give 22.0 s.
    EXPECT_EQ(t->due.sec, 22);
    EXPECT_EQ(t->due.nsec, 300000000);
    dpa_timer_del(t, 1);
}

TEST_F(DpaTimer, DeleteFindAndNames)
{
    dpa_timer_t *t = dpa_timer_add(note, (void *)"d", 5000, "aipc_retrans_timeout_handler", 0);
    EXPECT_EQ(dpa_timer_find_safe(t), 1);
    EXPECT_EQ(find_timer_by_name("aipc_retrans_timeout_XYZ"), 1);  // first 20 characters
    EXPECT_EQ(find_timer_by_name("aipc_retrans_timeoutXYZ"), 1);  // the 21st differs
    // Only 17 characters match, fewer than the 20 compared.
    EXPECT_EQ(find_timer_by_name("aipc_retrans_timeXYZ"), 0);
    // With 0 as second argument the record stays allocated, so it can still be passed to the calls
    // below until aipc_kfree().
    EXPECT_EQ(dpa_timer_del(t, 0), 0);
    EXPECT_EQ(dpa_timer_find_safe(t), 0);
    EXPECT_EQ(dpa_timer_del(t, 1), 0);  // self-linked: nothing happens
    aipc_kfree(t);
    EXPECT_EQ(dpa_timer_del(nullptr, 1), 0);
    EXPECT_EQ(timer_pending(nullptr), 0);
}

TEST(DpaTime, Arithmetic)
{
    EXPECT_EQ(dpa_time_diff_ns({5, 100}, {4, 200}), 999999900);
    // The true difference is 2,000,000,100 ns; results are held within one second either way.
    EXPECT_EQ(dpa_time_diff_ns({6, 300}, {4, 200}), 1000000000);
    EXPECT_EQ(dpa_time_diff_ns({4, 200}, {6, 300}), -1000000000);
    EXPECT_EQ(dpa_time_diff_ns({4, 200}, {5, 100}), -999999900);
    dpa_time_t d = dpa_time_diff({7, 100}, {5, 200});
    EXPECT_EQ(d.sec, 1);
    EXPECT_EQ(d.nsec, 999999900);
    d = dpa_time_diff({4, 0}, {5, 0});
    // Earlier minus later gives zero here, not a negative time as in dpa_time_diff_ns().
    EXPECT_EQ(d.sec, 0);
    EXPECT_EQ(d.nsec, 0);
    dpa_time_t a = dpa_time_add_ns({1, 900000000}, 200000000);
    EXPECT_EQ(a.sec, 2);
    EXPECT_EQ(a.nsec, 100000000);
}

namespace {

uint64_t periodic_handle;
int periodic_runs;

int stop_after_two(void *)
{
    if (++periodic_runs == 2)
        dpa_platform_timer_cancel_from_timeout(periodic_handle);
    return 0;
}

}  // namespace

TEST_F(DpaTimer, PlatformEntryPointsStartAndCancelOnTheQueue)
{
    EXPECT_EQ(dpa_platform_timer_cancel(0), 0);  // a null handle touches nothing
    EXPECT_EQ(dpa_platform_timer_cancel_from_timeout(0), 0);

    uint64_t once = dpa_platform_timer_start(note, (void *)"once", 2000, "once");
    ASSERT_NE(once, 0u);
    uint64_t gone = dpa_platform_timer_start(note, (void *)"gone", 1000, "gone");
    ASSERT_NE(gone, 0u);
    EXPECT_EQ(dpa_platform_timer_cancel(gone), 0);  // queued: taken out and freed
    // Cancelled as from its own callback: taken out, the record kept for the
    // timer loop to free.
    uint32_t used = qk_heap_get_bytes_used_internal(qk_aipc_heap);
    // The timer "once" was already queued when used was read, so the growth in heap bytes belongs
    // to this record.
    uint64_t kept = dpa_platform_timer_start(note, (void *)"kept", 1000, "kept");
    ASSERT_NE(kept, 0u);
    uint32_t with_kept = qk_heap_get_bytes_used_internal(qk_aipc_heap);
    EXPECT_GT(with_kept, used);
    EXPECT_EQ(dpa_platform_timer_cancel_from_timeout(kept), 0);
    EXPECT_EQ(qk_heap_get_bytes_used_internal(qk_aipc_heap), with_kept);
    EXPECT_EQ(dpa_timer_find_safe((dpa_timer_t *)(uintptr_t)kept), 0);
    // No timer loop is running this callback, so the test frees the record itself.
    aipc_kfree((void *)(uintptr_t)kept);
    clock_advance_us(2000);
    check_dpa_timers();
    EXPECT_EQ(ran, (std::vector<std::string>{"once"}));
    EXPECT_EQ(dpa_timer_first(), nullptr);

    periodic_runs = 0;
    periodic_handle = dpa_platform_timer_start_periodic(stop_after_two, nullptr, 1000, "periodic");
    ASSERT_NE(periodic_handle, 0u);
    // Four periods pass but the callback cancels itself in the second, so a failed cancel would
    // count further runs.
    for (int i = 0; i < 4; ++i) {
        clock_advance_us(1000);
        check_dpa_timers();
    }
    EXPECT_EQ(periodic_runs, 2);
    EXPECT_EQ(dpa_timer_first(), nullptr);
}
