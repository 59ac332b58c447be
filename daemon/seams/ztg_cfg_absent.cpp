// The configuration functions of the security-group agent until it is built: its parse
// functions refuse every blob (the object is answered as not taken), its item
// and object-type functions do nothing.
#include "agents/ztg/ztg_cfg.h"

int qk_ztg_devsgt_cfg_delete(cdm_oid_t *) { return 0; }
int qk_ztg_devtrack_cfg_delete(cdm_oid_t *) { return 0; }
int qk_ztg_enable_cfg_change_check(uint32_t, void *, qk_cfg_holder *) { return 0; }
int qk_ztg_enable_cfg_delete(cdm_oid_t *) { return 0; }
int qk_ztg_enable_copy_cfg_change(uint32_t, void *, void *) { return 0; }
// Answers 0 without writing to the qk_cfg_for_dp_t, as do its three counterparts below, so a
// caller finds in it afterwards just what it held before the call.
int qk_ztg_enable_copy_cfg_for_dp(uint32_t, qk_cfg_for_dp_t *, void *) { return 0; }
int qk_ztg_enable_port_attach(qk_profile_cfg *, qk_interface_cfg *, qk_network_cfg *, uint32_t) { return 0; }
int qk_ztg_enable_port_detach(qk_profile_cfg *, qk_interface_cfg *, qk_network_cfg *, uint32_t) { return 0; }
int qk_ztg_enforce_cfg_change_check(uint32_t, void *, qk_cfg_holder *) { return 0; }
int qk_ztg_enforce_copy_cfg_change(uint32_t, void *, void *) { return 0; }
int qk_ztg_enforce_copy_cfg_for_dp(uint32_t, qk_cfg_for_dp_t *, void *) { return 0; }
int qk_ztg_enforce_port_attach(qk_profile_cfg *, qk_interface_cfg *, qk_network_cfg *, uint32_t) { return 0; }
int qk_ztg_enforce_port_detach(qk_profile_cfg *, qk_interface_cfg *, qk_network_cfg *, uint32_t) { return 0; }
int qk_ztg_propagate_cfg_change_check(uint32_t, void *, qk_cfg_holder *) { return 0; }
int qk_ztg_propagate_copy_cfg_change(uint32_t, void *, void *) { return 0; }
int qk_ztg_propagate_copy_cfg_for_dp(uint32_t, qk_cfg_for_dp_t *, void *) { return 0; }
int qk_ztg_propagate_port_attach(qk_profile_cfg *, qk_interface_cfg *, qk_network_cfg *, uint32_t) { return 0; }
int qk_ztg_propagate_port_detach(qk_profile_cfg *, qk_interface_cfg *, qk_network_cfg *, uint32_t) { return 0; }
// This delete and the next two are also defined in ztg_absent.cpp; linking both files into one
// program defines them twice.
int qk_ztg_rbacl_cfg_delete(cdm_oid_t *) { return 0; }
int qk_ztg_rbacl_map_cfg_delete(cdm_oid_t *) { return 0; }
int qk_ztg_stats_enable_cfg_delete(cdm_oid_t *) { return 0; }
// The -1 comes before any look at the blob or its length, so null or empty input gets the same
// answer.
int qk_ztg_sxp_parse_config(const void *, uint32_t, cdm_od_op_t *, qk_cfg_holder *) { return -1; }
int qk_ztg_sxp_sgt_cfg_change_check(uint32_t, void *, qk_cfg_holder *) { return 0; }
int qk_ztg_sxp_sgt_copy_cfg_change(uint32_t, void *, void *) { return 0; }
int qk_ztg_sxp_sgt_copy_cfg_for_dp(uint32_t, qk_cfg_for_dp_t *, void *) { return 0; }
int qk_ztg_sxp_sgt_port_attach(qk_profile_cfg *, qk_interface_cfg *, qk_network_cfg *, uint32_t) { return 0; }
int qk_ztg_sxp_sgt_port_detach(qk_profile_cfg *, qk_interface_cfg *, qk_network_cfg *, uint32_t) { return 0; }
