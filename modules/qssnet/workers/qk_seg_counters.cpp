// The segment worker threads' figures for the tools (qk_seg_worker.h).
#include "workers/qk_seg_worker.h"

uint32_t qk_seg_thread_count(void)
{
    return thr_pltfm_info ? (uint32_t)qk_dp_num_threads : 0;
}

uint32_t qk_seg_thread_merge_limit(void)
{
    return __atomic_load_n(&qk_dp_merge_limit, __ATOMIC_RELAXED);
}

void qk_seg_thread_counters(uint32_t thread, uint32_t *enqueued, uint32_t *sched, uint32_t *drops)
{
    const qk_platform_thread_t *r = thread < qk_seg_thread_count() ? &thr_pltfm_info[thread] : nullptr;
    if (enqueued)
        *enqueued = r ? __atomic_load_n(&r->enqueued, __ATOMIC_RELAXED) : 0;
    if (sched)
        *sched = r ? __atomic_load_n(&r->sched_calls, __ATOMIC_RELAXED) : 0;
    if (drops)
        *drops = r ? __atomic_load_n(&r->ring_full_drops, __ATOMIC_RELAXED) : 0;
}

void qk_seg_thread_clear_counters(uint32_t thread)
{
    if (thread >= qk_seg_thread_count())
        return;
    qk_platform_thread_t *r = &thr_pltfm_info[thread];
    __atomic_store_n(&r->enqueued, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&r->sched_calls, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&r->ring_full_drops, 0, __ATOMIC_RELAXED);
}
