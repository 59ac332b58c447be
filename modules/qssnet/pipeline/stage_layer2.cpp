// Stage 12 "Layer2": link-level control frames, BPDU rules, impossible
// sources, the loop check, source learning, IGMP, segment frames, the
// destination lookup in the MAC table, the channel duplicate check and the
// IP-learning trigger.
#include <cstring>

#include <hsw/qk_ltl.h>

#include "bridge/qk_bd.h"
#include "bridge/qk_mac_hash.h"
#include "bridge/qk_mac_memo.h"
#include "bridge/qk_mac_table.h"
#include "pipeline/l2_learn.h"
#include "pipeline/l2_loop.h"
#include "pipeline/l2_mcast.h"
#include "pipeline/qk_fwd_features.h"
#include "pipeline/qk_fwd_settings.h"
#include "pipeline/qk_pipeline_log.h"
#include "pipeline/qk_port_stage_inline.h"
#include "pipeline/qk_sched_stats.h"
#include "pipeline/stage_layer2.h"
#include "platform/qk_platform_nop.h"
#include "platform/qk_platform_tx.h"
#include "channel/qk_pc_table.h"
#include "porttable/qk_porttable.h"
#include "qk_mactext.h"
#include "switch/qk_sched_control.h"

namespace {

constexpr uint64_t QK_L2_CONTROL_STAGES = 0x10006801008ull;
constexpr uint8_t QK_BPDU_PVST_14[6] = {0x01, 0x80, 0xc2, 0x00, 0x00, 0x14};
constexpr uint8_t QK_BPDU_PVST_15[6] = {0x01, 0x80, 0xc2, 0x00, 0x00, 0x15};

// The domain's MAC-table lock, taken unless the lock-free lookups knob is on;
// bdp is the domain (valid when taken), bd its number: both set by the take
// and read only after it, so a frame that takes no lock stores only held.
// The lock calls' flags go through a local, so the record can stay in
// registers.
struct ft_lock {
    qk_bd *bdp;
    uint32_t held = 0;
    uint32_t bd;
    // The flags of the out-of-line take have a local of their own: the
    // inline take's then stay out of memory.
    void take(uint32_t n)
    {
        uint32_t h;
        bd = n;
        if (n < QK_MAX_HWBDS) {
            bdp = qk_bd_ft_lock_below_max(n, &h);
        } else {
            uint32_t hp;
            bdp = qk_bd_ft_lock_ptr(n, &hp);
            h = hp;
        }
        held = h;
    }
    // Inline as the take is; held is never set without bdp.
    void release()
    {
        if (held) {
            held = 0;
            qk_spin_unlock_at(&bdp->ft_lock, "qk_bd_ft_unlock_ptr", __LINE__);
        }
    }
};

[[gnu::always_inline]] inline qk_port_entry_t *src_port(uint32_t ltl)
{
    return ltl < QK_PORT_TABLE_ENTRIES ? qk_get_ltl_port_entry_valid(ltl) : nullptr;
}

bool in_channel_with_members(const qk_packet_context *ctx)
{
    if (ctx->src_ltl >= QK_PORT_TABLE_ENTRIES)
        return false;
    qk_port_entry_t *e = qk_get_ltl_port_entry(ctx->src_ltl);
    if (!e || qk_port_ld(e->pc_entry_index) == QK_PC_ENTRY_NONE || e->pc_entry_index >= QK_PC_ENTRIES)
        return false;
    const qk_portchannel_entry_t *pce = &qk_portchannel_table[e->pc_entry_index];
    uint32_t n = 0;
    for (uint32_t s = 0; s < QK_PC_SUB_GROUPS && n < 2; s++)
        if (qk_port_ld(pce->sg_members[s][0]) != 0)
            n++;
    return n > 1;
}

}  // namespace

bool mac_addr_is_bpdu(const uint8_t *mac)
{
    return (mac[0] == 0x01 && mac[1] == 0x80 && mac[2] == 0xc2) || memcmp(mac, STP_VLAN_GROUP_MAC, 6) == 0;
}

