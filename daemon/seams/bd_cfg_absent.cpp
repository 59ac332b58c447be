// The segment part of the bridge-domain agent until it is built: its
// parse function refuses
// every blob (the object is answered as not taken), their item and
// object-type functions do nothing.
#include "agents/bd_cfg.h"

int qk_avxlan_attach_hdlr(qk_profile_cfg *, qk_interface_cfg *, qk_network_cfg *, uint32_t) { return 0; }
int qk_avxlan_copy_cfg_change(uint32_t, void *, void *) { return 0; }
int qk_avxlan_detach_hdlr(qk_profile_cfg *, qk_interface_cfg *, qk_network_cfg *, uint32_t) { return 0; }
int qk_copy_access_vxlan(uint32_t, qk_cfg_for_dp_t *, void *) { return 0; }
int qk_is_avxlan_changed(uint32_t, void *, qk_cfg_holder *) { return 0; }
int qk_is_avxlan_valid(qk_cfg_holder *) { return 0; }
int qk_parse_vxlan_config(const void *, uint32_t, cdm_od_op_t *, qk_cfg_holder *) { return -1; }
int qk_vxlan_cfg_delete(cdm_oid_t *) { return 0; }
int qk_vxlan_mark_prof_intf_modified(cdm_oid_t *, qk_cfg_holder *) { return 0; }
int qk_vxlan_process_prof_intf_delete(cdm_oid_t *) { return 0; }
