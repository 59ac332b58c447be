// The port agent's handlers not built yet: the data path's notifications
// that they serve are dropped; profiles and the OpFlex attach do nothing.
#include "portagent/qk_portagent.h"

// Data-path notifications.
int process_link_state_update(void *) { return 0; }
int qk_qwpa_port_process_attach_notify(void *) { return 0; }

// Profiles and the OpFlex attach.
void qk_free_all_ppid_entries(void) {}
void qk_port_state_qwpa_transition(qk_attach_info *, uint8_t) {}
void qk_qwpa_release_xmit_slot(qk_attach_info *) {}
