// Sub-group selection and repinning: the choice of the least-loaded usable
// sub-group for a port, pinning the unpinned ports of a channel, moving ports
// off sub-groups that lost their uplinks, spreading ports evenly, unpinning
// when a channel or a VLAN goes away, a new division of a channel's members
// into sub-groups.
// The MAC announcements after a port moved: qk_pc_mac_move.cpp.
#include <cstring>

#include "qk_log.h"
#include "channel/qk_pc_table.h"
#include "platform/qk_platform_nop.h"
#include "porttable/qk_porttable.h"
#include "porttable/qk_porttable_ops.h"
#include "qkdebug_flags.h"
#include "channel/qk_pc_beacon.h"


namespace {

// The pinnable ports in the order the loops visit them: 10, 12, 50..1039.
template <typename F> void qk_for_each_pinnable(F fn)
{
    fn(QK_LTL_CTRL_IF);
    fn(QK_LTL_INBAND_L2);
    for (uint32_t ltl = QK_VETH_LTL_FIRST; ltl <= QK_VETH_LTL_LAST; ltl++)
        fn(ltl);
}

// Both records must read 0. A flag set in either one keeps the port out of qk_pin_eligible and of
// qk_repin_virtual_ports, so the sub-group loops leave such a port where it is.
bool qk_veth_pinning_off(const qk_port_entry_t *e)
{
    return e->priv_info.veth_pinning == 0 && e->cp_info.veth_pinning == 0;
}

// Tests valid itself because qk_pin_unpinned_virtual_ports passes entries from the plain
// qk_get_ltl_port_entry. A port that is down, has no native VLAN or carries vovad_pc_placed is
// left out of pinning.
bool qk_pin_eligible(const qk_port_entry_t *e)
{
    return qk_port_ld(e->valid) && qk_port_ld(e->native_vlan) != 0 && qk_veth_pinning_off(e) &&
           e->cp_info.vovad_pc_placed == 0 && qk_port_ld(e->admin_state) == QK_PORT_STATE_UP;
}

// The primary VLAN of a VLAN in the private-VLAN table (the VLAN itself for
// an ordinary VLAN).
uint32_t qk_primary_vlan(uint32_t vlan)
{
    // The record is seeded with the VLAN, and a non-zero result from the lookup means no entry, so
    // the VLAN is returned unchanged.
    qk_pvlan_lookup_t rec{0, (uint16_t)vlan, 0};
    if (qk_porttable_ops.lookup_pvlan_table((uint16_t)vlan, &rec) == 0)
        return rec.primary;
    return vlan;
}

uint32_t qk_forwards(uint32_t ltl, uint32_t vlan)
{
    // The lookup wants somewhere to write present, but the answer rests on the returned state
    // alone; callers treat non-zero as forwarding.
    uint32_t present = 0;
    return qk_get_trunk_cbl_state(ltl, vlan, &present);
}

// The channel the port's traffic uses, with its channel entry.
qk_portchannel_entry_t *qk_used_channel(const qk_port_entry_t *e, qk_port_entry_t **pc_out)
{
    // Null comes back when pc_ltl_used is no channel LTL, when that port is not valid, or when its
    // entry index is out of range. In the last case pc_out still receives the channel port, so
    // callers must test the returned entry and not pc_out.
    qk_port_entry_t *pc = nullptr;
    uint32_t pc_ltl = qk_port_ld(e->pc_ltl_used);
    if (qk_ltl_is_pc(pc_ltl))
        pc = qk_get_ltl_port_entry_valid(pc_ltl);
    if (pc_out)
        *pc_out = pc;
    return pc && pc->pc_entry_index < QK_PC_ENTRIES ? &qk_portchannel_table[pc->pc_entry_index] : nullptr;
}

uint32_t qk_next_bd_port(uint32_t hwbd, uint32_t cur, uint32_t *next)
{
    return qk_pc_ops.next_bd_port(hwbd, cur, next);
}

// Repick, or move to the supervisor's choice, for a port of channel pce in
// the pin and even-spread loops. even: veths_per_sg of the even spread, or
// -1 for the pin loop.
void qk_repin_one(qk_port_entry_t *p, qk_portchannel_entry_t *pce, int64_t even)
{
    // The supervisor's preference is tried first. If it names another sub-group the port moves
    // there at once, whatever the load; if there is none, or the port is already in it, the stay
    // test below decides.
    uint32_t old = qk_port_ld(p->pinned_sub_grp_id);
    uint32_t cand = QK_SUB_GRP_NONE;
    qk_get_avail_pinned_cpm_sgid(p, pce, &cand);
    if (cand != QK_SUB_GRP_NONE && cand != old) {
        QK_PTBL_DBG("re-pinning ltl %d to cpm sgid %d\n", (int)p->ltl, (int)cand);
        // Flag 1 makes the update take the channel's entry lock and announce the move itself, so
        // this routine must be called without that lock held.
        qk_update_pinned_sub_group_id(p, cand, 1);
        return;
    }
    bool stays;
    // In the pin loop a port keeps its sub-group as long as that group has an uplink. The
    // comparison with QK_SUB_GRP_NONE comes first because old indexes sg_pnics, and an unpinned
    // port would read past the sub-groups.
    if (even < 0)
        stays = old < QK_SUB_GRP_NONE && qk_port_ld(pce->sg_pnics[old]);
    else
        stays = old < QK_SUB_GRP_NONE && (uint64_t)even >= qk_port_ld(pce->sg_num_pinned[old]) &&
                qk_port_ld(pce->sg_pnics[old]);
    if (stays)
        return;
    QK_PTBL_DBG("re-pinning ltl %d\n", (int)p->ltl);
    // The result is ignored: when no sub-group can be used the port keeps its old id, and the
    // selection has already logged the error.
    qk_get_avail_sgid_and_update(qk_port_ld(p->pc_ltl_used), p);
}

}  // namespace

