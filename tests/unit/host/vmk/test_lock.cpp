#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <csignal>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "vmk/vmk_lock_inline.h"
#include "vmk_test_util.h"

namespace {

// The inline take and release of the frame path, as plain function pointers.
void lock_inline(vmk_Lock l)
{
    vmk_SpinlockLockInline(l);
}
void unlock_inline(vmk_Lock l)
{
    vmk_SpinlockUnlockInline(l);
}

struct LockFixture : ::testing::Test {
    vmk_LockDomainID dom = VMK_LOCKDOMAIN_INVALID, other = VMK_LOCKDOMAIN_INVALID;
    std::vector<vmk_Lock> locks;

    void SetUp() override
    {
        vmk_Name n = vmk_test_name("test_dom");
        ASSERT_EQ(vmk_LockDomainCreate(VMK_INVALID_MODULE_ID, VMK_INVALID_HEAP_ID, &n, &dom), VMK_OK);
        n = vmk_test_name("other_dom");
        ASSERT_EQ(vmk_LockDomainCreate(VMK_INVALID_MODULE_ID, VMK_INVALID_HEAP_ID, &n, &other), VMK_OK);
    }
    void TearDown() override
    {
        for (vmk_Lock l : locks)
            EXPECT_EQ(vmk_SpinlockDestroy(l), VMK_OK);
        EXPECT_EQ(vmk_LockDomainDestroy(dom), VMK_OK);
        EXPECT_EQ(vmk_LockDomainDestroy(other), VMK_OK);
    }
    vmk_Lock make(const char *name, vmk_LockRank rank, vmk_SpinlockType type = VMK_SPINLOCK,
                  vmk_LockDomainID d = VMK_LOCKDOMAIN_INVALID)
    {
        vmk_SpinlockCreateProps p{};
        p.name = vmk_test_name(name);
        p.type = type;
        p.domain = d ? d : dom;
        p.rank = rank;
        vmk_Lock l = VMK_LOCK_INVALID;
        EXPECT_EQ(vmk_SpinlockCreate(&p, &l), VMK_OK);
        locks.push_back(l);
        return l;
    }
};

// Lower ranks first is the rule; a lower or equal rank taken under a higher
// one is counted and logged, and the lock is still taken.
TEST_F(LockFixture, RankViolationsDetected)
{
    // Each pair of locks is used in one order only (no real deadlock).
    vmk_Lock a5 = make("hsw_a5", 5), a6 = make("hsw_a6", 6, VMK_SPINLOCK_RW);
    vmk_Lock o2 = make("hsw_other", 2, VMK_SPINLOCK, other);
    vmk_Lock r5 = make("hsw_bucket", 5), r6 = make("hsw_conn", 6, VMK_SPINLOCK_RW), r6b = make("hsw_conn2", 6);
    vmk_Lock b5 = make("hsw_b5", 5), b6 = make("hsw_b6", 6);
    uint64_t v0 = hsw_lock_rank_violations();

    vmk_SpinlockLock(a5);
    vmk_SpinlockWriteLock(a6);
    vmk_SpinlockLock(o2);   // another domain: not compared
    vmk_SpinlockUnlock(o2);
    vmk_SpinlockWriteUnlock(a6);
    vmk_SpinlockUnlock(a5);
    EXPECT_EQ(hsw_lock_rank_violations(), v0);

    using op = void (*)(vmk_Lock);
    struct {
        vmk_Lock first, second;
        bool violation;
        op take, release, take_second, release_second;
    } cases[] = {
        {r6, r5, true, vmk_SpinlockLock, vmk_SpinlockUnlock, vmk_SpinlockReadLock, vmk_SpinlockReadUnlock},
        {r6, r6b, true, vmk_SpinlockLock, vmk_SpinlockUnlock, vmk_SpinlockReadLock, vmk_SpinlockReadUnlock},
        {b5, b6, false, vmk_SpinlockLock, vmk_SpinlockUnlock, vmk_SpinlockReadLock, vmk_SpinlockReadUnlock},
        {b5, b6, false, lock_inline, unlock_inline, lock_inline, unlock_inline},
        {r6b, r5, true, lock_inline, unlock_inline, lock_inline, unlock_inline},
        {r6b, r5, true, vmk_SpinlockLock, unlock_inline, lock_inline, vmk_SpinlockUnlock},
    };
    for (auto &c : cases) {
        uint64_t before = hsw_lock_rank_violations();
        c.take(c.first);
        c.take_second(c.second);
        EXPECT_TRUE(vmk_SpinlockIsHeldByMe(c.second));
        c.release_second(c.second);
        c.release(c.first);
        EXPECT_EQ(hsw_lock_rank_violations() - before, c.violation ? 1u : 0u)
            << vmk_SpinlockGetName(c.first) << " then " << vmk_SpinlockGetName(c.second);
    }
    EXPECT_EQ(hsw_lock_held_by_me(), 0u);
    EXPECT_NE(vmk_test_hostlog().find(
                  "Lock rank violation: taking hsw_bucket (rank 5) while holding hsw_conn (rank 6) in domain test_dom"),
              std::string::npos);
}

// Locks made in a room: the room costs no memory until a lock is made on
// one of its slots; such a lock works as any other, counts while it exists,
// and a slot holds one lock at a time.
TEST_F(LockFixture, ALockRoomTakesMemoryOnlyForTheLocksMadeInIt)
{
    vmk_LockRoom room = nullptr;
    ASSERT_EQ(vmk_LockRoomCreate(4096, &room), VMK_OK);
    vmk_SpinlockCreateProps p{};
    p.name = vmk_test_name("room_lock");
    p.type = VMK_SPINLOCK;
    p.domain = dom;
    p.rank = 3;
    uint32_t before = hsw_lock_count();
    vmk_Lock a = VMK_LOCK_INVALID, b = VMK_LOCK_INVALID, again = VMK_LOCK_INVALID;
    ASSERT_EQ(vmk_SpinlockCreateInRoom(&p, room, 0, &a), VMK_OK);
    ASSERT_EQ(vmk_SpinlockCreateInRoom(&p, room, 4095, &b), VMK_OK);
    EXPECT_EQ(hsw_lock_count(), before + 2);
    EXPECT_EQ(vmk_SpinlockCreateInRoom(&p, room, 4095, &again), VMK_BAD_PARAM);
    EXPECT_EQ(vmk_SpinlockCreateInRoom(&p, room, 4096, &again), VMK_BAD_PARAM);
    p.type = (vmk_SpinlockType)2;
    EXPECT_EQ(vmk_SpinlockCreateInRoom(&p, room, 7, &again), VMK_BAD_PARAM);

    // The pages between the two slots were never written.
    auto *first = reinterpret_cast<uint8_t *>(a), *last = reinterpret_cast<uint8_t *>(b);
    uintptr_t from = ((uintptr_t)first + 4096 + 4095) & ~(uintptr_t)4095, to = (uintptr_t)last & ~(uintptr_t)4095;
    ASSERT_GT(to, from);
    std::vector<unsigned char> in((to - from) / 4096);
    ASSERT_EQ(mincore((void *)from, to - from, in.data()), 0);
    size_t resident = 0;
    for (unsigned char v : in)
        resident += v & 1;
    EXPECT_EQ(resident, 0u);

    vmk_SpinlockLock(a);
    EXPECT_TRUE(vmk_SpinlockIsHeldByMe(a));
    vmk_SpinlockUnlock(a);
    EXPECT_STREQ(vmk_SpinlockGetName(b), "room_lock");
    EXPECT_EQ(vmk_SpinlockDestroy(a), VMK_OK);
    EXPECT_EQ(vmk_SpinlockDestroy(b), VMK_OK);
    EXPECT_EQ(hsw_lock_count(), before);
    p.type = VMK_SPINLOCK;
    ASSERT_EQ(vmk_SpinlockCreateInRoom(&p, room, 4095, &again), VMK_OK);  // the slot is free again
    EXPECT_EQ(vmk_SpinlockDestroy(again), VMK_OK);
    vmk_LockRoomDestroy(room);
}

TEST_F(LockFixture, MisuseIsCountedNotObeyed)
{
    vmk_Lock l = make("hsw_misuse", 3);
    uint64_t e0 = hsw_lock_errors();
    vmk_SpinlockUnlock(l);   // not held
    unlock_inline(l);
    EXPECT_EQ(hsw_lock_errors(), e0 + 2);
    vmk_SpinlockLock(l);
    EXPECT_EQ(vmk_SpinlockDestroy(l), VMK_BUSY);
    vmk_LockDomainID d = dom;
    EXPECT_EQ(vmk_LockDomainDestroy(d), VMK_BUSY);   // the domain still has locks
    vmk_SpinlockUnlock(l);
}

// A plain lock held by one thread keeps a second one waiting (asleep, not
// spinning through) until it is released, and hands it what the holder
// wrote; many threads taking it in turn lose no update.
TEST_F(LockFixture, APlainLockExcludesAndWakesItsWaiter)
{
    vmk_Lock l = make("hsw_plain", 5);
    vmk_SpinlockLock(l);
    std::atomic<int> stage{0};
    int shared = 0;
    std::thread taker([&] {
        stage = 1;
        vmk_SpinlockLock(l);
        int seen = shared;
        vmk_SpinlockUnlock(l);
        stage = seen == 1 ? 2 : 3;
    });
    while (stage.load() == 0)
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(stage.load(), 1);
    shared = 1;
    vmk_SpinlockUnlock(l);
    taker.join();
    EXPECT_EQ(stage.load(), 2);

    long count = 0;
    std::vector<std::thread> ts;
    // Half of them take and release with the inline forms.
    for (int t = 0; t < 4; t++)
        ts.emplace_back([&, t] {
            for (int i = 0; i < 20000; i++) {
                if (t % 2) {
                    lock_inline(l);
                    count++;
                    unlock_inline(l);
                } else {
                    vmk_SpinlockLock(l);
                    count++;
                    vmk_SpinlockUnlock(l);
                }
            }
        });
    for (auto &t : ts)
        t.join();
    EXPECT_EQ(count, 4L * 20000);

    // Released out of the order of their takes: each is released, no error.
    vmk_Lock m = make("hsw_plain2", 6);
    uint64_t e0 = hsw_lock_errors();
    vmk_SpinlockLock(l);
    vmk_SpinlockLock(m);
    vmk_SpinlockUnlock(l);
    EXPECT_FALSE(vmk_SpinlockIsHeldByMe(l));
    EXPECT_TRUE(vmk_SpinlockIsHeldByMe(m));
    vmk_SpinlockUnlock(m);
    EXPECT_EQ(hsw_lock_errors(), e0);
    EXPECT_EQ(hsw_lock_held_by_me(), 0u);
    EXPECT_EQ(vmk_SpinlockDestroy(m), VMK_OK);
    locks.pop_back();
}

TEST_F(LockFixture, ReadersShareWritersExclude)
{
    vmk_Lock rw = make("hsw_rw", 4, VMK_SPINLOCK_RW);
    std::atomic<int> phase{0};
    vmk_SpinlockReadLock(rw);
    std::thread reader([&] {
        vmk_SpinlockReadLock(rw);   // shares with the main thread
        phase = 1;
        vmk_SpinlockReadUnlock(rw);
    });
    reader.join();
    EXPECT_EQ(phase.load(), 1);
    std::thread writer([&] {
        vmk_SpinlockWriteLock(rw);
        phase = 2;
        vmk_SpinlockWriteUnlock(rw);
    });
    for (int i = 0; i < 20; i++)
        std::this_thread::yield();
    EXPECT_EQ(phase.load(), 1);   // held off by the read side
    vmk_SpinlockReadUnlock(rw);
    writer.join();
    EXPECT_EQ(phase.load(), 2);
}

// Readers and writers on many threads at once: a reader never finds a writer
// inside or a change half made, a writer is alone, and no change is lost.
TEST_F(LockFixture, ReadWriteLockUnderLoad)
{
    vmk_Lock rw = make("hsw_rw_load", 4, VMK_SPINLOCK_RW);
    long a = 0, b = 0;   // under rw
    std::atomic<int> writers{0}, readers{0}, bad{0}, ready{0};
    constexpr int threads = 6, rounds = 20000;
    std::vector<std::thread> ts;
    for (int t = 0; t < threads; t++)
        ts.emplace_back([&, t] {
            ready++;
            while (ready.load() < threads)
                std::this_thread::yield();
            for (int i = 0; i < rounds; i++) {
                if ((i + t) % 4 == 0) {
                    vmk_SpinlockWriteLock(rw);
                    if (writers.fetch_add(1) != 0 || readers.load() != 0)
                        bad++;
                    a++;
                    for (int k = 0; k < 50; k++)   // the change takes a while
                        writers.load();
                    b++;
                    writers--;
                    vmk_SpinlockWriteUnlock(rw);
                } else {
                    vmk_SpinlockReadLock(rw);
                    readers++;
                    if (writers.load() != 0 || a != b)
                        bad++;
                    readers--;
                    vmk_SpinlockReadUnlock(rw);
                }
            }
        });
    for (auto &t : ts)
        t.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(a, (long)threads * rounds / 4);
    EXPECT_EQ(b, a);
}

// The host log, copied to stderr when the process stops (a death test's
// child writes its log under a host root of its own).
const char *stop_log;
void copy_log_and_stop(int sig)
{
    int fd = open(stop_log, O_RDONLY);
    char buf[4096];
    ssize_t n;
    while (fd >= 0 && (n = read(fd, buf, sizeof buf)) > 0)
        (void)!write(2, buf, (size_t)n);
    signal(sig, SIG_DFL);
    raise(sig);
}

// The host roots of test processes this one started: each makes its own
// inside this process's root, which goes with it.
size_t child_roots()
{
    size_t n = 0;
    std::error_code ec;
    for (auto &e : std::filesystem::directory_iterator(std::string(getenv("HSW_HOST_ROOT")) + "/tmp", ec))
        n += e.path().filename().string().rfind("hsw-test-", 0) == 0;
    return n;
}

// A second take by the thread that holds a lock would deadlock: the host
// stops. Only a read take under the thread's own read hold is allowed.
TEST_F(LockFixture, ASecondTakeByTheHolderStopsTheHost)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    size_t roots = child_roots();
    using take = void (*)(vmk_Lock);
    struct {
        vmk_SpinlockType type;
        take first, second;
        bool stops;
    } cases[] = {
        {VMK_SPINLOCK, vmk_SpinlockLock, vmk_SpinlockLock, true},
        {VMK_SPINLOCK, vmk_SpinlockLock, vmk_SpinlockReadLock, true},
        {VMK_SPINLOCK, lock_inline, lock_inline, true},
        {VMK_SPINLOCK, lock_inline, vmk_SpinlockLock, true},
        {VMK_SPINLOCK_RW, vmk_SpinlockWriteLock, vmk_SpinlockWriteLock, true},
        {VMK_SPINLOCK_RW, vmk_SpinlockWriteLock, vmk_SpinlockReadLock, true},
        {VMK_SPINLOCK_RW, vmk_SpinlockReadLock, vmk_SpinlockWriteLock, true},
        {VMK_SPINLOCK_RW, vmk_SpinlockReadLock, vmk_SpinlockReadLock, false},
    };
    int i = 0;
    for (auto &c : cases) {
        std::string name = "hsw_again" + std::to_string(i++);
        vmk_Lock l = make(name.c_str(), 3, c.type);
        if (c.stops) {
            EXPECT_DEATH(
                {
                    stop_log = hsw_hostlog_path();
                    signal(SIGABRT, copy_log_and_stop);
                    c.first(l);
                    c.second(l);
                },
                "Lock " + name + " taken again by the thread that holds it: stopping")
                << name;
        } else {
            c.first(l);
            c.second(l);
            EXPECT_EQ(hsw_lock_held_by_me(), 2u);
            vmk_SpinlockReadUnlock(l);
            vmk_SpinlockReadUnlock(l);
        }
        EXPECT_EQ(hsw_lock_held_by_me(), 0u);
    }
    // Each stopped child's root is inside this one's, not left in /tmp.
    EXPECT_EQ(child_roots() - roots, 7u);
}

