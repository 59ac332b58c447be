// Named heaps, in the build this binary links.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "qk_heap.h"
#include "utils_support.h"

namespace {

// Tests named heaps from creation through allocation, damage checks and reports to teardown. A
// block is a 168-byte header, the requested bytes and a 4-byte red zone directly behind them, so
// several tests step back 168 bytes from a data pointer to read the header. SetUp starts the
// heaps, which brings in the infra heap, and TearDown forces the exit so that blocks left by a
// failed test do not stop it. Expectations that depend on the build hang on qk_build_datapath,
// mainly because the data path records no call traces.
class Heap : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(qk_heap_init(), 0); }
    void TearDown() override { qk_heap_exit(1); }
    utils_capture cap;
};

// The resident KiB of the mapping that starts at p (/proc/self/smaps).
long resident_kib(const void *p)
{
    // Each mapping in smaps opens with its address range in hex, low end first, so this prefix
    // matches only a mapping that begins exactly at p.
    char head[32];
    snprintf(head, sizeof head, "%lx-", (unsigned long)(uintptr_t)p);
    std::ifstream in("/proc/self/smaps");
    bool at = false;
    for (std::string line; std::getline(in, line);) {
        // The fields of a mapping follow its address line, so the first Rss line after the match
        // is the right one. atol skips the blanks and stops at the unit.
        if (line.compare(0, strlen(head), head) == 0)
            at = true;
        else if (at && line.compare(0, 4, "Rss:") == 0)
            return atol(line.c_str() + 4);
    }
    // No mapping starts at p, which can also happen when the kernel has merged it with a
    // neighbour.
    return -1;
}

