// Lock domains and spin locks (plain and read-write), named and ranked.
//
// Within one domain a lock may only be taken while every lock of that domain
// the thread already holds has a lower rank. Taking a lock of equal or lower
// rank than one held is a rank violation: it is counted
// (hsw_lock_rank_violations) and written to the host log; the lock is still
// taken; Release builds (the benchmarks) leave this check out. Unlocking a
// lock the thread does not hold, and sleeping or waiting while holding a spin
// lock, are counted as lock errors.
#pragma once
#include "vmk_types.h"

typedef struct vmk_LockDomainInt *vmk_LockDomainID;
#define VMK_LOCKDOMAIN_INVALID ((vmk_LockDomainID)0)

typedef struct vmk_LockInt *vmk_Lock;
#define VMK_LOCK_INVALID ((vmk_Lock)0)

typedef uint32_t vmk_LockRank;
#define VMK_SPINLOCK_RANK_LOWEST 1
#define VMK_SPINLOCK_UNRANKED 0    // not checked

enum vmk_SpinlockType : uint32_t {
    VMK_SPINLOCK = 1,
    VMK_SPINLOCK_RW = 3,
};

typedef struct vmk_SpinlockCreateProps {
    vmk_ModuleID moduleID;
    vmk_HeapID heapID;
    vmk_Name name;
    vmk_SpinlockType type;
    vmk_LockDomainID domain;     // VMK_LOCKDOMAIN_INVALID: no rank checks
    vmk_LockRank rank;
} vmk_SpinlockCreateProps;

HSW_HOST_API VMK_ReturnStatus vmk_LockDomainCreate(vmk_ModuleID module, vmk_HeapID heap,
                                                   const vmk_Name *name, vmk_LockDomainID *out);
// VMK_BUSY while locks of the domain exist.
HSW_HOST_API VMK_ReturnStatus vmk_LockDomainDestroy(vmk_LockDomainID domain);

HSW_HOST_API VMK_ReturnStatus vmk_SpinlockCreate(const vmk_SpinlockCreateProps *props, vmk_Lock *out);
// VMK_BUSY when the lock is held.
HSW_HOST_API VMK_ReturnStatus vmk_SpinlockDestroy(vmk_Lock lock);

// Room for a number of spin locks made later, each in its own slot: the room
// is reserved at once (VMK_NO_MEMORY when it cannot be) and its memory is
// taken only as locks are made in it, so a lock made in a room takes no
// memory of its own and fails only on bad properties or a bad or used slot
// (VMK_BAD_PARAM). Such a lock is destroyed with vmk_SpinlockDestroy; the
// room is destroyed after its locks.
typedef struct vmk_LockRoomInt *vmk_LockRoom;
HSW_HOST_API VMK_ReturnStatus vmk_LockRoomCreate(uint32_t slots, vmk_LockRoom *out);
HSW_HOST_API void vmk_LockRoomDestroy(vmk_LockRoom room);
HSW_HOST_API VMK_ReturnStatus vmk_SpinlockCreateInRoom(const vmk_SpinlockCreateProps *props, vmk_LockRoom room,
                                                       uint32_t slot, vmk_Lock *out);
HSW_HOST_API void vmk_SpinlockLock(vmk_Lock lock);
HSW_HOST_API void vmk_SpinlockUnlock(vmk_Lock lock);
HSW_HOST_API void vmk_SpinlockReadLock(vmk_Lock lock);
HSW_HOST_API void vmk_SpinlockReadUnlock(vmk_Lock lock);
HSW_HOST_API void vmk_SpinlockWriteLock(vmk_Lock lock);
HSW_HOST_API void vmk_SpinlockWriteUnlock(vmk_Lock lock);
HSW_HOST_API const char *vmk_SpinlockGetName(vmk_Lock lock);
HSW_HOST_API vmk_LockRank vmk_SpinlockGetRank(vmk_Lock lock);
// True when the calling thread holds the lock (either side).
HSW_HOST_API vmk_Bool vmk_SpinlockIsHeldByMe(vmk_Lock lock);

// Observability for tests.
HSW_HOST_API uint64_t hsw_lock_rank_violations(void);
HSW_HOST_API uint64_t hsw_lock_errors(void);
HSW_HOST_API uint32_t hsw_lock_count(void);          // locks that exist
HSW_HOST_API uint32_t hsw_lock_domain_count(void);   // domains that exist
// Number of spin locks the calling thread holds.
HSW_HOST_API uint32_t hsw_lock_held_by_me(void);
