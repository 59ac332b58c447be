// The library clock: ticks as seconds, cached readings, the poll wrapper
// and the warp command.
#include <gtest/gtest.h>

#include <climits>
#include <ctime>

#include "opflex/sdk/opflex_timeval.h"
#include "opflex_api_double.h"

using namespace opflex;

namespace {

class OpflexClock : public ::testing::Test {
protected:
    void SetUp() override
    {
        opflex_double::api_reset();
        time_exit();
    }
    void TearDown() override { time_exit(); }
};

TEST_F(OpflexClock, FirstReadingIsRealTimeThenTicksUntilRefresh)
{
    long long real = (long long)::time(nullptr) * 1000;
    EXPECT_GE(time_msec(), real - 2000);  // both refresh flags start set
    opflex_double::api().ticks = 5;
    EXPECT_EQ(5, time_now());
    EXPECT_EQ(5000, time_msec());
    EXPECT_EQ(5000, time_msec());
    time_refresh();
    EXPECT_GE(time_msec(), real - 2000);
}

TEST_F(OpflexClock, PollWithPassedDeadlineDoesNotWait)
{
    int elapsed = -1;
    struct timespec a, b;
    clock_gettime(CLOCK_MONOTONIC, &a);
    EXPECT_EQ(0, time_poll(nullptr, 0, 0, &elapsed));
    clock_gettime(CLOCK_MONOTONIC, &b);
    EXPECT_LT((b.tv_sec - a.tv_sec) * 1000 + (b.tv_nsec - a.tv_nsec) / 1000000, 1000);
    EXPECT_GE(elapsed, 0);
}

TEST_F(OpflexClock, WarpAddsToTheCachedTime)
{
    EXPECT_EQ("invalid MSECS", timeval_warp_cb("0"));
    opflex_double::api().ticks = 2;
    time_now();
    EXPECT_EQ("warped", timeval_warp_cb("1500"));
    EXPECT_EQ(3500, time_msec());
}

TEST_F(OpflexClock, CpuUsageUnknownAtStart)
{
    EXPECT_EQ(-1, get_cpu_usage());
}

}  // namespace
