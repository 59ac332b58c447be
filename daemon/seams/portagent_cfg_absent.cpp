// The port agent's profile and network arrival, port-channel attach records
// and OpFlex profile state until they are built: nothing is looked for,
// created or reset.
#include "agents/portagent_cfg.h"

void qk_qwpa_reset_ppid_download_state(qk_profile_cfg *) {}
void qk_find_and_add_ports_to_prof(qk_profile_cfg *) {}
void qk_find_and_add_ports_to_nw(qk_network_cfg *) {}
int qk_portagent_pc_attach_create(uint32_t) { return 0; }
void qk_portagent_pc_attach_delete(uint32_t) {}
void qk_free_ppid_entry_by_ppid(uint32_t) {}
