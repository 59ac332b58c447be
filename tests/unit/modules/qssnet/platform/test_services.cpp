// Kernel platform services: heap sizing, pages, time, counters, user copies,
// version, assertions, thread wait and wake-up, host status.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "dvs/dvs.h"
#include "platform/qk_platform_vmk.h"
#include "platform_test_env.h"
#include "qk_assert.h"
#include "vmk/vmk_fault.h"
#include "vmk/vmk_user.h"

// Exercises the kernel platform layer against the host that runs in the test process, and checks
// return values, side effects, log lines and the counters kept by the test doubles. The
// environment is registered by this initializer, so it is known before main runs any test. The
// tests share process-wide state: the page heap handle, the clock, the doubles, armed faults and
// the log ring. A test that swaps, arms or freezes one of these puts it back before it ends, and
// log and assertion counts are compared with an earlier reading or taken after a clear.
static int env = (test_env_register(true), 0);

namespace {

vmk_HeapStats stats_of(qk_platform_heap_t heap)
{
    vmk_HeapStats s{};
    EXPECT_EQ(vmk_HeapGetStats((vmk_HeapID)heap, &s), VMK_OK);
    return s;
}

}  // namespace

// The heap sizing rule: initial at least 4096, maximum twice the larger of
// that and the maximum asked for.
TEST(PlatformHeap, SizingRule)
{
    // Each row works one branch of the rule. 100/1000: the initial size rises to 4096, which also
    // beats 1000, so the maximum is 2 * 4096 = 8192. 0x40000/0x4840000: both are large enough, so
    // only the maximum doubles. 10000/10: the initial size is the larger, so the maximum is 2 *
    // 10000 = 20000.
    struct {
        uint32_t initial, maximum;
        uint64_t want_initial, want_max;
    } cases[] = {
        {100, 1000, 4096, 8192},
        {0x40000, 0x4840000, 0x40000, 0x9080000},
        {10000, 10, 10000, 20000},
    };
    for (const auto &c : cases) {
        qk_platform_heap_t h = qk_platform_heap_create("sizing", c.initial, c.maximum);
        ASSERT_NE(h, nullptr);
        vmk_HeapStats s = stats_of(h);
        EXPECT_EQ(s.initial, c.want_initial) << c.initial << "/" << c.maximum;
        EXPECT_EQ(s.max, c.want_max) << c.initial << "/" << c.maximum;
        // Destroying returns 0 only because nothing was allocated from the heap; the next test
        // shows the refusal with live blocks.
        EXPECT_EQ(qk_platform_heap_destroy(h), 0);
    }
}

// Blocks are counted in requested bytes; the limit is the doubled maximum.
TEST(PlatformHeap, AllocatesUpToTheDoubledLimit)
{
    // 100/1000 gives a limit of 8192 bytes by the sizing rule, and the numbers below depend on it.
    qk_platform_heap_t h = qk_platform_heap_create("limit", 100, 1000);
    ASSERT_NE(h, nullptr);
    void *a = qk_platform_heap_alloc(h, 8000);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(stats_of(h).used, 8000u);
    // 8000 + 193 = 8193 is one byte over the limit, while the 192 below lands exactly on 8192. The
    // waiting variant therefore returns null when the heap is full and does not block until memory
    // is freed.
    EXPECT_EQ(qk_platform_heap_alloc_wait(h, 193), nullptr);
    void *b = qk_platform_heap_alloc_wait(h, 192);
    EXPECT_NE(b, nullptr);
    // A heap with live blocks is not destroyed.
    EXPECT_NE(qk_platform_heap_destroy(h), 0);
    qk_platform_heap_free(h, a);
    qk_platform_heap_free(h, b);
    EXPECT_EQ(stats_of(h).used, 0u);
    EXPECT_EQ(qk_platform_heap_destroy(h), 0);
    // A missing name or one that is too long yields no heap at all; the name is not cut to fit.
    EXPECT_EQ(qk_platform_heap_create(nullptr, 1, 1), nullptr);
    EXPECT_EQ(qk_platform_heap_create("a name much longer than the host takes", 1, 1), nullptr);
}

