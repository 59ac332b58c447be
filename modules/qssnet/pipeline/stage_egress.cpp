// Stage 26 "EgressSetup" and stage 40 "Egress": the destination port's
// egress stages and parse needs, service-path frames; then the checks of a
// frame for its one destination (uplink to uplink, back out of its source,
// blocked and SPAN ports, sub-group pinning), the logical source, the
// physical member of a channel, private VLANs, the per-VLAN forwarding
// state, runt padding and the VLAN tag; the per-packet scheduler's set-up
// of a frame before Egress and the output offload action.
#include <cstring>

#include <hsw/qk_ltl.h>

#include "bridge/qk_bd.h"
#include "bridge/qk_mac_table.h"
#include "card/qk_card.h"
#include "pipeline/packet_print.h"
#include "pipeline/pvlan_egress.h"
#include "pipeline/qk_fwd_features.h"
#include "pipeline/qk_pipeline_log.h"
#include "pipeline/qk_fwd_settings.h"
#include "pipeline/qk_port_stage_inline.h"
#include "pipeline/qk_sched_stats.h"
#include "pipeline/vlan_tag.h"
#include "platform/qk_platform_nop.h"
#include "platform/qk_platform_pkt_inline.h"
#include "channel/qk_pc_table.h"
#include "porttable/qk_port_features.h"
#include "porttable/qk_port_addr.h"
#include "porttable/qk_porttable.h"
#include "channel/qk_pc_hash.h"
#include "pipeline/qk_pc_rbh.h"
#include "pipeline/stage_dmac.h"
#include "pipeline/stage_egress.h"
#include "qk_mactext.h"

