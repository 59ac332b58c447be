// Read-write locks of the MAC table (slot locks, entry-counter locks). Every
// take and release is reported to the lock-count hook with the caller's name
// and line.
// Readers and writers spin: the holds are a few table steps. A waiting
// writer keeps new readers out, so a steady stream of frame lookups does not
// starve learning.
#pragma once
#include <cstdint>

struct qk_ft_rwlock_t {
    // Bits 0-15 readers, 16-30 waiting writers, 31 the writer.
    uint32_t state;  // atomic builtins only
    uint32_t rank;
    uint32_t made;  // 1 once initialised
};

// 0, or -1 with the lock unset (takes and releases of an unset lock do nothing).
int qk_ft_rwlock_init(qk_ft_rwlock_t *lock, uint32_t rank);
void qk_ft_rwlock_destroy(qk_ft_rwlock_t *lock);
void qk_ft_read_lock_at(qk_ft_rwlock_t *lock, const char *function, int line);
void qk_ft_read_unlock_at(qk_ft_rwlock_t *lock, const char *function, int line);
void qk_ft_write_lock_at(qk_ft_rwlock_t *lock, const char *function, int line);
void qk_ft_write_unlock_at(qk_ft_rwlock_t *lock, const char *function, int line);
#define qk_ft_read_lock(l) qk_ft_read_lock_at((l), __func__, __LINE__)
#define qk_ft_read_unlock(l) qk_ft_read_unlock_at((l), __func__, __LINE__)
#define qk_ft_write_lock(l) qk_ft_write_lock_at((l), __func__, __LINE__)
#define qk_ft_write_unlock(l) qk_ft_write_unlock_at((l), __func__, __LINE__)