// Both page allocators draw from the shared page heap, so the test measures differences in its use
// and not absolute values; other code may hold pages already.
TEST(PlatformPages, FromThePageHeap)
{
    ASSERT_NE(qk_mempool_heap, VMK_INVALID_HEAP_ID);
    EXPECT_EQ(qk_platform_page_size(), 4096u);
    vmk_HeapStats before{};
    vmk_HeapGetStats(qk_mempool_heap, &before);
    void *p = qk_platform_alloc_page();
    void *q = qk_platform_alloc_page_sleep();
    ASSERT_NE(p, nullptr);
    ASSERT_NE(q, nullptr);
    // Writing the whole page shows that all 4096 bytes are usable.
    memset(p, 0xab, 4096);
    vmk_HeapStats mid{};
    vmk_HeapGetStats(qk_mempool_heap, &mid);
    // Two pages of 4096 bytes each, with no overhead counted: 8192.
    EXPECT_EQ(mid.used - before.used, 8192u);
    qk_platform_free_page(p);
    qk_platform_free_page(q);
    vmk_HeapStats after{};
    vmk_HeapGetStats(qk_mempool_heap, &after);
    EXPECT_EQ(after.used, before.used);
}

// A second platform start is refused by its assertion and changes nothing.
TEST(PlatformStart, SecondStartAsserts)
{
    vmk_HeapID heap = qk_mempool_heap;
    // The assertion counter and the log ring carry over from earlier tests, so both are read first
    // and compared with a rise of exactly one.
    uint32_t asserts = doubles().asserts.load();
    size_t before = ring_count(0, "ASSERT  qk_platform_vmk_init:  qk_mempool_heap == NULL");
    EXPECT_EQ(qk_platform_vmk_init(), -1);
    // The running heap handle must survive the refused start, or pages already handed out could no
    // longer be given back to their heap.
    EXPECT_EQ(qk_mempool_heap, heap);
    EXPECT_EQ(doubles().asserts.load(), asserts + 1);
    EXPECT_EQ(ring_count(0, "ASSERT  qk_platform_vmk_init:  qk_mempool_heap == NULL"), before + 1);
}

TEST(PlatformStart, RefusedPageHeapFailsTheStart)
{
    // The running heap is put aside and the handle made invalid, because a start with a valid
    // handle stops at its assertion and would not reach the heap creation that is to fail.
    vmk_HeapID heap = qk_mempool_heap;
    qk_mempool_heap = VMK_INVALID_HEAP_ID;
    hsw_fault_arm("vmk_HeapCreate", 1);
    EXPECT_EQ(qk_platform_vmk_init(), -1);
    EXPECT_EQ(qk_mempool_heap, VMK_INVALID_HEAP_ID);
    // With no page heap, a page allocation answers null.
    EXPECT_EQ(qk_platform_alloc_page(), nullptr);
    hsw_fault_clear();
    // The saved handle has to go back, since the page test and the running platform use the same
    // global.
    qk_mempool_heap = heap;
}

TEST(PlatformTime, UptimeCountsFromThePlatformStart)
{
    // The virtual clock takes microseconds since the epoch and moves only when it is advanced,
    // which is what makes the exact comparisons below possible.
    hsw_clock_set_virtual(1700000000ull * 1000000);
    // Onto a whole second of uptime, so that 5.5 s later is 5 s later in
    // whole seconds however long the process took to get here.
    vmk_TimeVal tv;
    vmk_GetUptime(&tv);
    // If the uptime stands at 250000 us past a second, align is 750000 and the sum is a whole
    // second. At 0 us it is a full 1000000, which is still a whole second.
    uint64_t align = 1000000 - (uint64_t)tv.usec;
    hsw_clock_advance(3000000 + align);
    // A platform start of its own (the running one keeps its page heap).
    vmk_HeapID running = qk_mempool_heap;
    // Without this the start below would be refused, because it insists on an invalid page heap
    // handle.
    qk_mempool_heap = VMK_INVALID_HEAP_ID;
    ASSERT_EQ(qk_platform_vmk_init(), 0);
    // Platform uptime is relative to the start just made, while the detail variant below reports
    // the host's own uptime, which already includes the 3 s advanced above.
    EXPECT_EQ(qk_platform_uptime(), 0u);
    uint32_t s0, us0;
    qk_platform_uptime_detail(&s0, &us0);
    EXPECT_GE(s0, 3u);  // the host's own uptime
    hsw_clock_advance(5500000);
    // 5.5 s have passed and the whole seconds are cut off, not rounded: 5.
    EXPECT_EQ(qk_platform_uptime(), 5u);
    uint32_t s1, us1;
    qk_platform_uptime_detail(&s1, &us1);
    // The first term is 64 bits wide, so the sum stays right even when us1 is smaller than us0 and
    // the seconds difference is one too high.
    EXPECT_EQ((uint64_t)(s1 - s0) * 1000000 + us1 - us0, 5500000u);
    uint32_t sec, usec;
    qk_platform_current_time(&sec, &usec);
    // Start time plus both advances: 1700000000 s + 3 s + 5.5 s = 1700000008.5 s, and align on
    // top.
    uint64_t tod = 1700000008500000ull + align;
    EXPECT_EQ(sec, tod / 1000000);
    EXPECT_EQ(usec, tod % 1000000);
    uint64_t c0 = qk_platform_cycle_counter();
    hsw_clock_advance(1000);
    // The clock moved by 1000 us between the two counter reads, so the cycle difference must
    // convert back to exactly that.
    EXPECT_EQ(qk_platform_cycles_to_us(qk_platform_cycle_counter() - c0), 1000u);
    EXPECT_NE(qk_platform_cycles_per_second(), 0u);
    // The exit gives up the heap made by this test's own start and invalidates the handle, so the
    // running handle may only be restored after it.
    qk_platform_vmk_exit();
    EXPECT_EQ(qk_mempool_heap, VMK_INVALID_HEAP_ID);
    qk_mempool_heap = running;
    hsw_clock_set_real();
}