namespace {

bool is_channel(uint32_t ltl)
{
    return ltl >= QK_PC_LTL_FIRST && ltl <= QK_PC_LTL_LAST;
}

bool is_eth(uint32_t ltl)
{
    return qk_ltl_is_uplink(ltl) || is_channel(ltl);
}

[[gnu::always_inline]] inline qk_port_entry_t *valid_entry(uint32_t ltl)
{
    return ltl < QK_PORT_TABLE_ENTRIES ? qk_get_ltl_port_entry_valid(ltl) : nullptr;
}

// An LACPDU (slow protocols, 01:80:C2:00:00:02) addressed to a channel
// member: it belongs to that link and leaves by it, never by another member.
bool is_slow_protocol(const qk_packet_context *ctx)
{
    return std::memcmp(ctx->da, QK_LACP_MAC, 6) == 0;
}

// The drop exit of both phases: the frame stays in the context with
// dest_ltl 0, so the list stage frees it, and with the refused destination
// in last_dest_ltl, whose transmit drops the list stage counts for every
// frame of the list (the exit adds none of its own, which would count the
// first frame twice). A counted drop reports the destination to the host.
qk_stage_result egress_drop(qk_packet_context *ctx, qk_port_entry_t *counted)
{
    qk_platform_pktlist_offload_and_drop(ctx);
    const uint8_t *d = ctx->da;
    QK_PORT_LOG(0x10, "EGR DROP SRC %d, dest %d  vlan %d DMAC %s**", ctx->src_ltl,
                ctx->dest_ltl, ctx->vlan, qk_mac_str(d).s);
    const qk_fwd_settings &s = qk_fwd;
    if (s.print_drop) {
        if (!s.print_drop_ltl || s.print_drop_ltl == ctx->src_ltl || s.print_drop_ltl == ctx->dest_ltl)
            QK_PORT_LOG(0x10, "Egress DROP src %d  dest %d bd %d  len %d", ctx->src_ltl, ctx->dest_ltl, ctx->bd,
                        ctx->len);
        if (qk_fwd_features.capture_ltl_match(s.print_drop_ltl, s.print_drop_vlan, ctx->vlan, ctx->src_ltl, ctx->dest_ltl) &&
            qk_fwd_features.capture_prefix_evaluation(8, ctx) == 1) {
            ctx->print = 1;
            ctx->print_reason |= 0x80;
        }
    }
    if (counted)
        qk_platform_incr_drop(ctx->dest_ltl, 2);
    ctx->last_dest_ltl = ctx->dest_ltl;
    ctx->dest_ltl = 0;
    return QK_STAGE_CONTINUE;
}

// dest_ltl: the frame's destination LTL, not 0 (the stage drops LTL 0 first).
[[gnu::always_inline]] inline bool is_l3_ctrl_frame(qk_packet_context *ctx, uint32_t dest_ltl)
{
    return dest_ltl == __atomic_load_n(&qk_ltl_l3_ctrl, __ATOMIC_RELAXED) &&
           qk_packet_require_fields(ctx, QK_HF_IP_PROTO) && qk_packet_require_fields(ctx, QK_HF_L4_DPORT) &&
           ctx->l3_type == QK_L3_IPV4 && ctx->ip_proto == 17 && ctx->l4_type == QK_L4_TCPUDP &&
           ctx->l4_dport == 4785;
}

bool iscsi_pinned(const qk_port_entry_t *e)
{
    return qk_port_ld(e->priv_info.veth_pinning) || qk_port_ld(e->cp_info.veth_pinning);
}

// Picks the member of channel index `index` for the frame; 0 when the frame
// must be dropped (already logged). *chan_ltl is the channel's logical LTL.
uint32_t select_member(qk_packet_context *ctx, qk_port_entry_t *source, uint32_t index)
{
    qk_portchannel_entry_t *pce = &qk_portchannel_table[index];
    uint32_t used = qk_port_ld(source->pc_ltl_used);
    if (is_channel(used) && used != ctx->dest_ltl) {
        QK_PORT_LOG(0x10, "LTL %u, old PC LTL %u, new PC LTL %u", source->ltl, used, ctx->dest_ltl);
        qk_update_pinned_sub_group_id(source, QK_SUB_GRP_NONE, 1);
    }
    if (used != ctx->dest_ltl) {
        uint32_t d = ctx->dest_ltl;
        qk_set_port_pc_ltl_used(source->ltl, &d);
    }
    uint32_t pinned = qk_port_ld(source->pinned_sub_grp_id);
    QK_PORT_LOG(0x10, "Curr val of pinned SGID = %u", pinned);
    uint32_t cpm = QK_SUB_GRP_NONE;
    qk_get_avail_pinned_cpm_sgid(source, pce, &cpm);
    if (cpm < QK_SUB_GRP_NONE && cpm != pinned) {
        qk_update_pinned_sub_group_id(source, cpm, 1);
        QK_PORT_LOG(0x04, "Set pinned_sg_id to %u", cpm);
        QK_PORT_LOG(0x04, "[%s:%u] Set pinned_sg_id to %u for ltl %u", __func__, __LINE__, cpm, source->ltl);
        pinned = qk_port_ld(source->pinned_sub_grp_id);
    }
    if (pinned >= QK_SUB_GRP_NONE || qk_pc_num_members(pce, pinned) == 0) {
        if (qk_get_avail_sgid_and_update(qk_port_ld(source->pc_ltl_used), source) == -1) {
            QK_PORT_LOG(0x80, "PORT_NO_SG_PINNING No SG for pinning src %d dst %d", ctx->src_ltl, ctx->dest_ltl);
            return 0;
        }
        pinned = qk_port_ld(source->pinned_sub_grp_id);
        QK_PORT_LOG(0x04, "[%s:%u] Set pinned_sg_id to %u for ltl %u", __func__, __LINE__, pinned, source->ltl);
        if (pinned >= QK_SUB_GRP_NONE) {
            QK_PORT_LOG(0x80, "PORT_NO_SG_PINNING No SG for pinning src %d dst %d", ctx->src_ltl, ctx->dest_ltl);
            return 0;
        }
    }
    uint32_t n = 0, rbh = 0;
    uint32_t member = qk_pc_select_member(ctx, pce, pinned, &n, &rbh, qk_pc_get_rbh);
    QK_PORT_LOG(0x10, "rbh %d num_ports %d memb_ltl %d src %d dst %d", rbh, n, member, ctx->src_ltl, ctx->dest_ltl);
    if (!valid_entry(member)) {
        QK_PORT_LOG(0x80, "PORT_NO_PORT_ENTRY entry NULL/invalid %d rbh %d pinned sgid %d src_ltl %d", member, rbh,
                    pinned, ctx->src_ltl);
        return 0;
    }
    return member;
}


// The ports of a frame on its way out: the destination entry (drops count
// on it), the source entry and the working source LTL, and, once chosen,
// the physical port, the channel member and the channel's logical LTL.
struct egress_ports {
    qk_port_entry_t *dest;
    qk_port_entry_t *source = nullptr;
    uint32_t working = 0;
    qk_port_entry_t *phys = nullptr;
    qk_port_entry_t *member = nullptr;
    uint32_t chan_ltl = 0;
};

// A frame sent by the CPU: decapsulated, then re-run through Flood and
// Egress.
[[gnu::always_inline]] static inline qk_stage_result egress_from_cpu(qk_packet_context *ctx)
{
    if (qk_fwd.print_cpu) {
        QK_PORT_LOG(0x10, "Egress from CPU src %d  dst %d  bd %d  len %d", ctx->src_ltl, ctx->dest_ltl, ctx->bd,
                    ctx->len);
        ctx->print = 1;
        ctx->print_reason |= 0x20;
    }
    if (qk_fwd_calls.dbus_decap(ctx, 1) == 0xFFFFFFFFu) {
        QK_PORT_LOG(0x10, "qk_dbus_decap() failed!");
        return egress_drop(ctx, nullptr);
    }
    if (qk_fwd.drop_cpu)
        ctx->dest_ltl = 0;
    ctx->bd = (uint16_t)qk_bd_for_vlan_or_segment(1, ctx->vlan, 0);
    if (ctx->dest_ltl - QK_BD_FLOOD_LTL_BASE > 9299) {
        QK_PORT_LOG(0x10, "qk_stage_egress");
        ctx->stage_mask = 1ull << QK_STAGE_EGRESS;
    } else {
        QK_PORT_LOG(0x10, "qk_stage_flood|qk_stage_egress");
        ctx->stage_mask = (1ull << QK_STAGE_FLOOD) | (1ull << QK_STAGE_EGRESS);
    }
    ctx->is_inband = 1;
    ctx->flags |= QK_PKT_FLAG_FROM_CPU;
    qk_port_entry_t *d = valid_entry(ctx->dest_ltl);
    if (d && qk_port_ld(d->vzone_port_type) <= 1)
        ctx->dest_ltl = 0;
    ctx->modified = 1;
    return QK_STAGE_HELD;
}

// The sub-group checks of a frame that the duplicate check marked: true
// when the frame must not leave by this destination.
[[gnu::always_inline]] static inline bool egress_sub_group_refused(qk_packet_context *ctx, qk_port_entry_t *dest)
{
    if (!(ctx->flags & QK_PKT_FLAG_SUBGRP_CHECK) || ctx->orig_src_ltl == 0 ||
        qk_port_ld(dest->vzone_port_type) != 2 || qk_mac_is_bcast(ctx->da))
        return false;
    uint32_t s_sg = QK_SUB_GRP_NONE;
    qk_get_port_sub_grp_id(ctx->orig_src_ltl, &s_sg);
    if (iscsi_pinned(dest)) {
        uint32_t pinned = qk_port_ld(dest->pinned_uplink), p_sg = QK_SUB_GRP_NONE;
        qk_get_port_sub_grp_id(pinned, &p_sg);
        if (s_sg != p_sg && ctx->orig_src_ltl != pinned) {
            qk_sched_drop_slot_inc(ctx, QK_SS_ISCSI_RX_BLK);
            QK_PORT_LOG(0x10, "qkiscsi: pinning mismatch src ltl %d dst ltl %d pinned ltl %d", ctx->orig_src_ltl,
                        ctx->dest_ltl, pinned);
            return true;
        }
        return false;
    }
    uint32_t d_sg = QK_SUB_GRP_NONE;
    qk_get_port_pinned_sub_grp_id(ctx->dest_ltl, &d_sg);
    if (d_sg != QK_SUB_GRP_NONE && d_sg != s_sg) {
        if (qk_mac_is_group(ctx->da))
            QK_PORT_LOG(0x10, "SubGrpId mismatch (mcast) ltl %d id %d ltl %d id %d", ctx->orig_src_ltl, s_sg,
                        ctx->dest_ltl, d_sg);
        else
            QK_PORT_LOG(0x10, "SubGrpId mismatch (ucast) ltl %d id %d ltl %d id %d", ctx->orig_src_ltl, s_sg,
                        ctx->dest_ltl, d_sg);
        qk_sched_drop_slot_inc(ctx, QK_SS_DQK_SUBGRP_MISMATCH);
        return true;
    }
    return false;
}

// An L3 control frame goes to LTL 15 in VLAN 1; its entry, when valid,
// becomes the destination entry.
[[gnu::always_inline]] static inline void egress_to_l3_ctrl(qk_packet_context *ctx, egress_ports *p)
{
    ctx->dest_ltl = 15;
    QK_PORT_LOG(0x10, "%s : Destination LTL (%d)", __func__, ctx->dest_ltl);
    ctx->vlan = 1;
    ctx->bd = (uint16_t)qk_bd_for_vlan_or_segment(1, 1, 0);
    QK_PORT_LOG(0x10, "%s : BD (%d)", __func__, ctx->bd);
    qk_port_entry_t *l3 = valid_entry(15);
    if (l3)
        p->dest = l3;
}

[[gnu::always_inline]] static inline void egress_span(qk_packet_context *ctx, qk_port_entry_t *dest,
                                                       uint64_t block_span)
{
    // The word also says whether a VLAN is a SPAN source; mostly it is 0,
    // the first test.
    if (!block_span || ctx->src_ltl == 3)
        return;
    if (qk_port_ld(dest->is_spanning_egress)) {
        qk_fwd_calls.span_egress(ctx, dest);
    } else if (qk_port_ld(dest->span_vlan_src) && qk_fwd_calls.is_vlan_span_src(ctx->vlan)) {
        uint32_t dl = ctx->dest_ltl;
        if (is_channel(dl) || qk_ltl_is_uplink(dl) || qk_ltl_is_veth(dl))
            qk_fwd_calls.span_egress(ctx, dest);
    }
}

// Behind a service-VM zone's inside or outside port, the actual source is
// the MAC table's port of the source address. False: drop.
[[gnu::always_inline]] static inline bool egress_vzone_source(qk_packet_context *ctx, egress_ports *p)
{
    uint32_t locked = 0;
    qk_bd *bdp = ctx->bd < QK_MAX_HWBDS ? qk_bd_ft_lock_ptr(ctx->bd, &locked) : nullptr;
    if (!bdp) {
        QK_PORT_LOG(0x10, "qkvsim: unable to get bt ft lock dropping, bd not valid");
        return false;
    }
    uint32_t actual = bridge_rtlookup(&ft, ctx->sa, ctx->bd);
    qk_bd_ft_unlock_ptr(bdp, &locked);
    qk_port_entry_t *a = valid_entry(actual);
    if (!a) {
        QK_PORT_LOG(0x80, "PORT_NO_PORT_ENTRY qkvsim: Actual Port Entry is NULL %d", actual);
        return false;
    }
    p->source = a;
    p->working = actual;
    return true;
}

// Leaf-mode VXLAN sources: the encapsulating VTEP gives the outer source
// and becomes the source for the uplink selection. False: drop.
[[gnu::always_inline]] static inline bool egress_leaf_vxlan_source(qk_packet_context *ctx, egress_ports *p)
{
    qk_port_entry_t *v = qk_fwd_calls.leaf_egress_vxlan_source(ctx, p->working);
    if (!v)
        return false;
    p->source = v;
    return true;
}

// The physical port: an iSCSI vmknic's pinned uplink, or the member of a
// channel; a source leaving a channel for a plain uplink drops its pinning.
// False: drop.
[[gnu::always_inline]] static inline bool egress_physical_port(qk_packet_context *ctx, egress_ports *p)
{
    p->phys = p->dest;
    uint8_t index = qk_port_ld(p->dest->pc_entry_index);
    if (iscsi_pinned(p->source)) {
        uint32_t pinned = qk_port_ld(p->source->pinned_uplink);
        qk_port_entry_t *e = valid_entry(pinned);
        if (!e) {
            QK_PORT_LOG(0x10, "qkiscsi: pinned port entry NULL/invalid src ltl %d dest ltl %d", p->working,
                        ctx->dest_ltl);
            return false;
        }
        QK_PORT_LOG(0x10, "qkiscsi: Pinning egress src (%d) dst (%d) new dst(%d)", p->working, ctx->dest_ltl, pinned);
        qk_sched_stats_inc(QK_SS_ISCSI_UCAST_PIN);
        ctx->dest_ltl = pinned;
        p->phys = e;
    } else if (index != QK_PC_ENTRY_NONE && !(qk_ltl_is_uplink(ctx->dest_ltl) && is_slow_protocol(ctx))) {
        if (index >= QK_PC_ENTRIES) {
            QK_PORT_LOG(0x80, "PORT_NO_PCE_ENTRY PCE is NULL for ind %d", index);
            return false;
        }
        p->chan_ltl = ctx->dest_ltl;
        uint32_t m = select_member(ctx, p->source, index);
        if (m == 0)
            return false;
        ctx->dest_ltl = m;
        p->member = qk_get_ltl_port_entry_valid(m);
        p->phys = p->member;
    } else if (qk_ltl_is_uplink(ctx->dest_ltl) && qk_port_ld(p->source->pinned_sub_grp_id) != QK_SUB_GRP_NONE) {
        qk_port_st(p->source->pinned_sub_grp_id, QK_SUB_GRP_NONE);
        qk_port_st(p->source->pc_ltl_used, 0);
        qk_port_mac_move_cancel(p->source->ltl);
    }
    return true;
}

// The destination's forwarding state for the frame's VLAN (or domain):
// false when it must not leave.
[[gnu::always_inline]] static inline bool egress_forwarding_state_allows(qk_packet_context *ctx,
                                                                         const egress_ports *p, bool trunk)
{
    qk_port_entry_t *dest = p->dest;
    if (!trunk) {
        uint8_t state = qk_port_ld(dest->cbl_state);
        if (ctx->src_ltl != 1) {
            if (state != 1 && !ctx->skip_cbl) {
                QK_PORT_LOG(0x10, "Egress drop 9");
                return false;
            }
        } else if (state == 0 && !qk_is_link_control_mac(ctx->da)) {
            QK_PORT_LOG(0x10, "Dropping Inband(A) pkt src %d dst %d ", ctx->src_ltl, ctx->dest_ltl);
            return false;
        }
        return true;
    }
    uint32_t dest_ltl_logical = p->chan_ltl ? p->chan_ltl : ctx->dest_ltl;
    bool bd_keyed = qk_port_ld(dest->bd_trunk) != 0;
    uint32_t key = bd_keyed ? ctx->bd : ctx->vlan;
    uint32_t found = 0, state = 0;
    // A key beyond the bitmap has no state.
    if (key < QK_VLAN_COUNT)
        state = qk_get_trunk_cbl_state(dest_ltl_logical, key, &found);
    if (!found) {
        QK_PORT_LOG(0x10, "CBL state is NULL ltl %d", dest_ltl_logical);
        if (!ctx->skip_cbl) {
            QK_PORT_LOG(0x10, "Dropping src %d dst %d ", ctx->src_ltl, ctx->dest_ltl);
            return false;
        }
        return true;
    }
    if (ctx->src_ltl == 1) {
        if (state == 0 && !qk_is_link_control_mac(ctx->da)) {
            QK_PORT_LOG(0x10, "Dropping Inband pkt src %d dst %d ", ctx->src_ltl, ctx->dest_ltl);
            return false;
        }
    } else if (state != 1) {
        QK_PORT_LOG(0x10, "src %d dst %d vlan %d", ctx->src_ltl, ctx->dest_ltl, ctx->vlan);
        if (!ctx->skip_cbl) {
            QK_PORT_LOG(0x10, "Dropping src %d dst %d due to CBL state not FWD", ctx->src_ltl, ctx->dest_ltl);
            return false;
        }
    }
    return true;
}

// An access destination pads runts; without mappings, or in the port's own
// segment, the frame leaves untagged (*tag false), another segment leaves
// tagged with the VLAN mapped to it. False: drop.
[[gnu::always_inline]] static inline bool egress_access_size_and_segment(qk_packet_context *ctx,
                                                                         qk_port_entry_t *dest, bool *tag)
{
    if (ctx->len < 60) {
        ctx->modified = 1;
        if (qk_pad_runt(ctx) != 0) {
            QK_PORT_LOG(0x10, "Egress drop 8.5. Runt pkt handling.");
            return false;
        }
    }
    if (qk_port_ld(dest->vxlan_map_count) == 0 || qk_port_ld(dest->seg_id) == ctx->seg) {
        // A frame the per-packet ingress took from an access port keeps the
        // host tag it was queued with; it must not leave with it.
        if (ctx->platform_pkt) {
            uint16_t tci = 0;
            uint32_t st = 0;
            qk_platform_vlan_decap_inl(ctx->platform_pkt, 0, &tci, &st);
        }
        *tag = false;
        return true;
    }
    uint32_t seg_bd = qk_bd_for_vlan_or_segment(1, 0, ctx->seg);
    qk_bd *segp = seg_bd && seg_bd < QK_MAX_HWBDS ? qk_bd_get_valid_ptr(seg_bd) : nullptr;
    if (!segp) {
        QK_PORT_LOG(0x01, "BD ptr is null for access port with mappings.");
        return false;
    }
    auto *map = static_cast<qk_int32hash_tbl_t *>(qk_port_ld(dest->vxlan_map_hash));
    ctx->vlan = (uint16_t)qk_port_vlan_vxlan_mapping_node_lookup(map, segp->swbd);
    if (ctx->vlan == 0) {
        QK_PORT_LOG(0x01, "Dropping as No vlan mapping for vxlan id:%d", ctx->seg);
        return false;
    }
    return true;
}

// The native VLAN leaves untagged (a tagged frame there is refused); any
// other is tagged, by the port's hardware when it can. False: drop.
[[gnu::always_inline]] static inline bool egress_tag(qk_packet_context *ctx, const egress_ports *p)
{
    if (!qk_tag_native_vlan && ctx->vlan == qk_port_ld(p->dest->native_vlan)) {
        if (qk_packet_has_vlan_tag(ctx)) {
            qk_sched_stats_inc(QK_SS_IDS_DOUBLE_TAG);
            QK_PORT_LOG(0x10, "Egress drop 8.5");
            return false;
        }
        return true;
    }
    QK_PORT_LOG(0x10, "pc_vlan %d native %d HW VLAN %d", ctx->vlan, qk_port_ld(p->dest->native_vlan),
                qk_port_ld(p->phys->hw_vlan_tx));
    ctx->flags |= QK_PKT_FLAG_EGRESS_TAG;
    if (qk_port_ld(p->phys->hw_vlan_tx)) {
        ctx->tag_needed = 1;
        return true;
    }
    ctx->modified = 1;
    if (qk_vlan_encap(ctx, 0) != 0) {
        QK_PORT_LOG(0x10, "Egress drop 8");
        return false;
    }
    return true;
}

// Capture marks: the egress list stage prints the marked frames.
[[gnu::always_inline]] static inline void egress_capture_marks(qk_packet_context *ctx, uint32_t chan_ltl)
{
    if (qk_fwd.print_aipc && (ctx->src_ltl == 8 || ctx->dest_ltl == 8)) {
        ctx->print = 1;
        ctx->print_reason |= 0x200;
    }
    if (qk_fwd.print_inband && (ctx->src_ltl == 5 || ctx->src_ltl == 1)) {
        ctx->print = 1;
        ctx->print_reason |= 0x40;
    }
    if (qk_fwd.print_egress &&
        qk_fwd_features.capture_ltl_match(qk_fwd.print_egress_ltl, qk_fwd.print_egress_vlan, ctx->vlan, ctx->dest_ltl, chan_ltl) &&
        (!qk_fwd.print_egress_vnid || qk_fwd.print_egress_vnid == (ctx->encap_id & 0xFFFFFF)) &&
        qk_fwd_features.capture_prefix_evaluation(2, ctx) == 1) {
        ctx->print = 1;
        ctx->print_reason |= 0x2;
    }
}

// The debug drop, or the capture marks: off the straight line of the stage.
[[gnu::cold, gnu::noinline]] qk_stage_result egress_debug(qk_packet_context *ctx, qk_port_entry_t *dest,
                                                          uint32_t chan_ltl)
{
    if (qk_fwd.drop_egress)
        return egress_drop(ctx, dest);
    egress_capture_marks(ctx, chan_ltl);
    return QK_STAGE_CONTINUE;
}

// The frame of a destination on a service path is marked for stage 27 when
// it is a service-path frame.
[[gnu::noinline]] qk_stage_result egress_setup_service_path(qk_packet_context *ctx)
{
    ctx->match_mask |= 0x2;
    bool service = false;
    if (qk_packet_require_fields(ctx, QK_HF_ETHERTYPE) && ctx->encap_type == QK_ENCAP_SNAP_OWN &&
        ctx->ethertype == 0x0136)
        service = true;
    if (!service) {
        ctx->match_mask |= 0x80;
        service = qk_packet_require_fields(ctx, QK_HF_IP_PROTO) && qk_packet_require_fields(ctx, QK_HF_L4_DPORT) &&
                  ctx->l3_type == QK_L3_IPV4 && ctx->ip_proto == 17 && ctx->l4_type == QK_L4_TCPUDP &&
                  ctx->l4_dport == 19999;
    }
    if (service) {
        ctx->vns.marks |= 0x4;
        ctx->stage_mask |= 1ull << 27;
    }
    return 0;
}

// Service paths: a virtual port bound to one (or LTL 6).
[[gnu::always_inline]] static inline qk_stage_result egress_setup_service(qk_packet_context *ctx,
                                                                           const qk_port_entry_t *d)
{
    if (qk_port_ld(d->port_type) == QK_PORT_TYPE_VIRT && (qk_port_ld(d->vns_word) != 0 || ctx->dest_ltl == 6))
        return egress_setup_service_path(ctx);
    return 0;
}

// The headers the destination's egress parse flags ask for, then the
// service path. The stage's straight line calls nothing but in tail
// position, so it saves no registers.
[[gnu::noinline]] qk_stage_result egress_setup_decode(qk_packet_context *ctx, const qk_port_entry_t *d)
{
    if (!(ctx->parsed_mask & 0x2))
        qk_ether_decode_encap(ctx);
    if (!ctx->nh.raw)
        qk_nh_decode_encap(ctx);
    if ((ctx->egress_parse_flags & 0x4) && (ctx->rx_type == QK_RX_IPV4 || ctx->rx_type == QK_RX_IPV6) &&
        !ctx->h.raw)
        qk_th_decode_encap(ctx);
    return egress_setup_service(ctx, d);
}

}  // namespace