// ---- Selection ----

int qk_get_avail_sgid_and_update(uint32_t pc_ltl, qk_port_entry_t *p)
{
    if (!p) {
        QK_PTBL_ERR("PORTTABLE_INV_ARGS %s: NULL arg\n", __func__);
        return -1;
    }
    qk_port_entry_t *used = nullptr;
    // A port without a channel has nothing to choose from, which counts as success, so
    // qk_repin_virtual_ports does not log it as an error.
    if (!qk_used_channel(p, &used))
        return 0;
    uint32_t index = used->pc_entry_index;
    // The lock is held from reading the counters until the port is counted in its new group, so
    // two ports choosing at once cannot both act on the same old counts. It belongs to the channel
    // in pc_ltl_used while the counters come from pc_ltl, so both must name the same channel, as
    // the callers here ensure.
    qk_get_pc_entry_wlock(index);
    qk_portchannel_entry_t *pce = qk_pc_entry_of_ltl(pc_ltl);
    if (!pce) {
        QK_PTBL_ERR("PORTTABLE_NO_PC_SG LTL %u: No SGID found!\n", p->ltl);
        qk_rel_pc_entry_wlock(index);
        return -1;
    }
    bool special = qk_port_is_special(p);
    uint32_t best = QK_SUB_GRP_NONE, min_count = PORTTABLE_MAX_SG_PIN_LIMIT,
             min_special = PORTTABLE_MAX_SG_PIN_LIMIT;
    for (uint32_t s = 0; s < QK_PC_SUB_GROUPS; s++) {
        QK_PTBL_DBG("Cand SG - sgid %u pnics %u num_pinned %u\n", s, qk_port_ld(pce->sg_pnics[s]),
                    qk_port_ld(pce->sg_num_pinned[s]));
        if (!qk_sg_usable(pce, s))
            continue;
        if (!special) {
            uint32_t count = qk_port_ld(pce->sg_num_pinned[s]);
            // The strict comparison gives a tie to the lowest id: with counts 3, 1, 1 in groups 0
            // to 2, group 1 is chosen. Testing best first lets a group be taken even when its
            // count is at the limit.
            if (best == QK_SUB_GRP_NONE || count < min_count) {
                best = s;
                min_count = count;
            }
            continue;
        }
        // A special port is weighed by the smallest counter among the kinds it belongs to. A port
        // that is both vmotion and l2lisp, in a group with 4 of the first and 2 of the second,
        // gets count 2. The limit is the starting value and also caps the vmotion count.
        uint32_t count = PORTTABLE_MAX_SG_PIN_LIMIT;
        if (p->vmotion_if) {
            count = qk_port_ld(pce->sg_num_vmotion[s]);
            if (count >= PORTTABLE_MAX_SG_PIN_LIMIT)
                count = PORTTABLE_MAX_SG_PIN_LIMIT;
        }
        if (p->l2lisp_if && qk_port_ld(pce->sg_num_l2lisp[s]) < count)
            count = qk_port_ld(pce->sg_num_l2lisp[s]);
        if (p->l3vnservice_if && qk_port_ld(pce->sg_num_l3vnservice[s]) < count)
            count = qk_port_ld(pce->sg_num_l3vnservice[s]);
        uint32_t num_special = qk_port_ld(pce->sg_num_special[s]);
        // Being lower on either measure is enough, and both minima are then taken from the new
        // group. If group 0 has count 1 and 1 special port, and group 1 has count 2 and none,
        // group 1 wins and the minima become 2 and 0.
        if (best == QK_SUB_GRP_NONE || count < min_count || num_special < min_special) {
            best = s;
            min_count = count;
            min_special = num_special;
        }
    }
    if (best == QK_SUB_GRP_NONE) {
        QK_PTBL_ERR("PORTTABLE_NO_PC_SG No SG found for PC %u\n", pc_ltl);
        qk_rel_pc_entry_wlock(index);
        return -1;
    }
    QK_PTBL_DBG("pc ltl %u: found subgrp %u with min #ports %u\n", pc_ltl, best, min_count);
    // Reaching the limit is logged but does not stop the pinning; the port still goes to the best
    // group found.
    if (min_count >= PORTTABLE_MAX_SG_PIN_LIMIT)
        QK_PTBL_ERR("PORTTABLE_MAX_SG_PIN_LIMIT pc_ltl %u: NumVethsPinned %u for all SGs\n", pc_ltl, min_count);
    // Flag 0 tells the update that the entry lock is already held and that it must not announce
    // the move. The announcement follows below, after the release, and is also sent when the port
    // was already in the chosen group, since that returns 0.
    int r = qk_update_pinned_sub_group_id(p, best, 0);
    qk_rel_pc_entry_wlock(index);
    if (r != -1)
        qk_send_post_sgid_chg_mac_move(p, used);
    return r;
}

