// LACP state of uplinks: whether an uplink runs LACP (with the NIC queue
// filter for the slow-protocols address that goes with it) and the agent's
// LACP state byte.
#include "qk_log.h"
#include "channel/qk_pc_table.h"
#include "platform/qk_platform_timer.h"
#include "porttable/qk_porttable.h"
#include "qkdebug_flags.h"

namespace {

// LACP frames are addressed to this link-local multicast group, so the NIC filter has to match it
// byte for byte.
const uint8_t qk_slow_protocols_mac[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x02};
constexpr uint32_t QK_LACP_FILTER_LTL = 16;

// Set 1 creates the filter and 0 clears it. Both pass the same filter LTL and address, so a clear
// names the filter that the create made.
void qk_lacp_filter(uint32_t ltl, uint32_t set)
{
    qk_pc_ops.netqueue_filter(ltl, QK_LACP_FILTER_LTL, qk_slow_protocols_mac, set);
}

}  // namespace

// Stores the flag on the port entry and keeps the NIC filter in step with it. A null flag or a
// port without a valid entry is refused before either is touched.
uint32_t qk_set_port_is_lacp(uint32_t ltl, uint32_t *flag)
{
    QK_PTBL_DBG("%s: LTL %d, is_lacp %d\n", __func__, (int)ltl, flag ? (int)*flag : -1);
    if (!flag)
        return QK_PT_INVALID;
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e)
        return QK_PT_NOPORT;
    // The old flag has to be read before the store below, because only a change touches the
    // filter: 0 to 1 creates it, 1 to 0 clears it, and repeating 1 or 0 leaves it alone.
    uint8_t was = qk_port_ld(e->is_lacp);
    if (*flag && !was) {
        QK_PTBL_DBG("%s: LTL %d, Creating LACP mgmt filter\n", __func__, (int)ltl);
        qk_lacp_filter(ltl, 1);
    } else if (!*flag && was) {
        QK_PTBL_DBG("%s: LTL %d, Clearing LACP mgmt filter\n", __func__, (int)ltl);
        qk_lacp_filter(ltl, 0);
    }
    qk_port_st(e->is_lacp, (uint8_t)*flag);
    return QK_PT_OK;
}

// An uplink answers with its own flag. Any other port is taken as a channel port and answers for
// its members, with the first one in slot order that runs LACP. Past the null check, every error
// return leaves *flag at 0.
uint32_t qk_get_port_is_lacp(uint32_t ltl, uint32_t *flag)
{
    if (!flag)
        return QK_PT_INVALID;
    *flag = 0;
    if (qk_ltl_is_uplink(ltl)) {
        qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
        if (!e)
            return QK_PT_NOPORT;
        *flag = qk_port_ld(e->is_lacp);
        return QK_PT_OK;
    }
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e)
        return QK_PT_INVALID;
    if (e->pc_entry_index >= QK_PC_ENTRIES)
        return QK_PT_NOPORT;
    QK_PTBL_DBG("%s: LTL %d\n", __func__, (int)ltl);
    const qk_portchannel_entry_t *pce = &qk_portchannel_table[e->pc_entry_index];
    for (uint32_t s = 0; s < QK_PC_SUB_GROUPS; s++)
        for (uint32_t k = 0; k < QK_PC_SG_SLOTS; k++) {
            uint32_t m = qk_port_ld(pce->sg_members[s][k]);
            // Slot value 0 is empty. Normalised slots repeat their members (two members a and b
            // give a, b, a, b and so on), so a member may be looked at more than once, which does
            // not change the answer.
            qk_port_entry_t *me = m ? qk_get_ltl_port_entry_valid(m) : nullptr;
            if (!me || !qk_port_ld(me->is_lacp))
                continue;
            QK_PTBL_DBG("%s: LTL %d is_lacp\n", __func__, (int)m);
            *flag = qk_port_ld(me->is_lacp);
            return QK_PT_OK;
        }
    // No member runs LACP. The caller gets an error code here, not OK with a flag of 0.
    return QK_PT_NOPORT;
}

uint32_t qk_set_port_lacp_state(uint32_t ltl, uint32_t *state)
{
    QK_PTBL_DBG("%s: LTL %d, lacp_state %d\n", __func__, (int)ltl, state ? (int)*state : -1);
    if (!state)
        return QK_PT_INVALID;
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e)
        return QK_PT_NOPORT;
    // The entry keeps one byte, so only the low 8 bits of *state are stored.
    e->lacp_state = (uint8_t)*state;
    return QK_PT_OK;
}

uint32_t qk_get_port_lacp_state(uint32_t ltl, uint32_t *state)
{
    if (!state)
        return QK_PT_INVALID;
    *state = 0;
    // Only uplinks can be read, and *state is already 0 when another port is refused.
    if (!qk_ltl_is_uplink(ltl))
        return QK_PT_INVALID;
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e)
        return QK_PT_NOPORT;
    *state = e->lacp_state;
    return QK_PT_OK;
}