qk_stage_result qk_egress_setup_stage(qk_packet_context *ctx)
{
    if (ctx->dest_ltl == 0 || ctx->dest_ltl > QK_PORT_LTL_MAX)
        return 0;
    // Mostly the frame's first ask for its destination's entry.
    qk_port_entry_t *d = qk_ctx_dest_entry<false>(ctx, ctx->dest_ltl);
    if (!d)
        return 0;
    ctx->egress_parse_flags = qk_port_ld(d->egress_flags);
    ctx->stage_mask |= qk_port_ld(d->flags);
    if (ctx->egress_parse_flags & 0x2)
        return egress_setup_decode(ctx, d);
    return egress_setup_service(ctx, d);
}

namespace {

// The frame that mostly comes here: to a virtual access port, with nothing
// on either entry that asks for more (no port block or SPAN role, no service-VM
// zone source, channel, pinning or private VLAN; forwarding; full size;
// untagged) and no debug switch on. The test only reads and calls nothing,
// so the stage's straight line saves no registers: true when the whole
// stage would let the frame leave as it is, changing nothing. Any other
// frame goes the whole way (egress_full), which reads all again from the
// start.
[[gnu::always_inline]] inline bool egress_plain(qk_packet_context *ctx)
{
    qk_platform_pkt_t pkt = ctx->platform_pkt;
    uint32_t dest_ltl = ctx->dest_ltl;
    uint32_t src_ltl = ctx->src_ltl;
    if (!pkt || !qk_ltl_is_veth(dest_ltl) || dest_ltl == src_ltl || qk_get_card_log_inb_mac_move() != 0)
        return false;
    qk_port_entry_t *dest = qk_ctx_dest_entry(ctx, dest_ltl);
    if (!dest || dest_ltl == __atomic_load_n(&qk_ltl_l3_ctrl, __ATOMIC_RELAXED))
        return false;
    qk_port_entry_t *source = qk_ctx_src_entry(ctx, src_ltl);
    if (!source || qk_port_ld(source->vzone_port_type) <= 1 || src_ltl == 1)
        return false;
    if (qk_port_ld(dest->pc_entry_index) != QK_PC_ENTRY_NONE || !qk_port_ld(dest->platform_device) ||
        qk_port_ld(dest->mode) == QK_PORT_MODE_TRUNK || qk_port_ld(dest->cbl_state) != 1 || ctx->len < 60)
        return false;
    // Untagged: the host tag's decap has nothing to take off.
    if ((ctx->flags & QK_PKT_FLAG_SUBGRP_CHECK) || qk_platform_packet_meta_tagged_inl(pkt))
        return false;
    // Each of these is mostly 0, and all must be: port block or SPAN, the
    // source's uplink pinning, a private VLAN, VLAN mappings, a debug
    // switch. One test for all.
    // From the SPAN port only the port-block bits count: the SPAN roles
    // and the VLAN sources ask for nothing of a copy the port sends.
    const qk_fwd_settings &d = qk_fwd;
    uint64_t block_span = src_ltl == 3 ? qk_port_ld(dest->portblock_bits) : qk_port_block_span(dest);
    uint64_t more = block_span | qk_port_ld(source->priv_info.veth_pinning) |
                    qk_port_ld(source->cp_info.veth_pinning) | qk_port_ld(dest->pvlan_type) |
                    qk_port_ld(dest->vxlan_map_count) | d.drop_egress | d.print_aipc | d.print_inband |
                    d.print_egress;
    return more == 0;
}

[[gnu::noinline]] qk_stage_result egress_full(qk_packet_context *ctx)
{
    // First phase: may the frame leave by its destination, and from which
    // source.
    if (!ctx->platform_pkt)
        return QK_STAGE_DROP;
    // Nothing in this stage changes the destination before the L3 control test.
    uint32_t dest_ltl = ctx->dest_ltl;
    // A virtual port is none of the destinations singled out here.
    if (!qk_ltl_is_veth(dest_ltl)) {
        if (dest_ltl == 0) {
            QK_PORT_LOG(0x10, "Egress drop 1");
            return egress_drop(ctx, nullptr);
        }
        if (is_eth(dest_ltl) && is_eth(ctx->src_ltl)) {
            QK_PORT_LOG(0x10, "Egress drop 2");
            return egress_drop(ctx, nullptr);
        }
        if (dest_ltl == 2) {
            QK_PORT_LOG(0x10, "Egress drop 3");
            return egress_drop(ctx, nullptr);
        }
        if (dest_ltl == 5 || dest_ltl == 1)
            return egress_from_cpu(ctx);
    }
    if (dest_ltl == ctx->src_ltl) {
        if (qk_fwd.print_bad && (!qk_fwd.print_bad_ltl || qk_fwd.print_bad_ltl == ctx->dest_ltl)) {
            QK_PORT_LOG(0x10, "Trying to send packet out same interface %d", ctx->dest_ltl);
            qk_packet_print(ctx, ctx->platform_pkt, nullptr, 1, 9, 0, nullptr);
            ctx->print = 1;
            ctx->print_reason |= 0x100;
        }
        QK_PORT_LOG(0x10, "Egress drop 4");
        return egress_drop(ctx, nullptr);
    }
    // The RARP broadcasts of the control mode's in-band port announce MAC
    // moves: printed while the card asks for them.
    if (__builtin_expect(qk_get_card_log_inb_mac_move() != 0, 0) && ctx->src_ltl == qk_get_l2_or_l3_inb_ltl() &&
        ctx->vlan == qk_get_l2_or_l3_packet_vlan() && qk_mac_is_bcast(ctx->da) && ctx->l2_valid &&
        ctx->ethertype == 0x8035)
        qk_packet_print(ctx, ctx->platform_pkt, nullptr, 1, 2, 0, nullptr);
    egress_ports p{qk_ctx_dest_entry(ctx, dest_ltl)};
    if (!p.dest) {
        QK_PORT_LOG(0x10, "NULL UNIPORT!!!");
        QK_PORT_LOG(0x80, "PORT_NO_PORT_ENTRY port_entry(%p) NULL/invalid for ltl %d", (void *)p.dest, ctx->dest_ltl);
        return egress_drop(ctx, nullptr);
    }
    // Mostly neither port block nor SPAN: one word says so.
    uint64_t block_span = qk_port_block_span(p.dest);
    if (block_span && qkportblock_is_enabled(p.dest)) {
        QK_PORT_LOG(0x10, "%s: LTL %d has portblock enabled. Packet dropped.", __func__, ctx->dest_ltl);
        qk_sched_drop_slot_inc(ctx, QK_SS_PORTBLOCK_UC_OUT);
        return egress_drop(ctx, p.dest);
    }
    if (egress_sub_group_refused(ctx, p.dest))
        return egress_drop(ctx, nullptr);
    if (is_l3_ctrl_frame(ctx, dest_ltl)) {
        egress_to_l3_ctrl(ctx, &p);
        block_span = qk_port_block_span(p.dest);
    }
    egress_span(ctx, p.dest, block_span);
    p.working = ctx->src_ltl;
    if (block_span && qk_port_ld(p.dest->is_span_dest) && p.working != 3) {
        QK_PORT_LOG(0x10, "Egress drop 5");
        return egress_drop(ctx, p.dest);
    }
    p.source = qk_ctx_src_entry(ctx, p.working);
    if (!p.source) {
        QK_PORT_LOG(0x80, "PORT_NO_PORT_ENTRY Port Entry is NULL for %d", p.working);
        return egress_drop(ctx, p.dest);
    }
    uint8_t role = qk_port_ld(p.source->vzone_port_type);
    if ((role == 0 || role == 1) && !egress_vzone_source(ctx, &p))
        return egress_drop(ctx, p.dest);
    uint32_t leaf_type = 0;
    if ((qk_ltl_is_uplink(ctx->dest_ltl) || is_channel(ctx->dest_ltl)) && p.source->epg_node &&
        qk_port_get_qwpa_encap_type(p.working, &leaf_type) == 0 && leaf_type == QK_EPG_ENCAP_VXLAN &&
        !egress_leaf_vxlan_source(ctx, &p))
        return egress_drop(ctx, p.dest);

    // Second phase: the physical port, private VLANs, the forwarding state,
    // size, segment and tag.
    if (!egress_physical_port(ctx, &p))
        return egress_drop(ctx, p.dest);
    ctx->src_ltl = p.working;
    if (!qk_port_ld(p.phys->platform_device)) {
        QK_PORT_LOG(0x10, "Egress drop 6");
        return egress_drop(ctx, p.dest);
    }
    // Mostly not a channel's member.
    bool member = __builtin_expect(p.member != nullptr, 0);
    qk_port_entry_t *pv = member ? p.member : p.dest;
    bool pv_span_dst = member ? qk_port_ld(pv->is_span_dest) != 0 : block_span && qk_port_ld(pv->is_span_dest);
    if (!pv_span_dst && qk_port_ld(pv->pvlan_type) != QK_PVLAN_TYPE_NONE &&
        !qk_egress_check_pvlan(&ctx, pv))
        return egress_drop(ctx, p.dest);
    bool trunk = qk_port_ld(p.dest->mode) == QK_PORT_MODE_TRUNK;
    if (!egress_forwarding_state_allows(ctx, &p, trunk))
        return egress_drop(ctx, p.dest);
    bool tag = true;
    if (!trunk && !egress_access_size_and_segment(ctx, p.dest, &tag))
        return egress_drop(ctx, p.dest);
    if (tag && !egress_tag(ctx, &p))
        return egress_drop(ctx, p.dest);
    // Mostly none of the debug switches is on: one test says so.
    const qk_fwd_settings &d = qk_fwd;
    if (d.drop_egress | d.print_aipc | d.print_inband | d.print_egress)
        return egress_debug(ctx, p.dest, p.chan_ltl);
    return QK_STAGE_CONTINUE;
}

}  // namespace

