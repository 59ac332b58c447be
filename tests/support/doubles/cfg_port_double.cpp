// The configuration store's calls into the port table as a data path with no
// port answers (see the header), with the fixture's hooks.
#include "cfg_port_double.h"

#include <hsw/qk_dpa_indirect.h>

#include "leaf/qk_leaf_epg.h"
#include "platform/qk_platform_vmk.h"

hsw_cfg_port_double &hsw_cfg_port()
{
    static hsw_cfg_port_double hooks;
    return hooks;
}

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
    if (auto fn = hsw_cfg_port().lock_switch)
        return fn(ctx, acquired);
    vmk_Portset *ps = nullptr;
    int r = qk_platform_lock_switch_n_ports(&ps, 1, acquired);
    *ctx = ps;
    return r;
}

void qk_cfg_unlock_switch(void *ctx, uint32_t acquired)
{
    if (auto fn = hsw_cfg_port().unlock_switch)
        fn(ctx, acquired);
    else
        qk_platform_release_switch_n_ports(static_cast<vmk_Portset *>(ctx), nullptr, acquired);
}

uint32_t qk_set_port_nw_guid(uint32_t, void *, uint32_t *)
{
    return QK_DPA_STATUS_NOPORT;
}

// Operation 919 acts on real port entries: no row for it here.
int qk_cfg_port_ops_register(void)
{
    return 0;
}

void qk_cfg_port_ops_unregister(void) {}

// The attribute table's rows apply to real port entries: none here.
const qk_dp_cfg_util_t *qk_dp_cfg_util_find(uint32_t id)
{
    auto fn = hsw_cfg_port().util_find;
    return fn ? fn(id) : nullptr;
}

uint32_t qk_qwpa_epg_node_remove(uint32_t encap_id)
{
    auto fn = hsw_cfg_port().epg_node_remove;
    return fn ? fn(encap_id) : 1;
}
