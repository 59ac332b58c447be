// Channel members: the LACP agent's add and remove of an uplink, copying a
// channel's per-VLAN forwarding state onto a new member, a sub-group's member
// count with its effects on beacon probing, the broadcast sub-group and
// pinning, and a member's port profile applied to the channel port.
#include "qk_assert.h"
#include "qk_log.h"
#include "channel/qk_pc_table.h"
#include "platform/qk_platform_nop.h"
#include "porttable/qk_porttable.h"
#include "porttable/qk_porttable_ops.h"
#include "qkdebug_flags.h"
#include "channel/qk_pc_beacon.h"

namespace {

// Exclusive upper bound: the member programming below accepts an hwbd from 1 to 9299.
constexpr uint32_t QK_MAX_HWBDS = 9300;
// The card's control-plane type in supervisor mode.
constexpr uint32_t QK_PC_CP_SUPERVISOR = 1;

uint32_t qk_destroy(uint32_t ltl)
{
    return qk_pc_ops.destroy_port(ltl);
}

// Gives 0 for a port without a valid entry, so callers can compare ids without a look-up of their
// own.
uint32_t qk_profile_id_of(uint32_t ltl)
{
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    return e ? e->profile_id : 0;
}

}  // namespace

// req->a is the member's LTL and req->b the channel entry index, from which the channel's LTL
// follows as QK_PC_LTL_FIRST plus the index. The first member brings the channel port into being
// and gives it its profile. Every member must then match that profile and pass the compatibility
// check before its own entry is changed.
uint32_t qk_add_port_to_lacp_channel(uint32_t, qk_pc_pair_t *req)
{
    if (!req || req->a == 0 || req->b >= QK_PC_ENTRIES)
        return QK_PT_INVALID;
    uint32_t m = req->a, i = req->b, p = QK_PC_LTL_FIRST + i;
    QK_PTBL_DBG("%s: mbr_ltl %d, pce_index %d\n", __func__, (int)m, (int)i);
    qk_port_entry_t *me = qk_get_ltl_port_entry_valid(m);
    if (!me) {
        QK_PTBL_ERR("%s: port entry NULL\n", __func__);
        return QK_PT_INVALID;
    }
    qk_portchannel_entry_t *pce = &qk_portchannel_table[i];
    // An ltl of 0 means the entry has no channel port yet. qk_alloc_pc_for_ppid also sets this
    // field, so an entry allocated for a profile skips the creation.
    if (qk_port_ld(pce->ltl) == 0) {
        QK_PTBL_DBG("%s: Create port for pc_ltl %d\n", __func__, (int)p);
        uint32_t type = QK_PORT_TYPE_PC;
        if (qk_create_port(p, &type) != QK_PT_OK) {
            QK_PTBL_ERR("%s: qk_create_port failed for ltl %d\n", __func__, (int)p);
            return QK_PT_FAIL;
        }
        qk_port_st(pce->ltl, p);
        QK_PTBL_DBG("%s: Apply mbr (ltl %d) profile to PC (ltl %d)\n", __func__, (int)m, (int)p);
        // The profile goes on before the comparison of profile ids further down, which the first
        // member has to pass as well.
        if (qk_apply_mbr_profile_to_pc(m, &p) != QK_PT_OK) {
            QK_PTBL_ERR("%s: Could not copy mbr profile (ltl %d) to pc ltl %d\n", __func__, (int)m, (int)p);
            return QK_PT_FAIL;
        }
        QK_PTBL_DBG("%s: Set port pc entry index for pc ltl %d\n", __func__, (int)p);
        // The channel port needs its entry index: removal and the LACP query both go from the port
        // to the channel's table through it.
        if (qk_set_port_pc_entry_index(p, &i) != QK_PT_OK) {
            QK_PTBL_ERR("%s: Could not set pce_index on port for ltl %d\n", __func__, (int)p);
            return QK_PT_FAIL;
        }
    }
    if (qk_profile_id_of(m) != qk_profile_id_of(p)) {
        QK_PTBL_ERR("%s: Profile IDs on mbr ltl %d and pc ltl %d don't match\n", __func__, (int)m, (int)p);
        return QK_PT_FAIL;
    }
    // 2 is the only result that lets the member in.
    uint32_t compat = qk_dp_oper_compat_check(pce, me, 0, 0);
    if (compat != 2) {
        QK_PTBL_ERR("%s: Operational compat check failed for pc_ltl %d, ltl %d\n", __func__, (int)p, (int)m);
        return QK_PT_FAIL;
    }
    // Kept for the roll-back below. It also makes a repeated add harmless: a member already in
    // this channel returns OK with nothing programmed again.
    uint32_t was = qk_port_ld(me->pc_ltl);
    if (was == p) {
        QK_PTBL_DBG("%s: ltl %d already member of pc ltl %d\n", __func__, (int)m, (int)p);
        return QK_PT_OK;
    }
    // This must precede the add, since qk_add_port_to_channel finds the channel through the
    // member's pc_ltl when it moves the counters and updates storm control.
    qk_set_port_pc_ltl(m, &p);
    QK_PTBL_DBG("%s: Adding ltl %d to pc ltl %d\n", __func__, (int)m, (int)p);
    // The last argument is the sub-group: members added by this path join sub-group 0.
    uint32_t added = qk_pc_ops.add_port_to_channel(i, m, 0);
    if (added != 0) {
        // The member is not in the channel: it does not point at it either.
        QK_PTBL_ERR("%s: Adding ltl %d to pc ltl %d failed\n", __func__, (int)m, (int)p);
        qk_port_st(me->pc_ltl, was);
        // The platform is given the old LTL as well, so that it agrees with the restored field.
        qk_platform_set_pc_ltl(m, was, 1u);
        return QK_PT_FAIL;
    }
    QK_PTBL_DBG("%s: Program CBL state and DR port, ltl %d, pc_ltl %d\n", __func__, (int)m, (int)p);
    qk_pc_pair_t prog{m, p};
    qk_program_pc_member(0, &prog);
    return QK_PT_OK;
}

