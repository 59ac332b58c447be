// Inline forms of the plain spin lock's take and release for callers on the
// frame path: the uncontended case of vmk_SpinlockLock and vmk_SpinlockUnlock
// (same checks, same bookkeeping, the same one atomic operation each) without
// a call into the host library. Anything else (a read-write or invalid lock,
// a taken lock, a second take, a release by a thread that does not hold it,
// a rank check against locks already held) goes to the library call, which
// waits, checks and reports.
#pragma once
#include <cstdint>

#include <hsw/hsw_futex_lock.h>

#include "vmk_lock.h"

#if defined(__SANITIZE_THREAD__)
#define HSW_LOCK_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define HSW_LOCK_UNDER_TSAN 1
#endif
#endif

#define HSW_LOCK_MAX_HELD 64u

// What a thread holds: the count of every hold (exclusive and read), the
// locks it holds for reading (the latest last) and, where ranks are
// checked, every lock it holds (the latest last).
struct hsw_lock_thread {
    uint32_t n;
    uint32_t nread;
    vmk_LockInt *read[HSW_LOCK_MAX_HELD];
#ifdef HSW_LOCK_RANK_CHECKS
    uint32_t nranked;
    vmk_LockInt *ranked[HSW_LOCK_MAX_HELD];
#endif
};
// In the initial TLS block: the host library is loaded with the program.
// Named after the setting of HSW_LOCK_RANK_CHECKS (public on hsw_host), so a
// source compiled with the other setting does not link.
#ifdef HSW_LOCK_RANK_CHECKS
#define hsw_lock_holds hsw_lock_holds_ranked
#endif
extern HSW_HOST_API __thread hsw_lock_thread hsw_lock_holds __attribute__((tls_model("initial-exec")));

// The head of every lock: magic and type (one word for a valid plain
// lock), the exclusive holder's tag (its thread pointer, 0 when none) and,
// for a plain lock, its futex word.
struct vmk_LockHead {
    uint32_t magic;
    uint32_t type;
    uintptr_t owner;
    uint32_t word;
};
#define HSW_LOCK_PLAIN_KIND ((uint64_t)VMK_SPINLOCK << 32 | 0x4c4f434bu)  // type, "LOCK"

inline __attribute__((always_inline)) bool hsw_lock_plain_head(const vmk_LockHead *h)
{
    uint64_t k;
    __builtin_memcpy(&k, h, sizeof k);
    return k == HSW_LOCK_PLAIN_KIND;
}

inline __attribute__((always_inline)) void vmk_SpinlockLockInline(vmk_Lock lock)
{
#ifndef HSW_LOCK_UNDER_TSAN
    auto *h = reinterpret_cast<vmk_LockHead *>(lock);
    hsw_lock_thread &t = hsw_lock_holds;
    uint32_t free = 0;
    // A lock this thread holds already is taken: its second take goes to
    // the library, which stops the host.
    if (__builtin_expect(h != nullptr && hsw_lock_plain_head(h)
#ifdef HSW_LOCK_RANK_CHECKS
                             && t.nranked == 0
#endif
                             && __atomic_compare_exchange_n(&h->word, &free, 1, false, __ATOMIC_ACQUIRE,
                                                            __ATOMIC_RELAXED),
                         1)) {
        __atomic_store_n(&h->owner, (uintptr_t)__builtin_thread_pointer(), __ATOMIC_RELAXED);
        t.n++;
#ifdef HSW_LOCK_RANK_CHECKS
        t.ranked[0] = lock;
        t.nranked = 1;
#endif
        return;
    }
#endif
    vmk_SpinlockLock(lock);
}

inline __attribute__((always_inline)) void vmk_SpinlockUnlockInline(vmk_Lock lock)
{
#ifndef HSW_LOCK_UNDER_TSAN
    auto *h = reinterpret_cast<vmk_LockHead *>(lock);
    hsw_lock_thread &t = hsw_lock_holds;
    if (__builtin_expect(h != nullptr && hsw_lock_plain_head(h) &&
                             __atomic_load_n(&h->owner, __ATOMIC_RELAXED) == (uintptr_t)__builtin_thread_pointer()
#ifdef HSW_LOCK_RANK_CHECKS
                             && t.nranked != 0 && t.ranked[t.nranked - 1] == lock
#endif
                             ,
                         1)) {
        __atomic_store_n(&h->owner, 0, __ATOMIC_RELAXED);
        t.n--;
#ifdef HSW_LOCK_RANK_CHECKS
        t.nranked--;
#endif
        hsw_futex_unlock(&h->word);
        return;
    }
#endif
    vmk_SpinlockUnlock(lock);
}
