// Membership of ports in a bridge domain's flood list (LTL 1048 + HWBD), what
// a membership change implies for the domain, the member walks and counts,
// and the per-frame broadcast, flood and IGMP checks.
#include <cstring>

#include <hsw/qk_ltl.h>

#include "bridge/qk_bd.h"
#include "bridge/qk_l2mcast.h"
#include "bridge/qk_bridge_port.h"
#include "qk_log.h"
#include "bridge/qk_mac_table.h"
#include "ltl/qk_pixmtable.h"
#include "platform/qk_platform_nop.h"
#include "switch/qk_sched_slots.h"
#include "qkdebug_flags.h"
#include "bridge/qk_bridge_log.h"

// Edits and reads the flood list that holds a domain's member ports. qk_add_bd_port and
// qk_remove_bd_port change the list and then bring dependent state in line: pinning, multi_uplink,
// the multicast group, the designated receiver and the platform's view. The walks use a cursor
// that the caller passes back, with 0 as both start and end. The per-frame checks read dr_port and
// multi_uplink without a lock and count their verdicts in the slots named here. When a software BD
// gets its domain, waiting ports are bound to it and mapped virtual ports join through
// qk_add_bd_port.
enum : uint32_t {
    QK_SS_IGMP_RX_NO_DR = 29,
    QK_SS_IGMP_RX_NON_CTRL = 30,
    QK_SS_IGMP_RX_DR = 31,
    QK_SS_IGMP_RX_BLK = 32,
    QK_SS_FLOOD_RX_DR = 33,
    QK_SS_FLOOD_RX_CTRL = 34,
    QK_SS_FLOOD_RX_BLK = 35,
    QK_SS_FLOOD_TX_DR = 36,
    QK_SS_FLOOD_TX_BLK = 37,
};

// With the base at 1048, domain 5 keeps its members under LTL 1053.
static inline uint32_t flood_ltl(uint32_t hwbd)
{
    return QK_BD_FLOOD_LTL_BASE + hwbd;
}

// Covers a number past the table and a domain that does not exist with one null result, so callers
// need a single test.
static qk_bd *valid_bd(uint32_t hwbd)
{
    return hwbd < QK_MAX_HWBDS ? qk_bd_get_valid_ptr(hwbd) : nullptr;
}

// 1 at the second uplink among the context-0 members, 0 at the first virtual
// port or at the end.
static void update_multi_uplink(qk_bd *bdp, uint32_t hwbd)
{
    // Stopping at the first virtual port relies on uplinks standing ahead of virtual ports in the
    // list. The flag feeds qk_is_igmp_control_rx_allowed_on_bd, which would otherwise have to walk
    // the list for each frame.
    uint32_t uplinks = 0, flag = 0;
    for (uint32_t m = qk_pixm_next_list_entry(flood_ltl(hwbd), 0, 0); m != 0;
         m = qk_pixm_next_list_entry(flood_ltl(hwbd), m, 0)) {
        if (qk_ltl_is_physical(m) && ++uplinks == 2) {
            flag = 1;
            break;
        }
        if (qk_ltl_is_veth(m))
            break;
    }
    __atomic_store_n(&bdp->multi_uplink, flag, __ATOMIC_RELAXED);
}

