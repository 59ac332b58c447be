// Segment worker threads ("SegThread%d"): rings of packet lists fed by the
// egress list stage for LTL 7, the workers that run the list scheduler on
// them, the wake-up and load-balance timers, and the stop sequence.
#include "workers/qk_seg_worker.h"

#include <cstdio>
#include <cstring>

#include <hsw/qvs_trq.h>

#include "platform/qk_platform_sched.h"
#include "platform/qk_platform_tx.h"
#include "platform/qk_platform_vmk.h"
#include "qk_assert.h"
#include "qk_heap.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "qk_binheap.h"
#include "platform/qk_platform_log.h"

qk_platform_thread_t *thr_pltfm_info;
int32_t qk_dp_num_threads;
uint32_t qk_dp_merge_limit = QK_DP_THROTTLE_DEFAULT;
uint32_t qk_dp_yield_limit = QK_DP_THROTTLE_DEFAULT;
uint32_t qk_dp_lb_enabled;
qk_platform_timer_t qk_dp_wakeup_timer = QK_PLATFORM_TIMER_INVALID;
qk_platform_timer_t qk_dp_lb_timer = QK_PLATFORM_TIMER_INVALID;

template <typename T> static T qk_ld(const T *p)
{
    return __atomic_load_n(p, __ATOMIC_ACQUIRE);
}
template <typename T> static void qk_st(T *p, T v)
{
    __atomic_store_n(p, v, __ATOMIC_RELEASE);
}

static qk_platform_pktlist_t qk_dp_slot(qk_platform_thread_t *r, uint32_t i)
{
    return reinterpret_cast<qk_platform_pktlist_t>(r->slots[i]);
}

static qk_platform_pktlist_t qk_dp_merge(qk_platform_thread_t *r)
{
    return reinterpret_cast<qk_platform_pktlist_t>(r->merge_list);
}

static uint32_t qk_dp_used(uint32_t head, uint32_t tail)
{
    return head >= tail ? head - tail : head + QK_DP_RING_SLOTS - tail;
}

static vmk_WorldEventID qk_dp_event(qk_platform_thread_t *r)
{
    return (vmk_WorldEventID)&r->world_id;
}

static void qk_dp_ring_lock(qk_platform_thread_t *r, const char *function, uint32_t line)
{
    vmk_SpinlockLock(r->ring_lock);
    qvs_platform_incr_tql_lock_count(1, function, line);
}

static void qk_dp_ring_unlock(qk_platform_thread_t *r, const char *function, uint32_t line)
{
    vmk_SpinlockUnlock(r->ring_lock);
    qvs_platform_incr_tql_lock_count(-1, function, line);
}

// Releases every packet of the list; their count.
static uint32_t qk_dp_release(qk_platform_pktlist_t list)
{
    uint32_t count = qk_platform_pktlist_size(list);
    qk_platform_pktlist_free(list);
    return count;
}

// ---------------------------------------------------------------------------
// Start
// ---------------------------------------------------------------------------

static void qk_dp_wakeup_timer_cb(uint64_t data)
{
    (void)data;
    qk_platform_dp_thread_wakeup_all();
}

static void qk_dp_lb_timer_cb(uint64_t data)
{
    (void)data;
    qk_platform_dp_thread_lb_timer();
}

static int qk_dp_rwlock_create(vmk_Lock *lock)
{
    char name[30];
    snprintf(name, sizeof name, "hsw_%s", "qk_rwlock_init");
    vmk_SpinlockCreateProps props = {};
    props.moduleID = qk_platform_get_module_id();
    props.heapID = vmk_ModuleGetHeapID(props.moduleID);
    if (vmk_NameInitialize(&props.name, name) != VMK_OK)
        return -1;
    // Only ever taken for writing; a plain spin lock, so that the worker can
    // sleep on it.
    props.type = VMK_SPINLOCK;
    props.domain = qk_dp_lock_class;
    props.rank = QK_DP_RING_LOCK_RANK;
    return vmk_SpinlockCreate(&props, lock) == VMK_OK ? 0 : -1;
}

