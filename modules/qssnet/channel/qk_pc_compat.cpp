// The compatibility check of a candidate channel member against the
// channel's first member, logged with the configuration apply's lines.
#include "channel/qk_channel_log.h"
#include "channel/qk_pc_table.h"

uint32_t qk_dp_oper_compat_check(qk_portchannel_entry_t *pce, qk_port_entry_t *port, uint32_t, uint32_t)
{
    if (!pce || !port) {
        QK_PC_CFG_ERR("%s: Invalid args.\n", __func__);
        return 1;
    }
    const uint32_t speed = qk_port_ld(port->port_speed), mode = qk_port_ld(port->mode),
                   duplex = qk_port_ld(port->port_duplex);
    QK_PC_CFG_DBG("%s: ltl %d speed (%u) mode (%u) duplex (%u)\n", __func__, port->ltl, speed, mode, duplex);
    uint32_t ref = 0;
    bool found = false;
    for (uint32_t s = 0; s < QK_PC_SUB_GROUPS && !found; s++)
        if (qk_port_ld(pce->sg_pnics[s]) != 0) {
            ref = qk_port_ld(pce->sg_members[s][0]);
            found = true;
            QK_PC_CFG_DBG("%s: Found mbr ltl %d\n", __func__, ref);
        }
    if (!found || ref == 0) {
        QK_PC_CFG_DBG("%s: No existing mbr ports for comparison.\n", __func__);
        return 2;
    }
    qk_port_entry_t *m = ref <= QK_PORT_LTL_MAX ? qk_get_ltl_port_entry_valid(ref) : nullptr;
    if (!m) {
        QK_PC_CFG_ERR("%s: port_entry is NULL for LTL %d\n", __func__, ref);
        return 1;
    }
    if (speed != qk_port_ld(m->port_speed)) {
        QK_PC_CFG_ERR("%s: Speed (%u) incompatible with ref port speed (%u)\n", __func__, speed,
                   qk_port_ld(m->port_speed));
        return 34;
    }
    if (mode != qk_port_ld(m->mode)) {
        QK_PC_CFG_ERR("%s: Mode (%u) incompatible with ref port mode (%u)\n", __func__, mode, qk_port_ld(m->mode));
        return 33;
    }
    if (duplex != qk_port_ld(m->port_duplex)) {
        QK_PC_CFG_ERR("%s: Duplex (%u) incompatible with ref port duplex (%u)\n", __func__, duplex,
                   qk_port_ld(m->port_duplex));
        return 14;
    }
    return 2;
}
