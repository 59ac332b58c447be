// Guards against layer-2 loops, applied per frame: the loop check of the
// Layer2 stage with its per-port exemptions (VRRP/CARP, HSRP, TARN, a
// custom rule), BPDU guard and filter, and the duplicate checks of channels
// in sub-group (MAC-pinning) mode.
#include <cstring>

#include <hsw/qk_cfg_dp.h>
#include <hsw/qk_ltl.h>

#include "bridge/qk_bd.h"
#include "card/qk_card.h"
#include "pipeline/l2_loop.h"
#include "pipeline/qk_fwd_features.h"
#include "pipeline/qk_pipeline_log.h"
#include "pipeline/qk_port_stage_inline.h"
#include "pipeline/qk_sched_stats.h"
#include "pipeline/stage_layer2.h"
#include "channel/qk_pc_table.h"
#include "porttable/qk_port_features.h"
#include "porttable/qk_porttable.h"
#include "channel/qk_pc_hash.h"
#include "qk_byteorder.h"
#include "qk_mactext.h"

namespace {

// The frame checks here answer 1 to drop a frame and 0 to let it go on, except
// qk_check_disable_loop_detect, where 1 means the frame is exempt. The loop check starts from the
// port on which the source address is already known and asks that port's rule for an exemption,
// parsing IP and transport fields only when a rule needs them. BPDU guard also changes state: the
// first violation error-disables the port, and later BPDUs are then dropped and counted on a short
// path. The two duplicate checks share apc_check, which leaves marks in the context's flags.
constexpr uint8_t VRRP_MAC_PREFIX[5] = {0x00, 0x00, 0x5e, 0x00, 0x01};
constexpr uint8_t HSRP_MAC_PREFIX[5] = {0x00, 0x00, 0x0c, 0x07, 0xac};
constexpr uint8_t TARN_MAC_PREFIX[5] = {0x00, 0x0b, 0xfc, 0xfe, 0x1b};
constexpr uint8_t BPDU_MAC[6] = {0x01, 0x80, 0xc2, 0x00, 0x00, 0x00};
constexpr uint32_t IP_224_0_0_18 = 0xe0000012;
constexpr uint32_t IP_224_0_0_2 = 0xe0000002;

bool is_internal_or_veth(uint32_t ltl)
{
    return (ltl >= 1 && ltl <= 17) || qk_ltl_is_veth(ltl);
}

bool is_uplink_or_channel(uint32_t ltl)
{
    return qk_ltl_is_uplink(ltl) || (ltl >= QK_PC_LTL_FIRST && ltl <= QK_PC_LTL_LAST);
}

}  // namespace

uint32_t qk_l2_loop_check(qk_packet_context *ctx, uint32_t *loop_exempt)
{
    *loop_exempt = 0;
    // The search is by source address: a frame from outside whose sender is already known on a
    // local port has probably come back round. An unknown address (0), or one known on some other
    // kind of port, shows no loop and passes.
    uint32_t l = qk_bd_mac_lookup(ctx->bd, ctx->sa);
    if (l == 0 || !is_internal_or_veth(l))
        return 0;
    uint32_t mode = 0;
    // The mode is needed for the trunk exception below, so a port whose mode cannot be read has
    // its frame dropped rather than passed.
    if (qk_get_port_mode(l, &mode) != 0) {
        QK_L2_LOG(0x10, "%s: Failed getting port_mode for ltl %d\n", __func__, l);
        ctx->dest_ltl = 0;
        return 1;
    }
    // The exemption belongs to l, the port the address was learnt on, not to the receiving
    // src_ltl. It has to come before the verdict because redundancy protocols share one virtual
    // MAC between hosts, so seeing it from outside is normal.
    if (qk_check_disable_loop_detect(l, ctx) == 1) {
        QK_L2_LOG(0x10, "%s: VRRP Adv Packet... !!!\n", __func__);
        *loop_exempt = 1;
        return 0;
    }
    const uint8_t *s = ctx->sa;
    // 0x8035 is RARP, which is broadcast to announce that an address has moved. Such a frame
    // passes on a trunk port, but *loop_exempt stays 0.
    if (ctx->ethertype == 0x8035 && mode == QK_PORT_MODE_TRUNK) {
        QK_L2_LOG(0x10, "%s: Possible QZGW MAC Move - no loop check\n", __func__);
        QK_L2_LOG(0x10, "%s: Input LTL: %d VEth LTL: %d SMAC: %s\n", __func__, ctx->src_ltl, l,
                  qk_mac_str(s, QK_MAC_COLON4).s);
        return 0;
    }
    QK_L2_LOG(0x10, "%s: It's a loop: input LTL: %d VEth LTL: %d SMAC: %s\n", __func__,
              ctx->src_ltl, l, qk_mac_str(s, QK_MAC_COLON4).s);
    ctx->dest_ltl = 0;
    return 1;
}

