// The port-channel table: eight channel entries with their locks, the
// membership fields of port entries, channel numbers and logical LTLs, the
// agent's channel records, the load-balancing algorithm, and the
// network-state tracking switch, split action and reset of a channel's
// tracking state while the channel code is absent.
#include <cstring>

#include "qk_log.h"
#include "channel/qk_pc_hash.h"
#include "channel/qk_pc_table.h"
#include "platform/qk_platform_nop.h"
#include "porttable/qk_porttable.h"
#include "porttable/qk_porttable_ops.h"
#include "qkdebug_flags.h"

qk_portchannel_entry_t qk_portchannel_table[QK_PC_ENTRIES];
qk_rwlock_t qk_portchannel_lock[QK_PC_ENTRIES];
uint32_t qk_pc_load_balance_algo = QK_PC_LB_ALGO_DEFAULT;

void qk_get_pc_entry_wlock(uint32_t index)
{
    qk_rwlock_write_at(&qk_portchannel_lock[index], "qk_get_pc_entry_wlock", __LINE__);
}

void qk_rel_pc_entry_wlock(uint32_t index)
{
    qk_rwlock_unwrite_at(&qk_portchannel_lock[index], "qk_rel_pc_entry_wlock", __LINE__);
}

void qk_pc_table_entry_init(uint32_t index)
{
    if (index >= QK_PC_ENTRIES)
        return;
    qk_get_pc_entry_wlock(index);
    qk_portchannel_entry_t *pce = &qk_portchannel_table[index];
    memset(pce, 0, sizeof(*pce));
    pce->ltl = 0;
    pce->channel_number = QK_PC_CHANNEL_NONE;
    pce->pp_id = 0;
    qk_rel_pc_entry_wlock(index);
}

void qk_port_channel_table_init(void)
{
    for (uint32_t i = 0; i < QK_PC_ENTRIES; i++)
        qk_pc_table_entry_init(i);
}

qk_portchannel_entry_t *qk_pc_entry_of_ltl(uint32_t pc_ltl)
{
    qk_port_entry_t *pc = qk_get_ltl_port_entry_valid(pc_ltl);
    if (!pc || pc->pc_entry_index >= QK_PC_ENTRIES)
        return nullptr;
    return &qk_portchannel_table[pc->pc_entry_index];
}

namespace {

void qk_pc_fill_members(const qk_portchannel_entry_t *pce, qk_channel_members_t *m)
{
    for (uint32_t s = 0; s < QK_PC_SUB_GROUPS; s++) {
        m->count[s] = qk_port_ld(pce->sg_pnics[s]);
        for (uint32_t k = 0; k < QK_PC_SG_SLOTS; k++)
            m->member[s][k] = qk_port_ld(pce->sg_members[s][k]);
        m->num_pinned[s] = qk_port_ld(pce->sg_num_pinned[s]);
    }
}

}  // namespace

// ---- Members ----

uint32_t qk_get_channel_members(uint32_t index, qk_channel_members_t *members)
{
    if (index >= QK_PC_ENTRIES)
        return QK_PT_NOPORT;
    if (!members)
        return QK_PT_INVALID;
    qk_pc_fill_members(&qk_portchannel_table[index], members);
    return QK_PT_OK;
}

uint32_t qk_set_channel_members(uint32_t index, qk_channel_members_t *members)
{
    if (index >= QK_PC_ENTRIES)
        return QK_PT_NOPORT;
    if (!members)
        return QK_PT_INVALID;
    qk_portchannel_entry_t *pce = &qk_portchannel_table[index];
    for (uint32_t s = 0; s < QK_PC_SUB_GROUPS; s++)
        for (uint32_t k = 0; k < QK_PC_SG_SLOTS; k++)
            qk_port_st(pce->sg_members[s][k], members->member[s][k]);
    return QK_PT_OK;
}

uint32_t qk_get_ltl_channel_members(uint32_t ltl, qk_channel_members_t *members)
{
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e || e->pc_entry_index >= QK_PC_ENTRIES)
        return QK_PT_NOPORT;
    return qk_get_channel_members(e->pc_entry_index, members);
}

// ---- Membership fields of a port ----

uint32_t qk_get_port_pc_entry_index(uint32_t ltl, uint32_t *index)
{
    if (!index)
        return QK_PT_INVALID;
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e)
        return QK_PT_NOPORT;
    *index = e->pc_entry_index;
    return QK_PT_OK;
}

