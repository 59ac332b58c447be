// The configuration functions of the NetFlow agent until it is built: its parse
// functions refuse every blob (the object is answered as not taken), its item
// and object-type functions do nothing.
#include "agents/netflow_cfg.h"
#include "seams/dpa_seam.h"

DPA_SEAM_ABSENT("NetFlow configuration");

int qk_nf_exp_cfg_delete(cdm_oid_t *) { return 0; }
int qk_nf_flow_rec_cfg_delete(cdm_oid_t *) { return 0; }
int qk_nf_mon_cfg_delete(cdm_oid_t *) { return 0; }
int qk_nf_mon_in_cfg_change_check(uint32_t, void *, qk_cfg_holder *) { return 0; }
int qk_nf_mon_in_cfg_port_attach(qk_profile_cfg *, qk_interface_cfg *, qk_network_cfg *, uint32_t) { return 0; }
int qk_nf_mon_in_cfg_port_detach(qk_profile_cfg *, qk_interface_cfg *, qk_network_cfg *, uint32_t) { return 0; }
int qk_nf_mon_in_cfg_validation(qk_cfg_holder *) { return 0; }
int qk_nf_mon_in_copy_cfg_change(uint32_t, void *, void *) { return 0; }
int qk_nf_mon_in_copy_cfg_for_dp(uint32_t, qk_cfg_for_dp_t *, void *) { return 0; }
int qk_nf_mon_mark_prof_intf_modified(cdm_oid_t *, qk_cfg_holder *) { return 0; }
int qk_nf_mon_out_cfg_change_check(uint32_t, void *, qk_cfg_holder *) { return 0; }
int qk_nf_mon_out_cfg_port_attach(qk_profile_cfg *, qk_interface_cfg *, qk_network_cfg *, uint32_t) { return 0; }
int qk_nf_mon_out_cfg_port_detach(qk_profile_cfg *, qk_interface_cfg *, qk_network_cfg *, uint32_t) { return 0; }
int qk_nf_mon_out_cfg_validation(qk_cfg_holder *) { return 0; }
int qk_nf_mon_out_copy_cfg_change(uint32_t, void *, void *) { return 0; }
int qk_nf_mon_out_copy_cfg_for_dp(uint32_t, qk_cfg_for_dp_t *, void *) { return 0; }
int qk_nf_mon_process_prof_intf_delete(cdm_oid_t *) { return 0; }
int qk_parse_nf_config(const void *, uint32_t, cdm_od_op_t *, qk_cfg_holder *) { return -1; }
