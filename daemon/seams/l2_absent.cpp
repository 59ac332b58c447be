// The L2, VXLAN and LISP agents until they are built: nothing is sent,
// nothing to clean or register.
#include "agents/qk_l2_agent.h"

void qk_send_smac_new_learn_notify(void *, uint32_t) {}
void qk_send_smac_aged_notify(void *, uint32_t) {}
void qk_pvlan_cleanup(int) {}
void qk_psec_cleanup(int) {}
void qk_drop_cleanup(int) {}
void vxlan_cpm_online_notification(int) {}
void vxlan_cpm_attach_notification(uint32_t) {}
void vxlan_clear_mac_distribution_mode(void) {}
void vxlan_set_mac_distribution_mode(void) {}
void qk_lisp_agent_register_local_eids(void) {}
void qk_lisp_cleanup(void) {}
