// Read-write locks of the MAC table (slot locks, entry-counter locks). Every
// take and release is reported to the lock-count hook with the caller's name
// and line.
// Readers and writers spin: the holds are a few table steps. A waiting
// writer keeps new readers out, so a steady stream of frame lookups does not
// starve learning. An uncontended take or release is inline; the waits are
// out of line.
#pragma once
#include <cstdint>

#include <hsw/qvs_trq.h>

// One word, so a slot's lock leaves the rest of its cache line to the keys.
struct qk_ft_rwlock_t {
    // Bits 0-15 readers, 16-26 waiting writers, 27-29 the rank, 30 set once
    // initialised, 31 the writer.
    uint32_t state;  // atomic builtins only
};
static_assert(sizeof(qk_ft_rwlock_t) == 4);

inline constexpr uint32_t QK_FT_RW_READERS = 0xFFFFu;
inline constexpr uint32_t QK_FT_RW_WAITER = 1u << 16;
inline constexpr uint32_t QK_FT_RW_WAITERS = 0x7FFu << 16;
inline constexpr uint32_t QK_FT_RW_RANK_SHIFT = 27;
inline constexpr uint32_t QK_FT_RW_RANK = 7u << QK_FT_RW_RANK_SHIFT;
inline constexpr uint32_t QK_FT_RW_MADE = 1u << 30;
inline constexpr uint32_t QK_FT_RW_WRITER = 1u << 31;

// 0, or -1 with the lock unset (takes and releases of an unset lock do nothing).
int qk_ft_rwlock_init(qk_ft_rwlock_t *lock, uint32_t rank);
void qk_ft_rwlock_destroy(qk_ft_rwlock_t *lock);
// The waits of a take that found the lock busy.
void qk_ft_read_lock_wait(qk_ft_rwlock_t *lock);
void qk_ft_write_lock_wait(qk_ft_rwlock_t *lock);

inline bool qk_ft_rwlock_made(const qk_ft_rwlock_t *lock)
{
    return (__atomic_load_n(&lock->state, __ATOMIC_RELAXED) & QK_FT_RW_MADE) != 0;
}

// One try at a read take of the lock whose word was s: false when a writer
// holds or waits for the lock or the word changed under the try.
inline bool qk_ft_read_take(qk_ft_rwlock_t *lock, uint32_t s)
{
    return (s & (QK_FT_RW_WRITER | QK_FT_RW_WAITERS)) == 0 &&
           __atomic_compare_exchange_n(&lock->state, &s, s + 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
}

inline void qk_ft_read_lock_at(qk_ft_rwlock_t *lock, const char *function, int line)
{
    uint32_t s = __atomic_load_n(&lock->state, __ATOMIC_RELAXED);
    if (!(s & QK_FT_RW_MADE))
        return;
    if (__builtin_expect(!qk_ft_read_take(lock, s), 0))
        qk_ft_read_lock_wait(lock);
    qvs_platform_incr_tql_lock_count(1, function, (uint32_t)line);
}

// A read take that does not wait: false, with nothing taken, when a writer
// holds or waits for the lock.
inline bool qk_ft_read_trylock_at(qk_ft_rwlock_t *lock, const char *function, int line)
{
    uint32_t s = __atomic_load_n(&lock->state, __ATOMIC_RELAXED);
    if (!(s & QK_FT_RW_MADE))
        return true;
    if (!qk_ft_read_take(lock, s))
        return false;
    qvs_platform_incr_tql_lock_count(1, function, (uint32_t)line);
    return true;
}

inline void qk_ft_read_unlock_at(qk_ft_rwlock_t *lock, const char *function, int line)
{
    if (!qk_ft_rwlock_made(lock))
        return;
    __atomic_fetch_sub(&lock->state, 1u, __ATOMIC_RELEASE);
    qvs_platform_incr_tql_lock_count(-1, function, (uint32_t)line);
}

inline void qk_ft_write_lock_at(qk_ft_rwlock_t *lock, const char *function, int line)
{
    uint32_t s = __atomic_load_n(&lock->state, __ATOMIC_RELAXED);
    if (!(s & QK_FT_RW_MADE))
        return;
    s &= QK_FT_RW_MADE | QK_FT_RW_RANK;
    if (__builtin_expect(!__atomic_compare_exchange_n(&lock->state, &s, s | QK_FT_RW_WRITER, false, __ATOMIC_ACQUIRE,
                                                      __ATOMIC_RELAXED),
                         0))
        qk_ft_write_lock_wait(lock);
    qvs_platform_incr_tql_lock_count(1, function, (uint32_t)line);
}

inline void qk_ft_write_unlock_at(qk_ft_rwlock_t *lock, const char *function, int line)
{
    if (!qk_ft_rwlock_made(lock))
        return;
    __atomic_fetch_and(&lock->state, ~QK_FT_RW_WRITER, __ATOMIC_RELEASE);
    qvs_platform_incr_tql_lock_count(-1, function, (uint32_t)line);
}

#define qk_ft_read_lock(l) qk_ft_read_lock_at((l), __func__, __LINE__)
#define qk_ft_read_unlock(l) qk_ft_read_unlock_at((l), __func__, __LINE__)
#define qk_ft_write_lock(l) qk_ft_write_lock_at((l), __func__, __LINE__)
#define qk_ft_write_unlock(l) qk_ft_write_unlock_at((l), __func__, __LINE__)
