// Threads sharing pools, heaps, the log front end and the debug flags (user
// world).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "qk_cbuf.h"
#include "qk_heap.h"
#include "qk_lock.h"
#include "qk_log.h"
#include "qk_mempool.h"
#include "qkdebug.h"

namespace {

// Puts several threads on one pool, spinlock, heap, ring buffer, log front end or debug word and
// compares the end state with what a single thread would have left. Workers only count trouble in
// atomics or in data guarded by a lock; the main thread reads plain counters once the workers are
// joined, so those reads need no lock. The pool and heap tests bring their module up themselves
// and end by requiring a zero result from its exit call.
constexpr int kThreads = 4;
constexpr int kRounds = 20000;

// A worker stamps its number into each object it gets and looks at the stamp again before giving
// the object back. If the pool handed one object to two threads at once, the later stamp would
// replace the earlier one and the first holder would count a clash.
TEST(Concurrency, ThreadsSharingOnePoolNeverShareAnObject)
{
    ASSERT_EQ(qk_mempool_init(), 0);
    qk_mempool_t *mp = qk_mempool_create("shared", 32);
    qk_mempool_set_max(mp, 100000);
    std::atomic<int> clashes{0};
    std::vector<std::thread> ts;
    for (int t = 0; t < kThreads; t++)
        ts.emplace_back([&, t] {
            std::vector<uint32_t *> held;
            for (int i = 0; i < kRounds; i++) {
                auto *o = (uint32_t *)qk_mempool_alloc(mp);
                // A refused allocation is no failure here; the round is skipped, its release
                // included.
                if (!o)
                    continue;
                // With 8-byte pointers the link used by the free-list walk below fills o[0] and
                // o[1], so o[2] is the first word that link leaves alone.
                o[2] = (uint32_t)t;  // past the free-list word
                held.push_back(o);
                // Every third round releases the oldest object and the other two only take, so the
                // list grows by two in three rounds until a ninth entry forces a release each
                // time. Objects are thus held across several rounds, which gives other threads
                // time to overwrite a stamp.
                if (held.size() > 8 || i % 3 == 0) {
                    uint32_t *f = held.front();
                    held.erase(held.begin());
                    if (f[2] != (uint32_t)t)
                        clashes++;
                    qk_mempool_free(mp, f);
                }
            }
            for (auto *o : held)
                qk_mempool_free(mp, o);
        });
    for (auto &t : ts)
        t.join();
    EXPECT_EQ(clashes.load(), 0);
    EXPECT_EQ(mp->avail_objects, mp->total_objects);
    // Every object is on the free list exactly once.
    std::set<void *> seen;
    // A repeated address fails the insert and ends the test at once, so a free list damaged into a
    // cycle cannot loop forever. The size check afterwards catches objects that dropped off the
    // list.
    for (void *o = mp->free_head; o; o = *(void **)o)
        ASSERT_TRUE(seen.insert(o).second);
    EXPECT_EQ(seen.size(), mp->total_objects);
    qk_mempool_destroy(mp);
    EXPECT_EQ(qk_mempool_exit(0), 0);
}

// A held lock makes the next taker wait until it is released, and threads
// counting under one lock lose no update.
TEST(Concurrency, ALockExcludesAndWakesItsWaiter)
{
    qk_spinlock_t l;
    ASSERT_EQ(qk_spin_lock_init(&l, QK_LOCK_RANK_LIST), 0);
    qk_spin_lock(&l);
    // 0 is not started, 1 about to take the lock, 2 got the lock and saw the new value, 3 got it
    // and saw the old one.
    std::atomic<int> stage{0};
    int shared = 0;
    std::thread taker([&] {
        stage = 1;
        qk_spin_lock(&l);
        int seen = shared;
        qk_spin_unlock(&l);
        stage = seen == 1 ? 2 : 3;
    });
    while (stage.load() == 0)
        std::this_thread::yield();
    // Stage 1 is set before the take, so without this pause the next check could pass merely
    // because the taker had not reached the lock yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the taker waits
    EXPECT_EQ(stage.load(), 1);
    // Written while the lock is still held; the taker's read of this plain int is ordered only by
    // the release and take of the lock.
    shared = 1;
    qk_spin_unlock(&l);
    taker.join();
    EXPECT_EQ(stage.load(), 2);

    // Deliberately not atomic: 4 threads times 100000 additions give 400000 only if the lock keeps
    // each read-modify-write whole.
    long count = 0;
    std::vector<std::thread> ts;
    for (int t = 0; t < kThreads; t++)
        ts.emplace_back([&] {
            for (int i = 0; i < kRounds * 5; i++) {
                qk_spin_lock(&l);
                count++;
                qk_spin_unlock(&l);
            }
        });
    for (auto &t : ts)
        t.join();
    EXPECT_EQ(count, (long)kThreads * kRounds * 5);
    qk_spin_lock_destroy(&l);
}

TEST(Concurrency, ThreadsSharingOneHeapKeepItsCounters)
{
    ASSERT_EQ(qk_heap_init(), 0);
    qk_heap_t *h = qk_heap_create("sharedheap", 0, 100000000);
    std::vector<std::thread> ts;
    for (int t = 0; t < kThreads; t++)
        ts.emplace_back([&] {
            for (int i = 0; i < kRounds / 4; i++) {
                // Sizes run from 0 to 199, so zero-byte requests are part of the mix.
                void *a = qk_heap_alloc(h, (uint32_t)(i % 200));
                void *b = qk_heap_alloc(h, 17);
                qk_heap_free(h, a);
                qk_heap_free(h, b);
            }
        });
    for (auto &t : ts)
        t.join();
    EXPECT_EQ(h->objects, 0u);
    EXPECT_EQ(h->bytes, 0u);
    EXPECT_EQ(h->blocks, nullptr);
    EXPECT_EQ(h->bad_magic + h->bad_redzone + h->wrong_heap, 0u);
    qk_heap_destroy(h, 0);
    EXPECT_EQ(qk_heap_exit(0), 0);
}

// The thread that takes a heap first goes on taking it while a second thread
// starts: the second's first take ends the first's lock-free turns while
// they are under way (each round a fresh heap), and no block or count is lost.
TEST(Concurrency, ASecondThreadJoiningAHeapInUseKeepsItsBlocksAndCounters)
{
    ASSERT_EQ(qk_heap_init(), 0);
    for (int round = 0; round < 2000; round++) {
        qk_heap_t *h = qk_heap_create("joinedheap", 0, 100000000);
        ASSERT_NE(h, nullptr);
        void *first = qk_heap_alloc(h, 8);  // this thread's first take
        std::atomic<bool> go{false}, done{false};
        std::thread other([&] {
            while (!go.load())
                std::this_thread::yield();
            for (int i = 0; i < 200; i++) {
                void *p = qk_heap_alloc(h, 24);
                qk_heap_free(h, p);
            }
            done.store(true);
        });
        std::vector<void *> held;
        go.store(true);
        // Runs at least 400 rounds and goes on until the other thread is done, so its 200 pairs
        // are met by takes from this thread however the two are scheduled.
        for (int i = 0; !done.load() || i < 400; i++) {
            held.push_back(qk_heap_alloc(h, (uint32_t)(i % 100)));
            if (held.size() > 16) {
                qk_heap_free(h, held.front());
                held.erase(held.begin());
            }
        }
        other.join();
        // The extra one is the block in first; with 16 blocks held after the loop the heap must
        // count 17.
        ASSERT_EQ(h->objects, held.size() + 1) << "round " << round;
        for (void *p : held)
            qk_heap_free(h, p);
        qk_heap_free(h, first);
        ASSERT_EQ(h->objects, 0u) << "round " << round;
        ASSERT_EQ(h->bytes, 0u) << "round " << round;
        ASSERT_EQ(h->blocks, nullptr) << "round " << round;
        ASSERT_EQ(h->bad_magic + h->bad_redzone + h->wrong_heap + h->null_ptrs, 0u) << "round " << round;
        ASSERT_EQ(qk_heap_destroy(h, 0), 0);
    }
    EXPECT_EQ(qk_heap_exit(0), 0);
}

// A reader walking the ring while one writer appends only ever receives whole
// entries: every byte of an entry carries its sequence number.
TEST(Concurrency, ReaderNeverSeesAnEntryBeingWritten)
{
    constexpr uint32_t kElement = 64;
    constexpr uint32_t kEntries = 12000;  // below one lap: no slot is overwritten
    std::vector<uint8_t> buf(1 << 20);
    qk_cbuf_t cb;
    ASSERT_EQ(qk_cbuf_create(&cb, "torn", 0, kElement, buf.data(), (uint32_t)buf.size()), 0);
    ASSERT_GT(cb.total, kEntries);
    qk_cbuf_start(&cb, 0);
    std::atomic<int> torn{0};
    std::atomic<bool> written{false};
    uint32_t got = 0;
    std::thread reader([&] {
        uint64_t pos = QK_CBUF_POSITION_START;
        uint8_t slot[kElement + QK_CBUF_SLOT_HEADER_SIZE];
        while (got < kEntries) {
            // Read before the ring is tried: an empty ring ends the loop only if the writer had
            // already finished by then. Read afterwards, the flag could hide entries appended
            // between the two steps.
            bool done = written.load();
            if (qk_cbuf_get_next_entry(&cb, &pos, slot) != 0) {
                if (done)
                    break;
                continue;
            }
            const uint8_t *e = slot + QK_CBUF_SLOT_HEADER_SIZE;
            // The position left by the call is taken as the entry's sequence number. Entry 37 is
            // filled with 37 * 7 + 1 = 260, cut to 4, and its neighbours differ by 7, so a mix of
            // two adjacent entries shows.
            for (uint32_t k = 0; k < kElement; k++)
                if (e[k] != (uint8_t)(pos * 7 + 1))
                    torn++;
            got++;
        }
    });
    uint8_t entry[kElement];
    int refused = 0;
    for (uint32_t s = 0; s < kEntries; s++) {
        memset(entry, (uint8_t)(s * 7 + 1), sizeof entry);
        refused += qk_cbuf_append(&cb, entry) != 0;
    }
    written = true;
    reader.join();
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(got, kEntries);
    EXPECT_EQ(torn.load(), 0);
}

std::mutex got_mutex;
std::vector<std::string> got;

// Runs on whichever thread the log front end calls it from, hence the mutex; the text is copied
// into a string of its own.
uint32_t collect(uint32_t, qk_log_entry_t *e)
{
    std::lock_guard<std::mutex> g(got_mutex);
    got.emplace_back(e->text);
    return 0;
}

TEST(Concurrency, EntriesAreBuiltPerCall)
{
    got.clear();
    qk_log_set_forward(collect);
    std::vector<std::thread> ts;
    for (int t = 0; t < kThreads; t++)
        ts.emplace_back([t] {
            uint32_t word = 0xFF;
            for (int i = 0; i < 2000; i++)
                QK_LOG(word, QKDEBUG_DEBUG, "thread %d message %d %s", t, i,
                       std::string(40, (char)('a' + t)).c_str());
        });
    for (auto &t : ts)
        t.join();
    // Taken out after the joins, so the list can be read below without the mutex.
    qk_log_set_forward(nullptr);
    ASSERT_EQ(got.size(), (size_t)kThreads * 2000);
    for (auto &s : got) {
        int t, i;
        // The number in the text selects the letter expected after it: thread 2 must carry forty
        // times 'c'. A message put together from two calls would fail one of the two checks.
        ASSERT_EQ(sscanf(s.c_str(), "thread %d message %d", &t, &i), 2) << s;
        EXPECT_NE(s.find(std::string(40, (char)('a' + t))), std::string::npos) << s;
    }
}

// A module's debug flags switched by the log-module operation and by the
// debug command while another thread's log tests read the module's word.
TEST(Concurrency, DebugFlagsChangeWhileAnotherThreadLogs)
{
    qk_log_module_t rec{};
    strncpy(rec.name, "qkheap", sizeof rec.name - 1);
    ASSERT_EQ(qk_find_log_module(0, &rec), 0u);
    uint32_t saved = rec.current;
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> tests{0};
    std::thread logger([&] {
        while (!stop.load(std::memory_order_relaxed)) {
            QK_LOG(qk_debug_print_qkheap, QKDEBUG_TEMP, "heap test %d", 1);
            tests++;
        }
    });
    // At least 500 switches, and more until the logger has made one test, so a slow thread start
    // cannot leave the flags changing with no reader.
    for (int i = 0; i < 500 || tests.load() == 0; i++) {
        // The two ways of switching get opposite requests in each round: an even round writes 0
        // and then sends "t", an odd one writes the bit and then sends "-t".
        uint32_t bits = i % 2 ? (uint32_t)QKDEBUG_TEMP : 0u;
        EXPECT_EQ(qk_set_log_module(rec.index, &bits), 0u);
        EXPECT_EQ(qkdebug_cmd_set_print(qkdebug_control_table(), i % 2 ? "qkheap -t" : "qkheap t"), 1);
    }
    stop = true;
    logger.join();
    // Puts back the word found at the start, since it is global and outlives this test.
    EXPECT_EQ(qk_set_log_module(rec.index, &saved), 0u);
    EXPECT_EQ(qk_debug_print_qkheap, saved);
}

}  // namespace
