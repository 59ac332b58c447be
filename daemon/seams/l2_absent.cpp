// The VXLAN and LISP agents until they are built: nothing is sent,
// nothing to clean or register.
#include "agents/qk_l2_agent.h"

void vxlan_cpm_online_notification(int) {}
void vxlan_cpm_attach_notification(uint32_t) {}
void vxlan_clear_mac_distribution_mode(void) {}
void vxlan_set_mac_distribution_mode(void) {}
void qk_lisp_agent_register_local_eids(void) {}
void qk_lisp_cleanup(void) {}
