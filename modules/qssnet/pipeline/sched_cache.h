// The per-CPU context cache and the release of a run's contexts, inline for
// the list scheduler's passes; only code that runs on the host's packets
// includes this (it uses the inline packet-list calls).
#pragma once
#include "pipeline/sched_ctx_list.h"
#include "pipeline/sched_match.h"
#include "platform/qk_platform_nop.h"
#include "platform/qk_platform_pkt_inline.h"
#include "switch/qk_sched_control.h"

// The cache put, inline in the release of a run's contexts, to the cache c
// of CPU cpu (null beyond the CPUs that have one). Pointed: X already points
// at its own emptied list and holds no frame (a context displaced from the
// persistent slot, which its release left so).
template <bool Pointed = false>
static inline __attribute__((always_inline)) void qk_sched_cache_put_to(qk_ctx_cache_t *c, uint32_t cpu,
                                                                        qk_packet_context *x)
{
    if (!c) {
        qk_ctx_reset_own_list<qk_packet_calls_inl>(x);
        qk_free_packet(x);
        return;
    }
    if (c->count >= QK_CTX_CACHE_SIZE) {
        // Held for the run (or a later frame of it), as qk_free_packet leaves
        // it but for its pointers, which every taking sets (a frame's set-up
        // from the run's held contexts, the pool's): frames still in its own
        // list are released.
        if (!Pointed)
            qk_ctx_free_own_frames<qk_packet_calls_inl>(x);
        qk_platform_free_offload_ctx(x);
        if (c->spill_count == QK_CTX_BATCH)
            qk_sched_cache_flush(cpu);
        c->spill[c->spill_count++] = x;
        return;
    }
    qk_init_packet_context(x);
    if (!Pointed)
        qk_ctx_reset_own_list<qk_packet_calls_inl>(x);
    x->list_count = 0;
    x->list_bytes = 0;
    x->list_word = 0;
    c->ctx[c->count++] = x;
}

// The CPU's cache, or null beyond the CPUs that have one.
static inline qk_ctx_cache_t *qk_sched_cache_of(uint32_t cpu)
{
    return cpu < QK_SCHED_MAX_CPUS ? &qk_ctx_cache[cpu] : nullptr;
}

template <bool Pointed = false>
static inline __attribute__((always_inline)) void qk_sched_cache_put_inl(uint32_t cpu, qk_packet_context *x)
{
    qk_sched_cache_put_to<Pointed>(qk_sched_cache_of(cpu), cpu, x);
}

// The release of a context that leaves a run (qk_sched_release_context), with
// the CPU's cache c and persistent slot (both null beyond the CPUs that have
// them).
static inline __attribute__((always_inline)) void qk_sched_release_to(qk_ctx_cache_t *c, qk_cpu_ctx_slot *slot,
                                                                      uint32_t cpu, qk_packet_context *x,
                                                                      uint64_t time)
{
    if (!c) {
        qk_ctx_reset_own_list<qk_packet_calls_inl>(x);
        qk_free_packet(x);
        return;
    }
    if (!QK_KNOB(persistent) || x->ctx_kind == QK_CTX_KIND_ACTIVE || x->ctx_kind == QK_CTX_KIND_KEEP) {
        qk_sched_cache_put_to(c, cpu, x);
        return;
    }
    qk_packet_context *old = slot->ctx;
    if (old && old != x)
        qk_sched_cache_put_to<true>(c, cpu, old);
    if (x->timestamp == 0)
        x->timestamp = time;
    qk_ctx_reset_own_list<qk_packet_calls_inl>(x);
    x->list_stage_mask = x->saved_list_mask;
    x->list_bytes = 0;
    x->list_word = 0;
    x->list_count = 0;
    slot->ctx = x;
}

// The release of the contexts of one completion pass. Of the contexts that
// become the CPU's persistent context one after another, each but the last
// is displaced into the cache by the next one's release, where it is
// re-initialised; so each goes to the cache when the next one comes, and the
// pass's last (*last) is released when the pass ends
// (qk_sched_release_pass_end), with the same contexts in the slot and in the
// cache as one release after another leaves.
static inline __attribute__((always_inline)) void qk_sched_release_pass(qk_ctx_cache_t *c, qk_cpu_ctx_slot *slot,
                                                                        uint32_t cpu, qk_packet_context *x,
                                                                        uint64_t time, qk_packet_context **last)
{
    if (!c || !QK_KNOB(persistent) || x->ctx_kind == QK_CTX_KIND_ACTIVE || x->ctx_kind == QK_CTX_KIND_KEEP) {
        qk_sched_release_to(c, slot, cpu, x, time);
        return;
    }
    if (*last)
        qk_sched_cache_put_to(c, cpu, *last);
    *last = x;
}

static inline void qk_sched_release_pass_end(qk_ctx_cache_t *c, qk_cpu_ctx_slot *slot, uint32_t cpu,
                                             uint64_t time, qk_packet_context *last)
{
    if (last)
        qk_sched_release_to(c, slot, cpu, last, time);
}

static inline __attribute__((always_inline)) void qk_sched_release_inl(uint32_t cpu, qk_packet_context *x,
                                                                       uint64_t time)
{
    bool has = cpu < QK_SCHED_MAX_CPUS;
    qk_sched_release_to(has ? &qk_ctx_cache[cpu] : nullptr, has ? &qk_static_contexts[cpu] : nullptr, cpu, x,
                        time);
}
