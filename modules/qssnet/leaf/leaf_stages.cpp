// The leaf-mode stages: stage 1 "PreIngress" of uplinks and channels
// (link-control frames, the BPDU filter, channel duplicates, the MAC-table
// lookups by encapsulation id) and the leaf variant of stage 12 "Layer2"
// (bridge domain, control frames and BPDU rules, impossible sources,
// learning with the EPG's encapsulation, and the destination by the EPG's
// switching mode: local switching through the MAC table, otherwise the
// default uplink).
#include <cstring>

#include <hsw/qk_orvalis.h>

#include "bridge/qk_bd.h"
#include "bridge/qk_mac_table.h"
#include "dhcp/qk_dhcp.h"
#include "leaf/qk_leaf.h"
#include "qk_mactext.h"
#include "pipeline/l2_learn.h"
#include "pipeline/l2_loop.h"
#include "pipeline/packet_print.h"
#include "pipeline/qk_fwd_settings.h"
#include "pipeline/qk_pipeline_log.h"
#include "pipeline/qk_port_stage_inline.h"
#include "pipeline/qk_sched_stats.h"
#include "pipeline/stage_layer2.h"
#include "channel/qk_pc_table.h"
#include "porttable/qk_port_features.h"
#include "porttable/qk_porttable.h"
#include "qk_addr.h"
#include "uplink/qk_knp.h"
#include "uplink/qk_uplink.h"
#include "leaf/qk_leaf_log.h"

namespace {

// Passed one at a time to qk_leaf_drop_reason() before a frame is given up. QK_LEAF_CONSUMED is
// not a loss: it marks frames whose protocol handler has already run, and which leave the pipeline
// through the same QK_STAGE_DROP.
enum : uint32_t {
    QK_LEAF_CONSUMED = 0x1,
    QK_LEAF_NO_PORT = 0x4,
    QK_LEAF_DUPLICATE = 0x200,
    QK_LEAF_BPDU_FILTERED = 0x800,
    QK_LEAF_NO_BD = 0x1000,
    QK_LEAF_NO_DEST = 0x2000,
    QK_LEAF_UU_REFUSED = 0x4000,
    QK_LEAF_HAIRPIN = 0x8000,
    QK_LEAF_BPDU_FROM_VM = 0x10000,
    QK_LEAF_DA_EQ_SA = 0x20000,
    QK_LEAF_ZERO_SA = 0x40000,
    QK_LEAF_GROUP_SA = 0x80000,
    QK_LEAF_LEARN_REFUSED = 0x100000,
    QK_LEAF_NO_DEFAULT_UPLINK = 0x200000,
};

// is_lldp() compares the destination address alone with these group addresses; the ethertype plays
// no part in the match.
constexpr uint8_t QK_LLDP_MACS[3][6] = {
    {0x01, 0x80, 0xc2, 0x00, 0x00, 0x00},
    {0x01, 0x80, 0xc2, 0x00, 0x00, 0x03},
    {0x01, 0x80, 0xc2, 0x00, 0x00, 0x0e},
};
// Inclusive bound: is_multi_dest() still accepts 24063 and rejects 24064.
constexpr uint32_t QK_MULTI_DEST_LAST = 24063;

// LTLs above the table's end give null like unused ones, so callers need a single test before they
// touch the entry.
qk_port_entry_t *valid(uint32_t ltl)
{
    return ltl <= QK_PORT_LTL_MAX ? qk_get_ltl_port_entry_valid(ltl) : nullptr;
}

// Records the reason and returns QK_STAGE_DROP, so a step can end with a single return. A null
// `counted` leaves the receive-drop counter alone, for frames without a usable port and for
// duplicates found by encapsulation.
qk_stage_result drop(qk_packet_context *ctx, qk_port_entry_t *counted, uint32_t bit)
{
    qk_leaf_drop_reason(bit);
    if (counted)
        qk_port_count_rx_drop(ctx, counted);
    return QK_STAGE_DROP;
}

// More than one sub-group of the channel of `index` has members.
bool multi_subgroup(uint8_t index)
{
    // A port outside any channel has no entry index; the range test also keeps the table access
    // below in bounds.
    if (index == QK_PC_ENTRY_NONE || index >= QK_PC_ENTRIES)
        return false;
    const qk_portchannel_entry_t *pce = &qk_portchannel_table[index];
    uint32_t n = 0;
    // Stops as soon as two populated sub-groups are seen: members in sub-groups 0 and 1 end the
    // loop after two passes with n = 2, while members in sub-group 0 alone run it to the end with
    // n = 1 and give false.
    for (uint32_t s = 0; s < QK_PC_SUB_GROUPS && n < 2; s++)
        if (qk_port_ld(pce->sg_pnics[s]) != 0)
            n++;
    return n > 1;
}

bool is_lldp(const uint8_t *da)
{
    for (const auto &m : QK_LLDP_MACS)
        if (memcmp(da, m, 6) == 0)
            return true;
    return false;
}

// True for the flood LTLs, which are formed as QK_BD_FLOOD_LTL_BASE plus the bridge domain. For a
// unicast destination this is how both stages recognize that the lookup found no single port.
bool is_multi_dest(uint32_t ltl)
{
    return ltl >= QK_BD_FLOOD_LTL_BASE && ltl <= QK_MULTI_DEST_LAST;
}

void log_macs(const qk_packet_context *ctx)
{
    if (!(QK_LOG_FLAGS(qk_debug_print_qkport) & 0x40))
        return;
    char s[20], d[20];
    snprintf_mac_address(s, sizeof(s), ctx->sa);
    snprintf_mac_address(d, sizeof(d), ctx->da);
    QK_PI_LOG(0x10, "%s:src_mac = %s", "qk_port_pre_ingress_stage", s);
    QK_PI_LOG(0x10, "%s:dst_mac = %s", "qk_port_pre_ingress_stage", d);
}

// The bridge domain of a VLAN through its primary VLAN: 0 when none is valid.
uint32_t leaf_bd(uint32_t vlan)
{
    if (vlan < 1 || vlan > 4094)
        return 0;
    // Read once into a local, so the value that is checked is the one used as index. A VLAN
    // without a usable primary stands for itself: VLAN 100 with primary 0 reads entry 100 of the
    // bridge-domain table, with primary 200 it reads entry 200.
    uint16_t primary = __atomic_load_n(&qk_pvlan_table[vlan].primary, __ATOMIC_RELAXED);
    if (primary == 0 || primary >= QK_VLAN_TABLE_SIZE)
        primary = (uint16_t)vlan;
    uint32_t bd = __atomic_load_n(&qk_vlan_hwbd_table[primary], __ATOMIC_RELAXED);
    // 0 is the "no bridge domain" value for the callers, so an unset, out-of-range or no longer
    // valid entry is folded into it.
    if (bd == 0 || bd >= QK_MAX_HWBDS || !qk_bd_get_valid_ptr(bd))
        return 0;
    return bd;
}

}  // namespace