// A held uptime is the second of the first read after the outermost hold, on
// the holding thread only; the release of the outermost hold reads the clock again.
TEST(PlatformTime, HeldUptimeIsTheFirstReadOfTheHold)
{
    hsw_clock_set_virtual(1700000000ull * 1000000);
    uint32_t base = qk_platform_uptime();
    qk_platform_uptime_hold();
    hsw_clock_advance(2000000);
    EXPECT_EQ(qk_platform_uptime(), base + 2);  // the hold reads lazily
    qk_platform_uptime_hold();
    hsw_clock_advance(3000000);
    EXPECT_EQ(qk_platform_uptime(), base + 2);
    uint32_t other = 0;
    // The hold belongs to the calling thread, so a fresh thread sees the real time, 2 + 3 = 5 s
    // after base. The join makes the write to other visible here.
    std::thread([&] { other = qk_platform_uptime(); }).join();
    EXPECT_EQ(other, base + 5);
    qk_platform_uptime_release();
    EXPECT_EQ(qk_platform_uptime(), base + 2);  // still inside the outer hold
    qk_platform_uptime_release();
    EXPECT_EQ(qk_platform_uptime(), base + 5);
    qk_platform_uptime_release();  // an unmatched release changes nothing
    hsw_clock_advance(1000000);
    EXPECT_EQ(qk_platform_uptime(), base + 6);
    hsw_clock_set_real();
}

TEST(PlatformCounters, WriteZeroExtendsAndIncrementsAreExact)
{
    vmk_atomic64 c = 0xFFFFFFFFFFFFFFFFull;
    // All 64 bits start out set, so a write that touched only the low half would leave the upper
    // ones behind. A value with bit 31 set would also show up as 0xFFFFFFFF80000001 if it were
    // sign-extended.
    qk_AtomicWrite64(&c, 0x80000001u);
    EXPECT_EQ(qk_AtomicRead64(&c), 0x0000000080000001ull);
    qk_AtomicInc64(&c);
    qk_AtomicInc64(&c);
    qk_AtomicDec64(&c);
    EXPECT_EQ(qk_AtomicRead64(&c), 0x0000000080000002ull);
}

// Only the unicast packet and byte words of a traffic block move; a negative
// count is sign-extended, so it takes back what was added.
TEST(PlatformCounters, UnicastAddsToItsTwoWordsOfTheTrafficBlock)
{
    // One word more than the block holds acts as a guard; the loop below runs up to and including
    // it and expects it to stay 0.
    uint64_t block[QK_PLATFORM_TRAFFIC_WORDS + 1] = {};
    // Starting at 0xFFFFFFFF makes the packet count carry into the upper half: plus 3 minus 1
    // gives 0x100000001. The bytes come to 1500 - 500 = 1000.
    block[QK_PLATFORM_TRAFFIC_UCAST_PKTS] = 0xFFFFFFFFull;
    qk_platform_increment_unicast_pkts(block, 3, 1500);
    qk_platform_increment_unicast_pkts(block, -1, -500);
    for (uint32_t i = 0; i <= QK_PLATFORM_TRAFFIC_WORDS; i++) {
        uint64_t want = i == QK_PLATFORM_TRAFFIC_UCAST_PKTS    ? 0xFFFFFFFFull + 2
                        : i == QK_PLATFORM_TRAFFIC_UCAST_BYTES ? 1000
                                                               : 0;
        EXPECT_EQ(block[i], want) << i;
    }
}

