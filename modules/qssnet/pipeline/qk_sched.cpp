// The packet-list scheduler: every frame of a received list gets a context
// and either joins an earlier context with the same decision or runs the
// per-packet stages of its port; middle stages run for parked contexts and
// the list stages once per context on all of its frames.
#include <cstddef>
#include <cstring>

#include <hsw/export.h>
#include <hsw/qk_ltl.h>

#include "bridge/qk_mac_memo.h"
#include "pipeline/packet_parse_host.h"
#include "pipeline/qk_packet_attach.h"
#include "pipeline/qk_pipeline_log.h"
#include "pipeline/qk_pipeline_ops.h"
#include "pipeline/qk_sched.h"
#include "pipeline/qk_sched_stats.h"
#include "pipeline/qk_sched_trace.h"
#include "pipeline/qk_stage.h"
#include "pipeline/sched_cache.h"
#include "pipeline/sched_ctx_list.h"
#include "pipeline/sched_group.h"
#include "pipeline/sched_match.h"
#include "pipeline/stage_ingress.h"
#include "platform/qk_defer.h"
#include "platform/qk_pktlog.h"
#include "platform/qk_platform_nop.h"
#include "platform/qk_platform_pkt_inline.h"
#include "platform/qk_platform_vmk.h"
#include "porttable/qk_port_entry.h"
#include "qk_addr.h"
#include "qk_heap.h"
#include "switch/qk_sched_control.h"

// The number of the lowest set bit of m (not 0), as one instruction (on a
// processor without it, the same encoding is the bit scan, with the same
// result for m not 0): the builtin's form adds a clear of the result and a
// widening.
static inline uint64_t qk_lowest_bit(uint64_t m)
{
#if defined(__x86_64__)
    uint64_t b;
    asm("tzcntq %1, %0" : "=r"(b) : "rm"(m) : "cc");
    return b;
#else
    return (uint64_t)__builtin_ctzll(m);
#endif
}

// m without its bit b, as one instruction (the lowest set bit's clear
// takes two without the processor's bit-manipulation extension).
static inline uint64_t qk_clear_bit(uint64_t m, uint64_t b)
{
#if defined(__x86_64__)
    asm("btrq %1, %0" : "+r"(m) : "r"(b) : "cc");
    return m;
#else
    return m & ~(1ull << b);
#endif
}

// A registered function of the stage table, read as the acquire load it is
// on this processor (one plain move, whose address the compiler folds; the
// atomic builtin's form takes an instruction more for the address).
template <class F>
static inline F qk_stage_fn_load(F *slot)
{
#if defined(__x86_64__)
    F f;
    asm volatile("movq %1, %0" : "=r"(f) : "m"(*slot));
    return f;
#else
    return __atomic_load_n(slot, __ATOMIC_ACQUIRE);
#endif
}

// The stage loop's pending counts (qk_sched_stage_call_pend and
// qk_sched_mask_pend), addressed from the row itself: the compiler otherwise
// keeps a register for each address. The loop calls a stage beside each, and
// a call may change any memory anyway, so their clobber costs nothing there.
static inline __attribute__((always_inline)) void qk_sched_loop_call_pend(qk_sched_cpu_stats *st, uint64_t b)
{
#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
    asm volatile("addq $1, %c2(%0,%1,8)" : : "r"(st), "r"(b), "i"(offsetof(qk_sched_cpu_stats, pend_calls))
                 : "memory");
#else
    qk_sched_stage_call_pend(st, b);
#endif
}

// The stage bits as a word in memory, which the masking reads as its operand
// (a 64-bit constant takes a register or a load of its own).
static const uint64_t qk_sched_valid_stages = QK_STAGE_MASK_VALID;

// The mask a stage left, m (as read), into the row's pending mask, then m
// without the bits that name no stage (the flush ends at the first of them):
// false when no stage is left, told by the masking itself.
static inline __attribute__((always_inline)) bool qk_sched_loop_mask_pend(qk_sched_cpu_stats *st, uint64_t *m)
{
#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
    bool more;
    asm volatile("orq %0, %c4(%3)\n\tandq %2, %0"
                 : "+r"(*m), "=@ccnz"(more)
                 : "m"(qk_sched_valid_stages), "r"(st), "i"(offsetof(qk_sched_cpu_stats, pend_mask))
                 : "memory");
    return more;
#else
    qk_sched_mask_pend(&st->pend_mask, *m);
    *m &= qk_sched_valid_stages;
    return *m != 0;
#endif
}

// m without the bits that name no stage, as qk_sched_loop_mask_pend leaves
// it but without the pending mask: false when no stage is left.
static inline __attribute__((always_inline)) bool qk_sched_loop_mask(uint64_t *m)
{
#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
    bool more;
    asm("andq %2, %0" : "+r"(*m), "=@ccnz"(more) : "m"(qk_sched_valid_stages));
    return more;
#else
    *m &= qk_sched_valid_stages;
    return *m != 0;
#endif
}

// A held result of stage b, off the stage loop: the stage's held count (so
// that the loop keeps no pointer to the stage's counters across its call).
[[gnu::noinline, gnu::cold]] static void qk_sched_stage_held(qk_sched_cpu_stats *st, uint64_t b)
{
    qk_stat_add(&st->stage[QK_STAGE_STATS_PKT][b].held, 1);
}

// A frame dropped by stage b (the last that ran; before: the destination
// before it): one drop of b, and one on the per-port record of its source
// (ingress stages 0..23) or of the destination it had (a port, or a bridge
// domain's flood list on the flood pseudo-port; no record for a
// multi-destination list). The context keeps what was counted, for the
// frames that share its decision (qk_sched_count_shared_drop).
[[gnu::noinline]] static void qk_sched_count_drop(qk_packet_context *c, uint32_t b, uint32_t before,
                                                 qk_sched_cpu_stats *st)
{
    uint32_t record = QK_SCHED_PORT_RECORDS;
    if (b <= 23) {
        if (c->src_ltl <= 1049)
            record = c->src_ltl;
    } else if (before < QK_LTL_NUM_PORTS) {
        record = before;
    } else if (before <= 10347) {
        record = QK_SCHED_FLOOD_PSEUDO_PORT;
    }
    if (record < QK_SCHED_PORT_RECORDS)
        qk_sched_port_count_drop(record, b, 1);
    qk_stat_add(&st->stage[QK_STAGE_STATS_PKT][b].drops, 1);
    c->drop.stage = (uint8_t)(b + 1);
    c->drop.counted = 1;
    c->drop.record = (uint16_t)(record < QK_SCHED_PORT_RECORDS ? record + 1 : 0);
}

