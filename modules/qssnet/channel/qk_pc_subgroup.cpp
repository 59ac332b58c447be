// Sub-groups of ports: the sub-group ids of uplinks and pinned ports, the
// one routine that moves a port between sub-groups and keeps the channel's
// counters, the supervisor's preferred sub-groups, the agent's clean-up of
// those preferences.
#include <cstring>

#include "qk_list.h"
#include "qk_log.h"
#include "qk_mempool.h"
#include "channel/qk_pc_table.h"
#include "platform/qk_platform_nop.h"
#include "porttable/qk_porttable.h"
#include "qkdebug_flags.h"
#include "channel/qk_pc_beacon.h"

namespace {

constexpr uint32_t QK_CPM_SLOTS = 8;

// Decrements a counter that should be above 0; logs (the format names the
// counter) and keeps 0 otherwise.
void qk_sg_dec(uint32_t &counter, const char *error_format)
{
    // Stopping at 0 keeps the counter from wrapping to a huge value, which would make the group
    // look full to the selection. The load and the store are separate steps, so the caller must
    // hold the channel's entry write lock; the same goes for qk_sg_inc.
    uint32_t v = qk_port_ld(counter);
    if (v == 0) {
        QK_PTBL_ERR(error_format, 0);
        return;
    }
    qk_port_st(counter, v - 1);
}

void qk_sg_inc(uint32_t &counter)
{
    qk_port_st(counter, qk_port_ld(counter) + 1);
}

}  // namespace

// ---- The move ----

int qk_update_pinned_sub_group_id(qk_port_entry_t *e, uint32_t sgid, uint32_t flag)
{
    // QK_SUB_GRP_NONE itself is accepted and means unpin; only larger ids are refused.
    if (sgid > QK_SUB_GRP_NONE || !e) {
        QK_PTBL_ERR("PORTTABLE_INV_ARGS %s: sgid %u \n", __func__, sgid);
        return -1;
    }
    uint32_t old = qk_port_ld(e->pinned_sub_grp_id);
    uint32_t pc_ltl = qk_port_ld(e->pc_ltl_used);
    // The channel is found through the port's pc_ltl_used, so callers must set that before pinning
    // and clear it after unpinning. Without a valid channel nothing is changed and -1 is returned.
    qk_port_entry_t *pc = qk_ltl_is_pc(pc_ltl) ? qk_get_ltl_port_entry_valid(pc_ltl) : nullptr;
    if (!pc || pc->pc_entry_index >= QK_PC_ENTRIES) {
        QK_PTBL_ERR("%s: ltl %d has invalid pc_ltl_used %d old_sgid %d new_sgid %d\n", __func__, (int)e->ltl,
                    (int)pc_ltl, (int)old, (int)sgid);
        return -1;
    }
    uint32_t index = pc->pc_entry_index;
    qk_portchannel_entry_t *pce = &qk_portchannel_table[index];
    // A non-zero flag means that this routine takes and releases the lock and announces the move.
    // With 0 the caller already holds the lock, and taking it again here could deadlock; the
    // caller then announces the move after its own release.
    if (flag)
        qk_get_pc_entry_wlock(index);
    // Read again under the lock, because the value read above may have changed while waiting, and
    // the counters must be taken from the group the port is in now.
    old = qk_port_ld(e->pinned_sub_grp_id);
    QK_PTBL_DBG("ltl %u old_sgid: %u new_sgid: %u\n", e->ltl, old, sgid);
    // No change means no counter, platform or announcement work, so asking twice for the same
    // group counts the port once.
    if (old == sgid) {
        if (flag)
            qk_rel_pc_entry_wlock(index);
        return 0;
    }
    bool special = qk_port_is_special(e);
    // The port leaves the counters of every kind it belongs to, mirroring the increments below.
    // The flags read here must not change while a port is pinned, or a group would be decremented
    // for a kind it never counted.
    if (old < QK_SUB_GRP_NONE && qk_port_ld(pce->sg_num_pinned[old]) > 0) {
        qk_sg_dec(pce->sg_num_pinned[old], "PORTTABLE_INV_SG_DATA num_pinned %d \n");
        if (e->vmotion_if)
            qk_sg_dec(pce->sg_num_vmotion[old], "PORTTABLE_INV_SG_DATA num_vmotion %d \n");
        if (e->l2lisp_if)
            qk_sg_dec(pce->sg_num_l2lisp[old], "PORTTABLE_INV_SG_DATA num_l2lisp %d \n");
        if (e->l3vnservice_if)
            qk_sg_dec(pce->sg_num_l3vnservice[old], "PORTTABLE_INV_SG_DATA num_l3vnservice %d\n");
        if (special)
            qk_sg_dec(pce->sg_num_special[old], "PORTTABLE_INV_SG_DATA num_special %d \n");
        QK_PTBL_DBG("pc ltl: %u #ports pinned to old SG %u = %u\n", pc_ltl, old,
                    qk_port_ld(pce->sg_num_pinned[old]));
    }
    qk_port_st(e->pinned_sub_grp_id, sgid);
    qk_platform_set_sgid(e->ltl, sgid);
    qk_platform_fastpath_del_ltl(e->ltl, 3u);
    // Unpinning stops at this point: QK_SUB_GRP_NONE has no members and no counters to index.
    if (sgid < QK_SUB_GRP_NONE) {
        qk_platform_fastpath_del_ltl(qk_port_ld(pce->sg_members[sgid][0]), 1u);
        qk_sg_inc(pce->sg_num_pinned[sgid]);
        if (e->vmotion_if)
            qk_sg_inc(pce->sg_num_vmotion[sgid]);
        if (e->l2lisp_if)
            qk_sg_inc(pce->sg_num_l2lisp[sgid]);
        if (e->l3vnservice_if)
            qk_sg_inc(pce->sg_num_l3vnservice[sgid]);
        if (special)
            qk_sg_inc(pce->sg_num_special[sgid]);
        QK_PTBL_DBG("pc ltl: %u #ports pinned to new SG %u = %u\n", pc_ltl, sgid,
                    qk_port_ld(pce->sg_num_pinned[sgid]));
    }
    QK_PTBL_DBG("pinned sgid: %u\n", sgid);
    if (flag)
        qk_rel_pc_entry_wlock(index);
    if (sgid != QK_SUB_GRP_NONE) {
        // The announcement goes out after the lock is released, in the same order as in
        // qk_get_avail_sgid_and_update, and is not sent for an unpinned port.
        if (flag)
            qk_send_post_sgid_chg_mac_move(e, pc);
        // The control port takes the channel's designated sub-group along with it, so both use the
        // same uplinks. A group marked failed is not made designated, although the port itself is
        // still moved there.
        if (e->ltl == QK_LTL_CTRL_IF && !qk_port_ld(pce->sg_failed[sgid])) {
            qk_port_st(pce->designated_sub_group, sgid);
            qk_platform_set_sgid(pc_ltl, sgid);
            QK_PTBL_DBG("%s: Set bcast_sgid to %u in pc ltl %d\n", __func__, sgid, (int)pc_ltl);
        }
    }
    return 0;
}

