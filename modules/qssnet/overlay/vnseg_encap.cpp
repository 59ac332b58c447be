// Segment encapsulation preparation: for a frame the Layer2 stage switches
// in a VXLAN segment, the VTEP interface that sources the tunnel, the remote
// VTEP of a known MAC (its next hop resolved by sticky ARP) or, for floods,
// the segment's group or head-end replication to its VTEP list, with the
// outer MACs, VLAN and MTU in the context and the stage bits of stages 20
// and 21. The frame's bytes are not touched. Also the domain and MAC-table
// look-ups the decapsulation shares.
#include <cstring>

#include "bridge/qk_bd.h"
#include "bridge/qk_mac_missing.h"
#include "bridge/qk_mac_table.h"
#include "dhcp/qk_arp.h"
#include "ltl/qk_pixmtable.h"
#include "overlay/qk_overlay.h"
#include "overlay/qk_vtep.h"
#include "overlay/qk_vxlan_encap.h"
#include "pipeline/l2_mcast.h"
#include "pipeline/qk_packet.h"
#include "pipeline/qk_pipeline_log.h"
#include "pipeline/qk_port_stage_inline.h"
#include "pipeline/qk_stage.h"
#include "platform/qk_platform_nop.h"
#include "porttable/qk_port_entry.h"
#include "overlay/qk_hdr_utils.h"
#include "qk_list.h"
#include "qk_log.h"
#include "qk_mactext.h"
#include "qkdebug_flags.h"

// Decides for a frame whether it leaves in a tunnel, is switched locally or is dropped, and
// reports that by return value: 0 with the outer header fields prepared, 1 with a drop reason, 3
// for no encapsulation. qk_vnsegment_encap_prep turns away frames that must not be wrapped, picks
// the VTEP port and looks up the destination; a known remote MAC goes to unicast_encap, an
// unresolved or group address to flood_encap. They share ctx->lisp, and order matters: outer_vlan
// gives outer_bd, which the destination look-up needs, and the MTU is asked for that destination.
#define VS_LOG(level, ...) QK_LOG(qk_debug_print_qkvnsegment, (level), __VA_ARGS__)

namespace {

// Destination indexes from here up name the flood of a whole domain instead of a port: domain 20
// floods at 1048 + 20 = 1068.
constexpr uint32_t FLOOD_BASE = 1048;
constexpr uint32_t SEG_BD_MAX = 9299;

// Returns 1 so that a caller can record the reason and leave in one statement. Stage bits and
// flags set before the call stay set, so the return value or LISP_L2_ENCAP_DROP has to be looked
// at before them.
uint32_t drop(qk_packet_context *ctx, uint16_t reason)
{
    ctx->lisp.drop_reason = reason;
    ctx->lisp.flags |= LISP_L2_ENCAP_DROP;
    return 1;
}

// The segment mode of a domain: 0 group, non-zero replication.
uint8_t segment_mode(const qk_bd *bdp, uint32_t bd)
{
    // An invalid domain answers 0, the same as group mode, so the result alone cannot tell the two
    // apart; flood_encap tests bdp itself before it reads the group.
    if (bd < 1 || bd > SEG_BD_MAX || !bdp) {
        QK_ASSERT_TEXT(bd >= 1 && bd <= SEG_BD_MAX, "bd in 1..9299");
        return 0;
    }
    return __atomic_load_n(&bdp->vxlan_mode, __ATOMIC_RELAXED);
}

bool vtep_list_empty(uint32_t bd)
{
    // A domain without a list object counts as empty, like one whose head is null. The answer is a
    // snapshot: the lock is gone when the caller uses it, and the list may have changed by then.
    qk_vtep_list_t *l = qk_vtep_bd_get_list(bd);
    if (!l)
        return true;
    qk_read_lock(&l->lock);
    bool empty = l->head == nullptr;
    qk_read_unlock(&l->lock);
    return empty;
}

}  // namespace

