// Configuration functions of the access-list agent that the configuration
// distribution agent's dispatch tables name: component parse functions, per-item
// functions and object-type functions (contracts in daemon/agents/cdm/qk_cdm_dispatch.h).
#pragma once
#include "agents/cdm/qk_cdm_dispatch.h"

// Declares the access-list entry points by family, where the members of a family share one
// signature so that they can fill the same kind of table slot. The parse functions take raw bytes
// and a holder, the change tests compare a stored record with a holder, and the copy functions
// write to a stored record, a scratch record or a data-path record. The detach handlers take the
// profile, interface and network configuration with a port number. The IPv4, IPv6 and MAC families
// have separate in and out functions, while the error-disable family has no direction.
int qk_acl_cfg_delete(cdm_oid_t *oid);
int qk_acl_mark_prof_intf_modified(cdm_oid_t *oid, qk_cfg_holder *holder);
int qk_acl_process_prof_intf_delete(cdm_oid_t *oid);
int qk_copy_err_disable_acl(uint32_t oid_type, qk_cfg_for_dp_t *dp, void *record);
int qk_copy_ipacl_in(uint32_t oid_type, qk_cfg_for_dp_t *dp, void *record);
int qk_copy_ipacl_out(uint32_t oid_type, qk_cfg_for_dp_t *dp, void *record);
int qk_copy_ipv6acl_in(uint32_t oid_type, qk_cfg_for_dp_t *dp, void *record);
int qk_copy_ipv6acl_out(uint32_t oid_type, qk_cfg_for_dp_t *dp, void *record);
int qk_copy_macacl_in(uint32_t oid_type, qk_cfg_for_dp_t *dp, void *record);
int qk_copy_macacl_out(uint32_t oid_type, qk_cfg_for_dp_t *dp, void *record);
int qk_err_disable_acl_copy_cfg_change(uint32_t oid_type, void *stored, void *scratch);
int qk_err_disable_acl_detach_hdlr(qk_profile_cfg *prof, qk_interface_cfg *intf, qk_network_cfg *nw, uint32_t ltl);
int qk_ipacl_copy_cfg_in_change(uint32_t oid_type, void *stored, void *scratch);
int qk_ipacl_copy_cfg_out_change(uint32_t oid_type, void *stored, void *scratch);
int qk_ipacl_in_detach_hdlr(qk_profile_cfg *prof, qk_interface_cfg *intf, qk_network_cfg *nw, uint32_t ltl);
int qk_ipacl_out_detach_hdlr(qk_profile_cfg *prof, qk_interface_cfg *intf, qk_network_cfg *nw, uint32_t ltl);
int qk_ipv6acl_copy_cfg_in_change(uint32_t oid_type, void *stored, void *scratch);
int qk_ipv6acl_copy_cfg_out_change(uint32_t oid_type, void *stored, void *scratch);
int qk_ipv6acl_in_detach_hdlr(qk_profile_cfg *prof, qk_interface_cfg *intf, qk_network_cfg *nw, uint32_t ltl);
int qk_ipv6acl_out_detach_hdlr(qk_profile_cfg *prof, qk_interface_cfg *intf, qk_network_cfg *nw, uint32_t ltl);
int qk_is_acl_valid(qk_cfg_holder *holder);
int qk_is_err_disable_acl_changed(uint32_t oid_type, void *stored, qk_cfg_holder *holder);
int qk_is_err_disable_acl_valid(qk_cfg_holder *holder);
int qk_is_ipacl_in_changed(uint32_t oid_type, void *stored, qk_cfg_holder *holder);
int qk_is_ipacl_out_changed(uint32_t oid_type, void *stored, qk_cfg_holder *holder);
int qk_is_ipv6acl_in_changed(uint32_t oid_type, void *stored, qk_cfg_holder *holder);
int qk_is_ipv6acl_out_changed(uint32_t oid_type, void *stored, qk_cfg_holder *holder);
int qk_is_macacl_in_changed(uint32_t oid_type, void *stored, qk_cfg_holder *holder);
int qk_is_macacl_out_changed(uint32_t oid_type, void *stored, qk_cfg_holder *holder);
int qk_macacl_copy_cfg_in_change(uint32_t oid_type, void *stored, void *scratch);
int qk_macacl_copy_cfg_out_change(uint32_t oid_type, void *stored, void *scratch);
int qk_macacl_in_detach_hdlr(qk_profile_cfg *prof, qk_interface_cfg *intf, qk_network_cfg *nw, uint32_t ltl);
int qk_macacl_out_detach_hdlr(qk_profile_cfg *prof, qk_interface_cfg *intf, qk_network_cfg *nw, uint32_t ltl);
// The ACL component of a profile or interface object (the item it carries
// set in the holder): 0, or 1.
int qk_parse_prof_intf_acl_cfg(const void *data, uint32_t len, cdm_oid_t *oid, qk_cfg_holder *holder);
// Entry point for a whole object: it picks the decoder from the object's type and hands profiles
// and interfaces on to qk_parse_prof_intf_acl_cfg. A delete only marks the holder, and the removal
// itself is done by qk_acl_cfg_delete. Failures come back as 1, -1 or CDM_ERR_INVALID_ARG
// depending on the path, so test for non-zero and not for one value.
int qk_parse_acl_config(const void *data, uint32_t len, cdm_od_op_t *op, qk_cfg_holder *holder);
