// The service-zone and security-group agents until they are built: no zones,
// no bindings to export; the security-group agent's parse functions refuse
// every blob, its item and object-type functions do nothing.
#include "agents/ztg/qk_ztg_agent.h"
#include "agents/ztg/ztg_cfg.h"
#include "seams/dpa_seam.h"

DPA_SEAM_ABSENT("service-zone and security-group agents");

// The service-zone and security-group agents until they are built: no zones,
// no bindings to export.
void qk_vsim_cleanup(int) {}
void qk_ztg_sxp_bulk_exp_on_global(void) {}

// The configuration functions of the security-group agent until it is built: its parse
// functions refuse every blob (the object is answered as not taken), its item
// and object-type functions do nothing.
int qk_ztg_devsgt_cfg_delete(cdm_oid_t *) { return 0; }
int qk_ztg_devtrack_cfg_delete(cdm_oid_t *) { return 0; }
int qk_ztg_enable_cfg_change_check(uint32_t, void *, qk_cfg_holder *) { return 0; }
int qk_ztg_enable_cfg_delete(cdm_oid_t *) { return 0; }
int qk_ztg_enable_copy_cfg_change(uint32_t, void *, void *) { return 0; }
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
int qk_ztg_rbacl_cfg_delete(cdm_oid_t *) { return 0; }
int qk_ztg_rbacl_map_cfg_delete(cdm_oid_t *) { return 0; }
int qk_ztg_stats_enable_cfg_delete(cdm_oid_t *) { return 0; }
int qk_ztg_sxp_parse_config(const void *, uint32_t, cdm_od_op_t *, qk_cfg_holder *) { return -1; }
int qk_ztg_sxp_sgt_cfg_change_check(uint32_t, void *, qk_cfg_holder *) { return 0; }
int qk_ztg_sxp_sgt_copy_cfg_change(uint32_t, void *, void *) { return 0; }
int qk_ztg_sxp_sgt_copy_cfg_for_dp(uint32_t, qk_cfg_for_dp_t *, void *) { return 0; }
int qk_ztg_sxp_sgt_port_attach(qk_profile_cfg *, qk_interface_cfg *, qk_network_cfg *, uint32_t) { return 0; }
int qk_ztg_sxp_sgt_port_detach(qk_profile_cfg *, qk_interface_cfg *, qk_network_cfg *, uint32_t) { return 0; }

// Its start and stop: nothing to do.
int qk_vsim_agent_init(void) { return 0; }
void qk_vsim_agent_exit(void) {}
int qk_ztg_agent_init(void) { return 0; }
void qk_ztg_agent_exit(void) {}
