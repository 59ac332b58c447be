// SPAN on the frame path: the copies of the frames a session's source ports
// and VLANs receive (the Ingress stage's call, and stage 4 "Ingress SPAN" in
// leaf mode) or send (the Egress stage's call), through the session's VLAN
// filter, to its destination list from the SPAN port (LTL 3), or to the
// ERSPAN encapsulation.
#include <hsw/qvs_trq.h>

#include "ltl/qk_pixmtable.h"
#include "monitor/qk_erspan.h"
#include "monitor/qk_monitor.h"
#include "monitor/qk_span.h"
#include "monitor/qk_span_log.h"
#include "pipeline/packet_replicate.h"
#include "pipeline/qk_packet.h"
#include "pipeline/qk_port_stage_inline.h"
#include "pipeline/qk_sched.h"
#include "pipeline/qk_stage.h"
#include "pipeline/sched_packet.h"
#include "pipeline/stage_ingress.h"
#include "porttable/qk_porttable.h"

namespace {

// Stage masks of a local copy: Ingress, Flood and Egress (the list stage
// Egress) in packet-list mode; Ingress and Flood per packet.
constexpr uint64_t COPY_STAGES_LIST = 0x10000800008ull;
constexpr uint64_t COPY_LIST_STAGES = 0x10000000000ull;
constexpr uint64_t COPY_STAGES_PACKET = 0x800008ull;
// The frame's flags: the duplicate check's mark and the Flood stage's.
constexpr uint16_t FLAG_DUPLICATE = 0x4, FLAG_FLOODED = 0x8;

enum dir_t { RX, TX };

uint32_t ld(const uint32_t &w)
{
    return __atomic_load_n(&w, __ATOMIC_ACQUIRE);
}

template <dir_t dir>
void local_copy(qk_packet_context *ctx, qk_span_session *s)
{
    uint32_t list = ld(s->dest_lltl);
    if (list == 0 || qk_pixm_count_list_entry(list, 0) <= 0) {
        QK_SPAN_LOG(QKDEBUG_DEBUG, "(%s) dest_ltl is QK_LTL_DROP_INDEX for hw_ssn_id %d.", __func__, (int)s->ssn_id);
        return;
    }
    // The receive direction's copy is made at the frame's Ingress, before its
    // parse and check, which the copy's Ingress in the list scheduler makes
    // again.
    const bool lists = __atomic_load_n(&qvs_do_packet_list, __ATOMIC_RELAXED) != 0;
    qk_packet_context *copy = lists && dir == RX && qk_port_ingress_parses_both(QK_SPAN_LTL)
                                  ? qk_replicate_packet_at_ingress(ctx)
                                  : qk_replicate_packet(ctx, 0);
    if (!copy) {
        QK_SPAN_LOG(QKDEBUG_DEBUG, dir == RX ? "qk_span_ingress: Can't clone packet." : "qk_span_egress: Can't clone packet.");
        return;
    }
    ctx->modified = 1;
    copy->flags &= (uint16_t)~FLAG_DUPLICATE;
    if (dir == TX && (ctx->flags & FLAG_FLOODED))
        copy->flags |= FLAG_FLOODED;
    copy->src_ltl = QK_SPAN_LTL;
    copy->orig_src_ltl = 0;
    copy->dest_ltl = list;
    copy->seg = 0;
    copy->encap_id = 0;
    if (copy->vlan == 0)
        copy->vlan = 1;
    if (lists) {
        QK_SPAN_LOG(QKDEBUG_DEBUG, dir == RX ? "Scheduling the NEW way (ingress/clone)..."
                                             : "Scheduling the NEW way (egress/clone)...");
        copy->stage_mask = COPY_STAGES_LIST;
        copy->list_stage_mask = COPY_LIST_STAGES;
        qk_enqueue_packet_context_list(copy);
    } else {
        QK_SPAN_LOG(QKDEBUG_DEBUG, dir == RX ? "Scheduling the old way (ingress/clone)..."
                                             : "Scheduling the old way (egress/clone)...");
        copy->stage_mask = COPY_STAGES_PACKET;
        qk_datapath_sched(copy);
    }
}

template <dir_t dir>
void erspan_copy(qk_packet_context *ctx, qk_span_session *s)
{
    if (__atomic_load_n(&dp_ipAddr, __ATOMIC_RELAXED) == 0) {
        QK_SPAN_LOG(QKDEBUG_DEBUG, "ERROR: DP IP is not set.");
        return;
    }
    // The encapsulation copies what fits under the session's MTU into a new
    // packet before the frame goes on, so the copy shares the frame until
    // then: one allocation and one copy of the bytes per ERSPAN frame.
    qk_packet_context *copy = qk_replicate_packet_shared(ctx);
    if (!copy) {
        QK_SPAN_LOG(QKDEBUG_DEBUG, dir == RX ? "qk_span_ingress: Can't replicate packet."
                                             : "qk_span_egress: Can't replicate packet.");
        return;
    }
    ctx->modified = 1;
    if (dir == RX)
        copy->dest_ltl = 0;
    copy->flags &= (uint16_t)~FLAG_DUPLICATE;
    copy->orig_src_ltl = 0;
    copy->span_ssn_id = (uint8_t)s->ssn_id;
    QK_SPAN_LOG(QKDEBUG_DEBUG, "(%s) Sending ERSPAN packet.", __func__);
    qk_erspan_encap_ssn(copy, ctx, dir == RX ? 1 : 2, s);
}

// One session's copy (each direction has its own instance of the copy's
// steps, and of the mirror below, which test the direction at compile time).
template <dir_t dir>
void one_copy(qk_packet_context *ctx, qk_span_session *s)
{
    uint32_t type = ld(s->ssn_type);
    if (type == QK_SPAN_TYPE_LOCAL)
        local_copy<dir>(ctx, s);
    else if (type == QK_SPAN_TYPE_ERSPAN)
        erspan_copy<dir>(ctx, s);
}

// The copies of one frame for one direction: the port's slots, then the
// sessions of the frame's VLAN that the slots did not serve. In line in each
// caller, with the walk of the four slots unrolled: most frames find one
// slot or none.
template <dir_t dir>
[[gnu::always_inline]] inline void mirror(qk_packet_context *ctx, qk_port_entry_t *port)
{
    const uint32_t want = dir == RX ? QK_SPAN_DIR_RX : QK_SPAN_DIR_TX;
    uint32_t vlan = ctx->vlan;
    uint32_t served[QK_SPAN_SLOTS];
    uint32_t n_served = 0;
#pragma GCC unroll 4
    for (uint32_t i = 0; i < QK_SPAN_SLOTS; i++) {
        if (!(ld(port->span_session_dir[i]) & want))
            continue;
        uint32_t id = ld(port->span_session_id[i]);
        qk_span_session *s = qk_span_get_session(id);
        if (!s) {
            QK_SPAN_LOG(QKDEBUG_DEBUG, "No such session exists %d", (int)id);
            continue;
        }
        if (!qk_span_filter_passes(s, vlan)) {
            QK_SPAN_LOG(QKDEBUG_DEBUG, "(%s) filtering out packet for hw_ssn_id %d.", __func__, (int)id);
            continue;
        }
        QK_SPAN_LOG(QKDEBUG_DEBUG, "(%s) dest_ltl is %d for hw_ssn_id %d.", __func__, (int)ld(s->dest_lltl), (int)id);
        dir == RX ? qk_span_ssn_ingress(ctx, port, s) : qk_span_ssn_egress(ctx, port, s);
        served[n_served++] = id;
    }
    // The port's mark says whether any VLAN is a SPAN source: mostly none,
    // and then the VLAN map holds no list for the frame's VLAN either.
    qk_int32_list_t *l =
        __atomic_load_n(&port->span_vlan_src, __ATOMIC_ACQUIRE) ? qk_span_get_vlan_ssns(vlan) : nullptr;
    if (!l) {
        QK_SPAN_LOG(QKDEBUG_DEBUG, "%s: No vlan(%d) span ssn in hashtable", __func__, (int)vlan);
        return;
    }
    // Session 0 first: the walk of the list starts above it.
    bool first = true;
    for (uint32_t id = 0; first || id; id = qk_int32_list_find_next(l, id)) {
        bool zero = first;
        first = false;
        if (zero && !qk_int32_list_find(l, 0))
            continue;
        bool done = false;
        for (uint32_t k = 0; k < n_served; k++)
            done |= served[k] == id;
        if (done)
            continue;
        qk_span_session *s = qk_span_get_session(id);
        if (!s) {
            QK_SPAN_LOG(QKDEBUG_DEBUG, "No such session exists %d", (int)id);
            continue;
        }
        if (!qk_span_filter_passes(s, vlan)) {
            QK_SPAN_LOG(QKDEBUG_DEBUG, "(%s) filtering out packet for hw_ssn_id %d.", __func__, (int)id);
            continue;
        }
        if (qk_is_vlan_span_ssn_src(ld(dir == RX ? s->src_rx_vlan : s->src_tx_vlan), vlan))
            dir == RX ? qk_span_ssn_ingress(ctx, port, s) : qk_span_ssn_egress(ctx, port, s);
    }
}

bool skip_ingress(qk_packet_context *ctx)
{
    if (!(ctx->flags & QK_PKT_FLAG_SKIP_INGRESS_SPAN))
        return false;
    ctx->flags &= (uint16_t)~QK_PKT_FLAG_SKIP_INGRESS_SPAN;
    QK_SPAN_LOG(QKDEBUG_DEBUG, "Skip Ingress span for ltl %d", (int)ctx->src_ltl);
    return true;
}

}  // namespace