// Stops and reaps the threads made so far, destroys their locks, frees the
// records.
static void qk_dp_thread_unwind(int32_t made)
{
    for (int32_t i = 0; i < made; i++) {
        qk_platform_thread_t *r = &thr_pltfm_info[i];
        if (r->ring_lock == VMK_LOCK_INVALID)
            continue;
        qk_dp_ring_lock(r, __func__, __LINE__);
        bool running = qk_ld(&r->state) == QK_THREAD_RUNNING;
        if (running)
            qk_st(&r->state, (uint32_t)QK_THREAD_EXITING);
        qk_dp_ring_unlock(r, __func__, __LINE__);
        if (running)
            qk_platform_thread_wakeup(qk_dp_event(r));
    }
    uint32_t steps = 0;
    for (int32_t i = 0; i < made; i++)
        qk_thread_wait_stopped(&thr_pltfm_info[i].state, &steps);
    for (int32_t i = 0; i < made; i++) {
        qk_platform_thread_t *r = &thr_pltfm_info[i];
        qk_thread_reap(r->host_world);
        if (r->ring_lock != VMK_LOCK_INVALID)
            vmk_SpinlockDestroy(r->ring_lock);
    }
    qk_heap_free(qk_datapath_heap, thr_pltfm_info);
    thr_pltfm_info = NULL;
}

int qk_platform_dp_thread_init(int32_t n)
{
    uint32_t size = qk_platform_pktlist_struct_size();
    if (QK_ASSERT(QK_PLATFORM_MAX_PKTLIST_SIZE >= size)) {
        QK_DPT_ERR("PLFMESX_INTERNAL_ERR Bad size for list structure\n");
        return -1;
    }
    if (n <= 0 || thr_pltfm_info != NULL) {
        QK_DPT_ERR("PLFMESX_INV_PARAMS %s: cannot start %d threads\n", __func__, (int)n);
        return -1;
    }
    qk_dp_num_threads = n;
    qk_platform_thread_t *records = static_cast<qk_platform_thread_t *>(
        qk_heap_alloc(qk_datapath_heap, (uint32_t)(sizeof(qk_platform_thread_t) * (uint32_t)n)));
    if (records == NULL) {
        QK_DPT_ERR("PLFMESX_NO_MEMORY Could not alloc memory for threads\n");
        return -1;
    }
    memset(static_cast<void *>(records), 0, sizeof(qk_platform_thread_t) * (uint32_t)n);
    thr_pltfm_info = records;
    vmk_ModuleID module = qk_platform_get_module_id();
    for (int32_t i = 0; i < n; i++) {
        qk_platform_thread_t *r = &records[i];
        r->module_id = module;
        for (uint32_t s = 0; s < QK_DP_RING_SLOTS; s++)
            qk_platform_pktlist_clear(qk_dp_slot(r, s));
        qk_platform_pktlist_clear(qk_dp_merge(r));
        if (qk_dp_rwlock_create(&r->ring_lock) != 0) {
            QK_DPT_ERR("PLFMESX_INTERNAL_ERR DP : Could not initialize lock\n");
            r->ring_lock = VMK_LOCK_INVALID;
            qk_dp_thread_unwind(i + 1);
            return -1;
        }
        r->state = QK_THREAD_RUNNING;
        r->index = (int16_t)i;
        r->tail = r->head = 0;
        r->check = QK_THREAD_CHECK_WORD;
        char name[20];
        snprintf(name, sizeof name, "SegThread%d", (int)i);
        vmk_WorldID world = VMK_INVALID_WORLD_ID;
        if (qk_WorldCreate(module, name, dp_thread_entry, r, &world) != 0) {
            QK_DPT_ERR("PLFMESX_INTERNAL_ERR DP : Could not create World\n");
            r->state = QK_THREAD_STOPPED;
            qk_dp_thread_unwind(i + 1);
            return -1;
        }
        r->host_world = world;
        QK_DPT_LOG(QKDEBUG_INFO, "PLFMESX_INTERNAL_WARN DP : World created,name = %s ID = (%d)\n", name, (int)world);
    }
    qk_dp_wakeup_timer = qk_platform_timer_start_periodic(qk_dp_wakeup_timer_cb, 0, QK_DP_WAKEUP_PERIOD_US,
                                                          "thrd_wkup");
    if (qk_dp_wakeup_timer == QK_PLATFORM_TIMER_INVALID)
        QK_DPT_ERR("PLFMESX_INTERNAL_ERR %s: Wakeup timer couldn't not start\n", __func__);
    qk_dp_lb_enabled = 0;
    return 0;
}