// A port without an entry or outside any channel counts as already removed and returns OK. The
// channel port goes too once its last member has left, unless it belongs to a port profile.
uint32_t qk_rem_port_from_lacp_channel(uint32_t m)
{
    qk_port_entry_t *me = qk_get_ltl_port_entry_valid(m);
    if (!me || qk_port_ld(me->pc_ltl) == 0)
        return QK_PT_OK;
    // Read before the removal, because qk_remove_port_from_channel clears the member's pc_ltl and
    // the channel could not be found afterwards.
    uint32_t p = qk_port_ld(me->pc_ltl);
    QK_PTBL_DBG("%s: Removing LTL %d from PC LTL %d\n", __func__, (int)m, (int)p);
    uint32_t out = 0;
    qk_pc_ops.remove_port_from_channel(m, &out);
    qk_port_entry_t *pe = qk_get_ltl_port_entry_valid(p);
    // A nonzero pp_id means a profile owns the channel, which then stays even when empty.
    if (!pe || pe->pc_entry_index >= QK_PC_ENTRIES || pe->pp_id != 0)
        return QK_PT_OK;
    uint32_t sum = 0;
    qk_get_num_ports_in_pc(pe->pc_entry_index, &sum);
    if (sum == 0)
        qk_destroy(pe->ltl);
    return QK_PT_OK;
}

// Copies the forwarding state of channel req->b onto member req->a, one VLAN at a time. A VLAN
// that fails is logged and passed over, so OK means that the walk was completed, not that every
// VLAN was copied.
uint32_t qk_program_pc_member(uint32_t, qk_pc_pair_t *req)
{
    if (qk_porttable_ops.card_cp_type() != QK_PC_CP_SUPERVISOR) {
        QK_PTBL_DBG("%s: QWPA not expecting this call\n", __func__);
        return QK_PT_INVALID;
    }
    if (!req)
        return QK_PT_INVALID;
    uint32_t m = req->a, p = req->b;
    if (!qk_get_ltl_port_entry_valid(p)) {
        QK_PTBL_ERR("PORTTABLE_INTERNAL_ERR %s: Null port entry for ltl 0x%x\n", __func__, p);
        return QK_PT_INVALID;
    }
    if (!qk_get_ltl_port_entry_valid(m)) {
        QK_PTBL_ERR("PORTTABLE_INTERNAL_ERR %s: Null port entry for ltl 0x%x\n", __func__, m);
        return QK_PT_INVALID;
    }
    for (uint32_t v = 1; v <= 4094; v++) {
        uint32_t hwbd = qk_porttable_ops.encap_get_hwbd(1, v, 0);
        // An hwbd of 0 means that the VLAN has none here, so there is no state to copy.
        if (hwbd == 0)
            continue;
        if (QK_PT_ASSERT(hwbd < QK_MAX_HWBDS, "hwbd < QK_MAX_HWBDS"))
            continue;
        uint32_t swbd = 0, seg = 0;
        if (!qk_porttable_ops.bd_info(hwbd, &swbd, &seg))
            continue;
        qk_cbl_req_t r{(uint16_t)v, 0, 0, 0};
        if (qk_get_port_cbl_state(p, &r) != QK_PT_OK) {
            QK_PTBL_ERR("PORTTABLE_INTERNAL_ERR %s: Failed to get cbl state for ltl %d, vlan %d\n", __func__, (int)m,
                        (int)v);
            continue;
        }
        // A fresh request carries over only the VLAN and the state just read; its last two fields
        // are 0.
        qk_cbl_req_t w{(uint16_t)v, r.state, 0, 0};
        if (qk_set_port_cbl_state(m, &w) != QK_PT_OK)
            QK_PTBL_ERR("PORTTABLE_INTERNAL_ERR %s: Failed to set cbl state for ltl %d, vlan %d\n", __func__, (int)m,
                        (int)v);
    }
    return QK_PT_OK;
}