uint32_t qk_clear_pinned_sgid(uint32_t ltl)
{
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e)
        return QK_PT_NOPORT;
    // A port in no sub-group (none of a channel's) has nothing to unpin.
    if (qk_port_ld(e->pinned_sub_grp_id) != QK_SUB_GRP_NONE)
        qk_update_pinned_sub_group_id(e, QK_SUB_GRP_NONE, 1);
    return QK_PT_OK;
}

// ---- Sub-group ids (ops 250, 251, 317, 318, 392) ----

uint32_t qk_get_port_sub_grp_id(uint32_t ltl, uint32_t *sgid)
{
    if (!sgid)
        return QK_PT_INVALID;
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e)
        return QK_PT_NOPORT;
    *sgid = qk_port_ld(e->sub_grp_id);
    return QK_PT_OK;
}

uint32_t qk_set_port_sub_grp_id(uint32_t ltl, uint32_t *sgid)
{
    // QK_SUB_GRP_NONE is a valid value here and takes the port out of any sub-group; larger ids
    // are refused before the port is looked up.
    if (!sgid || *sgid > QK_SUB_GRP_NONE)
        return QK_PT_INVALID;
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e)
        return QK_PT_NOPORT;
    qk_port_st(e->sub_grp_id, *sgid);
    // The platform keeps its own copy of the id, so both have to be written together.
    qk_platform_set_sgid(ltl, *sgid);
    return QK_PT_OK;
}

uint32_t qk_get_port_pinned_sub_grp_id(uint32_t ltl, uint32_t *sgid)
{
    if (!sgid)
        return QK_PT_INVALID;
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e)
        return QK_PT_NOPORT;
    *sgid = qk_port_ld(e->pinned_sub_grp_id);
    return QK_PT_OK;
}

