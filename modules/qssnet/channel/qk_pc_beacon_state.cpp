// Network-state tracking's switch, split action and the reset of a
// channel's tracking state: what the channel and pinning code reads and
// calls, apart from the tracking itself (uplink/beacon.cpp).
#include "channel/qk_channel_log.h"
#include "channel/qk_pc_beacon.h"
#include "channel/qk_pc_table.h"

#include <hsw/qk_dpa_indirect.h>

uint8_t qk_beacon_on;
uint32_t qk_split_action = QK_BEACON_ACTION_REPIN;

namespace {

void st(uint32_t &w, uint32_t v)
{
    __atomic_store_n(&w, v, __ATOMIC_RELAXED);
}

// Everything but the configured beacon VLAN returns to zero.
void reset_entry(qk_portchannel_entry_t *pce)
{
    st(pce->bp_word, 0);
    st(pce->bp_vlan, 0);
    for (uint32_t s = 0; s < QK_PC_SUB_GROUPS; s++) {
        st(pce->bp_sg_state[s], 0);
        st(pce->sg_failed[s], 0);
        st(pce->bp_sg_seq[s], 0);
        for (uint32_t d = 0; d < QK_PC_SUB_GROUPS; d++)
            st(pce->bp_reach[s][d], 0);
        for (uint64_t &c : pce->bp_counters[s].counter)
            __atomic_store_n(&c, 0, __ATOMIC_RELAXED);
    }
}

}  // namespace

uint32_t qk_beacon_reset_state(uint32_t, uint32_t *index)
{
    if (!index) {
        QK_PC_NST_ERR("NST_INVALID_ARG Invalid argument provided\n");
        return QK_DPA_STATUS_INVALID;
    }
    if (*index > QK_PC_ENTRIES)
        return QK_DPA_STATUS_OK;
    if (*index == QK_PC_ENTRIES) {
        QK_PC_NST_DBG("%s: Resetting the beacon state for all port-channel entries\n", "qk_beacon_reset_state");
        for (uint32_t i = 0; i < QK_PC_ENTRIES; i++)
            reset_entry(&qk_portchannel_table[i]);
    } else {
        QK_PC_NST_DBG("%s: Resetting the beacon state for port-channel (pc_indx: %d).\n", "qk_beacon_reset_state",
                (int)*index);
        reset_entry(&qk_portchannel_table[*index]);
    }
    return QK_DPA_STATUS_OK;
}