// Never refuses a bad bridge domain: it answers with that domain's flood LTL, e.g.
// QK_BD_FLOOD_LTL_BASE + 5 for domain 5, which callers handle as an unknown destination. A result
// of 0 from the table means there is no destination at all.
uint32_t qk_leaf_mac_lookup(uint32_t bd, const uint8_t *mac, uint32_t encap_id)
{
    if (bd < QK_MAX_HWBDS && qk_bd_get_valid_ptr(bd))
        return bridge_qwpa_rtlookup(&ft, mac, bd, encap_id);
    return QK_BD_FLOOD_LTL_BASE + bd;
}

uint32_t qk_get_qwpa_encap_type(const qk_packet_context *ctx)
{
    // The type is the top byte of the 32-bit id: 0x01002345 gives type 1.
    return ctx->encap_id >> 24;
}

// Runs the checks in a fixed order: the port is resolved to its channel first, because later steps
// and the handlers read the rewritten src_ltl; link-control frames leave before the bridge domain
// is needed; the destination is looked up before the duplicate and unknown-unicast tests. `member`
// stays the physical port throughout, so counters go to it and not to the channel.
qk_stage_result qk_port_pre_ingress_stage(qk_packet_context *ctx)
{
    // 1. Source port.
    qk_port_entry_t *member = valid(ctx->src_ltl);
    if (!member) {
        QK_PI_LOG(0x10, "PORT_NO_PORT_ENTRY Port Entry is NULL for %d", ctx->src_ltl);
        return drop(ctx, nullptr, QK_LEAF_NO_PORT);
    }

    // 2. Channel member.
    uint32_t pc = qk_port_ld(member->pc_ltl);
    // From here src_ltl names the channel and orig_src_ltl the port the frame came in on. Step 7
    // takes a non-zero orig_src_ltl as the sign of a channel member.
    if (pc) {
        ctx->orig_src_ltl = ctx->src_ltl;
        ctx->src_ltl = pc;
        if (!valid(pc)) {
            QK_PI_LOG(0x10, "PORT_NO_PORT_ENTRY %s: port entry not found for %d", __func__, pc);
            return drop(ctx, member, QK_LEAF_NO_PORT);
        }
        // With several populated sub-groups the same broadcast can arrive once on each, so only
        // the sub-group allowed to flood passes it on. With a single populated sub-group there is
        // no second copy and the test is skipped.
        if (qk_mac_is_bcast(ctx->outer_da) && multi_subgroup(qk_port_ld(member->pc_entry_index))) {
            if (qk_is_bcast_flood_allowed_on_sub_group(pc, qk_port_ld(member->sub_grp_id))) {
                // An exception for ARP of encapsulation type 1. qk_packet_require_fields() has to
                // stand before the ethertype comparison, since the field may be read only once it
                // is available.
                qk_sched_stats_inc(QK_SS_DQK_BCAST_FWD);
            } else if (qk_get_qwpa_encap_type(ctx) == 1 && ctx->leaf_marks[2] == 0 &&
                       qk_packet_require_fields(ctx, QK_HF_ETHERTYPE) && ctx->ethertype == QK_ETH_P_ARP) {
                QK_PI_LOG(0x10, "%s: Accepting arp flood on non designated ltl %d", __func__, ctx->orig_src_ltl);
                qk_sched_stats_inc(QK_SS_DQK_BCAST_FWD);
            } else {
                QK_PI_LOG(0x10, "Dropping duplicate src %d pc_ltl %d", ctx->orig_src_ltl, pc);
                qk_sched_stats_inc(QK_SS_DQK_BCAST_BLK);
                return drop(ctx, member, QK_LEAF_DUPLICATE);
            }
        }
    }

    // 3. Link-control frames.
    const uint8_t *da = ctx->da;
    // Link-control frames are handed to their handler and end here with QK_STAGE_DROP, without
    // touching the port's drop counter. They need neither a bridge domain nor a destination, so
    // they still work on a VLAN that has none.
    if (memcmp(da, KNP_GROUP_MAC, 6) == 0) {
        QK_PI_LOG(0x10, "%s:KNP Packet received", __func__);
        qk_process_knp_packet(ctx);
        qk_leaf_drop_reason(QK_LEAF_CONSUMED);
        return QK_STAGE_DROP;
    }
    if (is_lldp(da)) {
        QK_PI_LOG(0x10, "%s:LLDP Packet received", __func__);
        qk_save_lldp_packet(ctx);
        qk_leaf_drop_reason(QK_LEAF_CONSUMED);
        return QK_STAGE_DROP;
    }
    if (memcmp(da, QK_LACP_MAC, 6) == 0) {
        // The capture matches src_ltl after step 2, so for a channel member the filter has to hold
        // the channel's LTL. It prints only while the VLAN filter is 0.
        if (__atomic_load_n(&qk_fwd.print_preingress, __ATOMIC_RELAXED) &&
            __atomic_load_n(&qk_fwd.print_preingress_ltl, __ATOMIC_RELAXED) == ctx->src_ltl &&
            __atomic_load_n(&qk_fwd.print_preingress_vlan, __ATOMIC_RELAXED) == 0)
            qk_packet_print(ctx, ctx->platform_pkt, nullptr, 1, QK_CAPTURE_POINT_PREINGRESS, 0, nullptr);
        // A non-zero result counts as sent. On failure dest_ltl becomes 1, but the frame ends here
        // in both cases.
        if (qk_proc_lacp_pdu(ctx, 0, 0) != 0) {
            QK_PI_LOG(0x10, "LACP PDU sent to DPA on src %d. dst %d", ctx->src_ltl, ctx->dest_ltl);
        } else {
            ctx->dest_ltl = 1;
            QK_PI_LOG(0x10, "LACP PDU failed to send to DPA!src %d. Rewrote dst %d", ctx->src_ltl, ctx->dest_ltl);
        }
        qk_leaf_drop_reason(QK_LEAF_CONSUMED);
        return QK_STAGE_DROP;
    }

    // 4. BPDU filter.
    if (qk_check_bpdu_filter_violation(ctx)) {
        QK_PI_LOG(0x10, "%s:Dropping BPDU from Uplink", __func__);
        log_macs(ctx);
        // Counted on the physical port, although src_ltl may already name its channel.
        qk_port_count(&member->stats.bpdu_count, 1);
        ctx->dest_ltl = 0;
        qk_leaf_drop_reason(QK_LEAF_BPDU_FILTERED);
        return QK_STAGE_DROP;
    }

    // 5. Bridge domain.
    ctx->bd = (uint16_t)qk_bd_for_vlan_or_segment(1, ctx->vlan, 0);
    // The result is cut to 16 bits before the test, and 0 stands for no bridge domain.
    if (ctx->bd == 0) {
        QK_PI_LOG(0x10, "BD lookup failed for src %d dst %d with vlan %d encapid %d ", ctx->src_ltl, ctx->dest_ltl,
                  ctx->vlan, ctx->encap_id);
        return drop(ctx, member, QK_LEAF_NO_BD);
    }

    // 6. Destination.
    ctx->dest_ltl = qk_leaf_mac_lookup(ctx->bd, da, ctx->encap_id);
    QK_PI_LOG(0x10, "%s: encapid 0x%08x pc->bd %d pc->dest_ltl %d", __func__, ctx->encap_id, ctx->bd, ctx->dest_ltl);
    if (ctx->dest_ltl == 0) {
        QK_PI_LOG(0x40, "%s: dest_ltl is %u", __func__, 0u);
        return drop(ctx, member, QK_LEAF_NO_DEST);
    }

    // 7. Duplicates and unknown unicast, unless received as a broadcast.
    if (!qk_mac_is_bcast(ctx->outer_da)) {
        // The cheap tests come first: qk_check_apc_duplicate_encap_packet() runs only for frames
        // from a channel member whose channel has several populated sub-groups, where a second
        // copy is possible.
        if (ctx->orig_src_ltl && multi_subgroup(qk_port_ld(member->pc_entry_index)) &&
            qk_check_apc_duplicate_encap_packet(ctx) == 1) {
            QK_PI_LOG(0x10, "%s: duplicate packet drop", __func__);
            ctx->dest_ltl = 0;
            return drop(ctx, nullptr, QK_LEAF_DUPLICATE);
        }
        // A flood LTL for a unicast address means that no port is known for it. Such a frame from
        // an uplink is refused unless leaf_marks[1] is set; group addresses may flood.
        if (!qk_mac_is_group(da) && is_multi_dest(ctx->dest_ltl) && ctx->leaf_marks[1] == 0) {
            QK_PI_LOG(0x10, "%s: unknown flood. dropping", __func__);
            ctx->dest_ltl = 0;
            return drop(ctx, member, QK_LEAF_UU_REFUSED);
        }
    }

    // 8. A source known on a local port.
    uint32_t src = qk_leaf_mac_lookup(ctx->bd, ctx->sa, ctx->encap_id);
    // Only LTLs from 1 to QK_VETH_LTL_LAST count as local ports. For the rest, flood LTLs
    // included, the frame goes on with the source it already has.
    if (src == 0 || src > QK_VETH_LTL_LAST)
        return QK_STAGE_CONTINUE;
    QK_PI_LOG(0x40, "%s: src_ltl is %u", __func__, src);
    // A source address that belongs to a local port on a frame marked this way means the host's
    // own traffic has come back to it.
    if (ctx->leaf_marks[3] == 1) {
        QK_PI_LOG(0x10, " Packet is hairpinned back in LS mode. Dropping it! ");
        return drop(ctx, member, QK_LEAF_HAIRPIN);
    }
    // The local port replaces the uplink or channel as the source, so the stages that follow work
    // with the sender's own port. orig_src_ltl keeps the member it arrived on.
    ctx->src_ltl = src;
    ctx->ctx_kind = QK_CTX_KIND_KEEP;
    return QK_STAGE_CONTINUE;
}

