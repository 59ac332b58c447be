// The configuration functions of the QoS agent until it is built: its parse
// function refuses every blob (the object is answered as not taken), the
// item and object-type functions do nothing.
#include "agents/acl/aclqos_cfg.h"
#include "seams/dpa_seam.h"

DPA_SEAM_ABSENT("QoS configuration");

int qk_copy_qos_in(uint32_t, qk_cfg_for_dp_t *, void *) { return 0; }
int qk_copy_qos_out(uint32_t, qk_cfg_for_dp_t *, void *) { return 0; }
int qk_copy_queue_in(uint32_t, qk_cfg_for_dp_t *, void *) { return 0; }
int qk_copy_queue_out(uint32_t, qk_cfg_for_dp_t *, void *) { return 0; }
int qk_is_qos_in_changed(uint32_t, void *, qk_cfg_holder *) { return 0; }
int qk_is_qos_out_changed(uint32_t, void *, qk_cfg_holder *) { return 0; }
int qk_is_qos_valid(qk_cfg_holder *) { return 0; }
int qk_is_queue_in_changed(uint32_t, void *, qk_cfg_holder *) { return 0; }
int qk_is_queue_out_changed(uint32_t, void *, qk_cfg_holder *) { return 0; }
int qk_is_queue_valid(qk_cfg_holder *) { return 0; }
int qk_parse_qos_config(const void *, uint32_t, cdm_od_op_t *, qk_cfg_holder *) { return -1; }
int qk_qos_cfg_delete(cdm_oid_t *) { return 0; }
int qk_qos_copy_cfg_in_change(uint32_t, void *, void *) { return 0; }
int qk_qos_copy_cfg_out_change(uint32_t, void *, void *) { return 0; }
int qk_qos_in_detach_hdlr(qk_profile_cfg *, qk_interface_cfg *, qk_network_cfg *, uint32_t) { return 0; }
int qk_qos_mark_prof_intf_modified(cdm_oid_t *, qk_cfg_holder *) { return 0; }
int qk_qos_out_detach_hdlr(qk_profile_cfg *, qk_interface_cfg *, qk_network_cfg *, uint32_t) { return 0; }
int qk_qos_process_prof_intf_delete(cdm_oid_t *) { return 0; }
int qk_queue_copy_cfg_in_change(uint32_t, void *, void *) { return 0; }
int qk_queue_copy_cfg_out_change(uint32_t, void *, void *) { return 0; }
int qk_queue_in_detach_hdlr(qk_profile_cfg *, qk_interface_cfg *, qk_network_cfg *, uint32_t) { return 0; }
int qk_queue_out_detach_hdlr(qk_profile_cfg *, qk_interface_cfg *, qk_network_cfg *, uint32_t) { return 0; }
