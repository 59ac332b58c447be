// Worlds: kernel threads of the host. A world runs on its home CPU (see
// vmk_pcpu.h) and gives the CPU up only in the blocking calls below (wait,
// sleep, yield, wait for death) and in hsw_cpu_block_begin/end.
//
// Events are addresses. vmk_WorldWait puts the caller to sleep on an event;
// when a spin lock is given, it is released atomically with going to sleep
// (a wake-up issued by a thread that took the lock after the waiter released
// it is never lost) and is not held on return. A wake-up wakes the threads
// waiting on the event at that moment and is not remembered otherwise.
// Any thread may wait and wake, not only worlds.
#pragma once
#include "vmk_lock.h"
#include "vmk_types.h"

#define VMK_TIMEOUT_UNLIMITED_US UINT64_MAX
#define VMK_CPU_SHARES_UNLIMITED 0xFFFFFFFFu

typedef VMK_ReturnStatus (*vmk_WorldStartFunc)(void *data);

enum vmk_WorldSchedClass : uint32_t {
    VMK_WORLD_SCHED_CLASS_DEFAULT = 0,
    VMK_WORLD_SCHED_CLASS_QUIESCE = 1,
};

typedef struct vmk_WorldProps {
    vmk_ModuleID moduleID;
    const char *name;              // copied, at most 31 characters kept
    vmk_WorldStartFunc startFunction;
    void *data;
    vmk_WorldSchedClass schedClass;
    vmk_HeapID heapID;             // may be VMK_INVALID_HEAP_ID
} vmk_WorldProps;

HSW_HOST_API VMK_ReturnStatus vmk_WorldCreate(const vmk_WorldProps *props, vmk_WorldID *out);
// Marks the world for death: its current and later waits and sleeps return
// VMK_DEATH_PENDING. VMK_NOT_FOUND for an unknown or ended world.
HSW_HOST_API VMK_ReturnStatus vmk_WorldDestroy(vmk_WorldID id);
// Waits until the world has returned from its start function (and reaps it).
// VMK_NOT_FOUND for an unknown world, VMK_BUSY when a world waits for itself,
// VMK_TIMEOUT when it did not end in time.
HSW_HOST_API VMK_ReturnStatus vmk_WorldWaitForDeath(vmk_WorldID id, uint64_t timeoutUs);
// The calling thread's world id (threads that are not worlds get one on first use).
HSW_HOST_API vmk_WorldID vmk_WorldGetID(void);
HSW_HOST_API const char *vmk_WorldGetName(vmk_WorldID id);
// True when the calling world has been marked for death.
HSW_HOST_API vmk_Bool vmk_WorldIsDying(void);

// Sleeps on event. lock (may be VMK_LOCK_INVALID) is a plain spin lock held
// by the caller. VMK_OK when woken, VMK_TIMEOUT after timeoutUs
// (VMK_TIMEOUT_UNLIMITED_US: never), VMK_DEATH_PENDING when the world is
// marked for death. reason is a text for diagnostics ("WaitMisc").
HSW_HOST_API VMK_ReturnStatus vmk_WorldWait(vmk_WorldEventID event, vmk_Lock lock, uint64_t timeoutUs,
                                            const char *reason);
// Wakes every thread waiting on event now; VMK_OK also when none waits.
HSW_HOST_API VMK_ReturnStatus vmk_WorldWakeup(vmk_WorldEventID event);
// VMK_OK, or VMK_DEATH_PENDING when the world is marked for death.
HSW_HOST_API VMK_ReturnStatus vmk_WorldSleep(uint64_t us);
HSW_HOST_API VMK_ReturnStatus vmk_WorldYield(void);
// CPU reservation; recorded only.
HSW_HOST_API VMK_ReturnStatus vmk_WorldSetCPUMinMax(vmk_WorldID id, uint32_t min, uint32_t max);

// For tests: number of worlds created and not yet reaped; threads waiting on event.
HSW_HOST_API uint32_t hsw_world_count(void);
HSW_HOST_API uint32_t hsw_world_waiters(vmk_WorldEventID event);
