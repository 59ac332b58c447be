// The service-zone agent and the RBACL policies and statistics of the
// security-group agent until they are built: no zones; RBACL objects are
// taken and kept nowhere, their deletes and the statistics requests do
// nothing.
#include "agents/ztg/qk_ztg.h"
#include "agents/ztg/qk_ztg_agent.h"
#include "agents/ztg/ztg_cfg.h"
#include "seams/dpa_seam.h"

DPA_SEAM_ABSENT("service-zone agent and RBACL policies");

void qk_vsim_cleanup(int) {}
int qk_vsim_agent_init(void) { return 0; }
void qk_vsim_agent_exit(void) {}

int qk_ztg_rbacl_cfg_delete(cdm_oid_t *) { return 0; }
int qk_ztg_rbacl_map_cfg_delete(cdm_oid_t *) { return 0; }
int qk_ztg_stats_enable_cfg_delete(cdm_oid_t *) { return 0; }
int qk_ztg_rbacl_stats_req_handler(qk_hzq_req_t *, uint32_t, void *, uint32_t) { return 0; }
int qk_ztg_rbacl_stats_clr_handler(qk_hzq_req_t *, uint32_t, void *, uint32_t) { return 0; }
int qkztgagent_stats_timer_hdl(void *) { return 0; }
int qk_ztg_rbacl_handler(cdm_od_op_t *, const void *, uint32_t) { return 0; }
int qk_ztg_rbacl_mapping_handler(cdm_od_op_t *, const void *, uint32_t) { return 0; }
