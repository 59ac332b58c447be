// Configuration functions of the port agent that the configuration distribution
// agent's dispatch tables name: component parse functions, per-item
// functions and object-type functions (contracts in daemon/agents/cdm/qk_cdm_dispatch.h).
#pragma once
#include "agents/cdm/qk_cdm_dispatch.h"
#include "qk_port_agent.h"

int qk_auto_mac_learn_cfg_change(uint32_t oid_type, void *stored, qk_cfg_holder *holder);
int qk_bpdu_cfg_change(uint32_t oid_type, void *stored, qk_cfg_holder *holder);
int qk_capability_cfg_change(uint32_t oid_type, void *stored, qk_cfg_holder *holder);
int qk_capability_detach_hdlr(qk_profile_cfg *prof, qk_interface_cfg *intf, qk_network_cfg *nw, uint32_t ltl);
int qk_copy_admin_state(uint32_t oid_type, qk_cfg_for_dp_t *dp, void *record);
int qk_copy_admin_state_cfg_change(uint32_t oid_type, void *stored, void *scratch);
int qk_copy_auto_mac_learn_cfg(uint32_t oid_type, qk_cfg_for_dp_t *dp, void *record);
int qk_copy_auto_mac_learn_cfg_change(uint32_t oid_type, void *stored, void *scratch);
int qk_copy_bpdu_cfg(uint32_t oid_type, qk_cfg_for_dp_t *dp, void *record);
int qk_copy_bpdu_cfg_change(uint32_t oid_type, void *stored, void *scratch);
int qk_copy_capability_cfg(uint32_t oid_type, qk_cfg_for_dp_t *dp, void *record);
int qk_copy_capability_cfg_change(uint32_t oid_type, void *stored, void *scratch);
int qk_copy_ctrl_pinning_cfg_change(uint32_t oid_type, void *stored, void *scratch);
int qk_copy_ctrl_pinning_cfg_for_dp(uint32_t oid_type, qk_cfg_for_dp_t *dp, void *record);
int qk_copy_disable_loop_detect_cfg(uint32_t oid_type, qk_cfg_for_dp_t *dp, void *record);
int qk_copy_disable_loop_detect_cfg_change(uint32_t oid_type, void *stored, void *scratch);
int qk_copy_ip_addr_cfg(uint32_t oid_type, qk_cfg_for_dp_t *dp, void *record);
int qk_copy_ip_addr_cfg_change(uint32_t oid_type, void *stored, void *scratch);
int qk_copy_pinning_cfg(uint32_t oid_type, qk_cfg_for_dp_t *dp, void *record);
int qk_copy_pinning_cfg_change(uint32_t oid_type, void *stored, void *scratch);
int qk_copy_pkt_pinning_cfg_change(uint32_t oid_type, void *stored, void *scratch);
int qk_copy_pkt_pinning_cfg_for_dp(uint32_t oid_type, qk_cfg_for_dp_t *dp, void *record);
int qk_copy_port_duplex_cfg_change(uint32_t oid_type, void *stored, void *scratch);
int qk_copy_port_duplex_for_dp(uint32_t oid_type, qk_cfg_for_dp_t *dp, void *record);
int qk_copy_port_mode(uint32_t oid_type, qk_cfg_for_dp_t *dp, void *record);
int qk_copy_port_mode_cfg_change(uint32_t oid_type, void *stored, void *scratch);
int qk_copy_port_mtu(uint32_t oid_type, qk_cfg_for_dp_t *dp, void *record);
int qk_copy_port_mtu_cfg_change(uint32_t oid_type, void *stored, void *scratch);
int qk_copy_port_speed_cfg_change(uint32_t oid_type, void *stored, void *scratch);
int qk_copy_port_speed_for_dp(uint32_t oid_type, qk_cfg_for_dp_t *dp, void *record);
int qk_copy_port_storm_bcast_cfg_change(uint32_t oid_type, void *stored, void *scratch);
int qk_copy_port_storm_bcast_for_dp(uint32_t oid_type, qk_cfg_for_dp_t *dp, void *record);
int qk_copy_port_storm_mcast_cfg_change(uint32_t oid_type, void *stored, void *scratch);
int qk_copy_port_storm_mcast_for_dp(uint32_t oid_type, qk_cfg_for_dp_t *dp, void *record);
int qk_copy_port_storm_ucast_cfg_change(uint32_t oid_type, void *stored, void *scratch);
int qk_copy_port_storm_ucast_for_dp(uint32_t oid_type, qk_cfg_for_dp_t *dp, void *record);
int qk_copy_uufb_cfg(uint32_t oid_type, qk_cfg_for_dp_t *dp, void *record);
int qk_copy_uufb_cfg_change(uint32_t oid_type, void *stored, void *scratch);
int qk_ctrl_pinning_cfg_change(uint32_t oid_type, void *stored, qk_cfg_holder *holder);
int qk_disable_loop_detect_cfg_change(uint32_t oid_type, void *stored, qk_cfg_holder *holder);
int qk_ip_addr_cfg_change(uint32_t oid_type, void *stored, qk_cfg_holder *holder);
int qk_is_admin_state_changed(uint32_t oid_type, void *stored, qk_cfg_holder *holder);
int qk_is_port_duplex_changed(uint32_t oid_type, void *stored, qk_cfg_holder *holder);
int qk_is_port_mode_changed(uint32_t oid_type, void *stored, qk_cfg_holder *holder);
int qk_is_port_mtu_changed(uint32_t oid_type, void *stored, qk_cfg_holder *holder);
int qk_is_port_speed_changed(uint32_t oid_type, void *stored, qk_cfg_holder *holder);
int qk_is_port_storm_bcast_changed(uint32_t oid_type, void *stored, qk_cfg_holder *holder);
int qk_is_port_storm_mcast_changed(uint32_t oid_type, void *stored, qk_cfg_holder *holder);
int qk_is_port_storm_ucast_changed(uint32_t oid_type, void *stored, qk_cfg_holder *holder);
int qk_is_port_trunk_dynamic_changed(uint32_t oid_type, void *stored, qk_cfg_holder *holder);
int qk_parse_cdm_config(const void *data, uint32_t len, cdm_od_op_t *op, qk_cfg_holder *holder);
int qk_parse_ethpm_config(const void *data, uint32_t len, cdm_od_op_t *op, qk_cfg_holder *holder);
int qk_parse_hsw_mgr_config(const void *data, uint32_t len, cdm_od_op_t *op, qk_cfg_holder *holder);
int qk_parse_vim_config(const void *data, uint32_t len, cdm_od_op_t *op, qk_cfg_holder *holder);
int qk_pinning_cfg_change(uint32_t oid_type, void *stored, qk_cfg_holder *holder);
int qk_pkt_pinning_cfg_change(uint32_t oid_type, void *stored, qk_cfg_holder *holder);
int qk_port_attach_trunk_dynamic_cfg(qk_profile_cfg *prof, qk_interface_cfg *intf, qk_network_cfg *nw, uint32_t ltl);
int qk_port_copy_trunk_dynamic_cfg_change(uint32_t oid_type, void *stored, void *scratch);
int qk_port_copy_trunk_dynamic_cfg_for_dp(uint32_t oid_type, qk_cfg_for_dp_t *dp, void *record);
int qk_port_ctrl_pinning_detach_hdlr(qk_profile_cfg *prof, qk_interface_cfg *intf, qk_network_cfg *nw, uint32_t ltl);
int qk_port_pkt_pinning_detach_hdlr(qk_profile_cfg *prof, qk_interface_cfg *intf, qk_network_cfg *nw, uint32_t ltl);
int qk_uufb_cfg_change(uint32_t oid_type, void *stored, qk_cfg_holder *holder);
int qk_vim_cfg_delete(cdm_oid_t *oid);
int qk_attach_veth(uint32_t lveth_if_index, uint32_t veth_if_index);
int is_auto_config_purge_enabled(void);
int qk_print_capability_flags(uint32_t flags);
void qk_qwpa_reset_ppid_download_state(qk_profile_cfg *profile);
// Port-agent services of the configuration download and apply.
// Looks for local ports of a profile or network and brings them up.
int qk_find_and_add_ports_to_prof(qk_profile_cfg *profile);
int qk_find_and_add_ports_to_nw(qk_network_cfg *nw);
// Reports each port of an apply answer (operation 790) to the supervisor.
void qk_portagent_port_status_update(void *answer);
// The attach record of a port-channel interface: created (0 or an error), ended.
int qk_portagent_pc_attach_create(uint32_t pc_if_index);
void qk_portagent_pc_attach_delete(uint32_t pc_if_index);