// Decides whether virtual port v may use channel p by looking for a VLAN that both carry, with one
// case for each pairing of access and trunk mode. Callers should test for non-zero, because some
// cases return the forwarding state itself.
uint32_t qk_is_repin_required(qk_port_entry_t *v, qk_port_entry_t *p)
{
    if (!v || !p || qk_port_ld(v->native_vlan) == 0)
        return 0;
    uint32_t vn = qk_port_ld(v->native_vlan), pn = qk_port_ld(p->native_vlan);
    // Both sides are compared by primary VLAN, so a port in a secondary VLAN matches a channel
    // that carries its primary. Numbers above 4094, and a channel's native VLAN of 0, become 0
    // without a lookup.
    uint32_t va = vn > 4094 ? 0 : qk_primary_vlan(vn);
    uint32_t pa = pn == 0 || pn > 4094 ? 0 : qk_primary_vlan(pn);
    QK_PTBL_DBG("%s: veth ltl %d veth access vlan %u, pc ltl %u pc access vlan %u\n", __func__, (int)v->ltl, va,
                p->ltl, pa);
    bool v_trunk = qk_port_ld(v->mode) == QK_PORT_MODE_TRUNK, p_trunk = qk_port_ld(p->mode) == QK_PORT_MODE_TRUNK;
    uint32_t answer = 0;
    if (!v_trunk) {
        if (p_trunk) {
            QK_PTBL_DBG("Veth is access port, PC is trunk port, matched vlan %u\n", va);
            answer = qk_forwards(p->ltl, va);
        } else if (pa == va) {
            QK_PTBL_DBG("Veth is access port, PC is access port, matched vlan %u\n", va);
            // Between two access ports equal primaries are not enough: the channel's own state
            // must be forwarding too.
            answer = qk_port_ld(p->cbl_state) == QK_CBL_FORWARDING;
        }
    } else if (!p_trunk) {
        if (qk_port_ld(p->cbl_state) == QK_CBL_FORWARDING) {
            QK_PTBL_DBG("Veth is trunk port, PC is access port, matched vlan %u\n", pa);
            answer = qk_forwards(v->ltl, pa);
        }
    } else {
        // Two trunks need one common VLAN, so the scan ends at the first primary that both ends
        // forward. Without a match it runs through the whole VLAN range, which makes this the
        // costliest of the four cases.
        for (uint32_t vlan = 1; vlan < QK_VLAN_COUNT; vlan++) {
            uint32_t m = vlan == 4095 ? 0 : qk_primary_vlan(vlan);
            if (qk_forwards(v->ltl, m) && qk_forwards(p->ltl, m)) {
                QK_PTBL_DBG("Veth is trunk port, PC is trunk port, matched vlan %u\n", vlan);
                answer = 1;
                break;
            }
        }
    }
    if (answer)
        QK_PTBL_DBG("%s: repin required ltl %d pc_ltl %d\n", __func__, (int)v->ltl, (int)p->ltl);
    return answer;
}

