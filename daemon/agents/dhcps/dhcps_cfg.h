// Configuration functions of the DHCP snooping agent that the configuration distribution
// agent's dispatch tables name: component parse functions, per-item
// functions and object-type functions (contracts in daemon/agents/cdm/qk_cdm_dispatch.h).
#pragma once
#include "agents/cdm/qk_cdm_dispatch.h"

int qk_dhcps_dai_rate_cfg_change_check(uint32_t oid_type, void *stored, qk_cfg_holder *holder);
int qk_dhcps_dai_rate_copy_cfg_change(uint32_t oid_type, void *stored, void *scratch);
int qk_dhcps_dai_rate_copy_cfg_for_dp(uint32_t oid_type, qk_cfg_for_dp_t *dp, void *record);
int qk_dhcps_dai_trust_cfg_change_check(uint32_t oid_type, void *stored, qk_cfg_holder *holder);
int qk_dhcps_dai_trust_copy_cfg_change(uint32_t oid_type, void *stored, void *scratch);
int qk_dhcps_dai_trust_copy_cfg_for_dp(uint32_t oid_type, qk_cfg_for_dp_t *dp, void *record);
int qk_dhcps_dhcp_rate_cfg_change_check(uint32_t oid_type, void *stored, qk_cfg_holder *holder);
int qk_dhcps_dhcp_rate_copy_cfg_change(uint32_t oid_type, void *stored, void *scratch);
int qk_dhcps_dhcp_rate_copy_cfg_for_dp(uint32_t oid_type, qk_cfg_for_dp_t *dp, void *record);
int qk_dhcps_dhcp_trust_cfg_change_check(uint32_t oid_type, void *stored, qk_cfg_holder *holder);
int qk_dhcps_dhcp_trust_copy_cfg_change(uint32_t oid_type, void *stored, void *scratch);
int qk_dhcps_dhcp_trust_copy_cfg_for_dp(uint32_t oid_type, qk_cfg_for_dp_t *dp, void *record);
int qk_dhcps_export_bt_cfg_change_check(uint32_t oid_type, void *stored, qk_cfg_holder *holder);
int qk_dhcps_export_bt_copy_cfg_change(uint32_t oid_type, void *stored, void *scratch);
int qk_dhcps_export_bt_copy_cfg_for_dp(uint32_t oid_type, qk_cfg_for_dp_t *dp, void *record);
int qk_dhcps_export_bt_port_detach(qk_profile_cfg *prof, qk_interface_cfg *intf, qk_network_cfg *nw, uint32_t ltl);
int qk_dhcps_ipsg_enable_cfg_change_check(uint32_t oid_type, void *stored, qk_cfg_holder *holder);
int qk_dhcps_ipsg_enable_copy_cfg_change(uint32_t oid_type, void *stored, void *scratch);
int qk_dhcps_ipsg_enable_copy_cfg_for_dp(uint32_t oid_type, qk_cfg_for_dp_t *dp, void *record);
int qk_dhcps_static_bt_delete(cdm_oid_t *oid);
int qk_parse_dhcps_config(const void *data, uint32_t len, cdm_od_op_t *op, qk_cfg_holder *holder);
// Each port item's attach, validation and detach: nothing to do (0); the
// item table does not name them.
int qk_dhcps_dhcp_trust_cfg_port_attach(qk_profile_cfg *prof, qk_interface_cfg *intf, qk_network_cfg *nw, uint32_t ltl);
int qk_dhcps_dhcp_trust_cfg_validation(qk_cfg_holder *holder);
int qk_dhcps_dhcp_trust_cfg_port_detach(qk_profile_cfg *prof, qk_interface_cfg *intf, qk_network_cfg *nw, uint32_t ltl);
int qk_dhcps_dhcp_rate_cfg_port_attach(qk_profile_cfg *prof, qk_interface_cfg *intf, qk_network_cfg *nw, uint32_t ltl);
int qk_dhcps_dhcp_rate_cfg_validation(qk_cfg_holder *holder);
int qk_dhcps_dhcp_rate_cfg_port_detach(qk_profile_cfg *prof, qk_interface_cfg *intf, qk_network_cfg *nw, uint32_t ltl);
int qk_dhcps_dai_trust_cfg_port_attach(qk_profile_cfg *prof, qk_interface_cfg *intf, qk_network_cfg *nw, uint32_t ltl);
int qk_dhcps_dai_trust_cfg_validation(qk_cfg_holder *holder);
int qk_dhcps_dai_trust_cfg_port_detach(qk_profile_cfg *prof, qk_interface_cfg *intf, qk_network_cfg *nw, uint32_t ltl);
int qk_dhcps_dai_rate_cfg_port_attach(qk_profile_cfg *prof, qk_interface_cfg *intf, qk_network_cfg *nw, uint32_t ltl);
int qk_dhcps_dai_rate_cfg_validation(qk_cfg_holder *holder);
int qk_dhcps_dai_rate_cfg_port_detach(qk_profile_cfg *prof, qk_interface_cfg *intf, qk_network_cfg *nw, uint32_t ltl);
int qk_dhcps_ipsg_enable_cfg_port_attach(qk_profile_cfg *prof, qk_interface_cfg *intf, qk_network_cfg *nw, uint32_t ltl);
int qk_dhcps_ipsg_enable_cfg_validation(qk_cfg_holder *holder);
int qk_dhcps_ipsg_enable_cfg_port_detach(qk_profile_cfg *prof, qk_interface_cfg *intf, qk_network_cfg *nw, uint32_t ltl);
