// The ageing helper's own loop on a thread of its own while the main thread
// hands it reports, queries and clearings: both take the data mutex, the
// domain's flags are written unlocked; the thread is cancelled as the
// helper table cancels it.
#include <gtest/gtest.h>

#include <atomic>

#include "core/dpa_helper.h"
#include "l2mcast_env.h"

using namespace mct;

namespace {

std::atomic<uint32_t> shared_now{1000000};

class SnoopThread : public McTest {};

TEST_F(SnoopThread, AgeingRunsBesideTheMainThread)
{
    vlan(10);
    qk_igmp_snoop_clock = [](qk_igmp_time_t *t) { t->sec = shared_now.load(), t->usec = 0; };
    dpa_helper_thread_info_t info{};
    ASSERT_EQ(qkdpa_mutex_create(&info.mutex), 0);
    ASSERT_EQ(qkdpa_cond_init(&info.cond), 0);
    qkdpa_thread_t helper = nullptr;
    ASSERT_EQ(qkdpa_helper_thread_create(&helper, qk_igmp_snoop_thread, &info, "qssdpa-IGMP"), 0);
    for (int round = 0; round < 200; round++) {
        shared_now += 100;  // every pass finds something to age
        deliver(18, 10, packet(0x0A00000A, query(0, 100)));
        for (uint32_t g = 1; g <= 20; g++)
            deliver(50 + round % 4, 10, packet(0x0A000001, report(0x16, 0xEF000000 + g)));
        qk_igmp_snoop_set_vlan_fast_leave(10, round & 1);
        deliver(50, 10, packet(0x0A000001, report(0x17, 0xEF000001)));
        if (round % 10 == 0)
            qk_igmp_snoop_clear_bd_groups_ext(10);
        qkdpa_cond_signal(info.cond, info.mutex);
    }
    EXPECT_EQ(qkdpa_helper_thread_cancel(helper), 0);
    qkdpa_cond_destroy(info.cond);
    qkdpa_mutex_destroy(info.mutex);
    SUCCEED();
}

}  // namespace
