// The agents not built yet: each starts and stops with nothing to do. An
// agent's own file replaces its two lines here.
#include "core/dpa_agents.h"

int qk_acl_agent_init(void) { return 0; }
void qk_acl_agent_exit(void) {}
int qk_acllog_agent_init(void) { return 0; }
void qk_acllog_agent_exit(void) {}
int qk_qos_agent_init(void) { return 0; }
void qk_qos_agent_exit(void) {}
int qk_nf_agent_init(void) { return 0; }
void qk_nf_agent_exit(void) {}
int qk_syslog_agent_init(void) { return 0; }
void qk_syslog_agent_exit(void) {}
int qk_dhcps_agent_init(void) { return 0; }
void qk_dhcps_agent_exit(void) {}
int qk_vsim_agent_init(void) { return 0; }
void qk_vsim_agent_exit(void) {}
int qk_ipdb_agent_init(void) { return 0; }
void qk_ipdb_agent_exit(void) {}
int qk_vns_sdp_agent_init(void) { return 0; }
void qk_vns_sdp_agent_exit(void) {}
int qk_ztg_agent_init(void) { return 0; }
void qk_ztg_agent_exit(void) {}
int qk_vns_agent_init(void) { return 0; }
void qk_vns_agent_exit(void) {}
int qk_port_sec_agent_init(void) { return 0; }
void qk_port_sec_agent_exit(void) {}
int qk_qwpa_agent_init(void) { return 0; }
void qk_qwpa_agent_exit(void) {}
