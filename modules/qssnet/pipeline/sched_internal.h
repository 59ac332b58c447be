// Scheduler internals shared by the list scheduler and context grouping: the
// variants that take the statistics row of the run's CPU.
#pragma once
#include <cstddef>

#include "qk_sched.h"

static_assert(offsetof(qk_packet_context, next) == 0, "a list's last link is the last context");

// The last context of a run list, or null when the list is empty.
inline qk_packet_context *qk_ctx_list_last(qk_ctx_list *l)
{
    return l->tail == &l->head ? nullptr : reinterpret_cast<qk_packet_context *>(l->tail);
}

inline qk_packet_context *qk_ctx_list_pop(qk_ctx_list *l)
{
    qk_packet_context *c = l->head;
    if (c) {
        l->head = c->next;
        if (!l->head)
            l->tail = &l->head;
        c->next = nullptr;
    }
    return c;
}

void qk_sched_run_stages_st(qk_packet_context *ctx, qk_sched_cpu_stats *st);
void qk_sched_run_list_stages_st(qk_packet_context *ctx, uint32_t limit, qk_sched_cpu_stats *st);
int qk_sched_find_and_add_st(qk_packet_context *n, qk_ctx_list *active, qk_ctx_list *completion,
                             qk_sched_cpu_stats *st);
void qk_sched_release_context_st(uint32_t cpu, qk_packet_context *ctx, uint64_t time);

// Points a context at its own emptied list. Frames still in that list were
// taken over by nobody and are released, so none is forgotten.
inline void qk_ctx_reset_own_list(qk_packet_context *ctx)
{
    qk_platform_pktlist_t own = qk_packet_own_list(ctx);
    if (!qk_platform_pktlist_is_empty(own)) {
        qk_platform_pktlist_free(own);
        qk_platform_pktlist_clear(own);
    }
    ctx->pkt_list = own;
    ctx->platform_pkt = nullptr;
    ctx->h.raw = nullptr;
    ctx->nh.raw = nullptr;
}
