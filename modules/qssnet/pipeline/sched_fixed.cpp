// Ingress of the per-packet scheduler: a reduced Ingress stage. Source and
// channel resolution, the in-band second walk-through, the VLAN with tag
// removal on trunks, the forwarding state, SPAN, the bridge domain, the
// duplicate floods of uplinks, the receive counters of the physical port,
// the parse check and the port's stage bits. No storm control, port block,
// VXLAN first pass or control protocols.
#include <cstring>

#include "bridge/qk_bd.h"
#include "pipeline/qk_fwd_features.h"
#include "pipeline/qk_pipeline_log.h"
#include "pipeline/qk_fwd_settings.h"
#include "pipeline/qk_port_stage_inline.h"
#include "pipeline/sched_fixed.h"
#include "pipeline/stage_ingress.h"
#include "pipeline/vlan_tag.h"
#include "platform/qk_platform_nop.h"
#include "platform/qk_platform_pkt.h"
#include "channel/qk_pc_table.h"
#include "porttable/qk_porttable.h"

namespace {

qk_port_entry_t *valid_entry(uint32_t ltl)
{
    return ltl < QK_PORT_TABLE_ENTRIES ? qk_get_ltl_port_entry_valid(ltl) : nullptr;
}

// The drop exit; `counted` is the source entry when it exists.
uint32_t fixed_ingress_drop(qk_packet_context *ctx, qk_port_entry_t *counted)
{
    qk_platform_pktlist_offload_and_drop(ctx);
    const qk_fwd_settings &d = qk_fwd;
    if (d.print_drop && (!d.print_drop_ltl || d.print_drop_ltl == ctx->src_ltl || d.print_drop_ltl == ctx->dest_ltl ||
                         d.print_drop_ltl == ctx->orig_src_ltl)) {
        QK_PORT_LOG(0x10, "Ingress DROP src %d orig_src %d bd %d  len %d", ctx->src_ltl, ctx->orig_src_ltl, ctx->bd,
                    ctx->len);
        ctx->print = 2;
        ctx->print_reason |= 0x80;
    }
    ctx->stage_mask ^= 1ull << QK_STAGE_LAYER2;
    ctx->dest_ltl = 0;
    if (counted)
        qk_port_count(&counted->stats.rx_drops, 1);
    return 1;
}

}  // namespace

