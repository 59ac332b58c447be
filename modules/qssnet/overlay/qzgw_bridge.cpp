// The VXLAN gateway's bridging: its Layer2 step for frames of VLAN and
// segment domains (the Layer2 checks, the standby drop, a paired VLAN's
// frames into their segment, the destination choice), and the decapsulated
// frame's step from its segment into a VLAN domain.
#include <cstring>

#include <hsw/qk_ltl.h>

#include "bridge/qk_bd.h"
#include "bridge/qk_mac_table.h"
#include "overlay/qk_overlay.h"
#include "overlay/qk_qzgw.h"
#include "overlay/qk_vtep.h"
#include "overlay/qk_vxlan_encap.h"
#include "pipeline/l2_learn.h"
#include "pipeline/l2_loop.h"
#include "pipeline/l2_mcast.h"
#include "pipeline/qk_packet.h"
#include "pipeline/qk_port_stage_inline.h"
#include "pipeline/qk_stage.h"
#include "platform/qk_platform_nop.h"
#include "porttable/qk_port_entry.h"
#include "porttable/qk_port_features.h"
#include "qk_addr.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "service/qk_service.h"
#include "switch/qk_sched_control.h"
#include "switch/qk_sched_slots.h"
#include "uplink/qk_uplink.h"

#define GW_LOG(level, ...) QK_LOG(qk_debug_print_qkqzgw, (level), __VA_ARGS__)

namespace {

constexpr uint32_t LISP_BRIDGE_TO_VLAN = 0x8000;
constexpr uint32_t LISP_FROM_PC = 0x40000;
constexpr uint16_t L2F_GATEWAY = 0x400;
constexpr uint16_t L2F_NO_OFFLOAD = 0x40;
constexpr uint64_t LACP_STAGES = 1ull << 3 | 1ull << 12 | 1ull << 23 | 1ull << 25 | 1ull << 26 | 1ull << 40;
enum : uint32_t { SS_L2_BCAST = 71, SS_L2_MCAST = 72, SS_L2_UCAST_MD = 73 };

bool is_pc(uint32_t ltl)
{
    return ltl >= QK_LTL_FIRST_PC && ltl <= QK_LTL_LAST_PC;
}
bool is_md(uint32_t ltl)
{
    return ltl >= QK_LTL_FIRST_BD_FLOOD && ltl <= QK_LTL_MAX;
}

// The MAC-table lock of the frame's domain, unless the lock-free knob is on.
struct gw_lock {
    qk_bd *bdp = nullptr;
    uint32_t held = 0;
    bool take(uint32_t bd)
    {
        bdp = bd < QK_MAX_HWBDS ? qk_bd_ft_lock_below_max(bd, &held) : qk_bd_ft_lock_ptr(bd, &held);
        return bdp != nullptr;
    }
    void release()
    {
        if (held)
            qk_bd_ft_unlock_ptr(bdp, &held);
        held = 0;
    }
};

uint32_t mac_lookup(uint32_t bd, const uint8_t *mac)
{
    if (bd >= QK_MAX_HWBDS || !qk_bd_valid_below_max(bd))
        return QK_LTL_FIRST_BD_FLOOD + (bd & 0xFFFF);
    return bridge_rtlookup(&ft, mac, bd);
}

uint32_t drop(qk_packet_context *ctx, gw_lock &lk, uint16_t reason)
{
    lk.release();
    ctx->lisp.drop_reason = reason;
    ctx->list_stage_mask |= 1ull << QK_STAGE_VXLAN_ENCAP;
    ctx->dest_ltl = 0;
    return QK_STAGE_DROP;
}

uint32_t plain_drop(qk_packet_context *ctx, gw_lock &lk)
{
    lk.release();
    ctx->dest_ltl = 0;
    return QK_STAGE_DROP;
}

}  // namespace

