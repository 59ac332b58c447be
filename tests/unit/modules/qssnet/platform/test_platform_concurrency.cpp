// Concurrent writers of the event log, and locked list queues.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/qk_kernel_log.h"
#include "platform/qk_platform_pktlist.h"
#include "platform_test_env.h"
#include "qkdebug_flags.h"

static int env = (test_env_register(true), 0);

// Several writers log at once while a reader walks the ring: every entry
// arrives once, whole, in each writer's order.
TEST(LogConcurrency, WritersWithoutLossOrTearing)
{
    constexpr int writers = 8;
    constexpr int per_writer = 3000;  // 24,000 entries: less than one lap
    qk_log_clear();
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        qk_log_entry_rec_t r{};
        r.cursor = ~0ull;
        while (!done.load()) {
            while (qk_get_log_entry(0, &r) == 0) {
                int w, n;
                char tail[64];
                if (sscanf(r.text, "writer %d entry %d %63s", &w, &n, tail) != 3 ||
                    strcmp(tail, "0123456789abcdefghijklmnopqrstuvwxyz") != 0)
                    torn++;
            }
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> ts;
    for (int w = 0; w < writers; w++)
        ts.emplace_back([w] {
            for (int n = 0; n < per_writer; n++)
                qk_log_print(1, QKDEBUG_INFO, "writer %d entry %d 0123456789abcdefghijklmnopqrstuvwxyz", w, n);
        });
    for (auto &t : ts)
        t.join();
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);

    qk_log_info_t info{};
    qk_get_log_info(0, &info);
    EXPECT_EQ(info.count, (uint64_t)writers * per_writer);
    EXPECT_EQ(info.overflows, 0u);
    std::vector<int> next(writers, 0);
    int seen = 0;
    for (const auto &e : ring_entries(0)) {
        int w, n;
        char tail[64];
        ASSERT_EQ(sscanf(e.text, "writer %d entry %d %63s", &w, &n, tail), 3) << e.text;
        ASSERT_STREQ(tail, "0123456789abcdefghijklmnopqrstuvwxyz");
        ASSERT_GE(w, 0);
        ASSERT_LT(w, writers);
        EXPECT_EQ(n, next[w]) << "writer " << w;
        next[w] = n + 1;
        seen++;
    }
    EXPECT_EQ(seen, writers * per_writer);
}

// The rate window is shared by every writer: at most one window's lines (26)
// reach the host log within one second, whichever threads write them.
TEST(LogConcurrency, RateWindowAcrossThreads)
{
    hsw_clock_set_virtual(1850000000ull * 1000000);
    log_ts_sec = 0;
    size_t mark = hostlog_size();
    std::vector<std::thread> ts;
    for (int w = 0; w < 4; w++)
        ts.emplace_back([w] {
            for (int n = 0; n < 50; n++)
                QK_LOG(qk_debug_print_qkvmk, QKDEBUG_ERROR, "window %d %d\n", w, n);
        });
    for (auto &t : ts)
        t.join();
    size_t lines = count_of(hostlog_since(mark), "window ");
    EXPECT_GE(lines, 25u);
    EXPECT_LE(lines, 27u);  // a lost update lets one line more or less through
    hsw_clock_set_real();
}

TEST(ListConcurrency, LockedQueue)
{
    vmk_SpinlockCreateProps p{};
    p.moduleID = test_module();
    p.heapID = test_module_heap();
    vmk_NameInitialize(&p.name, "hsw_test_queue");
    p.type = VMK_SPINLOCK;
    p.domain = qk_dp_lock_class;
    p.rank = 10;
    vmk_Lock lock;
    ASSERT_EQ(vmk_SpinlockCreate(&p, &lock), VMK_OK);
    qk_platform_pktlist_t q = nullptr;
    ASSERT_EQ(qk_platform_pktlist_init(&q, 0), 0);
    constexpr int producers = 4, per = 2000;
    std::atomic<int> consumed{0};
    std::atomic<bool> stop{false};
    std::thread consumer([&] {
        while (!stop.load() || qk_platform_pktlist_size(q) != 0) {
            qk_platform_pkt_t pkt = qk_platform_pktlist_dequeue(q, &lock);
            if (pkt) {
                qk_platform_packet_free(pkt);
                consumed++;
            }
        }
    });
    std::vector<std::thread> ts;
    for (int i = 0; i < producers; i++)
        ts.emplace_back([&] {
            for (int n = 0; n < per; n++)
                qk_platform_pktlist_enqueue(q, qk_platform_packet_alloc(64), &lock);
        });
    for (auto &t : ts)
        t.join();
    stop = true;
    consumer.join();
    while (qk_platform_pkt_t pkt = qk_platform_pktlist_dequeue(q, &lock)) {
        qk_platform_packet_free(pkt);
        consumed++;
    }
    EXPECT_EQ(consumed.load(), producers * per);
    EXPECT_EQ(trq_double().lock_balance.load(), 0);
    vmk_PktListFree(q);
    EXPECT_EQ(vmk_SpinlockDestroy(lock), VMK_OK);
}
