// Configuration functions of the NetFlow agent that the configuration distribution
// agent's dispatch tables name: component parse functions, per-item
// functions and object-type functions (contracts in daemon/agents/cdm/qk_cdm_dispatch.h).
#pragma once
#include "agents/cdm/qk_cdm_dispatch.h"

// The delete functions take only the object's id, so whatever they remove has to be found from it.
// Since the dispatch tables name these functions, a changed signature has to be matched there.
int qk_nf_exp_cfg_delete(cdm_oid_t *oid);
int qk_nf_flow_rec_cfg_delete(cdm_oid_t *oid);
int qk_nf_mon_cfg_delete(cdm_oid_t *oid);
// Each mon_in function has a mon_out twin with the same parameter list, so both directions fit the
// same kind of table entry; change the two together.
int qk_nf_mon_in_cfg_change_check(uint32_t oid_type, void *stored, qk_cfg_holder *holder);
int qk_nf_mon_in_cfg_port_attach(qk_profile_cfg *prof, qk_interface_cfg *intf, qk_network_cfg *nw, uint32_t ltl);
int qk_nf_mon_in_cfg_port_detach(qk_profile_cfg *prof, qk_interface_cfg *intf, qk_network_cfg *nw, uint32_t ltl);
int qk_nf_mon_in_cfg_validation(qk_cfg_holder *holder);
// Both records are untyped pointers, so the compiler cannot catch a caller passing the wrong
// structure or swapping the two.
int qk_nf_mon_in_copy_cfg_change(uint32_t oid_type, void *stored, void *scratch);
int qk_nf_mon_in_copy_cfg_for_dp(uint32_t oid_type, qk_cfg_for_dp_t *dp, void *record);
int qk_nf_mon_mark_prof_intf_modified(cdm_oid_t *oid, qk_cfg_holder *holder);
int qk_nf_mon_out_cfg_change_check(uint32_t oid_type, void *stored, qk_cfg_holder *holder);
int qk_nf_mon_out_cfg_port_attach(qk_profile_cfg *prof, qk_interface_cfg *intf, qk_network_cfg *nw, uint32_t ltl);
int qk_nf_mon_out_cfg_port_detach(qk_profile_cfg *prof, qk_interface_cfg *intf, qk_network_cfg *nw, uint32_t ltl);
int qk_nf_mon_out_cfg_validation(qk_cfg_holder *holder);
int qk_nf_mon_out_copy_cfg_change(uint32_t oid_type, void *stored, void *scratch);
int qk_nf_mon_out_copy_cfg_for_dp(uint32_t oid_type, qk_cfg_for_dp_t *dp, void *record);
int qk_nf_mon_process_prof_intf_delete(cdm_oid_t *oid);
int qk_parse_nf_config(const void *data, uint32_t len, cdm_od_op_t *op, qk_cfg_holder *holder);
