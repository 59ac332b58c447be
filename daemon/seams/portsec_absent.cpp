// The port-security agent until it is built: no secure MACs; its parse
// functions refuse every blob, its item and object-type functions do nothing.
#include "agents/portsec/portsec_cfg.h"
#include "agents/portsec/qk_port_sec_agent.h"
#include "seams/dpa_seam.h"

DPA_SEAM_ABSENT("port-security agent");

// The configuration functions of the port-security agent until it is built: its parse
// functions refuse every blob (the object is answered as not taken), its item
// and object-type functions do nothing.
int qk_copy_port_sec_aging_time_cfg(uint32_t, qk_cfg_for_dp_t *, void *) { return 0; }
int qk_copy_port_sec_aging_time_cfg_change(uint32_t, void *, void *) { return 0; }
int qk_copy_port_sec_aging_type_cfg(uint32_t, qk_cfg_for_dp_t *, void *) { return 0; }
int qk_copy_port_sec_aging_type_cfg_change(uint32_t, void *, void *) { return 0; }
int qk_copy_port_sec_en_dis_cfg(uint32_t, qk_cfg_for_dp_t *, void *) { return 0; }
int qk_copy_port_sec_en_dis_cfg_change(uint32_t, void *, void *) { return 0; }
int qk_copy_port_sec_max_sec_addr_cfg_change(uint32_t, void *, void *) { return 0; }
int qk_copy_port_sec_static_mac_addr_cfg(uint32_t, qk_cfg_for_dp_t *, void *) { return 0; }
int qk_copy_port_sec_static_mac_addr_cfg_change(uint32_t, void *, void *) { return 0; }
int qk_copy_port_sec_sticky_mac_cfg_change(uint32_t, void *, void *) { return 0; }
int qk_copy_port_sec_viol_mode_cfg_change(uint32_t, void *, void *) { return 0; }
int qk_parse_port_sec_config(const void *, uint32_t, cdm_od_op_t *, qk_cfg_holder *) { return -1; }
int qk_port_sec_aging_time_cfg_change(uint32_t, void *, qk_cfg_holder *) { return 0; }
int qk_port_sec_aging_type_cfg_change(uint32_t, void *, qk_cfg_holder *) { return 0; }
int qk_port_sec_att_hdlr(qk_profile_cfg *, qk_interface_cfg *, qk_network_cfg *, uint32_t) { return 0; }
int qk_port_sec_det_hdlr(qk_profile_cfg *, qk_interface_cfg *, qk_network_cfg *, uint32_t) { return 0; }
int qk_port_sec_en_dis_cfg_change(uint32_t, void *, qk_cfg_holder *) { return 0; }
int qk_port_sec_max_sec_addr_cfg_change(uint32_t, void *, qk_cfg_holder *) { return 0; }
int qk_port_sec_static_mac_addr_cfg_change(uint32_t, void *, qk_cfg_holder *) { return 0; }
int qk_port_sec_sticky_mac_cfg_change(uint32_t, void *, qk_cfg_holder *) { return 0; }
int qk_port_sec_viol_mode_cfg_change(uint32_t, void *, qk_cfg_holder *) { return 0; }
int qk_port_sec_handle_int_cfg_change(uint32_t) { return 0; }
void qk_port_sec_handle_port_up(uint32_t, uint32_t) {}
void qk_port_sec_handle_port_down(uint32_t) {}

// Port security's per-VLAN state until it is built: no secure MACs.
void qk_port_sec_handle_vlan_up(uint32_t) {}
int qk_port_sec_handle_vlan_down(uint32_t) { return 0; }

// Its start and stop: nothing to do.
int qk_port_sec_agent_init(void) { return 0; }
void qk_port_sec_agent_exit(void) {}