// Uses memcpy because the red zone follows the requested bytes without padding and can lie at an
// unaligned address.
uint32_t redzone_at(const void *p)
{
    uint32_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

TEST_F(Heap, LimitCountsRequestedBytesAndRefusesReachingIt)
{
    qk_heap_t *h = qk_heap_create("lim", 0, 100);
    ASSERT_NE(h, nullptr);
    void *a = qk_heap_alloc(h, 60);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(qk_heap_alloc(h, 40), nullptr);  // 60 + 40 is not below 100
    EXPECT_EQ(h->denied, 1u);
    EXPECT_EQ(h->denied_bytes, 40u);
    // 39 is the largest size that still fits, since 60 + 39 = 99 is below 100.
    void *b = qk_heap_alloc(h, 39);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(qk_heap_get_bytes_used_internal(h), 99u);
    EXPECT_EQ(h->objects, 2u);
    EXPECT_EQ(qk_heap_object_get_size(h, b), 39u);

    // A zero-byte block is valid; its red zone sits at the data address.
    EXPECT_EQ(qk_heap_alloc(h, 1), nullptr);  // 99 + 1 reaches the limit
    // Allowed even now, because 99 + 0 is still below the limit.
    void *z = qk_heap_alloc(h, 0);
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(redzone_at(z), QK_HEAP_REDZONE);
    EXPECT_EQ(qk_heap_pointer_check(h, z), 0);
    // Sizes near 4 GiB neither wrap the limit test nor the block size.
    EXPECT_EQ(qk_heap_alloc(h, 0xFFFFFFF0u), nullptr);
    // Here the limit test alone would let the size through. The header and red zone add 172 bytes,
    // which in 32 bits would wrap the block to 156 bytes, so the request has to be refused for its
    // block size and is counted as denied.
    qk_heap_t *wide = qk_heap_create("wide", 0, 0xFFFFFFFFu);
    EXPECT_EQ(qk_heap_alloc(wide, 0xFFFFFFF0u), nullptr);
    EXPECT_EQ(wide->denied, 1u);
    qk_heap_destroy(wide, 0);
    qk_heap_free(h, z);
    qk_heap_free(h, a);
    qk_heap_free(h, b);
    EXPECT_EQ(h->objects, 0u);
    EXPECT_EQ(h->bytes, 0u);
    EXPECT_EQ(qk_heap_destroy(h, 0), 0);
}

TEST_F(Heap, BlockLayout)
{
    // Sizes 0, 3 and 4 share one block size: 168 of header, 4 of data and 4 of red zone. Size 5
    // needs 168 + 5 + 4 = 177, which is rounded up to 180.
    EXPECT_EQ(qk_heap_block_bytes(0), 176u);
    EXPECT_EQ(qk_heap_block_bytes(3), 176u);
    EXPECT_EQ(qk_heap_block_bytes(4), 176u);
    EXPECT_EQ(qk_heap_block_bytes(5), 180u);
    qk_heap_t *h = qk_heap_create("layout", 0, 4096);
    uint8_t *p = (uint8_t *)qk_heap_alloc(h, 5);
    ASSERT_NE(p, nullptr);
    const qk_heap_block_t *base = (const qk_heap_block_t *)(p - 168);
    EXPECT_EQ(base->magic, QK_HEAP_BLOCKMAGIC);
    EXPECT_EQ(base->size, 5u);
    EXPECT_EQ(base->heap, h);
    // The header records the name of the allocating function, and gtest puts the code of a test
    // into a method called TestBody.
    EXPECT_STREQ(base->caller, "TestBody");
    EXPECT_EQ(redzone_at(p + 5), QK_HEAP_REDZONE);  // unaligned, right behind byte 5
    if (qk_build_datapath) {
        EXPECT_EQ(base->trace_count, 0u);
    } else {
        EXPECT_GT(base->trace_count, 0u);
    }
    qk_heap_free(h, p);
    qk_heap_destroy(h, 0);
}

namespace {
// The name has 67 characters, more than the caller field holds, so a block allocated here shows
// how the name is cut. It is kept out of line to remain a caller of its own.
__attribute__((noinline)) void *alloc_from_a_caller_whose_long_name_is_longer_than_the_caller_field(qk_heap_t *h,
                                                                                                uint32_t n)
{
    return qk_heap_alloc(h, n);
}
}  // namespace

// Freed blocks come back (the user world keeps them for reuse): each one is
// filled afresh for its new owner, and the accounting counts requested bytes.
TEST_F(Heap, ABlockHandedOutAgainIsFilledAfresh)
{
    qk_heap_t *h = qk_heap_create("again", 0, 1 << 20);
    ASSERT_NE(h, nullptr);
    std::vector<void *> live;
    for (int round = 0; round < 3; round++) {
        for (uint32_t n : {100u, 0u, 7u, 1500u, 3000u, 100u})
            live.push_back(alloc_from_a_caller_whose_long_name_is_longer_than_the_caller_field(h, n));
        // Overwrites exactly the requested bytes, so that reused blocks carry old data while their
        // red zones stay whole for the frees that follow.
        for (void *p : live)
            memset(p, 0xAB, qk_heap_object_get_size(h, p));
        for (void *p : live)
            qk_heap_free(h, p);
        live.clear();
    }
    EXPECT_EQ(h->objects, 0u);
    EXPECT_EQ(h->bytes, 0u);

    // Sizes within one class of the blocks freed above: no caller, line or
    // trace left from the earlier owner, the red zone right behind the new size.
    for (uint32_t n : {90u, 2u, 99u}) {
        // qk_heap_alloc_wait records no caller, line or trace, so anything found in those fields
        // would come from the earlier owner.
        uint8_t *p = (uint8_t *)qk_heap_alloc_wait(h, n);
        ASSERT_NE(p, nullptr);
        const qk_heap_block_t *base = (const qk_heap_block_t *)(p - 168);
        EXPECT_EQ(base->magic, QK_HEAP_BLOCKMAGIC);
        EXPECT_EQ(base->size, n);
        EXPECT_EQ(base->line, 0u);
        EXPECT_EQ(base->trace_count, 0u);
        const char zeros[QK_HEAP_CALLER_SIZE] = {};
        EXPECT_EQ(memcmp(base->caller, zeros, sizeof zeros), 0);
        EXPECT_EQ(redzone_at(p + n), QK_HEAP_REDZONE);
        EXPECT_EQ(qk_heap_pointer_check(h, p), 0);
        live.push_back(p);
    }
    uint8_t *q = (uint8_t *)alloc_from_a_caller_whose_long_name_is_longer_than_the_caller_field(h, 5);
    const qk_heap_block_t *qb = (const qk_heap_block_t *)(q - 168);
    // The cut name still ends in a terminator: 63 characters are kept and the last byte of the
    // field is zero.
    EXPECT_EQ(qb->caller[QK_HEAP_CALLER_SIZE - 1], '\0');
    EXPECT_EQ(strncmp(qb->caller, "alloc_from_a_caller_whose_long_name_is_longer_than_the_caller_field", 63), 0);
    live.push_back(q);
    EXPECT_EQ(h->objects, 4u);
    EXPECT_EQ(h->bytes, 90u + 2u + 99u + 5u);
    for (void *p : live)
        qk_heap_free(h, p);
    EXPECT_EQ(h->bytes, 0u);
    EXPECT_EQ(qk_heap_destroy(h, 0), 0);
}

namespace {
// Together with trace_outer this forms a known chain of two callers. Both are kept out of line,
// because an inlined function would leave no return address of its own in the trace.
__attribute__((noinline)) void *trace_inner(qk_heap_t *h)
{
    void *p = qk_heap_alloc(h, 8);
    asm volatile("" ::: "memory");  // no tail call: the frame stays
    return p;
}
__attribute__((noinline)) void *trace_outer(qk_heap_t *h)
{
    void *p = trace_inner(h);
    asm volatile("" ::: "memory");
    return p;
}
// A return address inside fn (its code is well under 256 bytes).
bool returns_into(const qk_heap_block_t *b, void *(*fn)(qk_heap_t *))
{
    uintptr_t lo = (uintptr_t)fn;
    // Bounded by the array depth as well as the count, so that a larger trace_count cannot lead
    // past the end of trace.
    for (uint32_t i = 0; i < b->trace_count && i < QK_HEAP_TRACE_DEPTH; i++)
        if ((uintptr_t)b->trace[i] > lo && (uintptr_t)b->trace[i] < lo + 256)
            return true;
    return false;
}
}  // namespace

// The block's call trace names the callers that led to the allocation.
TEST_F(Heap, TheCallTraceFollowsTheCallers)
{
    if (qk_build_datapath)
        GTEST_SKIP() << "the data path records no call traces";
    qk_heap_t *h = qk_heap_create("trace", 0, 4096);
    uint8_t *p = (uint8_t *)trace_outer(h);
    ASSERT_NE(p, nullptr);
    const qk_heap_block_t *base = (const qk_heap_block_t *)(p - 168);
    // At least four entries: two frames of the allocator itself, then trace_inner and trace_outer.
    EXPECT_GE(base->trace_count, 4u);
    EXPECT_TRUE(returns_into(base, trace_inner));
    EXPECT_TRUE(returns_into(base, trace_outer));
    qk_heap_free(h, p);
    qk_heap_destroy(h, 0);
}

TEST_F(Heap, DamagedRedZoneIsReportedAndTheBlockKept)
{
    qk_heap_t *h = qk_heap_create("rz", 0, 4096);
    uint8_t *p = (uint8_t *)qk_heap_alloc(h, 10);
    p[10] ^= 0xFF;  // one byte past the requested size
    cap.clear();
    qk_heap_free(h, p);
    EXPECT_EQ(h->bad_redzone, 1u);
    // The damaged block is not released, so it still counts as one object of 10 bytes and can be
    // freed later.
    EXPECT_EQ(h->objects, 1u);
    EXPECT_EQ(h->bytes, 10u);
    EXPECT_TRUE(cap.logged("Bad red zone for pointer"));
    ASSERT_EQ(cap.asserts().size(), 1u);
    EXPECT_EQ(cap.asserts()[0], "qk_heap_check_internal: endp->redzone == QK_HEAP_REDZONE");
    if (qk_build_datapath) {
        EXPECT_TRUE(cap.logged("Bad red zone - caller_line"));
    } else {
        EXPECT_TRUE(cap.printed_line("Obj Size: 10, Trace:"));
    }
    EXPECT_EQ(qk_heap_pointer_check(h, p), 1);
    // The counter goes up at each check that finds damage, so it counts findings and not separate
    // blocks.
    EXPECT_EQ(h->bad_redzone, 2u);

    p[10] ^= 0xFF;  // repaired: the block frees normally
    qk_heap_free(h, p);
    EXPECT_EQ(h->objects, 0u);
    qk_heap_destroy(h, 0);
}

TEST_F(Heap, WrongHeapBadMagicAndNullAreCountedOnTheNamedHeap)
{
    qk_heap_t *a = qk_heap_create("a", 0, 4096);
    qk_heap_t *b = qk_heap_create("b", 0, 4096);
    void *pa = qk_heap_alloc(a, 8);
    cap.clear();
    // The mistake is charged to the heap named in the call, here b, and the block stays with a
    // until it is freed there at the end.
    qk_heap_free(b, pa);
    EXPECT_EQ(b->wrong_heap, 1u);
    EXPECT_EQ(a->wrong_heap, 0u);
    EXPECT_EQ(a->objects, 1u);
    EXPECT_EQ(b->objects, 0u);
    EXPECT_TRUE(cap.logged("Wrong heap for pointer"));
    EXPECT_EQ(cap.asserts().at(0), "qk_heap_check_internal: base->heap == hp");

    // A pointer that no heap handed out.
    alignas(8) uint8_t fake[256] = {};
    cap.clear();
    // The offset of 168 places the supposed header inside fake, where the magic reads 0.
    qk_heap_free(a, fake + 168);
    EXPECT_EQ(a->bad_magic, 1u);
    EXPECT_TRUE(cap.logged("Bad magic for pointer"));
    EXPECT_EQ(cap.logged("Allocation done at - caller_line"), qk_build_datapath);

    cap.clear();
    qk_heap_free(a, nullptr);
    EXPECT_EQ(a->null_ptrs, 1u);
    EXPECT_EQ(cap.asserts().at(0), "qk_heap_free_internal: ptr != NULL");

    cap.clear();
    qk_heap_list_heaps();
    EXPECT_TRUE(cap.printed_line("Attempted to check or free 1 null pointers"));
    EXPECT_TRUE(cap.printed_line("Attempted to check or free 1 bad magic pointers"));
    EXPECT_TRUE(cap.printed_line("Attempted to check or free 1 wrong heap pointers"));
    // A counter that is still zero gets no line in the report.
    EXPECT_FALSE(cap.printed_line("Attempted to check or free 0"));
    qk_heap_free(a, pa);
    qk_heap_destroy(a, 0);
    qk_heap_destroy(b, 0);
}

TEST_F(Heap, CreationChecks)
{
    // Sixteen characters leave no room for the terminator. The 15-character name used below is the
    // longest that is accepted.
    EXPECT_EQ(qk_heap_create("sixteen-chars-xx", 0, 10), nullptr);
    EXPECT_EQ(cap.asserts().at(0), "qk_heap_create: strlen(name) <= (QK_HEAP_NAME_SIZE - 1)");
    EXPECT_EQ(qk_heap_create("zero", 0, 0), nullptr);
    EXPECT_EQ(cap.asserts().at(1), "qk_heap_create: max_bytes > 0");
    EXPECT_EQ(qk_heap_create(nullptr, 0, 10), nullptr);

    qk_heap_t *first = qk_heap_create("fifteen-chars-x", 7, 1000);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->min_bytes, 7u);
    EXPECT_EQ(first->max_obj, 1000u);
    void *p = qk_heap_alloc(first, 3);
    // The refused duplicate must leave the existing heap alone: its limit stays 1000, not 50, and
    // its one object is still counted.
    EXPECT_EQ(qk_heap_create("fifteen-chars-x", 0, 50), nullptr);
    EXPECT_TRUE(cap.logged("Heap fifteen-chars-x already exists; can't create"));
    EXPECT_EQ(qk_heap_find("fifteen-chars-x"), first);
    EXPECT_EQ(first->max_bytes, 1000u);
    EXPECT_EQ(first->objects, 1u);
    qk_heap_free(first, p);
    qk_heap_destroy(first, 0);
}

