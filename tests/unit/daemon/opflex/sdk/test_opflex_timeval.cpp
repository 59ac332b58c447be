// The library clock: ticks as seconds, cached readings, the poll wrapper
// and the warp command.
#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include <climits>
#include <csignal>
#include <cstdio>
#include <ctime>

#include "opflex/sdk/fatal_signal.h"
#include "opflex/sdk/logging.h"
#include "opflex/sdk/opflex_timeval.h"
#include "opflex/sdk/poll_loop.h"
#include "opflex/sdk/unixctl.h"
#include "opflex_api_double.h"

using namespace opflex;

namespace {

class OpflexClock : public ::testing::Test {
protected:
    void SetUp() override
    {
        opflex_double::api_reset();
        time_exit();
        unixctl_exit();
        timeval_dummy_register();
    }
    void TearDown() override
    {
        time_exit();
        unixctl_exit();
        fatal_signal_exit();
    }
};

unixctl_conn run_command(std::initializer_list<const char *> args)
{
    std::vector<const char *> argv(args);
    unixctl_conn conn{};
    unixctl_command_execute(&conn, (int)argv.size(), argv.data());
    return conn;
}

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

TEST_F(OpflexClock, WarpCommandAddsToTheOffsetAndTheCachedTime)
{
    struct {
        const char *arg;
        bool error;
        const char *answer;
    } rows[] = {{"0", true, "invalid MSECS"}, {"-5", true, "invalid MSECS"}, {"1500", false, "warped"}};
    opflex_double::api().ticks = 2;
    time_now();
    for (const auto &row : rows) {
        unixctl_conn conn = run_command({"time/warp", row.arg});
        EXPECT_TRUE(conn.replied) << row.arg;
        EXPECT_EQ(row.error, conn.error) << row.arg;
        EXPECT_EQ(row.answer, conn.body) << row.arg;
    }
    EXPECT_EQ(3500, time_msec());  // the cached time took the 1.5 s
    // The offset is added to every refresh from the real-time clock.
    struct timespec before, after;
    clock_gettime(CLOCK_REALTIME, &before);
    time_refresh();
    long long warped = time_msec();
    clock_gettime(CLOCK_REALTIME, &after);
    EXPECT_GE(warped, timespec_to_msec(&before) + 1500);
    EXPECT_LE(warped, timespec_to_msec(&after) + 1500);
    // MSECS is required, exactly once.
    EXPECT_TRUE(run_command({"time/warp"}).error);
    EXPECT_TRUE(run_command({"time/warp", "1", "2"}).error);
}

TEST_F(OpflexClock, StopCommandFreezesTheMonotonicTime)
{
    opflex_double::api().ticks = 7;
    time_now();
    unixctl_conn conn = run_command({"time/stop"});
    EXPECT_TRUE(conn.replied);
    EXPECT_FALSE(conn.error);
    time_refresh();
    EXPECT_EQ(7000, time_msec());  // not read from the real-time clock
    EXPECT_GT(time_wall_msec(), 7000);  // the wall clock still runs
}

TEST_F(OpflexClock, UnknownCommandIsAnError)
{
    unixctl_conn conn = run_command({"time/start"});
    EXPECT_TRUE(conn.error);
}

void print_hook(void *aux)
{
    fprintf(stderr, "hook %s ran\n", (const char *)aux);
}

TEST_F(OpflexClock, AlarmPastItsDeadlineEndsTheProcessThroughTheFatalSignalHooks)
{
    // The deadline is seconds of the tick clock, the check the real-time
    // seconds: an armed alarm is always past at the next SIGALRM.
    EXPECT_EXIT(
        {
            fatal_signal_add_hook(print_hook, nullptr, (void *)"clock", false);
            time_alarm(1);
            raise(SIGALRM);
            poll_timer_wait(5000);
            poll_block();  // woken by the fatal signal, ends the process
            fprintf(stderr, "survived\n");
            exit(0);
        },
        ::testing::KilledBySignal(SIGALRM), "hook clock ran");
}

TEST_F(OpflexClock, AlarmWithoutDeadlineOnlyRefreshes)
{
    opflex_double::api().ticks = 3;
    time_now();
    EXPECT_EQ(3000, time_msec());
    raise(SIGALRM);  // the handler is installed: the process lives on
    EXPECT_EQ(0, fatal_signal_pending());
    EXPECT_GT(time_msec(), 1000000);  // both flags were set: real-time again
    time_alarm(5);
    time_alarm(0);  // cleared
    raise(SIGALRM);
    EXPECT_EQ(0, fatal_signal_pending());
}

TEST_F(OpflexClock, ALongPollIntervalIsReportedOnlyAgainstAnEstablishedMean)
{
    FILE *log = tmpfile();
    ASSERT_NE(log, nullptr);
    vlog_set_file(log);
    int elapsed;
    // The first interval (from 0 to now, capped at 10 s) only starts the
    // mean; then many short ones bring it down.
    time_poll(nullptr, 0, 0, &elapsed);
    long first_end = ftell(log);
    for (int i = 0; i < 300; i++)
        time_poll(nullptr, 0, 0, &elapsed);
    long quiet_end = ftell(log);
    // One interval of a second (the clock warped forward).
    run_command({"time/warp", "1000"});
    time_poll(nullptr, 0, 0, &elapsed);
    vlog_set_file(nullptr);
    std::string text;
    rewind(log);
    char line[512];
    while (fgets(line, sizeof line, log))
        text += line;
    fclose(log);
    EXPECT_EQ(0, first_end) << text;
    EXPECT_EQ(0, quiet_end) << text;
    EXPECT_EQ(0u, text.find("timeval|WARN|100")) << text;  // 1000 ms and what the call took
    EXPECT_NE(std::string::npos, text.find(" ms poll interval (")) << text;
    EXPECT_NE(std::string::npos, text.find(" times the weighted mean interval ")) << text;
    EXPECT_NE(std::string::npos, text.find(" ms (302 samples)\n")) << text;
}

TEST_F(OpflexClock, CpuUsageUnknownAtStart)
{
    EXPECT_EQ(-1, get_cpu_usage());
}

}  // namespace
