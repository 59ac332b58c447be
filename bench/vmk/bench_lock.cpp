// Spin lock take and release pairs of the kernel API stand-in, uncontended:
// a plain lock alone and under another one, a read-write lock's write and
// read sides.
#include <benchmark/benchmark.h>

#include "vmk/vmk.h"

namespace {

// The properties start zeroed, so a field not set here is 0. A failed creation comes back as
// VMK_LOCK_INVALID.
vmk_Lock lock_make(const char *name, vmk_SpinlockType type, vmk_LockRank rank)
{
    vmk_SpinlockCreateProps p{};
    vmk_NameInitialize(&p.name, name);
    p.type = type;
    p.rank = rank;
    vmk_Lock l = VMK_LOCK_INVALID;
    if (vmk_SpinlockCreate(&p, &l) != VMK_OK)
        return VMK_LOCK_INVALID;
    return l;
}

void BM_SpinlockPlain(benchmark::State &state)
{
    // Created and destroyed outside the loop, so that an iteration is exactly one take and release
    // and the item rate is pairs per second.
    vmk_Lock l = lock_make("hsw_bench_plain", VMK_SPINLOCK, 5);
    for (auto _ : state) {
        vmk_SpinlockLock(l);
        vmk_SpinlockUnlock(l);
    }
    vmk_SpinlockDestroy(l);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SpinlockPlain);

// The inner pair with an outer lock held.
void BM_SpinlockPlainNested(benchmark::State &state)
{
    // The ranks rise inwards, 4 and then 5, in the order in which the locks are taken.
    vmk_Lock outer = lock_make("hsw_bench_outer", VMK_SPINLOCK, 4);
    vmk_Lock l = lock_make("hsw_bench_inner", VMK_SPINLOCK, 5);
    // Held across the whole loop, so its own cost stays out of the figure; it must be released
    // before it is destroyed.
    vmk_SpinlockLock(outer);
    for (auto _ : state) {
        vmk_SpinlockLock(l);
        vmk_SpinlockUnlock(l);
    }
    vmk_SpinlockUnlock(outer);
    vmk_SpinlockDestroy(l);
    vmk_SpinlockDestroy(outer);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SpinlockPlainNested);

void BM_SpinlockWrite(benchmark::State &state)
{
    // The write and read calls need a lock of the read-write type; the plain type above goes with
    // vmk_SpinlockLock.
    vmk_Lock l = lock_make("hsw_bench_rw", VMK_SPINLOCK_RW, 5);
    for (auto _ : state) {
        vmk_SpinlockWriteLock(l);
        vmk_SpinlockWriteUnlock(l);
    }
    vmk_SpinlockDestroy(l);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SpinlockWrite);

void BM_SpinlockRead(benchmark::State &state)
{
    // Same type and rank as in the write bench, so the two figures differ only by the side taken.
    vmk_Lock l = lock_make("hsw_bench_rw", VMK_SPINLOCK_RW, 5);
    for (auto _ : state) {
        vmk_SpinlockReadLock(l);
        vmk_SpinlockReadUnlock(l);
    }
    vmk_SpinlockDestroy(l);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SpinlockRead);

}  // namespace