// ---- Pinning loops ----

void qk_pin_unpinned_virtual_ports(uint32_t index)
{
    QK_PTBL_DBG("%s: pc_entry_index %d \n", __func__, (int)index);
    if (index >= QK_PC_ENTRIES)
        return;
    qk_portchannel_entry_t *pce = &qk_portchannel_table[index];
    uint32_t c = qk_port_ld(pce->ltl);
    QK_PTBL_DBG("%s: pc_ltl %d \n", __func__, (int)c);
    qk_port_entry_t *pc = qk_get_ltl_port_entry_valid(c);
    if (!pc)
        return;
    qk_for_each_pinnable([&](uint32_t ltl) {
        qk_port_entry_t *p = qk_get_ltl_port_entry(ltl);
        if (!p || !qk_pin_eligible(p))
            return;
        // A port with pc_ltl_used 0 may be claimed if it shares a VLAN with this channel, a port
        // already on this channel goes on to the stay test, and a port on another channel is left
        // alone.
        uint32_t used = qk_port_ld(p->pc_ltl_used);
        if (used == 0) {
            if (!qk_is_repin_required(p, pc))
                return;
            // The channel must be stored before qk_repin_one runs, because
            // qk_update_pinned_sub_group_id finds the counters through pc_ltl_used and returns -1
            // without it.
            qk_port_st(p->pc_ltl_used, c);
        } else if (used != c) {
            return;
        }
        qk_repin_one(p, pce, -1);
    });
}

// Moves ports that are already pinned to this channel and whose sub-group is no longer usable.
// Ports without a sub-group are left to qk_pin_unpinned_virtual_ports. The result is QK_PT_OK even
// if some ports could not be moved; those failures are only logged.
uint32_t qk_repin_virtual_ports(uint32_t index, void *)
{
    QK_PTBL_DBG("%s: pc_entry_index %d \n", __func__, (int)index);
    if (index >= QK_PC_ENTRIES)
        return QK_PT_NOPORT;
    qk_portchannel_entry_t *pce = &qk_portchannel_table[index];
    uint32_t c = qk_port_ld(pce->ltl);
    qk_for_each_pinnable([&](uint32_t ltl) {
        qk_port_entry_t *p = qk_get_ltl_port_entry_valid(ltl);
        // An entry with LTL 0 has to be excluded, since 0 in pc_ltl_used means no channel and
        // every unassigned port would otherwise match.
        if (!p || c == 0 || qk_port_ld(p->pc_ltl_used) != c || !qk_veth_pinning_off(p))
            return;
        uint32_t sg = qk_port_ld(p->pinned_sub_grp_id);
        if (sg == QK_SUB_GRP_NONE)
            return;
        if (qk_sg_usable(pce, sg)) {
            QK_PTBL_DBG("ltl %d pinned_sgID %d do not require re-pinning\n", (int)ltl, (int)sg);
            return;
        }
        QK_PTBL_DBG("ltl %d sg_id %d require re-pinning\n", (int)ltl, (int)sg);
        // On failure the port keeps its old id and stays in that group's counters, so a later call
        // finds it again and retries.
        if (qk_get_avail_sgid_and_update(c, p) != 0)
            QK_PTBL_ERR("PORTTABLE_INV_REPIN Error re-pinning LTL %u\n", ltl);
        else
            QK_PTBL_DBG("Repinned LTL %u to SG %u\n", ltl, qk_port_ld(p->pinned_sub_grp_id));
    });
    return QK_PT_OK;
}

