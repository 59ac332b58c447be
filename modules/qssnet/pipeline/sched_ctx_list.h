// A run's lists of contexts: the last context of a list, the pop of its
// first, and a context's reset to its own emptied list.
#pragma once
#include <cstddef>

#include "pipeline/qk_packet.h"
#include "pipeline/qk_packet_attach.h"
#include "platform/qk_platform_pktlist.h"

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

// Empties a context's own list: frames still in it were taken over by
// nobody and are released, so none is forgotten. P: the packet calls of
// qk_packet_attach.h.
template <class P = qk_packet_calls>
inline void qk_ctx_free_own_frames(qk_packet_context *ctx)
{
    qk_platform_pktlist_t own = qk_packet_own_list(ctx);
    if (!P::list_empty(own)) {
        qk_platform_pktlist_free(own);
        qk_platform_pktlist_clear(own);
    }
}

// Points a context at its own emptied list (qk_ctx_free_own_frames), with no
// frame or header.
template <class P = qk_packet_calls>
inline void qk_ctx_reset_own_list(qk_packet_context *ctx)
{
    qk_ctx_free_own_frames<P>(ctx);
    qk_platform_pktlist_t own = qk_packet_own_list(ctx);
    ctx->pkt_list = own;
    ctx->platform_pkt = nullptr;
    ctx->h.raw = nullptr;
    ctx->nh.raw = nullptr;
}
