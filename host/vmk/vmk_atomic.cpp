// Atomics on aligned words.
#include "vmk_atomic.h"

uint64_t vmk_AtomicRead64(const vmk_atomic64 *a)
{
    return __atomic_load_n(a, __ATOMIC_SEQ_CST);
}

void vmk_AtomicWrite64(vmk_atomic64 *a, uint64_t v)
{
    __atomic_store_n(a, v, __ATOMIC_SEQ_CST);
}

void vmk_AtomicInc64(vmk_atomic64 *a)
{
    __atomic_add_fetch(a, 1, __ATOMIC_SEQ_CST);
}

void vmk_AtomicDec64(vmk_atomic64 *a)
{
    __atomic_sub_fetch(a, 1, __ATOMIC_SEQ_CST);
}

void vmk_AtomicAdd64(vmk_atomic64 *a, uint64_t v)
{
    __atomic_add_fetch(a, v, __ATOMIC_SEQ_CST);
}

uint64_t vmk_AtomicReadInc64(vmk_atomic64 *a)
{
    return __atomic_fetch_add(a, 1, __ATOMIC_SEQ_CST);
}

uint64_t vmk_AtomicReadDec64(vmk_atomic64 *a)
{
    return __atomic_fetch_sub(a, 1, __ATOMIC_SEQ_CST);
}

vmk_Bool vmk_AtomicCmpXchg64(vmk_atomic64 *a, uint64_t expected, uint64_t desired)
{
    return __atomic_compare_exchange_n(a, &expected, desired, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

uint32_t vmk_AtomicRead32(const vmk_atomic32 *a)
{
    return __atomic_load_n(a, __ATOMIC_SEQ_CST);
}

void vmk_AtomicWrite32(vmk_atomic32 *a, uint32_t v)
{
    __atomic_store_n(a, v, __ATOMIC_SEQ_CST);
}

void vmk_AtomicInc32(vmk_atomic32 *a)
{
    __atomic_add_fetch(a, 1, __ATOMIC_SEQ_CST);
}

void vmk_AtomicDec32(vmk_atomic32 *a)
{
    __atomic_sub_fetch(a, 1, __ATOMIC_SEQ_CST);
}

vmk_Bool vmk_CPUNeedsLoadFence(void)
{
    return VMK_FALSE;
}

void vmk_CPULoadFence(void)
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_lfence();
#else
    __atomic_signal_fence(__ATOMIC_ACQUIRE);
#endif
}