TEST_F(Heap, FindAndListWalkNewestFirst)
{
    qk_heap_t *h1 = qk_heap_create("one", 0, 100);
    qk_heap_t *h2 = qk_heap_create("two", 0, 200);
    EXPECT_EQ(qk_heap_find("one"), h1);
    EXPECT_EQ(qk_heap_find("three"), nullptr);
    // Null asks for the head of the list, which is the newest heap. The infra heap dates from
    // init, so it comes last.
    EXPECT_EQ(qk_heap_find_next(nullptr), h2);
    EXPECT_EQ(qk_heap_find_next(h2), h1);
    EXPECT_EQ(qk_heap_find_next(h1), qk_heap_infra());
    EXPECT_EQ(qk_heap_find_next(qk_heap_infra()), nullptr);
    // Zeroed memory that was never put on the list: asking for its successor gives null.
    alignas(qk_heap_t) char stray[sizeof(qk_heap_t)] = {};
    EXPECT_EQ(qk_heap_find_next((qk_heap_t *)stray), nullptr);
    EXPECT_STREQ(qk_heap_infra()->name, "infra");
    EXPECT_EQ(qk_heap_infra()->max_bytes, 1024000u);
    EXPECT_EQ(qk_heap_infra()->min_bytes, 20480u);

    cap.clear();
    qk_heap_list_heaps();
    auto lines = cap.printed();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "      Heap Name   Objs  ObjBytes Denied  DenBytes    Min    Max MaxObj\n");
    EXPECT_EQ(lines[1], "            two      0         0      0         0      0    200    200\n");
    EXPECT_EQ(lines[3], "          infra      0         0      0         0  20480 1024000 1024000\n");
    qk_heap_destroy(h1, 0);
    qk_heap_destroy(h2, 0);
}