// ---------------------------------------------------------------------------
// Producers
// ---------------------------------------------------------------------------

uint32_t qk_platform_queue_packet_list(uint32_t ltl, void *descriptor, qk_platform_pktlist_t list, qk_packet_context *)
{
    if (ltl != QK_SEG_LTL) {
        QK_DPT_ERR("PLFMESX_INV_PARAMS thread called for non-segment ltl: %d\n", (int)ltl);
        return qk_dp_release(list);
    }
    const qk_segment_handoff *d = static_cast<const qk_segment_handoff *>(descriptor);
    int32_t n = qk_dp_num_threads;
    if (d == NULL || thr_pltfm_info == NULL || d->thread >= (uint32_t)n) {
        QK_DPT_ERR("PLFMESX_INTERNAL_ERR Bad thread id: %d\n", d != NULL ? (int)d->thread : -1);
        return qk_dp_release(list);
    }
    qk_platform_thread_t *r = &thr_pltfm_info[d->thread];
    if (qk_ld(&r->state) != QK_THREAD_RUNNING)
        return qk_dp_release(list);
    QK_DPT_TRACE("tx_pkt_list thread: %d\n", (int)d->thread);
    qk_dp_ring_lock(r, __func__, __LINE__);
    // Checked again under the lock: the final drain of a stopping thread
    // takes it too, so nothing is queued behind the drain.
    uint32_t head = r->head;
    if (qk_ld(&r->state) != QK_THREAD_RUNNING || qk_dp_used(head, qk_ld(&r->tail)) > QK_DP_RING_USABLE - 1) {
        if (qk_ld(&r->state) == QK_THREAD_RUNNING)
            __atomic_fetch_add(&r->ring_full_drops, 1, __ATOMIC_RELAXED);
        qk_dp_ring_unlock(r, __func__, __LINE__);
        return qk_dp_release(list);
    }
    qk_platform_pktlist_t slot = qk_dp_slot(r, head);
    qk_platform_pktlist_clear(slot);
    qk_platform_pktlist_append(slot, list);
    r->src_ltl[head] = d->src_ltl;
    r->sched_arg[head] = d->vlan_tag;
    __atomic_store_n(&r->sched_thread, d->vxlan_pass, __ATOMIC_RELAXED);
    __atomic_fetch_add(&r->enqueued, 1, __ATOMIC_RELAXED);
    qk_st(&r->head, (head + 1) % QK_DP_RING_SLOTS);
    qk_dp_ring_unlock(r, __func__, __LINE__);
    qk_platform_dp_thread_wakeup((uint8_t)d->thread);
    return 0;
}

int qk_platform_dp_thread_wakeup(uint8_t index)
{
    if (thr_pltfm_info == NULL || index >= qk_dp_num_threads)
        return -1;
    qk_platform_thread_t *r = &thr_pltfm_info[index];
    if (qk_platform_thread_wakeup(qk_dp_event(r)) != 0) {
        QK_DPT_TRACE("%s Wakeup of world %d failed\n", __func__, (int)qk_ld(&r->world_id));
        return -1;
    }
    return 0;
}

void qk_platform_dp_thread_wakeup_all(void)
{
    for (int32_t i = 0; i < qk_dp_num_threads && i <= UINT8_MAX; i++)
        qk_platform_dp_thread_wakeup((uint8_t)i);
}

// ---------------------------------------------------------------------------
// The worker
// ---------------------------------------------------------------------------

static int qk_dp_portset_get(vmk_Portset **ps)
{
    return qk_platform_get_portset_lock(ps);
}

static void qk_dp_portset_put(vmk_Portset *ps)
{
    qk_platform_release_portset_lock(ps);
}

