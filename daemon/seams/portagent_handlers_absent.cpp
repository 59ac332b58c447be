// The port agent's handlers not built yet: the data path's notifications
// that they serve are dropped; error-disable recovery and the profile change
// do nothing.
#include "portagent/qk_portagent.h"

// Data-path notifications.
int process_errdis_status_update(void *) { return 0; }
int process_link_state_update(void *) { return 0; }
int qk_channel_config_notify(void *) { return 0; }

// Error-disable recovery and the profile change.
void qk_errdis_free_recover_list(void) {}
void qk_remove_from_errdis_recover_list(uint32_t, uint8_t, int) {}
void qk_port_process_profile_change(qk_attach_info *, uint32_t) {}
