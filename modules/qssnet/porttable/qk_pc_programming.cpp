// What the channel members ask of the agent interface, built to the least
// they need while it is absent: the operational compatibility check of a
// candidate member.
#include "qk_log.h"
#include "porttable/qk_pc_table.h"
#include "porttable/qk_porttable.h"
#include "qkdebug_flags.h"

uint32_t qk_dp_oper_compat_check(qk_portchannel_entry_t *pce, qk_port_entry_t *port, uint32_t, uint32_t)
{
    if (!pce || !port)
        return 1;
    uint32_t first = 0;
    for (uint32_t s = 0; s < QK_PC_SUB_GROUPS && !first; s++)
        if (qk_port_ld(pce->sg_pnics[s]))
            first = qk_port_ld(pce->sg_members[s][0]);
    if (!first) {
        QK_PTBL_DBG("%s: No existing mbr ports for comparison.\n", __func__);
        return 2;
    }
    qk_port_entry_t *m = qk_get_ltl_port_entry_valid(first);
    if (!m)
        return 1;
    if (m->port_speed != port->port_speed)
        return 34;
    if (qk_port_ld(m->mode) != qk_port_ld(port->mode))
        return 33;
    if (m->port_duplex != port->port_duplex)
        return 14;
    return 2;
}