void qk_span_ssn_ingress(qk_packet_context *ctx, qk_port_entry_t *, qk_span_session *s)
{
    one_copy<RX>(ctx, s);
}

void qk_span_ssn_egress(qk_packet_context *ctx, qk_port_entry_t *, qk_span_session *s)
{
    one_copy<TX>(ctx, s);
}

void qk_span_ingress(qk_packet_context *ctx, qk_port_entry_t *entry)
{
    qk_span_ingress_internal(ctx, entry);
}

void qk_span_ingress_internal(qk_packet_context *ctx, qk_port_entry_t *entry)
{
    if (skip_ingress(ctx))
        return;
    QK_SPAN_LOG(QKDEBUG_DEBUG, "Ingress span, for if_index: %8.8x, VLAN: %d SVLAN: %d", (unsigned)entry->if_index,
                (int)ctx->vlan, (int)ctx->svlan);
    mirror<RX>(ctx, entry);
    QK_SPAN_LOG(QKDEBUG_DEBUG, "%s:done", __func__);
}

void qk_span_egress(qk_packet_context *ctx, qk_port_entry_t *entry)
{
    QK_SPAN_LOG(QKDEBUG_DEBUG, "Egress span, for if_index: %8.8x, VLAN: %d SVLAN: %d", (unsigned)entry->if_index,
                (int)ctx->vlan, (int)ctx->svlan);
    mirror<TX>(ctx, entry);
    QK_SPAN_LOG(QKDEBUG_DEBUG, "%s:done", __func__);
}