// A dropped context's frames that its decision's count did not take in: the
// frames that joined it in this run, or every frame when the decision came
// from an earlier run in the CPU's persistent context. Each counter that the
// decision fed (the stage's drops, the per-port record, the dropping stage's
// own slot and source entry) takes them at once. A context that completes
// has counted all its frames: a later run's frames that join it count anew.
[[gnu::noinline]] static void qk_sched_count_shared_drop(qk_packet_context *c, uint32_t n, qk_sched_cpu_stats *st)
{
    qk_ctx_drop *d = &c->drop;
    uint32_t extra = n > d->counted ? n - d->counted : 0;
    d->counted = 0;
    if (!extra)
        return;
    uint32_t b = d->stage - 1u;
    if (b >= QK_MAX_STAGES)
        return;
    qk_stat_add(&st->stage[QK_STAGE_STATS_PKT][b].drops, extra);
    if (d->record)
        qk_sched_port_count_drop(d->record - 1u, b, extra);
    if (d->slot)
        qk_ss_add(st, d->slot, extra);
    if (d->rx_entry) {
        qk_port_entry_t *e = qk_get_ltl_port_entry_valid(d->rx_entry - 1u);
        if (e)
            qk_port_count(&e->stats.rx_drops, extra);
    }
}

// The stage runner, with the scheduler log's stage events or without them
// (the log is off on the hot path, so its tests leave the loop).
template <bool Trace>
static inline __attribute__((always_inline)) void qk_sched_run_stages_tr(qk_packet_context *c,
                                                                         qk_sched_cpu_stats *st)
{
    uint32_t before = c->dest_ltl;
    uint64_t last = 0;
    qk_stage_fn *funcs = qk_stage_funcs;
    // Stage masks carry stages 0..40 only; higher bits name no stage. A stage
    // may change the mask, so it is read back after every call.
    // The calls are counted in the row's pending counts, which the run adds
    // to the statistics as it ends (every stage's); the mask as the loop
    // starts goes to the row's pending mask, which tells the end there are
    // some.
    uint64_t m = c->stage_mask;
    bool more = qk_sched_loop_mask_pend(st, &m);
    while (more) {
        uint64_t b = qk_lowest_bit(m);
        m = qk_clear_bit(m, b);
        qk_stage_fn fn = qk_stage_fn_load(&funcs[b]);
        // The bit of a stage without a function is written back with the
        // next bit that runs, or when the loop ends (nothing reads the mask
        // in between).
        if (!fn) {
            more = m != 0;
            continue;
        }
        c->stage_mask = m;
        if (Trace)
            qk_sched_log_stage(QK_EV_STAGE, c, (uint32_t)b, 0xFFFFFFFFu);
        qk_sched_loop_call_pend(st, b);
        before = c->dest_ltl;
        // The last stage that ran, kept in memory: the loop needs it only
        // at its end, and in a register it takes a copy on every turn.
        last = b;
        asm("" : "+m"(last));
        qk_stage_result r = fn(c);
        if (__builtin_expect(r != QK_STAGE_CONTINUE, 0)) {
            if (r == QK_STAGE_HELD) {
                qk_sched_stage_held(st, b);
                if (Trace)
                    qk_sched_log_stage(QK_EV_STAGE, c, (uint32_t)b, r);
                return;
            }
            if (r == QK_STAGE_DROP) {
                c->dest_ltl = 0;
                c->stage_mask = 0;
            }
        }
        if (Trace)
            qk_sched_log_stage(QK_EV_STAGE, c, (uint32_t)b, r);
        m = c->stage_mask;
        more = qk_sched_loop_mask(&m);
    }
    c->stage_mask = 0;
    c->last_dest_ltl = before;
    if (c->dest_ltl != 0)
        return;
    qk_sched_count_drop(c, (uint32_t)last, before, st);
}

__attribute__((noinline)) static void qk_sched_run_stages_traced(qk_packet_context *c, qk_sched_cpu_stats *st)
{
    qk_sched_run_stages_tr<true>(c, st);
}

// The stage runs of a scheduler run, whose end adds the pending calls.
static void qk_sched_run_stages_pend(qk_packet_context *c, qk_sched_cpu_stats *st)
{
    if (__builtin_expect(qk_sched_log_on(), 0))
        qk_sched_run_stages_traced(c, st);
    else
        qk_sched_run_stages_tr<false>(c, st);
}

void qk_sched_run_stages_st(qk_packet_context *c, qk_sched_cpu_stats *st)
{
    qk_sched_run_stages_pend(c, st);
    if (st->pend_mask)
        qk_sched_stage_calls_flush(st);
}

void qk_sched_run_stages(qk_packet_context *ctx)
{
    qk_sched_run_stages_st(ctx, qk_sched_stats_row(qk_platform_current_cpu()));
}

template <bool Trace>
static inline __attribute__((always_inline)) void qk_sched_run_list_stages_tr(qk_packet_context *c, uint32_t limit,
                                                                              qk_sched_cpu_stats *st)
{
    if (limit > QK_MAX_STAGES)
        limit = QK_MAX_STAGES;
    // A list stage may change the mask, so it is read back after every call.
    // The stage counters are addressed from the row (a run has a list stage
    // call or two a context: counting them at once costs less than keeping
    // them for the run's end).
    uint64_t m = c->list_stage_mask;
    while (m) {
        uint64_t b = qk_lowest_bit(m);
        if (b >= limit)
            break;
        m = qk_clear_bit(m, b);
        c->list_stage_mask = m;
        qk_list_stage_fn fn = qk_stage_fn_load(&qk_stages[b].listfunc);
        if (!fn)
            continue;
        if (Trace)
            qk_sched_log_list_stage(QK_EV_LIST_STAGE, c, (uint32_t)b, 0xFFFFFFFFu);
        qk_ss_add(st, QK_SS_LIST_STAGE_CALLS, 1);
        qk_stat_add(&st->stage[QK_STAGE_STATS_LIST][b].calls, 1);
        qk_stage_result r = fn(c);
        if (Trace)
            qk_sched_log_list_stage(QK_EV_LIST_STAGE, c, (uint32_t)b, r);
        if (__builtin_expect(r == QK_STAGE_HELD, 0)) {
            qk_stat_add(&st->stage[QK_STAGE_STATS_LIST][b].held, 1);
            break;
        }
        m = c->list_stage_mask;
    }
}

