// The L2 agent's secure-MAC notifications.
#pragma once
#include <cstdint>

void qk_send_smac_new_learn_notify(void *entry, uint32_t node);
void qk_send_smac_aged_notify(void *entry, uint32_t node);

// Clean-ups of the private-VLAN, port-security and MAC-drop state (1: all).
void qk_pvlan_cleanup(int all);
void qk_psec_cleanup(int all);
void qk_drop_cleanup(int all);
// The VXLAN agent: whether a supervisor is online, a module attach (its flap
// count), and the MAC distribution mode.
void vxlan_cpm_online_notification(int online);
void vxlan_cpm_attach_notification(uint32_t flaps);
void vxlan_clear_mac_distribution_mode(void);
void vxlan_set_mac_distribution_mode(void);
// The LISP agent.
void qk_lisp_agent_register_local_eids(void);
void qk_lisp_cleanup(void);
// Debug entry points of the DPA command table.
// The LISP map-cache ageing timer restarted with that many seconds.
void qk_restart_lisp_timer(uint32_t seconds);
// 0; keeps the VXLAN retry interval in tenths of a second.
int vxlan_set_retry_timer_interval(uint32_t seconds);
void vxlan_dump_global_var(void);
void vxlan_dump_count(void);
