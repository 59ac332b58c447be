// The port agent's supervisor side until it is built: nothing to tell the
// supervisor, nothing held for a supervisor that goes away.
#include "agents/qk_port_agent.h"

int qk_vmotion_event_notify(uint32_t, uint32_t, uint32_t, const char *, uint32_t) { return 0; }
void qk_portagent_cpm_disconnected(const uint8_t *) {}
void qk_update_cpm_att_info_switchover(const uint8_t *, const uint8_t *) {}
int qk_send_attach_pending_notify(void *, uint32_t) { return -1; }
int qk_send_detach_pending_notify(void *, uint32_t) { return -1; }
int qk_send_vmotion_event_notify(uint32_t, uint32_t, uint8_t, const char *, uint8_t, uint32_t) { return -1; }
void qk_portagent_cpm_connected(uint32_t, uint32_t, uint32_t, uint32_t) {}
void qk_port_start_vdp_on_eligible_veths(void) {}
void qk_vdp_restart_on_eligible_vlans(const void *) {}
int qk_vtracker_fabric_view_veth_info_get(void *) { return 0; }
