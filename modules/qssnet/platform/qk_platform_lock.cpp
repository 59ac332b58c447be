// The utility library's locks in the data path: host spin locks of the data
// path's lock class, every take and release reported to the lock-count hook.
#include <cstdio>

#include <hsw/qvs_trq.h>

#include "qk_platform.h"
#include "vmk/vmk.h"
#include "vmk/vmk_lock_inline.h"

// Provides spin locks behind an opaque handle that is the host's lock itself, merely cast, so
// nothing is allocated here beside it. Create leaves the handle NULL on failure, and destroy,
// acquire and release do nothing with NULL. Acquire and release report +1 and -1 to one count
// hook, so each acquire needs its matching release.
static vmk_Lock qk_platform_lock_host(qk_platform_lock_t lock)
{
    return reinterpret_cast<vmk_Lock>(lock);
}

int qk_platform_lock_create(qk_platform_lock_t *lock, const char *name, uint32_t rank)
{
    if (lock == NULL)
        return -1;
    *lock = NULL;
    vmk_SpinlockCreateProps props = {};
    props.moduleID = vmk_ModuleCurrentID;
    props.heapID = vmk_ModuleGetHeapID(props.moduleID);
    if (vmk_NameInitialize(&props.name, name != NULL ? name : "hsw_lock") != VMK_OK)
        return -1;
    props.type = VMK_SPINLOCK;
    props.domain = qk_dp_lock_class;
    props.rank = rank;
    vmk_Lock host = VMK_LOCK_INVALID;
    if (vmk_SpinlockCreate(&props, &host) != VMK_OK)
        return -1;
    *lock = reinterpret_cast<qk_platform_lock_t>(host);
    return 0;
}

void qk_platform_lock_destroy(qk_platform_lock_t lock)
{
    if (lock != NULL)
        vmk_SpinlockDestroy(qk_platform_lock_host(lock));
}

void qk_platform_lock_acquire(qk_platform_lock_t lock, const char *function, int line)
{
    if (lock == NULL)
        return;
    vmk_SpinlockLockInline(qk_platform_lock_host(lock));
    // Counted only once the lock is held, so a thread still spinning is not included.
    qvs_platform_incr_tql_lock_count(1, function, (uint32_t)line);
}

void qk_platform_lock_release(qk_platform_lock_t lock, const char *function, int line)
{
    if (lock == NULL)
        return;
    vmk_SpinlockUnlockInline(qk_platform_lock_host(lock));
    // Reported after the unlock, so the hook does not lengthen the time the lock is held.
    qvs_platform_incr_tql_lock_count(-1, function, (uint32_t)line);
}
