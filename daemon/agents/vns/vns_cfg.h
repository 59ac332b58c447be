// Configuration functions of the service-chaining agent that the configuration distribution
// agent's dispatch tables name: component parse functions, per-item
// functions and object-type functions (contracts in daemon/agents/cdm/qk_cdm_dispatch.h).
#pragma once
#include "agents/cdm/qk_cdm_dispatch.h"

int qk_copy_org_cfg_for_dp(uint32_t oid_type, qk_cfg_for_dp_t *dp, void *record);
int qk_copy_vsn_cfg_for_dp(uint32_t oid_type, qk_cfg_for_dp_t *dp, void *record);
int qk_org_attach_hdlr(qk_profile_cfg *prof, qk_interface_cfg *intf, qk_network_cfg *nw, uint32_t ltl);
int qk_org_changed(uint32_t oid_type, void *stored, qk_cfg_holder *holder);
int qk_org_copy_cfg_change(uint32_t oid_type, void *stored, void *scratch);
int qk_org_detach_hdlr(qk_profile_cfg *prof, qk_interface_cfg *intf, qk_network_cfg *nw, uint32_t ltl);
int qk_parse_vns_agent_config(const void *data, uint32_t len, cdm_od_op_t *op, qk_cfg_holder *holder);
int qk_pp_svcpath_map_delete(cdm_oid_t *oid);
int qk_pp_svcpath_map_mark_prof_modified(cdm_oid_t *oid, qk_cfg_holder *holder);
int qk_svcpath_delete(cdm_oid_t *oid);
int qk_svcpath_mark_prof_modified(cdm_oid_t *oid, qk_cfg_holder *holder);
int qk_vsn_attach_hdlr(qk_profile_cfg *prof, qk_interface_cfg *intf, qk_network_cfg *nw, uint32_t ltl);
int qk_vsn_changed(uint32_t oid_type, void *stored, qk_cfg_holder *holder);
int qk_vsn_copy_cfg_change(uint32_t oid_type, void *stored, void *scratch);
int qk_vsn_delete(cdm_oid_t *oid);
int qk_vsn_detach_hdlr(qk_profile_cfg *prof, qk_interface_cfg *intf, qk_network_cfg *nw, uint32_t ltl);
