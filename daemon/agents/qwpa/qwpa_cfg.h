// Configuration functions of the OpFlex agent that the configuration distribution
// agent's dispatch tables name: component parse functions, per-item
// functions and object-type functions (contracts in daemon/agents/cdm/qk_cdm_dispatch.h).
#pragma once
#include "agents/cdm/qk_cdm_dispatch.h"

int qk_copy_epp_sw_encap_cfg_change(uint32_t oid_type, void *stored, void *scratch);
int qk_copy_epp_sw_encap_for_dp(uint32_t oid_type, qk_cfg_for_dp_t *dp, void *record);
int qk_epp_sw_encap_detach_hdlr(qk_profile_cfg *prof, qk_interface_cfg *intf, qk_network_cfg *nw, uint32_t ltl);
int qk_is_epp_sw_encap_changed(uint32_t oid_type, void *stored, qk_cfg_holder *holder);
int qk_qwpa_config_parse(const void *data, uint32_t len, cdm_od_op_t *op, qk_cfg_holder *holder);
int qk_qwpa_config_parse_vlan(const void *data, uint32_t len, cdm_od_op_t *op, qk_cfg_holder *holder);
// The OpFlex agent's services of the OpFlex profile handling.
// Builds a profile's configuration from an endpoint policy: 0 or a status.
int qk_qwpa_create_vnic_prof_cfg(qk_profile_cfg *profile, void *epp);
// 1 for the profile of the policy controller's control vmknic.
int qk_qwpa_is_ctrl_vmk_pg(qk_profile_cfg *profile);
int qk_opflex_is_useg_enabled(void);
void qk_qwpa_remove_profile_from_pending_q(uint32_t pp_id);
int quill_moss_is_channel_active(void);
uint32_t qk_qwpa_get_xmit_slot_count(void);