qk_stage_result qk_port_egress_stage(qk_packet_context *ctx)
{
    if (egress_plain(ctx))
        return QK_STAGE_CONTINUE;
    return egress_full(ctx);
}

void qk_pre_egress_setup(qk_packet_context *ctx)
{
    if (ctx->dest_ltl == 0)
        return;
    qk_port_entry_t *e = valid_entry(ctx->dest_ltl);
    if (!e)
        return;
    ctx->egress_parse_flags = qk_port_ld(e->egress_flags);
    ctx->stage_mask |= qk_port_ld(e->flags);
    if ((ctx->egress_parse_flags & 0x2) && !(ctx->parse_flags & 0x2)) {
        qk_nh_decode_encap(ctx);
        if ((ctx->egress_parse_flags & 0x4) && !(ctx->parse_flags & 0x4) &&
            (ctx->rx_type == QK_RX_IPV4 || ctx->rx_type == QK_RX_IPV6))
            qk_th_decode_encap(ctx);
    }
}

uint32_t qk_output_offload_setup(void *param, void *, uint32_t *dest)
{
    QK_PORT_LOG(0x10, "In %s.", __func__);
    if (!param || !dest) {
        QK_PORT_LOG(0x80, "%s: Got NULL params.", __func__);
        return 0;
    }
    memcpy(dest, param, 4);
    QK_PORT_LOG(0x10, "%s: Set out_ltl: %d.", __func__, *dest);
    return 0;
}

int qk_packet_has_vlan_tag(qk_packet_context *ctx)
{
    uint8_t *mac = ctx->platform_pkt ? qk_platform_packet_mac_header(ctx->platform_pkt) : nullptr;
    return mac && ctx->mapped_len >= 14 && mac[12] == 0x81 && mac[13] == 0x00;
}
