// Segment worker threads: the ring, merging of runs, the throttle, wake-ups,
// load balance, stop and drain, and producers racing the workers.
#include <atomic>
#include <thread>

#include "ctl_env.h"
#include "vmk/vmk_fault.h"
#include "workers/qk_seg_worker.h"

namespace {

// Runs real segment worker threads against a scheduler double that records each call. Tests put
// lists into a worker's ring with queue(), and the worker takes the portset, merges neighbouring
// lists of one origin and hands them to the double. Refusing the portset is the gate that holds
// lists in the ring until a test has set up its case; release_and_wait opens it and wakes the
// worker. The clock is virtual unless a test switches it, so timers fire only when a test advances
// it. TearDown stops the workers and compares packets, worlds and locks with the counts taken in
// SetUp.
class seg_worker : public ::testing::Test {
protected:
    int64_t pkts_before = 0;
    uint32_t worlds_before = 0;
    uint32_t locks_before = 0;

    void SetUp() override
    {
        ctl_env_up();
        hsw_clock_set_virtual(0);
        sched_double::reset();
        qk_vxlan_thr_set_throttle_limit(QK_DP_THROTTLE_DEFAULT);
        // These counts are taken before any worker exists, so TearDown can demand the same numbers
        // once the workers are gone.
        pkts_before = hsw_pkt_outstanding();
        worlds_before = hsw_world_count();
        locks_before = hsw_lock_count();
    }

    void TearDown() override
    {
        // Load balancing goes off and the portset is allowed again before the exit, so nothing a
        // test left switched on outlives it.
        qk_platform_dp_thread_config(0);
        sched_double::set_refuse_portset(false);
        // Some tests end the threads themselves, and a second exit would return -1, so it runs
        // only while the records exist.
        if (thr_pltfm_info != nullptr) {
            EXPECT_EQ(qk_platform_dp_thread_exit(), 0);
        }
        EXPECT_EQ(thr_pltfm_info, nullptr);
        EXPECT_EQ(hsw_pkt_outstanding(), pkts_before) << "every packet released or scheduled";
        EXPECT_EQ(hsw_world_count(), worlds_before) << "every world reaped";
        EXPECT_EQ(hsw_lock_count(), locks_before);
        EXPECT_EQ(sched_double::portset_held(), 0);
        hsw_fault_clear();
        hsw_clock_set_real();
    }

    void start(int32_t n) { ASSERT_EQ(qk_platform_dp_thread_init(n), 0); }

    // Queues a list of n packets (first byte tag) for thread t as origin (ltl, arg).
    uint32_t queue(uint32_t t, uint32_t src_ltl, uint32_t arg, uint32_t n, uint8_t tag = 0, uint32_t word = 9,
                   uint32_t ltl = QK_SEG_LTL)
    {
        ctl_list l;
        ctl_fill_list(l.get(), n, 60, tag);
        qk_segment_handoff d = {src_ltl, arg, t, word};
        // The result is 0 when the ring took the list and otherwise the number of packets refused,
        // which the racing test adds up.
        uint32_t r = qk_platform_queue_packet_list(ltl, &d, l.get(), nullptr);
        EXPECT_EQ(vmk_PktListGetCount(l.get()), 0u) << "the list is taken in every case";
        return r;
    }

    // Lets the workers take the portset and wakes thread t; waits for n packets.
    void release_and_wait(uint64_t packets, uint32_t t = 0)
    {
        // The portset must be allowed before the wake-up. The other way round, the worker could
        // wake, be refused and go back to sleep with its lists, and on the virtual clock no timer
        // tick would follow.
        sched_double::set_refuse_portset(false);
        qk_platform_dp_thread_wakeup((uint8_t)t);
        ASSERT_TRUE(ctl_wait_until([&] { return sched_double::packets() >= packets; }))
            << sched_double::packets() << " of " << packets;
    }

    // Waits until worker t sleeps on its event: it is between passes and
    // takes nothing until woken.
    static void wait_asleep(uint32_t t = 0)
    {
        // The event a worker sleeps on is the address of world_id in its own record, so one waiter
        // there means this worker and no other.
        vmk_WorldEventID ev = (vmk_WorldEventID)&thr_pltfm_info[t].world_id;
        ASSERT_TRUE(ctl_wait_until([&] { return hsw_world_waiters(ev) == 1; }, std::chrono::seconds(10), false));
    }

