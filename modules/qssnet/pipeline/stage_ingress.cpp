// Stage 3 "Ingress": whether a frame may enter from its port, its logical
// source (a channel member becomes its channel), its VLAN and bridge domain,
// storm control, port block, SPAN, the per-VLAN forwarding state, the
// duplicate floods of uplinks, control protocols, and the feature stages
// of the port and the domain; the parse-and-check of a received frame; the
// list function of Ingress (receive counters, capture), the leaf-mode
// Ingress and the pre-ingress capture filter.
#include <cstring>

#include <hsw/qk_ltl.h>

#include "bridge/qk_bd.h"
#include "card/qk_card.h"
#include "pipeline/packet_parse.h"
#include "pipeline/packet_print.h"
#include "pipeline/qk_ctl_input.h"
#include "pipeline/qk_fwd_features.h"
#include "pipeline/qk_pipeline_log.h"
#include "pipeline/qk_fwd_settings.h"
#include "pipeline/qk_port_stage_inline.h"
#include "pipeline/qk_sched_stats.h"
#include "pipeline/stage_ingress.h"
#include "platform/qk_platform_nop.h"
#include "channel/qk_pc_beacon.h"
#include "channel/qk_pc_table.h"
#include "porttable/qk_port_addr.h"
#include "porttable/qk_porttable.h"
#include "switch/qk_sched_control.h"

