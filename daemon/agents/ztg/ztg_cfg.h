// Configuration functions of the security-group agent that the configuration distribution
// agent's dispatch tables name: component parse functions, per-item
// functions and object-type functions (contracts in daemon/agents/cdm/qk_cdm_dispatch.h).
#pragma once
#include "agents/cdm/qk_cdm_dispatch.h"

// Declares the agent's configuration callbacks, which share a few fixed signatures so that
// dispatch tables can hold them as function pointers. The enable, enforce, propagate and sxp_sgt
// settings each have a change check, two copy functions and a port attach and detach pair. The
// delete functions receive nothing but the object id.
int qk_ztg_devsgt_cfg_delete(cdm_oid_t *oid);
int qk_ztg_devtrack_cfg_delete(cdm_oid_t *oid);
int qk_ztg_enable_cfg_change_check(uint32_t oid_type, void *stored, qk_cfg_holder *holder);
int qk_ztg_enable_cfg_delete(cdm_oid_t *oid);
// Both records are untyped, so the compiler cannot catch stored and scratch being swapped.
int qk_ztg_enable_copy_cfg_change(uint32_t oid_type, void *stored, void *scratch);
int qk_ztg_enable_copy_cfg_for_dp(uint32_t oid_type, qk_cfg_for_dp_t *dp, void *record);
// Attach and detach have identical parameter lists, so exchanging them in a table would still
// compile.
int qk_ztg_enable_port_attach(qk_profile_cfg *prof, qk_interface_cfg *intf, qk_network_cfg *nw, uint32_t ltl);
int qk_ztg_enable_port_detach(qk_profile_cfg *prof, qk_interface_cfg *intf, qk_network_cfg *nw, uint32_t ltl);
int qk_ztg_enforce_cfg_change_check(uint32_t oid_type, void *stored, qk_cfg_holder *holder);
int qk_ztg_enforce_copy_cfg_change(uint32_t oid_type, void *stored, void *scratch);
// The data-path structure is typed, but record is not; oid_type is the only argument that can tell
// which kind it is.
int qk_ztg_enforce_copy_cfg_for_dp(uint32_t oid_type, qk_cfg_for_dp_t *dp, void *record);
int qk_ztg_enforce_port_attach(qk_profile_cfg *prof, qk_interface_cfg *intf, qk_network_cfg *nw, uint32_t ltl);
int qk_ztg_enforce_port_detach(qk_profile_cfg *prof, qk_interface_cfg *intf, qk_network_cfg *nw, uint32_t ltl);
int qk_ztg_propagate_cfg_change_check(uint32_t oid_type, void *stored, qk_cfg_holder *holder);
int qk_ztg_propagate_copy_cfg_change(uint32_t oid_type, void *stored, void *scratch);
int qk_ztg_propagate_copy_cfg_for_dp(uint32_t oid_type, qk_cfg_for_dp_t *dp, void *record);
int qk_ztg_propagate_port_attach(qk_profile_cfg *prof, qk_interface_cfg *intf, qk_network_cfg *nw, uint32_t ltl);
int qk_ztg_propagate_port_detach(qk_profile_cfg *prof, qk_interface_cfg *intf, qk_network_cfg *nw, uint32_t ltl);
int qk_ztg_rbacl_cfg_delete(cdm_oid_t *oid);
int qk_ztg_rbacl_map_cfg_delete(cdm_oid_t *oid);
int qk_ztg_stats_enable_cfg_delete(cdm_oid_t *oid);
// The one function here that is given raw bytes with a length; data is const and must not be
// modified.
int qk_ztg_sxp_parse_config(const void *data, uint32_t len, cdm_od_op_t *op, qk_cfg_holder *holder);
int qk_ztg_sxp_sgt_cfg_change_check(uint32_t oid_type, void *stored, qk_cfg_holder *holder);
int qk_ztg_sxp_sgt_copy_cfg_change(uint32_t oid_type, void *stored, void *scratch);
int qk_ztg_sxp_sgt_copy_cfg_for_dp(uint32_t oid_type, qk_cfg_for_dp_t *dp, void *record);
int qk_ztg_sxp_sgt_port_attach(qk_profile_cfg *prof, qk_interface_cfg *intf, qk_network_cfg *nw, uint32_t ltl);
int qk_ztg_sxp_sgt_port_detach(qk_profile_cfg *prof, qk_interface_cfg *intf, qk_network_cfg *nw, uint32_t ltl);