// Returns 2 for a bad argument, 4 for a missing domain and 1 when the list or the platform
// refuses. A refusal by the platform comes after the list entry, the pinning and the group join,
// and these stay in place.
uint32_t qk_add_bd_port(uint32_t hwbd, void *buf)
{
    if (buf == nullptr)
        return 2;
    uint32_t ltl = *static_cast<uint32_t *>(buf);
    // The upper bound lets the flood base itself through, so the port table calls below have their
    // own QK_LTL_NUM_PORTS test.
    if (ltl == 0 || ltl > QK_BD_FLOOD_LTL_BASE)
        return 2;
    qk_bd *bdp = valid_bd(hwbd);
    if (bdp == nullptr)
        return 4;
    // A LISP port goes to the LISP VLAN's domain whichever domain was asked for. Both bdp and hwbd
    // are replaced, so the list, pinning, platform and SPAN steps below all act on that domain.
    if (ltl < QK_LTL_NUM_PORTS && qk_br_port_is_lisp(ltl) && qk_bd_vlan(bdp) != QK_LISP_VLAN) {
        BD_LOG(QKDEBUG_DEBUG, "%s: LISP is enabled on ltl %d. Switch LISP VLAN %d BD.\n", __func__, (int)ltl,
               (int)QK_LISP_VLAN);
        uint32_t lisp = qk_vlan_to_hwbd(QK_LISP_VLAN);
        if (lisp == 0) {
            BD_LOG(QKDEBUG_DEBUG, "%s: Can't find BD for LISP vlan\n", __func__);
            return 4;
        }
        bdp = valid_bd(lisp);
        if (bdp == nullptr) {
            BD_LOG(QKDEBUG_DEBUG, "%s: Can't find BD %d.\n", __func__, (int)lisp);
            return 4;
        }
        hwbd = lisp;
    }
    uint32_t encap = ltl < QK_LTL_NUM_PORTS ? qk_br_port_encap_id(ltl) : 0;
    BD_LOG(QKDEBUG_DEBUG, "qk_add_bd_port(bd %d, ltl %d, encap_id %d)\n", (int)hwbd, (int)ltl, (int)encap);
    if (qk_pixm_add_list_entry(flood_ltl(hwbd), ltl, encap) != 0) {
        BD_LOG(QKDEBUG_LOG, "BD_PORT_ADD qk_pixm_add_list_entry(%d, %d) failed\n", (int)flood_ltl(hwbd), (int)ltl);
        return 1;
    }
    if (ltl < QK_LTL_NUM_PORTS)
        qk_br_port_add_pinning(ltl, qk_bd_vlan(bdp));
    // Runs after the list entry is in, so the recount sees the new uplink: going from one to two
    // turns the flag from 0 to 1.
    if (qk_ltl_is_physical(ltl))
        update_multi_uplink(bdp, hwbd);
    // A segment domain uses its multicast group only with vxlan_mode and encap_mode both 0. The
    // join is requested for each port added, not just for the first.
    if (qk_bd_type(bdp) == QK_BD_TYPE_SEGMENT && __atomic_load_n(&bdp->vxlan_mode, __ATOMIC_RELAXED) == 0 &&
        bdp->encap_mode == 0) {
        BD_LOG(QKDEBUG_DEBUG, "%s: Join for HWBD %d ltl %d group 0x%x\n", __func__, (int)hwbd, (int)ltl, bdp->group);
        qk_segbd_join_mcast_group(bdp->group);
    }
    // The fast path's multicast flows of the domain go when snooping does not
    // steer them, and in the VLAN of the multicast VXLAN interface.
    if (!qk_l2mcast_get_hwbd_snoop_state(hwbd) || qk_br_port_ops.vxlan_is_mcast_vlan(qk_bd_vlan(bdp)))
        qk_platform_fastpath_del_mcast_bd(hwbd);
    if (qk_platform_update_bd_port_list(hwbd, bdp) != 0) {
        BD_LOG(QKDEBUG_ERROR, "%s: Update (add) bd %d (hwbd %d) port %d to the platform\n", __func__,
               (int)(qk_bd_type(bdp) == QK_BD_TYPE_SEGMENT ? bdp->seg_id : qk_bd_vlan(bdp)), (int)hwbd, (int)ltl);
        return 1;
    }
    // The SPAN setup below is keyed by VLAN, so a segment domain is finished here.
    if (qk_bd_type(bdp) == QK_BD_TYPE_SEGMENT)
        return 0;
    if (qk_platform_span_port_config(ltl, qk_bd_vlan(bdp), 1) != 0) {
        BD_LOG(QKDEBUG_ERROR, "%s: Adding the port %d to SPAN VLAN %d\n", __func__, (int)ltl, qk_bd_vlan(bdp));
        return 1;
    }
    return 0;
}

