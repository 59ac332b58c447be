// Firewall worker threads: start, worker loop, wake-ups, stop, report.
#include "security/qk_dfw_worker.h"

#include <cstdio>
#include <cstring>

#include "platform/qk_dp_world.h"
#include "platform/qk_platform_pktlist.h"
#include "platform/qk_platform_vmk.h"
#include "qk_assert.h"
#include "qk_heap.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "security/qk_security.h"
#include "qk_binheap.h"
#include "platform/qk_platform_log.h"

// Keeps one heap table of thread records, and a non-null table pointer is what marks the pool as
// started. Start fills the table, creates a world per record and arms a periodic timer. Each world
// then loops: sleep on its own event, recheck its state, call the hook of its kind once. Stopping
// takes two steps: stop moves running threads to EXITING and wakes them, then cleanup waits for
// STOPPED, cancels the timer, reaps the worlds and frees the table. Threads and controllers share
// state only through the records, using acquire and release accesses.
qk_platform_dfw_thread_t *dfw_thr_pltfm_info;
// Keeps its last value after the table is freed, so it means something only while the table
// pointer is non-null.
int32_t dfw_num_threads;
qk_platform_timer_t dfw_thr_wkup_timer = QK_PLATFORM_TIMER_INVALID;

// Acquire load, paired with the release store in qk_st: a reader that sees a stored value also
// sees what the writer stored before it.
template <typename T> static T qk_ld(const T *p)
{
    return __atomic_load_n(p, __ATOMIC_ACQUIRE);
}
template <typename T> static void qk_st(T *p, T v)
{
    __atomic_store_n(p, v, __ATOMIC_RELEASE);
}

static vmk_WorldEventID qk_dfw_event(qk_platform_dfw_thread_t *r)
{
    // The event is the address of the field, not its value, so sleeper and waker agree on it even
    // before the thread has stored its world ID.
    return (vmk_WorldEventID)&r->world_id;
}

static void qk_dfw_wakeup_timer_cb(uint64_t data)
{
    (void)data;
    qk_platform_dfw_dp_thread_wakeup_all();
}