// Returns 1 when a rule of the port matches. No entry, no flags or a failed parse gives 0, so
// errors leave the loop check in force. The built-in rules come first, and a miss in them still
// falls through to the custom rule.
uint32_t qk_check_disable_loop_detect(uint32_t ltl, qk_packet_context *ctx)
{
    qk_port_entry_t *e = ltl < QK_PORT_TABLE_ENTRIES ? qk_get_ltl_port_entry_valid(ltl) : nullptr;
    if (!e) {
        QK_L2_LOG(0x80, "L2INFRA_CANNOT_GET_DIS_LOOP_DETECT_CFG %s: Can't get cfg for %d\n", __func__, ltl);
        return 0;
    }
    uint8_t raw[sizeof(qk_dis_loop_cfg)];
    // The tests below use this one local copy, so a configuration change made meanwhile cannot
    // alter a field between its test and its use.
    for (uint32_t i = 0; i < sizeof raw; i++)
        raw[i] = __atomic_load_n(&e->dis_loop_cfg[i], __ATOMIC_RELAXED);
    qk_dis_loop_cfg cfg;
    memcpy(&cfg, raw, sizeof cfg);
    uint32_t flags = cfg.flags;
    if (flags == 0) {
        QK_L2_LOG(0x10, "%s: dis-loop-detect is not enabled on %d\n", __func__, ltl);
        return 0;
    }
    // The verdict depends on these two fields, so they are marked as matched even if the parse
    // then fails.
    ctx->match_mask |= QK_HF_IP_DA | QK_HF_IP_PROTO;
    if ((ctx->parsed_mask & (QK_HF_IP_DA | QK_HF_IP_PROTO)) != (QK_HF_IP_DA | QK_HF_IP_PROTO) &&
        !qk_packet_parse_header(ctx, QK_HF_IP_DA | QK_HF_IP_PROTO)) {
        QK_L2_LOG(0x80, "L2INFRA_PACKET_PARSE_ERROR %s: Can't parse packet.\n", __func__);
        return 0;
    }
    const uint8_t *sa = ctx->sa;
    bool v4 = ctx->rx_type == QK_RX_IPV4;
    // Either of the bits 0x2 and 0x4 enables this test. Five bytes are compared because the sixth
    // is the group number: 00:00:5e:00:01:0a is group 10 and matches.
    if ((flags & 0x6) && v4 && ctx->ip_proto == 112 && ctx->ip_da == IP_224_0_0_18 &&
        memcmp(sa, VRRP_MAC_PREFIX, 5) == 0) {
        QK_L2_LOG(0x10, "%s: VRRP/CARP Packet hit.\n", __func__);
        return 1;
    }
    // The order matters: the destination port is requested only once the protocol is known to be
    // UDP (17).
    if ((flags & 0x8) && v4 && ctx->ip_proto == 17 && qk_packet_require_fields(ctx, QK_HF_L4_DPORT) &&
        ctx->l4_dport == 1985 && ctx->ip_da == IP_224_0_0_2 && memcmp(sa, HSRP_MAC_PREFIX, 5) == 0) {
        QK_L2_LOG(0x10, "%s: HSRP Packet hit.\n", __func__);
        return 1;
    }
    if ((flags & 0x10) && memcmp(sa, TARN_MAC_PREFIX, 5) == 0) {
        QK_L2_LOG(0x10, "%s: TARN Packet hit.\n", __func__);
        return 1;
    }
    // In the custom rule a zero protocol, address, port or upper MAC bound switches its own test
    // off. A rule with all of them zero therefore exempts each frame that gets this far.
    if (!(flags & 0x1))
        return 0;
    const uint8_t *lo = cfg.mac_range.low, *hi = cfg.mac_range.high;
    uint16_t port = cfg.port_no, proto = cfg.ip_proto;
    // Read as big-endian to compare with ip_da: the bytes e0 00 00 12 give 0xe0000012.
    uint32_t addr = qk_get_be32(raw + offsetof(qk_dis_loop_cfg, dest_ip));
    if (proto && proto != ctx->ip_proto) {
        QK_L2_LOG(0x10, "IP Proto does not match %d != %d", proto, ctx->ip_proto);
        return 0;
    }
    if (addr && addr != ctx->ip_da) {
        QK_L2_LOG(0x10, "IP does not match 0x%x != 0x%x", addr, ctx->ip_da);
        return 0;
    }
    if (port && qk_packet_require_fields(ctx, QK_HF_L4_DPORT) && port != ctx->l4_dport) {
        QK_L2_LOG(0x10, "IP/UDP dest port does not match %d != %d", port, ctx->l4_dport);
        return 0;
    }
    // memcmp compares unsigned bytes from the first, which is numeric order for a MAC, and both
    // bounds are included: a range ending in 10 to 1f takes 1f but not 20.
    if (!qk_mac_is_zero(hi) && (memcmp(sa, lo, 6) < 0 || memcmp(sa, hi, 6) > 0)) {
        QK_L2_LOG(0x10, "MAC addr is not in range.");
        return 0;
    }
    QK_L2_LOG(0x10, "%s: CUSTOM-RP Packet hit.\n", __func__);
    return 1;
}

