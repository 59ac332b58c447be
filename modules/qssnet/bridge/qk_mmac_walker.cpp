// The multi-MAC move walker: start and stop, its loop, the pass over the
// cache, and the recording of a move that wakes it.
#include "bridge/qk_mmac_walker.h"

#include <hsw/qvs_trq.h>

#include "bridge/qk_mac.h"
#include "platform/qk_dp_world.h"
#include "platform/qk_platform_vmk.h"
#include "qk_heap.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "qk_binheap.h"
#include "bridge/qk_bridge_log.h"
#include "platform/qk_platform_log.h"

// Runs one world that sleeps until a move is pending, then passes over the cache lists and has the
// MAC table cleaned for the unprocessed nodes. Switching contexts come in through
// qk_multi_mac_vmotion_cache_node_process, which inserts a node and wakes the world. Both sides
// share the cache's enabled and pending words, read atomically, and the asleep flag, kept under
// the sleep lock. Init builds the cache, the lock and the world in that order; exit clears
// enabled, wakes the world, waits for its end and then tears down the cache and the lock.
vmk_WorldID mm_l2walker_thread_worldId;

// The walker goes to sleep under this lock, and a waker wakes it under it,
// so that a move recorded between the walker's look at the pending count and
// its sleep is never left waiting.
static vmk_Lock qk_mmac_sleep_lock = VMK_LOCK_INVALID;
// Set by the walker just before it waits and cleared by whoever wakes it, so one sleep gets one
// wake-up; a waker that finds 0 makes no host call.
static uint32_t qk_mmac_walker_asleep;  // under qk_mmac_sleep_lock
static vmk_WorldID qk_mmac_walker_world;

static qk_multi_mac_vmotion_cache_t *qk_mmac_cache(void)
{
    return &multi_mac_vmotion_cache;
}

static uint32_t qk_mmac_enabled(void)
{
    return (uint32_t)__atomic_load_n(&qk_mmac_cache()->enabled, __ATOMIC_ACQUIRE);
}

static uint64_t qk_mmac_pending(void)
{
    return qk_AtomicRead64(&qk_mmac_cache()->pending);
}

static void qk_mmac_set_running(uint32_t on)
{
    __atomic_store_n(&qk_mmac_cache()->walker_running, on, __ATOMIC_RELEASE);
}

static vmk_WorldEventID qk_mmac_event(void)
{
    // The event is the address of the variable, not the id stored in it, so sleeper and waker
    // agree even before init has stored the id.
    return (vmk_WorldEventID)&mm_l2walker_thread_worldId;
}

static void qk_mmac_read_lock(uint32_t line)
{
    vmk_SpinlockReadLock(qk_mmac_cache()->lock);
    qvs_platform_incr_tql_lock_count(1, "qk_process_multi_mac_vmotion_cache", line);
    __atomic_store_n(&multi_mac_cache_lock_flags, 1u, __ATOMIC_RELAXED);
}

static void qk_mmac_read_unlock(uint32_t line)
{
    __atomic_store_n(&multi_mac_cache_lock_flags, 0u, __ATOMIC_RELAXED);
    vmk_SpinlockReadUnlock(qk_mmac_cache()->lock);
    qvs_platform_incr_tql_lock_count(-1, "qk_process_multi_mac_vmotion_cache", line);
}

// Wakes the walker when it sleeps.
static void qk_mmac_wake(void)
{
    // Before init and after exit there is no lock and no walker, and the call does nothing.
    if (qk_mmac_sleep_lock == VMK_LOCK_INVALID)
        return;
    vmk_SpinlockLock(qk_mmac_sleep_lock);
    qvs_platform_incr_tql_lock_count(1, __func__, __LINE__);
    if (qk_mmac_walker_asleep) {
        qk_mmac_walker_asleep = 0;
        if (qk_platform_thread_wakeup(qk_mmac_event()) != 0)
            QK_DPT_TRACE("%s Wakeup of mml2walker world %d failed\n", __func__,
                         (int)__atomic_load_n(&mm_l2walker_thread_worldId, __ATOMIC_RELAXED));
    }
    vmk_SpinlockUnlock(qk_mmac_sleep_lock);
    qvs_platform_incr_tql_lock_count(-1, __func__, __LINE__);
}