int qk_platform_dfw_dp_thread_init(uint32_t ltl, int32_t write_count, int32_t read_count)
{
    // A second start keeps the existing threads and ignores the new LTL and counts, yet reports
    // success.
    if (dfw_thr_pltfm_info != NULL) {
        QK_DPT_TRACE("Threads already started for ltl: %d\n", (int)dfw_thr_pltfm_info[0].ltl);
        return 0;
    }
    int32_t w = write_count > 0 ? write_count : 0;
    int32_t r = read_count > 0 ? read_count : 0;
    // The sum is formed in unsigned arithmetic because adding two large signed counts could
    // overflow.
    QK_DPT_TRACE("%s - %d ENTRY num_threads: %d, write: %d, read: %d\n", __func__, __LINE__,
                 (int)((uint32_t)write_count + (uint32_t)read_count), (int)write_count, (int)read_count);
    uint32_t size = qk_platform_pktlist_struct_size();
    if (QK_ASSERT(QK_PLATFORM_MAX_PKTLIST_SIZE >= size)) {
        QK_DPT_ERR("PLFMESX_INTERNAL_ERR Bad size for list structure\n");
        QK_DPT_TRACE("%s - %d EXIT Error\n", __func__, __LINE__);
        return -1;
    }
    // The information record reports at most QK_DFW_MAX_THREADS threads.
    if (w > (int32_t)QK_DFW_MAX_THREADS)
        w = QK_DFW_MAX_THREADS;
    // Write threads take their places first and read threads get what is left: with a maximum of
    // 20, a request for 15 write and 10 read gives 15 and 5.
    if (r > (int32_t)QK_DFW_MAX_THREADS - w)
        r = QK_DFW_MAX_THREADS - w;
    // Negative counts were raised to 0 above, so they lead to this warning too.
    if (w != write_count || r != read_count)
        QK_DPT_LOG(QKDEBUG_WARNING, "%s: threads capped to write: %d, read: %d\n", __func__, (int)w, (int)r);
    if (w + r == 0) {
        QK_DPT_ERR("PLFMESX_INV_PARAMS %s: no threads to start\n", __func__);
        return -1;
    }
    dfw_num_threads = w + r;
    QK_DPT_TRACE("%s DFW_NUM_THREADS: %d\n", __func__, (int)dfw_num_threads);
    uint32_t bytes = (uint32_t)(sizeof(qk_platform_dfw_thread_t) * (uint32_t)dfw_num_threads);
    qk_platform_dfw_thread_t *records = static_cast<qk_platform_dfw_thread_t *>(qk_heap_alloc(qk_datapath_heap, bytes));
    if (records == NULL) {
        QK_DPT_ERR("PLFMESX_NO_MEMORY Could not alloc memory for threads\n");
        return -1;
    }
    memset(static_cast<void *>(records), 0, bytes);
    // Published before any world exists, because the stop call in the failure path below finds the
    // records through this pointer.
    dfw_thr_pltfm_info = records;
    vmk_ModuleID module = qk_platform_get_module_id();
    for (int32_t i = 0; i < dfw_num_threads; i++) {
        qk_platform_dfw_thread_t *t = &records[i];
        t->module_id = module;
        // Must be set before the world is created, since the new thread reads its record at once
        // and leaves if the state is STOPPED.
        t->state = QK_THREAD_RUNNING;
        t->index = (uint16_t)i;
        t->check = QK_THREAD_CHECK_WORD;
        t->ltl = ltl;
        // Write threads hold the lowest indexes: with 2 write and 3 read, threads 0 and 1 write
        // and 2 to 4 read.
        t->kind = i < w ? QK_DFW_THREAD_WRITE : QK_DFW_THREAD_READ;
        char name[20];
        snprintf(name, sizeof name, "DFWThread%d", (int)i);
        vmk_WorldID world = VMK_INVALID_WORLD_ID;
        if (qk_WorldCreate(module, name, dfw_thread_entry, t, &world) != 0) {
            QK_DPT_ERR("PLFMESX_INTERNAL_ERR DP : Could not create World\n");
            // No world exists to report this record as ended, so it is marked here; stop then
            // passes over it, and only the i worlds already created are waited for and reaped.
            t->state = QK_THREAD_STOPPED;
            qk_platform_dfw_dp_thread_stop();
            uint32_t steps = 0;
            for (int32_t k = 0; k < i; k++)
                qk_thread_wait_stopped(&records[k].state, &steps);
            for (int32_t k = 0; k < i; k++)
                qk_thread_reap(records[k].host_world);
            qk_heap_free(qk_datapath_heap, records);
            dfw_thr_pltfm_info = NULL;
            return -1;
        }
        t->host_world = world;
        QK_DPT_TRACE("%s - %d Creted thread: %d\n", __func__, __LINE__, (int)i);
        QK_DPT_LOG(QKDEBUG_INFO, "PLFMESX_INTERNAL_WARN DP : World created,name = %s ID = (%d)\n", name, (int)world);
    }
    QK_DPT_TRACE("%s - %d Create wakeup thread\n", __func__, __LINE__);
    dfw_thr_wkup_timer = qk_platform_timer_start_periodic(qk_dfw_wakeup_timer_cb, 0, QK_DFW_WAKEUP_PERIOD_US,
                                                          "dfw_thrd_wkup");
    // A missing timer does not fail the start; the threads then run only when woken through the
    // wake-up functions.
    if (dfw_thr_wkup_timer == QK_PLATFORM_TIMER_INVALID)
        QK_DPT_ERR("PLFMESX_INTERNAL_ERR %s: Wakeup timer couldn't not start\n", __func__);
    QK_DPT_TRACE("%s - %d EXIT\n", __func__, __LINE__);
    return 0;
}

int qk_platform_dfw_dp_thread_wakeup(uint8_t index)
{
    // Returns -1 without a table, for an index out of range, or when the platform call fails.
    if (dfw_thr_pltfm_info == NULL || index >= dfw_num_threads)
        return -1;
    qk_platform_dfw_thread_t *t = &dfw_thr_pltfm_info[index];
    if (qk_platform_thread_wakeup(qk_dfw_event(t)) != 0) {
        QK_DPT_TRACE("%s Wakeup of world %d failed\n", __func__, (int)qk_ld(&t->world_id));
        return -1;
    }
    return 0;
}

void qk_platform_dfw_dp_thread_wakeup_all(void)
{
    // The second bound keeps the cast from wrapping, as index 256 would wake thread 0 again.
    for (int32_t i = 0; i < dfw_num_threads && i <= UINT8_MAX; i++)
        qk_platform_dfw_dp_thread_wakeup((uint8_t)i);
}

