/*
 * Drives timers by stepping a virtual clock, so expiry times can be checked to the microsecond.
 * The fixture owns one queue per test; callbacks get a record through their cookie and note when
 * they ran or how a cancel ended. Callbacks that fall due during hsw_clock_advance have finished
 * when it returns, which lets a test read its record straight afterwards. One test runs the
 * advance and the cancel on separate threads to catch a callback in progress, and the last one
 * uses the real clock.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "vmk_test_util.h"

namespace {

// Gives each test its own queue on the virtual clock. A test has to cancel its periodic timers or
// let its one-shots fire before it ends.
struct TimerFixture : ::testing::Test {
    vmk_TimerQueue q = VMK_INVALID_TIMER_QUEUE;

    // The clock is switched before the queue exists, so no timer is ever scheduled against real
    // time. The start is 1700000000 s in microseconds; the ull suffix keeps the product from
    // overflowing an int.
    void SetUp() override
    {
        hsw_clock_set_virtual(1700000000ull * 1000000);
        vmk_TimerQueueCreateProps p{};
        p.name = vmk_test_name("qk_platform_timer_queue");
        ASSERT_EQ(vmk_TimerQueueCreate(&p, &q), VMK_OK);
    }
    // The queue goes first, while the clock is still virtual, and then the timer count must be
    // zero. The real clock is restored last for tests that do not use this fixture.
    void TearDown() override
    {
        EXPECT_EQ(vmk_TimerQueueDestroy(q), VMK_OK);
        EXPECT_EQ(hsw_timer_count(), 0u);
        hsw_clock_set_real();
    }
    // Schedules on the fixture's queue and returns the handle. It uses EXPECT because ASSERT needs
    // a function returning void, so a failure is recorded but the test goes on. A handle is never
    // 0 or VMK_INVALID_TIMER, the two values the cancel calls refuse.
    vmk_Timer start(vmk_TimerCallback cb, void *data, uint64_t us, bool periodic)
    {
        vmk_Timer t = VMK_INVALID_TIMER;
        EXPECT_EQ(vmk_TimerSchedule(q, cb, (vmk_AddrCookie)data, us, VMK_TIMER_DEFAULT_TOLERANCE,
                                    periodic ? VMK_TIMER_ATTR_PERIODIC : VMK_TIMER_ATTR_NONE, &t),
                  VMK_OK);
        EXPECT_NE(t, 0u);
        EXPECT_NE(t, VMK_INVALID_TIMER);
        return t;
    }
};

struct fired {
    std::vector<uint64_t> at;   // uptime of each call
    // Set by the test before the clock moves, so that a callback can cancel its own timer.
    vmk_Timer self = 0;
    VMK_ReturnStatus cancel_status = VMK_OK;
};

// Reads the clock inside the callback: during one long advance this is the timer's own due time,
// not the end of the advance.
void record(vmk_AddrCookie d)
{
    ((fired *)d)->at.push_back(hsw_clock_now_us());
}

// Time of day, uptime and cycles all move with the virtual clock.
TEST_F(TimerFixture, OneClock)
{
    vmk_TimeVal tod0, up0, tod1, up1;
    vmk_GetTimeOfDay(&tod0);
    vmk_GetUptime(&up0);
    vmk_TimerCycles c0 = vmk_GetTimerCycles();
    EXPECT_EQ(tod0.sec, 1700000000);
    hsw_clock_advance(2500000);
    vmk_GetTimeOfDay(&tod1);
    vmk_GetUptime(&up1);
    // Seconds and microseconds are subtracted separately and then combined, so a borrow cancels
    // out: from .600000 to .100000 three seconds later gives 3000000 - 500000 = 2500000.
    EXPECT_EQ((tod1.sec - tod0.sec) * 1000000 + (tod1.usec - tod0.usec), 2500000);
    EXPECT_EQ((up1.sec - up0.sec) * 1000000 + (up1.usec - up0.usec), 2500000);
    EXPECT_EQ(vmk_TimerTCToUS(vmk_GetTimerCycles() - c0), 2500000u);
    // One cycle per nanosecond, so the 2500000 us above are 2500000000 cycles.
    EXPECT_EQ(vmk_TimerCyclesPerSecond(), 1000000000u);
}

TEST_F(TimerFixture, OneShotFiresOnceWhenDue)
{
    fired f;
    uint64_t t0 = hsw_clock_now_us();
    vmk_Timer t = start(record, &f, 1000000, false);
    EXPECT_TRUE(vmk_TimerIsPending(t));
    // One microsecond short of the due time; the next advance of 1 reaches it exactly.
    hsw_clock_advance(999999);
    EXPECT_TRUE(f.at.empty());
    hsw_clock_advance(1);
    ASSERT_EQ(f.at.size(), 1u);
    EXPECT_EQ(f.at[0], t0 + 1000000);
    hsw_clock_advance(5000000);
    EXPECT_EQ(f.at.size(), 1u);
    EXPECT_FALSE(vmk_TimerIsPending(t));
    EXPECT_EQ(vmk_TimerCancel(t), VMK_NOT_FOUND);   // already fired
}

// One advance over several periods fires the timer at each period in turn.
TEST_F(TimerFixture, PeriodicRearmsUntilCancelled)
{
    fired f;
    uint64_t t0 = hsw_clock_now_us();
    vmk_Timer t = start(record, &f, 100000, true);
    // 1000000 / 100000 gives ten calls, the last one due exactly at the end of the advance, so the
    // end is included.
    hsw_clock_advance(1000000);
    ASSERT_EQ(f.at.size(), 10u);
    for (size_t i = 0; i < f.at.size(); i++)
        EXPECT_EQ(f.at[i], t0 + 100000 * (i + 1));
    EXPECT_EQ(vmk_TimerCancel(t), VMK_OK);
    hsw_clock_advance(1000000);
    EXPECT_EQ(f.at.size(), 10u);
    EXPECT_EQ(vmk_TimerCancel(t), VMK_NOT_FOUND);
}

// The two reserved values give VMK_BAD_PARAM, while a real handle whose timer is gone gives
// VMK_NOT_FOUND, as the tests above show.
TEST_F(TimerFixture, CancelRefusesZeroAndAllOnes)
{
    EXPECT_EQ(vmk_TimerCancel(0), VMK_BAD_PARAM);
    EXPECT_EQ(vmk_TimerCancel(VMK_INVALID_TIMER), VMK_BAD_PARAM);
    EXPECT_EQ(vmk_TimerCancelNoWait(0), VMK_BAD_PARAM);
    EXPECT_EQ(vmk_TimerCancelNoWait(VMK_INVALID_TIMER), VMK_BAD_PARAM);
    vmk_Timer t;
    // A periodic timer with no delay would be due again at the same instant, so it is refused. The
    // cookie is 0 and record would dereference it, so neither schedule call here may succeed.
    EXPECT_EQ(vmk_TimerSchedule(q, record, 0, 0, 0, VMK_TIMER_ATTR_PERIODIC, &t), VMK_BAD_PARAM);
    // The arguments of the next call are valid, so its failure comes from the armed fault alone.
    // The fault is cleared afterwards to keep it out of later tests.
    ASSERT_EQ(hsw_fault_arm("vmk_TimerSchedule", 1, VMK_NO_RESOURCES), VMK_OK);
    EXPECT_EQ(vmk_TimerSchedule(q, record, 0, 10, 0, 0, &t), VMK_NO_RESOURCES);
    hsw_fault_clear();
}

// Needs self to be set already. The status is kept in the record because the test can only check
// it once the advance has returned.
void cancel_self_waiting(vmk_AddrCookie d)
{
    auto *f = (fired *)d;
    f->at.push_back(hsw_clock_now_us());
    f->cancel_status = vmk_TimerCancel(f->self);
}

void cancel_self_nowait(vmk_AddrCookie d)
{
    auto *f = (fired *)d;
    f->at.push_back(hsw_clock_now_us());
    f->cancel_status = vmk_TimerCancelNoWait(f->self);
}

// A waiting cancel from the timer's own callback would wait for itself: it
// is detected and the timer is cancelled without waiting. The non-waiting
// form is the right one there.
TEST_F(TimerFixture, CancelInsideOwnCallback)
{
    // Each case names the callback, the status its cancel must return and how much the self-wait
    // counter must grow.
    struct {
        vmk_TimerCallback cb;
        VMK_ReturnStatus expect;
        uint64_t detected;
    } cases[] = {{cancel_self_waiting, VMK_BUSY, 1}, {cancel_self_nowait, VMK_OK, 0}};
    for (auto &c : cases) {
        fired f;
        uint64_t before = hsw_timer_self_wait_cancels();
        // The handle reaches self before any callback can run, because the virtual clock moves
        // only on the next line.
        f.self = start(c.cb, &f, 1000, true);
        // Ten periods pass, yet a single call is expected because the first one cancels the timer.
        hsw_clock_advance(10000);
        EXPECT_EQ(f.at.size(), 1u);   // not re-armed
        EXPECT_EQ(f.cancel_status, c.expect);
        EXPECT_EQ(hsw_timer_self_wait_cancels() - before, c.detected);
        EXPECT_FALSE(vmk_TimerIsPending(f.self));
    }
    EXPECT_NE(vmk_test_hostlog().find("cancelled with waiting from its own callback"), std::string::npos);
}

// Handshake between slow_cb and the test: entered shows that the callback is running, release lets
// it go, returned shows that it has finished.
struct slow {
    std::atomic<int> entered{0};
    std::atomic<bool> release{false};
    std::atomic<int> returned{0};
};

void slow_cb(vmk_AddrCookie d)
{
    auto *s = (slow *)d;
    s->entered++;
    while (!s->release.load())
        std::this_thread::yield();
    s->returned++;
}

// The waiting cancel from another thread returns only after the running
// callback has returned; the non-waiting one returns at once.
TEST_F(TimerFixture, WaitingCancelWaitsForRunningCallback)
{
    slow s;
    vmk_Timer t = start(slow_cb, &s, 1000, true);
    // The advance does not return until the callback does, and the callback waits for release, so
    // it needs a thread of its own.
    std::thread adv([] { hsw_clock_advance(1000); });
    while (s.entered.load() == 0)
        std::this_thread::yield();
    std::atomic<bool> cancelled{false};
    std::thread canceller([&] {
        EXPECT_EQ(vmk_TimerCancel(t), VMK_OK);
        cancelled = true;
    });
    // Gives the cancel a bounded chance to return too early. When it waits as it should, the loop
    // runs out and cancelled is still false.
    for (int i = 0; i < 1000 && !cancelled.load(); i++)
        std::this_thread::yield();
    EXPECT_FALSE(cancelled.load());
    s.release = true;
    canceller.join();
    // Checked before adv is joined, so it is the cancel alone that guarantees the callback has
    // returned.
    EXPECT_EQ(s.returned.load(), 1);
    adv.join();
    EXPECT_FALSE(vmk_TimerIsPending(t));
}

// On the real clock a timer fires by itself.
TEST(VmkTimerReal, FiresOnTheRealClock)
{
    vmk_TimerQueue q;
    vmk_TimerQueueCreateProps p{};
    p.name = vmk_test_name("realq");
    ASSERT_EQ(vmk_TimerQueueCreate(&p, &q), VMK_OK);
    std::atomic<int> n{0};
    vmk_Timer t;
    ASSERT_EQ(vmk_TimerSchedule(
                  q, [](vmk_AddrCookie d) { ((std::atomic<int> *)d)->fetch_add(1); }, (vmk_AddrCookie)&n, 2000, 0,
                  VMK_TIMER_ATTR_PERIODIC, &t),
              VMK_OK);
    while (n.load() < 3)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The waiting form matters here: callbacks add to n, which lives on this stack frame.
    EXPECT_EQ(vmk_TimerCancel(t), VMK_OK);
    EXPECT_EQ(vmk_TimerQueueDestroy(q), VMK_OK);
}

}  // namespace