namespace {

// The bridge's name in the log lines of its steps.
const char BRIDGE_FN[] = "qk_qzgw_bridge";

// A step of the bridge that leaves the frame to the next one.
constexpr uint32_t GO_ON = ~0u;

// A VLAN frame whose domain maps to the segment domain m: it moves into the
// segment's domain (the lock taken on it), or is dropped.
uint32_t bridge_to_segment(qk_packet_context *ctx, gw_lock &lk, bool lockless, uint32_t m)
{
    const char *fn = BRIDGE_FN;
    qk_bd *mb = m < QK_MAX_HWBDS ? qk_bd_valid_below_max(m) : nullptr;
    if (!mb) {
        GW_LOG(QKDEBUG_PACKET, "%s: Can't get BD pointer for mapped BD %d\n", fn, (int)m);
        return drop(ctx, lk, QK_QZGW_DROP_NO_MAP);
    }
    const uint32_t seg_id = __atomic_load_n(&mb->seg_id, __ATOMIC_RELAXED);
    if (seg_id == 0) {
        GW_LOG(QKDEBUG_PACKET, "%s: Trying to map VLAN %d to a non-seg-BD %d\n", fn, (int)ctx->vlan, (int)m);
        return drop(ctx, lk, QK_QZGW_DROP_NO_MAP);
    }
    GW_LOG(QKDEBUG_PACKET, "%s: Bridging packet from VLAN %d to BD %d Segment ID %d\n", fn, (int)ctx->vlan,
           (int)m, (int)seg_id);
    if (!qk_mac_is_group(ctx->da) && ctx->bd < QK_MAX_HWBDS && bridge_rtexist(&ft, ctx->da, ctx->bd)) {
        GW_LOG(QKDEBUG_DEBUG, "%s: Bridge: Drop packet. DMAC already in bd\n", fn);
        return drop(ctx, lk, QK_QZGW_DROP_KNOWN_DMAC);
    }
    lk.release();
    ctx->seg = seg_id;
    const uint32_t s = qk_segid_to_hwbd(seg_id);
    ctx->bd = (uint16_t)s;
    ctx->vlan = 0;
    if (!lockless && !lk.take(s)) {
        GW_LOG(QKDEBUG_DEBUG, "qklayer2-bridge dropping, bd not valid\n");
        return drop(ctx, lk, QK_QZGW_DROP_NO_MAP);
    }
    if (lockless && !(s < QK_MAX_HWBDS && qk_bd_valid_below_max(s))) {
        GW_LOG(QKDEBUG_DEBUG, "qklayer2-bridge dropping, bd not valid\n");
        return drop(ctx, lk, QK_QZGW_DROP_NO_MAP);
    }
    qk_platform_vxlan_bridge_packet(ctx);
    return GO_ON;
}

// The destination of a frame that the segment's encapsulation left
// undecided: the domain's flood, the multicast group or the learnt MAC,
// turned back to the port channel it came in on.
uint32_t segment_destination(qk_packet_context *ctx, gw_lock &lk)
{
    const char *fn = BRIDGE_FN;
    if (qk_mac_is_bcast(ctx->da)) {
        ctx->dest_ltl = QK_LTL_FIRST_BD_FLOOD + ctx->bd;
        qk_sched_stats_add(SS_L2_BCAST, 1);
    } else if (qk_mac_is_group(ctx->da)) {
        ctx->dest_ltl = qk_l2mcast_lookup(ctx);
        qk_sched_stats_add(SS_L2_MCAST, 1);
    } else {
        ctx->dest_ltl = mac_lookup(ctx->bd, ctx->da);
        if (ctx->dest_ltl == 0) {
            GW_LOG(QKDEBUG_PACKET, "%s: dest_ltl is %u\n", fn, ctx->dest_ltl);
            return plain_drop(ctx, lk);
        }
        if (is_md(ctx->dest_ltl))
            qk_sched_stats_add(SS_L2_UCAST_MD, 1);
        if (ctx->lisp.flags & LISP_FROM_PC) {
            if (is_pc(ctx->dest_ltl)) {
                if (ctx->orig_src_ltl == 0) {
                    GW_LOG(QKDEBUG_ERROR, "%s Drop - bad orig_src_ltl\n", fn);
                    return plain_drop(ctx, lk);
                }
                GW_LOG(QKDEBUG_DEBUG, "Hair-pin %d ---> %d seg/vlan(%d/%d)\n", (int)ctx->dest_ltl,
                       (int)ctx->orig_src_ltl, (int)ctx->seg, (int)ctx->vlan);
                ctx->dest_ltl = ctx->orig_src_ltl;
            }
        } else {
            GW_LOG(QKDEBUG_DEBUG, "No HairPin... seg/vlan(%d/%d)\n", (int)ctx->seg, (int)ctx->vlan);
        }
    }
    return GO_ON;
}

}  // namespace

