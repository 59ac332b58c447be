// Stand-in for the port table's error-disable until it is built: delete this file when it lands.
// Answers with the least the BPDU guard needs: the port's byte and cause
// set and the agent told (notification 43).
#include <cstring>

#include "agent/qk_dpa_ops.h"
#include "porttable/qk_porttable.h"
#include "porttable/qk_porttable_ops.h"

#include <hsw/qk_dpa_indirect.h>

uint32_t qk_err_disable_port(qk_port_entry_t *entry, uint8_t cause)
{
    if (!entry || !qk_port_ld(entry->platform_device))
        return QK_DPA_STATUS_INVALID;
    qk_port_st(entry->err_disabled, 1);
    qk_port_st(entry->err_disable_event, cause);
    uint8_t rec[12] = {};
    uint32_t ltl = entry->ltl;
    uint32_t ifx = qk_porttable_card_mode() == 2 ? entry->if_index : entry->veth_if_index;
    memcpy(rec, &ltl, 4);
    memcpy(rec + 4, &ifx, 4);
    rec[8] = 1;
    rec[9] = cause;
    qk_dp_send_notify(43, rec, sizeof(rec));
    return QK_DPA_STATUS_OK;
}