__attribute__((noinline)) static void qk_sched_run_list_stages_traced(qk_packet_context *c, uint32_t limit,
                                                                      qk_sched_cpu_stats *st)
{
    qk_sched_run_list_stages_tr<true>(c, limit, st);
}

void qk_sched_run_list_stages_st(qk_packet_context *c, uint32_t limit, qk_sched_cpu_stats *st)
{
    if (__builtin_expect(qk_sched_log_on(), 0))
        qk_sched_run_list_stages_traced(c, limit, st);
    else
        qk_sched_run_list_stages_tr<false>(c, limit, st);
}

void qk_sched_run_list_stages(qk_packet_context *ctx, uint32_t limit)
{
    qk_sched_run_list_stages_st(ctx, limit, qk_sched_stats_row(qk_platform_current_cpu()));
}

void qk_packet_setup_context(qk_packet_context *ctx, qk_platform_pkt_t pkt, uint32_t src_ltl)
{
    qk_packet_setup<qk_packet_calls>(ctx, pkt, src_ltl);
}

void qk_enqueue_packet_context_list(qk_packet_context *ctx)
{
    if (!ctx)
        return;
    qk_platform_pktlist_t own = qk_packet_own_list(ctx);
    ctx->pkt_list = own;
    qk_platform_pktlist_clear(own);
    ctx->list_word = 0;
    ctx->list_word2 = 0;
    ctx->list_count = 0;
    ctx->list_bytes = 0;
    if (ctx->platform_pkt) {
        qk_platform_pktlist_enqueue_inl(own, ctx->platform_pkt);
        ctx->list_count = 1;
        ctx->list_bytes = ctx->len;
    }
    bool active = ctx->stage_mask != 0;
    qk_ctx_list *l = active ? ctx->active_list : ctx->completion_list;
    if (!l) {
        QK_SCHED_LOG(0x01, "SCHED_NO_LIST %s Warning: no list", __func__);
        qk_sched_stats_inc(QK_SS_CTX_LISTS_UNAVAIL);
        qk_platform_pktlist_clear(own);
        if (ctx->platform_pkt)
            qk_platform_free_packet(ctx->platform_pkt);
        ctx->platform_pkt = nullptr;
        qk_free_packet(ctx);
        return;
    }
    if (qk_sched_log_on())
        qk_sched_log_add_list(active ? QK_EV_ADD_ACTIVE : QK_EV_ADD_COMPLETE, l, ctx);
    qk_ctx_list_append(l, ctx);
}

// The cache's held contexts refilled from the pool (a batch for this frame
// and the `rest` behind it) and one of them taken: null when the pool has
// none. Out of line, so that the cache's address need not outlive the
// refill's call on the taking's common path (the CPU is the cache's).
[[gnu::noinline, gnu::cold]] static qk_packet_context *qk_sched_ctx_refill_take(qk_ctx_cache_t *c, uint32_t rest)
{
    if (!qk_sched_ctx_refill((uint32_t)(c - qk_ctx_cache), rest + 1))
        return nullptr;
    return c->spill[--c->spill_count];
}

// A context for a new frame when the cache is empty: from the contexts the
// run holds, else from a batch taken from the pool (qk_sched_ctx_refill);
// initialised as qk_alloc_packet_context leaves it, but for the frame, which
// the caller attaches, and what qk_packet_context_defaults_taken leaves to
// the caller (the stage mask, the run lists, the source entry). A batch is
// enough for this frame and the `rest` behind it in the input. Null when the
// pool has none.
// Parsed: the basic parse follows, which writes the header defaults
// (qk_packet_context_defaults_taken_parsed).
template <bool Parsed>
static inline qk_packet_context *qk_sched_ctx_take(qk_ctx_cache_t *c, uint32_t rest)
{
    if (!c) {
        qk_packet_context *x = qk_alloc_packet_context();
        if (x)
            x->pkt_list = qk_packet_own_list(x);
        return x;
    }
    qk_packet_context *x;
    if (__builtin_expect(c->spill_count != 0, 1)) {
        x = c->spill[--c->spill_count];
    } else {
        x = qk_sched_ctx_refill_take(c, rest);
        if (!x)
            return nullptr;
    }
    qk_platform_pktlist_t own = qk_packet_own_list(x);
    qk_platform_pktlist_clear_inl(own);
    x->next = nullptr;
    x->pkt_list = own;
    if (Parsed)
        qk_packet_context_defaults_taken_parsed(x);
    else
        qk_packet_context_defaults_taken(x);
    return x;
}

// One scheduler run: the state that lives on the caller's stack.
struct qk_sched_run {
    uint32_t cpu;
    uint64_t start;
    qk_sched_cpu_stats *st;
    uint32_t src_ltl;
    uint32_t thread;
    bool trace;
    qk_ctx_list active;
    qk_ctx_list completion;
    qk_packet_context *spare;
    bool spare_copy_needed;
    // The first pass's last parsed frame took the common frame's decode
    // (false before the first, and for every frame of a port with a
    // pre-parse function or no stages, which the pass does not parse so).
    bool common;
};

static inline void qk_run_keep_spare(qk_sched_run *run, qk_packet_context *ctx, bool copy_needed)
{
    if (run->spare) {
        // Only one spare is kept; a second one goes back to the CPU's cache.
        qk_sched_cache_put(run->cpu, run->spare);
    }
    run->spare = ctx;
    run->spare_copy_needed = copy_needed;
}