// Runs the pending slots through the scheduler while holding the portset.
// False when the portset was lost after a yield (the caller waits again).
static bool thr_process_message_q(qk_platform_thread_t *r, vmk_Portset **ps)
{
    qk_platform_pktlist_t merge = qk_dp_merge(r);
    uint32_t total = 0;
    uint32_t head;
    while (r->tail != (head = qk_ld(&r->head))) {
        uint32_t i = r->tail;
        uint32_t ltl = r->src_ltl[i];
        uint32_t arg = r->sched_arg[i];
        uint32_t m;
        qk_platform_pktlist_clear(merge);
        do {
            qk_platform_pktlist_append(merge, qk_dp_slot(r, i));
            i = (i + 1) % QK_DP_RING_SLOTS;
            m = qk_platform_pktlist_size(merge);
        } while (i != head && r->src_ltl[i] == ltl && r->sched_arg[i] == arg &&
                 m <= __atomic_load_n(&qk_dp_merge_limit, __ATOMIC_RELAXED));
        qk_st(&r->tail, i);
        total += m;
        if (total != 0) {
            if (qk_platform_sched_list(ltl, merge, __atomic_load_n(&r->sched_thread, __ATOMIC_RELAXED), arg) != 0)
                qk_platform_pktlist_free(merge);
            __atomic_fetch_add(&r->sched_calls, 1, __ATOMIC_RELAXED);
        }
        if (total > __atomic_load_n(&qk_dp_yield_limit, __ATOMIC_RELAXED)) {
            qk_dp_portset_put(*ps);
            qk_platform_world_yield();
            if (qk_dp_portset_get(ps) != 0) {
                QK_DPT_ERR("PLFMESX_INTERNAL_ERR:%s Error getting ps lock\n", __func__);
                return false;
            }
            total = 0;
        }
    }
    return true;
}

VMK_ReturnStatus dp_thread_entry(void *data)
{
    qk_platform_thread_t *r = static_cast<qk_platform_thread_t *>(data);
    bool valid = r->check == QK_THREAD_CHECK_WORD;
    if (!valid)
        QK_DPT_ERR("PLFMESX_INTERNAL_ERR Corrupted thread data. Bailing\n");
    if (qk_ld(&r->state) == QK_THREAD_STOPPED)
        return VMK_OK;
    qk_st(&r->world_id, vmk_WorldGetID());
    thr_reserve_cpu();
    qk_st(&r->started, (uint16_t)1);
    QK_DPT_TRACE("Segment: Thread Going to Sleep ThreadNumber %d\n", (int)r->index);
    // Set when a pass could not run: the thread then waits for the next
    // wake-up even with lists in the ring.
    bool retry_later = false;
    while (qk_ld(&r->state) == QK_THREAD_RUNNING) {
        // Sleeps on an empty ring, releasing the ring lock as it goes to
        // sleep: a producer that queues after the look wakes it.
        qk_dp_ring_lock(r, __func__, __LINE__);
        if (qk_ld(&r->state) == QK_THREAD_RUNNING && (retry_later || qk_dp_used(r->head, r->tail) == 0)) {
            if (qk_platform_thread_wait(qk_dp_event(r), UINT64_MAX, &r->ring_lock) != 0) {
                QK_DPT_ERR("PLFMESX_INTERNAL_ERR %s Error in putting thread %d to sleep\n", "dp_thread_entry",
                           (int)r->index);
                break;
            }
        } else {
            qk_dp_ring_unlock(r, __func__, __LINE__);
        }
        retry_later = false;
        if (qk_ld(&r->state) != QK_THREAD_RUNNING) {
            QK_DPT_TRACE("DP: Thread exiting Thread Number %d\n", (int)r->index);
            break;
        }
        if (qk_dp_used(qk_ld(&r->head), r->tail) == 0)
            continue;
        uint64_t t0 = qk_platform_cycle_counter();
        vmk_Portset *ps = NULL;
        if (qk_dp_portset_get(&ps) != 0) {
            QK_DPT_ERR("PLFMESX_INTERNAL_ERR %s Error in acquiring lock \n", "thr_process_message_q");
            retry_later = true;
            continue;
        }
        if (!thr_process_message_q(r, &ps)) {
            retry_later = true;
            continue;
        }
        qk_dp_portset_put(ps);
        uint64_t t1 = qk_platform_cycle_counter();
        if (t1 > t0)
            __atomic_fetch_add(&r->busy_cycles, t1 - t0, __ATOMIC_RELAXED);
    }
    if (!valid) {
        QK_DPT_ERR("PLFMESX_INTERNAL_ERR Corrupted thread data. Bailing\n");
        return VMK_OK;
    }
    qk_dp_ring_lock(r, __func__, __LINE__);
    qk_st(&r->started, (uint16_t)0);
    qk_st(&r->world_id, (vmk_WorldID)VMK_INVALID_WORLD_ID);
    uint32_t head = r->head;
    QK_DPT_TRACE("Thread_%d acquired final lock(%d)\n", (int)r->index, (int)qk_dp_used(head, r->tail));
    for (uint32_t i = r->tail; i != head; i = (i + 1) % QK_DP_RING_SLOTS)
        qk_platform_pktlist_free(qk_dp_slot(r, i));
    qk_st(&r->tail, 0u);
    qk_st(&r->head, 0u);
    qk_st(&r->state, (uint32_t)QK_THREAD_STOPPED);
    qk_dp_ring_unlock(r, __func__, __LINE__);
    QK_DPT_TRACE("Thread_%d bye!\n", (int)r->index);
    return VMK_OK;
}