    // One percent of the 2-second balance period: a fiftieth of a second is 20 ms.
    static uint64_t unit() { return vmk_TimerCyclesPerSecond() / 50; }
    static void set_busy(int i, uint64_t cycles)
    {
        // Stored atomically because the worker that owns the record is running at the same time.
        __atomic_store_n(&thr_pltfm_info[i].busy_cycles, cycles, __ATOMIC_RELAXED);
    }
};

TEST_F(seg_worker, start_makes_named_running_threads)
{
    start(3);
    // The start may return before the new worlds have run, so the records are checked only after
    // each thread has set started.
    ASSERT_TRUE(ctl_wait_until([] {
        for (int i = 0; i < 3; i++)
            if (__atomic_load_n(&thr_pltfm_info[i].started, __ATOMIC_ACQUIRE) != 1)
                return false;
        return true;
    }));
    for (int i = 0; i < 3; i++) {
        const qk_platform_thread_t &r = thr_pltfm_info[i];
        EXPECT_EQ(r.check, QK_THREAD_CHECK_WORD);
        EXPECT_EQ(r.state, QK_THREAD_RUNNING);
        EXPECT_EQ(r.index, i);
        EXPECT_EQ(r.module_id, ctl_test_module());
        EXPECT_EQ(std::string(vmk_WorldGetName(r.host_world)), "SegThread" + std::to_string(i));
        EXPECT_EQ(__atomic_load_n(&r.world_id, __ATOMIC_ACQUIRE), r.host_world);
    }
    EXPECT_EQ(hsw_world_count(), worlds_before + 3);
    EXPECT_EQ(qk_platform_dp_thread_init(2), -1) << "a second start while threads exist";
}

TEST_F(seg_worker, ring_takes_63_lists_and_refuses_the_64th)
{
    start(1);
    // With the portset refused nothing leaves the ring, so the count of accepted lists is exactly
    // its capacity.
    sched_double::set_refuse_portset(true);  // the worker takes nothing
    for (uint32_t i = 0; i < 62; i++)
        ASSERT_EQ(queue(0, 50, 0, 1), 0u) << i;
    EXPECT_EQ(queue(0, 50, 0, 1), 0u) << "the 63rd";
    EXPECT_EQ(queue(0, 50, 0, 3), 3u) << "the 64th is refused with its packet count";
    EXPECT_EQ(queue(0, 50, 0, 2), 2u);
    // Drops count lists, not packets: the two refusals of 3 and 2 packets add 2.
    EXPECT_EQ(thr_pltfm_info[0].ring_full_drops, 2u);
    EXPECT_EQ(thr_pltfm_info[0].enqueued, 63u);
    EXPECT_EQ(sched_double::count(), 0u);
    release_and_wait(63);
    EXPECT_EQ(sched_double::count(), 1u) << "one run of one origin";
    // Taken slots are free again once the worker is back asleep.
    wait_asleep();
    sched_double::set_refuse_portset(true);
    // Taking another 63 shows that each slot emptied by the first pass can be used again.
    for (uint32_t i = 0; i < 63; i++)
        ASSERT_EQ(queue(0, 50, 0, 1), 0u) << i;
    EXPECT_EQ(queue(0, 50, 0, 1), 1u);
    // The double was not reset, so its packet count runs on: 63 + 63 = 126.
    release_and_wait(126);
}

TEST_F(seg_worker, lists_the_ring_cannot_take_are_released_with_their_count)
{
    start(2);
    // Thread 0 exists and its ring is empty, so the LTL is the sole reason for this refusal.
    EXPECT_EQ(queue(0, 50, 0, 4, 0, 9, 8), 4u) << "LTL 8 is no segment LTL";
    // With two threads the valid indexes are 0 and 1, so 2 is the first one out of range.
    EXPECT_EQ(queue(2, 50, 0, 3), 3u) << "thread index n";
    EXPECT_EQ(queue(77, 50, 0, 2), 2u);
    // Stop rather than exit keeps the thread records in place, so the counters can still be read
    // below; TearDown does the rest.
    qk_platform_dp_thread_stop();
    EXPECT_EQ(queue(1, 50, 0, 5), 5u) << "a stopping thread takes nothing";
    EXPECT_EQ(thr_pltfm_info[0].enqueued + thr_pltfm_info[1].enqueued, 0u);
    // These refusals happen before the ring is tried, so they count neither as enqueued nor as
    // ring-full drops.
    EXPECT_EQ(thr_pltfm_info[0].ring_full_drops + thr_pltfm_info[1].ring_full_drops, 0u);
    EXPECT_EQ(sched_double::count(), 0u);
}

// One pass of the worker: the lists queued before it wakes, the scheduler calls expected in that
// order, and how often the portset is taken.
struct merge_case {
    const char *name;
    uint32_t limit;
    std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> lists;  // (src ltl, arg, packets)
    std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> calls;  // (src ltl, arg, packets)
    uint64_t portset_takes;
};

TEST_F(seg_worker, runs_of_one_origin_merge_into_one_scheduler_call)
{
    // A run grows slot by slot until it reaches the limit, and then the portset is given up and
    // taken again. With limit 5 and three lists of 3, the first gives 3, the second 6, which ends
    // the run; the last 3 go out after a second take. With limit 0 each of four lists ends a run,
    // and a fifth take finds the ring empty.
    const merge_case cases[] = {
        {"three of one origin, one of another", 1000, {{50, 0, 1}, {50, 0, 1}, {50, 0, 1}, {51, 0, 1}},
         {{50, 0, 3}, {51, 0, 1}}, 1},
        {"the argument is part of the origin", 1000, {{50, 0, 1}, {50, 1, 2}, {50, 1, 2}, {50, 0, 1}},
         {{50, 0, 1}, {50, 1, 4}, {50, 0, 1}}, 1},
        {"a run may pass the merge limit by its last slot", 5, {{60, 3, 3}, {60, 3, 3}, {60, 3, 3}},
         {{60, 3, 6}, {60, 3, 3}}, 2},
        {"throttle 0: a call per slot, the portset given up after each", 0,
         {{50, 0, 1}, {50, 0, 2}, {50, 0, 1}, {50, 0, 1}}, {{50, 0, 1}, {50, 0, 2}, {50, 0, 1}, {50, 0, 1}}, 5},
        {"empty lists give no call", 0, {{50, 0, 0}, {50, 0, 2}}, {{50, 0, 2}}, 2},
    };
    start(1);
    for (const merge_case &c : cases) {
        SCOPED_TRACE(c.name);
        // The pass of the case before is over (it may re-take the portset
        // after its last call), and the lists below wait for one wake-up.
        wait_asleep();
        sched_double::reset();
        qk_vxlan_thr_set_throttle_limit(c.limit);
        sched_double::set_refuse_portset(true);
        uint64_t total = 0;
        for (auto [ltl, arg, n] : c.lists) {
            // The tag is the low byte of the source LTL, so a packet merged into another origin's
            // call gives itself away in the tag check below.
            ASSERT_EQ(queue(0, ltl, arg, n, (uint8_t)ltl, 0x77), 0u);
            total += n;
        }
        // Read after queueing, while the portset is still refused, so the difference covers just
        // the pass that release_and_wait starts.
        uint64_t takes = sched_double::portset_takes();
        release_and_wait(total);
        ASSERT_TRUE(ctl_wait_until([&] { return sched_double::count() >= c.calls.size(); }));
        auto calls = sched_double::calls();
        ASSERT_EQ(calls.size(), c.calls.size());
        for (size_t i = 0; i < calls.size(); i++) {
            EXPECT_EQ(calls[i].src_ltl, std::get<0>(c.calls[i])) << i;
            EXPECT_EQ(calls[i].arg, std::get<1>(c.calls[i])) << i;
            EXPECT_EQ(calls[i].packets, std::get<2>(c.calls[i])) << i;
            EXPECT_EQ(calls[i].thread_word, 0x77u);
            EXPECT_TRUE(calls[i].portset_held) << "the scheduler runs with the portset held";
            EXPECT_EQ(calls[i].world, thr_pltfm_info[0].host_world) << "on the segment thread";
            for (uint8_t t : calls[i].tags)
                EXPECT_EQ(t, (uint8_t)calls[i].src_ltl) << "lists of different origins are never mixed";
        }
        wait_asleep();
        EXPECT_EQ(sched_double::portset_held(), 0);
        EXPECT_EQ(sched_double::portset_takes() - takes, c.portset_takes);
        // At least rather than equal: the thread record is not reset between cases and still holds
        // the calls of earlier ones.
        EXPECT_EQ(thr_pltfm_info[0].sched_calls >= calls.size(), true);
    }
}

TEST_F(seg_worker, the_periodic_timer_wakes_a_thread_that_missed_its_wakeup)
{
    start(2);
    sched_double::set_refuse_portset(true);
    // Asleep first: a worker that finds the list on its way to sleep would
    // take the producer's wake-up as a second try.
    wait_asleep(1);
    // Thread 1 is used so that the tick has to reach past the first record.
    ASSERT_EQ(queue(1, 50, 0, 2), 0u);
    ASSERT_TRUE(ctl_wait_until([] { return sched_double::portset_attempts() > 0; }, std::chrono::seconds(10), false));
    // A refused portset sends the thread back to sleep, lists and all.
    wait_asleep(1);
    // Exactly one attempt: a refused worker sleeps instead of retrying in a loop.
    EXPECT_EQ(sched_double::portset_attempts(), 1u);
    sched_double::set_refuse_portset(false);  // no wake-up follows
    // One tick of the timer reaches the sleeping thread.
    hsw_clock_advance(QK_DP_WAKEUP_PERIOD_US);
    ASSERT_TRUE(ctl_wait_until([] { return sched_double::packets() == 2; }, std::chrono::seconds(5), false));
    // The second attempt is the one the timer tick caused, and it delivered both packets.
    EXPECT_EQ(sched_double::portset_attempts(), 2u);
}

// A producer that queues after the worker's pass has emptied the ring and
// before the worker is back asleep wakes no one: the worker looks at the
// ring again under its lock on the way to sleep. The clock is virtual, so
// the periodic timer wakes nobody here.
TEST_F(seg_worker, a_list_queued_between_a_pass_and_the_sleep_is_not_left_behind)
{
    start(1);
    wait_asleep();
    // Atomic because the hook that counts runs on the worker thread.
    std::atomic<int> releases{0};
    // The hook queues on the first release only; queueing on each one would give the worker new
    // work after every pass and it would never sleep.
    sched_double::set_on_portset_release([&] {
        // The end of the first pass, on the worker: its ring is empty.
        if (releases++ == 0) {
            EXPECT_EQ(queue(0, 51, 0, 1), 0u);
        }
    });
    ASSERT_EQ(queue(0, 50, 0, 1), 0u);
    ASSERT_TRUE(ctl_wait_until([] { return sched_double::packets() == 2; }, std::chrono::seconds(10), false))
        << sched_double::packets() << " of 2 packets scheduled";
    wait_asleep();
    // The hook refers to the local releases, so it is removed before the test returns, and only
    // once the worker is asleep and cannot be inside it.
    sched_double::set_on_portset_release(nullptr);
    EXPECT_EQ(sched_double::count(), 2u);
}

TEST_F(seg_worker, stopping_drains_the_rings_without_scheduling)
{
    start(2);
    sched_double::set_refuse_portset(true);
    for (uint32_t i = 0; i < 10; i++) {
        ASSERT_EQ(queue(0, 50, 0, 2), 0u);
        ASSERT_EQ(queue(1, 51, 0, 3), 0u);
    }
    // Ten rounds of 2 + 3 packets make 50, all still held by the rings.
    EXPECT_EQ(hsw_pkt_outstanding(), pkts_before + 50);
    EXPECT_EQ(qk_platform_dp_thread_exit(), 0);
    EXPECT_EQ(sched_double::count(), 0u);
    EXPECT_EQ(hsw_pkt_outstanding(), pkts_before) << "the packets left in the rings are released";
    EXPECT_EQ(qk_platform_dp_thread_exit(), -1) << "exit without threads";
}

TEST_F(seg_worker, start_failures_leave_nothing)
{
    // Makes the first world creation fail. The start must then return -1 and leave thr_pltfm_info
    // null, or the next start would be turned away as a second one; TearDown finds any world or
    // lock left over.
    hsw_fault_arm("vmk_WorldCreate", 1, VMK_NO_MEMORY);
    EXPECT_EQ(qk_platform_dp_thread_init(2), -1);
    EXPECT_EQ(thr_pltfm_info, nullptr);
    hsw_fault_arm("vmk_SpinlockCreate", 1, VMK_NO_MEMORY);
    EXPECT_EQ(qk_platform_dp_thread_init(2), -1);
    EXPECT_EQ(thr_pltfm_info, nullptr);
    hsw_fault_clear();
    // Without a wake-up timer the threads still run, woken by producers.
    hsw_fault_arm("vmk_TimerSchedule", 1, VMK_NO_MEMORY);
    start(1);
    EXPECT_EQ(qk_dp_wakeup_timer, QK_PLATFORM_TIMER_INVALID);
    ASSERT_EQ(queue(0, 50, 0, 1), 0u);
    ASSERT_TRUE(ctl_wait_until([] { return sched_double::packets() == 1; }));
}

// How much each thread was busy between two checks, and whether the second check must rehash.
struct lb_case {
    uint32_t busy_a, busy_b;  // percent of the period; 0: not busy at all
    bool rehash;
};

TEST_F(seg_worker, load_balance_rehashes_at_the_thresholds_only)
{
    // The rows fit one rule: the busier thread reaches 60 percent, the other is not at 0, and the
    // gap is above 30 points. So 60 and 29 rehash with a gap of 31, while 60 and 30 do not; 65 and
    // 0 do not either, despite the gap.
    const lb_case cases[] = {
        {65, 30, true},  {65, 40, false}, {59, 10, false}, {65, 0, false}, {60, 29, true},
        {60, 30, false}, {91, 60, true},  {90, 60, false}, {0, 0, false},  {100, 1, true},
    };
    start(2);
    for (const lb_case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.busy_a << "% and " << c.busy_b << "%");
        sched_double::reset();
        uint64_t base = 1000 * unit();
        // A last count of 0 makes the next check a first one, which stores the current counts; the
        // second then measures only what was added to base. This also cuts each case off from the
        // one before.
        __atomic_store_n(&thr_pltfm_info[0].last_busy_cycles, 0, __ATOMIC_RELAXED);
        __atomic_store_n(&thr_pltfm_info[1].last_busy_cycles, 0, __ATOMIC_RELAXED);
        set_busy(0, base);
        set_busy(1, base);
        qk_platform_dp_thread_lb_timer();
        EXPECT_EQ(sched_double::rehashes(), 0u) << "the first check only samples";
        set_busy(0, base + c.busy_a * unit());
        set_busy(1, base + c.busy_b * unit());
        qk_platform_dp_thread_lb_timer();
        EXPECT_EQ(sched_double::rehashes(), c.rehash ? 1u : 0u);
    }
}

