// The configuration store's calls into the port table (config/qk_cfg_port.h,
// config/qk_cfg_store.h, porttable/qk_port_features.h) as a data path with no
// port answers: no port entry, the attribute table without rows, the switch
// locked through the platform. A fixture that observes or answers a call
// sets its hook (none by default).
#pragma once
#include <cstdint>

#include "config/qk_cfg_port.h"
#include "config/qk_cfg_store.h"
#include "porttable/qk_port_features.h"

struct hsw_cfg_port_double {
    int (*lock_switch)(void **ctx, uint32_t *acquired) = nullptr;
    void (*unlock_switch)(void *ctx, uint32_t acquired) = nullptr;
    const qk_dp_cfg_util_t *(*util_find)(uint32_t id) = nullptr;  // no row without
    uint32_t (*epg_node_remove)(uint32_t encap_id) = nullptr;     // 1 (no node) without
};
hsw_cfg_port_double &hsw_cfg_port();