// A port stays in the domain of one of its system VLANs: the VLAN goes on
// forwarding on it whatever the supervisor says, so a port with its host
// device, or a channel, keeps its place in the flood list. The system copy's
// key (bit 24) never counts: it is how the port table moves such a port.
static bool keeps_system_vlan(const qk_bd *bdp, uint32_t hwbd, uint32_t word)
{
    // The low 24 bits are the port: 0x1000005 gives ltl 5. The whole word still goes to
    // qk_br_port_vlan_is_system, which needs to see bit 24.
    uint32_t ltl = word & 0xffffff;
    if (ltl >= QK_LTL_NUM_PORTS || !qk_br_port_vlan_is_system(word, qk_bd_vlan(bdp)))
        return false;
    int device = qk_br_port_has_device(ltl);
    BD_LOG(QKDEBUG_DEBUG, "%s: ltl=0x%X plat_dev=%d\n", "qk_remove_bd_port", word, device);
    if (device) {
        BD_LOG(QKDEBUG_DEBUG, "%s: not deleting system ltl 0x%X on bd %d.\n", "qk_remove_bd_port", word, (int)hwbd);
        return true;
    }
    if (qk_ltl_is_pc(ltl)) {
        BD_LOG(QKDEBUG_DEBUG, "%s: not deleting sys ltl %d from BD %d\n", "qk_remove_bd_port", (int)ltl, (int)hwbd);
        return true;
    }
    return false;
}