TEST_F(seg_worker, load_balance_runs_every_2s_while_configured)
{
    start(2);
    qk_platform_dp_thread_config(7);  // neither on nor off
    EXPECT_EQ(qk_dp_lb_enabled, 0u);
    // Starting counts for the sampling check; the loads that follow are measured from 500.
    set_busy(0, 500 * unit());
    set_busy(1, 500 * unit());
    qk_platform_dp_thread_config(1);
    EXPECT_EQ(qk_dp_lb_enabled, 1u);
    hsw_clock_advance(QK_DP_LB_PERIOD_US);  // samples only
    EXPECT_EQ(sched_double::rehashes(), 0u);
    // 70 percent against 10 in one period, well past the thresholds.
    set_busy(0, 570 * unit());
    set_busy(1, 510 * unit());
    hsw_clock_advance(QK_DP_LB_PERIOD_US);
    EXPECT_EQ(sched_double::rehashes(), 1u);
    qk_platform_dp_thread_config(0);
    EXPECT_EQ(qk_dp_lb_enabled, 0u);
    // 130 and 10 units above the last sample, so a check that still ran would rehash and the count
    // would move past 1.
    set_busy(0, 700 * unit());
    set_busy(1, 520 * unit());
    hsw_clock_advance(3 * QK_DP_LB_PERIOD_US);
    EXPECT_EQ(sched_double::rehashes(), 1u) << "no checks once turned off";
}

