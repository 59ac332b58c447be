// The DHCP snooping agent until it is built: no bindings to export, no VLAN
// sets to write; its parse functions refuse every blob (the object is answered
// as not taken), its item and object-type functions do nothing.
#include "agents/dhcps/qk_dhcps_agent.h"
#include "agents/dhcps/dhcps_cfg.h"
#include "seams/dpa_seam.h"

DPA_SEAM_ABSENT("DHCP snooping agent");

// The DHCP snooping agent until it is built: no bindings to export.
int qk_dhcp_bt_bulk_export_handler(void) { return 0; }

// The configuration functions of the DHCP snooping agent until it is built: its parse
// functions refuse every blob (the object is answered as not taken), its item
// and object-type functions do nothing.
int qk_dhcps_dai_rate_cfg_change_check(uint32_t, void *, qk_cfg_holder *) { return 0; }
int qk_dhcps_dai_rate_copy_cfg_change(uint32_t, void *, void *) { return 0; }
int qk_dhcps_dai_rate_copy_cfg_for_dp(uint32_t, qk_cfg_for_dp_t *, void *) { return 0; }
int qk_dhcps_dai_trust_cfg_change_check(uint32_t, void *, qk_cfg_holder *) { return 0; }
int qk_dhcps_dai_trust_copy_cfg_change(uint32_t, void *, void *) { return 0; }
int qk_dhcps_dai_trust_copy_cfg_for_dp(uint32_t, qk_cfg_for_dp_t *, void *) { return 0; }
int qk_dhcps_dhcp_rate_cfg_change_check(uint32_t, void *, qk_cfg_holder *) { return 0; }
int qk_dhcps_dhcp_rate_copy_cfg_change(uint32_t, void *, void *) { return 0; }
int qk_dhcps_dhcp_rate_copy_cfg_for_dp(uint32_t, qk_cfg_for_dp_t *, void *) { return 0; }
int qk_dhcps_dhcp_trust_cfg_change_check(uint32_t, void *, qk_cfg_holder *) { return 0; }
int qk_dhcps_dhcp_trust_copy_cfg_change(uint32_t, void *, void *) { return 0; }
int qk_dhcps_dhcp_trust_copy_cfg_for_dp(uint32_t, qk_cfg_for_dp_t *, void *) { return 0; }
int qk_dhcps_export_bt_cfg_change_check(uint32_t, void *, qk_cfg_holder *) { return 0; }
int qk_dhcps_export_bt_copy_cfg_change(uint32_t, void *, void *) { return 0; }
int qk_dhcps_export_bt_copy_cfg_for_dp(uint32_t, qk_cfg_for_dp_t *, void *) { return 0; }
int qk_dhcps_export_bt_port_detach(qk_profile_cfg *, qk_interface_cfg *, qk_network_cfg *, uint32_t) { return 0; }
int qk_dhcps_ipsg_enable_cfg_change_check(uint32_t, void *, qk_cfg_holder *) { return 0; }
int qk_dhcps_ipsg_enable_copy_cfg_change(uint32_t, void *, void *) { return 0; }
int qk_dhcps_ipsg_enable_copy_cfg_for_dp(uint32_t, qk_cfg_for_dp_t *, void *) { return 0; }
int qk_dhcps_static_bt_delete(cdm_oid_t *) { return 0; }
int qk_parse_dhcps_config(const void *, uint32_t, cdm_od_op_t *, qk_cfg_holder *) { return -1; }

// DHCP snooping's VLAN sets until it is built: none to write.
void qk_dhcps_set_vlan_cfg(void) {}

// Its start and stop: nothing to do.
int qk_dhcps_agent_init(void) { return 0; }
void qk_dhcps_agent_exit(void) {}