namespace {

constexpr uint64_t QK_INGRESS_DEFAULT_STAGES = 0x10006801008ull;

bool is_channel(uint32_t ltl)
{
    return ltl >= QK_PC_LTL_FIRST && ltl <= QK_PC_LTL_LAST;
}

uint32_t card_control_vlan(void)
{
    uint32_t v = QK_CARD_NO_CONTROL_VLAN;
    qk_get_card_control_vlan(0, &v);
    return v;
}

uint32_t card_packet_vlan(void)
{
    uint32_t v = 0;
    qk_get_card_packet_vlan(0, &v);
    return v;
}

// The drop exit: a counted drop counts on the source entry.
qk_stage_result ingress_drop(qk_packet_context *ctx, qk_port_entry_t *counted)
{
    const qk_fwd_settings &d = qk_fwd;
    if (d.print_drop) {
        if (!d.print_drop_ltl || d.print_drop_ltl == ctx->src_ltl || d.print_drop_ltl == ctx->dest_ltl)
            QK_PORT_LOG(0x10, "Ingress DROP src %d  bd %d  len %d", ctx->src_ltl, ctx->bd, ctx->len);
        if (qk_fwd_features.capture_ltl_match(d.print_drop_ltl, d.print_drop_vlan, ctx->vlan, ctx->src_ltl, ctx->dest_ltl) &&
            qk_fwd_features.capture_prefix_evaluation(8, ctx) == 1) {
            ctx->print = 1;
            ctx->print_reason |= 0x80;
        }
    }
    ctx->dest_ltl = 0;
    ctx->stage_mask = 0;
    if (counted) {
        qk_port_count_rx_drop(ctx, counted);
        qk_platform_incr_drop(counted->ltl, 1);
    }
    return QK_STAGE_DROP;
}


// A port without VXLAN mappings has no segment. Ingress clears the segment
// only on the rare steps that may end the stage before the domain step: that
// step sets a segment for every frame of such a port it passes (none, its
// own, or an injected frame's domain's).
[[gnu::always_inline]] static inline void ingress_clear_segment(qk_packet_context *ctx, const qk_port_entry_t *src)
{
    if (qk_port_ld(src->vxlan_map_count) == 0)
        ctx->seg = 0;
}

// The logical source: the entry whose VLAN state, SPAN, parse flags and
// feature stages apply (a channel member's channel), and the channel.
struct ingress_source {
    qk_port_entry_t *in;
    bool via_channel = false;
    uint32_t pc_ltl = 0;
};

// Storm control of broadcast and multicast frames; control frames, and
// LACP and KNP frames on uplinks, are exempt. True: the frame is refused.
[[gnu::always_inline]] static inline bool ingress_storm_refused(qk_packet_context *ctx, qk_port_entry_t *src,
                                                                bool control)
{
    if (control) {
        QK_PORT_LOG(0x10, "No Storm Check for Control packets");
        return false;
    }
    // Unicast first: a broadcast address is a group address too.
    if (!qk_mac_is_group(ctx->da))
        return false;
    if (qk_mac_is_bcast(ctx->da)) {
        if (qk_port_ld(src->storm_drop[0])) {
            QK_PORT_LOG(0x40, "%s: Packet dropped, broadcast storm control.", __func__);
            ctx->bcast_storm_drop = 1;
            return true;
        }
        return false;
    }
    if (qk_port_ld(src->storm_drop[1])) {
        bool eth = qk_ltl_is_uplink(ctx->src_ltl) || is_channel(ctx->src_ltl);
        if (eth && (memcmp(ctx->da, QK_LACP_MAC, 6) == 0 || memcmp(ctx->da, KNP_GROUP_MAC, 6) == 0)) {
            QK_PORT_LOG(0x10, "Dont drop KNP/LACP packets on ETH ");
            return false;
        }
        QK_PORT_LOG(0x40, "%s: Packet dropped, multicast storm control.", __func__);
        ctx->mcast_storm_drop = 1;
        return true;
    }
    return false;
}

// A channel member's frame enters as its channel's (broadcasts of a
// channel with sub-groups only by the sub-group that floods them); in
// layer 2 mode a control-VLAN broadcast on an uplink that is not the
// domain's DR port is not learned. False: the frame was dropped.
[[gnu::always_inline]] static inline bool ingress_logical_source(qk_packet_context *ctx, qk_port_entry_t *src,
                                                                 uint32_t ctrl_vlan, ingress_source *s)
{
    uint32_t pc_ltl = qk_port_ld(src->pc_ltl);
    if (pc_ltl != 0) {
        ingress_clear_segment(ctx, src);
        ctx->orig_src_ltl = ctx->src_ltl;
        ctx->src_ltl = pc_ltl;
        qk_port_entry_t *pc = pc_ltl < QK_PORT_TABLE_ENTRIES ? qk_get_ltl_port_entry_valid(pc_ltl) : nullptr;
        if (!pc) {
            QK_PORT_LOG(0x80, "PORT_NO_PORT_ENTRY %s: port entry not found for %d", __func__, pc_ltl);
            ingress_drop(ctx, src);
            return false;
        }
        if (qk_mac_is_bcast(ctx->da) && qk_pc_has_sub_groups(pc_ltl)) {
            if (qk_beacon_on && qk_fwd_calls.is_beacon_pkt(ctx)) {
                qk_fwd_calls.beacon_packet_handler(ctx);
                qk_sched_stats_inc(QK_SS_BEACON_RX);
                QK_PORT_LOG(0x40, "%s: Beacon Drop", __func__);
                ingress_drop(ctx, nullptr);
                return false;
            }
            if (qk_is_bcast_flood_allowed_on_sub_group(pc_ltl, qk_port_ld(src->sub_grp_id))) {
                qk_sched_stats_inc(QK_SS_DQK_BCAST_FWD);
            } else {
                QK_PORT_LOG(0x10, "Dropping duplicate src %d pc_ltl %d", ctx->orig_src_ltl, pc_ltl);
                qk_sched_drop_slot_inc(ctx, QK_SS_DQK_BCAST_BLK);
                ingress_drop(ctx, nullptr);
                return false;
            }
        }
        s->in = pc;
        s->via_channel = true;
        s->pc_ltl = pc_ltl;
    } else if (qk_ltl_is_uplink(ctx->src_ltl) && ctx->vlan == ctrl_vlan && qk_mac_is_bcast(ctx->da) &&
               !qk_is_qvs_mode_l3()) {
        ingress_clear_segment(ctx, src);
        uint32_t hwbd = qk_vlan_to_hwbd(ctrl_vlan);
        qk_bd *bdp = hwbd ? qk_bd_get_valid_ptr(hwbd) : nullptr;
        if (!bdp) {
            QK_PORT_LOG(0x40, "%s: No HWBD for Control VLAN %d", __func__, ctrl_vlan);
            ingress_drop(ctx, src);
            return false;
        }
        if (qk_bd_get_dr_port(bdp) != ctx->src_ltl)
            ctx->no_learn = 1;
    }
    return true;
}

// The bridge domain and segment: an injected frame keeps the domain it
// came with, a port without a segment takes its VLAN's domain, a segment
// port without mappings its own. False: drop.
[[gnu::always_inline]] static inline bool ingress_bridge_domain(qk_packet_context *ctx, qk_port_entry_t *src)
{
    uint32_t seg_id = qk_port_ld(src->seg_id);
    if (ctx->vlan == QK_INJECT_VLAN) {
        ingress_clear_segment(ctx, src);
        ctx->modified = 1;
        ctx->vlan = 0;
        qk_bd *bdp = ctx->bd < QK_MAX_HWBDS ? qk_bd_get_valid_ptr(ctx->bd) : nullptr;
        if (!bdp) {
            QK_PORT_LOG(0x10, "%s: Can't get a BD entry for BD %d: drop", __func__, ctx->bd);
            return false;
        }
        ctx->seg = bdp->seg_id;
        QK_PORT_LOG(0x10, "%s: Inject: srcltl %d pc->vlan is %d pc->bd is %d", __func__, ctx->src_ltl, ctx->vlan,
                    ctx->bd);
    } else if (seg_id == 0) {
        ctx->bd = (uint16_t)qk_bd_for_vlan_or_segment(1, ctx->vlan, 0);
        ctx->seg = 0;
    } else if (qk_port_ld(src->vxlan_map_count) == 0) {
        ctx->bd = (uint16_t)qk_port_ld(src->access_hw_bd);
        ctx->seg = seg_id;
    }
    return true;
}

// A frame for the CPU's in-band ports: encapsulated and handed to the DPA.
[[gnu::always_inline]] static inline qk_stage_result ingress_to_inband(qk_packet_context *ctx)
{
    if (qk_fwd_calls.dbus_inband_encap(ctx) == 0xFFFFFFFFu) {
        QK_PORT_LOG(0x10, "qk_dbus_inband_encap() failed!");
        return ingress_drop(ctx, nullptr);
    }
    uint32_t inband_vlan = 0;
    qk_fwd_calls.get_inband_vlan(0, &inband_vlan);
    ctx->vlan = (uint16_t)inband_vlan;
    ctx->bd = (uint16_t)qk_bd_for_vlan_or_segment(1, ctx->vlan, 0);
    ctx->orig_src_ltl = 0;
    ctx->modified = 1;
    ctx->src_ltl = ctx->dest_ltl;
    return (qk_stage_result)qk_platform_inband_to_dpa(ctx->platform_pkt, ctx->len, &ctx->dest_ltl);
}

[[gnu::always_inline]] static inline bool is_l3_ctrl_frame(qk_packet_context *ctx)
{
    return ctx->dest_ltl != 0 && ctx->dest_ltl == __atomic_load_n(&qk_ltl_l3_ctrl, __ATOMIC_RELAXED) &&
           qk_packet_require_fields(ctx, QK_HF_IP_PROTO) && qk_packet_require_fields(ctx, QK_HF_L4_DPORT) &&
           ctx->l3_type == QK_L3_IPV4 && ctx->ip_proto == 17 && ctx->l4_type == QK_L4_TCPUDP &&
           ctx->l4_dport == 4785;
}

// An L3 control frame goes straight to Egress for LTL 15 in VLAN 1.
[[gnu::always_inline]] static inline qk_stage_result ingress_to_l3_ctrl(qk_packet_context *ctx)
{
    ctx->dest_ltl = 15;
    QK_PORT_LOG(0x10, "%s : Destination LTL (%d)", __func__, ctx->dest_ltl);
    ctx->vlan = 1;
    ctx->bd = (uint16_t)qk_bd_for_vlan_or_segment(1, 1, 0);
    QK_PORT_LOG(0x10, "%s : BD (%d)", __func__, ctx->bd);
    ctx->egress_parse_flags = 0;
    ctx->modified = 1;
    ctx->stage_mask = 1ull << QK_STAGE_EGRESS;
    return QK_STAGE_HELD;
}

// The VLAN membership state of the ingress entry; a trunk without a state
// for the key forwards.
[[gnu::always_inline]] static inline uint32_t ingress_cbl_state(const qk_packet_context *ctx,
                                                                 const ingress_source *s)
{
    if (qk_port_ld(s->in->mode) != QK_PORT_MODE_TRUNK)
        return qk_port_ld(s->in->cbl_state);
    uint32_t found = 0, state = 0;
    bool bd_keyed = qk_port_ld(s->in->bd_trunk) != 0;
    uint32_t key = bd_keyed ? ctx->bd : ctx->vlan;
    // A key beyond the bitmap has no state.
    if (!(bd_keyed && ctx->bd == 0) && key < QK_VLAN_COUNT)
        state = qk_get_trunk_cbl_state(s->via_channel ? s->pc_ltl : ctx->src_ltl, key, &found);
    if (!found) {
        QK_PORT_LOG(0x10, "CBL state is NULL ltl %d", ctx->src_ltl);
        state = 1;
    }
    return state;
}

// SPAN ingress mirroring (not for LTL 3); a SPAN destination port receives
// nothing. block_span: the source's port-block and SPAN word, which also
// says whether a VLAN is a SPAN source. False: drop.
[[gnu::always_inline]] static inline bool ingress_span(qk_packet_context *ctx, qk_port_entry_t *src,
                                                       const ingress_source *s, uint64_t block_span)
{
    // Mostly neither a SPAN or block word nor a channel: nothing to do.
    if (!block_span && !s->via_channel)
        return true;
    if (ctx->src_ltl == 3)
        return true;
    uint32_t l = ctx->src_ltl;
    if (block_span && qk_port_ld(src->is_spanning_ingress))
        qk_fwd_calls.span_ingress(ctx, src);
    else if (block_span && qk_port_ld(src->span_vlan_src) && qk_fwd_calls.is_vlan_span_src(ctx->vlan) &&
             (is_channel(l) || qk_ltl_is_uplink(l) || qk_ltl_is_veth(l)))
        qk_fwd_calls.span_ingress(ctx, src);
    else if (s->via_channel && qk_port_ld(s->in->is_spanning_ingress))
        qk_fwd_calls.span_ingress(ctx, s->in);
    if (block_span && qk_port_ld(src->is_span_dest)) {
        QK_PORT_LOG(0x40, "%s: SPAN drop", __func__);
        return false;
    }
    return true;
}

// The feature stages of the port, the zones, L3 and LISP; learning and the
// ARP stage.
[[gnu::always_inline]] static inline void ingress_feature_stages(qk_packet_context *ctx, qk_port_entry_t *in)
{
    ctx->stage_mask |= qk_port_ld(in->stage_mask) & ~QK_INGRESS_DEFAULT_STAGES;
    if (__atomic_load_n(&qk_fwd.num_vzones, __ATOMIC_RELAXED)) {
        if (qk_port_ld(in->lisp_enabled)) {
            QK_PORT_LOG(0x10, "Lisp enabled, skip vsim stages");
        } else {
            qk_fwd_features.vsim_turn_on_stages(ctx);
            qk_fwd_features.vsim_set_actual_src_ltl(ctx);
        }
    }
    qk_fwd_features.l3_enable_stage(ctx);
    if (__atomic_load_n(&qk_fwd.lisp_on, __ATOMIC_RELAXED))
        qk_fwd_features.lisp_enable_stages(ctx);
    if (qk_port_ld(in->vzone_port_type) != 2)
        ctx->no_learn = 1;
    ctx->no_learn |= qk_port_ld(in->no_mac_learning);
    ctx->stage_mask |= 1ull << QK_STAGE_ARP;
}

// LACP, ECP and beacon frames, off the straight line of the stage. True:
// the stage ends with *r.
[[gnu::cold, gnu::noinline]] bool ingress_control_input(qk_packet_context *ctx, qk_port_entry_t *src,
                                                        qk_stage_result *r)
{
    if (qk_lacp_input_picks(ctx) && qk_fwd_calls.lacp_input(ctx) == 1) {
        QK_PORT_LOG(0x10, "%s: Packet sourced out of QK_LTL_LACP_INDEX dropped.", "qk_port_ingress_stage");
        *r = ingress_drop(ctx, src);
        return true;
    }
    if (qk_ecp_input_picks(ctx) && qk_fwd_calls.ecp_input(ctx) == 1) {
        QK_PORT_LOG(0x10, "%s: ECP Packet Consumed and Dropped", "qk_port_ingress_stage");
        *r = ingress_drop(ctx, src);
        return true;
    }
    if (qk_beacon_on && ctx->src_ltl == 16 && qk_fwd_calls.is_beacon_pkt(ctx)) {
        *r = qk_fwd_calls.beacon_packet_handler(ctx);
        return true;
    }
    return false;
}

// hdr_len: the header length after the first header's decode.
[[gnu::always_inline]] static inline void ingress_parse_log(const qk_packet_context *ctx, uint16_t hdr_len)
{
    QK_PORT_LOG(0x10, "%s nh 0x%p encsize %u enctype %u rx_type %u", "qk_parse_n_check_packet", (void *)ctx->nh.raw,
                hdr_len, ctx->encap_type, ctx->rx_type);
}

// The transport header of an IP frame, when the port's parse flags pf ask.
[[gnu::always_inline]] static inline void ingress_th_decode(qk_packet_context *ctx, uint32_t pf)
{
    if ((pf & 0x4) && (ctx->rx_type == QK_RX_IPV4 || ctx->rx_type == QK_RX_IPV6))
        qk_th_decode_encap(ctx);
}

// The parse and check of a received frame: 0 parsed, 1 bad frame.
// pf: the parse flags, as the context holds them.
[[gnu::always_inline]] static inline int ingress_parse_n_check(qk_packet_context *ctx, uint32_t pf)
{
    bool checked = qk_packet_decode_checked_inl(ctx);
    // The checked frame and the decoded one each on their own line (the
    // same steps in the same order).
    // A checked frame's header length and parsed groups are set once, for
    // both headers (the log shows the first header's length, as after the
    // decode of the first alone).
    if (checked) {
        if (pf & 0x2) {
            ingress_parse_log(ctx, ctx->l3_offset);
            ctx->hdr_len = ctx->l4_offset;
            ctx->parsed_mask |= QK_HF_L2 | QK_HF_IPV4;
            ingress_th_decode(ctx, pf);
        } else {
            ctx->hdr_len = ctx->l3_offset;
            ctx->parsed_mask |= QK_HF_L2;
        }
        return 0;
    }
    if (qk_eth_decode_n_check_encap(ctx, 1))
        return 1;
    if (ctx->parse_flags & 0x2) {
        ingress_parse_log(ctx, ctx->hdr_len);
        if (qk_nh_decode_n_check_encap(ctx, 1))
            return 1;
        ingress_th_decode(ctx, ctx->parse_flags);
    }
    return 0;
}

}  // namespace