// The first pass's spare, kept in the pass's own locals (the run's record
// gets it when the pass ends): qk_run_keep_spare for them.
static inline __attribute__((always_inline)) void qk_keep_spare(uint32_t cpu, qk_packet_context **spare,
                                                                bool *spare_copy, qk_packet_context *ctx,
                                                                bool copy_needed)
{
    if (*spare) {
        (*spare)->platform_pkt = nullptr;
        qk_sched_cache_put(cpu, *spare);
    }
    *spare = ctx;
    *spare_copy = copy_needed;
}

static inline bool qk_is_aipc_ltl(uint32_t ltl)
{
    return ltl >= 8 && ltl <= 10;
}

// Drops the whole input list (disabled scheduler, no source port).
static void qk_sched_free_list(qk_sched_run *run, qk_platform_pktlist_t list)
{
    if (run->trace)
        qk_sched_log_pktlist(QK_EV_EXIT, run->src_ltl, list);
    qk_platform_pktlist_free(list);
}

// The run's spare when a lone frame re-runs in its own context: released as
// qk_free_packet releases it, but held with the CPU's cache's taken
// contexts, which go back to the pool a batch at a time (at the latest when
// the run ends) rather than one by one.
static inline void qk_sched_spill_spare(uint32_t cpu, qk_packet_context *x)
{
    qk_ctx_reset_own_list<qk_packet_calls_inl>(x);
    qk_ctx_cache_t *c = qk_sched_cache_of(cpu);
    if (!c) {
        qk_free_packet(x);
        return;
    }
    qk_platform_free_offload_ctx(x);
    if (c->spill_count == QK_CTX_BATCH)
        qk_sched_cache_flush(cpu);
    c->spill[c->spill_count++] = x;
}

// Second pass: contexts that a stage parked on the active list.
static void qk_sched_active_pass(qk_sched_run *run, qk_platform_pktlist_t input)
{
    qk_sched_cpu_stats *st = run->st;
    qk_sched_copy_prefix settled{}, parked{};
    qk_packet_context *a;
    while ((a = qk_ctx_list_pop(&run->active)) != nullptr) {
        qk_sched_prefix_popped(&parked);
        if (run->trace)
            qk_sched_log_add_list(QK_EV_ACTIVE_LIST, &run->active, a);
        if (!a->pkt_list) {
            QK_SCHED_LOG(0x10, "Scheduler - NULL Active context pktlist");
            qk_free_packet(a);
            qk_ss_add(st, QK_SS_NULL_ACTIVE_LISTS, 1);
            continue;
        }
        if (a->flood_list) {
            qk_stat_add(&st->stage[QK_STAGE_STATS_LIST][QK_STAGE_FLOOD].calls, 1);
            int r = qk_stage_flood_listfunc()(a, &run->active);
            if (r < 0) {
                // Refused: the frames are still in the context's list.
                uint32_t n = qk_platform_pktlist_size(a->pkt_list);
                qk_platform_pktlist_free(a->pkt_list);
                qk_platform_pktlist_clear(a->pkt_list);
                qk_stat_add(&st->stage[QK_STAGE_STATS_LIST][QK_STAGE_FLOOD].drops, n);
            }
            if (r != 0)
                qk_sched_cache_put(run->cpu, a);
            continue;
        }
        // The tests only read, so the context's own flag, which most
        // contexts lack, goes first.
        if ((a->feature_flags & 0x100) && QK_KNOB(persistent) && !a->modified && run->cpu < QK_SCHED_MAX_CPUS &&
            !qk_static_active_contexts[run->cpu].ctx)
            qk_sched_make_persistent_active(run->cpu, a, run->start);

        a->mid_stage_mask &= QK_STAGE_MASK_VALID;
        if (a->mid_stage_mask) {
            uint32_t b = qk_lowest_bit(a->mid_stage_mask);
            a->mid_stage_mask &= ~(1ull << b);
            qk_mid_stage_fn mid = qk_stage_midfunc(b);
            if (mid) {
                qk_sched_run_list_stages_st(a, b, st);
                if (run->trace)
                    qk_sched_log_middle_stage(QK_EV_MIDDLE_STAGE, a, b, 0xFFFFFFFFu);
                qk_ss_add(st, QK_SS_MIDDLE_STAGE_CALLS, 1);
                qk_stat_add(&st->stage[QK_STAGE_STATS_MIDDLE][b].calls, 1);
                mid(a, &run->active);
                continue;
            }
            QK_SCHED_LOG(0x01, "SCHED_INVAL_STAGE midstage %d func not reg'd", b);
        }

        // A persistent active context that no frame of this run joined has
        // nothing to re-run.
        if (qk_platform_pktlist_is_empty_inl(a->pkt_list)) {
            qk_sched_cache_put(run->cpu, a);
            continue;
        }

        // Per-frame re-run of A's frames, A as the template.
        qk_platform_pktlist_append_inl(input, a->pkt_list);
        a->list_count = 0;
        a->list_bytes = 0;
        a->parsed_mask = a->match_mask;
        qk_platform_pkt_t f;
        while ((f = qk_platform_pktlist_dequeue_inl(input)) != nullptr) {
            qk_packet_context *d;
            if (!qk_platform_pktlist_is_empty_inl(input)) {
                if (run->spare) {
                    d = run->spare;
                    run->spare = nullptr;
                    run->spare_copy_needed = false;
                    qk_copy_packet_context(d, a);
                } else {
                    d = qk_alloc_and_copy_packet_context(a);
                    qk_ss_add(st, QK_SS_NEW_CONTEXTS, 1);
                    if (!d) {
                        qk_platform_free_packet(f);
                        continue;
                    }
                }
            } else {
                d = a;
                if (run->spare) {
                    qk_sched_spill_spare(run->cpu, run->spare);
                    run->spare = nullptr;
                }
                qk_ss_add(st, QK_SS_CONTEXTS_REUSED, 1);
            }
            qk_platform_pktlist_t own = qk_packet_own_list(d);
            d->pkt_list = own;
            qk_platform_pktlist_clear(own);
            d->list_count = 0;
            d->list_bytes = 0;
            d->list_word = 0;
            d->list_word2 = 0;
            // A copy's one frame, attached to it again, keeps the checked
            // mark that the copy took with its source's decode.
            uint32_t mark = d == a && f == a->platform_pkt && (a->flags & QK_PKT_FLAG_REPLICA) ? a->checked_len : 0;
            qk_packet_attach<qk_packet_calls_inl>(d, f);
            d->checked_len = mark;
            d->active_list = &run->active;
            d->completion_list = &run->completion;
            if (run->trace)
                qk_sched_log_packet(QK_EV_ACTIVE_PACKET, input, d);
            if (qk_sched_find_and_add_settled(d, &run->active, &run->completion, st, &settled, &parked)) {
                qk_run_keep_spare(run, d, true);
                continue;
            }
            qk_sched_run_stages_pend(d, st);
            if (!d->platform_pkt) {
                qk_ss_add(st, QK_SS_STAGE_LOST, 1);
                qk_run_keep_spare(run, d, true);
                continue;
            }
            qk_platform_pktlist_enqueue_inl(d->pkt_list, d->platform_pkt);
            d->list_count++;
            d->list_bytes += d->len;
            if (d->stage_mask == 0) {
                if (run->trace)
                    qk_sched_log_add_list(QK_EV_ADD_COMPLETE, &run->completion, d);
                qk_ctx_list_append(&run->completion, d);
                qk_ss_add(st, QK_SS_ADDED_COMPLETE, 1);
            } else {
                if (run->trace)
                    qk_sched_log_add_list(QK_EV_ADD_ACTIVE, &run->active, d);
                qk_ctx_list_append(&run->active, d);
                qk_ss_add(st, QK_SS_ADDED_ACTIVE, 1);
            }
        }
    }
    if (run->spare) {
        qk_sched_cache_put(run->cpu, run->spare);
        run->spare = nullptr;
    }
}

