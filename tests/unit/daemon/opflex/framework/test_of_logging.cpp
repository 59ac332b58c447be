// The framework's log path (default handler, line building, the C level
// map) and its lock guards.
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "of_capture_log.h"
#include "opflex/framework/logging/c_of_log_handler.h"
#include "opflex/framework/logging/lock_guard.h"
#include "opflex/framework/logging/logger.h"
#include "opflex/framework/logging/recursive_lock_guard.h"
#include "opflex/framework/logging/stdout_log_handler.h"

using namespace opflex::logging;

namespace {

// Counts how often a line's text was built.
struct Built {
    // Points at a counter owned by the test, so copies of Built all count in the same place.
    int* n;
};
std::ostream& operator<<(std::ostream& os, const Built& b) {
    ++*b.n;
    return os << "built";
}

// Relies on no earlier test in the process having left another handler registered.
TEST(OfLogging, DefaultHandlerBuildsOnlyLinesAtItsThreshold) {
    // Nothing registered yet in this process: the stdout handler, threshold 9.
    OFLogHandler& h = OFLogHandler::getHandler();
    ASSERT_NE(dynamic_cast<StdOutLogHandler*>(&h), nullptr);
    EXPECT_FALSE(h.shouldEmit(8));
    EXPECT_TRUE(h.shouldEmit(9));
    EXPECT_FALSE(h.shouldEmit(-1));

    int built = 0;
    testing::internal::CaptureStdout();
    // Below the threshold the streamed expressions are not evaluated at all, so the counter stays
    // at 0. Arguments with side effects would be skipped in the same way.
    OF_LOG(8) << Built{&built};
    // Must stay directly above the OF_LOG it describes, since it computes that line's number.
    int line = __LINE__ + 1;
    OF_LOG(9) << "m " << Built{&built};
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(built, 1);
    // The layout is file:line:function[level] and then the text. The function is TestBody because
    // the test macro puts the body in a method of that name.
    EXPECT_EQ(out, std::string(__FILE__) + ":" + std::to_string(line) + ":TestBody[9] m built\n");
}

TEST(OfLogging, StdOutHandlerDropsLinesBelowItsOwnThreshold) {
    StdOutLogHandler h(5);
    testing::internal::CaptureStdout();
    // Called directly, without asking shouldEmit first, so the handler has to check the level
    // itself: 4 is dropped at threshold 5.
    h.handleMessage("f", 1, "fn", 4, "low");
    // An empty message is still printed, with the space after the bracket.
    h.handleMessage("a", 7, "f", 5, "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "a:7:f[5] \n");
}

TEST(OfLogging, RegisteredHandlerReplacesTheActiveOneAndGetsEmptyLines) {
    oftest::CaptureLog first(3);
    {
        oftest::CaptureLog second(3);
        EXPECT_EQ(&OFLogHandler::getHandler(), &second);
        OF_LOG(2) << "not wanted";
        OF_LOG(3) << "";
        std::vector<oftest::LogLine> lines = second.take();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, 3);
        EXPECT_EQ(lines[0].message, "");
        EXPECT_EQ(lines[0].function, "TestBody");
    }
    // Destroying the inner capture makes the outer one active again. The outer one has no lines,
    // so a line goes to one handler and not to both.
    EXPECT_EQ(&OFLogHandler::getHandler(), &first);
    EXPECT_TRUE(first.take().empty());
}

struct CCall {
    // A value that appears nowhere in the table, so a callback that never ran cannot pass for a
    // match.
    int level = -100;
    std::string text;
};
CCall lastC;
void c_callback(const char*, int, const char*, int level, const char* message) {
    lastC.level = level;
    lastC.text = message;
}

// Level 8 does not fit between its neighbours: 7 gives 50 and 9 gives 60, but 8 gives 10, as do -1
// and 13. Each row has its own text, which proves the callback ran for that row even below the
// handler's threshold of 0.
TEST(OfLogging, CHandlerMapsLevels) {
    COFLogHandler h(0, c_callback);
    const struct {
        int level, c;
    } table[] = {{-1, 10}, {0, 10}, {3, 10}, {4, 20}, {5, 30}, {6, 40}, {7, 50},
                 {8, 10},  {9, 60}, {10, 70}, {11, 80}, {12, 90}, {13, 10}};
    for (const auto& t : table) {
        h.handleMessage("f", 1, "fn", t.level, "x" + std::to_string(t.level));
        EXPECT_EQ(lastC.level, t.c) << t.level;
        EXPECT_EQ(lastC.text, "x" + std::to_string(t.level));
    }
}

TEST(OfLogging, LockGuardReleasedEarlyDoesNotUnlockAgain) {
    uv_mutex_t m;
    uv_mutex_init(&m);
    {
        opflex::util::LockGuard g(&m);
        EXPECT_NE(uv_mutex_trylock(&m), 0);
        // After this the guard no longer owns the mutex. If its destructor unlocked again, it
        // would free the lock taken just below.
        g.release();
        // Another holder now: the guard's destructor must leave it held.
        uv_mutex_lock(&m);
    }
    EXPECT_NE(uv_mutex_trylock(&m), 0);
    uv_mutex_unlock(&m);
    uv_mutex_destroy(&m);
}

TEST(OfLogging, NestedRecursiveGuardsHoldUntilTheOuterReleases) {
    uv_mutex_t m;
    uv_key_t key;
    uv_mutex_init(&m);
    ASSERT_EQ(uv_key_create(&key), 0);
    std::atomic<bool> taken{false};
    std::thread other;
    {
        opflex::util::RecursiveLockGuard outer(&m, &key);
        {
            opflex::util::RecursiveLockGuard inner(&m, &key);
            // Released twice by hand and once more by the destructor. Only one level may be given
            // up, or the outer guard's hold would be lost and the other thread would get in.
            inner.release();
            inner.release();
        }
        other = std::thread([&] {
            opflex::util::RecursiveLockGuard g(&m, &key);
            taken = true;
        });
        // Gives the other thread time to reach the lock. A slow machine can only make this check
        // weaker, it cannot make it fail.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(taken.load());
        // Has to come before the join, because the other thread is waiting for this very lock.
        outer.release();
        other.join();
        EXPECT_TRUE(taken.load());
    }
    // The key is clear again on this thread: a new guard locks.
    {
        opflex::util::RecursiveLockGuard g(&m, &key);
        EXPECT_NE(uv_mutex_trylock(&m), 0);
    }
    // The last guard has gone, so the mutex is free. This call takes it, hence the unlock before
    // it is destroyed.
    EXPECT_EQ(uv_mutex_trylock(&m), 0);
    uv_mutex_unlock(&m);
    uv_key_delete(&key);
    uv_mutex_destroy(&m);
}

}  // namespace