int qk_parse_n_check_packet(qk_packet_context *ctx)
{
    return ingress_parse_n_check(ctx, ctx->parse_flags);
}

bool qk_packet_decode_checked(const qk_packet_context *ctx)
{
    return qk_packet_decode_checked_inl(ctx);
}

qk_stage_result qk_port_ingress_stage(qk_packet_context *ctx)
{
    uint32_t src_ltl = ctx->src_ltl;
    qk_port_entry_t *src = qk_ctx_src_entry(ctx, src_ltl);
    if (!src) {
        QK_PORT_LOG(0x10, "%s: Port entry is NULL for LTL %d.Packet dropped.", __func__, src_ltl);
        return ingress_drop(ctx, nullptr);
    }
    uint32_t ctrl_vlan = card_control_vlan();
    bool l3_ctrl_port =
        src_ltl != 0 && src_ltl == __atomic_load_n(&qk_ltl_l3_ctrl, __ATOMIC_RELAXED) && src->l3_control_if;
    if (ingress_storm_refused(ctx, src, ctx->vlan == ctrl_vlan || l3_ctrl_port))
        return ingress_drop(ctx, src);
    // Mostly neither port block nor SPAN: one word says so.
    uint64_t block_span = qk_port_block_span(src);
    if (block_span && qkportblock_is_enabled(src)) {
        QK_PORT_LOG(0x10, "%s: LTL %d has portblock enabled.Packet dropped.", __func__, ctx->src_ltl);
        qk_sched_drop_slot_inc(ctx, QK_SS_PORTBLOCK_IN);
        return ingress_drop(ctx, src);
    }
    // Mostly no VTEP: its count is the first test.
    if (__atomic_load_n(&qk_fwd.vxlan_vteps, __ATOMIC_RELAXED) && ctx->vxlan_pass == 0 && ctx->src_ltl != 3 &&
        qk_fwd_features.vxlan_first_pass(ctx) != 0)
        return QK_STAGE_CONTINUE;
    ctx->parsed_mask &= ~(1u << 16);

    // Control protocols: only from LTL 16 or with the ECP relay on.
    if (ctx->src_ltl == QK_LTL_LACP_INDEX || __atomic_load_n(&ecp_status, __ATOMIC_RELAXED) != 0) {
        ingress_clear_segment(ctx, src);
        qk_stage_result r;
        if (ingress_control_input(ctx, src, &r))
            return r;
    }

    ingress_source s{src};
    if (!ingress_logical_source(ctx, src, ctrl_vlan, &s))
        return QK_STAGE_DROP;
    ctx->act_src_ltl = ctx->src_ltl;
    if (ctx->vlan == ctrl_vlan || l3_ctrl_port || ctx->vlan == card_packet_vlan())
        ctx->cos = 6;
    if (!ingress_bridge_domain(ctx, src))
        return ingress_drop(ctx, src);
    // Mostly no destination yet: neither in-band nor L3 control.
    if (ctx->dest_ltl != 0) {
        if (ctx->dest_ltl == 5 || ctx->dest_ltl == 1)
            return ingress_to_inband(ctx);
        if (is_l3_ctrl_frame(ctx))
            return ingress_to_l3_ctrl(ctx);
    }
    ctx->svlan = qk_port_ld(src->pvlan_secondary_vlan);

    // The VLAN: membership state, SPAN, then the state check.
    uint32_t state = ingress_cbl_state(ctx, &s);
    if (!ingress_span(ctx, src, &s, block_span))
        return ingress_drop(ctx, src);
    if (state != 1 && !ctx->skip_cbl && ctx->src_ltl != 6 && ctx->src_ltl != 3) {
        bool native = ctx->vlan == qk_port_ld(s.in->native_vlan) || ctx->vlan == 1;
        if (!(native && qk_is_link_control_mac(ctx->da))) {
            QK_PORT_LOG(0x40, "%s: CBL VLAN Check drop", __func__);
            return ingress_drop(ctx, nullptr);
        }
    }

    // The domain.
    if (ctx->bd == 0) {
        QK_PORT_LOG(0x40, "%s: Can't get a BD: drop", __func__);
        return ingress_drop(ctx, src);
    }
    if (qk_ltl_is_uplink(ctx->src_ltl) &&
        (qk_mac_is_bcast(ctx->da) || qk_mac_is_ipv4_mcast(ctx->da) || qk_mac_is_ipv6_mcast(ctx->da)) &&
        !qk_is_bcast_flood_rx_allowed_on_bd(ctx->bd, ctx->src_ltl)) {
        QK_PORT_LOG(0x10, "Dropping duplicate flood/mcast on non-DR LTL %d, BD %d", ctx->src_ltl, ctx->bd);
        return ingress_drop(ctx, src);
    }
    qk_bd *bdp = ctx->bd < QK_MAX_HWBDS ? qk_bd_valid_below_max(ctx->bd) : nullptr;
    if (!bdp) {
        QK_PORT_LOG(0x40, "%s: Can't get a BD entry: drop", __func__);
        return ingress_drop(ctx, src);
    }
    if (__atomic_load_n(&bdp->encap_mode, __ATOMIC_RELAXED) == 1)
        ctx->seg = __atomic_load_n(&bdp->seg_id, __ATOMIC_RELAXED);

    // Parsing and capture.
    if (qk_fwd.drop_ingress) {
        QK_PORT_LOG(0x40, "%s: Debug Drop", __func__);
        return ingress_drop(ctx, src);
    }
    uint32_t pf = qk_port_ld(s.in->parse_flags);
    ctx->parse_flags = pf;
    if ((pf & 0x1) && ingress_parse_n_check(ctx, pf) == 1) {
        QK_PORT_LOG(0x40, "%s: Parse drop!", __func__);
        return ingress_drop(ctx, src);
    }
    // The list stage prints the marked frames.
    if (qk_fwd.print_ingress &&
        qk_fwd_features.capture_ltl_match(qk_fwd.print_ingress_ltl, qk_fwd.print_ingress_vlan, ctx->vlan, ctx->src_ltl,
                             s.via_channel ? ctx->orig_src_ltl : 0) &&
        qk_fwd_features.capture_prefix_evaluation(1, ctx) == 1) {
        ctx->print = 1;
        ctx->print_reason = 1;
    }
    ctx->stage_mask |= __atomic_load_n(&bdp->stage_mask, __ATOMIC_RELAXED);
    ctx->list_stage_mask |= __atomic_load_n(&bdp->list_stage_mask, __ATOMIC_RELAXED);
    ingress_feature_stages(ctx, s.in);
    return QK_STAGE_CONTINUE;
}

