// The host's stored LACP configuration restored on an uplink, told to the
// agent (notification 20) in supervisor mode.
#include "agent/qk_dpa_ops.h"
#include "hostprop/qk_pod.h"
#include "leaf/qk_leaf.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "uplink/qk_uplink_lacp.h"

int qk_datapath_lacp_host_data_update(const void *record, uint32_t length)
{
    const char *fn = "qk_datapath_lacp_host_data_update";
    if (qk_card_get_cp_type() != 1)
        return 0;
    QK_LOG(qk_debug_print_qklacp, QKDEBUG_DEBUG, "%s: Sending LACP host data update to DPA\n", fn);
    if (qk_dp_send_notify(QK_DP_NOTIFY_LACP_HOST_CFG, record, length) != 0) {
        QK_LOG(qk_debug_print_qklacp, QKDEBUG_ERROR, "%s: Sending LACP host data update failed\n", fn);
        return -1;
    }
    return 0;
}