// The user copies are the real check of a user address: outside the caller's
// shipped buffers they fail and touch nothing.
TEST(PlatformUserCopy, OnlyWithinTheShippedBuffers)
{
    uint8_t in[16], out[8];
    for (int i = 0; i < 16; i++)
        in[i] = (uint8_t)i;
    memset(out, 0, sizeof out);
    // A region's position in this array is the number its token carries: token 0 is the 16-byte
    // input, token 1 the 8-byte output.
    hsw_user_region regions[] = {{in, sizeof in, HSW_UW_IN}, {out, sizeof out, HSW_UW_OUT}};
    uint8_t k[16];
    memset(k, 0xee, sizeof k);

    // No device call: no user space.
    EXPECT_NE(qk_platform_copy_from_user(k, HSW_UW_TOKEN(0), 4), VMK_OK);

    hsw_user_space us{regions, 2, nullptr, nullptr, nullptr};
    hsw_user_enter(&us);
    // Offset 4 plus 12 bytes ends exactly at the buffer's 16, so this is the longest copy allowed
    // from there; k receives the values 4 to 15.
    EXPECT_EQ(qk_platform_copy_from_user(k, HSW_UW_TOKEN(0) + 4, 12), VMK_OK);
    EXPECT_EQ(k[0], 4);
    EXPECT_EQ(k[11], 15);
    uint8_t before[16];
    memcpy(before, k, sizeof k);
    struct {
        uint32_t addr;
        int32_t len;
    } bad[] = {
        {HSW_UW_TOKEN(0) + 4, 13},  // runs past the buffer
        {HSW_UW_TOKEN(0) + 16, 1},  // just behind it
        {HSW_UW_TOKEN(1), 4},       // an out-only buffer
        {HSW_UW_TOKEN(5), 1},       // no such buffer
        {0x1234, 1},                // not a token
        {HSW_UW_TOKEN(0), -1},      // negative length
    };
    for (const auto &b : bad)
        EXPECT_NE(qk_platform_copy_from_user(k, b.addr, b.len), VMK_OK) << std::hex << b.addr;
    // The whole of k is compared, so a refused copy may not leave even a partial result behind.
    EXPECT_EQ(memcmp(k, before, sizeof k), 0);

    uint8_t src[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // 2 + 6 = 8 just fits the output buffer, 3 + 6 = 9 does not. The input buffer cannot be
    // written to, a negative length fails, and a length of zero succeeds without changing
    // anything.
    EXPECT_EQ(qk_platform_copy_to_user(HSW_UW_TOKEN(1) + 2, src, 6), VMK_OK);
    EXPECT_NE(qk_platform_copy_to_user(HSW_UW_TOKEN(1) + 3, src, 6), VMK_OK);
    EXPECT_NE(qk_platform_copy_to_user(HSW_UW_TOKEN(0), src, 1), VMK_OK);
    EXPECT_NE(qk_platform_copy_to_user(HSW_UW_TOKEN(1), src, -4), VMK_OK);
    EXPECT_EQ(qk_platform_copy_to_user(HSW_UW_TOKEN(1), src, 0), VMK_OK);
    hsw_user_leave(&us);
    // The first two bytes are still zero because the one successful copy with data started at
    // offset 2.
    uint8_t want[8] = {0, 0, 1, 2, 3, 4, 5, 6};
    EXPECT_EQ(memcmp(out, want, 8), 0);
}

TEST(PlatformVersion, TruncatedAndTerminated)
{
    char full[200];
    ASSERT_EQ(qk_platform_get_version(full, sizeof full), 0);
    EXPECT_EQ(strncmp(full, "hswhost ", 8), 0);
    // Two spaces, so the text is made of three words.
    EXPECT_EQ(std::count(full, full + strlen(full), ' '), 2);

    char small[10];
    // Filled with a non-zero byte so that the terminator can only come from the call: 9 characters
    // and the zero fill the 10 bytes.
    memset(small, 'x', sizeof small);
    ASSERT_EQ(qk_platform_get_version(small, sizeof small), 0);
    EXPECT_EQ(strlen(small), 9u);
    EXPECT_EQ(strncmp(small, full, 9), 0);

    EXPECT_EQ(qk_platform_get_version(nullptr, 10), -1);
    EXPECT_EQ(qk_platform_get_version(small, 0), -1);
    hsw_fault_arm("vmk_SystemVersionGet", 1);
    EXPECT_EQ(qk_platform_get_version(small, sizeof small), -1);
    // When the host's version query fails, the buffer is emptied as well, so the earlier text is
    // not mistaken for a current answer.
    EXPECT_STREQ(small, "");
    hsw_fault_clear();
}

TEST(PlatformCpu, CountsAndCurrent)
{
    EXPECT_EQ(qk_platform_cpus(), vmk_NumPCPUs());
    EXPECT_EQ(qk_platform_cpu_cores(), qk_platform_cpus());
    EXPECT_LT(qk_platform_current_cpu(), qk_platform_cpus());
    EXPECT_EQ(qk_platform_get_module_id(), test_module());
}

// Both assertion functions log, count and return 1.
TEST(PlatformAssert, LogsCountsAndReturnsOne)
{
    qk_log_clear();
    uint32_t n = doubles().asserts.load();
    EXPECT_EQ(qk_assert_bad_final("x != 0", "f.cpp", 12, "some_function"), 1);
    EXPECT_EQ(qk_assert_bad_gdb("y == 1", "g.cpp", 34), 1);
    EXPECT_EQ(doubles().asserts.load(), n + 2);
    EXPECT_EQ(ring_count(0, "ASSERT  some_function:  x != 0"), 1u);
    EXPECT_EQ(ring_count(0, "ASSERT  g.cpp  line 34:  y == 1"), 1u);
    int v = 0;
    // A failed check makes the macro non-zero, so callers can use it as the condition of an early
    // return.
    EXPECT_NE(QK_ASSERT(v == 1), 0);
}

// A thread sleeping with a held lock is woken by a producer that took the
// lock after it; the lock is released as it sleeps and reported to the
// lock-count hook.
TEST(PlatformThreads, WaitReleasesTheLockAndWakes)
{
    vmk_SpinlockCreateProps p{};
    p.moduleID = test_module();
    p.heapID = test_module_heap();
    vmk_NameInitialize(&p.name, "hsw_test_wait");
    p.type = VMK_SPINLOCK;
    p.domain = qk_dp_lock_class;
    p.rank = 5;
    vmk_Lock lock;
    ASSERT_EQ(vmk_SpinlockCreate(&p, &lock), VMK_OK);
    // Only the address matters: it is the event that waiter and producer agree on.
    static int event;
    std::atomic<int> result{99};
    std::atomic<bool> sleeping{false};
    int64_t balance = trq_double().lock_balance.load();
    std::thread waiter([&] {
        vmk_SpinlockLock(lock);
        // Set while the lock is held. A producer that sees it and then gets the lock knows the
        // waiter has gone to sleep, so the wake-up cannot come too early and be lost.
        sleeping = true;
        result = qk_platform_thread_wait((vmk_WorldEventID)&event, 10000, &lock);
        EXPECT_FALSE(vmk_SpinlockIsHeldByMe(lock));
    });
    while (!sleeping)
        std::this_thread::yield();
    // Taking the lock proves the waiter released it; the waiter is then asleep.
    vmk_SpinlockLock(lock);
    EXPECT_EQ(qk_platform_thread_wakeup((vmk_WorldEventID)&event), 0);
    vmk_SpinlockUnlock(lock);
    waiter.join();
    EXPECT_EQ(result.load(), 0);
    // The wait reports its release of the lock to the hook, one down; the direct lock and unlock
    // calls of this test are not counted.
    EXPECT_EQ(trq_double().lock_balance.load(), balance - 1);

    // Nobody wakes it: the time-out.
    vmk_SpinlockLock(lock);
    // A time-out returns -1 and, like a wake-up, comes back without the lock, so the caller must
    // not unlock it again.
    EXPECT_EQ(qk_platform_thread_wait((vmk_WorldEventID)&event, 1, &lock), -1);
    EXPECT_FALSE(vmk_SpinlockIsHeldByMe(lock));
    EXPECT_EQ(vmk_SpinlockDestroy(lock), VMK_OK);
}

// Body of a world that ends only when its death is requested. It stores 1 once running and 2 just
// before returning, so the test can tell a finished world from one still asleep; any other wake-up
// sends it back to waiting.
static VMK_ReturnStatus world_until_dying(void *data)
{
    auto *ran = (std::atomic<int> *)data;
    ran->store(1);
    static int never;
    while (vmk_WorldWait((vmk_WorldEventID)&never, VMK_LOCK_INVALID, VMK_TIMEOUT_UNLIMITED_US, "WaitMisc") !=
           VMK_DEATH_PENDING) {
    }
    ran->store(2);
    return VMK_OK;
}

TEST(PlatformThreads, WaitForWorldDeath)
{
    std::atomic<int> ran{0};
    vmk_WorldProps p{};
    p.moduleID = test_module();
    p.name = "test_world";
    p.startFunction = world_until_dying;
    p.data = &ran;
    vmk_WorldID id;
    ASSERT_EQ(vmk_WorldCreate(&p, &id), VMK_OK);
    while (ran.load() == 0)
        std::this_thread::yield();
    // Nothing else in this test ends the world, so the call must both request the death and wait
    // for it. A value of 2 afterwards proves it did not return early, and a second call fails
    // because the world is gone.
    EXPECT_EQ(qk_platform_wait_for_world_death(id), VMK_OK);
    EXPECT_EQ(ran.load(), 2);
    EXPECT_NE(qk_platform_wait_for_world_death(id), VMK_OK);
}

TEST(PlatformHostStatus, TextsAndBits)
{
    doubles_reset();
    // The status is a global bit set. A second argument of 1 governs bit 0x2 and 2 governs bit
    // 0x4; the 7 below clears 0x2 as well and leaves 0x4 alone.
    qk_platform_host_status = 0;
    EXPECT_EQ(qk_platform_set_host_headless(1, 1), 0);
    EXPECT_EQ(qk_platform_host_status, 0x2u);
    EXPECT_EQ(qk_platform_set_host_headless(1, 2), 0);
    EXPECT_EQ(qk_platform_host_status, 0x6u);
    EXPECT_EQ(qk_platform_set_host_headless(0, 7), 0);
    EXPECT_EQ(qk_platform_host_status, 0x4u);
    EXPECT_EQ(qk_platform_set_host_headless(0, 2), 0);
    EXPECT_EQ(qk_platform_host_status, 0x0u);
    // One entry for each of the four calls above, in order, since every change is published at
    // once.
    std::vector<std::pair<uint32_t, std::string>> want = {
        {1, "Unable to communicate with CPM"},
        {1, "Unable to communicate with CPM"},  // both bits: the CPM text
        {1, "Unable to communicate with Supervisor"},
        {0, "Up"},
    };
    EXPECT_EQ(trq_double().host_status, want);

    // The status is 0 by now, so the refused publication is logged with 0 and Up.
    trq_double().host_status_result = VMK_FAILURE;
    EXPECT_EQ(qk_platform_set_host_status(), -1);
    EXPECT_EQ(ring_count(0, "Couldn't set platform dvs status[0-Up]"), 1u);
    doubles_reset();
}

// ---------------------------------------------------------------------------
// The switch-wide port lock
// ---------------------------------------------------------------------------

namespace {

VMK_ReturnStatus test_class_init(vmk_Portset *ps)
{
    // Static, so the pointer given to the port set stays valid after this function returns.
    static const vmk_PortsetOps ops{};
    return vmk_PortsetSetOps(ps, &ops);
}

// Gives each test a fresh switch of a class registered for it, and tells the double the name under
// which the platform code looks the switch up. The class must exist before the switch is created
// and may go only after the switch is destroyed. The log is cleared last, so the tests can expect
// exact line counts.
struct SwitchLockTest : ::testing::Test {
    void SetUp() override
    {
        doubles_reset();
        ASSERT_EQ(vmk_PortsetClassRegister(test_module(), "test_lock_class", test_class_init), VMK_OK);
        ASSERT_EQ(dvs_switch_create("test_lock_class", "ps-lock", 64, "uuid-1"), VMK_OK);
        trq_double().portset_name = "ps-lock";
        qk_log_clear();
    }
    void TearDown() override
    {
        EXPECT_EQ(dvs_switch_destroy("ps-lock"), VMK_OK);
        EXPECT_EQ(vmk_PortsetClassUnregister("test_lock_class"), VMK_OK);
        doubles_reset();
    }
};

}  // namespace

TEST_F(SwitchLockTest, TakesThePortsetAndMarksThePorts)
{
    for (uint32_t mut : {1u, 0u}) {
        vmk_Portset *ps = nullptr;
        // 9 is a value the call never hands out in these tests: 1 means taken, 0 already held, 2
        // refused.
        uint32_t acquired = 9;
        ASSERT_EQ(qk_platform_lock_switch_n_ports(&ps, mut, &acquired), 0);
        EXPECT_EQ(acquired, 1u);
        ASSERT_NE(ps, nullptr);
        EXPECT_EQ(vmk_PortsetHeldKind(ps), mut ? (uint32_t)VMK_PORTSET_HANDLE_MUTABLE : (uint32_t)VMK_PORTSET_HANDLE_IMMUTABLE);
        EXPECT_EQ(trq_double().ports_locked, mut ? QVS_PSHDL_MUTABLE : QVS_PSHDL_IMMUTABLE);
        qk_platform_release_switch_n_ports(ps, nullptr, acquired);
        EXPECT_EQ(vmk_PortsetHeldKind(ps), 0u);
        EXPECT_EQ(trq_double().ports_locked, QVS_PSHDL_NONE);
    }
}

// With the mutable handle already held nothing is taken, and the release
// does nothing.
TEST_F(SwitchLockTest, MutableHandleHeldAlready)
{
    vmk_Portset *held = nullptr;
    ASSERT_EQ(vmk_PortsetAcquireByName("ps-lock", VMK_PORTSET_HANDLE_MUTABLE, &held), VMK_OK);
    // The double reports which handle this CPU holds; it has to match the acquisition made
    // directly above.
    trq_double().cpu_handle = QVS_PSHDL_MUTABLE;
    vmk_Portset *ps = nullptr;
    uint32_t acquired = 9;
    EXPECT_EQ(qk_platform_lock_switch_n_ports(&ps, 1, &acquired), 0);
    EXPECT_EQ(acquired, 0u);
    qk_platform_release_switch_n_ports(ps, nullptr, acquired);
    EXPECT_EQ(vmk_PortsetHeldKind(held), (uint32_t)VMK_PORTSET_HANDLE_MUTABLE);
    // The release with 0 left the handle alone, so the test gives back what it acquired itself.
    EXPECT_EQ(vmk_PortsetRelease(held), VMK_OK);
}

TEST_F(SwitchLockTest, Refusals)
{
    vmk_Portset *ps = nullptr;
    uint32_t acquired = 9;
    // A read-only handle cannot be turned into a mutable one, so the request is refused before
    // anything is taken.
    trq_double().cpu_handle = QVS_PSHDL_IMMUTABLE;
    EXPECT_EQ(qk_platform_lock_switch_n_ports(&ps, 1, &acquired), -1);
    EXPECT_EQ(acquired, 2u);
    EXPECT_EQ(ring_count(0, "Holding IMMUTABLE hdl and VMK API req MUTABLE"), 1u);
    trq_double().cpu_handle = QVS_PSHDL_NONE;
    EXPECT_EQ(qk_platform_lock_switch_n_ports(&ps, 2, &acquired), -1);
    EXPECT_EQ(ring_count(0, "Invalid handle type 2"), 1u);
    trq_double().portset_name = "no-such-switch";
    EXPECT_EQ(qk_platform_lock_switch_n_ports(&ps, 1, &acquired), -1);
    EXPECT_EQ(ring_count(0, "Unable to get the Portset handle"), 1u);
    // A missing name is told apart from an unknown one by its own log line.
    trq_double().portset_name.clear();
    EXPECT_EQ(qk_platform_lock_switch_n_ports(&ps, 1, &acquired), -1);
    EXPECT_EQ(ring_count(0, "Can't acquire ps lock"), 1u);
    EXPECT_EQ(acquired, 2u);
}