void qk_repin_veths_equally_across_sgs(uint32_t index)
{
    QK_PTBL_LOG(QKDEBUG_INFO, "%s: pc_entry_index %d \n", __func__, (int)index);
    if (index >= QK_PC_ENTRIES)
        return;
    qk_portchannel_entry_t *pce = &qk_portchannel_table[index];
    uint32_t c = qk_port_ld(pce->ltl);
    QK_PTBL_LOG(QKDEBUG_INFO, "%s: pc_ltl %d \n", __func__, (int)c);
    qk_port_entry_t *pc = qk_get_ltl_port_entry_valid(c);
    if (!pc)
        return;
    // Ports are counted over every group with uplinks, failed ones included, but the share is
    // divided among the groups that have not failed. With 4, 3 and 3 ports in three groups, one of
    // them failed, the share is 10 / 2 = 5.
    uint32_t num_veths = 0, num_valid_sgs = 0;
    for (uint32_t s = 0; s < QK_PC_SUB_GROUPS; s++) {
        if (!qk_port_ld(pce->sg_pnics[s]))
            continue;
        num_veths += qk_port_ld(pce->sg_num_pinned[s]);
        if (!qk_port_ld(pce->sg_failed[s]))
            num_valid_sgs++;
    }
    // Without a group to spread over nothing is touched, and the division below cannot be by zero.
    if (num_valid_sgs == 0)
        return;
    uint32_t per_sg = num_veths == 0 ? 0 : num_veths / num_valid_sgs;
    // Integer division would give 3 ports over 4 groups a share of 0, and every pinned port would
    // then exceed it and be repicked. Raising it to 1 lets a port that is alone in its group stay.
    if (num_veths && per_sg == 0)
        per_sg = 1;
    QK_PTBL_DBG("%s: num_veths %d num_valid_sgs %d veths_per_sg %d\n", __func__, (int)num_veths,
                (int)num_valid_sgs, (int)per_sg);
    qk_for_each_pinnable([&](uint32_t ltl) {
        qk_port_entry_t *p = qk_get_ltl_port_entry_valid(ltl);
        if (!p || qk_port_ld(p->native_vlan) == 0)
            return;
        // Special ports give up their group first, so qk_repin_one finds no current group to stay
        // in and the new choice is made against counters that no longer include the port itself.
        if (qk_port_is_special(p))
            qk_update_pinned_sub_group_id(p, QK_SUB_GRP_NONE, 1);
        if (!qk_pin_eligible(p))
            return;
        uint32_t used = qk_port_ld(p->pc_ltl_used);
        if (used == 0) {
            if (!qk_is_repin_required(p, pc))
                return;
            // As in the pin loop, the channel is set before the repin, because the move reads it
            // from the port.
            qk_set_port_pc_ltl_used(ltl, &c);
        } else if (used != c) {
            return;
        }
        qk_repin_one(p, pce, per_sg);
    });
}

// ---- Unpinning ----

namespace {

// Here a pinning flag excludes a port when it equals 1, whereas qk_veth_pinning_off demands 0.
// Trunk ports and ports that are down do not match, so the two reset routines leave their pinning
// in place.
bool qk_access_pinned_to(const qk_port_entry_t *p, uint32_t c)
{
    return qk_port_ld(p->valid) && p->cp_info.veth_pinning != 1 && p->priv_info.veth_pinning != 1 &&
           qk_port_ld(p->admin_state) == QK_PORT_STATE_UP && qk_port_ld(p->mode) == QK_PORT_MODE_ACCESS &&
           qk_port_ld(p->pc_ltl_used) == c;
}

}  // namespace

void qk_reset_pinning_for_all_access_virtual_ports(uint32_t index)
{
    QK_PTBL_DBG("%s: pc_entry_index %d \n", __func__, (int)index);
    if (index >= QK_PC_ENTRIES)
        return;
    uint32_t c = qk_port_ld(qk_portchannel_table[index].ltl);
    QK_PTBL_DBG("%s: pc_ltl %d \n", __func__, (int)c);
    for (uint32_t ltl = QK_LTL_CTRL_IF; ltl <= QK_VETH_LTL_LAST; ltl++) {
        qk_port_entry_t *p = qk_get_ltl_port_entry(ltl);
        if (!p || !qk_access_pinned_to(p, c))
            continue;
        QK_PTBL_DBG("Found virtual port ltl %u pinned to PC ltl %u\n", ltl, c);
        // The order matters: the move to QK_SUB_GRP_NONE finds the channel through pc_ltl_used.
        // With that cleared first the update would return -1, and the port would stay in the old
        // group's counters.
        qk_update_pinned_sub_group_id(p, QK_SUB_GRP_NONE, 1);
        qk_port_st(p->pc_ltl_used, 0u);
    }
}

