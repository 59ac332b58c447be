// What the OpFlex policy agent's start and channel handling call of its
// later parts: the domain definition, the configuration bitsets and the local
// VLAN table. Main thread only.
#pragma once
#include <cstdint>

// Forgets the domain definition (the controller sends it again).
void qk_qwpa_forget_domain_def(void);
int qk_qwpa_cfg_bm_init(void);
// The pool destroyed: its destroy result, or -1 without a pool.
int qk_qwpa_cfg_bm_exit(void);
void qk_qwpa_free_all_local_vlan_entries(void);