uint32_t qk_set_port_pc_entry_index(uint32_t ltl, uint32_t *index)
{
    if (!index || *index >= QK_PC_ENTRIES)
        return QK_PT_INVALID;
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e)
        return QK_PT_NOPORT;
    qk_port_st(e->pc_entry_index, (uint8_t)*index);
    return QK_PT_OK;
}

uint32_t qk_get_port_bundle_port(uint32_t ltl, uint32_t *slot)
{
    if (!slot)
        return QK_PT_INVALID;
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e)
        return QK_PT_NOPORT;
    *slot = e->bundle_port;
    return QK_PT_OK;
}

uint32_t qk_set_port_bundle_port(uint32_t ltl, uint32_t *slot)
{
    if (!slot || *slot > QK_PC_SG_SLOTS)
        return QK_PT_INVALID;
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e)
        return QK_PT_NOPORT;
    e->bundle_port = (uint8_t)*slot;
    return QK_PT_OK;
}

uint32_t qk_set_port_pc_ltl_used(uint32_t ltl, uint32_t *pc_ltl)
{
    if (!pc_ltl)
        return QK_PT_INVALID;
    if (ltl == 0 || (ltl >= QK_UPLINK_LTL_FIRST && ltl < QK_VETH_LTL_FIRST) || ltl > QK_VETH_LTL_LAST)
        return QK_PT_FAIL;
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e)
        return QK_PT_NOPORT;
    qk_port_st(e->pc_ltl_used, *pc_ltl);
    if (qk_ltl_is_veth(ltl))
        qk_platform_set_pc_ltl(e->ltl, *pc_ltl, 0u);
    return QK_PT_OK;
}

// ---- Channel entries ----

uint32_t qk_get_channel_port_index(uint32_t index, uint32_t *ltl)
{
    if (index >= QK_PC_ENTRIES)
        return QK_PT_NOPORT;
    if (!ltl)
        return QK_PT_INVALID;
    *ltl = qk_port_ld(qk_portchannel_table[index].ltl);
    return QK_PT_OK;
}

uint32_t qk_set_channel_port_index(uint32_t index, uint32_t *ltl)
{
    if (index >= QK_PC_ENTRIES || !ltl || (*ltl != 0 && !qk_ltl_is_pc(*ltl)))
        return QK_PT_NOPORT;
    qk_port_st(qk_portchannel_table[index].ltl, *ltl);
    return QK_PT_OK;
}

uint32_t qk_get_num_ports_in_pc(uint32_t index, uint32_t *count)
{
    if (index >= QK_PC_ENTRIES)
        return QK_PT_NOPORT;
    if (!count)
        return QK_PT_INVALID;
    uint32_t sum = 0;
    for (uint32_t s = 0; s < QK_PC_SUB_GROUPS; s++)
        sum += qk_port_ld(qk_portchannel_table[index].sg_pnics[s]);
    *count = sum;
    return QK_PT_OK;
}

uint32_t qk_get_channel_number(uint32_t index, uint32_t *number)
{
    if (index >= QK_PC_ENTRIES)
        return QK_PT_NOPORT;
    if (!number)
        return QK_PT_INVALID;
    *number = qk_portchannel_table[index].channel_number;
    return QK_PT_OK;
}

uint32_t qk_set_channel_number(uint32_t index, uint32_t *number)
{
    if (index >= QK_PC_ENTRIES)
        return QK_PT_NOPORT;
    if (!number)
        return QK_PT_INVALID;
    qk_portchannel_table[index].channel_number = *number;
    qk_platform_set_pc_name();
    return QK_PT_OK;
}

uint32_t qk_get_pce_index_from_channel(uint32_t number, uint32_t *index)
{
    if (!index)
        return QK_PT_INVALID;
    uint32_t found = QK_PC_ENTRIES;
    for (uint32_t i = 0; i < QK_PC_ENTRIES; i++)
        if (qk_portchannel_table[i].channel_number == number) {
            found = i;
            break;
        }
    *index = found;
    return QK_PT_OK;
}

