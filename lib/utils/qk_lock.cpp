/*
 * Wraps the platform's lock and adds a flag that tells whether it is taken. A lock is made, taken
 * and released in pairs, then destroyed. The flag changes only between acquire and release, apart
 * from creation and destruction.
 */
#include "qk_lock.h"

#include <cstdio>

// Lock names are "hsw_" and the name of the function that makes the lock.
static int qk_lock_make(qk_spinlock_t *lock, uint32_t rank, const char *maker)
{
    char name[30];
    // The longer maker name gives "hsw_qk_spin_hash_lock_init", 27 bytes with the terminator, so
    // it fits. Renaming a maker renames its lock.
    snprintf(name, sizeof name, "hsw_%s", maker);
    lock->handle = nullptr;
    lock->held = 0;
    lock->rank = rank;
    lock->holder = nullptr;
    if (qk_platform_lock_create(&lock->handle, name, rank) != 0) {
        lock->handle = nullptr;
        return -1;
    }
    return 0;
}

int qk_spin_lock_init(qk_spinlock_t *lock, uint32_t rank)
{
    return qk_lock_make(lock, rank, __func__);
}

int qk_spin_hash_lock_init(qk_spinlock_t *lock, uint32_t rank)
{
    return qk_lock_make(lock, rank, __func__);
}

void qk_spin_lock_destroy(qk_spinlock_t *lock)
{
    if (!lock->handle)
        return;
    qk_platform_lock_destroy(lock->handle);
    lock->handle = nullptr;
    __atomic_store_n(&lock->held, 0, __ATOMIC_RELAXED);
    lock->holder = nullptr;
}

void qk_spin_lock_at(qk_spinlock_t *lock, const char *function, int line)
{
    qk_platform_lock_acquire(lock->handle, function, line);
    __atomic_store_n(&lock->held, 1, __ATOMIC_RELAXED);
}

void qk_spin_unlock_at(qk_spinlock_t *lock, const char *function, int line)
{
    // Cleared before the release; afterwards it could wipe the mark of the next holder.
    __atomic_store_n(&lock->held, 0, __ATOMIC_RELAXED);
    qk_platform_lock_release(lock->handle, function, line);
}

int qk_spin_is_locked(const qk_spinlock_t *lock)
{
    return __atomic_load_n(&lock->held, __ATOMIC_RELAXED) != 0;
}