uint32_t qk_qwpa_span_ingress(qk_packet_context *ctx)
{
    if (skip_ingress(ctx))
        return QK_STAGE_CONTINUE;
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ctx->src_ltl);
    if (!e) {
        QK_SPAN_LOG(QKDEBUG_ERROR, "%s:port_entry invalid", __func__);
        return QK_STAGE_CONTINUE;
    }
    if (__atomic_load_n(&e->is_span_dest, __ATOMIC_RELAXED) && ctx->src_ltl != QK_SPAN_LTL) {
        QK_SPAN_LOG(QKDEBUG_DEBUG, "%s:Regular traffic on span dest ltl %d", __func__, (int)ctx->src_ltl);
        ctx->dest_ltl = 0;
        qk_port_count_rx_drop(ctx, e);
        return QK_STAGE_DROP;
    }
    QK_SPAN_LOG(QKDEBUG_DEBUG, "Ingress span, for if_index: %8.8x, ltl %d, VLAN: %d SVLAN: %d", (unsigned)e->if_index,
                (int)ctx->src_ltl, (int)ctx->vlan, (int)ctx->svlan);
    mirror<RX>(ctx, e);
    return QK_STAGE_CONTINUE;
}

uint32_t qk_is_vlan_span_src(uint32_t vlan)
{
    if (!__atomic_load_n(&vlan_span_ssns, __ATOMIC_ACQUIRE)) {
        QK_SPAN_LOG(QKDEBUG_DEBUG, "vlan_span_ssns hashtable is NULL");
        return 0;
    }
    return qk_span_get_vlan_ssns(vlan) ? 1 : 0;
}

uint32_t qk_span_stage_register(void)
{
    return qk_sched_register_stage(QK_STAGE_INGRESS_SPAN, "Ingress SPAN", qk_qwpa_span_ingress, nullptr, nullptr);
}

void qk_span_stage_deregister(void)
{
    qk_sched_deregister_stage(QK_STAGE_INGRESS_SPAN, qk_qwpa_span_ingress, nullptr, nullptr);
}