uint32_t qk_qzgw_bridge(qk_packet_context *ctx)
{
    const char *fn = __func__;
    char da_text[20], sa_text[20];
    ctx->flags |= L2F_GATEWAY;
    snprintf_mac_address(da_text, sizeof da_text, ctx->da);
    snprintf_mac_address(sa_text, sizeof sa_text, ctx->sa);
    GW_LOG(QKDEBUG_PACKET, "%s: pc->bd %d pc->vlan %d pc->seg %d DMAC %s\n", fn, (int)ctx->bd, (int)ctx->vlan,
           (int)ctx->seg, da_text);
    GW_LOG(QKDEBUG_PACKET, "%s: SMAC %s\n", fn, sa_text);
    if (memcmp(ctx->da, ctx->sa, 6) == 0) {
        GW_LOG(QKDEBUG_DEBUG, "qklayer2-bridge dropping DA==SA[%s] ltl[%d] bd[%d] seg[%d] vlan[%d]\n", da_text,
               (int)ctx->src_ltl, (int)ctx->bd, (int)ctx->seg, (int)ctx->vlan);
        ctx->dest_ltl = 0;
        return QK_STAGE_DROP;
    }
    if (qk_mac_is_zero(ctx->sa)) {
        GW_LOG(QKDEBUG_DEBUG, "qklayer2-bridge dropping all-zeroes SA\n");
        ctx->dest_ltl = 0;
        return QK_STAGE_DROP;
    }
    if (memcmp(ctx->da, QK_LACP_MAC, 6) == 0) {
        const uint32_t r = qk_proc_lacp_pdu(ctx, 0, nullptr);
        if (r != 0)
            return r;
        ctx->dest_ltl = QK_LTL_INBAND;
        ctx->stage_mask = LACP_STAGES;
        return QK_STAGE_CONTINUE;
    }
    const bool lockless = QK_KNOB(lockless_lookup) != 0;
    gw_lock lk;
    if (!lockless && !lk.take(ctx->bd)) {
        GW_LOG(QKDEBUG_DEBUG, "qklayer2 dropping, bd not valid\n");
        ctx->dest_ltl = 0;
        return QK_STAGE_DROP;
    }
    if (__atomic_load_n(&qzgw_ha_state, __ATOMIC_ACQUIRE) != QK_QZGW_HA_ACTIVE &&
        ctx->vlan != qk_l2lisp_get_first_vtep_vlan()) {
        GW_LOG(QKDEBUG_PACKET, "%s: I am the standby. Dropping.\n", fn);
        return drop(ctx, lk, QK_QZGW_DROP_STANDBY);
    }
    uint32_t exempt = 0;
    const uint32_t src = ctx->src_ltl;
    if (!(ctx->lisp.flags & LISP_BRIDGE_TO_VLAN) && (qk_ltl_is_uplink(src) || is_pc(src)) &&
        !(!lockless && !ctx->no_learn && !qk_mac_is_group(ctx->da))) {
        GW_LOG(QKDEBUG_PACKET, "%s: Doing pinning checks for source ltl %d\n", fn, (int)src);
        const uint32_t l = mac_lookup(ctx->bd, ctx->sa);
        if (l != 0 && ((l >= 1 && l < QK_LTL_FIRST_PHYSICAL) || (l >= QK_LTL_FIRST_VETH && l <= QK_LTL_LAST_VETH))) {
            if (!qk_check_disable_loop_detect(l, ctx)) {
                GW_LOG(QKDEBUG_DEBUG, "%s: It's a loop: src %d src_add_ltl %d\n", fn, (int)src, (int)l);
                return plain_drop(ctx, lk);
            }
            GW_LOG(QKDEBUG_DEBUG, "%s: VRRP Adv Packet... !!!\n", fn);
            exempt = 1;
        }
    }
    const bool learn = !lockless && !qk_mac_is_group(ctx->sa) && !ctx->no_learn && src != QK_LTL_LACP_INDEX &&
                       !(src == QK_LTL_VNS && !mac_addr_is_skein_internal_mac(ctx->sa));
    if (learn) {
        uint32_t svlan = 0;
        const uint32_t r = qk_l2_update(ctx->bd, ctx->sa, src, &svlan, qk_is_port_secure(src) != 0, exempt != 0);
        if (r == 1 || r == 2)
            return plain_drop(ctx, lk);
        if (svlan) {
            ctx->vlan = (uint16_t)svlan;
            GW_LOG(QKDEBUG_DEBUG, "%s: recovered PVLAN svlan %d\n", fn, (int)svlan);
        }
    }
    if (!qk_packet_require_fields(ctx, QK_HF_IP_PROTO)) {
        GW_LOG(QKDEBUG_LOG, "L2INFRA_PACKET_PARSE_ERROR %s: Can't parse packet.\n", fn);
        lk.release();
        return QK_STAGE_CONTINUE;
    }
    if (ctx->ip_proto == 103 && qk_mac_is_ipv4_mcast(ctx->da)) {
        GW_LOG(QKDEBUG_DEBUG, "%s: Skip offload for PIM\n", fn);
        ctx->flags |= L2F_NO_OFFLOAD;
    }
    const uint32_t m = qk_get_active_bd_mapping(ctx->bd);
    GW_LOG(QKDEBUG_PACKET, "%s: Got mapbd %d for orig BD %d\n", fn, (int)m, (int)ctx->bd);
    if (!(ctx->lisp.flags & LISP_L2_DECAPPED) && m != 0 && ctx->vlan != 0 &&
        memcmp(ctx->da, probe_macaddr, 6) != 0) {
        const uint32_t r = bridge_to_segment(ctx, lk, lockless, m);
        if (r != GO_ON)
            return r;
    } else {
        GW_LOG(QKDEBUG_DEBUG, "%s: Not eligible for bridging\n", fn);
    }
    uint32_t decided = 0;
    if (ctx->seg != 0) {
        if (is_pc(src))
            ctx->lisp.flags |= LISP_FROM_PC;
        GW_LOG(QKDEBUG_DEBUG, "%s: Pkt in Segment %d. Call Segment Encap Prep code\n", fn, (int)ctx->seg);
        const uint32_t r = qk_vnsegment_encap_prep(ctx, &decided);
        if (r == 0 || r == 1) {
            lk.release();
            if (is_pc(ctx->dest_ltl)) {
                if (ctx->orig_src_ltl != 0) {
                    GW_LOG(QKDEBUG_DEBUG, "Hair-Pin %d ---> %d seg/vlan(%d/%d)\n", (int)ctx->dest_ltl,
                           (int)ctx->orig_src_ltl, (int)ctx->seg, (int)ctx->vlan);
                    ctx->dest_ltl = ctx->orig_src_ltl;
                } else {
                    GW_LOG(QKDEBUG_ERROR, "%s Bad orig_src_ltl\n", fn);
                }
            }
            GW_LOG(QKDEBUG_DEBUG, "vxbridge encap... dest_ltl: %d\n", (int)ctx->dest_ltl);
            return r;
        }
    }
    if (!decided) {
        const uint32_t r = segment_destination(ctx, lk);
        if (r != GO_ON)
            return r;
    }
    if (!qk_mac_is_bcast(ctx->da) && ctx->orig_src_ltl != 0 && src < QK_LTL_FIRST_BD_FLOOD &&
        qk_check_apc_duplicate_packet(ctx) == 1) {
        GW_LOG(QKDEBUG_DEBUG, "%s: duplicate packet drop\n", fn);
        return plain_drop(ctx, lk);
    }
    lk.release();
    return QK_STAGE_CONTINUE;
}

uint32_t qk_qzgw_bridge_vxlan_to_vlan(qk_packet_context *ctx)
{
    if (!(ctx->lisp.flags & LISP_BRIDGE_TO_VLAN))
        return 0;
    const uint32_t vlan = ctx->lisp.outer_vlan;
    GW_LOG(QKDEBUG_DEBUG, "%s: VXBR: Got lisp vlan %d\n", __func__, (int)vlan);
    const uint32_t bd = vlan >= 1 && vlan <= QK_BD_MAX_VLAN ? qk_get_vlan_hwbd(vlan) : 0;
    if (bd == 0) {
        ctx->lisp.drop_reason = QK_QZGW_DROP_NO_MAP;
        ctx->dest_ltl = 0;
        return 1;
    }
    ctx->vlan = (uint16_t)vlan;
    ctx->bd = (uint16_t)bd;
    ctx->seg = 0;
    ctx->src_ltl = ctx->encap_ltl;
    qk_platform_vxlan_bridge_packet(ctx);
    GW_LOG(QKDEBUG_DEBUG, "%s: VXBR: Set pc->vlan %d pc->bd %d pc->seg %d\n", __func__, (int)ctx->vlan,
           (int)ctx->bd, (int)ctx->seg);
    return 0;
}