TEST_F(Heap, UsageReportPagesTwentyFiveRecordsNewestFirst)
{
    qk_heap_t *h = qk_heap_create("usage", 0, 100000);
    void *blocks[30];
    // Block i has size i + 1, so the size in a record tells which block it describes.
    for (uint32_t i = 0; i < 30; i++)
        blocks[i] = qk_heap_alloc(h, i + 1);
    qk_heap_usage_t report = {};
    qk_dump_heap_info(h, &report);
    // A full page of 25 covers sizes 30 down to 6 and leaves the walk at size 5.
    ASSERT_EQ(report.count, 25u);
    EXPECT_EQ(report.records[0].size, 30u);
    EXPECT_EQ(report.records[24].size, 6u);
    EXPECT_STREQ(report.records[0].heap_name, "usage");
    EXPECT_STREQ(report.records[0].caller, "TestBody");
    EXPECT_EQ(report.records[0].trace[0] != nullptr, !qk_build_datapath);

    // Freeing the block under the cursor moves the cursor on.
    qk_heap_free(h, blocks[4]);
    qk_dump_heap_info(h, &report);
    ASSERT_EQ(report.count, 4u);
    EXPECT_EQ(report.records[0].size, 4u);
    EXPECT_EQ(report.records[3].size, 1u);

    // A count of 24 or less starts again at the newest block.
    qk_dump_heap_info(h, &report);
    EXPECT_EQ(report.count, 25u);
    EXPECT_EQ(report.records[0].size, 30u);
    // Only the count is changed, yet the next call gives size 30 again instead of going on to size
    // 5 or below.
    report.count = 24;
    qk_dump_heap_info(h, &report);
    EXPECT_EQ(report.count, 25u);
    EXPECT_EQ(report.records[0].size, 30u);

    // A trace is copied only when it holds more than the allocator's own two frames.
    auto *newest = reinterpret_cast<qk_heap_block_t *>(static_cast<uint8_t *>(blocks[29]) - sizeof(qk_heap_block_t));
    void *const saved_trace = newest->trace[0];
    const uint32_t saved_count = newest->trace_count;
    // Serves as a marker that is only compared, never followed. The real trace and count are put
    // back afterwards.
    newest->trace[0] = &report;
    for (uint32_t n : {2u, 3u}) {
        newest->trace_count = n;
        report.count = 0;
        qk_dump_heap_info(h, &report);
        EXPECT_EQ(report.records[0].trace[0], n > 2 ? static_cast<void *>(&report) : nullptr) << n;
    }
    newest->trace[0] = saved_trace;
    newest->trace_count = saved_count;

    // A walk continued on another heap does not follow the first heap's blocks.
    qk_heap_t *empty = qk_heap_create("empty", 0, 10);
    // The report still has its full count of 25 from the other heap, so this call takes the
    // continuing path. The second call, with a count of 0, takes the starting one.
    qk_dump_heap_info(empty, &report);
    EXPECT_EQ(report.count, 0u);
    report.count = 0;
    qk_dump_heap_info(empty, &report);
    EXPECT_EQ(report.count, 0u);
    cap.clear();
    qk_dump_heap_info(nullptr, &report);
    EXPECT_TRUE(cap.logged("qk_dump_heap_info: NULL pointer"));
    for (uint32_t i = 0; i < 30; i++)
        if (i != 4)
            qk_heap_free(h, blocks[i]);
    qk_heap_destroy(h, 0);
    qk_heap_destroy(empty, 0);
}