namespace {

[[gnu::always_inline]] inline qk_port_entry_t *valid_entry(uint32_t ltl)
{
    if (ltl >= QK_PORT_TABLE_ENTRIES)
        return nullptr;
    return qk_get_ltl_port_entry_valid(ltl);
}

// The frames marked at Ingress, printed at capture point 1. The printing and
// the jumbo log are off the stage's straight line, which then saves no
// registers.
[[gnu::cold, gnu::noinline]] qk_stage_result ingress_list_print(qk_packet_context *ctx)
{
    for (qk_platform_pkt_t p = qk_platform_pktlist_head(ctx->pkt_list); p;
         p = qk_platform_pktlist_next(ctx->pkt_list, p))
        qk_packet_print(ctx, p, nullptr, 1, 1, 0, nullptr);
    return 0;
}

[[gnu::always_inline]] inline qk_stage_result ingress_list_print_marked(qk_packet_context *ctx)
{
    if (ctx->print == 1 && (ctx->print_reason & 1) && ctx->pkt_list)
        return ingress_list_print(ctx);
    return 0;
}

[[gnu::noinline]] qk_stage_result ingress_list_jumbo_log(qk_packet_context *ctx)
{
    QK_PORT_LOG(0x10, "ingress_jumbo_Packet len %d \n ", ctx->ip_total_len);
    return ingress_list_print_marked(ctx);
}

}  // namespace