uint32_t qk_set_port_pinned_sub_grp_id(uint32_t ltl, uint32_t *sgid)
{
    if (!sgid || *sgid > QK_SUB_GRP_NONE)
        return QK_PT_INVALID;
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e)
        return QK_PT_NOPORT;
    QK_PTBL_DBG("SGID from CPM = %u\n", *sgid);
    // The preference is kept in slot 0 even if it cannot be used now; qk_get_avail_pinned_cpm_sgid
    // reads it again when the pin loops run later.
    qk_port_st(e->pinned_sgid_table[0], *sgid);
    // Clearing the preference does not unpin. A port in group 2 that receives QK_SUB_GRP_NONE gets
    // an effective id of 2, and the update then finds nothing to change. If it receives 5 it moves
    // there, provided group 5 is usable.
    uint32_t eff = *sgid == QK_SUB_GRP_NONE ? qk_port_ld(e->pinned_sub_grp_id) : *sgid;
    QK_PTBL_DBG("Effective SGID = %u\n", eff);
    if (eff >= QK_SUB_GRP_NONE)
        return QK_PT_OK;
    uint32_t pc_ltl = qk_port_ld(e->pc_ltl_used);
    qk_port_entry_t *pc = qk_get_ltl_port_entry(pc_ltl);
    if (!pc || pc->pc_entry_index >= QK_PC_ENTRIES)
        return QK_PT_OK;
    // A group that cannot be used now is not an error: the port stays where it is and the stored
    // preference waits.
    if (!qk_sg_usable(&qk_portchannel_table[pc->pc_entry_index], eff))
        return QK_PT_OK;
    qk_update_pinned_sub_group_id(e, eff, 1);
    QK_PTBL_DBG("[%s: %u] Setting pinned SGID = %u for ltl %u\n", __func__, 8724u, eff, ltl);
    return QK_PT_OK;
}

uint32_t qk_get_designated_sub_group_in_apc(uint32_t index, uint32_t *sgid)
{
    // The key is an index into the channel table and not an LTL, so it is checked against the
    // number of entries.
    if (index >= QK_PC_ENTRIES)
        return QK_PT_NOPORT;
    if (!sgid)
        return QK_PT_INVALID;
    *sgid = qk_port_ld(qk_portchannel_table[index].designated_sub_group);
    return QK_PT_OK;
}

// ---- Supervisor preferences (ops 601, 602) ----

uint32_t qk_get_port_pinned_sgids_cpm(uint32_t ltl, void *rec, uint32_t *length)
{
    if (!rec || !length) {
        QK_PTBL_ERR("PORTTABLE_INV_ARGS %s: Invalid args\n", __func__);
        return QK_PT_INVALID;
    }
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e)
        return QK_PT_NOPORT;
    memcpy(rec, e->pinned_sgid_table, sizeof(qk_pinned_sgids_t));
    *length = sizeof(qk_pinned_sgids_t);
    return QK_PT_OK;
}

uint32_t qk_set_port_pinned_sgids_cpm(uint32_t ltl, void *rec, uint32_t *length)
{
    QK_PTBL_DBG("Entered %s with args: ltl %u sgids ptr %p len ptr %p\n", __func__, ltl, rec, (void *)length);
    if (!rec || !length) {
        QK_PTBL_ERR("PORTTABLE_INV_ARGS %s: Invalid args\n", __func__);
        return QK_PT_INVALID;
    }
    qk_pinned_sgids_t in;
    // A short record is refused below, before anything is read past it.
    uint32_t len = *length;
    QK_PTBL_DBG("Recvd data sz = %u\n", len);
    if (len < sizeof(in)) {
        QK_PTBL_ERR("PORTTABLE_INV_PORT_DATA Received data sz %u, expect %lu\n", len, (unsigned long)sizeof(in));
        return QK_PT_INVALID;
    }
    memcpy(&in, rec, sizeof(in));
    // The ids are checked before anything is stored, so a refused record leaves the port as it
    // was. If several are wrong, bad holds the last one, and that is the one logged.
    int bad = -1;
    for (uint32_t i = 0; i < QK_CPM_SLOTS; i++) {
        QK_PTBL_DBG("SGID %u from CPM: %u\n", i, in.sgid[i]);
        if (in.sgid[i] > QK_SUB_GRP_NONE)
            bad = (int)i;
    }
    if (bad >= 0) {
        QK_PTBL_ERR("PORTTABLE_INV_PC_SGID Invalid SGID %u recvd\n", in.sgid[bad]);
        return QK_PT_INVALID;
    }
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e)
        return QK_PT_NOPORT;
    // Records that are too long are refused as well, so the length must match exactly.
    if (len != sizeof(in)) {
        QK_PTBL_ERR("PORTTABLE_INV_PORT_DATA Received data sz %u, expect %lu\n", len, (unsigned long)sizeof(in));
        return QK_PT_INVALID;
    }
    if (ltl == QK_LTL_CTRL_IF || ltl == QK_LTL_INBAND_L2) {
        uint32_t was = e->pinned_sgid_table[0], now = in.sgid[0];
        // The notice is for a change from one real sub-group to another on the control or inband
        // port. Setting a first preference or clearing one is not reported, and the change is
        // applied in either case.
        if (was != now && was != QK_SUB_GRP_NONE && now != QK_SUB_GRP_NONE) {
            QK_PTBL_LOG(QKDEBUG_NOTICE, "%s: Pinning cfg for system port (LTL %d) changed (old sgid %d/new sgid %d)\n",
                        __func__, (int)ltl, (int)was, (int)now);
            qk_portlog_print_ltl(1, QKDEBUG_NOTICE, ltl, "Unusual pinning cfg change (old sgid %d/new sgid %d)\n",
                                 (int)was, (int)now);
        }
    }
    for (uint32_t i = 0; i < QK_PC_SUB_GROUPS; i++)
        qk_port_st(e->pinned_sgid_table[i], in.sgid[i]);
    // The first slot whose group is usable wins, so slot order is priority. With 4 and 7 in the
    // first two slots and group 4 unusable, the port goes to 7. If none fits, the preferences stay
    // stored and the port does not move.
    uint32_t eff = QK_SUB_GRP_NONE;
    qk_port_entry_t *pc = qk_get_ltl_port_entry(qk_port_ld(e->pc_ltl_used));
    if (pc && pc->pc_entry_index < QK_PC_ENTRIES) {
        const qk_portchannel_entry_t *pce = &qk_portchannel_table[pc->pc_entry_index];
        for (uint32_t i = 0; i < QK_CPM_SLOTS; i++)
            if (in.sgid[i] != QK_SUB_GRP_NONE && qk_sg_usable(pce, in.sgid[i])) {
                eff = in.sgid[i];
                break;
            }
    }
    QK_PTBL_DBG("Effective SGID = %u\n", eff);
    if (eff == QK_SUB_GRP_NONE)
        return QK_PT_OK;
    qk_update_pinned_sub_group_id(e, eff, 1);
    QK_PTBL_DBG("[%s: %u] Setting pinned SGID = %u for ltl %u\n", __func__, 8878u, eff, ltl);
    return QK_PT_OK;
}