TEST_F(Heap, DestroyAndExitKeepLiveHeapsUnlessForced)
{
    qk_heap_t *h = qk_heap_create("live", 0, 1000);
    void *p = qk_heap_alloc(h, 10);
    (void)p;
    cap.clear();
    // Without force a heap with live objects is reported and kept, so it can still be found and
    // used.
    EXPECT_EQ(qk_heap_destroy(h, 0), -1);
    EXPECT_EQ(qk_heap_find("live"), h);
    EXPECT_TRUE(cap.printed_line("Heap live has 1 unfreed objects, 10 bytes"));

    EXPECT_EQ(qk_heap_exit(0), -1);
    EXPECT_EQ(qk_heap_find("live"), h);
    EXPECT_EQ(qk_heap_infra(), nullptr);  // infra goes first in every case
    EXPECT_TRUE(cap.printed_line("heap_exit: Heaps still exist!"));
    EXPECT_TRUE(cap.printed_line("Heap live, objects 1, bytes 10"));
    EXPECT_EQ(qk_heap_exit(1), 0);
    // Started again because the forced exit ended everything, and both the rest of this test and
    // TearDown need running heaps.
    ASSERT_EQ(qk_heap_init(), 0);
    EXPECT_EQ(qk_heap_find("live"), nullptr);

    h = qk_heap_create("forced", 0, 1000);
    qk_heap_alloc(h, 12);
    cap.clear();
    // Forcing lists each block that is still live with its size and caller, then removes the heap.
    EXPECT_EQ(qk_heap_destroy(h, 1), 0);
    EXPECT_TRUE(cap.printed_line("Heap forced, bytes 12 caller TestBody line"));
    EXPECT_EQ(qk_heap_find("forced"), nullptr);
}

