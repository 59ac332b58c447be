// The VXLAN and LISP agents until they are built: nothing is sent,
// nothing to clean or register.
#include "agents/qk_l2_agent.h"

void vxlan_cpm_online_notification(int) {}
void vxlan_cpm_attach_notification(uint32_t) {}
void vxlan_clear_mac_distribution_mode(void) {}
void vxlan_set_mac_distribution_mode(void) {}
// Without the VXLAN agent nothing holds the module's connection state: remote
// VTEP updates are taken; no address is the host's own.
int vxlan_is_module_connected(void) { return 1; }
int vxlan_is_native_vtep(uint32_t) { return 0; }
void vxlan_vtep_version_update(uint32_t, uint32_t, uint32_t) {}
void vxlan_vtep_ip_update(const void *) {}
void qk_lisp_agent_register_local_eids(void) {}
void qk_lisp_cleanup(void) {}