namespace {

// The MAC table's answer for a domain below QK_MAX_HWBDS that is valid.
[[gnu::always_inline]] inline uint32_t valid_bd_mac_lookup(uint32_t bd, const uint8_t *mac)
{
    if (__builtin_expect(ft.rt_slots == nullptr || mac == nullptr, 0))
        return bridge_rtlookup(&ft, mac, bd);
    return bridge_rtlookup_valid(&ft, mac, bd);
}

// The destination's answer for a valid domain below QK_MAX_HWBDS, through
// the run's memo.
[[gnu::always_inline]] inline uint32_t dest_mac_lookup(uint32_t bd, const uint8_t *mac)
{
    if (__builtin_expect(ft.rt_slots == nullptr, 0))
        return bridge_rtlookup(&ft, mac, bd);
    return bridge_rtlookup_memo(mac, bd);
}

// A domain past QK_MAX_HWBDS or not valid answers its flood LTL; a valid one
// its MAC's answer, the destination's through the run's memo.
template <bool DEST>
[[gnu::always_inline]] inline uint32_t bd_lookup(uint32_t bd, const uint8_t *mac)
{
    bd &= 0xFFFF;
    if (bd >= QK_MAX_HWBDS) {
        QK_ASSERT_TEXT(bd < QK_MAX_HWBDS, "hwbd < QK_MAX_HWBDS");
        return QK_BD_FLOOD_LTL_BASE + bd;
    }
    if (!qk_bd_valid_below_max(bd))
        return QK_BD_FLOOD_LTL_BASE + bd;
    return DEST ? dest_mac_lookup(bd, mac) : valid_bd_mac_lookup(bd, mac);
}

[[gnu::always_inline]] inline uint32_t bd_mac_lookup(uint32_t bd, const uint8_t *mac)
{
    return bd_lookup<false>(bd, mac);
}

[[gnu::always_inline]] inline uint32_t bd_dest_mac_lookup(uint32_t bd, const uint8_t *mac)
{
    return bd_lookup<true>(bd, mac);
}

}  // namespace

uint32_t qk_bd_mac_lookup(uint32_t bd, const uint8_t *mac)
{
    return bd_mac_lookup(bd, mac);
}