uint32_t qk_port_ingress(qk_packet_context *ctx)
{
    // 1. The source.
    ctx->bd_set = 1;
    if (ctx->platform_pkt)
        ctx->len = qk_platform_packet_length(ctx->platform_pkt);
    qk_port_entry_t *src = valid_entry(ctx->src_ltl);
    if (!src)
        return fixed_ingress_drop(ctx, nullptr);
    qk_port_entry_t *member = src;

    // 2. The MAC header.
    uint8_t *mac = ctx->platform_pkt ? qk_platform_packet_mac_header(ctx->platform_pkt) : nullptr;
    if (!mac || ctx->len < 14)
        return fixed_ingress_drop(ctx, src);
    memcpy(ctx->da, mac, 6);
    memcpy(ctx->sa, mac + 6, 6);

    // 3. A channel member enters as its channel.
    qk_port_entry_t *in = src;
    bool via_channel = false;
    uint32_t pc_ltl = qk_port_ld(src->pc_ltl);
    if (pc_ltl != 0) {
        ctx->orig_src_ltl = ctx->src_ltl;
        ctx->src_ltl = pc_ltl;
        qk_port_entry_t *pc = valid_entry(pc_ltl);
        if (!pc) {
            QK_PORT_LOG(0x80, "PORT_NO_PORT_ENTRY %s: port entry not found for %d", __func__, pc_ltl);
            return fixed_ingress_drop(ctx, src);
        }
        if (qk_mac_is_bcast(ctx->da) && qk_pc_has_sub_groups(pc_ltl) &&
            !qk_is_bcast_flood_allowed_on_sub_group(pc_ltl, qk_port_ld(member->sub_grp_id))) {
            QK_PORT_LOG(0x10, "Dropping duplicate src %d pc_ltl %d", ctx->orig_src_ltl, pc_ltl);
            return fixed_ingress_drop(ctx, src);
        }
        in = pc;
        via_channel = true;
    }

    // 4. Runts.
    if (ctx->len <= 55)
        return fixed_ingress_drop(ctx, src);

    // 5. In-band second walk-through.
    ctx->cos = 0;
    if (ctx->dest_ltl == 5 || ctx->dest_ltl == 1) {
        uint32_t inband_vlan = 0;
        qk_fwd_calls.get_inband_vlan(0, &inband_vlan);
        QK_PORT_LOG(0x10, " qk_port_ingress: Second Walkthrough, rescheduled for l2lookup ,INBAND VLAN : %d",
                    inband_vlan);
        if (qk_fwd_calls.dbus_inband_encap(ctx) == 0xFFFFFFFFu) {
            QK_PORT_LOG(0x10, "qk_dbus_inband_encap() failed!");
            return fixed_ingress_drop(ctx, src);
        }
        ctx->vlan = (uint16_t)inband_vlan;
        ctx->bd = (uint16_t)qk_bd_for_vlan_or_segment(1, ctx->vlan, 0);
        ctx->orig_src_ltl = 0;
        ctx->src_ltl = ctx->dest_ltl;
        return 0;
    }

    // 6. VLAN and forwarding state.
    ctx->vlan = qk_port_ld(in->native_vlan);
    ctx->svlan = qk_port_ld(in->pvlan_secondary_vlan);
    uint32_t state;
    if (qk_port_ld(in->mode) != QK_PORT_MODE_TRUNK) {
        state = qk_port_ld(in->cbl_state);
    } else {
        if (qk_vlan_decap(ctx, qk_port_ld(member->hw_vlan_rx)) == 2) {
            QK_PORT_LOG(0x10, "VLAN Decap failed src %d dst %d", ctx->src_ltl, ctx->dest_ltl);
            return fixed_ingress_drop(ctx, src);
        }
        uint32_t found = 0;
        state = ctx->vlan < QK_VLAN_COUNT ? qk_get_trunk_cbl_state(via_channel ? pc_ltl : ctx->src_ltl, ctx->vlan, &found)
                                          : 0;
    }

    // 7. Only link-control frames pass a VLAN that does not forward.
    if (state != 1 && !ctx->skip_cbl && !qk_is_link_control_mac(ctx->da))
        return fixed_ingress_drop(ctx, src);

    // 8. SPAN. The port's block and SPAN word also says whether a VLAN is
    // a SPAN source.
    uint64_t block_span = qk_port_block_span(src);
    bool vlan_src = block_span && qk_port_ld(src->span_vlan_src);
    if (via_channel && qk_port_ld(in->is_spanning_ingress)) {
        if (ctx->src_ltl != 3 || (vlan_src && qk_fwd_calls.is_vlan_span_src(ctx->vlan)))
            qk_fwd_calls.span_ingress(ctx, src);
    } else if ((block_span && qk_port_ld(src->is_spanning_ingress) && ctx->src_ltl != 3) ||
               (vlan_src && qk_fwd_calls.is_vlan_span_src(ctx->vlan))) {
        qk_fwd_calls.span_ingress(ctx, src);
    }

    // 9.
    if (block_span && qk_port_ld(src->is_span_dest) && ctx->src_ltl != 3)
        return fixed_ingress_drop(ctx, src);

    // 10. The bridge domain.
    ctx->bd = (uint16_t)qk_bd_for_vlan_or_segment(1, ctx->vlan, 0);
    if (ctx->bd == 0)
        return fixed_ingress_drop(ctx, src);

    // 11. Duplicate floods of uplinks.
    if (qk_ltl_is_uplink(ctx->src_ltl) &&
        (qk_mac_is_bcast(ctx->da) || qk_mac_is_ipv4_mcast(ctx->da) || qk_mac_is_ipv6_mcast(ctx->da)) &&
        !qk_is_bcast_flood_rx_allowed_on_bd(ctx->bd, ctx->src_ltl)) {
        QK_PORT_LOG(0x10, "Dropping duplicate flood/mcast on non-DR LTL %d, BD %d", ctx->src_ltl, ctx->bd);
        return fixed_ingress_drop(ctx, src);
    }

    // 12.
    if (qk_fwd.drop_ingress)
        return fixed_ingress_drop(ctx, src);

    // 13. Receive counters of the physical port.
    qk_port_count_traffic(member, QK_PC_RX, ctx->da, 1, ctx->len, 0);

    // 14. Parse check.
    ctx->parse_flags = qk_port_ld(in->parse_flags);
    if ((ctx->parse_flags & 0x1) && qk_parse_n_check_packet(ctx) == 1) {
        QK_PORT_LOG(0x40, "%s: Parse Problems - Drop!", __func__);
        return fixed_ingress_drop(ctx, src);
    }

    // 15. The port's feature stage bits. The defaults (Ingress, Layer2,
    // Flood among them) are left out: Ingress has run and its bit is cleared,
    // and a flood copy carries this mask, so setting them again would send
    // every copy through Layer2 and Flood once more, without end.
    ctx->stage_mask |= qk_port_ld(in->stage_mask) & ~QK_CTX_DEFAULT_STAGE_MASK;
    if (__atomic_load_n(&qk_fwd.num_vzones, __ATOMIC_RELAXED)) {
        if (qk_port_ld(in->lisp_enabled)) {
            QK_PORT_LOG(0x10, "Lisp enabled, skip vsim stages");
        } else {
            qk_fwd_features.vsim_turn_on_stages(ctx);
            qk_fwd_features.vsim_set_actual_src_ltl(ctx);
        }
    }

    // 16. The ARP step learns from the frame, as the packet-list Ingress
    // stage has it do; without it no address resolves in this mode.
    if (qk_port_ld(in->vzone_port_type) != 2)
        ctx->no_learn = 1;
    ctx->stage_mask |= 1ull << QK_STAGE_ARP;
    return 0;
}