void qk_reset_pinning_for_access_virtual_ports(uint32_t vlan, uint32_t index)
{
    if (index >= QK_PC_ENTRIES)
        return;
    uint32_t c = qk_port_ld(qk_portchannel_table[index].ltl);
    uint32_t hwbd = 0;
    if (vlan >= 1 && vlan <= 4094)
        hwbd = qk_porttable_ops.encap_get_hwbd(1, vlan, 0);
    // The walk starts from 0xFFFFFFFF and feeds each port found back in as the cursor until the
    // call returns non-zero. Ports that are not virtual Ethernet are skipped, so this routine does
    // not unpin the control and inband ports.
    for (uint32_t cur = 0xFFFFFFFF, next = 0; qk_next_bd_port(hwbd, cur, &next) == 0; cur = next) {
        if (!qk_ltl_is_veth(next))
            continue;
        qk_port_entry_t *p = qk_get_ltl_port_entry(next);
        if (!p || !qk_access_pinned_to(p, c))
            continue;
        QK_PTBL_DBG("Found virtual port ltl %u pinned to PC ltl %u vlan %u\n", next, c, vlan);
        qk_update_pinned_sub_group_id(p, QK_SUB_GRP_NONE, 1);
        qk_port_st(p->pc_ltl_used, 0u);
    }
}

// The key is unused; the channel LTL arrives in the buffer. Unlike the resets above, this takes
// ports off the channel whatever their mode, admin state or pinning flags.
uint32_t qk_cleanup_pinning_for_pc(uint32_t, uint32_t *pc_ltl)
{
    if (!pc_ltl)
        return QK_PT_INVALID;
    uint32_t c = *pc_ltl;
    QK_PTBL_DBG("Cleanup pinning for PC LTL %u\n", c);
    auto unpin = [&](uint32_t ltl, bool veth) {
        qk_port_entry_t *p = qk_get_ltl_port_entry_valid(ltl);
        if (!p || qk_port_ld(p->pc_ltl_used) != c)
            return;
        // Any MAC move under way for the port is cancelled before it loses its sub-group, and the
        // sub-group is given up before pc_ltl_used is cleared, because the update needs the
        // channel to adjust its counters.
        qk_pc_ops.port_mac_move_cancel(ltl);
        qk_update_pinned_sub_group_id(p, QK_SUB_GRP_NONE, 1);
        if (veth) {
            uint32_t zero = 0;
            qk_set_port_pc_ltl_used(ltl, &zero);
        } else {
            qk_port_st(p->pc_ltl_used, 0u);
        }
        QK_PTBL_DBG("LTL %u unpinned\n", ltl);
    };
    for (uint32_t ltl = QK_VETH_LTL_FIRST; ltl <= QK_VETH_LTL_LAST; ltl++)
        unpin(ltl, true);
    unpin(QK_LTL_CTRL_IF, false);
    unpin(QK_LTL_INBAND_L2, false);
    return QK_PT_OK;
}

// ---- A new division into sub-groups ----

uint32_t qk_get_num_sub_group(qk_portchannel_entry_t *pce, uint32_t *count)
{
    if (!pce || !count) {
        QK_PTBL_ERR("PORTTABLE_INV_ARGS %s: invalid args provided\n", __func__);
        return QK_PT_INVALID;
    }
    // A sub-group counts as soon as it has an uplink, even if it is marked failed.
    uint32_t n = 0;
    for (uint32_t s = 0; s < QK_PC_SUB_GROUPS; s++) {
        uint32_t pnics = qk_port_ld(pce->sg_pnics[s]);
        if (!pnics)
            continue;
        QK_PTBL_DBG("num of ports found in sg %d is %d\n", (int)s, (int)pnics);
        n++;
    }
    QK_PTBL_DBG("Total number of sub-grps found with atleast 1 port: %d\n", (int)n);
    *count = n;
    return QK_PT_OK;
}

