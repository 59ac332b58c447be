// The host-state hook (slot 2 of the host switch hooks): the host's
// configuration texts handed to the host properties, and the fill of the
// table of what hostdata/'s host-data requests run on the helper world.
#include <hsw/qkdebug_level.h>

#include "hostprop/qk_hostprop.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "hostdata/qk_host_data.h"

void qk_host_data_ops_fill(void)
{
    qk_host_data_ops.read_and_process = qk_read_and_process_host_data;
    qk_host_data_ops.update = qk_update_host_data;
}

int32_t qvs_host_state(uint32_t event, qvs_hoststate_t *record)
{
    if (!record || !record->ps_name) {
        QK_LOG(qk_debug_print_qssnet, QKDEBUG_ERROR, "qvs_host_state %d failed with NULL switchname\n", (int)event);
        return -1;
    }
    QK_LOG(qk_debug_print_qssnet, QKDEBUG_DEBUG, "qvs_host_state switch name %s\n", record->ps_name);
    if (record->text)
        QK_LOG(qk_debug_print_qssnet, QKDEBUG_DEBUG, "qvs_host_state config %.100s\n", record->text);
    uint32_t rc;
    switch (event) {
    case 0:
        QK_LOG(qk_debug_print_qssnet, QKDEBUG_INFO, "qssnet host rebooting\n");
        return 0;
    case QVS_HOST_CONFIG:
        QK_LOG(qk_debug_print_qssnet, QKDEBUG_INFO, "qssnet new host configuration\n");
        rc = qssnet_host_data_update(1, record->text, record->length);
        break;
    case QVS_HOST_DATA_CONFIG:
        QK_LOG(qk_debug_print_qssnet, QKDEBUG_INFO, "qssnet new host data configuration\n");
        rc = qk_process_host_data(0, record->text, record->length);
        break;
    default:
        return 0;
    }
    if (rc != 0) {
        QK_LOG(qk_debug_print_qssnet, QKDEBUG_WARNING, "%s: Host state config failed.\n", "qvs_host_state");
        return -1;
    }
    return 0;
}
