// The private-VLAN parts of the bridge-domain agent until they are built:
// their parse functions refuse
// every blob (the object is answered as not taken), their item and
// object-type functions do nothing.
#include "agents/bd_cfg.h"

int qk_copy_pvlan_host_assoc(uint32_t, qk_cfg_for_dp_t *, void *) { return 0; }
int qk_copy_pvlan_mapping(uint32_t, qk_cfg_for_dp_t *, void *) { return 0; }
int qk_copy_pvlan_trunk_allowed_vlans(uint32_t, qk_cfg_for_dp_t *, void *) { return 0; }
int qk_copy_pvlan_trunk_mapping(uint32_t, qk_cfg_for_dp_t *, void *) { return 0; }
int qk_copy_pvlan_trunk_nvlan(uint32_t, qk_cfg_for_dp_t *, void *) { return 0; }
int qk_is_pvlan_trunk_allowed_vlans_changed(uint32_t, void *, qk_cfg_holder *) { return 0; }
int qk_is_pvlan_trunk_mapping_changed(uint32_t, void *, qk_cfg_holder *) { return 0; }
int qk_is_pvlan_trunk_nvlan_changed(uint32_t, void *, qk_cfg_holder *) { return 0; }
int qk_parse_pvlan_config(const void *, uint32_t, cdm_od_op_t *, qk_cfg_holder *) { return -1; }
int qk_pvlan_host_assoc_attach_hdlr(qk_profile_cfg *, qk_interface_cfg *, qk_network_cfg *, uint32_t) { return 0; }
int qk_pvlan_host_assoc_changed(uint32_t, void *, qk_cfg_holder *) { return 0; }
int qk_pvlan_host_assoc_copy_cfg_change(uint32_t, void *, void *) { return 0; }
int qk_pvlan_host_assoc_detach_hdlr(qk_profile_cfg *, qk_interface_cfg *, qk_network_cfg *, uint32_t) { return 0; }
int qk_pvlan_mapping_attach_hdlr(qk_profile_cfg *, qk_interface_cfg *, qk_network_cfg *, uint32_t) { return 0; }
int qk_pvlan_mapping_changed(uint32_t, void *, qk_cfg_holder *) { return 0; }
int qk_pvlan_mapping_copy_cfg_change(uint32_t, void *, void *) { return 0; }
int qk_pvlan_mapping_detach_hdlr(qk_profile_cfg *, qk_interface_cfg *, qk_network_cfg *, uint32_t) { return 0; }
int qk_pvlan_trunk_allowed_vlans_attach_hdlr(qk_profile_cfg *, qk_interface_cfg *, qk_network_cfg *, uint32_t) { return 0; }
int qk_pvlan_trunk_allowed_vlans_copy_cfg_change(uint32_t, void *, void *) { return 0; }
int qk_pvlan_trunk_allowed_vlans_detach_hdlr(qk_profile_cfg *, qk_interface_cfg *, qk_network_cfg *, uint32_t) { return 0; }
int qk_pvlan_trunk_mapping_attach_hdlr(qk_profile_cfg *, qk_interface_cfg *, qk_network_cfg *, uint32_t) { return 0; }
int qk_pvlan_trunk_mapping_copy_cfg_change(uint32_t, void *, void *) { return 0; }
int qk_pvlan_trunk_mapping_detach_hdlr(qk_profile_cfg *, qk_interface_cfg *, qk_network_cfg *, uint32_t) { return 0; }
int qk_pvlan_trunk_nvlan_attach_hdlr(qk_profile_cfg *, qk_interface_cfg *, qk_network_cfg *, uint32_t) { return 0; }
int qk_pvlan_trunk_nvlan_copy_cfg_change(uint32_t, void *, void *) { return 0; }
int qk_pvlan_trunk_nvlan_detach_hdlr(qk_profile_cfg *, qk_interface_cfg *, qk_network_cfg *, uint32_t) { return 0; }