// Tells whether a local flood would reach anyone but the sender, by walking the port list of
// flood_ltl up to the first member that is not the source port. flood_ltl must be set beforehand.
// For a frame from port 12, the list {12} gives 0 and {12, 15} gives 1; no list gives 0.
uint32_t qk_vnseg_local_ports_in_flood(qk_packet_context *ctx)
{
    qk_int32_list_t *l = qk_pixm_get_md_list(ctx->lisp.flood_ltl, ctx->encap_id);
    if (!l)
        return 0;
    // A member value of 0 ends the walk, so port 0 cannot be reported here.
    for (uint32_t m = qk_int32_list_find_next(l, 0); m != 0; m = qk_int32_list_next(l, m)) {
        VS_LOG(0x40, "%s: ltl %d source_ltl %d\n", __func__, m, ctx->src_ltl);
        if (m != ctx->src_ltl)
            return 1;
    }
    return 0;
}

// Just one of the two identifiers may be non-zero: (100, 0) maps the VLAN and (0, 5000) the
// segment, while (100, 5000), (0, 0) and a VLAN above 4094 give 0.
uint32_t qk_vnseg_get_hwbd(uint16_t vlan, uint32_t seg_id)
{
    if (vlan > 4094)
        return 0;
    if (seg_id == 0)
        return vlan == 0 ? 0 : qk_vlan_to_hwbd(vlan);
    if (vlan != 0)
        return 0;
    return qk_segid_to_hwbd(seg_id);
}

// A domain that is out of range or not valid yields its flood index instead of an error, and the
// MAC table is not consulted for it.
uint32_t qk_vnseg_bd_lookup_ltl(uint32_t hwbd, const uint8_t *mac)
{
    if (hwbd >= QK_MAX_HWBDS) {
        QK_ASSERT_TEXT(hwbd < QK_MAX_HWBDS, "bd < QK_MAX_HWBDS");
        return FLOOD_BASE + hwbd;
    }
    if (!qk_bd_valid_below_max(hwbd))
        return FLOOD_BASE + hwbd;
    return bridge_rtlookup(&ft, mac, hwbd);
}

uint32_t qk_vnsegment_init(void)
{
    return 0;
}
void qk_vnsegment_exit(void) {}

