// The broadcast sub-group of a channel: the one sub-group whose uplinks carry
// the channel's flooded traffic, its setting, its lazy correction on the
// frame path and the test the frame path asks for each flooded frame.
#include "qk_log.h"
#include "channel/qk_pc_table.h"
#include "platform/qk_platform_nop.h"
#include "porttable/qk_porttable.h"
#include "qkdebug_flags.h"
#include "switch/qk_sched_slots.h"

uint32_t qk_set_pc_bcast_sgid(uint32_t pc_ltl, uint32_t *sgid)
{
    if (!sgid || *sgid >= QK_PC_SUB_GROUPS) {
        QK_PTBL_ERR("PORTTABLE_INV_ARGS %s: Invalid sub-group ID\n", __func__);
        return QK_PT_INVALID;
    }
    if (!qk_ltl_is_pc(pc_ltl)) {
        QK_PTBL_ERR("PORTTABLE_INV_ARGS %s Invalid pc ltl %d\n", __func__, (int)pc_ltl);
        return QK_PT_INVALID;
    }
    qk_port_entry_t *pc = qk_get_ltl_port_entry_valid(pc_ltl);
    if (!pc) {
        QK_PTBL_ERR("PORTTABLE_INV_PC_INDEX %s: pc entry index not found for pc ltl %d\n", __func__, (int)pc_ltl);
        return QK_PT_NOPORT;
    }
    if (pc->pc_entry_index >= QK_PC_ENTRIES) {
        QK_PTBL_ERR("PORTTABLE_NO_PC_ENTRY %s: pc entry index not valid for pc ltl %d\n", __func__, (int)pc_ltl);
        return QK_PT_INVALID;
    }
    qk_portchannel_entry_t *pce = &qk_portchannel_table[pc->pc_entry_index];
    if (qk_port_ld(pce->ltl) == 0) {
        QK_PTBL_ERR("PORTTABLE_NO_PC_INDEX %s: port index not valid for pc ltl %d\n", __func__, (int)pc_ltl);
        return QK_PT_INVALID;
    }
    qk_port_st(pce->designated_sub_group, *sgid);
    qk_platform_set_sgid(pc_ltl, *sgid);
    return QK_PT_OK;
}

uint32_t qk_set_bcast_sgid(qk_portchannel_entry_t *pce, uint32_t *out)
{
    if (!pce || !out) {
        QK_PTBL_ERR("PORTTABLE_INV_ARGS %s: invalid args provided\n", __func__);
        return QK_PT_INVALID;
    }
    uint32_t cand = QK_SUB_GRP_NONE;
    for (uint32_t s = 0; s < QK_PC_SUB_GROUPS; s++) {
        if (!qk_port_ld(pce->sg_pnics[s]))
            continue;
        if (cand == QK_SUB_GRP_NONE) {
            cand = s;
            QK_PTBL_DBG("Selecting candidate bcast sg as %d\n", (int)s);
        }
        if (!qk_port_ld(pce->sg_failed[s])) {
            cand = s;
            break;
        }
    }
    uint32_t pc_ltl = qk_port_ld(pce->ltl);
    if (cand == QK_SUB_GRP_NONE) {
        QK_PTBL_DBG("%s: Could not find a new designated sub-group id\n", __func__);
        *out = qk_port_ld(pce->designated_sub_group);
        qk_platform_set_sgid(pc_ltl, *out);
        return QK_PT_OK;
    }
    QK_PTBL_DBG("%s: Set bcast_sgid to %u in pc ltl %d\n", __func__, cand, (int)pc_ltl);
    qk_port_st(pce->designated_sub_group, cand);
    *out = cand;
    qk_platform_set_sgid(pc_ltl, cand);
    return QK_PT_OK;
}

uint32_t qk_is_bcast_flood_allowed_on_sub_group(uint32_t ltl, uint32_t sgid)
{
    qk_port_entry_t *e = qk_get_ltl_port_entry(ltl);
    if (!e)
        return 0;
    uint8_t index = qk_port_ld(e->pc_entry_index);
    if (index >= QK_PC_ENTRIES)
        return 0;
    qk_portchannel_entry_t *pce = &qk_portchannel_table[index];
    uint32_t bcast = qk_port_ld(pce->designated_sub_group);
    if (bcast < QK_PC_SUB_GROUPS && qk_port_ld(pce->sg_pnics[bcast]))
        return sgid == bcast;
    qk_set_bcast_sgid(pce, &bcast);
    qk_sched_stats_inc(QK_SS_INVALID_DESIG_SG);
    return sgid == bcast;
}