// Leaf mode: contexts to the same virtual port leave as one list.
static void qk_sched_leaf_merge(qk_sched_run *run)
{
    qk_packet_context *p = run->completion.head;
    if (!p)
        return;
    qk_packet_context **link = &p->next;
    qk_packet_context *c;
    while ((c = *link) != nullptr) {
        if (c->dest_ltl >= QK_LTL_FIRST_VETH && c->dest_ltl <= QK_LTL_LAST_VETH && !p->tag_needed &&
            !c->tag_needed && c->dest_ltl == p->dest_ltl && p->pkt_list) {
            if (c->pkt_list && !qk_platform_pktlist_is_empty_inl(c->pkt_list)) {
                qk_platform_pktlist_append_inl(p->pkt_list, c->pkt_list);
                p->list_count += c->list_count;
                p->list_bytes += c->list_bytes;
                *link = c->next;
                if (!c->next)
                    run->completion.tail = link;
                c->platform_pkt = nullptr;
                qk_sched_release_context_st(run->cpu, c, run->start);
                continue;
            }
            link = &c->next;
            continue;
        }
        p = c;
        link = &c->next;
    }
}

// Third pass: the list stages, once per context.
static void qk_sched_completion_pass(qk_sched_run *run)
{
    qk_sched_cpu_stats *st = run->st;
    qk_ctx_cache_t *cache = qk_sched_cache_of(run->cpu);
    qk_cpu_ctx_slot *slot = cache ? &qk_static_contexts[run->cpu] : nullptr;
    if (qk_sched_card_cp_type() == QK_CP_QWPA)
        qk_sched_leaf_merge(run);
    // The CPU and the run's start, read once: only a release off the
    // persistent slot's path takes them (a stage's call may write anything
    // the run's record holds as far as the compiler knows).
    const uint32_t cpu = run->cpu;
    const uint64_t start = run->start;
    qk_packet_context *c;
    qk_packet_context *last = nullptr;
    // The lists out, their frames and the longest, added as the pass ends.
    uint64_t lists = 0, frames = 0;
    uint32_t longest = 0;
    while ((c = qk_ctx_list_pop(&run->completion)) != nullptr) {
        if (run->trace)
            qk_sched_log_add_list(QK_EV_COMPLETE_LIST, &run->completion, c);
        uint32_t n = c->pkt_list ? qk_platform_pktlist_size_inl(c->pkt_list) : 0;
        if (n) {
            frames += n;
            longest = n > longest ? n : longest;
            lists++;
            // A drop decision's mark (its destination is 0 since).
            if (__builtin_expect(c->drop.stage != 0, 0))
                qk_sched_count_shared_drop(c, n, st);
            c->saved_list_mask = c->list_stage_mask;
            if (__builtin_expect(qk_sched_log_on(), 0))
                qk_sched_run_list_stages_traced(c, QK_MAX_STAGES, st);
            else
                qk_sched_run_list_stages_tr<false>(c, QK_MAX_STAGES, st);
        }
        if (c->active_list != &run->active)
            qk_ss_add(st, QK_SS_INVALID_ACTIVE, 1);
        if (c->completion_list != &run->completion)
            qk_ss_add(st, QK_SS_INVALID_COMPLETED, 1);
        qk_sched_release_pass(cache, slot, cpu, c, start, &last);
    }
    qk_sched_release_pass_end(cache, slot, cpu, start, last);
    if (lists) {
        if (run->thread == 0) {
            qk_ss_add(st, QK_SS_PKTS_OUT, frames);
            qk_stat_max(&st->slot[QK_SS_MAX_LIST_OUT], longest);
        }
        qk_ss_add(st, QK_SS_LISTS_OUT, lists);
    }
}

