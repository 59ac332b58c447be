// Context matching and grouping, the persistent contexts and the per-CPU
// context caches, with the variants that take the statistics row of the
// run's CPU.
#pragma once
#include <cstdint>

#include "pipeline/qk_packet.h"
#include "switch/qk_sched_slots.h"

int qk_sched_find_and_add_st(qk_packet_context *n, qk_ctx_list *active, qk_ctx_list *completion,
                             qk_sched_cpu_stats *st);
void qk_sched_release_context_st(uint32_t cpu, qk_packet_context *ctx, uint64_t time);
int qk_sched_match_context(qk_packet_context *n, qk_packet_context *c);
int qk_sched_find_and_add(qk_packet_context *n, qk_ctx_list *active, qk_ctx_list *completion);
int qk_tcp_ack_suppressed(qk_packet_context *n, qk_packet_context *c);
int qk_packet_ensure_parsed(qk_packet_context *ctx, uint32_t mask);
void qk_sched_release_context(uint32_t cpu, qk_packet_context *ctx, uint64_t time);
void qk_sched_cache_put(uint32_t cpu, qk_packet_context *ctx);
// Fills the run's held contexts (empty) with a batch of up to `want` (at
// most QK_CTX_BATCH) from the pool; 0, counted as out of contexts, when the
// pool has none.
int qk_sched_ctx_refill(uint32_t cpu, uint32_t want);
// Returns what the run holds beyond the cache to the pool.
void qk_sched_cache_flush(uint32_t cpu);
void qk_cache_cleanup(void);

struct alignas(64) qk_cpu_ctx_slot {
    qk_packet_context *ctx;
};
inline constexpr uint32_t QK_CTX_CACHE_SIZE = 10;
// Behind the cache, the contexts a run holds beyond it: taken from the pool
// in batches and returned to it in batches, and emptied into the pool at the
// end of every run (qk_sched_cache_flush), so that the pool's lock is taken
// per batch rather than per frame and nothing stays out of the pool between
// runs but the cache.
inline constexpr uint32_t QK_CTX_BATCH = 64;
struct alignas(64) qk_ctx_cache_t {
    qk_packet_context *ctx[QK_CTX_CACHE_SIZE];
    uint32_t count;
    uint32_t spill_count;
    qk_packet_context *spill[QK_CTX_BATCH];
};
extern qk_cpu_ctx_slot qk_static_contexts[QK_SCHED_MAX_CPUS];
extern qk_cpu_ctx_slot qk_static_active_contexts[QK_SCHED_MAX_CPUS];
extern qk_ctx_cache_t qk_ctx_cache[QK_SCHED_MAX_CPUS];
extern uint64_t static_ctx_max_age;

// The newest context of the CPU's cache, or null.
inline qk_packet_context *qk_sched_cache_get(uint32_t cpu)
{
    if (cpu >= QK_SCHED_MAX_CPUS)
        return nullptr;
    qk_ctx_cache_t *c = &qk_ctx_cache[cpu];
    if (c->count == 0)
        return nullptr;
    return c->ctx[--c->count];
}

struct qk_sched_port;
// The quick match's tests of its candidate alone, for the caller to make
// before it: a decision that depends on nothing but the Ethernet type and a
// TCP protocol, in a context that may be grouped.
inline bool qk_quick_match_candidate(const qk_packet_context *q)
{
    return q->ip_proto == 6 && !q->modified && q->pkt_list && !((q->match_mask & ~0x80u) & ~0x3u);
}
// Quick match of frame `pkt` against candidate `q`; 1 when the frame joined q.
// *vlan_hint receives the frame's tag when one was taken from the metadata.
int qk_quick_match(qk_platform_pkt_t pkt, qk_packet_context *q, const qk_sched_port *port, uint32_t *vlan_hint,
                   qk_sched_cpu_stats *st);
// Persistent context pick-up at the start of a run (null when none usable).
qk_packet_context *qk_sched_take_persistent(uint32_t cpu, const qk_sched_port *port, uint32_t src_ltl,
                                            uint64_t now, qk_sched_cpu_stats *st);
void qk_sched_make_persistent_active(uint32_t cpu, qk_packet_context *a, uint64_t now);

// The header groups of the match, for a candidate whose match mask is not 0.
int qk_sched_match_headers(qk_packet_context *n, qk_packet_context *c, uint32_t m);
// The search past the completion list's tail (tried already):
// qk_sched_find_and_add from its second step.
int qk_sched_find_and_add_search(qk_packet_context *n, qk_ctx_list *active, qk_ctx_list *completion,
                                 qk_sched_cpu_stats *st);
