// Read-write spin locks (qk_rwlock.h).
#include "platform/qk_rwlock.h"

#include <sched.h>

#include <hsw/qvs_trq.h>

// Spin locks on one signed word: a reader raises it by one, a writer swaps 0 for -1, and release
// stores pair with the acquire of the next taker. No owner is recorded, so each unlock must match
// a take of the same kind.
int qk_rwlock_init(qk_rwlock_t *lock, uint32_t rank)
{
    if (!lock)
        return -1;
    __atomic_store_n(&lock->state, 0, __ATOMIC_RELEASE);
    lock->rank = rank;
    lock->created = 1;
    return 0;
}

void qk_rwlock_destroy(qk_rwlock_t *lock)
{
    if (lock)
        lock->created = 0;
}

void qk_read_lock_at(qk_rwlock_t *lock, const char *function, int line)
{
    for (uint32_t spins = 0;; spins++) {
        int32_t s = __atomic_load_n(&lock->state, __ATOMIC_RELAXED);
        // With two readers s is 2 and the swap stores 3. The weak swap may fail without cause,
        // which just costs another turn.
        if (s >= 0 && __atomic_compare_exchange_n(&lock->state, &s, s + 1, true, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
            break;
        if (spins > 64)
            sched_yield();
    }
    qvs_platform_incr_tql_lock_count(1, function, (uint32_t)line);
}

void qk_read_unlock_at(qk_rwlock_t *lock, const char *function, int line)
{
    __atomic_fetch_sub(&lock->state, 1, __ATOMIC_RELEASE);
    qvs_platform_incr_tql_lock_count(-1, function, (uint32_t)line);
}

void qk_rwlock_write_at(qk_rwlock_t *lock, const char *function, int line)
{
    for (uint32_t spins = 0;; spins++) {
        // Set again on each turn, because a failed swap overwrites s with the value it found.
        int32_t s = 0;
        if (__atomic_compare_exchange_n(&lock->state, &s, -1, true, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
            break;
        if (spins > 64)
            sched_yield();
    }
    qvs_platform_incr_tql_lock_count(1, function, (uint32_t)line);
}

void qk_rwlock_unwrite_at(qk_rwlock_t *lock, const char *function, int line)
{
    __atomic_store_n(&lock->state, 0, __ATOMIC_RELEASE);
    qvs_platform_incr_tql_lock_count(-1, function, (uint32_t)line);
}