// Takes the port off the list before the election and the uplink recount, as both walk that list
// and would still meet the port. For a port that keeps a system VLAN it returns 0 with the entry
// in place.
uint32_t qk_remove_bd_port(uint32_t hwbd, void *buf)
{
    if (buf == nullptr)
        return 2;
    uint32_t word = *static_cast<uint32_t *>(buf);
    BD_LOG(QKDEBUG_DEBUG, "%s: ltl 0x%x bd %d\n", __func__, word, (int)hwbd);
    uint32_t ltl = word & 0xffffff;
    if (ltl == 0 || ltl > QK_BD_FLOOD_LTL_BASE)
        return 2;
    qk_bd *bdp = valid_bd(hwbd);
    if (bdp == nullptr) {
        // The domain is gone with its flood list; what the port held through
        // it in leaf mode is still let go.
        BD_LOG(QKDEBUG_DEBUG, "qk_remove_bd_port(bd %d, ltl %d) no ports for encap_id\n", (int)hwbd, (int)ltl);
        // The flood base is not a port and holds no flood group to release.
        if (ltl != QK_BD_FLOOD_LTL_BASE)
            qk_br_port_release_flood_group(ltl);
        if (qk_platform_span_port_config(word, 0, 0) != 0)
            BD_LOG(QKDEBUG_ERROR, "%s: Removing the port %d from HW BD %d\n", __func__, (int)ltl, (int)hwbd);
        return 4;
    }
    // This step and the headroom reset come ahead of the system VLAN test, so they also take
    // effect on a port that then stays in the list. A failure is logged and the removal goes on.
    if (qk_bd_type(bdp) == QK_BD_TYPE_VLAN && qk_platform_span_port_config(ltl, qk_bd_vlan(bdp), 0) != 0)
        BD_LOG(QKDEBUG_ERROR, "%s: Removing the port %d from HW BD %d\n", __func__, (int)ltl, (int)hwbd);
    if (qk_ltl_is_veth(ltl) && qk_br_port_valid(ltl)) {
        BD_LOG(QKDEBUG_DEBUG, "%s: Clearing the headroom for ltl %d\n", __func__, (int)ltl);
        qk_br_port_set_headroom(ltl, 0);
    }
    if (keeps_system_vlan(bdp, hwbd, word))
        return 0;
    uint32_t encap = ltl < QK_LTL_NUM_PORTS ? qk_br_port_encap_id(ltl) : 0;
    BD_LOG(QKDEBUG_DEBUG, "qk_remove_bd_port(bd %d, ltl %d encap_id %d)\n", (int)hwbd, (int)ltl, (int)encap);
    // If the entry cannot be deleted, the MACs, pinning and receiver below are left untouched and
    // still fit the list.
    if (qk_pixm_del_list_entry(flood_ltl(hwbd), ltl, encap) != 0)
        return 2;
    // The domain's MAC entries for the port go with it, or frames would still be steered to a port
    // that has left. This runs under the domain's lock and is skipped when the lock call gives
    // null or the datapath is exiting.
    if (!qk_br_datapath_exiting()) {
        uint32_t locked = 0;
        qk_bd *l = qk_bd_ft_lock_ptr(hwbd, &locked);
        if (l != nullptr) {
            qk_l2_remove_ltl_all(hwbd, ltl);
            qk_bd_ft_unlock_ptr(l, &locked);
        }
    }
    if (qk_bd_vlan(bdp) != 0 && ltl < QK_LTL_NUM_PORTS)
        qk_br_port_remove_pinning(ltl, qk_bd_vlan(bdp));
    // dr_port is cleared before the call because qk_set_bd_dr_port goes straight to elect when
    // there is no receiver. The port is already off the list, so the walk does not meet it. A
    // domain without a VLAN just stays at 0.
    if (qk_bd_get_dr_port(bdp) == ltl) {
        BD_LOG(QKDEBUG_DEBUG, "DR Port %d is removed from BD %d\n", (int)ltl, (int)hwbd);
        __atomic_store_n(&bdp->dr_port, 0u, __ATOMIC_RELAXED);
        if (qk_bd_vlan(bdp) != 0)
            qk_set_bd_dr_port(hwbd, 0, ltl);
    }
    if (qk_ltl_is_physical(ltl))
        update_multi_uplink(bdp, hwbd);
    BD_LOG(QKDEBUG_DEBUG, "%s: Leave for HWBD %d ltl %d group 0x%x\n", __func__, (int)hwbd, (int)ltl, bdp->group);
    // encap_mode picks the cleanup: with 0 the domain leaves its multicast group, otherwise its
    // VDP VLAN mapping is cleared, unless the departing port is an uplink.
    if (qk_bd_type(bdp) == QK_BD_TYPE_SEGMENT && __atomic_load_n(&bdp->vxlan_mode, __ATOMIC_RELAXED) == 0) {
        if (bdp->encap_mode == 0) {
            BD_LOG(QKDEBUG_DEBUG, "%s: Leave for HWBD %d ltl %d group 0x%x\n", __func__, (int)hwbd, (int)ltl,
                   bdp->group);
            qk_segbd_leave_mcast_group(hwbd, bdp->group, 0);
            // Snooping is addressed by the software BD, hence swbd here where the calls around it
            // take hwbd.
            qk_igmp_snoop_remove_port_from_bd(bdp->swbd, ltl);
        } else if (!qk_ltl_is_physical(ltl)) {
            qk_vdp_clear_bd_vlan_mapping(hwbd);
        }
    }
    if (qk_platform_update_bd_port_list(hwbd, bdp) != 0) {
        BD_LOG(QKDEBUG_ERROR, "%s: Update (del) bd %d (hwbd %d) port %d to the platform\n", __func__,
               (int)(qk_bd_type(bdp) == QK_BD_TYPE_SEGMENT ? bdp->seg_id : qk_bd_vlan(bdp)), (int)hwbd, (int)ltl);
        return 1;
    }
    return 0;
}

// Counts context 0 only; qk_opflex_get_next_bd_epg_info gives the count for another context.
uint32_t qk_get_bd_port_count(uint32_t hwbd, void *buf)
{
    if (buf == nullptr)
        return 2;
    if (valid_bd(hwbd) == nullptr)
        return 4;
    *static_cast<uint32_t *>(buf) = qk_pixm_count_list_entry(flood_ltl(hwbd), 0);
    return 0;
}