// Installed for QK_STAGE_LAYER2 by qk_sched_register_card_stages(). Control frames and impossible
// sources are sorted out before learning, so they never enter the MAC table; the EPG's modes are
// fetched before learning and then choose between the default uplink and a table lookup.
qk_stage_result qk_layer2_qwpa_lookup(qk_packet_context *ctx)
{
    // 1. Source port.
    qk_port_entry_t *s = ctx->src_ltl < QK_PORT_TABLE_ENTRIES ? qk_get_ltl_port_entry_valid(ctx->src_ltl) : nullptr;
    // A trunk port passes whatever its cbl_state is; any other mode has to be forwarding. This
    // drop records no reason.
    if (!s || (qk_port_ld(s->mode) != QK_PORT_MODE_TRUNK && qk_port_ld(s->cbl_state) != QK_CBL_FORWARDING))
        return QK_STAGE_DROP;

    // 2. Bridge domain.
    uint32_t bd = leaf_bd(ctx->vlan);
    if (!bd) {
        ctx->bd = 0;
        QK_L2_LOG(0x10, "L2_LOOKUP_FAILURE %s: Can't get BD for vlan %d\n", __func__, ctx->vlan);
        qk_leaf_drop_reason(QK_LEAF_NO_BD);
        return QK_STAGE_DROP;
    }
    ctx->bd = (uint16_t)bd;
    ctx->seg = 0;
    QK_L2_LOG(0x10, "%s: layer2_qwpa_lookup for ltl %d vlan %d bd %d \n", __func__, ctx->src_ltl, ctx->vlan, bd);

    const uint8_t *da = ctx->da, *sa = ctx->sa;
    // 3. Group destinations.
    if (qk_mac_is_group(da)) {
        QK_L2_LOG(0x10, "%s: Mcast pkt received da = %x:%x:%x:%x:%x:%x\n", __func__, da[0], da[1], da[2], da[3], da[4],
                  da[5]);
        // Leaves the stage in either case, before learning and before a destination is chosen;
        // only a result of 1 ends the frame.
        if (memcmp(da, KNP_GROUP_MAC, 6) == 0) {
            QK_L2_LOG(0x10, "%s : %d KNP packet received\n", __func__, __LINE__);
            return qk_proc_knp_packet(ctx) == 1 ? QK_STAGE_DROP : QK_STAGE_CONTINUE;
        }
        if (qk_lacp_input(ctx) == 1) {
            QK_L2_LOG(0x10, "%s: Packet sourced out of QK_LTL_LACP_INDEX dropped.\n", __func__);
            qk_leaf_drop_reason(QK_LEAF_CONSUMED);
            return QK_STAGE_DROP;
        }
        if (qk_check_bpdu_guard_violation(ctx) == 1) {
            QK_L2_LOG(0x10, "%s:Dropping STP BPDU from VM, src_ltl = %d\n", __func__, ctx->src_ltl);
            QK_L2_LOG(0x10, "%s:src_mac = %s\n", __func__, qk_mac_str(sa).s);
            QK_L2_LOG(0x10, "%s:dst_mac = %s\n", __func__, qk_mac_str(da).s);
            ctx->dest_ltl = 0;
            qk_leaf_drop_reason(QK_LEAF_BPDU_FROM_VM);
            return QK_STAGE_DROP;
        }
        // A BPDU whose source is a group address falls through to step 4 and is dropped there
        // under the reason for its source.
        if (mac_addr_is_bpdu(da) && !qk_mac_is_group(sa)) {
            QK_L2_LOG(0x10, "%s:Dropping BPDU from VM, src_ltl = %d\n", __func__, ctx->src_ltl);
            ctx->dest_ltl = 0;
            qk_leaf_drop_reason(QK_LEAF_BPDU_FROM_VM);
            return QK_STAGE_DROP;
        }
    }

    // 4. Source checks.
    if (memcmp(da, sa, 6) == 0) {
        char m[20];
        snprintf_mac_address(m, sizeof(m), sa);
        QK_L2_LOG(0x10, "qklayer2 dropping DA==SA[%s] ltl[%d] bd[%d] vlan[%d]\n", m, ctx->src_ltl, ctx->bd, ctx->vlan);
        ctx->dest_ltl = 0;
        qk_leaf_drop_reason(QK_LEAF_DA_EQ_SA);
        return QK_STAGE_DROP;
    }
    if (qk_mac_is_zero(sa)) {
        QK_L2_LOG(0x10, "qklayer2 dropping all-zeroes SA\n");
        ctx->dest_ltl = 0;
        qk_leaf_drop_reason(QK_LEAF_ZERO_SA);
        return QK_STAGE_DROP;
    }
    if (qk_mac_is_group(sa)) {
        QK_L2_LOG(0x10, "qklayer2 dropping mcast/bcast SA\n");
        ctx->dest_ltl = 0;
        qk_leaf_drop_reason(QK_LEAF_GROUP_SA);
        return QK_STAGE_DROP;
    }

    // 5. The EPG's encapsulation and modes.
    uint8_t mode = 0, uu_flood = 0;
    // Has to precede step 6, because learning and lookup use ctx->encap_id. Modes left at 0 mean
    // local switching, with unknown unicast sent to the default uplink.
    qk_update_vovad_pc_params(ctx, &mode, &uu_flood);

    // 6. Learning; a unicast sourced with the port's own MAC is not learned.
    if (qk_mac_is_bcast(da) || memcmp(sa, s->mac_addr, 6) != 0) {
        uint32_t held = 0;
        qk_bd *bdp = qk_bd_ft_lock_ptr(ctx->bd, &held);
        if (!bdp) {
            QK_L2_LOG(0x10, "qklayer2 dropping, bd not valid\n");
            ctx->dest_ltl = 0;
            qk_leaf_drop_reason(QK_LEAF_NO_BD);
            return QK_STAGE_DROP;
        }
        uint32_t svlan = 0;
        uint32_t r = qk_l2_qwpa_update(ctx->bd, sa, ctx->src_ltl, &svlan, ctx->encap_id);
        // Unlocked before r is examined, so the refusal path returns without holding the bridge
        // domain's lock.
        qk_bd_ft_unlock_ptr(bdp, &held);
        if (r == 1) {
            ctx->dest_ltl = 0;
            qk_leaf_drop_reason(QK_LEAF_LEARN_REFUSED);
            return QK_STAGE_DROP;
        }
    }

    // 7. No local switching: everything to the default uplink.
    uint32_t def = __atomic_load_n(&qk_opflex_default_uplink_ltl, __ATOMIC_RELAXED);
    // Mode 2 covers broadcast and multicast too; the MAC table is not consulted, and without a
    // default uplink the frame has nowhere to go.
    if (mode == 2) {
        ctx->dest_ltl = def;
        if (!def) {
            qk_leaf_drop_reason(QK_LEAF_NO_DEFAULT_UPLINK);
            return QK_STAGE_DROP;
        }
        QK_L2_LOG(0x10, "%s: NS mode: lookup for ltl %d vlan %d bd %d dest_ltl %d encapid %d\n", __func__,
                  ctx->src_ltl, ctx->vlan, ctx->bd, ctx->dest_ltl, ctx->encap_id);
        return QK_STAGE_CONTINUE;
    }

    // 8. Local switching.
    if (qk_mac_is_bcast(da)) {
        ctx->dest_ltl = QK_BD_FLOOD_LTL_BASE + ctx->bd;
        qk_sched_stats_inc(QK_SS_BCAST_FLOOD);
    } else if (qk_mac_is_group(da)) {
        ctx->dest_ltl = QK_BD_FLOOD_LTL_BASE + ctx->bd;
        qk_sched_stats_inc(QK_SS_MCAST_FLOOD);
    } else {
        // The lock was released after learning, so the domain is checked again. If it has gone,
        // the flood LTL is used and the unknown-unicast rule below decides.
        if (qk_bd_get_valid_ptr(ctx->bd)) {
            ctx->dest_ltl = bridge_qwpa_rtlookup(&ft, da, ctx->bd, ctx->encap_id);
            if (ctx->dest_ltl == 0) {
                QK_L2_LOG(0x40, "%s: dest_ltl is %u\n", __func__, 0u);
                qk_leaf_drop_reason(QK_LEAF_NO_DEST);
                return QK_STAGE_DROP;
            }
        } else {
            ctx->dest_ltl = QK_BD_FLOOD_LTL_BASE + ctx->bd;
        }
        ctx->leaf_word = qk_card_qwpa_params()->ftep_ip;
        memcpy(ctx->leaf_mac, qk_get_parp_mac(), 6);
        // Unknown unicast: for bridge domain 5 and uu_flood 0 the flood LTL is replaced by the
        // default uplink; with uu_flood set, the flood LTL stays and the flood is counted.
        if (is_multi_dest(ctx->dest_ltl)) {
            if (uu_flood == 0) {
                ctx->dest_ltl = def;
                if (!def) {
                    qk_leaf_drop_reason(QK_LEAF_NO_DEFAULT_UPLINK);
                    return QK_STAGE_DROP;
                }
            } else {
                qk_sched_stats_inc(QK_SS_UCAST_FLOOD);
            }
        }
    }
    QK_L2_LOG(0x10, "%s: LS mode lookup for ltl %d vlan %d bd %d dest_ltl %d encapid %d\n", __func__, ctx->src_ltl,
              ctx->vlan, ctx->bd, ctx->dest_ltl, ctx->encap_id);
    return QK_STAGE_CONTINUE;
}