qk_stage_result qk_port_ingress_list_stage(qk_packet_context *ctx)
{
    if (ctx->flags & QK_PKT_FLAG_FROM_CPU)
        return 0;
    // Mostly not a channel member's frame: the source as it is.
    uint32_t ltl = __builtin_expect(ctx->orig_src_ltl != 0, 0) ? ctx->orig_src_ltl : ctx->src_ltl;
    qk_port_entry_t *e = qk_ctx_src_entry(ctx, ltl);
    if (e) {
        // The jumbo test first, so that the counting of the usual frame
        // knows it is no jumbo one and does not test it again.
        uint16_t ip_len = ctx->ip_total_len;
        if (__builtin_expect(qk_ip_len_is_jumbo(ip_len), 0)) {
            qk_port_count_traffic(e, QK_PC_RX, ctx->da, ctx->list_count, ctx->list_bytes, ip_len);
            return ingress_list_jumbo_log(ctx);
        }
        qk_port_count_traffic(e, QK_PC_RX, ctx->da, ctx->list_count, ctx->list_bytes, ip_len);
    }
    return ingress_list_print_marked(ctx);
}

// Leaf mode's Ingress only marks frames for the list stage's capture print.
qk_stage_result qk_port_hswpkt_ingress(qk_packet_context *ctx)
{
    if (__atomic_load_n(&qk_fwd.print_ingress, __ATOMIC_RELAXED) &&
        qk_fwd_features.capture_ltl_match(__atomic_load_n(&qk_fwd.print_ingress_ltl, __ATOMIC_RELAXED),
                                          __atomic_load_n(&qk_fwd.print_ingress_vlan, __ATOMIC_RELAXED), ctx->vlan,
                                          ctx->src_ltl, 0) &&
        qk_fwd_features.capture_prefix_evaluation(1, ctx) == 1) {
        ctx->print = 1;
        ctx->print_reason = 1;
    }
    return 0;
}

