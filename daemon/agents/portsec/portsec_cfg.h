// Configuration functions of the port-security agent that the configuration distribution
// agent's dispatch tables name: component parse functions, per-item
// functions and object-type functions (contracts in daemon/agents/cdm/qk_cdm_dispatch.h).
#pragma once
#include "agents/cdm/qk_cdm_dispatch.h"

int qk_copy_port_sec_aging_time_cfg(uint32_t oid_type, qk_cfg_for_dp_t *dp, void *record);
int qk_copy_port_sec_aging_time_cfg_change(uint32_t oid_type, void *stored, void *scratch);
int qk_copy_port_sec_aging_type_cfg(uint32_t oid_type, qk_cfg_for_dp_t *dp, void *record);
int qk_copy_port_sec_aging_type_cfg_change(uint32_t oid_type, void *stored, void *scratch);
int qk_copy_port_sec_en_dis_cfg(uint32_t oid_type, qk_cfg_for_dp_t *dp, void *record);
int qk_copy_port_sec_en_dis_cfg_change(uint32_t oid_type, void *stored, void *scratch);
int qk_copy_port_sec_max_sec_addr_cfg_change(uint32_t oid_type, void *stored, void *scratch);
int qk_copy_port_sec_static_mac_addr_cfg(uint32_t oid_type, qk_cfg_for_dp_t *dp, void *record);
int qk_copy_port_sec_static_mac_addr_cfg_change(uint32_t oid_type, void *stored, void *scratch);
int qk_copy_port_sec_sticky_mac_cfg_change(uint32_t oid_type, void *stored, void *scratch);
int qk_copy_port_sec_viol_mode_cfg_change(uint32_t oid_type, void *stored, void *scratch);
int qk_parse_port_sec_config(const void *data, uint32_t len, cdm_od_op_t *op, qk_cfg_holder *holder);
int qk_port_sec_aging_time_cfg_change(uint32_t oid_type, void *stored, qk_cfg_holder *holder);
int qk_port_sec_aging_type_cfg_change(uint32_t oid_type, void *stored, qk_cfg_holder *holder);
int qk_port_sec_att_hdlr(qk_profile_cfg *prof, qk_interface_cfg *intf, qk_network_cfg *nw, uint32_t ltl);
int qk_port_sec_det_hdlr(qk_profile_cfg *prof, qk_interface_cfg *intf, qk_network_cfg *nw, uint32_t ltl);
int qk_port_sec_en_dis_cfg_change(uint32_t oid_type, void *stored, qk_cfg_holder *holder);
int qk_port_sec_max_sec_addr_cfg_change(uint32_t oid_type, void *stored, qk_cfg_holder *holder);
int qk_port_sec_static_mac_addr_cfg_change(uint32_t oid_type, void *stored, qk_cfg_holder *holder);
int qk_port_sec_sticky_mac_cfg_change(uint32_t oid_type, void *stored, qk_cfg_holder *holder);
int qk_port_sec_viol_mode_cfg_change(uint32_t oid_type, void *stored, qk_cfg_holder *holder);
int qk_port_sec_handle_int_cfg_change(uint32_t ltl);
// The end of a configuration update: an enable whose download did not
// follow (a profile without ports) no longer counts as in progress.
void qk_port_sec_cfg_update_done(void);
// A virtual port came up or went down.
void qk_port_sec_handle_port_up(uint32_t ltl, uint32_t if_index);
void qk_port_sec_handle_port_down(uint32_t ltl);