// Sleeps until woken when nothing is pending and the walker shall run: 0, or -1 when the host refused.
static int qk_mmac_sleep(void)
{
    vmk_SpinlockLock(qk_mmac_sleep_lock);
    qvs_platform_incr_tql_lock_count(1, __func__, __LINE__);
    // Both conditions are looked at again under the lock. Example: the walker reads pending 0, a
    // mover then inserts a node and finds the asleep flag 0, so it sends no wake-up; this check
    // sees pending 1 and returns without sleeping.
    if (qk_mmac_pending() != 0 || qk_mmac_enabled() != 1) {
        vmk_SpinlockUnlock(qk_mmac_sleep_lock);
        qvs_platform_incr_tql_lock_count(-1, __func__, __LINE__);
        return 0;
    }
    qk_mmac_walker_asleep = 1;
    // The lock is handed to the wait while still held, so no waker can slip in between the flag
    // and the sleep; this path has no unlock of its own.
    return qk_platform_thread_wait(qk_mmac_event(), UINT64_MAX, &qk_mmac_sleep_lock);
}

int qk_multi_mac_vmotion_l2walker_thread_init(void)
{
    if (!qk_multi_mac_vmotion_cache_list_init()) {
        QK_DPT_ERR("PLFMESX_INTERNAL_ERR DP : MulMacVmotionCache creation fail\n");
        return 1;
    }
    vmk_SpinlockCreateProps props = {};
    props.moduleID = qk_platform_get_module_id();
    props.heapID = vmk_ModuleGetHeapID(props.moduleID);
    vmk_NameInitialize(&props.name, "hsw_mm_l2walker_sleep");
    props.type = VMK_SPINLOCK;
    props.domain = qk_dp_lock_class;
    props.rank = VMK_SPINLOCK_UNRANKED;
    vmk_Lock lock = VMK_LOCK_INVALID;
    vmk_WorldID world = VMK_INVALID_WORLD_ID;
    if (vmk_SpinlockCreate(&props, &lock) != VMK_OK) {
        QK_DPT_ERR("PLFMESX_INTERNAL_ERR DP : MulMacL2Walker World creation fail\n");
        qk_multi_mac_vmotion_cache_list_exit();
        return 1;
    }
    // Lock and flag must be in place before the world exists: it may run at once and reach
    // qk_mmac_sleep before qk_WorldCreate has returned.
    qk_mmac_sleep_lock = lock;
    qk_mmac_walker_asleep = 0;
    if (qk_WorldCreate(props.moduleID, "MulMac_L2Walker_Thread", qk_multi_mac_vmotion_l2walker_run, NULL,
                       &world) != 0) {
        QK_DPT_ERR("PLFMESX_INTERNAL_ERR DP : MulMacL2Walker World creation fail\n");
        qk_mmac_sleep_lock = VMK_LOCK_INVALID;
        vmk_SpinlockDestroy(lock);
        qk_multi_mac_vmotion_cache_list_exit();
        return 1;
    }
    qk_mmac_walker_world = world;
    __atomic_store_n(&mm_l2walker_thread_worldId, world, __ATOMIC_RELAXED);
    return 0;
}

VMK_ReturnStatus qk_multi_mac_vmotion_l2walker_run(void *data)
{
    (void)data;
    // Every return below lowers this word first, because the exit waits for it before it reaps the
    // world.
    qk_mmac_set_running(1);
    if (qk_mmac_enabled() != 1) {
        qk_mmac_set_running(0);
        return VMK_OK;
    }
    for (;;) {
        if (qk_mmac_pending() == 0 && qk_mmac_sleep() != 0) {
            QK_DPT_ERR("PLFMESX_INTERNAL_ERR %s Error in mm_l2walker_threadstate change to sleep mode\n",
                       __func__);
            qk_mmac_set_running(0);
            return VMK_OK;
        }
        // A wake-up means either a new move or the exit, so enabled is looked at before the cache
        // is walked.
        if (qk_mmac_enabled() != 1) {
            qk_mmac_set_running(0);
            QK_DPT_LOG(QKDEBUG_NOTICE, "MULTI_MAC_L2WALKER: Thread exiting\n");
            return VMK_OK;
        }
        qk_process_multi_mac_vmotion_cache();
        if (qk_mmac_enabled() != 1) {
            qk_mmac_set_running(0);
            return VMK_OK;
        }
    }
}

