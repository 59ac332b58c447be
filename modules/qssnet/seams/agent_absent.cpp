// Stand-in for agent/ until the agent-call interface is built: delete this file when it lands.
// Answers as the data path does without an agent interface: every call is
// refused, no notification goes up, nothing is attached.
#include "agent/qk_agent.h"

#include "vmk/vmk_status.h"

int qk_port_orch_init(void)
{
    return 0;
}
void qk_port_orch_exit(void) {}
int qk_attach_init(void)
{
    return 0;
}
void qk_attach_exit(void) {}
int qk_notify_init(void)
{
    return 0;
}
void qk_notify_exit(void) {}
int qk_port_notify_init(void)
{
    return 0;
}
void qk_port_notify_exit(void) {}
int qk_attach_notify_init(void)
{
    return 0;
}
void qk_attach_notify_exit(void) {}

uint32_t qk_handle_dpa_call(uint32_t, uint32_t)
{
    return VMK_NOT_SUPPORTED;
}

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
