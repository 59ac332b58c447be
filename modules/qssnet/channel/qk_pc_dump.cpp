// The debug dump of the channel table (the command file's "dump pc"), in
// the port table's dump lines.
#include "channel/qk_pc_table.h"
#include "porttable/qk_port_config.h"
#include "porttable/qk_porttable.h"

#define OUT(...) qk_port_dump_printf(__VA_ARGS__)

uint32_t qk_pc_table_dump(const char *)
{
    OUT("pce_ind    chan   pc_ltl   pce_in_pc   SG_ID   mbrs\n\n");
    OUT("-------    ----   ------   ---------   -----   ----\n\n");
    for (uint32_t i = 0; i < QK_PC_ENTRIES; i++) {
        uint32_t pc_ltl = __atomic_load_n(&qk_portchannel_table[i].ltl, __ATOMIC_RELAXED);
        uint32_t chan = 0;
        qk_get_channel_number(i, &chan);
        uint32_t index = QK_PC_ENTRY_NONE;
        if (pc_ltl != 0 && qk_get_port_pc_entry_index(pc_ltl, &index) != 0)
            index = QK_PC_ENTRY_NONE;
        OUT("%7d    %4d   %6d   %9d   \n", (int)i, (int)(chan + 1), (int)pc_ltl, (int)index);
        qk_channel_members_t m{};
        bool have = qk_get_channel_members(i, &m) == 0;
        for (uint32_t s = 0; s < QK_PC_SUB_GROUPS; s++) {
            if (s == 0)
                OUT("%5d    \n", 0);
            else
                OUT("%44d    \n", (int)s);
            for (uint32_t k = 0; have && k < m.count[s] && k < 8; k++)
                OUT("%d,\n", (int)m.member[s][k]);
            OUT("\n\n");
        }
    }
    return QK_PT_OK;
}