namespace {

// Link-level control frames and the BPDU rules of a group destination.
// True when they decided the frame, with the stage's result in *r.
[[gnu::always_inline]] static inline bool l2_group_destination(qk_packet_context *ctx, qk_stage_result *r)
{
    const uint8_t *da = ctx->da;
    if (memcmp(da, QK_LACP_MAC, 6) == 0) {
        *r = qk_fwd_calls.proc_lacp_pdu(ctx, 0, 0);
        if (*r)
            return true;
        ctx->dest_ltl = 1;
        ctx->stage_mask = QK_L2_CONTROL_STAGES;
        return true;
    }
    bool lldp = ctx->ethertype == 0x88cc;
    if (lldp || memcmp(da, KNP_GROUP_MAC, 6) == 0) {
        QK_L2_LOG(0x10, "%s: Transmitting %s packet to platform code\n", __func__, lldp ? "LLDP" : "KNP");
        uint32_t port = ctx->orig_src_ltl ? ctx->orig_src_ltl : ctx->src_ltl;
        void *dev = qk_get_port_platform_device(port);
        if (dev && qk_platform_transmit_platform_packet(dev, ctx->platform_pkt, 0) != 0)
            QK_L2_LOG(0x80, "L2INFRA_PASS_KNP_TO_PLFT_ERR %s: Cannot send KNP/LLDP pkt to platform code\n",
                      __func__);
        ctx->dest_ltl = 1;
        ctx->stage_mask = QK_L2_CONTROL_STAGES;
        *r = QK_STAGE_CONTINUE;
        return true;
    }
    if (qk_check_bpdu_guard_violation(ctx) == 1) {
        ctx->dest_ltl = 0;
        *r = QK_STAGE_DROP;
        return true;
    }
    if (mac_addr_is_bpdu(da) && memcmp(da, QK_BPDU_PVST_14, 6) != 0 && memcmp(da, QK_BPDU_PVST_15, 6) != 0 &&
        !qk_mac_is_group(ctx->sa) && ctx->ethertype != 0x8940) {
        QK_L2_LOG(0x10, "qklayer2 Dropping BPDU packet: etype 0x%x In LTL %d\n", ctx->ethertype, ctx->src_ltl);
        ctx->dest_ltl = 0;
        *r = QK_STAGE_DROP;
        return true;
    }
    return false;
}

// Impossible sources: DA equal to SA, all zeroes, or a group address
// (allowed only towards a BPDU class). True: drop.
[[gnu::always_inline]] static inline bool l2_source_refused(const qk_packet_context *ctx)
{
    const uint8_t *da = ctx->da, *sa = ctx->sa;
    if (memcmp(da, sa, 6) == 0) {
        QK_L2_LOG(0x10, "qklayer2 dropping DA==SA[%s] ltl[%d] bd[%d] seg[%d] vlan[%d]\n",
                  qk_mac_str(sa).s, ctx->dest_ltl, ctx->bd, ctx->seg, ctx->vlan);
        return true;
    }
    if (qk_mac_is_zero(sa)) {
        QK_L2_LOG(0x10, "qklayer2 dropping all-zeroes SA\n");
        return true;
    }
    if (qk_mac_is_group(sa) && !mac_addr_is_bpdu(da)) {
        QK_L2_LOG(0x10, "qklayer2 dropping mcast/bcast SA\n");
        return true;
    }
    return false;
}

// Source learning under the domain's lock, ltl the frame's source LTL and
// se its entry; the MAC table may give back a PVLAN secondary VLAN. False:
// the frame was dropped (lock released, a new secure address reported).
[[gnu::always_inline]] static inline bool l2_learn_source(qk_packet_context *ctx, uint32_t ltl, qk_port_entry_t *se,
                                                          ft_lock *lk, uint32_t loop_exempt)
{
    const uint8_t *sa = ctx->sa;
    if (sa[0] == 0x02 && sa[1] == 0xbf && se && qk_port_ld(se->automac_learning_disable)) {
        QK_L2_LOG(0x10, "%s: Dropping packet with MS-NLB cluster MAC (auto-mac-learning is disabled)\n", __func__);
        ctx->dest_ltl = 0;
        lk->release();
        return false;
    }
    bool secure = se && (qk_port_ld(se->psec_flags) & 1);
    // LTL 6 learns only the internal service port's own MACs.
    if (ctx->no_learn || (ltl == 6 && !qk_fwd_features.skein_internal_mac(sa)))
        return true;
    // The domain whose lock is held: the context's, below QK_MAX_HWBDS (the
    // lock of no other is taken).
    uint32_t bd = lk->bd;
    if (bd >= QK_MAX_HWBDS)
        __builtin_unreachable();
    uint32_t svlan = 0;
    uint32_t r = qk_l2_update_port(se, bd, sa, ltl, &svlan, secure, loop_exempt != 0);
    if (r == 2) {
        ctx->dest_ltl = 0;
        lk->release();
        qk_send_smac_new_learn_notif(ltl, ctx->bd, sa);
        return false;
    }
    if (r == 1) {
        ctx->dest_ltl = 0;
        lk->release();
        return false;
    }
    if (svlan) {
        ctx->vlan = (uint16_t)svlan;
        QK_L2_LOG(0x10, "%s: recovered PVLAN svlan %d\n", __func__, svlan);
    }
    return true;
}

// IGMP snooping gives the destination; outside a segment the frame skips
// the lookup and the duplicate check. False: drop (lock released).
[[gnu::always_inline]] static inline bool l2_snoop_igmp(qk_packet_context *ctx, ft_lock *lk, bool *lookup,
                                                        bool *dup_check)
{
    ctx->flags |= 0x40;
    ctx->dest_ltl = qk_fwd_calls.snoop_igmp_v4_pkt(ctx);
    if (ctx->dest_ltl == 0) {
        lk->release();
        return false;
    }
    if (ctx->dest_ltl >= QK_BD_FLOOD_LTL_BASE && ctx->dest_ltl <= 10347)
        qk_sched_stats_inc(QK_SS_MCAST_FLOOD);
    if (ctx->seg == 0) {
        lk->release();
        *lookup = *dup_check = false;
    }
    return true;
}

// A frame in a segment of a domain that is not native goes to the segment
// encapsulation, which may set the destination itself. False: drop (lock
// released).
[[gnu::always_inline]] static inline bool l2_segment_frame(qk_packet_context *ctx, ft_lock *lk, bool *lookup,
                                                           bool *dup_check)
{
    qk_bd *bdp = ctx->bd < QK_MAX_HWBDS ? qk_bd_ptr(ctx->bd) : nullptr;
    if (!bdp) {
        QK_ASSERT_TEXT(ctx->bd < QK_MAX_HWBDS, "bd < QK_MAX_HWBDS");
        lk->release();
        return false;
    }
    if (__atomic_load_n(&bdp->encap_mode, __ATOMIC_RELAXED) == 1)
        return true;
    QK_L2_LOG(0x10, "%s: Pkt in Segment %d. Call Segment Encap Prep code\n", __func__, ctx->seg);
    uint32_t skip = 0;
    uint32_t r = qk_fwd_features.vnsegment_encap_prep(ctx, &skip);
    if (r == 0) {
        lk->release();
        *lookup = *dup_check = false;
    } else if (r == 1) {
        lk->release();
        return false;
    } else if (skip) {
        *lookup = false;
    }
    return true;
}

// The destination: the domain's flood LTL for a broadcast, the multicast
// table for another group address, the MAC table for a unicast (a miss
// floods). False: a drop entry. A unicast in the domain whose lock is held
// needs no second look at the domain.
[[gnu::always_inline]] static inline bool l2_destination(qk_packet_context *ctx, const ft_lock *lk)
{
    const uint8_t *da = ctx->da;
    if (qk_mac_is_group(da) && qk_mac_is_bcast(da)) {
        ctx->dest_ltl = QK_BD_FLOOD_LTL_BASE + ctx->bd;
        qk_sched_stats_inc(QK_SS_BCAST_FLOOD);
        qk_set_no_flow_offload("qklayer2-broadcast", ctx);
        return true;
    }
    if (qk_mac_is_group(da)) {
        ctx->dest_ltl = qk_l2mcast_lookup(ctx);
        qk_sched_stats_inc(QK_SS_MCAST_FLOOD);
        return true;
    }
    uint32_t bd = ctx->bd;
    ctx->dest_ltl = lk->held && lk->bd == bd ? dest_mac_lookup(bd, da) : bd_dest_mac_lookup(bd, da);
    if (ctx->dest_ltl == 0) {
        QK_L2_LOG(0x40, "%s: dest_ltl is %u\n", __func__, 0u);
        return false;
    }
    if (ctx->dest_ltl >= QK_BD_FLOOD_LTL_BASE && ctx->dest_ltl <= 24063) {
        qk_sched_stats_inc(QK_SS_UCAST_FLOOD);
        qk_set_no_flow_offload("qklayer2-uucast", ctx);
    }
    return true;
}

// The IP-learning trigger of a virtual port, after the lock is released;
// ltl is the frame's source LTL and se its entry.
[[gnu::always_inline]] static inline qk_stage_result l2_ip_learning(qk_packet_context *ctx, uint32_t ltl,
                                                                    qk_port_entry_t *se)
{
    if (!se || ctx->bd >= QK_MAX_HWBDS) {
        QK_L2_LOG(0x10, "%s: BDP (or) Port entry is NULL for LTL %d.Packet dropped.\n", __func__, ltl);
        ctx->dest_ltl = 0;
        return QK_STAGE_DROP;
    }
    if (!qk_ltl_is_veth(ltl))
        return QK_STAGE_CONTINUE;
    uint32_t seg_id = qk_port_ld(se->seg_id);
    uint16_t pvlan = qk_port_ld(se->native_vlan);
    if (qk_port_ld(se->access_encap_mode) == 1 ||
        (seg_id == 0 && pvlan < QK_VLAN_COUNT && bmp4096_is_bit_set(&vdp_vlans_bmp, pvlan)) ||
        (__atomic_load_n(&qk_fwd.lisp_on, __ATOMIC_RELAXED) && qk_fwd_features.lisp_get_enable()) ||
        (qk_port_ld(se->org_enabled) | qk_port_ld(se->sgt)) != 0)
        qk_fwd_calls.ipdb_parse_ip(ctx);
    return QK_STAGE_CONTINUE;
}

}  // namespace