// buf is the cursor: the member last returned goes in and the next comes out. With a list of 5 and
// 9, a start of 0 gives 5, then 9, then 0 with return code 3. Passing that 0 in again starts over,
// so a caller's loop must stop on the code or on the 0, as elect does.
uint32_t qk_get_next_bd_port(uint32_t hwbd, void *buf)
{
    if (buf == nullptr)
        return 2;
    if (valid_bd(hwbd) == nullptr) {
        BD_LOG(QKDEBUG_DEBUG, "%s: BD %d is NULL\n", __func__, (int)hwbd);
        return 4;
    }
    uint32_t *cursor = static_cast<uint32_t *>(buf);
    // All ones is accepted as a second way to ask for the first member.
    uint32_t from = *cursor == 0xffffffffu ? 0 : *cursor;
    *cursor = qk_pixm_next_list_entry(flood_ltl(hwbd), from, 0);
    return *cursor != 0 ? 0 : 3;
}

uint32_t qk_get_bd_ft_entry_count(uint32_t hwbd, void *buf)
{
    if (buf == nullptr)
        return 2;
    qk_bd *bdp = valid_bd(hwbd);
    if (bdp == nullptr)
        return 4;
    *static_cast<uint32_t *>(buf) = qk_bd_entry_count(bdp);
    return 0;
}

// Searches the list from its head. A return of 4 means either that the port is not a member or
// that there is no such domain.
uint32_t qk_bd_check_port(uint32_t hwbd, void *buf)
{
    if (buf == nullptr) {
        BD_LOG(QKDEBUG_LOG, "BD_INVAL_ARGS %s: Bad LTL Arg for VLAN %d\n", __func__, (int)hwbd);
        return 2;
    }
    if (valid_bd(hwbd) == nullptr)
        return 4;
    uint32_t ltl = *static_cast<uint32_t *>(buf);
    for (uint32_t m = qk_pixm_next_list_entry(flood_ltl(hwbd), 0, 0); m != 0;
         m = qk_pixm_next_list_entry(flood_ltl(hwbd), m, 0))
        if (m == ltl)
            return 0;
    return 4;
}

// Only raises the flag; no MAC is looked up or returned here.
uint32_t qk_request_secured_dynamic_macs(uint32_t)
{
    BD_LOG(QKDEBUG_INFO, "qk_request_secured_dynamic_macs\n");
    __atomic_store_n(&qk_request_dynamic_secured_entries, 1u, __ATOMIC_RELAXED);
    return 0;
}

// Steps to the context after the one in ctx_id and counts its ports. The ctx_id left in the record
// selects the ports that qk_opflex_get_next_bd_epg_port walks. After the last context it returns 4
// and leaves the record as it was.
uint32_t qk_opflex_get_next_bd_epg_info(uint32_t hwbd, void *buf)
{
    if (buf == nullptr) {
        BD_LOG(QKDEBUG_DEBUG, "%s: epg_info is NULL\n", __func__);
        return 4;
    }
    if (valid_bd(hwbd) == nullptr) {
        BD_LOG(QKDEBUG_DEBUG, "%s: BD %d is NULL\n", __func__, (int)hwbd);
        return 4;
    }
    auto *epg = static_cast<qk_bd_epg_info *>(buf);
    uint32_t next = qk_md_get_next_l2_ctx_id(flood_ltl(hwbd), epg->ctx_id);
    if (next == 0xffffffffu)
        return 4;
    epg->ctx_id = next;
    epg->count = qk_pixm_count_list_entry(flood_ltl(hwbd), next);
    return 0;
}

// Walks the ports of context ctx_id, with cursor as the position. At the end the cursor is 0
// again, so the same record can move on to the next context and start at its first port.
uint32_t qk_opflex_get_next_bd_epg_port(uint32_t hwbd, void *buf)
{
    if (buf == nullptr)
        return 2;
    if (valid_bd(hwbd) == nullptr) {
        BD_LOG(QKDEBUG_ERROR, "%s: BD %d is NULL\n", __func__, (int)hwbd);
        return 4;
    }
    auto *epg = static_cast<qk_bd_epg_info *>(buf);
    uint32_t from = epg->cursor == 0xffffffffu ? 0 : epg->cursor;
    epg->cursor = qk_pixm_next_list_entry(flood_ltl(hwbd), from, epg->ctx_id);
    return epg->cursor != 0 ? 0 : 3;
}

