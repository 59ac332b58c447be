// A mutex on a futex word: 0 free, 1 taken, 2 taken with a thread waiting.
// An uncontended take and release are one atomic operation each. Shared by
// the stand-in host's spin locks and the user-world locks of lib/utils.
#pragma once

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

// The contended take: marks the word waited on and sleeps until it is free.
__attribute__((noinline)) inline void hsw_futex_lock_wait(uint32_t *word, uint32_t c)
{
    if (c != 2)
        c = __atomic_exchange_n(word, 2, __ATOMIC_ACQUIRE);
    while (c != 0) {
        syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, 2, nullptr, nullptr, 0);
        c = __atomic_exchange_n(word, 2, __ATOMIC_ACQUIRE);
    }
}

inline void hsw_futex_lock(uint32_t *word)
{
    uint32_t c = 0;
    if (!__atomic_compare_exchange_n(word, &c, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
        hsw_futex_lock_wait(word, c);
}

// The release that found a thread waiting: frees the word and wakes one.
__attribute__((noinline, cold)) inline void hsw_futex_unlock_wake(uint32_t *word)
{
    __atomic_store_n(word, 0, __ATOMIC_RELEASE);
    syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

inline void hsw_futex_unlock(uint32_t *word)
{
    if (__atomic_fetch_sub(word, 1, __ATOMIC_RELEASE) != 1)
        hsw_futex_unlock_wake(word);
}
