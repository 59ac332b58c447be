// What the channel members ask of the channel code and of the agent
// interface, built to the least they need while those are absent: placing a
// member in a sub-group and taking it out again (slots and counts) and the
// operational compatibility check of a candidate member.
#include "qk_log.h"
#include "porttable/qk_pc_table.h"
#include "porttable/qk_porttable.h"
#include "qkdebug_flags.h"

uint32_t qk_add_port_to_channel(uint32_t index, uint32_t ltl, uint32_t sgid)
{
    qk_channel_members_t m;
    if (sgid >= QK_PC_SUB_GROUPS || qk_get_channel_members(index, &m) != QK_PT_OK)
        return (uint32_t)-1;
    uint32_t n = m.count[sgid];
    uint32_t slot;
    if (n == 0) {
        slot = 0;
        for (uint32_t k = 0; k < QK_PC_SG_SLOTS; k++)
            m.member[sgid][k] = ltl;
    } else {
        // Unused slots repeat slot 0.
        for (slot = 1; slot < QK_PC_SG_SLOTS; slot++)
            if (m.member[sgid][slot] == m.member[sgid][0])
                break;
        if (slot == QK_PC_SG_SLOTS || n >= QK_PC_SG_SLOTS) {
            QK_PTBL_ERR("%s: failed to add %d to channel\n", __func__, (int)ltl);
            return (uint32_t)-1;
        }
        m.member[sgid][slot] = ltl;
    }
    qk_set_channel_members(index, &m);
    qk_pc_pair_t count{sgid, n + 1};
    qk_set_num_ports_in_pc(index, &count);
    if (qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl)) {
        qk_port_st(e->pc_entry_index, (uint8_t)index);
        qk_port_st(e->sub_grp_id, sgid);
    }
    return 0;
}

uint32_t qk_remove_port_from_channel(uint32_t ltl, uint32_t *)
{
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e)
        return (uint32_t)-1;
    uint32_t pc_ltl = qk_port_ld(e->pc_ltl);
    qk_port_entry_t *pc = qk_get_ltl_port_entry_valid(pc_ltl);
    if (!pc || pc->pc_entry_index >= QK_PC_ENTRIES)
        return (uint32_t)-1;
    uint32_t index = pc->pc_entry_index;
    qk_channel_members_t m;
    qk_get_channel_members(index, &m);
    for (uint32_t s = 0; s < QK_PC_SUB_GROUPS; s++) {
        uint32_t n = m.count[s] > QK_PC_SG_SLOTS ? QK_PC_SG_SLOTS : m.count[s];
        for (uint32_t k = 0; k < n; k++) {
            if (m.member[s][k] != ltl)
                continue;
            // The last member takes the freed slot; unused slots repeat slot 0.
            m.member[s][k] = m.member[s][n - 1];
            for (uint32_t j = n - 1; j < QK_PC_SG_SLOTS; j++)
                m.member[s][j] = n - 1 ? m.member[s][0] : 0;
            qk_set_channel_members(index, &m);
            qk_pc_pair_t count{s, n - 1};
            qk_set_num_ports_in_pc(index, &count);
            n = 0;
            break;
        }
    }
    uint32_t zero = 0;
    qk_set_port_pc_ltl(ltl, &zero);
    qk_port_st(e->pc_entry_index, QK_PC_ENTRY_NONE);
    qk_port_st(e->sub_grp_id, QK_SUB_GRP_NONE);
    return 0;
}