TEST_F(Heap, TraceDump)
{
    qk_heap_t *h = qk_heap_create("traced", 0, 1000);
    void *a = qk_heap_alloc(h, 10);
    void *b = qk_heap_alloc(h, 20);
    void *w = qk_heap_alloc_wait(h, 30);  // no caller, no trace
    cap.clear();
    // After the name come the number of objects to pass over and the number to print, where 0
    // prints without a limit.
    EXPECT_EQ(qk_heap_dump_trace("traced", 0, 0), 0);
    EXPECT_TRUE(cap.printed_line(">> Heap: traced objects: 3, print 0 from 0 <<"));
    EXPECT_FALSE(cap.printed_line("Obj Size: 30"));
    EXPECT_EQ(cap.printed_line("Obj Size: 20, Trace:"), !qk_build_datapath);
    EXPECT_EQ(cap.printed_line("Obj Size: 10, Trace:"), !qk_build_datapath);
    cap.clear();
    qk_heap_dump_trace("traced", 0, 1);  // the traceless block does not count
    EXPECT_EQ(cap.printed_line("Obj Size: 20"), !qk_build_datapath);
    EXPECT_FALSE(cap.printed_line("Obj Size: 10"));
    cap.clear();
    // Unlike the print limit, the number to pass over does count the traceless block: w and b are
    // skipped, and a is left.
    qk_heap_dump_trace("traced", 2, 0);  // pass over the two newest
    EXPECT_FALSE(cap.printed_line("Obj Size: 20"));
    EXPECT_EQ(cap.printed_line("Obj Size: 10"), !qk_build_datapath);
    EXPECT_EQ(qk_heap_dump_trace("nope", 0, 0), -1);
    EXPECT_TRUE(cap.printed_line("heap nope not found"));

    // Reads 0 although the user world stored traces above, so this switch does not decide whether
    // blocks carry one.
    EXPECT_EQ(qk_heap_is_trace_enabled(), 0);
    EXPECT_EQ(qk_heap_enable_tracing(), qk_build_datapath ? -1 : 0);
    EXPECT_EQ(qk_heap_is_trace_enabled(), qk_build_datapath ? 0 : 1);
    // Puts the switch back to the 0 read at first, so later tests start from the same state.
    qk_heap_disable_tracing();
    qk_heap_free(h, a);
    qk_heap_free(h, b);
    qk_heap_free(h, w);
    qk_heap_destroy(h, 0);
}

