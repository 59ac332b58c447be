// Shared checks of the attribute copy and apply functions: argument checks
// with their error lines, and the interface-over-profile resolution.
#pragma once
#include <cstdint>

#include "config/qk_cfg_log.h"
#include "config/qk_cfg_store.h"

// Copy functions: both pointers present, else "invalid args." is logged.
inline bool qk_cfg_copy_ok(const qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg, const char *function)
{
    if (vals && cfg)
        return true;
    QK_CFG_ERR("%s: invalid args.\n", function);
    return false;
}

// Apply functions: a port and at least one configuration, else `text` is
// logged with the function's name.
inline bool qk_cfg_apply_ok(const qk_port_entry_t *port, const qk_intf_cfg_t *prof, const qk_intf_cfg_t *intf,
                            const char *function, const char *text = "%s: invalid arg\n")
{
    if (port && (prof || intf))
        return true;
    QK_CFG_ERR(text, function);
    return false;
}

inline bool qk_cfg_deleted(const qk_cfg_for_dp_t *cfg, uint32_t id)
{
    return cfg->config_change[id] == QK_CFG_OPER_DEL;
}

inline bool qk_cfg_sets(const qk_intf_cfg_t *entry, uint32_t id)
{
    return entry && entry->present[id];
}

// The entry whose value applies: the interface when it sets the attribute,
// else the profile when it does, else null (the default).
inline const qk_intf_cfg_t *qk_cfg_pick(const qk_intf_cfg_t *prof, const qk_intf_cfg_t *intf, uint32_t id)
{
    if (qk_cfg_sets(intf, id))
        return intf;
    if (qk_cfg_sets(prof, id))
        return prof;
    return nullptr;
}