uint32_t qk_check_bpdu_guard_violation(qk_packet_context *ctx)
{
    if (memcmp(ctx->da, BPDU_MAC, 6) != 0 && memcmp(ctx->da, STP_VLAN_GROUP_MAC, 6) != 0)
        return 0;
    if (!qk_ltl_is_veth(ctx->src_ltl))
        return 0;
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ctx->src_ltl);
    if (!e) {
        QK_L2_LOG(0x01, "%s: LTL %d port_entry is NULL\n", __func__, ctx->src_ltl);
        return 1;
    }
    // Event 2 is the reason given to qk_err_disable_port below, so a port already down for this
    // violation only has the frame counted and is not disabled again.
    if (qk_port_ld(e->err_disabled) && qk_port_ld(e->err_disable_event) == 2) {
        QK_L2_LOG(0x10, "%s: LTL %d port already error-disabled for bpduguard violation\n", __func__, ctx->src_ltl);
        qk_port_count(&e->stats.bpdu_count, 1);
        return 1;
    }
    uint32_t card = qk_card_bpdu_guard();
    uint32_t guard = qk_port_ld(e->bpdu_guard);
    QK_L2_LOG(0x10, "%s: qk_card.bpdu_guard = %d, LTL %d port_entry->bpdu_guard = 0x%x\n", __func__, card,
              ctx->src_ltl, guard);
    // Bit 0x1 turns the guard on for the port and is tested first; bit 0x2 alone opts the port out
    // of the card's setting. With the card's guard on, a value of 0 violates, 2 passes and 3
    // violates.
    if (guard & 0x1) {
        QK_L2_LOG(0x10, "%s: intf bpdu config violation\n", __func__);
    } else {
        if ((guard & 0x2) || card == 0)
            return 0;
        QK_L2_LOG(0x10, "%s: global bpdu config violation\n", __func__);
    }
    QK_L2_LOG(0x10, "%s:Error disabling ltl %d\n", __func__, e->ltl);
    qk_port_st(e->bpdu_violation, 1);
    qk_err_disable_port(e, 2);
    qk_port_count(&e->stats.bpdu_count, 1);
    return 1;
}

// Covers BPDUs arriving from uplinks and channels, while the guard above covers those sent by
// virtual ports.
uint32_t qk_check_bpdu_filter_violation(qk_packet_context *ctx)
{
    if (!mac_addr_is_bpdu(ctx->da) || !is_uplink_or_channel(ctx->src_ltl) || qk_card_bpdu_filter() == 0)
        return 0;
    QK_L2_LOG(0x01, "%s:bpdu filter violation\n", __func__);
    return 1;
}

namespace {

// With encap set, the outer destination address is judged instead of the frame's own, and only
// IPv4 multicast is recognised in it.
uint32_t apc_check(qk_packet_context *ctx, bool encap)
{
    if ((ctx->dest_ltl >= 1 && ctx->dest_ltl <= 17) || qk_ltl_is_veth(ctx->dest_ltl)) {
        if (ctx->flags & 0x20)
            return 0;
        uint32_t r = qk_check_iscsi_dqk_hm_pinning(ctx->orig_src_ltl, ctx->dest_ltl);
        // Set whatever the result, so the pinning test runs once per context and a later call
        // returns 0.
        ctx->flags |= 0x20;
        return r;
    }
    const uint8_t *da = encap ? ctx->outer_da : ctx->da;
    // Multicast is not decided here: the frame passes with a flag that records the sub-group
    // check.
    if (qk_mac_is_ipv4_mcast(da) || (!encap && qk_mac_is_ipv6_mcast(da))) {
        ctx->flags |= QK_PKT_FLAG_SUBGRP_CHECK;
        return 0;
    }
    uint32_t sg = QK_SUB_GRP_NONE;
    // The sub-group is that of orig_src_ltl, while the flood question below is put for src_ltl.
    // Without a sub-group a duplicate cannot be told apart, so the frame is dropped.
    if (qk_get_port_sub_grp_id(ctx->orig_src_ltl, &sg) != 0) {
        QK_L2_LOG(encap ? 0x80 : 0x10, "L2INFRA_CANNOT_GET_SG_ID Get SG id failed for %d\n", ctx->orig_src_ltl);
        return 1;
    }
    if (qk_is_bcast_flood_allowed_on_sub_group(ctx->src_ltl, sg))
        return 0;
    qk_sched_drop_slot_inc(ctx, QK_SS_DQK_UUCAST_BLK);
    return 1;
}

}  // namespace

uint32_t qk_check_apc_duplicate_packet(qk_packet_context *ctx)
{
    return apc_check(ctx, false);
}

uint32_t qk_check_apc_duplicate_encap_packet(qk_packet_context *ctx)
{
    // The top byte of encap_id selects the mode: 0x02000005 >> 24 is 2. Such frames skip the
    // sub-group test, and those with a unicast outer address pass at once.
    if ((ctx->encap_id >> 24) == 2) {
        // Leaf-mode VXLAN: flooded copies are taken from the OpFlex uplink only.
        if (!qk_mac_is_group(ctx->outer_da))
            return 0;
        if (qk_fwd_calls.vovad_check_flood_allowed(ctx))
            return 0;
        qk_sched_drop_slot_inc(ctx, QK_SS_DQK_UUCAST_BLK);
        return 1;
    }
    return apc_check(ctx, true);
}
