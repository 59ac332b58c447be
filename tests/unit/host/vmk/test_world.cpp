/*
 * Exercises worlds that sleep on an event, the event being the address of a field in a record
 * shared with the test. A world's result is read after vmk_WorldWaitForDeath, which also keeps the
 * record on the test's stack valid for as long as the world uses it. Wake-ups are not stored, so
 * tests that need a sleeping world first poll until it is counted as a waiter. Time-outs run on
 * the virtual clock where their exact moment matters.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "vmk_test_util.h"

namespace {

// Shared by the producing test and the consumer world. The last two fields are written by the
// consumer alone and read after its death, so they need no lock.
struct pingpong {
    vmk_Lock lock;
    vmk_WorldID id = 0;    // its address is the consumer's event
    // Set before the world starts and not changed afterwards, so both sides read it freely.
    int rounds = 0;
    int produced = 0;      // under lock
    int consumed = 0;      // under lock
    int timeouts = 0;
    bool lock_held_after_wait = false;
};

// Takes one item per pass and sleeps only when it has caught up, so several items produced in the
// meantime need no wake-up each. It holds the lock except while waiting.
VMK_ReturnStatus consumer(void *d)
{
    auto *p = (pingpong *)d;
    vmk_SpinlockLock(p->lock);
    while (p->consumed < p->rounds) {
        while (p->produced == p->consumed) {
            // The wait gives up the lock and does not take it back, hence the lock call at the end
            // of this loop. Whatever the status, the counters are compared again. A lost wake-up
            // would end as a time-out after 5 s and be counted instead of hanging the test.
            VMK_ReturnStatus st = vmk_WorldWait((vmk_WorldEventID)&p->id, p->lock, 5000000, "WaitMisc");
            if (vmk_SpinlockIsHeldByMe(p->lock))
                p->lock_held_after_wait = true;
            if (st == VMK_TIMEOUT)
                p->timeouts++;
            vmk_SpinlockLock(p->lock);
        }
        p->consumed++;
    }
    vmk_SpinlockUnlock(p->lock);
    return VMK_OK;
}

// The lock is released atomically with going to sleep: a producer that takes
// the lock, adds work and wakes the consumer never loses the wake-up.
TEST(VmkWorld, WaitReleasesLockAtomically)
{
    pingpong p;
    p.rounds = 3000;
    vmk_SpinlockCreateProps lp{};
    lp.name = vmk_test_name("hsw_ring");
    lp.type = VMK_SPINLOCK;
    ASSERT_EQ(vmk_SpinlockCreate(&lp, &p.lock), VMK_OK);
    vmk_WorldProps wp{};
    wp.name = "SegThread0";
    wp.startFunction = consumer;
    wp.data = &p;
    // The consumer uses only the address of p.id, never its value, so it does not matter if it
    // runs before the ID is stored.
    ASSERT_EQ(vmk_WorldCreate(&wp, &p.id), VMK_OK);
    EXPECT_STREQ(vmk_WorldGetName(p.id), "SegThread0");
    for (int i = 0; i < p.rounds; i++) {
        vmk_SpinlockLock(p.lock);
        p.produced++;
        // Sent with the lock held, so the consumer is either already asleep or has yet to compare
        // the counters. VMK_OK is also expected when nobody is waiting.
        EXPECT_EQ(vmk_WorldWakeup((vmk_WorldEventID)&p.id), VMK_OK);
        vmk_SpinlockUnlock(p.lock);
        // Let the consumer catch up now and then so that it really sleeps.
        if (i % 64 == 0)
            for (;;) {
                // Both counters are read under one hold of the lock, so they belong to the same
                // moment.
                vmk_SpinlockLock(p.lock);
                bool caught = p.consumed == p.produced;
                vmk_SpinlockUnlock(p.lock);
                if (caught)
                    break;
                std::this_thread::yield();
            }
    }
    ASSERT_EQ(vmk_WorldWaitForDeath(p.id, VMK_TIMEOUT_UNLIMITED_US), VMK_OK);
    EXPECT_EQ(p.consumed, p.rounds);
    EXPECT_EQ(p.timeouts, 0);
    EXPECT_FALSE(p.lock_held_after_wait);
    EXPECT_EQ(vmk_SpinlockDestroy(p.lock), VMK_OK);
}

struct waiter_rec {
    vmk_WorldID id = 0;
    uint64_t timeout = VMK_TIMEOUT_UNLIMITED_US;
    // Starts at a marker that stands for a wait which has not returned yet.
    std::atomic<VMK_ReturnStatus> result{0xffffffffu};
    std::atomic<bool> waiting{false};
};

// Waits without a lock, so there is none to release, and leaves the status in the record for the
// test.
VMK_ReturnStatus wait_once(void *d)
{
    auto *w = (waiter_rec *)d;
    w->waiting = true;
    w->result = vmk_WorldWait((vmk_WorldEventID)&w->id, VMK_LOCK_INVALID, w->timeout, "WaitMisc");
    return VMK_OK;
}

// Returns only once the new world is waiting on the event. Without that poll, a wake-up sent right
// after creation could come too early and be lost, leaving an unlimited wait asleep. The record
// must outlive the world.
vmk_WorldID spawn(waiter_rec &w)
{
    vmk_WorldProps wp{};
    wp.name = "waiter";
    wp.startFunction = wait_once;
    wp.data = &w;
    EXPECT_EQ(vmk_WorldCreate(&wp, &w.id), VMK_OK);
    while (hsw_world_waiters((vmk_WorldEventID)&w.id) == 0)
        std::this_thread::yield();
    return w.id;
}

// A wake-up before anyone waits is not remembered; a timed wait ends when the
// virtual clock passes its time-out.
TEST(VmkWorld, WakeupIsNotStickyTimeoutOnVirtualClock)
{
    hsw_clock_set_virtual(0);
    waiter_rec w;
    w.timeout = 100000;
    EXPECT_EQ(vmk_WorldWakeup((vmk_WorldEventID)&w.id), VMK_OK);   // nobody waits yet
    spawn(w);
    hsw_clock_advance(99999);
    // Real time, not virtual: it gives the world a chance to wake too early. At 99999 of 100000 us
    // the result must still be the marker.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(w.result.load(), 0xffffffffu);
    hsw_clock_advance(1);
    ASSERT_EQ(vmk_WorldWaitForDeath(w.id, VMK_TIMEOUT_UNLIMITED_US), VMK_OK);
    EXPECT_EQ(w.result.load(), VMK_TIMEOUT);
    hsw_clock_set_real();
}

// Destroying a sleeping world ends its wait with VMK_DEATH_PENDING. The ID stays valid for the
// wait for death that follows; after that, both calls answer VMK_NOT_FOUND.
TEST(VmkWorld, DestroyEndsWaitAndWaitForDeathReaps)
{
    uint32_t worlds = hsw_world_count();
    waiter_rec w;
    spawn(w);
    EXPECT_EQ(hsw_world_count(), worlds + 1);
    EXPECT_EQ(vmk_WorldDestroy(w.id), VMK_OK);
    ASSERT_EQ(vmk_WorldWaitForDeath(w.id, VMK_TIMEOUT_UNLIMITED_US), VMK_OK);
    EXPECT_EQ(w.result.load(), VMK_DEATH_PENDING);
    EXPECT_EQ(hsw_world_count(), worlds);
    EXPECT_EQ(vmk_WorldWaitForDeath(w.id, 0), VMK_NOT_FOUND);
    EXPECT_EQ(vmk_WorldDestroy(w.id), VMK_NOT_FOUND);
}

// The time-out is unlimited, so only the wake-up can end this wait with VMK_OK.
TEST(VmkWorld, WakeupWakesTheWaiter)
{
    waiter_rec w;
    spawn(w);
    EXPECT_EQ(vmk_WorldWakeup((vmk_WorldEventID)&w.id), VMK_OK);
    ASSERT_EQ(vmk_WorldWaitForDeath(w.id, VMK_TIMEOUT_UNLIMITED_US), VMK_OK);
    EXPECT_EQ(w.result.load(), VMK_OK);
}

// On the virtual clock a sleep moves the clock itself, so it never hangs.
TEST(VmkWorld, SleepOnVirtualClock)
{
    hsw_clock_set_virtual(0);
    uint64_t t0 = hsw_clock_now_us();
    // Nothing else moves the clock here, so the 3 s have to come from the sleep itself.
    EXPECT_EQ(vmk_WorldSleep(3000000), VMK_OK);
    EXPECT_GE(hsw_clock_now_us(), t0 + 3000000);
    EXPECT_EQ(vmk_WorldYield(), VMK_OK);
    hsw_clock_set_real();
}

TEST(VmkWorld, FaultInjectedWaitStillReleasesTheLock)
{
    vmk_Lock l;
    vmk_SpinlockCreateProps lp{};
    lp.name = vmk_test_name("hsw_f");
    lp.type = VMK_SPINLOCK;
    ASSERT_EQ(vmk_SpinlockCreate(&lp, &l), VMK_OK);
    ASSERT_EQ(hsw_fault_arm("vmk_WorldWait", 1), VMK_OK);
    vmk_SpinlockLock(l);
    // Callers take the lock again after a wait whatever its status, as consumer does, so a failed
    // wait that kept the lock would make them lock it twice.
    EXPECT_EQ(vmk_WorldWait(1, l, 10, "WaitMisc"), VMK_FAILURE);
    EXPECT_FALSE(vmk_SpinlockIsHeldByMe(l));
    hsw_fault_clear();
    EXPECT_EQ(vmk_SpinlockDestroy(l), VMK_OK);
}

}  // namespace