// ---------------------------------------------------------------------------
// Configuration and load balance
// ---------------------------------------------------------------------------

int qk_vxlan_thr_set_throttle_limit(uint32_t limit)
{
    __atomic_store_n(&qk_dp_merge_limit, limit, __ATOMIC_RELAXED);
    __atomic_store_n(&qk_dp_yield_limit, limit, __ATOMIC_RELAXED);
    QK_DPT_TRACE("%s, Setting thread throttle limit:%d\r\n", __func__, (int)limit);
    return 0;
}

int qk_platform_dp_thread_config(uint32_t mode)
{
    if (mode == 1 && !qk_dp_lb_enabled) {
        for (int32_t i = 0; thr_pltfm_info != NULL && i < qk_dp_num_threads; i++)
            __atomic_store_n(&thr_pltfm_info[i].last_busy_cycles, 0, __ATOMIC_RELAXED);
        qk_dp_lb_timer = qk_platform_timer_start_periodic(qk_dp_lb_timer_cb, 0, QK_DP_LB_PERIOD_US, "lbt");
        if (qk_dp_lb_timer == QK_PLATFORM_TIMER_INVALID) {
            QK_DPT_ERR("PLFMESX_INTERNAL_ERR %s: Timer couldn't start\n", __func__);
            return 0;
        }
        qk_dp_lb_enabled = 1;
        QK_DPT_ERR("PLFMESX_INTERNAL_WARN vxlan thread load balancing enabled\n");
    } else if (mode == 0 && qk_dp_lb_enabled) {
        if (qk_platform_timer_cancel(qk_dp_lb_timer) == QK_PLATFORM_TIMER_INVALID)
            QK_DPT_ERR("PLFMESX_INTERNAL_ERR %s: Thread timer couldn't stop\n", __func__);
        qk_dp_lb_timer = QK_PLATFORM_TIMER_INVALID;
        qk_dp_lb_enabled = 0;
        QK_DPT_ERR("PLFMESX_INTERNAL_WARN vxlan thread load balance disabled\n");
    }
    return 0;
}

