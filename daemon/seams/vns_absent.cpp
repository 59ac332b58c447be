// The service-chaining agents until they are built: the configuration
// agent's parse functions refuse every blob, its item and object-type
// functions do nothing.
#include "agents/vns/vns_cfg.h"
#include "seams/dpa_seam.h"

// Each function here returns a constant or nothing, reads no argument and keeps no state, so they
// may be called in any order and any number of times. The configuration functions are also defined
// in vns_cfg_absent.cpp, and the start and stop of the SDP agent in vns_sdp_absent.cpp, so a
// program that links this file must leave those two out.
DPA_SEAM_ABSENT("service-chaining agents");

int qk_copy_org_cfg_for_dp(uint32_t, qk_cfg_for_dp_t *, void *) { return 0; }
int qk_copy_vsn_cfg_for_dp(uint32_t, qk_cfg_for_dp_t *, void *) { return 0; }
int qk_org_attach_hdlr(qk_profile_cfg *, qk_interface_cfg *, qk_network_cfg *, uint32_t) { return 0; }
int qk_org_changed(uint32_t, void *, qk_cfg_holder *) { return 0; }
int qk_org_copy_cfg_change(uint32_t, void *, void *) { return 0; }
int qk_org_detach_hdlr(qk_profile_cfg *, qk_interface_cfg *, qk_network_cfg *, uint32_t) { return 0; }
// Alone here in answering -1. It returns without touching the operation or the holder, so both
// stay as the caller passed them.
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

// Its start and stop: nothing to do.
int qk_vns_sdp_agent_init(void) { return 0; }
void qk_vns_sdp_agent_exit(void) {}
int qk_vns_agent_init(void) { return 0; }
void qk_vns_agent_exit(void) {}
