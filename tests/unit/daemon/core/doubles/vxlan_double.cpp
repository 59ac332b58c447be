// The VXLAN and LISP agents as the platform manager and the L2 agent call
// them: nothing runs.
#include "agents/qk_l2_agent.h"

void vxlan_cpm_online_notification(int) {}
void vxlan_cpm_attach_notification(uint32_t) {}
void vxlan_clear_mac_distribution_mode(void) {}
void vxlan_set_mac_distribution_mode(void) {}
int vxlan_is_module_connected(void) { return 1; }
int vxlan_is_native_vtep(uint32_t) { return 0; }
void vxlan_vtep_version_update(uint32_t, uint32_t, uint32_t) {}
void vxlan_vtep_ip_update(const void *) {}
void qk_lisp_agent_register_local_eids(void) {}
void qk_lisp_cleanup(void) {}