TEST_F(seg_worker, busy_cycles_count_the_time_with_the_portset)
{
    // The worker's time must really pass here; on the virtual clock a sleep would add no cycles.
    hsw_clock_set_real();
    start(1);
    // The hook sleeps inside the scheduler call, where the portset is held, so its 5 ms belong to
    // the busy time.
    sched_double::set_on_call([](const sched_call &) { std::this_thread::sleep_for(std::chrono::milliseconds(5)); });
    ASSERT_EQ(queue(0, 50, 0, 1), 0u);
    ASSERT_TRUE(ctl_wait_until([] { return sched_double::packets() == 1; }));
    // Waited for separately, because the packet is counted during the call and the busy time may
    // be added only after it.
    ASSERT_TRUE(ctl_wait_until([] { return __atomic_load_n(&thr_pltfm_info[0].busy_cycles, __ATOMIC_RELAXED) > 0; }));
    EXPECT_GE(vmk_TimerTCToUS(__atomic_load_n(&thr_pltfm_info[0].busy_cycles, __ATOMIC_RELAXED)), 5000u);
}

TEST_F(seg_worker, producers_racing_the_workers_and_the_stop_lose_nothing)
{
    hsw_clock_set_real();
    const uint32_t producers = 4, lists = 1500, threads = 2;
    start((int32_t)threads);
    std::atomic<uint64_t> refused{0}, produced{0};
    auto produce = [&](uint32_t p, std::atomic<bool> *stop_at_half) {
        for (uint32_t i = 0; i < lists; i++) {
            uint32_t n = 1 + (i % 3);
            produced += n;
            // Each producer alternates between the rings as i grows, so both workers see all four
            // origins. The argument is p and the source LTL 100 + p, which lets the checks below
            // match one with the other.
            refused += queue((p + i) % threads, 100 + p, p, n, (uint8_t)(100 + p));
            if (stop_at_half && i == lists / 2)
                stop_at_half->store(true);
        }
    };
    // Everything queued is scheduled or refused, and each call holds one origin.
    std::vector<std::thread> ts;
    for (uint32_t p = 0; p < producers; p++)
        ts.emplace_back(produce, p, nullptr);
    for (auto &t : ts)
        t.join();
    // The sum is compared after the joins, when produced and refused no longer change and only the
    // workers can still add to it.
    ASSERT_TRUE(ctl_wait_until([&] { return sched_double::packets() + refused == produced; }))
        << sched_double::packets() << " + " << refused << " != " << produced;
    for (const sched_call &c : sched_double::calls()) {
        EXPECT_EQ(c.arg + 100, c.src_ltl);
        for (uint8_t t : c.tags)
            ASSERT_EQ(t, (uint8_t)c.src_ltl);
    }
    // A stop in the middle: what was queued is scheduled or drained.
    std::atomic<bool> half{false};
    ts.clear();
    for (uint32_t p = 0; p < producers; p++)
        ts.emplace_back(produce, p, &half);
    // The first producer to reach its middle list sets half, so the stop falls while others are
    // likely still queueing.
    while (!half.load())
        std::this_thread::yield();
    qk_platform_dp_thread_stop();
    for (auto &t : ts)
        t.join();
    // The producers are joined first, because cleanup takes away the thread records that queueing
    // uses. Drained packets are neither refused nor scheduled, so this round is checked by the
    // outstanding packet count instead of a sum.
    EXPECT_EQ(qk_platform_dp_thread_cleanup(), 0);
    EXPECT_EQ(hsw_pkt_outstanding(), pkts_before);
}

}  // namespace