VMK_ReturnStatus dfw_thread_entry(void *data)
{
    qk_platform_dfw_thread_t *t = static_cast<qk_platform_dfw_thread_t *>(data);
    bool valid = t->check == QK_THREAD_CHECK_WORD;
    if (!valid)
        QK_DPT_ERR("PLFMESX_INTERNAL_ERR Corrupted thread data. Bailing\n");
    if (qk_ld(&t->state) == QK_THREAD_STOPPED)
        return VMK_OK;
    qk_st(&t->world_id, vmk_WorldGetID());
    thr_reserve_cpu();
    qk_st(&t->started, (uint16_t)1);
    QK_DPT_TRACE("%s DFW: Thread Going to Sleep ThreadNumber %d\n", __func__, (int)t->index);
    while (qk_ld(&t->state) == QK_THREAD_RUNNING) {
        // The wait comes before the work, so a new thread calls no hook until its first wake-up.
        if (qk_platform_world_wait(qk_dfw_event(t)) != 0) {
            QK_DPT_ERR("PLFMESX_INTERNAL_ERR %s Error in putting thread %d to sleep\n", "dfw_thread_entry",
                       (int)t->index);
            break;
        }
        // Stop wakes the thread only to end it, so the state is read again before another hook
        // call.
        if (qk_ld(&t->state) != QK_THREAD_RUNNING) {
            QK_DPT_TRACE("DP: Thread exiting Thread Number %d\n", (int)t->index);
            break;
        }
        if (t->kind == QK_DFW_THREAD_WRITE) {
            dfw_thread_entry_add(t->ltl, t->index);
        } else if (t->kind == QK_DFW_THREAD_READ) {
            dfw_thread_entry_read(t->ltl, t->index);
        }
    }
    if (!valid) {
        QK_DPT_ERR("PLFMESX_INTERNAL_ERR Corrupted thread data. Bailing\n");
        return VMK_OK;
    }
    qk_st(&t->started, (uint16_t)0);
    qk_st(&t->world_id, (vmk_WorldID)VMK_INVALID_WORLD_ID);
    // Stored last, so whoever sees STOPPED also sees started and world_id already cleared.
    qk_st(&t->state, (uint32_t)QK_THREAD_STOPPED);
    QK_DPT_TRACE("Thread_%d bye!\n", (int)t->index);
    return VMK_OK;
}