// ---------------------------------------------------------------------------
// Per-frame checks: 1 allowed, 0 refused, all ones for a bad domain
// ---------------------------------------------------------------------------

static bool control_vlan_domain(const qk_bd *bdp)
{
    // 4097 lies outside the VLAN numbers and is taken as no control VLAN. The type test keeps out
    // a segment domain whose VLAN field holds the same number.
    uint32_t cv = qk_br_control_vlan();
    return cv != 4097 && qk_bd_type(bdp) == QK_BD_TYPE_VLAN && qk_bd_vlan(bdp) == cv;
}

// The same broadcast can arrive on several uplinks, and taking it from the receiver alone keeps
// the copies out. The bad-domain value is nonzero, so a caller must compare with 1 rather than
// test for truth.
uint32_t qk_is_bcast_flood_rx_allowed_on_bd(uint32_t hwbd, uint32_t src_ltl)
{
    qk_bd *bdp = valid_bd(hwbd);
    if (bdp == nullptr)
        return 0xffffffffu;
    uint32_t dr = qk_bd_get_dr_port(bdp);
    // A domain without a receiver accepts from any port, so traffic is not cut off while none can
    // be elected.
    if (dr == 0 || dr == src_ltl) {
        qk_sched_stats_inc(QK_SS_FLOOD_RX_DR);
        return 1;
    }
    if (control_vlan_domain(bdp)) {
        qk_sched_stats_inc(QK_SS_FLOOD_RX_CTRL);
        return 1;
    }
    qk_sched_stats_inc(QK_SS_FLOOD_RX_BLK);
    return 0;
}

// Makes no exception for the control VLAN, unlike the receive check: once a receiver exists, only
// that port may send, or the physical network would get a copy per uplink.
uint32_t qk_is_bcast_flood_tx_allowed_on_bd(uint32_t hwbd, uint32_t dst_ltl)
{
    qk_bd *bdp = valid_bd(hwbd);
    if (bdp == nullptr)
        return 0xffffffffu;
    uint32_t dr = qk_bd_get_dr_port(bdp);
    if (dr == 0 || dr == dst_ltl) {
        qk_sched_stats_inc(QK_SS_FLOOD_TX_DR);
        return 1;
    }
    qk_sched_stats_inc(QK_SS_FLOOD_TX_BLK);
    return 0;
}

uint32_t qk_is_igmp_control_rx_allowed_on_bd(uint32_t hwbd, uint32_t src_ltl)
{
    qk_bd *bdp = valid_bd(hwbd);
    if (bdp == nullptr)
        return 0xffffffffu;
    uint32_t dr = qk_bd_get_dr_port(bdp);
    if (dr == 0) {
        qk_sched_stats_inc(QK_SS_IGMP_RX_NO_DR);
        return 1;
    }
    if (control_vlan_domain(bdp)) {
        // With two or more uplinks the frame passes only if the receiver is a channel and the
        // frame came in on it. If the receiver is a plain uplink, the frame is refused even when
        // it arrived there. With one uplink the flag is 0 and the source is not looked at.
        if (__atomic_load_n(&bdp->multi_uplink, __ATOMIC_RELAXED) && (!qk_ltl_is_pc(dr) || src_ltl != dr)) {
            BD_LOG(QKDEBUG_DEBUG, "%s: Blocking RX IGMP CTRL on L3Ctrl/AIPC HWBD %d LTL %d\n", __func__, (int)hwbd,
                   (int)src_ltl);
            qk_sched_stats_inc(QK_SS_IGMP_RX_BLK);
            return 0;
        }
        BD_LOG(QKDEBUG_DEBUG, "%s: Allowing RX IGMP CTRL on L3Ctrl/AIPC HWBD %d LTL %d\n", __func__, (int)hwbd,
               (int)src_ltl);
        qk_sched_stats_inc(QK_SS_IGMP_RX_DR);
        return 1;
    }
    BD_LOG(QKDEBUG_DEBUG, "%s: Allowing Rx IGMP CTRL on non-L3Ctrl/AIPC HWBD %d LTL %d\n", __func__, (int)hwbd,
           (int)src_ltl);
    // Outside the control VLAN the source port plays no part; only the counter differs.
    qk_sched_stats_inc(QK_SS_IGMP_RX_NON_CTRL);
    return 1;
}