void qk_platform_dp_thread_lb_timer(void)
{
    if (thr_pltfm_info == NULL)
        return;
    uint64_t max = 0;
    uint64_t min = QK_DP_LB_MIN_START;
    for (int32_t i = 0; i < qk_dp_num_threads; i++) {
        qk_platform_thread_t *r = &thr_pltfm_info[i];
        uint64_t b = __atomic_load_n(&r->busy_cycles, __ATOMIC_RELAXED);
        uint64_t p = __atomic_load_n(&r->last_busy_cycles, __ATOMIC_RELAXED);
        if (p == 0) {
            __atomic_store_n(&r->last_busy_cycles, b, __ATOMIC_RELAXED);
        } else if (b > p) {
            uint64_t d = b - p;
            __atomic_store_n(&r->last_busy_cycles, b, __ATOMIC_RELAXED);
            min = d < min ? d : min;
            max = d > max ? d : max;
        }
    }
    // The cycles of 20 ms: a delta over it is the busy share of the 2 s period.
    uint64_t unit = qk_platform_cycles_per_second() / 50;
    if (unit == 0)
        return;
    uint64_t maxp = max / unit;
    if (maxp < QK_DP_LB_BUSY_PERCENT)
        return;
    uint64_t minp = min / unit;
    if (maxp <= minp + QK_DP_LB_SPREAD_PERCENT)
        return;
    QK_DPT_ERR("PLFMESX_INTERNAL_WARN Rehashing load balance max_cpu: %d min_cpu: %d\n", (int)maxp, (int)minp);
    vxlan_thread_rehash();
}

// ---------------------------------------------------------------------------
// Stop
// ---------------------------------------------------------------------------

void qk_platform_dp_thread_stop(void)
{
    if (thr_pltfm_info == NULL)
        return;
    if (qk_dp_lb_timer != QK_PLATFORM_TIMER_INVALID) {
        if (qk_platform_timer_cancel(qk_dp_lb_timer) == QK_PLATFORM_TIMER_INVALID)
            QK_DPT_ERR("PLFMESX_INTERNAL_ERR %s: Thread timer could not stop\n", __func__);
        qk_dp_lb_timer = QK_PLATFORM_TIMER_INVALID;
    }
    for (int32_t i = 0; i < qk_dp_num_threads; i++) {
        qk_platform_thread_t *r = &thr_pltfm_info[i];
        uint32_t running = QK_THREAD_RUNNING;
        qk_dp_ring_lock(r, __func__, __LINE__);
        bool asked = __atomic_compare_exchange_n(&r->state, &running, (uint32_t)QK_THREAD_EXITING, false,
                                                 __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
        qk_dp_ring_unlock(r, __func__, __LINE__);
        if (asked)
            qk_platform_dp_thread_wakeup((uint8_t)i);
    }
}

int qk_platform_dp_thread_cleanup(void)
{
    if (thr_pltfm_info == NULL)
        return 0;
    uint32_t steps = 0;
    for (int32_t i = 0; i < qk_dp_num_threads; i++)
        qk_thread_wait_stopped(&thr_pltfm_info[i].state, &steps);
    if (qk_dp_wakeup_timer != QK_PLATFORM_TIMER_INVALID) {
        if (qk_platform_timer_cancel(qk_dp_wakeup_timer) == QK_PLATFORM_TIMER_INVALID)
            QK_DPT_ERR("PLFMESX_INTERNAL_ERR %s: Wake up timer still running\n", __func__);
        vmk_WorldSleep(QK_THREAD_STOP_STEP_US);
        qk_dp_wakeup_timer = QK_PLATFORM_TIMER_INVALID;
    }
    bool failed = false;
    for (int32_t i = 0; i < qk_dp_num_threads; i++) {
        qk_platform_thread_t *r = &thr_pltfm_info[i];
        if (qk_thread_reap(r->host_world) == VMK_OK)
            r->host_world = VMK_INVALID_WORLD_ID;
        if (qk_ld(&r->state) != QK_THREAD_STOPPED) {
            QK_DPT_ERR("PLFMESX_INTERNAL_ERR Thread_%d is still active\n", (int)i);
            failed = true;
        } else if (r->ring_lock != VMK_LOCK_INVALID) {
            vmk_SpinlockDestroy(r->ring_lock);
            r->ring_lock = VMK_LOCK_INVALID;
        }
    }
    if (failed) {
        QK_DPT_ERR("PLFMESX_INTERNAL_ERR %s Exiting without freeing memory\n", __func__);
        return -1;
    }
    qk_heap_free(qk_datapath_heap, thr_pltfm_info);
    thr_pltfm_info = NULL;
    return 0;
}

int qk_platform_dp_thread_exit(void)
{
    if (QK_ASSERT(thr_pltfm_info))
        return -1;
    qk_platform_dp_thread_stop();
    return qk_platform_dp_thread_cleanup();
}