// Only requests the end and does not wait for it; a repeated call finds no RUNNING record and
// changes nothing.
void qk_platform_dfw_dp_thread_stop(void)
{
    if (dfw_thr_pltfm_info == NULL)
        return;
    QK_DPT_TRACE("%s - %d Enter\n", __func__, __LINE__);
    for (int32_t i = 0; i < dfw_num_threads; i++) {
        qk_platform_dfw_thread_t *t = &dfw_thr_pltfm_info[i];
        // Set anew on each pass, because a failed exchange overwrites it with the state it found.
        // The exchange also keeps a thread that has already STOPPED from being put back to
        // EXITING.
        uint32_t running = QK_THREAD_RUNNING;
        if (__atomic_compare_exchange_n(&t->state, &running, (uint32_t)QK_THREAD_EXITING, false,
                                        __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
            QK_DPT_TRACE("%s - %d Set thread: %d to EXITING\n", __func__, __LINE__, (int)i);
            qk_platform_dfw_dp_thread_wakeup((uint8_t)i);
        }
    }
}

int qk_platform_dfw_dp_thread_cleanup(void)
{
    if (dfw_thr_pltfm_info == NULL)
        return 0;
    QK_DPT_TRACE("%s - %d Enter\n", __func__, __LINE__);
    uint32_t steps = 0;
    for (int32_t i = 0; i < dfw_num_threads; i++) {
        if (qk_ld(&dfw_thr_pltfm_info[i].state) != QK_THREAD_STOPPED)
            QK_DPT_TRACE("%s - %d Sleep as thread: %d not stopped yet\n", __func__, __LINE__, (int)i);
        // The timer is still active during these waits, so a thread that went back to sleep gets
        // another wake-up at the next tick.
        qk_thread_wait_stopped(&dfw_thr_pltfm_info[i].state, &steps);
        if (qk_ld(&dfw_thr_pltfm_info[i].state) == QK_THREAD_STOPPED)
            QK_DPT_TRACE("%s - %d thread: %d STOPPED\n", __func__, __LINE__, (int)i);
    }
    // The timer callback reads the table, so it is cancelled before the table is freed; the sleep
    // gives a callback already under way time to finish.
    if (dfw_thr_wkup_timer != QK_PLATFORM_TIMER_INVALID) {
        if (qk_platform_timer_cancel(dfw_thr_wkup_timer) == QK_PLATFORM_TIMER_INVALID)
            QK_DPT_ERR("PLFMESX_INTERNAL_ERR %s: Wake up timer still running\n", __func__);
        QK_DPT_TRACE("%s - %d cancel wakeup thread\n", __func__, __LINE__);
        vmk_WorldSleep(QK_THREAD_STOP_STEP_US);
        dfw_thr_wkup_timer = QK_PLATFORM_TIMER_INVALID;
    }
    bool failed = false;
    for (int32_t i = 0; i < dfw_num_threads; i++) {
        qk_platform_dfw_thread_t *t = &dfw_thr_pltfm_info[i];
        // Clearing the ID after a successful reap keeps a repeated cleanup from passing the same
        // world again.
        if (qk_thread_reap(t->host_world) == VMK_OK)
            t->host_world = VMK_INVALID_WORLD_ID;
        if (qk_ld(&t->state) != QK_THREAD_STOPPED) {
            QK_DPT_TRACE("%s - %d thread: %d not STOPPED status -1\n", __func__, __LINE__, (int)i);
            QK_DPT_ERR("PLFMESX_INTERNAL_ERR Thread_%d is still active\n", (int)i);
            failed = true;
        } else {
            QK_DPT_TRACE("%s - %d thread: %d already STOPPED\n", __func__, __LINE__, (int)i);
        }
    }
    // A live thread still uses its record, so the table stays. Cleanup can be called again, and
    // until it succeeds a new start only reports threads already in place.
    if (failed) {
        QK_DPT_ERR("PLFMESX_INTERNAL_ERR %s Exiting without freeing memory\n", __func__);
        QK_DPT_TRACE("%s - %d Exit without freeing memory\n", __func__, __LINE__);
        return -1;
    }
    QK_DPT_TRACE("%s - %d Exit free memory\n", __func__, __LINE__);
    qk_heap_free(qk_datapath_heap, dfw_thr_pltfm_info);
    dfw_thr_pltfm_info = NULL;
    return 0;
}

int qk_platform_dfw_dp_thread_exit(void)
{
    // Without a table this gives -1, whereas cleanup called directly gives 0.
    if (QK_ASSERT(dfw_thr_pltfm_info))
        return -1;
    qk_platform_dfw_dp_thread_stop();
    return qk_platform_dfw_dp_thread_cleanup();
}

int qk_dfw_thread_info(qk_dfw_globals_req *info)
{
    if (info == NULL)
        return 0;
    if (dfw_thr_pltfm_info == NULL) {
        info->num_threads = 0;
        return 0;
    }
    QK_DPT_TRACE("%s DFW_NUM_THREADS: %d\n", __func__, (int)dfw_num_threads);
    int32_t n = dfw_num_threads < (int32_t)QK_DFW_MAX_THREADS ? dfw_num_threads : (int32_t)QK_DFW_MAX_THREADS;
    for (int32_t k = 0; k < n; k++) {
        const qk_platform_dfw_thread_t *t = &dfw_thr_pltfm_info[k];
        // Zeroed so that the unused bytes inside the copied part go out as 0.
        qk_dfw_thread_rec e = {};
        e.state = qk_ld(&t->state);
        e.index = t->index;
        e.module_id = t->module_id;
        e.ltl = t->ltl;
        e.kind = t->kind;
        e.started = qk_ld(&t->started);
        // Copies 20 of the 24 bytes: record 19 starts at 456 and so ends at 476, exactly the
        // table's end, while a full copy would run into num_threads.
        memcpy(info->threads + sizeof(qk_dfw_thread_rec) * (uint32_t)k, &e, QK_DFW_THREAD_REC_USED);
    }
    info->num_threads = (uint32_t)n;
    return 0;
}

void qk_dfw_thread_rec_get(const qk_dfw_globals_req *info, uint32_t k, qk_dfw_thread_rec *rec)
{
    memset(rec, 0, sizeof *rec);
    // An index out of range leaves the record all zero. The index is not compared with
    // num_threads, so the caller must keep to that count.
    if (k < QK_DFW_MAX_THREADS)
        memcpy(rec, info->threads + sizeof(qk_dfw_thread_rec) * k, QK_DFW_THREAD_REC_USED);
}
