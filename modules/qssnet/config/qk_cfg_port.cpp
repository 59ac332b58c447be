// The port-table and platform facts of the configuration store. The port
// table keeps no entries the store could program yet: no LTL has one.
#include "config/qk_cfg_port.h"
#include "platform/qk_platform_vmk.h"

qk_port_entry_t *qk_cfg_port_entry(uint32_t)
{
    return nullptr;
}

uint32_t qk_cfg_port_pp_id(const qk_port_entry_t *)
{
    return 0;
}

int qk_cfg_lock_switch(void **ctx, uint32_t *acquired)
{
    vmk_Portset *ps = nullptr;
    int r = qk_platform_lock_switch_n_ports(&ps, 1, acquired);
    *ctx = ps;
    return r;
}

void qk_cfg_unlock_switch(void *ctx, uint32_t acquired)
{
    qk_platform_release_switch_n_ports(static_cast<vmk_Portset *>(ctx), nullptr, acquired);
}
