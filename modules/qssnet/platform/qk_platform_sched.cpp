// The pipeline's registered entry points (qk_platform_sched.h).
#include "platform/qk_platform_sched.h"

#include <atomic>

#include <hsw/qvs_trq.h>

// Holds the pipeline's two entry points in atomic pointers and forwards lists and packets through
// them. Both start null, and while one is null its hand-over function returns -1. The pointers are
// stored one after the other, so a reader may briefly see only one of them changed.
static std::atomic<qk_platform_list_entry_fn> qk_platform_list_entry{nullptr};
static std::atomic<qk_platform_pkt_entry_fn> qk_platform_pkt_entry{nullptr};

void qk_platform_set_sched_entries(qk_platform_list_entry_fn list_entry, qk_platform_pkt_entry_fn pkt_entry)
{
    qk_platform_list_entry.store(list_entry, std::memory_order_release);
    qk_platform_pkt_entry.store(pkt_entry, std::memory_order_release);
}

int qk_platform_sched_list(uint32_t src_ltl, qk_platform_pktlist_t list, uint32_t thread, uint32_t arg)
{
    // Loaded once into a local, so a withdrawal between the test and the call cannot turn the call
    // into one through null.
    qk_platform_list_entry_fn fn = qk_platform_list_entry.load(std::memory_order_acquire);
    if (!fn)
        return -1;
    fn(src_ltl, list, thread, arg);
    return 0;
}

int qk_platform_sched_pkt(uint32_t src_ltl, qk_platform_pkt_t pkt)
{
    qk_platform_pkt_entry_fn fn = qk_platform_pkt_entry.load(std::memory_order_acquire);
    return fn ? fn(src_ltl, pkt) : -1;
}

void qk_platform_sched_old(uint32_t, uint32_t)
{
    qvs_scheduler_per_packet();
}

void qk_platform_sched_new(uint32_t, uint32_t)
{
    qvs_scheduler_per_packetlist();
}