namespace {

// The encapsulation's name in the log lines of its steps.
const char ENCAP_FN[] = "qk_vnsegment_encap_prep";

// A known unicast MAC behind the remote VTEP remote: encapsulated towards
// it, or its gateway's, resolved MAC over the VTEP interface vp.
uint32_t unicast_encap(qk_packet_context *ctx, qk_port_entry_t *vp, uint16_t vp_vlan, uint32_t remote,
                       uint32_t netmask, uint32_t gateway)
{
    qk_lisp_ctx &L = ctx->lisp;
    // VLAN 0 is treated like a missing VTEP port, because it maps to no outer domain in which the
    // next hop could be resolved.
    if (!vp || vp_vlan == 0)
        return drop(ctx, 2);
    L.outer_vlan = vp_vlan;
    memcpy(L.outer_smac, vp->mac_addr, 6);
    L.outer_dip = remote;
    L.flags |= LISP_L2_UUCAST | LISP_L2_ENCAP_NEEDED;
    // The gateway is used only if one is set and the remote lies outside the source's subnet. With
    // netmask 0xffffff00, addresses whose XOR is 0x10c leave 0x100 and go by the gateway; an XOR
    // of 0x0c leaves 0 and the remote itself is resolved. A netmask of 0 makes every remote look
    // local.
    uint32_t target = (gateway != 0 && ((L.outer_sip ^ remote) & netmask) != 0) ? gateway : remote;
    VS_LOG(0x10, "%s: Rem VTEP 0x%x, GW 0x%x, Netmask 0x%x. ARP for 0x%x\n", ENCAP_FN, remote, gateway,
           netmask, target);
    L.outer_bd = (uint16_t)qk_vnseg_get_hwbd(L.outer_vlan, 0);
    // A non-zero result drops the frame before the stage bit is set, so the encapsulation stage is
    // not requested for an unresolved outer MAC.
    if (qk_arp_sticky_resolve(ctx->encap_ltl, L.outer_sip, L.outer_bd, target, QK_ARP_APP_VXLAN, 0,
                              L.outer_dmac) != 0)
        return drop(ctx, 3);
    ctx->stage_mask |= 1ull << QK_STAGE_VXLAN_ENCAP;
    // From here dest_ltl leads to the next hop in the outer domain and no longer to the inner
    // MAC's entry. The MTU is asked for this index, so the look-up has to come first.
    ctx->dest_ltl = qk_vnseg_bd_lookup_ltl(L.outer_bd, L.outer_dmac);
    L.mtu = qk_l2lisp_getmtu(ctx, ctx->dest_ltl);
    if (L.mtu == QK_VXLAN_NO_MTU) {
        VS_LOG(0x40, "%s: Can't get MTU for LTL %d\n", ENCAP_FN, ctx->dest_ltl);
        return drop(ctx, 13);
    }
    VS_LOG(0x40, "%s: For inner SMAC %s, proto 0x%x: Encap: LTL %d VLAN %d\n", ENCAP_FN, qk_mac_str(ctx->sa).s,
           ctx->ethertype, ctx->encap_ltl, L.outer_vlan);
    VS_LOG(0x40, "%s: Ucast Encap: SIP %s SMAC %s\n", ENCAP_FN, ip_print_addr(L.outer_sip), qk_mac_str(L.outer_smac).s);
    VS_LOG(0x40, "%s: Ucast Encap: DIP %s DMAC %s  dest_ltl 0x%x VLAN %d\n", ENCAP_FN, ip_print_addr(remote),
           qk_mac_str(L.outer_dmac).s, ctx->dest_ltl, L.outer_vlan);
    return 0;
}

// Floods: the segment's group, its VTEP list, or the local ports alone.
uint32_t flood_encap(qk_packet_context *ctx, uint32_t *decided, qk_port_entry_t *vp, uint16_t vp_vlan, uint32_t bd,
                     qk_bd *bdp)
{
    qk_lisp_ctx &L = ctx->lisp;
    bool no_vteps = vtep_list_empty(bd);
    bool local_only = false;
    if (!vp || vp_vlan == 0) {
        VS_LOG(0x40, "%s: Mcast/bcast local flood only: no L2LISP xface: pc->dest_ltl %d\n", ENCAP_FN,
               L.flood_ltl);
        local_only = true;
    }
    uint8_t mode = local_only ? 0 : segment_mode(bdp, bd);
    // The empty list matters for mode 1 alone. Group mode needs no list, and any other non-zero
    // mode still goes on to replication below.
    if (!local_only && mode == 1 && no_vteps) {
        VS_LOG(0x40, "%s: Mcast less mode local flood only: no vteps: pc->dest_ltl %d\n", ENCAP_FN, L.flood_ltl);
        local_only = true;
    }
    if (local_only) {
        ctx->dest_ltl = L.flood_ltl;
        *decided = 1;
        // Takes back the tunnel flags the caller set, since the frame now follows the ordinary
        // path. LISP_L2_GW_ONLY is not in the mask because the next test needs it: a frame meant
        // for the gateway alone must not be flooded locally, so it is dropped.
        L.flags &= ~(LISP_ENCAP_NEEDED | LISP_L2_ENCAP_NEEDED | LISP_L2_UUCAST | LISP_L2_MCAST | LISP_L2_BCAST |
                     LISP_L2_REPLICATE);
        if (L.flags & LISP_L2_GW_ONLY)
            return drop(ctx, 2);
        return 3;
    }
    L.outer_vlan = vp_vlan;
    memcpy(L.outer_smac, vp->mac_addr, 6);
    VS_LOG(0x40, "%s: For inner SMAC %s, proto 0x%x: ENCAP: LTL %d VLAN %d\n", ENCAP_FN, qk_mac_str(ctx->sa).s,
           ctx->ethertype, ctx->encap_ltl, L.outer_vlan);
    VS_LOG(0x40, "%s: Mcast Encap: SIP %s SMAC %s\n", ENCAP_FN, ip_print_addr(L.outer_sip), qk_mac_str(L.outer_smac).s);
    // Gateway-only frames skip this step and so never get LISP_L2_FLOOD_LOCAL, which also decides
    // below whether a missing MTU is fatal.
    if (!(L.flags & LISP_L2_GW_ONLY)) {
        if (qk_vnseg_local_ports_in_flood(ctx)) {
            L.flags |= LISP_L2_FLOOD_LOCAL;
            VS_LOG(0x40, "%s: Local ports for flooding\n", ENCAP_FN);
        } else {
            VS_LOG(0x40, "%s: No local ports for flooding\n", ENCAP_FN);
        }
    }
    ctx->stage_mask |= 1ull << QK_STAGE_VXLAN_ENCAP;
    L.flags |= LISP_L2_ENCAP_NEEDED;
    L.outer_bd = (uint16_t)qk_vnseg_get_hwbd(L.outer_vlan, 0);
    // A missing domain record reads as mode 0, so this test has to stand before the group branch,
    // which dereferences bdp.
    if (!bdp)
        return drop(ctx, 4);
    if (mode != 0) {
        L.flags |= LISP_L2_REPLICATE;
        // There is no single remote here, so the outer address and MAC are zeroed and the
        // destination is the flood of the outer domain, 1048 + outer_bd. The list stage bit hands
        // the work for each VTEP to the replication stage.
        L.outer_dip = 0;
        memset(L.outer_dmac, 0, 6);
        ctx->dest_ltl = FLOOD_BASE + L.outer_bd;
        ctx->list_stage_mask |= 1ull << QK_STAGE_VXLAN_REPLICATE;
        VS_LOG(0x40, "%s: LISP REPLICATE FLAG SET and stage to be called %d\n", ENCAP_FN, bd);
    } else {
        uint32_t group = __atomic_load_n(&bdp->group, __ATOMIC_RELAXED);
        if (group == 0) {
            VS_LOG(0x40, "%s: No multicast group configured on HWBD %d\n", ENCAP_FN, bd);
            return drop(ctx, 4);
        }
        L.outer_dip = group;
        memcpy(L.outer_dmac, bdp->mcast_mac, 6);
        // The outer frame's own multicast destination.
        uint8_t l3 = ctx->l3_type;
        uint16_t inner_bd = ctx->bd;
        uint8_t da[6];
        memcpy(da, ctx->da, 6);
        // qk_l2mcast_lookup takes its key from the context, so the outer type, domain and
        // destination MAC are lent to it for one call and the inner values put back at once. An
        // early return between swap and restore would leave later stages with the inner frame
        // under the outer domain.
        ctx->l3_type = QK_L3_IPV4;
        ctx->bd = L.outer_bd;
        memcpy(ctx->da, L.outer_dmac, 6);
        ctx->dest_ltl = qk_l2mcast_lookup(ctx);
        ctx->l3_type = l3;
        ctx->bd = inner_bd;
        memcpy(ctx->da, da, 6);
    }
    L.mtu = qk_l2lisp_getmtu(ctx, ctx->dest_ltl);
    if (L.mtu == QK_VXLAN_NO_MTU) {
        // Without an MTU the tunnel copy has no usable path, but local receivers can still be
        // served. The result is then 0 with L.mtu left at QK_VXLAN_NO_MTU, a value later stages
        // must expect; with no local receivers the frame is dropped.
        if (L.flags & LISP_L2_FLOOD_LOCAL) {
            VS_LOG(0x40, "%s: Can't get MTU for LTL %d, but go on to handle local floods\n", ENCAP_FN,
                   ctx->dest_ltl);
            return 0;
        }
        VS_LOG(0x40, "%s: Can't get MTU for LTL %d - drop - no local rcvrs\n", ENCAP_FN, ctx->dest_ltl);
        return drop(ctx, 13);
    }
    VS_LOG(0x40, "%s: Mcast Encap: DIP %s DMAC %s dest_ltl 0x%x VLAN %d local_flood_ltl 0x%x\n", ENCAP_FN,
           ip_print_addr(L.outer_dip), qk_mac_str(L.outer_dmac).s, ctx->dest_ltl, L.outer_vlan, L.flood_ltl);
    return 0;
}

}  // namespace

