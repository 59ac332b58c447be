// The L2 agent as its neighbours call it: its start and stop, the secure-MAC
// notifications and the clean-ups.
#pragma once
#include <cstdint>

void qk_send_smac_new_learn_notify(void *entry, uint32_t node);
void qk_send_smac_aged_notify(void *entry, uint32_t node);

// Clean-ups of the private-VLAN, port-security and MAC-drop state (1: all).
// The private-VLAN one answers the status that ended its walk of the valid
// ports (0 when skipped).
int qk_pvlan_cleanup(int all);
void qk_psec_cleanup(int all);
void qk_drop_cleanup(int all);
// The L2 agent's start (0 or non-zero) and stop.
int qk_l2_agent_init(void);
void qk_l2_agent_exit(void);
