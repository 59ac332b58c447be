// The vzone redirect stages: stage 15 sends what a member sends out of its
// vzone to the vzone's inside port, stage 22 what enters a vzone to its
// outside port; the Ingress stage's hooks that turn them on and find the
// actual source of a frame a service VM sends, and the tests of a vzone's
// and a port's state. They read the records and port entries without a
// lock.
#include <cstring>

#include <hsw/qkdebug_level.h>

#include "bridge/qk_bd.h"
#include "bridge/qk_mac_table.h"
#include "bridge/qk_port_mode.h"
#include "channel/qk_pc_hash.h"
#include "pipeline/qk_fwd_features.h"
#include "pipeline/qk_hdr.h"
#include "pipeline/qk_port_stage_inline.h"
#include "pipeline/qk_stage.h"
#include "porttable/qk_port_entry.h"
#include "porttable/qk_porttable.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "service/qk_service.h"
#include "switch/qk_sched_slots.h"
#include "uplink/qk_inband.h"

#define VSIM_LOG(level, ...) QK_LOG(qk_debug_print_qkvsim, (level), __VA_ARGS__)
#define VSIM_TRACE(...) VSIM_LOG(QKDEBUG_DEBUG, __VA_ARGS__)

namespace {

constexpr uint32_t STAGE_SRC = 15, STAGE_DST = 22;
constexpr uint64_t BIT_SRC = 1ull << STAGE_SRC, BIT_DST = 1ull << STAGE_DST;
constexpr uint32_t MD_FIRST = 1048, MD_LAST = 24063;
constexpr uint16_t SNAP_PROTO_CTL = 0x0120, SNAP_PROTO_CTL2 = 0x0132, L3_CTL_PORT = 4785;
constexpr uint32_t MAX_BD = 9300;
// Scheduler slot "Actual src ltl not available".
constexpr uint32_t SS_ACT_SRC_UNAVAIL = 56;

qk_port_entry_t *port_of(uint32_t ltl)
{
    return ltl < QK_PORT_TABLE_ENTRIES ? qk_get_ltl_port_entry_valid(ltl) : nullptr;
}

// Control traffic never redirected: the switch's own SNAP frames, the
// control tunnel's UDP port, frames from the in-band MAC.
bool control_frame(qk_packet_context *ctx)
{
    if (ctx->encap_type == QK_ENCAP_SNAP_OWN && (ctx->ethertype == SNAP_PROTO_CTL || ctx->ethertype == SNAP_PROTO_CTL2))
        return true;
    if (ctx->rx_type == QK_RX_IPV4 && qk_packet_require_fields(ctx, QK_HF_IP_PROTO) >= 0 && ctx->ip_proto == 17 &&
        qk_packet_require_fields(ctx, QK_HF_L4_DPORT) >= 0 && ctx->l4_dport == L3_CTL_PORT)
        return true;
    uint8_t inb[6];
    return qk_get_inb_mac(0, inb) == 0 && memcmp(inb, ctx->sa, 6) == 0;
}

// The common checks: 1 drop, 0 pass, 2 go on with S and D set.
uint32_t common(qk_packet_context *ctx, const char *tag, qk_port_entry_t **src, uint32_t *s, uint32_t *d)
{
    if (control_frame(ctx))
        return 0;
    qk_port_entry_t *e = port_of(ctx->src_ltl);
    if (!e) {
        VSIM_TRACE("%s: src port entry is NULL", tag);
        return 0;
    }
    *src = e;
    *s = qk_port_ld(e->vzone_id);
    uint32_t dest = ctx->dest_ltl;
    if (dest < MD_FIRST) {
        qk_port_entry_t *de = port_of(dest);
        if (!de) {
            VSIM_TRACE("%s: src ltl %d dst ltl %d dst port entry is NULL", tag, (int)ctx->src_ltl, (int)dest);
            return 0;
        }
        *d = qk_port_ld(de->vzone_id);
    } else if (dest <= MD_LAST) {
        *d = QK_VZONE_MULTI_DEST;
    } else {
        VSIM_TRACE("%s: src ltl %d dst ltl %d dst port entry is NULL", tag, (int)ctx->src_ltl, (int)dest);
        return 0;
    }
    return 2;
}

bool pinning_fails(qk_packet_context *ctx)
{
    if (ctx->orig_src_ltl == 0 || !(ctx->flags & QK_PKT_FLAG_SUBGRP_CHECK))
        return false;
    if (qk_check_iscsi_dqk_hm_pinning(ctx->orig_src_ltl, ctx->dest_ltl) == 1) {
        VSIM_TRACE("%s: pinning check failed", __func__);
        return true;
    }
    return false;
}

}  // namespace

