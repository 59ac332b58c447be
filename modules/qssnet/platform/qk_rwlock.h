// Read-write spin locks of the port entries, the card record and the tables
// ("hsw_qk_rwlock_init"). Every
// take and release is reported to the host binding module's lock counter.
#pragma once
#include <cstdint>

#include "qk_lock.h"

struct qk_rwlock_t {
    int32_t state;    // -1 held for writing, n > 0 held by n readers
    uint32_t rank;
    uint8_t created;
};

// 0, or -1 (the lock is then not created).
int qk_rwlock_init(qk_rwlock_t *lock, uint32_t rank);
void qk_rwlock_destroy(qk_rwlock_t *lock);
void qk_read_lock_at(qk_rwlock_t *lock, const char *function, int line);
void qk_read_unlock_at(qk_rwlock_t *lock, const char *function, int line);
void qk_rwlock_write_at(qk_rwlock_t *lock, const char *function, int line);
void qk_rwlock_unwrite_at(qk_rwlock_t *lock, const char *function, int line);
#define qk_read_lock(l) qk_read_lock_at((l), __func__, __LINE__)
#define qk_read_unlock(l) qk_read_unlock_at((l), __func__, __LINE__)
#define qk_write_lock(l) qk_rwlock_write_at((l), __func__, __LINE__)
#define qk_write_unlock(l) qk_rwlock_unwrite_at((l), __func__, __LINE__)

enum : uint32_t {
    QK_LOCK_RANK_ENTRY = 2,
    QK_LOCK_RANK_CBL = 3,
    QK_LOCK_RANK_VXLAN_TRUNK = 4,
    QK_LOCK_RANK_CARD = 8,
    QK_LOCK_RANK_PORTBLOCK = 9,
};
