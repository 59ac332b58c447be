/*
 * Builds a module that leaves one object of several kinds behind, then checks that
 * hsw_module_release_all reports them by kind and that the process-wide counts return to where
 * they began. The second test binds a heap to a module and follows blocks allocated without naming
 * a heap through use, busy destroy and release. Both tests work inside an hsw_module_scope, and
 * destroying the module comes after its objects are gone.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "vmk_test_util.h"

namespace {

// Gives the timer a valid callback. With a period of 60000000 us (60 s) it is not expected to run
// before the release.
void nop_timer(vmk_AddrCookie) {}

// Receives one kind and its count per call, with ctx pointing to the map. It assigns rather than
// adds, so a kind reported twice would keep the last number.
void report(const char *kind, uint32_t n, void *ctx)
{
    (*(std::map<std::string, uint32_t> *)ctx)[kind] = n;
}

// What a module leaves behind is counted per kind and released by the
// module release hooks.
TEST(VmkRelease, ModuleObjectsCountedAndReleased)
{
    // Baselines, because the counters are not per module: the end of the test compares against
    // these values instead of assuming zero.
    uint32_t heaps = hsw_heap_count(), locks = hsw_lock_count(), domains = hsw_lock_domain_count();
    uint32_t logs = hsw_log_component_count(), queues = hsw_timer_queue_count(), helpers = hsw_helper_count();
    vmk_ModuleID id = hsw_module_create("relmod");
    ASSERT_NE(id, VMK_INVALID_MODULE_ID);
    {
        // The helper properties below are given no module ID, so the helper can be tied to this
        // module only through the current scope.
        hsw_module_scope scope(id);
        vmk_HeapCreateProps hp{};
        hp.module = id;
        hp.name = vmk_test_name("relmod");
        hp.initial = 10, hp.max = 100;
        vmk_HeapID heap;
        ASSERT_EQ(vmk_HeapCreate(&hp, &heap), VMK_OK);
        // The block is never freed, so the heap still has live memory when the module is released.
        ASSERT_NE(vmk_HeapAlloc(heap, 10), nullptr);
        vmk_Name n = vmk_test_name("rel_lock");
        vmk_LockDomainID d;
        ASSERT_EQ(vmk_LockDomainCreate(id, heap, &n, &d), VMK_OK);
        vmk_SpinlockCreateProps lp{};
        lp.moduleID = id;
        lp.name = n;
        lp.type = VMK_SPINLOCK;
        lp.domain = d;
        lp.rank = 2;
        vmk_Lock l;
        ASSERT_EQ(vmk_SpinlockCreate(&lp, &l), VMK_OK);
        vmk_LogProperties lg{};
        lg.name = vmk_test_name("relmod");
        lg.module = id;
        vmk_LogComponent c;
        ASSERT_EQ(vmk_LogRegister(&lg, &c), VMK_OK);
        vmk_TimerQueueCreateProps tp{};
        tp.moduleID = id;
        tp.name = n;
        vmk_TimerQueue q;
        ASSERT_EQ(vmk_TimerQueueCreate(&tp, &q), VMK_OK);
        vmk_Timer t;
        ASSERT_EQ(vmk_TimerSchedule(q, nop_timer, 0, 60000000, 0, VMK_TIMER_ATTR_PERIODIC, &t), VMK_OK);
        vmk_HelperProps hlp{};
        hlp.name = n;
        hlp.maxRequests = 8;
        vmk_Helper h;
        ASSERT_EQ(vmk_HelperCreate(&hlp, &h), VMK_OK);
    }
    std::map<std::string, uint32_t> left;
    hsw_module_release_all(id, 0, report, &left);
    // A kind that was never reported reads as 0 through operator[], so it fails here by name.
    for (const char *kind : {"heap", "lock domain", "spin lock", "log component", "timer queue", "timer",
                             "helper world"})
        EXPECT_EQ(left[kind], 1u) << kind;
    // Cleared so that a count from the previous call cannot satisfy the next check.
    left.clear();
    // The heap is still reported here, so the call with 0 left it in place. After this call with
    // 1, another call with 0 finds nothing.
    hsw_module_release_all(id, 1, report, &left);
    EXPECT_EQ(left["heap"], 1u);
    left.clear();
    EXPECT_EQ(hsw_module_release_all(id, 0, report, &left), 0u);
    EXPECT_EQ(hsw_heap_count(), heaps);
    EXPECT_EQ(hsw_lock_count(), locks);
    EXPECT_EQ(hsw_lock_domain_count(), domains);
    EXPECT_EQ(hsw_log_component_count(), logs);
    EXPECT_EQ(hsw_timer_queue_count(), queues);
    EXPECT_EQ(hsw_helper_count(), helpers);
    EXPECT_EQ(hsw_module_destroy(id), VMK_OK);
}

}  // namespace

namespace {

// Host allocations that name no heap come from the module's default heap.
TEST(VmkRelease, DefaultHeapServesAllocationsThatNameNone)
{
    vmk_ModuleID id = hsw_module_create("heapmod");
    ASSERT_NE(id, VMK_INVALID_MODULE_ID);
    hsw_module_scope scope(id);
    vmk_HeapCreateProps hp{};
    hp.module = id;
    hp.name = vmk_test_name("heapmod_default");
    hp.initial = 4096, hp.max = 8192;
    vmk_HeapID heap;
    ASSERT_EQ(vmk_HeapCreate(&hp, &heap), VMK_OK);
    EXPECT_EQ(vmk_HeapAlloc(VMK_INVALID_HEAP_ID, 16), nullptr);   // not bound yet
    ASSERT_EQ(vmk_ModuleSetHeapID(id, heap), VMK_OK);
    void *b = vmk_HeapAlloc(VMK_INVALID_HEAP_ID, 100);
    ASSERT_NE(b, nullptr);
    vmk_PktList l;
    // The packet list call takes no heap argument either, so it too must land in the bound heap.
    ASSERT_EQ(vmk_PktListAlloc(&l), VMK_OK);
    vmk_HeapStats st;
    ASSERT_EQ(vmk_HeapGetStats(heap, &st), VMK_OK);
    // Two blocks: b and the packet list. The used figure is exactly the requested bytes, 100 plus
    // the list size, with no allocator overhead counted.
    EXPECT_EQ(st.blocks, 2u);
    EXPECT_EQ(st.used, 100 + vmk_PktListSizeInBytes());
    vmk_PktListInit(l);   // a re-initialised list is still freed to its heap
    EXPECT_EQ(vmk_HeapDestroy(heap), VMK_BUSY);
    vmk_PktListFree(l);
    // b was allocated through the invalid ID and is freed the same way, so the binding is removed
    // only after this.
    vmk_HeapFree(VMK_INVALID_HEAP_ID, b);
    ASSERT_EQ(vmk_ModuleSetHeapID(id, VMK_INVALID_HEAP_ID), VMK_OK);
    EXPECT_EQ(vmk_HeapDestroy(heap), VMK_OK);
    EXPECT_EQ(hsw_module_destroy(id), VMK_OK);
}

}  // namespace