// The run's opening: the run's record, the input's counts, and the refusals
// of a missing list, a disabled scheduler and a source that is no forwarding
// port (the list freed). False: nothing more to do; else *port is the
// source's and *n the list's length.
static inline __attribute__((always_inline)) bool qk_sched_run_open(qk_sched_run *run, uint32_t src_ltl,
                                                                    qk_platform_pktlist_t list, uint32_t thread,
                                                                    qk_sched_port *port, uint32_t *n)
{
    run->cpu = qk_platform_current_cpu();
    run->start = qk_platform_cycle_counter();
    run->st = qk_sched_stats_row(run->cpu);
    run->src_ltl = src_ltl;
    run->thread = thread;
    run->trace = qk_sched_log_on();
    qk_ctx_list_init(&run->active);
    qk_ctx_list_init(&run->completion);
    run->spare = nullptr;
    run->spare_copy_needed = false;
    qk_sched_cpu_stats *st = run->st;

    qk_ss_add(st, QK_SS_LISTS_IN, 1);
    if (!list) {
        QK_SCHED_LOG(0x10, "scheduler received NULL packet list");
        qk_ss_add(st, QK_SS_NULL_LISTS_IN, 1);
        return false;
    }
    *n = qk_platform_pktlist_size_inl(list);
    if (run->trace)
        qk_sched_log_pktlist(QK_EV_ENTER, src_ltl, list);
    if (thread == 0) {
        qk_ss_add(st, QK_SS_PKTS_IN, *n);
        qk_stat_max(&st->slot[QK_SS_MAX_LIST_IN], *n);
    }
    if (!QK_KNOB(enabled)) {
        qk_ss_add(st, QK_SS_LISTS_DISABLED, 1);
        qk_sched_free_list(run, list);
        return false;
    }
    if (src_ltl >= QK_LTL_NUM_PORTS || !qk_port_reads.port_lookup(src_ltl, port) || !port->valid ||
        !(port->mode == 1 || port->cbl_state == 1)) {
        QK_SCHED_LOG(0x10, "SCHED_NO_PORT_ENTRY No port entry found for %d, packets %d", src_ltl, *n);
        __atomic_fetch_or(&st->slot[QK_SS_DROP_REASON], QK_DROP_REASON_NO_SRC_PORT, __ATOMIC_RELAXED);
        qk_ss_add(st, QK_SS_NO_SRC_PORT, 1);
        qk_sched_free_list(run, list);
        return false;
    }
    return true;
}

// The CPU's persistent context for the port, when it has one, joins the run
// first: an active one on the active list, a completed one on the completion
// list, where it is the quick match's first candidate (returned; none while
// the quick match is off).
static inline __attribute__((always_inline)) qk_packet_context *
qk_sched_run_persistent(qk_sched_run *run, qk_sched_port *port, bool quick)
{
    qk_packet_context *p = qk_sched_take_persistent(run->cpu, port, run->src_ltl, run->start, run->st);
    if (!p)
        return nullptr;
    p->src_ltl = run->src_ltl;
    qk_ctx_forget_entries(p);
    p->active_list = &run->active;
    p->completion_list = &run->completion;
    if (p->ctx_kind == QK_CTX_KIND_ACTIVE) {
        qk_ctx_list_append(&run->active, p);
        return nullptr;
    }
    qk_ctx_list_append(&run->completion, p);
    return quick ? p : nullptr;
}

// The first pass's context for frame f: the spare a frame of this pass left
// (set up for f by how it was left), else one of the CPU's cache, else one
// taken from the contexts the run holds or the pool (qk_sched_ctx_take).
// Null when there is none: f is freed. rest: the frames behind f in the
// input. *taken: a context of the cache or the pool set up without the
// header defaults, which the basic parse that follows (parse_next) writes.
static inline __attribute__((always_inline)) qk_packet_context *
qk_sched_input_context(qk_sched_run *run, qk_ctx_cache_t *cache, qk_packet_context **spare, bool spare_copy,
                       bool parse_next, qk_platform_pkt_t f, uint32_t rest, uint64_t *reused,
                       uint64_t *fresh, bool *taken)
{
    uint32_t src_ltl = run->src_ltl;
    qk_packet_context *ctx = *spare;
    if (ctx) {
        *spare = nullptr;
        if (spare_copy) {
            // Left by a frame that joined another context in this pass:
            // its own list was never used.
            if (parse_next) {
                qk_packet_setup_matched<qk_packet_calls_inl, true>(ctx, f, src_ltl);
            } else {
                qk_packet_setup_matched<qk_packet_calls_inl>(ctx, f, src_ltl);
            }
        } else {
            qk_init_packet_context(ctx);
            qk_packet_setup<qk_packet_calls_inl>(ctx, f, src_ltl);
        }
        // spare_copy is read only with a spare, which qk_keep_spare
        // sets with it.
        (*reused)++;
        return ctx;
    }
    ctx = cache && cache->count ? cache->ctx[--cache->count] : nullptr;
    if (ctx) {
        ctx->dest_ltl = 0;
    } else {
        ctx = parse_next ? qk_sched_ctx_take<true>(cache, rest) : qk_sched_ctx_take<false>(cache, rest);
        if (!ctx) {
            qk_platform_free_packet(f);
            return nullptr;
        }
    }
    if (parse_next)
        qk_packet_setup_clean<qk_packet_calls_inl, true>(ctx, f, src_ltl);
    else
        qk_packet_setup_clean<qk_packet_calls_inl>(ctx, f, src_ltl);
    *taken = parse_next;
    (*fresh)++;
    return ctx;
}

// A frame that came through its per-packet stages, into its context's list:
// an AIPC frame with no stages left runs its list stages at once (when the
// knob says so; true: the context is free again), another context with none
// left goes to the completion list (the quick match's next candidate),
// one with stages left to the active list. src_aipc: the run's source is an
// AIPC port.
static inline __attribute__((always_inline)) bool qk_sched_input_place(qk_sched_run *run, qk_packet_context *ctx,
                                                                       bool aipc_trace, bool quick, uint32_t n,
                                                                       qk_packet_context **candidate,
                                                                       uint64_t *completed, bool src_aipc)
{
    // The run's statistics row and source are read where they are used
    // (read ahead, they take two loads a frame for what seldom runs).
    qk_platform_pktlist_enqueue_inl(ctx->pkt_list, ctx->platform_pkt);
    ctx->list_count++;
    ctx->list_bytes += ctx->len;
    bool aipc = src_aipc || ctx->dest_ltl == 10;
    if (aipc_trace && aipc)
        QK_SCHED_LOG(0x10, "AIPC Packet src %d dest %d vlan %d length %d stages %lx inpackets %d", run->src_ltl,
                     ctx->dest_ltl, ctx->vlan, ctx->len, (unsigned long)ctx->stage_mask, n);
    if (ctx->stage_mask == 0) {
        if (aipc && QK_KNOB(aipc_immediate)) {
            qk_sched_run_list_stages_st(ctx, QK_MAX_STAGES, run->st);
            qk_ctx_reset_own_list<qk_packet_calls_inl>(ctx);
            return true;
        }
        if (run->trace)
            qk_sched_log_add_list(QK_EV_ADD_COMPLETE, &run->completion, ctx);
        qk_ctx_list_append(&run->completion, ctx);
        if (quick)
            *candidate = ctx;
        (*completed)++;
    } else {
        ctx->ctx_kind = QK_CTX_KIND_ACTIVE;
        if (run->trace)
            qk_sched_log_add_list(QK_EV_ADD_ACTIVE, &run->active, ctx);
        qk_ctx_list_append(&run->active, ctx);
        qk_ss_add(run->st, QK_SS_ADDED_ACTIVE, 1);
    }
    return false;
}