void qk_print_preingress_filter(qk_packet_context *ctx, uint32_t by_segment)
{
    qk_port_entry_t *e = valid_entry(ctx->src_ltl);
    if (!e)
        return;
    uint32_t filter_ltl = __atomic_load_n(&qk_fwd.print_preingress_ltl, __ATOMIC_RELAXED);
    bool ltl_match = filter_ltl != 0 && (filter_ltl == qk_port_ld(e->pc_ltl) || filter_ltl == ctx->src_ltl);
    uint32_t vnid = __atomic_load_n(&qk_fwd.print_preingress_vnid, __ATOMIC_RELAXED);
    if (by_segment) {
        // A decapsulated frame is captured by its segment alone.
        if (ltl_match && vnid != 0 && vnid == (ctx->encap_id & 0xFFFFFFu))
            qk_packet_print(ctx, ctx->platform_pkt, nullptr, 1, QK_CAPTURE_POINT_PREINGRESS, 0, nullptr);
        return;
    }
    if (vnid != 0)
        return;
    uint32_t filter_vlan = __atomic_load_n(&qk_fwd.print_preingress_vlan, __ATOMIC_RELAXED);
    bool match = filter_vlan ? (filter_ltl == 0 || ltl_match) && filter_vlan == ctx->vlan : ltl_match;
    if (match && qk_fwd_features.capture_prefix_evaluation(QK_CAPTURE_POINT_PREINGRESS, ctx) == 1)
        qk_packet_print(ctx, ctx->platform_pkt, nullptr, 1, QK_CAPTURE_POINT_PREINGRESS, 0, nullptr);
}