void qk_vsim_turn_on_stages(qk_packet_context *ctx)
{
    if (!ctx)
        return;
    qk_port_entry_t *e = port_of(ctx->src_ltl);
    if (!e)
        return;
    switch (qk_port_ld(e->vzone_port_type)) {
    case QK_VZONE_PORT_OUTSIDE:
        ctx->stage_mask |= BIT_DST;
        break;
    case QK_VZONE_PORT_REGULAR:
        ctx->stage_mask |= BIT_SRC | BIT_DST;
        break;
    default:
        break;
    }
}

void qk_vsim_set_actual_src_ltl(qk_packet_context *ctx)
{
    qk_port_entry_t *e = port_of(ctx->src_ltl);
    if (!e) {
        VSIM_TRACE("qkvsim: src port entry is NULL");
        return;
    }
    if (qk_port_ld(e->vzone_port_type) == QK_VZONE_PORT_REGULAR)
        return;
    const uint32_t bd = ctx->bd;
    qk_bd *bdp = bd < MAX_BD && bd < QK_MAX_HWBDS && qk_bd_table ? &qk_bd_table[bd] : nullptr;
    if (!bdp || __atomic_load_n(&bdp->valid, __ATOMIC_ACQUIRE) == 0) {
        VSIM_TRACE("qkvsim: unable to get bt ft lock dropping, bd not valid");
        qk_sched_stats_inc(SS_ACT_SRC_UNAVAIL);
        return;
    }
    // A domain being set up (valid byte other than 1) has no MAC table to
    // ask yet: the frame floods from the domain.
    qk_spin_lock(&bdp->ft_lock);
    const uint8_t valid = __atomic_load_n(&bdp->valid, __ATOMIC_ACQUIRE);
    if (valid == 1) {
        ctx->act_src_ltl = bridge_rtlookup(&ft, ctx->sa, bd);
        if (ctx->act_src_ltl == 0)
            qk_sched_stats_inc(SS_ACT_SRC_UNAVAIL);
    } else if (valid != 0) {
        ctx->act_src_ltl = MD_FIRST + bd;
    }
    qk_spin_unlock(&bdp->ft_lock);
}

qk_stage_result qk_vsim_src_redirect_stage(qk_packet_context *ctx)
{
    if (!ctx) {
        VSIM_TRACE("qkvsimsrc: VSIM dropping packet");
        return QK_STAGE_DROP;
    }
    qk_port_entry_t *src = nullptr;
    uint32_t s = 0, d = 0;
    uint32_t r = common(ctx, "qkvsimsrc", &src, &s, &d);
    if (r != 2)
        return r == 1 ? QK_STAGE_DROP : QK_STAGE_CONTINUE;
    VSIM_TRACE("qkvsimsrc: dest_vzone_id %d source_vzone_id %d src ltl %d dest ltl %d", (int)d, (int)s,
               (int)ctx->src_ltl, (int)ctx->dest_ltl);
    if (d == s || qk_port_ld(src->vzone_port_type) != QK_VZONE_PORT_REGULAR || d == QK_VZONE_MULTI_DEST || s == 0)
        return QK_STAGE_CONTINUE;
    if (d > QK_VZONE_MULTI_DEST || s > QK_VZONE_MULTI_DEST)
        return QK_STAGE_CONTINUE;
    if (pinning_fails(ctx))
        return QK_STAGE_DROP;
    const qk_vsim_vzone *z = vzone_table[s];
    if (!z)
        return QK_STAGE_CONTINUE;
    if (qk_vsim_is_vzone_enabled((uint8_t)s, ctx->vlan) != 1) {
        if (qk_port_ld(z->default_action) == 1) {
            VSIM_TRACE("qkvsimsrc: VSIM dropping packet");
            return QK_STAGE_DROP;
        }
        return QK_STAGE_CONTINUE;
    }
    ctx->dest_ltl = qk_port_ld(z->inside_ltl);
    qk_fwd_features.lisp_disable_stages(ctx);
    ctx->stage_mask &= ~BIT_DST;
    VSIM_TRACE("qkvsimsrc: dest LTL  %d", (int)ctx->dest_ltl);
    return QK_STAGE_CONTINUE;
}

