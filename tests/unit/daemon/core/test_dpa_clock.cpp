// The daemon's clock_gettime reads the time of day for every clock.
#include <gtest/gtest.h>

#include <sys/time.h>
#include <time.h>

TEST(DpaClock, EveryClockReadsTheTimeOfDay)
{
    for (clockid_t id : {CLOCK_REALTIME, CLOCK_MONOTONIC, CLOCK_BOOTTIME, CLOCK_PROCESS_CPUTIME_ID}) {
        struct timeval tv;
        struct timespec ts;
        gettimeofday(&tv, nullptr);
        ASSERT_EQ(clock_gettime(id, &ts), 0);
        EXPECT_NEAR((double)ts.tv_sec, (double)tv.tv_sec, 1.0) << "clock " << id;
        EXPECT_EQ(ts.tv_nsec % 1000, 0) << "microsecond resolution";
    }
}
