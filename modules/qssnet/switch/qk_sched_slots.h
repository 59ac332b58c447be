// The scheduler's per-CPU statistics rows (module state): the 145 shared
// slots and the per-stage records. The scheduler adds to the row of its CPU;
// the tables and features it calls count through qk_sched_stats_add. The
// agent's reads and clears are pipeline/qk_sched_stats.h's.
#pragma once
#include <cstdint>

inline constexpr uint32_t QK_MAX_STAGES = 41;  // stages 0..40

inline constexpr uint32_t QK_SCHED_STATS_SLOTS = 145;

enum qk_sched_stat : uint32_t {
    QK_SS_LISTS_IN = 0,
    QK_SS_PKTS_IN = 1,
    QK_SS_MAX_LIST_IN = 2,
    QK_SS_LISTS_OUT = 3,
    QK_SS_PKTS_OUT = 4,
    QK_SS_MAX_LIST_OUT = 5,
    QK_SS_LISTS_CLONED = 6,
    QK_SS_PKTS_CLONED = 7,
    QK_SS_STAGE_CALLS = 9,
    QK_SS_LIST_STAGE_CALLS = 10,
    QK_SS_MIDDLE_STAGE_CALLS = 11,
    QK_SS_NEW_CONTEXTS = 12,
    QK_SS_CONTEXTS_REUSED = 13,
    QK_SS_ADDED_ACTIVE = 14,
    QK_SS_ADDED_COMPLETE = 15,
    QK_SS_TX_LISTS_SPLIT = 16,
    QK_SS_PKTS_REMAPPED = 17,
    QK_SS_TX_PKTS_DROPPED = 18,
    QK_SS_TX_LISTS_DROPPED = 19,
    QK_SS_IDS_TOO_SMALL = 20,
    QK_SS_REMAP_TOO_SMALL = 21,
    QK_SS_REMAP_CLONE_FAIL = 22,
    QK_SS_VLAN_DECAP_FAIL = 23,
    QK_SS_ZTG_DECAP_FAIL = 24,
    QK_SS_NO_MAPPED_HDR = 25,
    QK_SS_IDS_ACCESS_VLAN = 26,
    QK_SS_BD_INJECT_DROPS = 27,
    QK_SS_BD_INJECT_NON_VIRT = 28,
    QK_SS_LISTS_DISABLED = 43,
    QK_SS_OUT_OF_CONTEXTS = 44,
    QK_SS_UNPARSEABLE = 45,
    QK_SS_CTX_LISTS_UNAVAIL = 46,
    QK_SS_NO_SRC_PORT = 47,
    QK_SS_STAGE_LOST = 48,
    QK_SS_INVALID_ACTIVE = 49,
    QK_SS_INVALID_COMPLETED = 50,
    QK_SS_CTX_CLONE_FAIL = 53,
    QK_SS_NULL_LISTS_IN = 54,
    QK_SS_NULL_ACTIVE_LISTS = 55,
    QK_SS_ACTIVE_TAIL_MATCH = 57,
    QK_SS_ACTIVE_OTHER_MATCH = 58,
    QK_SS_COMPL_TAIL_MATCH = 59,
    QK_SS_COMPL_OTHER_MATCH = 60,
    QK_SS_TOTAL_CYCLES = 61,
    QK_SS_MAX_CYCLES = 62,
    QK_SS_UPDATES_NO_ALLOC = 80,
    QK_SS_IDS_803_LEN = 89,
    QK_SS_IDS_SNAP_ZERO_OUI = 90,
    QK_SS_IDS_IP_VERSION = 91,
    QK_SS_IDS_V4_CONSISTENCY = 92,
    QK_SS_IDS_V4_IHL = 93,
    QK_SS_IDS_V4_PAYLOAD = 94,
    QK_SS_IDS_SA_BCAST = 96,
    QK_SS_IDS_SA_LOCALHOST = 97,
    QK_SS_IDS_DA_LOCALHOST = 98,
    QK_SS_IDS_DA_ZERO = 99,
    QK_SS_IDS_SA_EQ_DA = 100,
    QK_SS_IDS_SA_CLASS_D = 101,
    QK_SS_IDS_SA_CLASS_E = 102,
    QK_SS_IDS_DA_CLASS_E = 103,
    QK_SS_INVALID_DESIG_SG = 138,
    QK_SS_PERSIST_EXPIRED = 139,
    QK_SS_PERSIST_ALLOCATED = 140,
    QK_SS_QUICK_MATCHES = 141,
    QK_SS_ACK_SUPPRESSIONS = 142,
    QK_SS_IPV6_MALFORMED = 143,
    QK_SS_DROP_REASON = 144,
};