// What a thread holds is its own: another thread does not hold it, cannot
// release it (counted and logged, the lock stays held), and its count of
// held locks leaves it out; a lock held on either side is not destroyed.
TEST_F(LockFixture, HoldsBelongToTheThreadThatTookThem)
{
    vmk_Lock p = make("hsw_mine", 3), rw = make("hsw_mine_rw", 4, VMK_SPINLOCK_RW);
    using op = void (*)(vmk_Lock);
    struct {
        vmk_Lock lock;
        op take, release;
        const char *refusal;
    } cases[] = {
        {p, vmk_SpinlockLock, vmk_SpinlockUnlock, "unlock of a lock not held by this thread"},
        {p, lock_inline, unlock_inline, "unlock of a lock not held by this thread"},
        {rw, lock_inline, unlock_inline, "unlock of a lock not held by this thread"},
        {rw, vmk_SpinlockWriteLock, vmk_SpinlockWriteUnlock, "unlock of a lock not held by this thread"},
        {rw, vmk_SpinlockReadLock, vmk_SpinlockReadUnlock, "read unlock of a lock not read-held by this thread"},
    };
    for (auto &c : cases) {
        const char *name = vmk_SpinlockGetName(c.lock);
        c.take(c.lock);
        EXPECT_TRUE(vmk_SpinlockIsHeldByMe(c.lock)) << name;
        EXPECT_EQ(hsw_lock_held_by_me(), 1u);
        uint64_t e0 = hsw_lock_errors();
        size_t logged = vmk_test_count(vmk_test_hostlog(), std::string("Lock error: ") + c.refusal + " (lock " + name + ")");
        std::thread other([&] {
            EXPECT_FALSE(vmk_SpinlockIsHeldByMe(c.lock)) << name;
            EXPECT_EQ(hsw_lock_held_by_me(), 0u);
            c.release(c.lock);   // not its hold
            EXPECT_EQ(hsw_lock_held_by_me(), 0u);
        });
        other.join();
        EXPECT_EQ(hsw_lock_errors(), e0 + 1) << name;
        EXPECT_EQ(vmk_test_count(vmk_test_hostlog(), std::string("Lock error: ") + c.refusal + " (lock " + name + ")"),
                  logged + 1);
        EXPECT_TRUE(vmk_SpinlockIsHeldByMe(c.lock)) << name;
        EXPECT_EQ(vmk_SpinlockDestroy(c.lock), VMK_BUSY) << name;
        EXPECT_EQ(hsw_lock_errors(), e0 + 2);
        c.release(c.lock);
        EXPECT_FALSE(vmk_SpinlockIsHeldByMe(c.lock)) << name;
        EXPECT_EQ(hsw_lock_errors(), e0 + 2);
        EXPECT_EQ(hsw_lock_held_by_me(), 0u);
    }
    // Released by its holder, the lock is free for another thread.
    std::thread other([&] {
        vmk_SpinlockWriteLock(rw);
        vmk_SpinlockWriteUnlock(rw);
    });
    other.join();
}

TEST(VmkName, TooLongIsRefused)
{
    vmk_Name n;
    EXPECT_EQ(vmk_NameInitialize(&n, "hsw_qk_rwlock_init"), VMK_OK);
    EXPECT_STREQ(n.string, "hsw_qk_rwlock_init");
    EXPECT_EQ(vmk_NameInitialize(&n, std::string(32, 'x').c_str()), VMK_BAD_PARAM);
    EXPECT_EQ(vmk_NameInitialize(&n, std::string(31, 'x').c_str()), VMK_OK);
}

}  // namespace