uint32_t qk_get_lltl_for_channel(uint32_t number, uint32_t *ltl)
{
    if (!ltl)
        return QK_PT_INVALID;
    uint32_t free_entry = QK_PC_ENTRIES;
    for (uint32_t i = 0; i < QK_PC_ENTRIES; i++) {
        qk_portchannel_entry_t *pce = &qk_portchannel_table[i];
        if (pce->channel_number == number) {
            *ltl = QK_PC_LTL_FIRST + i;
            qk_port_entry_t *e = qk_get_ltl_port_entry_valid(QK_PC_LTL_FIRST + i);
            uint32_t stored = e ? e->pc_entry_index : 0;
            if (stored != i) {
                QK_PTBL_ERR("PORTTABLE_MISMATCHED_PC_INDEX pce_ind %d i %d mismtch\n", (int)stored, (int)i);
                *ltl = 0;
            }
            return QK_PT_OK;
        }
        if (free_entry == QK_PC_ENTRIES && pce->channel_number == QK_PC_CHANNEL_NONE)
            free_entry = i;
    }
    if (free_entry == QK_PC_ENTRIES) {
        *ltl = 0;
        return QK_PT_OK;
    }
    qk_portchannel_entry_t *pce = &qk_portchannel_table[free_entry];
    pce->channel_number = number;
    qk_port_st(pce->ltl, QK_PC_LTL_FIRST + free_entry);
    *ltl = QK_PC_LTL_FIRST + free_entry;
    return QK_PT_OK;
}

uint32_t qk_get_channel_is_asym_pc(uint32_t ltl, uint32_t *asym)
{
    if (!asym)
        return QK_PT_OK;
    *asym = 0;
    qk_port_entry_t *e = qk_get_ltl_port_entry(ltl);
    if (!e || e->pc_entry_index >= QK_PC_ENTRIES)
        return QK_PT_OK;
    uint32_t groups = 0;
    for (uint32_t s = 0; s < QK_PC_SUB_GROUPS; s++)
        if (qk_port_ld(qk_portchannel_table[e->pc_entry_index].sg_pnics[s]))
            groups++;
    *asym = groups > 1;
    return QK_PT_OK;
}

uint32_t qk_get_pce_info(uint32_t index, qk_pce_info_t *info)
{
    if (index == QK_PC_ENTRIES && info)
        return QK_PT_NOPORT;
    if (!info || index > QK_PC_ENTRIES) {
        QK_PTBL_ERR("PORTTABLE_INV_ARGS %s: Invalid args!\n", __func__);
        return QK_PT_NOPORT;
    }
    const qk_portchannel_entry_t *pce = &qk_portchannel_table[index];
    info->ltl = pce->ltl;
    info->channel_number = pce->channel_number;
    for (uint32_t s = 0; s < QK_PC_SUB_GROUPS; s++) {
        info->sg_pnics[s] = qk_port_ld(pce->sg_pnics[s]);
        info->sg_num_pinned[s] = qk_port_ld(pce->sg_num_pinned[s]);
        for (uint32_t k = 0; k < QK_PC_SG_SLOTS; k++)
            info->sg_members[s][k] = qk_port_ld(pce->sg_members[s][k]);
    }
    info->designated_sub_group = qk_port_ld(pce->designated_sub_group);
    return QK_PT_OK;
}

uint32_t qk_get_pc_info(uint32_t index, qk_pc_info_t *info)
{
    if (index >= QK_PC_ENTRIES)
        return QK_PT_NOPORT;
    if (!info)
        return QK_PT_INVALID;
    const qk_portchannel_entry_t *pce = &qk_portchannel_table[index];
    info->ltl = pce->ltl;
    info->channel_number = pce->channel_number;
    info->designated_sub_group = qk_port_ld(pce->designated_sub_group);
    for (uint32_t s = 0; s < QK_PC_SUB_GROUPS; s++) {
        info->sg_pnics[s] = qk_port_ld(pce->sg_pnics[s]);
        info->sg_num_pinned[s] = qk_port_ld(pce->sg_num_pinned[s]);
        info->sg_num_vmotion[s] = qk_port_ld(pce->sg_num_vmotion[s]);
        info->sg_num_l2lisp[s] = qk_port_ld(pce->sg_num_l2lisp[s]);
        info->sg_num_l3vnservice[s] = qk_port_ld(pce->sg_num_l3vnservice[s]);
        info->sg_num_special[s] = qk_port_ld(pce->sg_num_special[s]);
        for (uint32_t k = 0; k < QK_PC_SG_SLOTS; k++)
            info->sg_members[s][k] = qk_port_ld(pce->sg_members[s][k]);
    }
    return QK_PT_OK;
}

// ---- Load balancing ----

uint32_t qk_get_port_pc_load_balance_algo(uint32_t, uint32_t *algo)
{
    if (!algo)
        return QK_PT_INVALID;
    *algo = qk_port_ld(qk_pc_load_balance_algo);
    QK_PTBL_DBG("Get Port Channel Load Balancing Algorithm to %d\n", (int)*algo);
    return QK_PT_OK;
}
