// The deferred free: frees wait for the reader sections open when the object
// was handed over, and only for those.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/qk_defer.h"

namespace {

struct tracked {
    std::atomic<uint32_t> magic{0x600dcafe};
    std::atomic<int> *freed;
};

void tracked_free(void *p)
{
    auto *t = static_cast<tracked *>(p);
    t->magic.store(0xdeadbeef);
    t->freed->fetch_add(1);
    delete t;
}

// A thread that opens a reader section on request and closes it on request.
class reader_thread {
  public:
    reader_thread() : t_([this] { run(); }) {}
    ~reader_thread()
    {
        command(stop_);
        t_.join();
    }
    void open() { command(open_); }
    void close() { command(close_); }

  private:
    enum { idle_ = 0, open_, close_, stop_ };
    void command(int c)
    {
        std::unique_lock<std::mutex> l(mu_);
        cmd_ = c;
        cv_.notify_all();
        cv_.wait(l, [&] { return cmd_ == idle_; });
    }
    void run()
    {
        for (;;) {
            std::unique_lock<std::mutex> l(mu_);
            cv_.wait(l, [&] { return cmd_ != idle_; });
            int c = cmd_;
            if (c == open_)
                qk_dp_read_begin();
            else if (c == close_)
                qk_dp_read_end();
            cmd_ = idle_;
            cv_.notify_all();
            if (c == stop_)
                return;
        }
    }
    std::mutex mu_;
    std::condition_variable cv_;
    int cmd_ = idle_;
    std::thread t_;
};

class Defer : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(qk_dp_defer_init(), 0u); }
    void TearDown() override
    {
        qk_dp_defer_barrier();
        EXPECT_EQ(qk_dp_defer_pending(), 0u);
    }
    tracked *make() { return new tracked{0x600dcafe, &freed}; }
    std::atomic<int> freed{0};
};

}  // namespace

// A section open at the hand-over holds the free back through later writer
// calls; its end lets the barrier free it.
TEST_F(Defer, WaitsForSectionOpenAtHandOver)
{
    reader_thread r;
    r.open();
    qk_dp_defer_free(make(), tracked_free);
    for (int i = 0; i < 3; i++)
        qk_dp_defer_free(make(), tracked_free);
    EXPECT_EQ(freed.load(), 0);
    EXPECT_EQ(qk_dp_defer_pending(), 4u);
    r.close();
    qk_dp_defer_barrier();
    EXPECT_EQ(freed.load(), 4);
}

// A section opened after the hand-over does not hold the free back: the
// barrier returns while it is still open.
TEST_F(Defer, LaterSectionDoesNotHoldBack)
{
    qk_dp_defer_free(make(), tracked_free);
    reader_thread r;
    r.open();
    qk_dp_defer_barrier();
    EXPECT_EQ(freed.load(), 1);
    r.close();
}

// Nested sections count once, until the outermost end; the end of a section
// moves due frees on without a writer call.
TEST_F(Defer, NestedSectionsAndFreeAtSectionEnd)
{
    reader_thread outer;
    outer.open();
    outer.open();
    qk_dp_defer_free(make(), tracked_free);
    outer.close();
    qk_dp_defer_free(make(), tracked_free);
    EXPECT_EQ(freed.load(), 0);
    outer.close();
    // The outer end frees the first batch and starts the second one's wait;
    // one more section end frees that.
    qk_dp_read_begin();
    qk_dp_read_end();
    EXPECT_EQ(freed.load(), 2);
}

// A free function that hands over another object does not dead-lock; the
// object it hands over is freed by a later barrier.
static std::atomic<int> chain_freed{0};
static void chain_leaf(void *p)
{
    chain_freed++;
    delete static_cast<int *>(p);
}
static void chain_head(void *p)
{
    chain_freed++;
    qk_dp_defer_free(p, chain_leaf);
}

TEST_F(Defer, FreeFunctionMayDeferMore)
{
    chain_freed = 0;
    qk_dp_defer_free(new int(7), chain_head);
    qk_dp_defer_barrier();
    qk_dp_defer_barrier();
    EXPECT_EQ(chain_freed.load(), 2);
}

// Readers on four threads follow a pointer that a writer keeps replacing and
// retiring: no reader ever sees a freed object (ASan and TSan watch too).
TEST_F(Defer, ReadersNeverSeeFreedObjects)
{
    std::atomic<tracked *> current{make()};
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::atomic<uint64_t> reads{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; i++)
        readers.emplace_back([&] {
            while (!stop.load(std::memory_order_relaxed)) {
                qk_dp_read_begin();
                tracked *t = current.load(std::memory_order_acquire);
                for (int k = 0; k < 8; k++)
                    if (t->magic.load(std::memory_order_relaxed) != 0x600dcafe)
                        bad++;
                qk_dp_read_end();
                reads++;
            }
        });
    // At least 3000 replacements, and on until the readers have read a while.
    int replacements = 0;
    for (int i = 0; i < 3000 || reads.load() < 2000; i++, replacements++) {
        tracked *old = current.exchange(make(), std::memory_order_acq_rel);
        qk_dp_defer_free(old, tracked_free);
        if (i % 500 == 0)
            qk_dp_defer_barrier();
    }
    stop = true;
    for (auto &t : readers)
        t.join();
    qk_dp_defer_free(current.exchange(nullptr), tracked_free);
    qk_dp_defer_barrier();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(freed.load(), replacements + 1);
    EXPECT_GT(reads.load(), 0u);
}
