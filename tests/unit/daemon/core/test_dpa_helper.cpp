// Thread wrappers and the helper-thread table, with helper doubles that
// count their wake-ups.
#include <gtest/gtest.h>

#include <sys/time.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "core/dpa_helper.h"
#include "core/dpa_thread.h"
#include "doubles/dpa_core_doubles.h"

namespace {

bool wait_for(const std::atomic<int> &v, int want)
{
    for (int i = 0; i < 5000 && v.load() < want; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return v.load() >= want;
}

struct timespec in_ms(int ms)
{
    struct timeval now;
    gettimeofday(&now, nullptr);
    long ns = now.tv_usec * 1000L + ms * 1000000L;
    return {now.tv_sec + ns / 1000000000L, ns % 1000000000L};
}

TEST(DpaThread, WrappersRefuseNullArgumentsAndATimedWaitThatRunsOutReturns0)
{
    qkdpa_mutex_t m = nullptr;
    qkdpa_cond_t c = nullptr;
    EXPECT_EQ(qkdpa_mutex_create(nullptr), EINVAL);
    EXPECT_EQ(qkdpa_cond_init(nullptr), EINVAL);
    EXPECT_EQ(qkdpa_mutex_destroy(nullptr), EINVAL);
    EXPECT_EQ(qkdpa_cond_destroy(nullptr), EINVAL);
    EXPECT_EQ(qkdpa_helper_thread_cancel(nullptr), EINVAL);
    EXPECT_EQ(qkdpa_thread_create(nullptr, nullptr, "x"), EINVAL);
    ASSERT_EQ(qkdpa_mutex_create(&m), 0);
    ASSERT_EQ(qkdpa_cond_init(&c), 0);
    EXPECT_EQ(qkdpa_cond_wait(nullptr, m), EINVAL);
    EXPECT_EQ(qkdpa_cond_timedwait(c, m, nullptr), EINVAL);

    struct timespec t = in_ms(20);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(qkdpa_cond_timedwait(c, m, &t), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(15));
    EXPECT_EQ(qkpda_mutex_trylock(m), 0);  // the wait gave the mutex back
    EXPECT_EQ(qkdpa_mutex_unlock(m), 0);
    EXPECT_EQ(qkdpa_cond_destroy(c), 0);
    EXPECT_EQ(qkdpa_mutex_destroy(m), 0);
}

void *ends_at_once(void *arg)
{
    static_cast<std::atomic<int> *>(arg)->store(1);
    return nullptr;
}

TEST(DpaThread, CancellingAThreadThatEndedAlreadyFreesItsHandle)
{
    std::atomic<int> ran{0};
    qkdpa_thread_t t = nullptr;
    ASSERT_EQ(qkdpa_helper_thread_create(&t, ends_at_once, &ran, "ends"), 0);
    ASSERT_TRUE(wait_for(ran, 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(qkdpa_helper_thread_cancel(t), 0);
}

class DpaHelper : public ::testing::Test {
protected:
    void SetUp() override
    {
        dbl::use_helper_doubles();
        for (auto &w : dbl::helper_wakeups)
            w = 0;
        for (auto &m : dbl::helper_messages)
            m.clear();
    }
};

TEST_F(DpaHelper, NotifyCallsTheNotifyFunctionThenWakesTheHelper)
{
    ASSERT_EQ(qk_launch_helper(QK_HELPER_ACLLOG), 0);
    ASSERT_EQ(qk_launch_helper(QK_HELPER_IGMP), 0);
    int msg = 0;
    // Each helper is inside its wait once it holds no mutex; signal until
    // the wake-up lands (a signal before the wait is lost by design).
    for (int i = 0; i < 5000 && dbl::helper_wakeups[QK_HELPER_ACLLOG] == 0; i++) {
        EXPECT_EQ(qkdpa_thread_notify(QK_HELPER_ACLLOG, &msg), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_GE(dbl::helper_wakeups[QK_HELPER_ACLLOG].load(), 1);
    ASSERT_FALSE(dbl::helper_messages[QK_HELPER_ACLLOG].empty());
    EXPECT_EQ(dbl::helper_messages[QK_HELPER_ACLLOG][0], &msg);

    // The IGMP helper has no notify function: only its condition variable.
    for (int i = 0; i < 5000 && dbl::helper_wakeups[QK_HELPER_IGMP] == 0; i++) {
        EXPECT_EQ(qkdpa_thread_notify(QK_HELPER_IGMP, &msg), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_GE(dbl::helper_wakeups[QK_HELPER_IGMP].load(), 1);
    for (uint16_t other : {0, 2})
        EXPECT_TRUE(dbl::helper_messages[other].empty());

    // Stopping cancels the thread inside its wait and frees its objects.
    EXPECT_EQ(qk_cleanup_helper(QK_HELPER_ACLLOG), 0);
    EXPECT_EQ(qk_cleanup_helper(QK_HELPER_IGMP), 0);
    EXPECT_EQ(dpa_helper[0].info.thread, nullptr);
    EXPECT_EQ(dpa_helper[2].info.mutex, nullptr);
}

TEST_F(DpaHelper, UnknownIdsAreRefusedAndNothingIsCreated)
{
    for (uint16_t id : {0, 4, 10, 300}) {
        EXPECT_EQ(qk_launch_helper(id), -1);
        EXPECT_EQ(qk_cleanup_helper(id), -1);
        EXPECT_EQ(qkdpa_thread_notify(id, nullptr), -1);
    }
    EXPECT_EQ(dpa_helper[3].id, 0);
    EXPECT_EQ(dpa_helper[3].info.thread, nullptr);

    // Scans end at the first empty row: a row behind it is never found.
    dpa_helper_t behind = dpa_helper[2];
    behind.id = 9;
    dpa_helper[5] = behind;
    EXPECT_EQ(qk_launch_helper(9), -1);
    EXPECT_EQ(qkdpa_thread_notify(9, nullptr), -1);
    EXPECT_EQ(dpa_helper[5].info.thread, nullptr);
    dpa_helper[5] = dpa_helper_t{};
}

TEST_F(DpaHelper, OnlyFramesWithTheHelperMagicGoToTheHelperTheirFirstByteNames)
{
    ASSERT_EQ(qk_launch_helper(QK_HELPER_CGA), 0);
    uint8_t frame[QK_HELPER_NTFY_FRAME_LEN] = {};
    uint16_t id = 2, magic = QK_HELPER_NTFY_MAGIC;
    memcpy(frame, &id, 2);
    memcpy(frame + 14, &magic, 2);
    EXPECT_EQ(qk_chk_and_ntfy_helper(frame, sizeof frame), 1);
    ASSERT_EQ(dbl::helper_messages[QK_HELPER_CGA].size(), 1u);
    EXPECT_EQ(dbl::helper_messages[QK_HELPER_CGA][0], frame);

    uint16_t swapped = __builtin_bswap16(QK_HELPER_NTFY_MAGIC);
    memcpy(frame + 14, &swapped, 2);
    EXPECT_EQ(qk_chk_and_ntfy_helper(frame, sizeof frame), 0);
    memcpy(frame + 14, &magic, 2);
    frame[0] = 9;  // no such helper
    EXPECT_EQ(qk_chk_and_ntfy_helper(frame, sizeof frame), 0);
    frame[0] = 2;
    EXPECT_EQ(qk_chk_and_ntfy_helper(frame, 15), 0);  // too short to hold the magic
    EXPECT_EQ(dbl::helper_messages[QK_HELPER_CGA].size(), 1u);
    EXPECT_EQ(qk_cleanup_helper(QK_HELPER_CGA), 0);
}

}  // namespace
