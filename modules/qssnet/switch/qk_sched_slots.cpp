// The scheduler's per-CPU statistics rows and the adds of callers outside a
// scheduler run.
#include "switch/qk_sched_slots.h"

#include "platform/qk_platform_vmk.h"

qk_sched_cpu_stats qk_sched_stats_pcpu[QK_SCHED_STAT_CPUS + 1];

void qk_sched_stats_add(uint32_t slot, uint64_t n)
{
    if (slot >= QK_SCHED_STATS_SLOTS)
        return;
    qk_ss_add(qk_sched_stats_row(qk_platform_current_cpu()), slot, n);
}

void qk_sched_stats_set_drop_reason(uint64_t bits)
{
    qk_sched_cpu_stats *st = qk_sched_stats_row(qk_platform_current_cpu());
    __atomic_fetch_or(&st->slot[QK_SS_DROP_REASON], bits, __ATOMIC_RELAXED);
}