uint32_t qk_update_channel_members_sgid_chg(uint32_t index, qk_sg_record_t *rec)
{
    QK_PTBL_DBG("%s: Invoked with args: index %u ptr %p\n", __func__, index, (void *)rec);
    if (!rec || index >= QK_PC_ENTRIES) {
        QK_PTBL_ERR("PORTTABLE_INV_ARGS %s: Invalid args\n", __func__);
        return QK_PT_NOPORT;
    }
    qk_portchannel_entry_t *pce = &qk_portchannel_table[index];
    uint32_t c = qk_port_ld(pce->ltl);
    // Every port is unpinned while the old division still stands, because afterwards the same id
    // may stand for other uplinks. This also clears pc_ltl_used, so the spread at the end has to
    // match ports to the channel by VLAN again.
    qk_cleanup_pinning_for_pc(0, &c);
    for (uint32_t s = 0; s < QK_PC_SUB_GROUPS; s++) {
        qk_port_st(pce->sg_pnics[s], rec->pnics[s]);
        for (uint32_t k = 0; k < QK_PC_SG_SLOTS; k++)
            qk_port_st(pce->sg_members[s][k], rec->members[s][k]);
    }
    uint32_t groups = 0;
    // With a single sub-group left there is no second one to compare it with, so its tracking
    // state is reset; qk_get_pc_sgid_state likewise reports no failure below two groups.
    if (qk_get_num_sub_group(pce, &groups) == 0 && groups == 1) {
        QK_PTBL_DBG("%s: Triggering reset of nw-state tracking as only one sub-grp is currently present\n",
                    __func__);
        uint32_t i = index;
        qk_beacon_reset_state(0, &i);
    }
    uint32_t bcast = qk_port_ld(pce->designated_sub_group);
    // The designated group is kept if it still has an uplink. The range test must come first,
    // since the stored id may be QK_SUB_GRP_NONE and would then index past the counters.
    if (bcast >= QK_PC_SUB_GROUPS || !qk_port_ld(pce->sg_pnics[bcast])) {
        QK_PTBL_DBG("%s: Zero ports in sub-group[%u] pce_ind[%d]\n", __func__, bcast, (int)index);
        uint32_t chosen = 0;
        qk_set_bcast_sgid(pce, &chosen);
    }
    // This must run after the new uplink counts are stored, since both the share and the choice
    // read them. The ports unpinned above have no group, so each goes through the selection and
    // the channel fills evenly.
    qk_repin_veths_equally_across_sgs(index);
    return QK_PT_OK;
}

// The caller puts a sub-group id in req->a and reads the answer from req->b, where 1 means that
// the group has no uplinks or has failed.
uint32_t qk_get_pc_sgid_state(uint32_t pc_ltl, qk_pc_pair_t *req)
{
    if (!req) {
        QK_PTBL_ERR("PORTTABLE_INV_ARGS %s: Invalid sgid state\n", __func__);
        return QK_PT_INVALID;
    }
    if (!qk_ltl_is_pc(pc_ltl)) {
        QK_PTBL_ERR("PORTTABLE_INV_ARGS %s: Invalid PC LTL %d\n", __func__, (int)pc_ltl);
        return QK_PT_INVALID;
    }
    // A sub-group id beyond the 32 sub-groups indexes nothing.
    if (req->a >= QK_PC_SUB_GROUPS) {
        QK_PTBL_ERR("PORTTABLE_INV_ARGS %s: Invalid sgid %u\n", __func__, req->a);
        return QK_PT_INVALID;
    }
    // The answer is 0 by default, and it stays 0 with QK_PT_OK when the channel has no entry, has
    // fewer than two groups, or qk_beacon_on is 0.
    req->b = 0;
    qk_portchannel_entry_t *pce = qk_pc_entry_of_ltl(pc_ltl);
    uint32_t groups = 0;
    if (!pce || qk_get_num_sub_group(pce, &groups) != 0 || groups < 2 || !qk_port_ld(qk_beacon_on))
        return QK_PT_OK;
    req->b = !qk_port_ld(pce->sg_pnics[req->a]) || qk_port_ld(pce->sg_failed[req->a]);
    return QK_PT_OK;
}
