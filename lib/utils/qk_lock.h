// Locks of the utility library (heaps, pools, lists, hash tables).
//
// Both builds give real mutual exclusion: a mutex in the user world, a host
// spin lock of the data path's lock class in the data path (qk_platform.h).
// Locks are named "hsw_" followed by the name of the function that made them.
// Takes and releases carry the caller's function and line (reported to the
// lock-count hook in the data path).
#pragma once
#include <cstdint>

#include "qk_platform.h"

enum : uint32_t {
    QK_LOCK_RANK_HEAP_USAGE = 4,  // the heap-usage lock
    QK_LOCK_RANK_LIST = 10,       // list and hash-bucket locks
    QK_LOCK_RANK_HEAP = 11,       // heap, heap-list, pool and pool-list locks
};

struct qk_spinlock_t {
    qk_platform_lock_t handle;  // null until made
    uint32_t held;              // 1 while taken (read by qk_spin_is_locked)
    uint32_t rank;
    const char *holder;         // null (the host lock records its holder)
};
static_assert(sizeof(qk_spinlock_t) == 24);

// Makes the lock ("hsw_qk_spin_lock_init"): 0, or -1 with the lock unset.
int qk_spin_lock_init(qk_spinlock_t *lock, uint32_t rank);
// The same under the name "hsw_qk_spin_hash_lock_init" (hash-table lists).
int qk_spin_hash_lock_init(qk_spinlock_t *lock, uint32_t rank);
// Releases the lock; an unset lock is left alone.
void qk_spin_lock_destroy(qk_spinlock_t *lock);

void qk_spin_lock_at(qk_spinlock_t *lock, const char *function, int line);
void qk_spin_unlock_at(qk_spinlock_t *lock, const char *function, int line);
#define qk_spin_lock(lock) qk_spin_lock_at((lock), __func__, __LINE__)
#define qk_spin_unlock(lock) qk_spin_unlock_at((lock), __func__, __LINE__)

// Nonzero while the lock is taken (for assertions of the holder).
int qk_spin_is_locked(const qk_spinlock_t *lock);