qk_stage_result qk_layer2_lookup(qk_packet_context *ctx)
{
    ctx->flags |= 0x400;
    const uint8_t *da = ctx->da;
    qk_stage_result r = QK_STAGE_CONTINUE;
    if (qk_mac_is_group(da) && l2_group_destination(ctx, &r))
        return r;
    if (l2_source_refused(ctx)) {
        ctx->dest_ltl = 0;
        return QK_STAGE_DROP;
    }

    // The domain's MAC-table lock, held to the duplicate check; every exit
    // before it releases the lock.
    bool lockless = QK_KNOB(lockless_lookup) != 0;
    ft_lock lk;
    if (!lockless) {
        lk.take(ctx->bd);
        if (!lk.bdp) {
            QK_L2_LOG(0x10, "qklayer2 dropping, bd not valid\n");
            ctx->dest_ltl = 0;
            return QK_STAGE_DROP;
        }
    }
    uint32_t loop_exempt = 0;
    if ((lockless || ctx->no_learn || qk_mac_is_group(da)) &&
        (qk_ltl_is_uplink(ctx->src_ltl) || (ctx->src_ltl >= QK_PC_LTL_FIRST && ctx->src_ltl <= QK_PC_LTL_LAST)) &&
        qk_l2_loop_check(ctx, &loop_exempt)) {
        lk.release();
        return QK_STAGE_DROP;
    }
    // The source's entry, for learning and the IP-learning trigger.
    uint32_t src_ltl = ctx->src_ltl;
    qk_port_entry_t *se = qk_ctx_src_entry(ctx, src_ltl);
    if (!lockless && !l2_learn_source(ctx, src_ltl, se, &lk, loop_exempt))
        return QK_STAGE_DROP;
    if (!qk_packet_require_fields(ctx, QK_HF_IP_PROTO)) {
        QK_L2_LOG(0x80, "L2INFRA_PACKET_PARSE_ERROR %s: Can't parse packet.\n", __func__);
        lk.release();
        return QK_STAGE_CONTINUE;
    }

    // PIM and IGMP, segment frames, then the destination.
    bool lookup = true, dup_check = true;
    if (ctx->ip_proto == 103 && qk_mac_is_ipv4_mcast(da)) {
        QK_L2_LOG(0x10, "%s: Skip offload for PIM\n", __func__);
        ctx->flags |= 0x40;
    }
    // IGMP is rare: its protocol number is the first test.
    if (ctx->ip_proto == 2 && ctx->rx_type == QK_RX_IPV4 && qk_mac_is_ipv4_mcast(da) &&
        !l2_snoop_igmp(ctx, &lk, &lookup, &dup_check))
        return QK_STAGE_DROP;
    if (ctx->seg != 0 && (lookup || dup_check) && !l2_segment_frame(ctx, &lk, &lookup, &dup_check))
        return QK_STAGE_DROP;
    if (lookup && !l2_destination(ctx, &lk)) {
        lk.release();
        return QK_STAGE_DROP;
    }
    if (dup_check && ctx->orig_src_ltl != 0 && !qk_mac_is_bcast(da) && !(ctx->flags & 0x200) &&
        in_channel_with_members(ctx) && qk_check_apc_duplicate_packet(ctx) == 1) {
        QK_L2_LOG(0x10, "%s: duplicate packet drop\n", __func__);
        ctx->dest_ltl = 0;
        lk.release();
        return QK_STAGE_DROP;
    }
    lk.release();
    uint32_t ltl = ctx->src_ltl;
    return l2_ip_learning(ctx, ltl, ltl == src_ltl ? se : src_port(ltl));
}
