// Firewall worker threads: kinds and names, the second start, the cap on
// the thread count, periodic hooks, stop and cleanup, the information record.
#include <cstdint>
#include <cstring>
#include <set>
#include <thread>

#include <hsw/qkdebug_level.h>

#include "ctl_env.h"
#include "platform/qk_dp_world.h"
#include "qkdebug_flags.h"
#include "vmk/vmk_fault.h"
#include "security/qk_dfw_worker.h"

namespace {

// Runs the firewall worker threads through start, wake-up, stop and cleanup on a host double with
// a virtual clock and a world count. The tests start threads with qk_platform_dfw_dp_thread_init
// and then check the global table dfw_thr_pltfm_info, the count dfw_num_threads and the
// information record built from them. The workers write to the same table, so their started and
// state fields are polled with acquire loads. Each test must end with the table, the timer and the
// extra worlds gone, which TearDown completes and checks.
class dfw_worker : public ::testing::Test {
protected:
    // A baseline and not zero, so worlds that exist before the test do not count as leaks.
    uint32_t worlds_before = 0;

    void SetUp() override
    {
        ctl_env_up();
        // On virtual time the periodic wake-up depends on the test moving the clock, not on how
        // fast the machine runs.
        hsw_clock_set_virtual(0);
        sched_double::reset();
        worlds_before = hsw_world_count();
    }

    void TearDown() override
    {
        // Exit returns -1 when there is no table, so a test that has already cleaned up must skip
        // it.
        if (dfw_thr_pltfm_info != nullptr) {
            EXPECT_EQ(qk_platform_dfw_dp_thread_exit(), 0);
        }
        EXPECT_EQ(hsw_world_count(), worlds_before);
        EXPECT_EQ(dfw_thr_wkup_timer, QK_PLATFORM_TIMER_INVALID);
        // An armed fault that was never hit would otherwise strike a later test.
        hsw_fault_clear();
        hsw_clock_set_real();
    }

