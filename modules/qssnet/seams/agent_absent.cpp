// Stand-in for agent/'s notifications, attach table and port orchestration until they are built: delete these definitions when they land.
// Answers as the data path does without them: no notification goes up,
// nothing is attached.
#include "agent/qk_dpa_ops.h"

uint32_t qk_port_orch_init(void)
{
    return 0;
}
void qk_port_orch_exit(void) {}
uint32_t qk_attach_init(void)
{
    return 0;
}
uint32_t qk_attach_exit(void)
{
    return 0;
}
uint32_t qk_notify_init(void)
{
    return 0;
}
uint32_t qk_notify_exit(void)
{
    return 0;
}
uint32_t qk_port_notify_init(void)
{
    return 0;
}
void qk_port_notify_exit(void) {}
uint32_t qk_attach_notify_init(void)
{
    return 0;
}
void qk_attach_notify_exit(void) {}

int qk_datapath_attach(qk_attach_notify_t *)
{
    return -1;
}

int qk_dp_send_notify(uint32_t, const void *, uint32_t)
{
    return -1;
}

void qk_dvs_status_changed(uint32_t) {}
void qk_datapath_card_domain_id_changed(uint32_t) {}
void qk_datapath_link_state_update(uint32_t, uint32_t, uint32_t, uint32_t) {}
void qk_datapath_syslog_print(uint32_t, const char *, const char *, ...) {}
