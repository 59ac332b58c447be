// The configuration dispatch tables: the parse function of each supervisor
// component (by SAP), the OpFlex parse table, the six functions of each
// configuration item and the three functions of each configuration object
// type, with their lookups. Constant data, read on the main thread; the
// tables are the daemon's (dpa_cdm_tables.cpp at its root, from each agent's
// *_cfg.h), the lookups this agent's.
#pragma once
#include <cstdint>

#include "qk_cdm_cfg.h"

// Parse function of a component blob: 0 after writing the value into the
// holder's scratch record and setting the holder's configuration type.
typedef int (*qk_cfg_parse_fn)(const void *data, uint32_t len, cdm_od_op_t *op, qk_cfg_holder *holder);
// Port attach and detach of an item at local bring-up and bring-down.
typedef int (*qk_cfg_port_fn)(qk_profile_cfg *prof, qk_interface_cfg *intf, qk_network_cfg *nw, uint32_t ltl);
typedef int (*qk_cfg_validation_fn)(qk_cfg_holder *holder);
// Compares the scratch value with the stored record (null: a new object) and
// writes the scratch record's config_change entry of the item.
typedef int (*qk_cfg_change_check_fn)(uint32_t oid_type, void *stored, qk_cfg_holder *holder);
// Copies the item from the scratch record into the stored record.
typedef int (*qk_cfg_copy_fn)(uint32_t oid_type, void *stored, void *scratch);
// Writes the item into the download record.
typedef int (*qk_cfg_copy_for_dp_fn)(uint32_t oid_type, qk_cfg_for_dp_t *dp, void *record);
typedef int (*qk_cfg_mark_modify_fn)(cdm_oid_t *oid, qk_cfg_holder *holder);
typedef int (*qk_cfg_delete_fn)(cdm_oid_t *oid);
typedef int (*qk_cfg_prof_intf_del_fn)(cdm_oid_t *oid);

struct qk_config_parse_row {
    uint32_t sap;
    qk_cfg_parse_fn parse;
};
struct qk_qwpa_cfg_util_row {
    uint32_t item;
    qk_cfg_parse_fn parse;
};
struct qk_cfg_utils_row {
    uint32_t item;
    qk_cfg_port_fn port_attach;
    qk_cfg_validation_fn validation;
    qk_cfg_change_check_fn change_check;
    qk_cfg_copy_fn copy_change;
    qk_cfg_copy_for_dp_fn copy_for_dp;
    qk_cfg_port_fn port_detach;
};
struct qk_global_cfg_row {
    uint32_t qk_cfg_obj_type;
    qk_cfg_mark_modify_fn mark_modify;
    qk_cfg_delete_fn cfg_delete;
    qk_cfg_prof_intf_del_fn prof_intf_delete;
};

inline constexpr uint32_t QK_CONFIG_PARSE_ROWS = 25;
inline constexpr uint32_t QK_QWPA_CFG_UTIL_ROWS = 4;
inline constexpr uint32_t QK_CFG_UTILS_ROWS = 63;
inline constexpr uint32_t QK_GLOBAL_CFG_ROWS = 24;

extern const qk_config_parse_row qk_config_parse_tbl[QK_CONFIG_PARSE_ROWS];
extern const qk_qwpa_cfg_util_row qk_qwpa_cfg_util_tbl[QK_QWPA_CFG_UTIL_ROWS];
extern const qk_cfg_utils_row qk_cfg_utils_tbl[QK_CFG_UTILS_ROWS];
extern const qk_global_cfg_row qk_global_cfg_tbl[QK_GLOBAL_CFG_ROWS];

qk_cfg_parse_fn qk_get_parse_fn(uint32_t sap);
uint32_t qk_qwpa_get_cfg_util_tbl_count(void);
qk_cfg_parse_fn qk_qwpa_get_parse_fn(uint32_t item);
qk_cfg_port_fn qk_get_cfg_port_attach_hdlr_fn(uint32_t item);
qk_cfg_validation_fn qk_get_cfg_validation_fn(uint32_t item);
qk_cfg_change_check_fn qk_get_cfg_change_check_fn(uint32_t item);
qk_cfg_copy_fn qk_get_copy_cfg_fn(uint32_t item);
qk_cfg_copy_for_dp_fn qk_get_copy_cfg_for_dp_fn(uint32_t item);
qk_cfg_port_fn qk_get_cfg_port_detach_hdlr_fn(uint32_t item);
qk_cfg_mark_modify_fn qk_get_mark_modify_fn(uint32_t obj_type);
qk_cfg_delete_fn qk_get_cfg_delete_fn(uint32_t obj_type);
qk_cfg_prof_intf_del_fn qk_get_prof_intf_del_fn(uint32_t obj_type);
// Marks the holder's item present in its record (object type 6, 3 or 4):
// 0, or -1 with nothing written.
int qk_set_cfg_present_flag(uint32_t oid_type, qk_cfg_holder *holder);

// This subsystem's own rows: the profile-alias component (SAP 444), and the
// profile, interface-override and network object types.
int qk_parse_profile_alias(const void *data, uint32_t len, cdm_od_op_t *op, qk_cfg_holder *holder);
int qk_prof_cfg_delete(cdm_oid_t *oid);
int qk_intf_mark_prof_modified(cdm_oid_t *oid, qk_cfg_holder *holder);
int qk_intf_cfg_delete(cdm_oid_t *oid);
int qk_nw_cfg_delete(cdm_oid_t *oid);