    static qk_dfw_thread_rec rec(const qk_dfw_globals_req &info, uint32_t k)
    {
        qk_dfw_thread_rec r;
        qk_dfw_thread_rec_get(&info, k, &r);
        return r;
    }
};

TEST_F(dfw_worker, write_and_read_threads_by_kind_and_name)
{
    ASSERT_EQ(qk_platform_dfw_dp_thread_init(77, 2, 3), 0);
    ASSERT_EQ(dfw_num_threads, 5);
    for (int i = 0; i < 5; i++) {
        const qk_platform_dfw_thread_t &t = dfw_thr_pltfm_info[i];
        EXPECT_EQ(t.kind, i < 2 ? QK_DFW_THREAD_WRITE : QK_DFW_THREAD_READ) << i;
        EXPECT_EQ(t.ltl, 77u);
        EXPECT_EQ(t.index, i);
        EXPECT_EQ(std::string(vmk_WorldGetName(t.host_world)), "DFWThread" + std::to_string(i));
    }
    // Each wake-up of the 100 ms timer runs every thread's hook once.
    ASSERT_TRUE(ctl_wait_until([] {
        for (int i = 0; i < 5; i++)
            if (__atomic_load_n(&dfw_thr_pltfm_info[i].started, __ATOMIC_ACQUIRE) != 1)
                return false;
        return true;
    }, std::chrono::seconds(10), false));
    // A thread that has not gone to sleep yet misses a wake-up; later ticks reach it.
    hsw_clock_advance(QK_DFW_WAKEUP_PERIOD_US);
    ASSERT_TRUE(ctl_wait_until([] {
        auto calls = sched_double::dfw_calls();
        // One thread may run its hook several times before another runs at all, so distinct calls
        // are counted; five raw calls could all come from one thread.
        return std::set<std::tuple<int, uint32_t, uint32_t>>(calls.begin(), calls.end()).size() >= 5;
    }));
    std::set<std::tuple<int, uint32_t, uint32_t>> seen;
    for (auto c : sched_double::dfw_calls())
        seen.insert(c);
    // Each triple is kind, LTL and index: {2, 77, 4} is the fifth thread, a read thread.
    std::set<std::tuple<int, uint32_t, uint32_t>> want = {{1, 77, 0}, {1, 77, 1}, {2, 77, 2}, {2, 77, 3}, {2, 77, 4}};
    EXPECT_EQ(seen, want);
    // A second start changes nothing.
    EXPECT_EQ(qk_platform_dfw_dp_thread_init(90, 1, 1), 0);
    EXPECT_EQ(dfw_num_threads, 5);
    EXPECT_EQ(dfw_thr_pltfm_info[0].ltl, 77u);
    // Five threads have indexes 0 to 4, so 5 is the first one refused.
    EXPECT_EQ(qk_platform_dfw_dp_thread_wakeup(5), -1);
    EXPECT_EQ(qk_platform_dfw_dp_thread_wakeup(4), 0);
}

TEST_F(dfw_worker, information_record_and_stop)
{
    qk_dfw_globals_req info;
    // The 0xee fill tells a field that was written as zero from one that was left alone.
    memset(&info, 0xee, sizeof info);
    EXPECT_EQ(qk_dfw_thread_info(&info), 0);
    EXPECT_EQ(info.num_threads, 0u) << "no threads";
    EXPECT_EQ(qk_dfw_thread_info(nullptr), 0);
    ASSERT_EQ(qk_platform_dfw_dp_thread_init(60, 0, 2), 0) << "no write threads: all read";
    // The record copies live state, so both threads must have started before it is taken.
    ASSERT_TRUE(ctl_wait_until([] {
        return __atomic_load_n(&dfw_thr_pltfm_info[1].started, __ATOMIC_ACQUIRE) == 1 &&
               __atomic_load_n(&dfw_thr_pltfm_info[0].started, __ATOMIC_ACQUIRE) == 1;
    }, std::chrono::seconds(10), false));
    memset(&info, 0xee, sizeof info);
    EXPECT_EQ(qk_dfw_thread_info(&info), 0);
    EXPECT_EQ(info.num_threads, 2u);
    for (uint32_t k = 0; k < 2; k++) {
        qk_dfw_thread_rec r = rec(info, k);
        EXPECT_EQ(r.state, QK_THREAD_RUNNING);
        EXPECT_EQ(r.index, k);
        EXPECT_EQ(r.module_id, ctl_test_module());
        EXPECT_EQ(r.ltl, 60u);
        EXPECT_EQ(r.kind, QK_DFW_THREAD_READ);
        EXPECT_EQ(r.started, 1u);
    }
    // Bytes of the record beyond the table stay untouched.
    EXPECT_EQ(info.tick, 0xeeeeeeeeu);
    EXPECT_EQ(info.feature_state, 0xee);
    // Stop does not wait for the threads to end, hence the poll on their state below.
    qk_platform_dfw_dp_thread_stop();
    // A wake-up that lands before a thread sleeps is lost; the periodic wake-up
    // timer bounds it, so the clock moves on while we wait.
    ASSERT_TRUE(ctl_wait_until([] {
        return __atomic_load_n(&dfw_thr_pltfm_info[0].state, __ATOMIC_ACQUIRE) == 0 &&
               __atomic_load_n(&dfw_thr_pltfm_info[1].state, __ATOMIC_ACQUIRE) == 0;
    }));
    EXPECT_NE(dfw_thr_wkup_timer, QK_PLATFORM_TIMER_INVALID) << "the timer runs until cleanup";
    EXPECT_EQ(qk_dfw_thread_info(&info), 0);
    EXPECT_EQ(rec(info, 1).state, 0u);
    EXPECT_EQ(rec(info, 1).started, 0u);
    // Called only after both states read 0, because the workers use the table that this takes
    // away.
    EXPECT_EQ(qk_platform_dfw_dp_thread_cleanup(), 0);
    EXPECT_EQ(dfw_thr_pltfm_info, nullptr);
    EXPECT_EQ(qk_dfw_thread_info(&info), 0);
    // dfw_num_threads is still 2 here, so the zero comes from the missing table and not from the
    // count.
    EXPECT_EQ(info.num_threads, 0u);
    EXPECT_EQ(dfw_num_threads, 2) << "the count keeps its value";
    EXPECT_EQ(qk_platform_dfw_dp_thread_exit(), -1) << "exit without threads";
}

// Requested counts, then the expected total and the write threads among it.
struct cap_case {
    int32_t write, read;
    int32_t threads, writers;
};

TEST_F(dfw_worker, thread_counts_are_capped_by_the_information_record)
{
    // Negative counts act as 0, the total stops at 20 and write threads are placed first: 15 and
    // 10 give 15 write and 5 read threads. The INT32_MAX pair has a sum that does not fit in 32
    // signed bits.
    const cap_case cases[] = {
        {20, 0, 20, 20}, {19, 1, 20, 19}, {15, 10, 20, 15}, {0, 25, 20, 0},
        {30, 30, 20, 20}, {-5, 3, 3, 0}, {1000000, 1000000, 20, 20}, {INT32_MAX, INT32_MAX, 20, 20},
    };
    // With the traces on, so that they see the counts as given.
    uint32_t flags = qk_debug_print_qk_dp_threads;
    qk_debug_print_qk_dp_threads |= QKDEBUG_DEBUG;
    for (const cap_case &c : cases) {
        SCOPED_TRACE(testing::Message() << "write " << c.write << " read " << c.read);
        ASSERT_EQ(qk_platform_dfw_dp_thread_init(55, c.write, c.read), 0);
        EXPECT_EQ(dfw_num_threads, c.threads);
        int writers = 0;
        for (int i = 0; i < dfw_num_threads; i++)
            writers += dfw_thr_pltfm_info[i].kind == QK_DFW_THREAD_WRITE;
        EXPECT_EQ(writers, c.writers);
        qk_dfw_globals_req info;
        memset(&info, 0xee, sizeof info);
        qk_dfw_thread_info(&info);
        EXPECT_EQ(info.num_threads, (uint32_t)c.threads);
        // Index 19 is the last slot of a full table; the tick check after it shows that 20 records
        // do not spill into the next fields.
        if (c.threads == 20) {
            qk_dfw_thread_rec last = rec(info, 19);
            EXPECT_EQ(last.index, 19u);
            EXPECT_EQ(last.ltl, 55u);
        }
        EXPECT_EQ(info.tick, 0xeeeeeeeeu);
        // A start with threads present returns 0 and changes nothing, so without this exit the
        // next case would see the old threads.
        ASSERT_EQ(qk_platform_dfw_dp_thread_exit(), 0);
    }
    EXPECT_EQ(qk_platform_dfw_dp_thread_init(55, 0, 0), -1) << "nothing to start";
    EXPECT_EQ(dfw_thr_pltfm_info, nullptr);
    qk_debug_print_qk_dp_threads = flags;
}

TEST_F(dfw_worker, a_failed_world_stops_the_threads_made_before)
{
    hsw_fault_arm("vmk_WorldCreate", 1, VMK_NO_MEMORY);
    EXPECT_EQ(qk_platform_dfw_dp_thread_init(55, 1, 1), -1);
    EXPECT_EQ(dfw_thr_pltfm_info, nullptr);
    // Checked before TearDown, so the failed start itself must have ended any world it had made.
    EXPECT_EQ(hsw_world_count(), worlds_before);
}

}  // namespace