// The first pass's frames that follow a frame that took the common frame's
// decode into its context ctx (the pass's spare) and joined the completion
// list's last context c at once (the tail test), when that test writes
// nothing into ctx (qk_sched_repeatable), the run has no hint and the quick
// match tries no frame (candidate): each frame from the head of the chain
// *rest on with the same bytes as the one before, wherever the basic parse
// reads them, has its parse write the fields ctx holds
// (qk_packet_parse_basic_repeat), so the same test joins it to c, and it
// joins c in turn, ctx staying the spare. The number of frames joined.
[[gnu::noinline]] static uint64_t qk_sched_join_repeats(qk_sched_run *run, qk_platform_pktlist_t list,
                                                       const qk_sched_port *port, qk_packet_context *ctx,
                                                       const qk_packet_context *candidate, uint32_t run_hint,
                                                       qk_platform_pkt_t *rest)
{
    qk_packet_context *c = qk_ctx_list_last(&run->completion);
    if (!c || !c->pkt_list || qk_platform_pktlist_last_inl(c->pkt_list) != ctx->platform_pkt ||
        !qk_sched_repeatable(c) || run_hint != 0xFFFFFFFFu || (candidate && qk_quick_match_candidate(candidate)))
        return 0;
    uint64_t n = 0;
    qk_platform_pkt_t f;
    while ((f = *rest) != nullptr && QK_KNOB(grouping) && qk_packet_parse_basic_repeat(ctx, f, run->src_ltl, port)) {
        qk_platform_pkt_chain_pop_inl(rest);
        if (run->trace)
            qk_sched_log_packet(QK_EV_PACKET, list, ctx);
        qk_sched_join<true>(ctx, c, QK_EV_MATCH_COMPL);
        n++;
    }
    return n;
}

