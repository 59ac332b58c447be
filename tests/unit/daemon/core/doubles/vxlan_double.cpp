// The VXLAN and LISP agents as the platform manager and the L2 agent call
// them: nothing runs.
#include "agents/lisp/qk_lisp.h"
#include "agents/vxlan/qk_vxlan_agent.h"

void vxlan_cpm_online_notification(int) {}
void vxlan_cpm_attach_notification(uint32_t) {}
int vxlan_clear_mac_distribution_mode(void) { return 0; }
int vxlan_set_mac_distribution_mode(void) { return 0; }
int vxlan_is_module_connected(void) { return 1; }
int vxlan_is_native_vtep(uint32_t) { return 0; }
void vxlan_vtep_version_update(uint32_t, uint32_t, uint32_t) {}
void vxlan_vtep_ip_update(const void *) {}
int qk_lisp_agent_register_local_eids(void) { return 0; }
int qk_lisp_cleanup(void) { return 0; }
// The services the bridge-domain agent's segments call: no version nodes,
// no MAC-distribution timer.
qk_vxlan_version_node *vxlan_version_node_lookup(uint32_t) { return nullptr; }
int vxlan_add_bd_version_table(uint32_t) { return 0; }
void vxlan_remove_bd_version_table(uint32_t) {}
int vxlan_bd_feature_change(uint32_t, uint32_t, uint32_t) { return 0; }
void vxlan_reset_macbd_version_node(uint32_t) {}
void vxlan_mark_delete_macs(uint32_t) {}
int is_macdistr_timers_running(void) { return 0; }
int vxlan_start_macdistr_timers(void) { return 0; }
void vxlan_delete_bd_macs(uint32_t) {}
