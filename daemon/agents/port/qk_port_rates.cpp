// Port rates: the 5-second timer that has the data path recompute the
// smoothed rates of every port, and the hand-back of rates the supervisor
// kept for a vEth.
#include "dpa_call.h"
#include "qk_pa_log.h"
#include "qk_portagent.h"

int qk_rate_timer_handler(void *)
{
    uint32_t status =
        qk_dpa_call_indirect1(QK_PA_OP_UPDATE_RATE_ALL, 0, QK_DPA_FLAG_KEY_ONLY, nullptr, 0, nullptr);
    if (status != QK_DPA_STATUS_OK)
        PA_LOG(QKDEBUG_WARNING, "qk_update_rate_eth_veth_all : error[%d]", (int)status);
    return 0;
}

int qk_port_update_rate_stats(uint32_t if_index, void *dp_stats)
{
    qk_port_tbl_entry_t e{};
    qk_get_tbl_entry_from_ifindex(if_index, &e);
    if (e.ltl == 0) {
        PA_LOG(QKDEBUG_LOG, "DPA_PORT_ERR %s: port_entry not found for if_index 0x%x", "qk_port_update_rate_stats",
               if_index);
        return -1;
    }
    return (int)qk_dpa_call_indirect1(QK_PA_OP_SET_PORT_RATE_STATS, e.ltl, QK_DPA_FLAG_IN, dp_stats,
                                      QK_ATTACH_PORT_STATS_SIZE, nullptr);
}