// The flag *decided tells the two kinds of result 3 apart: with 1, dest_ltl already holds the
// local destination; with 0, no destination has been chosen here and dest_ltl is unchanged.
uint32_t qk_vnsegment_encap_prep(qk_packet_context *ctx, uint32_t *decided)
{
    VS_LOG(0x40, "%s: Packet from LTL %d for encap\n", __func__, ctx->src_ltl);
    *decided = 0;
    qk_lisp_ctx &L = ctx->lisp;
    // A frame that has just come out of a tunnel is not put back into one, otherwise VTEPs could
    // pass floods round among themselves.
    if (L.flags & LISP_L2_DECAPPED)
        return 3;
    if (L.flags & LISP_NO_ENCAP) {
        __atomic_add_fetch(&lisp_noencap_pkts_cntr, 1, __ATOMIC_RELAXED);
        VS_LOG(0x40, "%s: Skip encap for NO ENCAP flagged packets!\n", __func__);
        return 3;
    }
    if (ctx->src_ltl == QK_VNSEG_SPAN_LTL) {
        VS_LOG(0x40, "%s: Skip encap for src ltl %d\n", __func__, ctx->src_ltl);
        return 3;
    }

    // The VTEP interface that carries this source MAC.
    ctx->list_stage_mask |= 1ull << QK_STAGE_VXLAN_ENCAP;
    L.orig_bd = ctx->bd;
    L.vni = ctx->seg;
    ctx->encap_ltl = 0;
    uint32_t netmask = 0, gateway = 0;
    qk_l2lisp_get_encap_xface(ctx->sa, &ctx->encap_ltl, &L.outer_sip, &netmask, &gateway);
    // An index at or above the flood base is no port, so it is not looked up; vp stays null and
    // the paths below treat that as having no VTEP.
    qk_port_entry_t *vp = ctx->encap_ltl < FLOOD_BASE ? qk_get_ltl_port_entry_valid(ctx->encap_ltl) : nullptr;
    uint16_t vp_vlan = vp ? qk_port_ld(vp->native_vlan) : 0;
    L.outer_dip = 0;
    uint32_t bd = ctx->bd;
    qk_bd *bdp = bd < QK_MAX_HWBDS ? qk_bd_valid_below_max(bd) : nullptr;

    if (!qk_mac_is_group(ctx->da)) {
        bridge_rtview v{};
        bool hit = bdp && bridge_rtnode_lookup(&ft, ctx->da, bd, &v);
        uint32_t remote = hit ? v.ip : 0;
        ctx->dest_ltl = hit ? v.ltl : FLOOD_BASE + bd;
        VS_LOG(0x40, "%s: Ucast Lookup: IP %s MAC %s miss %d\n", __func__, ip_print_addr(remote), qk_mac_str(ctx->da).s,
               hit ? 0 : 1);
        // A hit with a remote address of 0 needs no tunnel: dest_ltl already holds the entry's
        // index, and the branch below ends with result 3.
        if (hit && remote != 0)
            return unicast_encap(ctx, vp, vp_vlan, remote, netmask, gateway);
        if (hit) {
            *decided = 1;
            return 3;
        }
        qk_set_no_flow_offload("qkvnsegment-uucast", ctx);
        L.flags |= LISP_L2_UUCAST;
        L.flood_ltl = ctx->dest_ltl;
        // In a replication-mode domain with QK_BD_FEATURE_MACDISTR, an unknown MAC is not flooded
        // to everyone: the frame is marked for the gateway only and the missing MAC is requested
        // for the inner domain.
        if (bdp && segment_mode(bdp, bd) != 0 &&
            (__atomic_load_n(&bdp->feature_flags, __ATOMIC_RELAXED) & QK_BD_FEATURE_MACDISTR)) {
            VS_LOG(0x10, "%s Unknown MAC..send only to VXLAN GW\n", __func__);
            L.flags |= LISP_L2_GW_ONLY;
            qk_l2_get_missing_mac(L.orig_bd, ctx->da);
        }
    } else {
        // The inner receivers are kept in flood_ltl because flood_encap uses dest_ltl for the
        // outer destination.
        L.flood_ltl = qk_l2mcast_lookup(ctx);
        if (qk_mac_is_bcast(ctx->da)) {
            qk_set_no_flow_offload("qkvnsegment-bcast", ctx);
            L.flags |= LISP_L2_BCAST;
        } else {
            L.flags |= LISP_L2_MCAST;
        }
    }

    return flood_encap(ctx, decided, vp, vp_vlan, bd, bdp);
}