// A clear writes only the pages that do not read zero already: the others
// stay out of memory, and the bytes around the range are kept.
TEST_F(Heap, AClearLeavesPagesThatReadZeroUnwritten)
{
    const size_t pages = 16, bytes = pages * 4096;
    // Between two guard pages: a mapping of its own, merged with no other.
    auto *g = static_cast<uint8_t *>(mmap(nullptr, bytes + 2 * 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(g, MAP_FAILED);
    uint8_t *p = g + 4096;
    ASSERT_EQ(mprotect(p, bytes, PROT_READ | PROT_WRITE), 0);
    p[50] = 7;              // page 0, before the range
    p[3 * 4096 + 9] = 1;    // page 3
    p[10 * 4096 + 4095] = 2;  // page 10, its last byte
    p[bytes - 50] = 9;      // page 15, after the range
    p[bytes - 150] = 3;     // page 15, inside the range
    // The range leaves out 100 bytes at either end, so offsets 50 and bytes - 50 lie outside it
    // and bytes - 150 lies inside.
    qk_heap_clear(p + 100, bytes - 200);
    EXPECT_EQ(p[50], 7);
    EXPECT_EQ(p[bytes - 50], 9);
    // The three bytes are joined with or, so the result is 0 only if each of them was cleared.
    EXPECT_EQ(p[3 * 4096 + 9] | p[10 * 4096 + 4095] | p[bytes - 150], 0);
    // Pages read but never written map the shared zero page, which the
    // mapping's resident count leaves out.
    EXPECT_EQ(resident_kib(p), 4 * 4);
    munmap(g, bytes + 2 * 4096);
}

}  // namespace
