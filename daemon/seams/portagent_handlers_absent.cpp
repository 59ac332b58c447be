// The port agent's handlers not built yet: the supervisor's requests and
// the data path's notifications that they serve are dropped; profiles,
// error-disable recovery and the OpFlex attach do nothing.
#include "portagent/qk_portagent.h"

// Supervisor requests.
int qk_port_attach_pending_get_info_req_handler(qk_hzq_req_t *, uint32_t, void *, uint32_t) { return 0; }
int qk_port_att_ack_handler(qk_hzq_req_t *, uint32_t, void *, uint32_t) { return 0; }
int qk_port_det_ack_handler(qk_hzq_req_t *, uint32_t, void *, uint32_t) { return 0; }
int qk_port_att_update_ack_handler(qk_hzq_req_t *, uint32_t, void *, uint32_t) { return 0; }
int qk_port_status_update_ack_handler(qk_hzq_req_t *, uint32_t, void *, uint32_t) { return 0; }

// Data-path notifications.
int process_errdis_status_update(void *) { return 0; }
int process_link_state_update(void *) { return 0; }
int qk_port_process_attach_notify(void *) { return 0; }
int qk_qwpa_port_process_attach_notify(void *) { return 0; }
int qk_process_attach_update(void *) { return 0; }
int qk_channel_config_notify(void *) { return 0; }

// Profiles, error-disable recovery and the OpFlex attach.
void qk_free_all_ppid_entries(void) {}
void qk_errdis_free_recover_list(void) {}
void qk_port_state_qwpa_transition(qk_attach_info *, uint8_t) {}
void qk_qwpa_release_xmit_slot(qk_attach_info *) {}