qk_stage_result qk_vsim_dst_redirect_stage(qk_packet_context *ctx)
{
    if (!ctx) {
        VSIM_TRACE("qkvsimdst: VSIM dropping packet");
        return QK_STAGE_DROP;
    }
    qk_port_entry_t *src = nullptr;
    uint32_t s = 0, d = 0;
    uint32_t r = common(ctx, "qkvsimdst", &src, &s, &d);
    if (r != 2)
        return r == 1 ? QK_STAGE_DROP : QK_STAGE_CONTINUE;
    VSIM_TRACE("qkvsimdst: dest_vzone_id %d source_vzone_id %d src ltl %d dest ltl %d", (int)d, (int)s,
               (int)ctx->src_ltl, (int)ctx->dest_ltl);
    if (d == s || qk_port_ld(src->vzone_port_type) == QK_VZONE_PORT_INSIDE || d == 0 || d == QK_VZONE_MULTI_DEST)
        return QK_STAGE_CONTINUE;
    if (d > QK_VZONE_MULTI_DEST || s > QK_VZONE_MULTI_DEST)
        return QK_STAGE_CONTINUE;
    if (pinning_fails(ctx))
        return QK_STAGE_DROP;
    const qk_vsim_vzone *z = vzone_table[d];
    if (!z)
        return QK_STAGE_CONTINUE;
    if (qk_vsim_is_vzone_enabled((uint8_t)d, ctx->vlan) != 1) {
        if (qk_port_ld(z->default_action) == 1) {
            VSIM_TRACE("qkvsimdst: VSIM dropping packet");
            return QK_STAGE_DROP;
        }
        return QK_STAGE_CONTINUE;
    }
    ctx->dest_ltl = qk_port_ld(z->outside_ltl);
    VSIM_TRACE("qkvsimdst: dest LTL  %d", (int)ctx->dest_ltl);
    return QK_STAGE_CONTINUE;
}

uint32_t qk_vsim_is_port_up(uint32_t ltl, uint32_t vlan)
{
    if (vlan > 9299)
        return 0;
    qk_port_entry_t *e = port_of(ltl);
    if (!e)
        return 0;
    if (qk_port_ld(e->mode) == QK_PORT_MODE_TRUNK) {
        uint32_t present = 0;
        return qk_get_trunk_cbl_state(ltl, vlan, &present) == 1 && present ? 1 : 0;
    }
    return qk_port_ld(e->cbl_state) == QK_CBL_FORWARDING ? 1 : 0;
}

uint32_t qk_vsim_is_vzone_enabled(uint8_t zone, uint32_t vlan)
{
    if (zone > QK_VZONE_MAX_ENABLED_ID)
        return 0;
    const qk_vsim_vzone *z = vzone_table[zone];
    if (!z || !qk_port_ld(z->enabled))
        return 0;
    return qk_vsim_is_port_up(qk_port_ld(z->inside_ltl), vlan) == 1 &&
                   qk_vsim_is_port_up(qk_port_ld(z->outside_ltl), vlan) == 1
               ? 1
               : 0;
}

void qk_vsim_stages_register(void)
{
    qk_sched_register_stage(STAGE_SRC, "VSIM Src Redir", qk_vsim_src_redirect_stage, nullptr, nullptr);
    qk_sched_register_stage(STAGE_DST, "VSIM Dst Redir", qk_vsim_dst_redirect_stage, nullptr, nullptr);
}
