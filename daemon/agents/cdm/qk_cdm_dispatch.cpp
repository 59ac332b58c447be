// The lookups of the four dispatch tables (linear scans; the first row with
// the key wins). The tables are the daemon's (dpa_cdm_tables.cpp), built from
// the agents' configuration headers.
#include "qk_cdm_dispatch.h"

qk_cfg_parse_fn qk_get_parse_fn(uint32_t sap)
{
    for (const qk_config_parse_row &r : qk_config_parse_tbl)
        if (r.sap == sap)
            return r.parse;
    return nullptr;
}

uint32_t qk_qwpa_get_cfg_util_tbl_count(void) { return QK_QWPA_CFG_UTIL_ROWS; }

qk_cfg_parse_fn qk_qwpa_get_parse_fn(uint32_t item)
{
    for (const qk_qwpa_cfg_util_row &r : qk_qwpa_cfg_util_tbl)
        if (r.item == item)
            return r.parse;
    return nullptr;
}

namespace {

const qk_cfg_utils_row *item_row(uint32_t item)
{
    for (const qk_cfg_utils_row &r : qk_cfg_utils_tbl)
        if (r.item == item)
            return &r;
    return nullptr;
}

const qk_global_cfg_row *type_row(uint32_t type)
{
    for (const qk_global_cfg_row &r : qk_global_cfg_tbl)
        if (r.qk_cfg_obj_type == type)
            return &r;
    return nullptr;
}

}  // namespace

#define QK_ITEM_SLOT(fn, type, slot)         \
    type fn(uint32_t item)                   \
    {                                        \
        const qk_cfg_utils_row *r = item_row(item); \
        return r ? r->slot : nullptr;        \
    }
QK_ITEM_SLOT(qk_get_cfg_port_attach_hdlr_fn, qk_cfg_port_fn, port_attach)
QK_ITEM_SLOT(qk_get_cfg_validation_fn, qk_cfg_validation_fn, validation)
QK_ITEM_SLOT(qk_get_cfg_change_check_fn, qk_cfg_change_check_fn, change_check)
QK_ITEM_SLOT(qk_get_copy_cfg_fn, qk_cfg_copy_fn, copy_change)
QK_ITEM_SLOT(qk_get_copy_cfg_for_dp_fn, qk_cfg_copy_for_dp_fn, copy_for_dp)
QK_ITEM_SLOT(qk_get_cfg_port_detach_hdlr_fn, qk_cfg_port_fn, port_detach)

qk_cfg_mark_modify_fn qk_get_mark_modify_fn(uint32_t type)
{
    const qk_global_cfg_row *r = type_row(type);
    return r ? r->mark_modify : nullptr;
}

qk_cfg_delete_fn qk_get_cfg_delete_fn(uint32_t type)
{
    const qk_global_cfg_row *r = type_row(type);
    return r ? r->cfg_delete : nullptr;
}

qk_cfg_prof_intf_del_fn qk_get_prof_intf_del_fn(uint32_t type)
{
    const qk_global_cfg_row *r = type_row(type);
    return r ? r->prof_intf_delete : nullptr;
}

int qk_set_cfg_present_flag(uint32_t oid_type, qk_cfg_holder *holder)
{
    if (!holder || !holder->cfg || holder->cfg_type >= QK_CFG_ITEM_COUNT)
        return -1;
    switch (oid_type) {
    case CDM_OID_TYPE_PROFILE:
        static_cast<qk_profile_cfg *>(holder->cfg)->present[holder->cfg_type] = 1;
        return 0;
    case CDM_OID_TYPE_INTF:
        static_cast<qk_interface_cfg *>(holder->cfg)->present[holder->cfg_type] = 1;
        return 0;
    case CDM_OID_TYPE_NETWORK:
        if (holder->cfg_type >= QK_NW_ITEM_COUNT)
            return -1;
        static_cast<qk_network_cfg *>(holder->cfg)->present[holder->cfg_type] = 1;
        return 0;
    default:
        return -1;
    }
}
