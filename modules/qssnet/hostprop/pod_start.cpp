// Start and stop of the port property store with its features' tables and
// operations (beside the switch data, in the same start step).
#include "hostprop/qk_pod.h"

uint32_t qkpod_stores_init(void)
{
    if (qkpod_store_init() != 0)
        return 1;
    if (qkpod_intf_cfg_init() != 0) {
        qkpod_store_exit();
        return 1;
    }
    // The debug operations' rows: a refusal is only logged by the table.
    qkpod_vxlan_ops_init();
    qkpod_ipdb_ops_init();
    return 0;
}

void qkpod_stores_exit(void)
{
    qkpod_ipdb_ops_exit();
    qkpod_vxlan_ops_exit();
    qkpod_intf_cfg_exit();
    qkpod_store_exit();
}