// req->a is the sub-group and req->b its new member count. qk_program_mbrs calls this for each
// sub-group while the channel's mbr_seq is odd, so frame path readers of that channel spin until
// all the effects below are done: work added here lengthens their wait.
uint32_t qk_set_num_ports_in_pc(uint32_t index, qk_pc_pair_t *req)
{
    if (!req)
        return QK_PT_INVALID;
    uint32_t s = req->a, n = req->b;
    if (s >= QK_PC_SUB_GROUPS) {
        QK_PTBL_ERR("PORTTABLE_INV_PC_SGID %s: ERROR: pce_ind %d sub_grp_id %d\n", __func__, (int)index, (int)s);
        return QK_PT_INVALID;
    }
    if (index >= QK_PC_ENTRIES)
        return QK_PT_NOPORT;
    qk_portchannel_entry_t *pce = &qk_portchannel_table[index];
    uint32_t old = qk_port_ld(pce->sg_pnics[s]);
    // The new count is stored before the checks below, which read the table again. If the
    // broadcast sub-group is 2 and its count goes from 1 to 0, they see the 0 and choose another.
    qk_port_st(pce->sg_pnics[s], n);
    uint32_t groups = 0;
    // Only a sub-group that has just emptied counts, and only if it leaves a single one in use.
    if (old && !n && qk_get_num_sub_group(pce, &groups) == 0 && groups == 1) {
        QK_PTBL_DBG("Triggering reset of nw-state tracking as only one sg is currently present due to %d going away\n",
                    (int)s);
        uint32_t i = index;
        qk_beacon_reset_state(0, &i);
    }
    uint32_t bcast = qk_port_ld(pce->designated_sub_group);
    if (bcast >= QK_PC_SUB_GROUPS || !qk_port_ld(pce->sg_pnics[bcast])) {
        QK_PTBL_DBG("%s: Zero ports in sub-group[%u] pce_ind[%d]\n", __func__, bcast, (int)index);
        uint32_t chosen = 0;
        qk_set_bcast_sgid(pce, &chosen);
    } else {
        qk_platform_set_sgid(qk_port_ld(pce->ltl), bcast);
    }
    // Only going from empty to used repins: 0 to 1 does, 1 to 2 does not. The opposite case, a
    // sub-group losing its last member, is repinned by qk_remove_port_from_channel.
    if (!old && n)
        qk_repin_veths_equally_across_sgs(index);
    return QK_PT_OK;
}

uint32_t qk_apply_mbr_profile_to_pc(uint32_t m, uint32_t *pc_ltl)
{
    if (!pc_ltl)
        return QK_PT_INVALID;
    QK_PTBL_DBG("%s: mbr %d pc %d\n", __func__, (int)m, (int)*pc_ltl);
    qk_port_entry_t *me = qk_get_ltl_port_entry_valid(m);
    if (!me)
        return QK_PT_NOPORT;
    QK_PTBL_DBG("Applying profile_id %d on ltl %d \n", (int)me->profile_id, (int)*pc_ltl);
    // The result of this call is not passed on. The LACP add compares the two profile ids
    // afterwards.
    qk_pc_ops.apply_profile_to_port(*pc_ltl, me->profile_id);
    return QK_PT_OK;
}
