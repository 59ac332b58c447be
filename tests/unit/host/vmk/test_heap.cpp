#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vmk_test_util.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define TEST_LSAN 1
#endif
#endif
#if !defined(TEST_LSAN) && (defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_LEAK__))
#define TEST_LSAN 1
#endif
#ifdef TEST_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace {

vmk_HeapID make_heap(const char *name, uint64_t initial, uint64_t max)
{
    vmk_HeapCreateProps p{};
    p.type = VMK_HEAP_TYPE_SIMPLE;
    p.module = VMK_INVALID_MODULE_ID;
    p.name = vmk_test_name(name);
    p.initial = initial;
    p.max = max;
    vmk_HeapID h = VMK_INVALID_HEAP_ID;
    EXPECT_EQ(vmk_HeapCreate(&p, &h), VMK_OK);
    return h;
}

TEST(VmkHeap, CreationRefusesBadSizes)
{
    vmk_HeapCreateProps p{};
    p.name = vmk_test_name("bad");
    vmk_HeapID h;
    p.initial = 10, p.max = 0;
    EXPECT_EQ(vmk_HeapCreate(&p, &h), VMK_BAD_PARAM);
    p.initial = 2000, p.max = 1000;
    EXPECT_EQ(vmk_HeapCreate(&p, &h), VMK_BAD_PARAM);
}

// Accounting counts requested bytes only: five blocks of 1,500 fill a
// 7,500-byte heap exactly; a sixth byte is refused until one is freed.
TEST(VmkHeap, MaximumInRequestedBytes)
{
    vmk_HeapID h = make_heap("exact", 1500, 7500);
    void *b[5];
    for (auto &x : b)
        ASSERT_NE(x = vmk_HeapAlloc(h, 1500), nullptr);
    EXPECT_EQ(vmk_HeapAlloc(h, 1), nullptr);
    vmk_HeapStats st;
    ASSERT_EQ(vmk_HeapGetStats(h, &st), VMK_OK);
    EXPECT_EQ(st.used, 7500u);
    EXPECT_EQ(st.blocks, 5u);
    EXPECT_EQ(st.failures, 1u);
    EXPECT_EQ(st.peak, 7500u);
    vmk_HeapFree(h, b[2]);
    void *again = vmk_HeapAlloc(h, 1500);
    EXPECT_NE(again, nullptr);
    EXPECT_EQ(vmk_HeapAlloc(h, 1), nullptr);
    vmk_HeapFree(h, again);
    for (int i : {0, 1, 3, 4})
        vmk_HeapFree(h, b[i]);
    ASSERT_EQ(vmk_HeapGetStats(h, &st), VMK_OK);
    EXPECT_EQ(st.used, 0u);
    EXPECT_EQ(vmk_HeapDestroy(h), VMK_OK);
}