// First pass: every frame of the input list gets a context, its pre-parse
// and basic parse, and either joins a context of the run with the same
// decision or runs its per-packet stages. The spare (a context a frame
// left free) stays in the pass's locals and goes to the run's record at
// the end.
static inline __attribute__((always_inline)) void qk_sched_input_pass(qk_sched_run *run, qk_platform_pktlist_t list,
                                                                      qk_sched_port *port, uint32_t n,
                                                                      uint32_t vlan_hint)
{
    qk_sched_cpu_stats *st = run->st;
    uint32_t src_ltl = run->src_ltl;
    uint32_t thread = run->thread;
    uint32_t control = src_ltl >= 9 && src_ltl <= 15;
    const bool src_aipc = qk_is_aipc_ltl(src_ltl);

    // The quick match's candidate: the last context completed in this pass,
    // none while the quick match is off.
    bool quick = QK_KNOB(quick_match) != 0;
    qk_packet_context *candidate = !control && thread == 0 ? qk_sched_run_persistent(run, port, quick) : nullptr;

    // The CPU's context cache (qk_sched_cache_get), none on a CPU beyond them.
    qk_ctx_cache_t *cache = run->cpu < QK_SCHED_MAX_CPUS ? &qk_ctx_cache[run->cpu] : nullptr;
    bool aipc_trace = QK_KNOB(aipc_trace) != 0;
    qk_packet_context *spare = nullptr;
    bool spare_copy = false;
    const int32_t common_vlan = qk_parse_port_common_vlan(port);
    // Every frame of the run takes the basic parse straight after its
    // context's set-up: the spare's set-up leaves to the parse what the parse
    // writes first (the other set-ups leave those fields as the parse's fresh
    // form finds them).
    const bool parse_next = !port->pre_parse_fn && port->stage_mask != 0;
    const bool hint_given = thread != 0 || vlan_hint != 0;
    const uint32_t run_hint = hint_given ? vlan_hint : 0xFFFFFFFFu;
    // The pass's re-used and new contexts, joins at the completion list's
    // tail and contexts added to it, counted when it ends.
    uint64_t reused = 0, fresh = 0, tail_joins = 0, completed = 0;
    qk_sched_head_filter head_filter;
    qk_sched_head_refine head_refine;
    qk_sched_head_filter_init(&head_filter, &head_refine, &run->completion);
    // The source's entry, which every context of the pass starts with (its
    // valid flag is read at each use); none without it.
    qk_port_entry_t *src_entry = qk_get_ltl_port_entry(src_ltl);
    const uint64_t src_entry_key = src_entry ? (uint64_t)src_ltl + 1 : 0;
    // Both as one 16-byte store a context.
    static_assert(offsetof(qk_packet_context, src_entry_key) == offsetof(qk_packet_context, src_entry) + 8);
    typedef uint64_t qk_v2u64 __attribute__((vector_size(16)));
    const qk_v2u64 src_pair = {(uint64_t)(uintptr_t)src_entry, src_entry_key};
    run->common = false;
    // The input list's frames, taken whole and out one by one (nothing reads
    // the list during the pass).
    qk_platform_pkt_t rest = qk_platform_pktlist_take_chain_inl(list);
    qk_platform_pkt_t f;
    // The frames left in the chain: the list's count, less each one out.
    uint32_t left = n;
    while ((f = qk_platform_pkt_chain_pop_inl(&rest)) != nullptr) {
        left--;
        // The run's tag, or the one the quick match took from the metadata.
        uint32_t hint = run_hint;
        if (candidate && qk_quick_match_candidate(candidate)) {
            uint32_t tag = 0xFFFFFFFFu;
            if (qk_quick_match(f, candidate, port, &tag, st))
                continue;
            if (!hint_given)
                hint = tag;
        }

        bool taken = false;
        qk_packet_context *ctx = qk_sched_input_context(run, cache, &spare, spare_copy, parse_next, f, left, &reused,
                                                        &fresh, &taken);
        if (!ctx)
            continue;
        ctx->stage_mask = port->stage_mask;
        ctx->active_list = &run->active;
        ctx->completion_list = &run->completion;
        ctx->vxlan_pass = thread;
        memcpy(&ctx->src_entry, &src_pair, 16);

        if (port->pre_parse_fn) {
            if (port->pre_parse_fn(ctx) != 0) {
                if (ctx->platform_pkt)
                    qk_platform_free_packet(ctx->platform_pkt);
                ctx->platform_pkt = nullptr;
                qk_keep_spare(run->cpu, &spare, &spare_copy, ctx, false);
                continue;
            }
            hint = ctx->vlan;
        }
        bool parsed = ctx->stage_mask != 0;
        // Without a pre-parse function a parsed frame's context comes from
        // one of the set-ups above, as the parse's fresh form takes it.
        if (parsed &&
            (port->pre_parse_fn ? qk_packet_parse_basic_port(ctx, port, control, hint, common_vlan)
                                : qk_packet_parse_basic_fresh(ctx, port, control, hint, common_vlan, &run->common, taken))) {
            if (ctx->platform_pkt)
                qk_platform_free_packet(ctx->platform_pkt);
            ctx->platform_pkt = nullptr;
            qk_keep_spare(run->cpu, &spare, &spare_copy, ctx, false);
            continue;
        }
        if (run->trace)
            qk_sched_log_packet(QK_EV_PACKET, list, ctx);
        // A context whose frame joined another keeps naming the frame until
        // the spare's next set-up, or the pass's end, clears it.
        if (qk_sched_find_and_add_inl<true>(ctx, &run->active, &run->completion, st, &tail_joins,
                                                      &head_filter, &head_refine)) {
            qk_keep_spare(run->cpu, &spare, &spare_copy, ctx, true);
            if (run->common) {
                uint64_t k = qk_sched_join_repeats(run, list, port, ctx, candidate, run_hint, &rest);
                left -= (uint32_t)k;
                reused += k;
                tail_joins += k;
            }
            continue;
        }
        // The frame the basic parse checked (the Ingress check need not
        // decode it again), marked when it took the common frame's decode
        // (which the parse wrote then); none when the parse did not run.
        if (!run->common)
            ctx->checked_len = parsed ? ctx->len : 0;
        if (__builtin_expect(qk_sched_log_on(), 0))
            qk_sched_run_stages_traced(ctx, st);
        else
            qk_sched_run_stages_tr<false>(ctx, st);
        if (!ctx->platform_pkt) {
            qk_ss_add(st, QK_SS_STAGE_LOST, 1);
            qk_keep_spare(run->cpu, &spare, &spare_copy, ctx, false);
            continue;
        }
        if (qk_sched_input_place(run, ctx, aipc_trace, quick, n, &candidate, &completed, src_aipc))
            qk_keep_spare(run->cpu, &spare, &spare_copy, ctx, false);
    }
    if (spare)
        spare->platform_pkt = nullptr;
    run->spare = spare;
    run->spare_copy_needed = spare_copy;
    if (reused)
        qk_ss_add(st, QK_SS_CONTEXTS_REUSED, reused);
    if (fresh)
        qk_ss_add(st, QK_SS_NEW_CONTEXTS, fresh);
    if (completed)
        qk_ss_add(st, QK_SS_ADDED_COMPLETE, completed);
    if (tail_joins)
        qk_ss_add(st, QK_SS_COMPL_TAIL_MATCH, tail_joins);
}

// The run's end: the cache's spill back to the pool, the run's cycles, the
// trace's exit record.
static inline __attribute__((always_inline)) void qk_sched_run_close(qk_sched_run *run, qk_platform_pktlist_t list)
{
    qk_sched_cache_flush(run->cpu);
    if (run->st->pend_mask)
        qk_sched_stage_calls_flush(run->st);
    uint64_t end = qk_platform_cycle_counter();
    if (end > run->start) {
        qk_ss_add(run->st, QK_SS_TOTAL_CYCLES, end - run->start);
        qk_stat_max(&run->st->slot[QK_SS_MAX_CYCLES], end - run->start);
    }
    if (run->trace)
        qk_sched_log_pktlist(QK_EV_EXIT, run->src_ltl, list);
}

static void qk_sched_packet_list_run(uint32_t src_ltl, qk_platform_pktlist_t list, uint32_t thread,
                                     uint32_t vlan_hint)
{
    qk_sched_run run;
    qk_sched_port port{};
    uint32_t n = 0;
    if (!qk_sched_run_open(&run, src_ltl, list, thread, &port, &n))
        return;
    qk_sched_input_pass(&run, list, &port, n, vlan_hint);
    // A list stage may enqueue a context that still has per-packet stages to
    // run; such contexts go round the second pass again.
    do {
        qk_sched_active_pass(&run, list);
        qk_sched_completion_pass(&run);
    } while (run.active.head);
    qk_sched_run_close(&run, list);
}

// A run is one reader section of the deferred free: what the port and
// feature tables retire while it reads them stays until it has ended. The
// Layer2 stage's destination memo lives from the run's opening to its end.
QK_EXPORT void qk_sched_packet_list(uint32_t src_ltl, qk_platform_pktlist_t list, uint32_t thread, uint32_t vlan_hint)
{
    qk_dp_read_begin();
    qk_platform_uptime_hold();
    bridge_rtmemo_run_open();
    qk_sched_packet_list_run(src_ltl, list, thread, vlan_hint);
    bridge_rtmemo_run_close();
    qk_platform_uptime_release();
    qk_dp_read_end();
}
