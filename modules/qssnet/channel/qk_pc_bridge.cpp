// The channel table's answers to the MAC and bridge-domain tables: its
// members of qk_br_port_ops (bridge/qk_bridge_port.h).
#include "bridge/qk_bridge_port.h"
#include "channel/qk_pc_table.h"

namespace {

uint32_t pc_br_port_pc_ltl(uint32_t ltl)
{
    uint32_t pc = 0;
    return qk_get_port_pc_ltl(ltl, &pc) == 0 ? pc : 0;
}

uint32_t pc_br_member_count(uint32_t pc_ltl)
{
    uint32_t index = 0, n = 0;
    if (qk_get_port_pc_entry_index(pc_ltl, &index) != 0 || qk_get_num_ports_in_pc(index, &n) != 0)
        return 0;
    return n;
}

uint32_t pc_br_members(uint32_t pc_ltl, uint32_t *ltls, uint32_t max)
{
    uint32_t index = 0;
    static qk_channel_members_t m;  // agent call path only
    if (qk_get_port_pc_entry_index(pc_ltl, &index) != 0 || qk_get_channel_members(index, &m) != 0)
        return 0xffffffffu;
    uint32_t n = 0;
    for (uint32_t g = 0; g < 32; g++)
        for (uint32_t i = 0; i < m.count[g] && i < 8; i++)
            if (n < max)
                ltls[n++] = m.member[g][i];
    return n;
}

}  // namespace

void qk_pc_join_bridge(qk_br_port_ops_t *o)
{
    o->port_pc_ltl = pc_br_port_pc_ltl;
    o->pc_member_count = pc_br_member_count;
    o->pc_members = pc_br_members;
}