int qk_get_avail_pinned_cpm_sgid(qk_port_entry_t *p, qk_portchannel_entry_t *pce, uint32_t *out)
{
    if (!p || !pce || !out) {
        QK_PTBL_ERR("PORTTABLE_INV_ARGS %s: Invalid args\n", __func__);
        return -1;
    }
    *out = QK_SUB_GRP_NONE;
    // The setting is read once so that every slot is judged by the same value. A failed group is
    // passed over when it is 2; with other values an uplink in the group is enough.
    uint32_t split = qk_port_ld(qk_split_action);
    for (uint32_t i = 0; i < QK_CPM_SLOTS; i++) {
        uint32_t s = qk_port_ld(p->pinned_sgid_table[i]);
        QK_PTBL_DBG("%s: ltl %u cpm sgid %u = %u\n", __func__, p->ltl, i, s);
        // The range test guards the index into sg_pnics, since an empty slot holds
        // QK_SUB_GRP_NONE.
        if (s >= QK_SUB_GRP_NONE || !qk_port_ld(pce->sg_pnics[s]))
            continue;
        if (split == 2 && qk_port_ld(pce->sg_failed[s]))
            continue;
        QK_PTBL_DBG("Found available sgid: %u\n", s);
        *out = s;
        return 0;
    }
    // With no match out still holds QK_SUB_GRP_NONE, which is what qk_repin_one tests instead of
    // the result.
    return -1;
}

// ---- Agent clean-up (op 578) ----

uint32_t qk_port_agent_cleanup(uint32_t, void *)
{
    uint32_t ltl = 0, next = 0;
    bool first = true;
    for (;;) {
        // The first call passes -1 to start before the lowest port. Afterwards the last port found
        // is the cursor, and it is advanced before any continue below, so a skipped port cannot
        // stall the walk.
        uint32_t prev = first ? (uint32_t)-1 : ltl;
        first = false;
        if (qk_get_next_valid_port(prev, &next) != QK_PT_OK)
            break;
        ltl = next;
        qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
        if (!e)
            continue;
        if (e->cp_info.veth_pinning)
            qk_pc_ops.clear_veth_to_phys_pinning(ltl);
        bool differs = false;
        for (uint32_t i = 0; i < QK_PC_SUB_GROUPS; i++)
            differs |= e->pinned_sgid_table[i] != QK_SUB_GRP_NONE;
        // Ports without a preference are left unwritten.
        if (!differs)
            continue;
        // Every slot is reset: op 318 would write slot 0 only.
        uint32_t none = QK_SUB_GRP_NONE;
        // With QK_SUB_GRP_NONE the effective id is the port's current one, so the call clears the
        // preference without moving the port. Clean-up thus drops the supervisor's choices while
        // traffic stays on its present uplinks.
        qk_set_port_pinned_sub_grp_id(ltl, &none);
        for (uint32_t i = 0; i < QK_PC_SUB_GROUPS; i++)
            qk_port_st(e->pinned_sgid_table[i], QK_SUB_GRP_NONE);
    }
    return QK_PT_OK;
}