// Drop-reason bits of slot 144.
enum : uint64_t {
    QK_DROP_REASON_NO_SRC_PORT = 0x4,
    QK_DROP_REASON_EGRESS_VTEP = 0x400,
    QK_DROP_REASON_STUN = 0x400000,
};

// Per-stage records: calls, reserved, held results, drops.
struct qk_stage_stat {
    uint64_t calls;
    uint64_t reserved;
    uint64_t held;
    uint64_t drops;
};
enum : uint32_t { QK_STAGE_STATS_PKT = 0, QK_STAGE_STATS_LIST = 1, QK_STAGE_STATS_MIDDLE = 2 };

// The statistics are kept per CPU (one writer each: a run never interleaves
// with another run on its CPU) and summed when read. Row QK_SCHED_STAT_CPUS
// collects CPUs numbered 100 and above.
inline constexpr uint32_t QK_SCHED_MAX_CPUS = 100;
inline constexpr uint32_t QK_SCHED_STAT_CPUS = QK_SCHED_MAX_CPUS;

struct alignas(64) qk_sched_cpu_stats {
    uint64_t slot[QK_SCHED_STATS_SLOTS];
    qk_stage_stat stage[3][QK_MAX_STAGES];
    // Per-packet stage calls of the CPU's run not yet in slot 9 and the
    // stages' call counts: the stage loop counts them here and the run adds
    // them once as it ends (qk_sched_stage_calls_flush). pend_mask holds
    // the masks the loop read as it started: not 0 once a stage has a
    // pending count. Both are 0 between runs.
    uint64_t pend_mask;
    uint64_t pend_calls[QK_MAX_STAGES];
};
extern qk_sched_cpu_stats qk_sched_stats_pcpu[QK_SCHED_STAT_CPUS + 1];

inline qk_sched_cpu_stats *qk_sched_stats_row(uint32_t cpu)
{
    return &qk_sched_stats_pcpu[cpu < QK_SCHED_STAT_CPUS ? cpu : QK_SCHED_STAT_CPUS];
}
// A plain addition (each CPU adds to its own row; readers on other CPUs see
// whole 64-bit values): on x86-64 one add to memory, which the compiler does
// not make of a relaxed load and store.
inline void qk_stat_add(uint64_t *p, uint64_t n)
{
#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
    asm volatile("addq %1, %0" : "+m"(*p) : "er"(n));
#else
    __atomic_store_n(p, __atomic_load_n(p, __ATOMIC_RELAXED) + n, __ATOMIC_RELAXED);
#endif
}
inline void qk_stat_max(uint64_t *p, uint64_t v)
{
    if (v > __atomic_load_n(p, __ATOMIC_RELAXED))
        __atomic_store_n(p, v, __ATOMIC_RELAXED);
}
inline void qk_ss_add(qk_sched_cpu_stats *st, uint32_t slot, uint64_t n)
{
    qk_stat_add(&st->slot[slot], n);
}

// The stage loop's count of one call of stage b, to be added by the flush.
inline void qk_sched_stage_call_pend(qk_sched_cpu_stats *st, uint64_t b)
{
    qk_stat_add(&st->pend_calls[b], 1);
}
// A mask the stage loop read, into the row's pend_mask.
inline void qk_sched_mask_pend(uint64_t *pend, uint64_t mask)
{
#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
    asm volatile("orq %1, %0" : "+m"(*pend) : "er"(mask));
#else
    __atomic_store_n(pend, __atomic_load_n(pend, __ATOMIC_RELAXED) | mask, __ATOMIC_RELAXED);
#endif
}
// Adds the pending stage calls of the row (every stage's) to slot 9 and to
// each stage's call count, and empties them.
void qk_sched_stage_calls_flush(qk_sched_cpu_stats *st);

// For callers outside a scheduler run (decoders, features): the row of the
// current CPU.
void qk_sched_stats_add(uint32_t slot, uint64_t n);
inline void qk_sched_stats_inc(uint32_t slot)
{
    qk_sched_stats_add(slot, 1);
}
void qk_sched_stats_set_drop_reason(uint64_t bits);