// Ports bound to the software BD before its domain existed take the domain.
void qk_update_port_hwbd(const qk_bd_info *info)
{
    // A swbd of 0 must not reach the loop, where it would match any unbound port whose pending
    // swbd is 0.
    if (info == nullptr || info->swbd == 0)
        return;
    for (uint32_t ltl = QK_LTL_FIRST_PHYSICAL; ltl < QK_LTL_NUM_PORTS; ltl++) {
        if (!qk_br_port_valid(ltl) || qk_br_port_hwbd(ltl) != 0 || qk_br_port_pending_swbd(ltl) != info->swbd)
            continue;
        qk_br_port_bind_bd(ltl, info->hwbd, info->vlan, info->seg_id);
        // Headroom goes to virtual ports in segment domains only; qk_remove_bd_port sets it back
        // to 0.
        if (info->seg_id != 0 && info->bd_type == QK_BD_TYPE_SEGMENT && qk_ltl_is_veth(ltl)) {
            BD_LOG(QKDEBUG_DEBUG, "%s: Set headroom for ltl %d\n", __func__, (int)ltl);
            qk_br_port_set_headroom(ltl, QK_BD_SEG_HEADROOM);
        }
        BD_LOG(QKDEBUG_DEBUG, "%s, ltl %d, hw_bd %d, vlan %d\n", __func__, (int)ltl, (int)info->hwbd, info->vlan);
    }
}

// Virtual ports whose VLANs map to the new domain's software BD learn their
// MAC in it, announce it and join the domain.
// The internal tunnel ports: the control and the packet tunnel.
static constexpr uint32_t TUNNEL_LTLS[] = {10, 12};

// Has the tunnel and virtual ports of one VLAN announce their MACs after elect chose a channel.
// Ports tied to another channel are left out, as their path has not changed.
void qk_send_mac_move_for_all_veths(uint32_t pc_ltl, uint32_t vlan)
{
    BD_LOG(QKDEBUG_DEBUG, "%s: pc_ltl %d vlan %d \n", __func__, (int)pc_ltl, (int)vlan);
    auto visit = [pc_ltl, vlan](uint32_t ltl) {
        if (!qk_br_port_valid(ltl))
            return;
        // A port pinned to an uplink is pinned to that uplink's channel, if any.
        uint32_t pinned = qk_br_port_ops.port_pinned_ltl(ltl);
        // Reduces the pinning to a channel. The result is 0 for an unpinned port and for an uplink
        // outside any channel, and both go on to the VLAN test like ports on pc_ltl itself.
        uint32_t channel = pinned == 0 || qk_ltl_is_pc(pinned) ? pinned : qk_br_port_pc_ltl(pinned);
        if (channel != 0 && channel != pc_ltl)
            return;
        uint32_t v = 0;
        if (qk_br_port_native_vlan(ltl, &v) != 0)
            return;
        // Elections run in the primary's domain, so the native VLAN is mapped first: a port in
        // VLAN 20 with primary 10 announces when vlan is 10. The range test turns a number past
        // the table into 0.
        v = v == 0 || v >= QK_VLAN_TABLE_SIZE ? 0 : qk_pvlan_primary(v);
        if (v == vlan)
            qk_br_port_ops.port_announce_mac_move(ltl);
    };
    for (uint32_t ltl : TUNNEL_LTLS)
        visit(ltl);
    for (uint32_t ltl = QK_LTL_FIRST_VETH; ltl <= QK_LTL_LAST_VETH; ltl++)
        visit(ltl);
}