// A zeroed block of pages is page-aligned, zero, not resident until written,
// and counted and limited as any block; small zeroed blocks are zero too.
TEST(VmkHeap, ZeroedBlocksAreFreshPages)
{
    vmk_HeapID h = make_heap("zero", 0, 1024 * 4096 + 100);
    const size_t pages = 1024;
    auto *p = (unsigned char *)vmk_HeapAllocZeroWithRA(h, pages * 4096, nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ((uintptr_t)p % 4096, 0u);
    std::vector<unsigned char> vec(pages);
    ASSERT_EQ(mincore(p, pages * 4096, vec.data()), 0);
    EXPECT_EQ(std::count_if(vec.begin(), vec.end(), [](unsigned char c) { return c & 1; }), 0);
    p[5 * 4096] = 1;
    ASSERT_EQ(mincore(p, pages * 4096, vec.data()), 0);
    EXPECT_EQ(std::count_if(vec.begin(), vec.end(), [](unsigned char c) { return c & 1; }), 1);
    EXPECT_EQ(vmk_HeapAllocZeroWithRA(h, 101, nullptr), nullptr);  // past the limit
    auto *s = (unsigned char *)vmk_HeapAllocZeroWithRA(h, 100, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(std::count(s, s + 100, 0), 100);
    vmk_HeapStats st;
    ASSERT_EQ(vmk_HeapGetStats(h, &st), VMK_OK);
    EXPECT_EQ(st.used, pages * 4096 + 100);
    EXPECT_EQ(st.blocks, 2u);
    EXPECT_EQ(st.failures, 1u);
    vmk_HeapFree(h, p);
    vmk_HeapFree(h, s);
    ASSERT_EQ(vmk_HeapGetStats(h, &st), VMK_OK);
    EXPECT_EQ(st.used, 0u);
    EXPECT_EQ(vmk_HeapDestroy(h), VMK_OK);
}

#ifdef TEST_LSAN
// Out of line, so that the malloc'd block's address is left in no frame or
// register of the test.
__attribute__((noinline)) void keep_only_in(void **slot)
{
    *slot = malloc(64);
    asm volatile("" ::: "memory");
}
#endif

// Under LeakSanitizer a malloc'd block whose only pointer is in a zeroed
// block of pages (a pool's object there keeping a packet) is not reported:
// the mapping is looked through as a malloc'd block is. Without the
// sanitizer there is nothing to check.
TEST(VmkHeap, WhatAZeroedBlockOfPagesHoldsIsReachable)
{
#ifndef TEST_LSAN
    GTEST_SKIP() << "no LeakSanitizer in this build";
#else
    vmk_HeapID h = make_heap("held", 0, 64 * 4096);
    auto **slots = (void **)vmk_HeapAllocZeroWithRA(h, 16 * 4096, nullptr);
    ASSERT_NE(slots, nullptr);
    keep_only_in(&slots[3 * 4096 / sizeof(void *)]);
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
    free(slots[3 * 4096 / sizeof(void *)]);
    vmk_HeapFree(h, slots);
    EXPECT_EQ(vmk_HeapDestroy(h), VMK_OK);
#endif
}

// A heap that still holds blocks is not destroyed; the leak report names the
// size and the return address of each block.
TEST(VmkHeap, DestroyRefusedWhileBlocksRemain)
{
    uint32_t heaps = hsw_heap_count();
    vmk_HeapID h = make_heap("leaky", 100, 1000);
    void *blk = vmk_HeapAllocWithRA(h, 123, (const void *)0x1234);
    ASSERT_NE(blk, nullptr);
    EXPECT_EQ(vmk_HeapDestroy(h), VMK_BUSY);
    std::string log = vmk_test_hostlog();
    EXPECT_NE(log.find("Heap leaky: 123 bytes in 1 blocks not freed"), std::string::npos) << log;
    EXPECT_NE(log.find("size 123 allocated at 0x1234"), std::string::npos) << log;
    vmk_HeapFree(h, blk);
    EXPECT_EQ(vmk_HeapDestroy(h), VMK_OK);
    EXPECT_EQ(hsw_heap_count(), heaps);
}

TEST(VmkHeap, FaultInjectionFailsTheNextCalls)
{
    vmk_HeapID h = make_heap("faulty", 100, 1000);
    ASSERT_EQ(hsw_fault_arm("vmk_HeapAlloc", 2), VMK_OK);
    EXPECT_EQ(vmk_HeapAlloc(h, 8), nullptr);
    EXPECT_EQ(vmk_HeapAlloc(h, 8), nullptr);
    void *b = vmk_HeapAlloc(h, 8);
    EXPECT_NE(b, nullptr);
    vmk_HeapFree(h, b);
    ASSERT_EQ(hsw_fault_arm("vmk_HeapCreate", 1, VMK_NO_MEMORY), VMK_OK);
    vmk_HeapCreateProps p{};
    p.name = vmk_test_name("x");
    p.initial = 1, p.max = 2;
    vmk_HeapID h2;
    EXPECT_EQ(vmk_HeapCreate(&p, &h2), VMK_NO_MEMORY);
    hsw_fault_clear();
    EXPECT_EQ(vmk_HeapDestroy(h), VMK_OK);
}

}  // namespace
