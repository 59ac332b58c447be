// The configuration functions of the service-chaining agent until it is built: its parse
// functions refuse every blob (the object is answered as not taken), its item
// and object-type functions do nothing.
#include "agents/vns/vns_cfg.h"

int qk_copy_org_cfg_for_dp(uint32_t, qk_cfg_for_dp_t *, void *) { return 0; }
int qk_copy_vsn_cfg_for_dp(uint32_t, qk_cfg_for_dp_t *, void *) { return 0; }
int qk_org_attach_hdlr(qk_profile_cfg *, qk_interface_cfg *, qk_network_cfg *, uint32_t) { return 0; }
int qk_org_changed(uint32_t, void *, qk_cfg_holder *) { return 0; }
int qk_org_copy_cfg_change(uint32_t, void *, void *) { return 0; }
int qk_org_detach_hdlr(qk_profile_cfg *, qk_interface_cfg *, qk_network_cfg *, uint32_t) { return 0; }
int qk_parse_vns_agent_config(const void *, uint32_t, cdm_od_op_t *, qk_cfg_holder *) { return -1; }
int qk_pp_svcpath_map_delete(cdm_oid_t *) { return 0; }
int qk_pp_svcpath_map_mark_prof_modified(cdm_oid_t *, qk_cfg_holder *) { return 0; }
int qk_svcpath_delete(cdm_oid_t *) { return 0; }
int qk_svcpath_mark_prof_modified(cdm_oid_t *, qk_cfg_holder *) { return 0; }
int qk_vsn_attach_hdlr(qk_profile_cfg *, qk_interface_cfg *, qk_network_cfg *, uint32_t) { return 0; }
int qk_vsn_changed(uint32_t, void *, qk_cfg_holder *) { return 0; }
int qk_vsn_copy_cfg_change(uint32_t, void *, void *) { return 0; }
int qk_vsn_delete(cdm_oid_t *) { return 0; }
int qk_vsn_detach_hdlr(qk_profile_cfg *, qk_interface_cfg *, qk_network_cfg *, uint32_t) { return 0; }