// Applies to virtual ports that have VLAN to VXLAN mappings, and among them to those with a VLAN
// for this software BD. The VLAN found there is the port's own, used for learning in the new
// domain.
void qk_mac_move_and_learn_for_all_ports(const qk_bd_info *info)
{
    if (info == nullptr || info->swbd == 0 || info->bd_type == 0) {
        BD_LOG(QKDEBUG_DEBUG, "%s: NULL/Invalid BD or VLAN BD. Hence Returning \n", __func__);
        return;
    }
    for (uint32_t ltl = QK_LTL_FIRST_VETH; ltl <= QK_LTL_LAST_VETH; ltl++) {
        if (!qk_br_port_valid(ltl) || qk_br_port_vxlan_map_count(ltl) == 0)
            continue;
        BD_LOG(QKDEBUG_DEBUG, "%s: LTL %d has vlan_vxlan mappings\n", __func__, (int)ltl);
        uint32_t vlan = qk_br_port_vlan_for_swbd(ltl, info->swbd);
        if (vlan == 0)
            continue;
        BD_LOG(QKDEBUG_DEBUG, "%s: LTL %d:: vlan %d <--> vxlan %d.. TX mac move \n", __func__, (int)ltl, (int)vlan,
               (int)info->seg_id);
        qk_br_port_learn_in_bd(ltl, info->hwbd, vlan);
        BD_LOG(QKDEBUG_DEBUG, "dpa_qk_add_bd_port(%d, %d)\n", (int)info->hwbd, (int)ltl);
        // qk_add_bd_port takes its port through a pointer and gets a copy, so the loop counter
        // stays out of its reach. Its result is not used, so one failing port does not stop the
        // rest.
        uint32_t l = ltl;
        qk_add_bd_port(info->hwbd, &l);
    }
}

// Counts distributed MAC entries in batches. The caller passes the record back until slot comes
// out as 0, and as the counters are added to and not reset, they must be cleared before the first
// call.
uint32_t qk_count_l2_md_entries(uint32_t, void *buf)
{
    if (buf == nullptr) {
        BD_LOG(QKDEBUG_ERROR, "qk_l2_md_num == NULL\n");
        return 2;
    }
    auto *rec = static_cast<qk_l2_md_count *>(buf);
    uint32_t slot = rec->slot;
    // Cleared at once, so every return that does not set a resume point reads as finished,
    // including a start slot past the table.
    rec->slot = 0;
    if (ft.rt_slots == nullptr || slot >= ft.rt_nslots)
        return 0;
    uint32_t visited = 0;
    for (uint32_t i = slot; i < ft.rt_nslots; i++) {
        bridge_rtslot *s = &ft.rt_slots[i];
        qk_ft_slot_read_lock(s);
        for (bridge_rtnode *n = s->head->brt_next; n != nullptr; n = n->brt_next) {
            // Counts each entry walked, also those filtered out below, because the batch limit is
            // about work done and not about matches.
            visited++;
            qk_bd *bdp = n->bd < QK_MAX_HWBDS ? qk_bd_get_valid_ptr(n->bd) : nullptr;
            if (bdp == nullptr || qk_bd_type(bdp) != QK_BD_TYPE_SEGMENT || !(qk_bd_features(bdp) & QK_BD_FEATURE_MACDISTR))
                continue;
            // Tested before the static flag, so an entry with both flags counts once, as remote.
            if (n->brt_flags & IFBAF_SWINSTALL) {
                rec->remote++;
                rec->total++;
            } else if (n->brt_flags & IFBAF_STATIC) {
                rec->local++;
                rec->total++;
            }
        }
        qk_ft_slot_read_unlock(s);
        if (i + 1 < ft.rt_nslots) {
            bridge_rtslot *next = &ft.rt_slots[i + 1];
            qk_ft_slot_read_lock(next);
            uint32_t next_count = next->count;
            qk_ft_slot_read_unlock(next);
            // Stops before a slot that would push the batch past 4097: after 4000 entries a next
            // slot of 97 is still taken, one of 98 is left for the next call. The check sits
            // between slots, so a single large slot is walked whole and each call makes progress.
            if (visited + next_count > 4097) {
                rec->slot = i + 1;
                return 0;
            }
        }
    }
    return 0;
}