void qk_process_multi_mac_vmotion_cache(void)
{
    qk_multi_mac_vmotion_cache_t *cache = qk_mmac_cache();
    uint32_t done = 0;
    for (uint32_t bd = 0; bd < QK_MMAC_CACHE_LISTS; bd++) {
        qk_mmac_read_lock(__LINE__);
        qk_multi_mac_vmotion_cache_node *node = cache->heads[bd];
        while (node != NULL) {
            if (node->state != QK_MMAC_NODE_UNPROCESSED) {
                node = node->next;
                continue;
            }
            QK_DPT_TRACE("%s: Processing entry [state:%x,module:%x] in cache list\n", __func__, node->state,
                         node->module);
            done++;
            // The cleaning works on a clone, so the read lock is not held over the MAC table work
            // or the yield. A node whose clone fails is not cleaned in this step but still counts
            // towards the yield.
            qk_multi_mac_vmotion_cache_node *copy = qk_multi_mac_vmotion_cache_node_clone(node);
            qk_mmac_read_unlock(__LINE__);
            if (copy != NULL)
                qk_multi_mac_clean_macs(copy);
            // The count runs on across the lists: one node in list 0 and two in list 5 give a
            // yield after the third.
            if (done == QK_MMAC_YIELD_EVERY) {
                done = 0;
                qk_platform_world_yield();
            }
            qk_mmac_read_lock(__LINE__);
            // Things may have changed while the lock was given up: the whole pass ends here, later
            // lists included, once the cache is disabled or nothing is pending.
            if (qk_mmac_enabled() != 1 || qk_mmac_pending() == 0) {
                qk_mmac_read_unlock(__LINE__);
                return;
            }
            node = node->next;
        }
        qk_mmac_read_unlock(__LINE__);
    }
}

uint32_t qk_multi_mac_vmotion_cache_node_process(qk_multi_mac_vmotion_cache_node *node)
{
    if (node == NULL) {
        QK_DPT_ERR("INVALID_ARGS %s: VMOTION CACHE List null\n", __func__);
        return 0;
    }
    // The call owns the node from here on: it is freed when the cache is disabled or holds an
    // equal node, and otherwise goes into the cache.
    if (!qk_mmac_enabled()) {
        QK_DPT_ERR("PLFMESX_INTERNAL_ERR %s: no multi-MAC move cache\n", __func__);
        qk_heap_free(qk_datapath_heap, node);
        return 0;
    }
    uint32_t s = qk_get_multi_mac_vmotion_cache_node_state(node);
    if (s != 0) {
        QK_DPT_TRACE("%s:Existing entry in hwbd list:%d with state:%x found, Exiting\n", __func__, (int)node->hwbd,
                     s);
        qk_multi_mac_vmotion_cache_node_free(node);
        return s;
    }
    QK_DPT_TRACE("%s: Cache Node not found, Inserting\n", __func__);
    // The insert comes before the wake, so that a walker about to sleep either sees the node as
    // pending or is already marked asleep and gets woken.
    qk_multi_mac_vmotion_cache_node_insert(node);
    qk_mmac_wake();
    return 0;
}

VMK_ReturnStatus qk_multi_mac_vmotion_l2walker_thread_exit(void)
{
    if (qk_mmac_sleep_lock == VMK_LOCK_INVALID)
        return VMK_NOT_FOUND;
    // Cleared before the wake: a walker that still read 1 here would go back to a sleep that has
    // no timeout.
    __atomic_store_n(&qk_mmac_cache()->enabled, (uint64_t)0, __ATOMIC_RELEASE);
    qk_mmac_wake();
    uint32_t steps = 0;
    // The walker lowers walker_running shortly before it returns, and the reap then waits for the
    // world itself. Cache and sleep lock go after both, since the walker uses them up to its end.
    qk_thread_wait_stopped(&qk_mmac_cache()->walker_running, &steps);
    VMK_ReturnStatus st = qk_thread_reap(qk_mmac_walker_world);
    qk_multi_mac_vmotion_cache_list_exit();
    vmk_SpinlockDestroy(qk_mmac_sleep_lock);
    qk_mmac_sleep_lock = VMK_LOCK_INVALID;
    qk_mmac_walker_world = VMK_INVALID_WORLD_ID;
    __atomic_store_n(&mm_l2walker_thread_worldId, (vmk_WorldID)VMK_INVALID_WORLD_ID, __ATOMIC_RELAXED);
    return st;
}
