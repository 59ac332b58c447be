// Configuration functions of the bridge-domain and VLAN agent that the configuration distribution
// agent's dispatch tables name: component parse functions, per-item
// functions and object-type functions (contracts in daemon/agents/cdm/qk_cdm_dispatch.h).
#pragma once
#include "agents/cdm/qk_cdm_dispatch.h"

int qk_allowed_vlan_attach_hdlr(qk_profile_cfg *prof, qk_interface_cfg *intf, qk_network_cfg *nw, uint32_t ltl);
int qk_allowed_vlan_copy_cfg_change(uint32_t oid_type, void *stored, void *scratch);
int qk_allowed_vlan_detach_hdlr(qk_profile_cfg *prof, qk_interface_cfg *intf, qk_network_cfg *nw, uint32_t ltl);
int qk_avlan_attach_hdlr(qk_profile_cfg *prof, qk_interface_cfg *intf, qk_network_cfg *nw, uint32_t ltl);
int qk_avlan_copy_cfg_change(uint32_t oid_type, void *stored, void *scratch);
int qk_avlan_detach_hdlr(qk_profile_cfg *prof, qk_interface_cfg *intf, qk_network_cfg *nw, uint32_t ltl);
int qk_avxlan_attach_hdlr(qk_profile_cfg *prof, qk_interface_cfg *intf, qk_network_cfg *nw, uint32_t ltl);
int qk_avxlan_copy_cfg_change(uint32_t oid_type, void *stored, void *scratch);
int qk_avxlan_detach_hdlr(qk_profile_cfg *prof, qk_interface_cfg *intf, qk_network_cfg *nw, uint32_t ltl);
int qk_copy_access_vlan(uint32_t oid_type, qk_cfg_for_dp_t *dp, void *record);
int qk_copy_access_vxlan(uint32_t oid_type, qk_cfg_for_dp_t *dp, void *record);
int qk_copy_allowed_vlans(uint32_t oid_type, qk_cfg_for_dp_t *dp, void *record);
int qk_copy_encap_profile_cfg(uint32_t oid_type, qk_cfg_for_dp_t *dp, void *record);
int qk_copy_native_vlan(uint32_t oid_type, qk_cfg_for_dp_t *dp, void *record);
int qk_copy_pvlan_host_assoc(uint32_t oid_type, qk_cfg_for_dp_t *dp, void *record);
int qk_copy_pvlan_mapping(uint32_t oid_type, qk_cfg_for_dp_t *dp, void *record);
int qk_copy_pvlan_trunk_allowed_vlans(uint32_t oid_type, qk_cfg_for_dp_t *dp, void *record);
int qk_copy_pvlan_trunk_mapping(uint32_t oid_type, qk_cfg_for_dp_t *dp, void *record);
int qk_copy_pvlan_trunk_nvlan(uint32_t oid_type, qk_cfg_for_dp_t *dp, void *record);
int qk_encap_prof_attach_hdlr(qk_profile_cfg *prof, qk_interface_cfg *intf, qk_network_cfg *nw, uint32_t ltl);
int qk_encap_prof_copy_cfg_change(uint32_t oid_type, void *stored, void *scratch);
int qk_encap_prof_detach_hdlr(qk_profile_cfg *prof, qk_interface_cfg *intf, qk_network_cfg *nw, uint32_t ltl);
int qk_is_allowed_vlan_changed(uint32_t oid_type, void *stored, qk_cfg_holder *holder);
int qk_is_avlan_changed(uint32_t oid_type, void *stored, qk_cfg_holder *holder);
int qk_is_avlan_valid(qk_cfg_holder *holder);
int qk_is_avxlan_changed(uint32_t oid_type, void *stored, qk_cfg_holder *holder);
int qk_is_avxlan_valid(qk_cfg_holder *holder);
int qk_is_encap_prof_changed(uint32_t oid_type, void *stored, qk_cfg_holder *holder);
int qk_is_encap_prof_valid(qk_cfg_holder *holder);
int qk_is_nvlan_changed(uint32_t oid_type, void *stored, qk_cfg_holder *holder);
int qk_is_nvlan_valid(qk_cfg_holder *holder);
int qk_is_pvlan_trunk_allowed_vlans_changed(uint32_t oid_type, void *stored, qk_cfg_holder *holder);
int qk_is_pvlan_trunk_mapping_changed(uint32_t oid_type, void *stored, qk_cfg_holder *holder);
int qk_is_pvlan_trunk_nvlan_changed(uint32_t oid_type, void *stored, qk_cfg_holder *holder);
int qk_nvlan_attach_hdlr(qk_profile_cfg *prof, qk_interface_cfg *intf, qk_network_cfg *nw, uint32_t ltl);
int qk_nvlan_copy_cfg_change(uint32_t oid_type, void *stored, void *scratch);
int qk_nvlan_detach_hdlr(qk_profile_cfg *prof, qk_interface_cfg *intf, qk_network_cfg *nw, uint32_t ltl);
int qk_parse_network_config(const void *data, uint32_t len, cdm_od_op_t *op, qk_cfg_holder *holder);
int qk_parse_pvlan_config(const void *data, uint32_t len, cdm_od_op_t *op, qk_cfg_holder *holder);
int qk_parse_vlan_config(const void *data, uint32_t len, cdm_od_op_t *op, qk_cfg_holder *holder);
int qk_parse_vxlan_config(const void *data, uint32_t len, cdm_od_op_t *op, qk_cfg_holder *holder);
int qk_pvlan_host_assoc_attach_hdlr(qk_profile_cfg *prof, qk_interface_cfg *intf, qk_network_cfg *nw, uint32_t ltl);
int qk_pvlan_host_assoc_changed(uint32_t oid_type, void *stored, qk_cfg_holder *holder);
int qk_pvlan_host_assoc_copy_cfg_change(uint32_t oid_type, void *stored, void *scratch);
int qk_pvlan_host_assoc_detach_hdlr(qk_profile_cfg *prof, qk_interface_cfg *intf, qk_network_cfg *nw, uint32_t ltl);
int qk_pvlan_mapping_attach_hdlr(qk_profile_cfg *prof, qk_interface_cfg *intf, qk_network_cfg *nw, uint32_t ltl);
int qk_pvlan_mapping_changed(uint32_t oid_type, void *stored, qk_cfg_holder *holder);
int qk_pvlan_mapping_copy_cfg_change(uint32_t oid_type, void *stored, void *scratch);
int qk_pvlan_mapping_detach_hdlr(qk_profile_cfg *prof, qk_interface_cfg *intf, qk_network_cfg *nw, uint32_t ltl);
int qk_pvlan_trunk_allowed_vlans_attach_hdlr(qk_profile_cfg *prof, qk_interface_cfg *intf, qk_network_cfg *nw, uint32_t ltl);
int qk_pvlan_trunk_allowed_vlans_copy_cfg_change(uint32_t oid_type, void *stored, void *scratch);
int qk_pvlan_trunk_allowed_vlans_detach_hdlr(qk_profile_cfg *prof, qk_interface_cfg *intf, qk_network_cfg *nw, uint32_t ltl);
int qk_pvlan_trunk_mapping_attach_hdlr(qk_profile_cfg *prof, qk_interface_cfg *intf, qk_network_cfg *nw, uint32_t ltl);
int qk_pvlan_trunk_mapping_copy_cfg_change(uint32_t oid_type, void *stored, void *scratch);
int qk_pvlan_trunk_mapping_detach_hdlr(qk_profile_cfg *prof, qk_interface_cfg *intf, qk_network_cfg *nw, uint32_t ltl);
int qk_pvlan_trunk_nvlan_attach_hdlr(qk_profile_cfg *prof, qk_interface_cfg *intf, qk_network_cfg *nw, uint32_t ltl);
int qk_pvlan_trunk_nvlan_copy_cfg_change(uint32_t oid_type, void *stored, void *scratch);
int qk_pvlan_trunk_nvlan_detach_hdlr(qk_profile_cfg *prof, qk_interface_cfg *intf, qk_network_cfg *nw, uint32_t ltl);
int qk_vlan_cfg_delete(cdm_oid_t *oid);
int qk_vlan_mark_prof_intf_modified(cdm_oid_t *oid, qk_cfg_holder *holder);
int qk_vlan_process_prof_intf_delete(cdm_oid_t *oid);
int qk_vxlan_cfg_delete(cdm_oid_t *oid);
int qk_vxlan_mark_prof_intf_modified(cdm_oid_t *oid, qk_cfg_holder *holder);
int qk_vxlan_process_prof_intf_delete(cdm_oid_t *oid);
int qk_bd_remove_nw_ref(qk_network_cfg *nw);
// A profile drops its reference on its access VLAN.
int qkbd_remove_pp_ref(uint32_t pp_id, uint16_t vlan);
