// The data-path agent interface: the call handler of the character device,
// notifications to the agent, attach records, port orchestration, and the
// link-state and syslog reports that go up. The only place its functions
// are declared.
#pragma once
#include <cstdint>

#include <hsw/qk_attach_notify.h>

// ---------------------------------------------------------------------------
// Start and stop
// ---------------------------------------------------------------------------

int qk_port_orch_init(void);
void qk_port_orch_exit(void);
int qk_attach_init(void);
void qk_attach_exit(void);
int qk_notify_init(void);
void qk_notify_exit(void);
int qk_port_notify_init(void);
void qk_port_notify_exit(void);
int qk_attach_notify_init(void);
void qk_attach_notify_exit(void);

// ---------------------------------------------------------------------------
// Calls and notifications
// ---------------------------------------------------------------------------

// The call handler of the character device (kind 2: the request lies in the
// caller's user space): the status that the ioctl returns.
uint32_t qk_handle_dpa_call(uint32_t address, uint32_t kind);
int qk_datapath_attach(qk_attach_notify_t *record);
int qk_dp_send_notify(uint32_t type, const void *data, uint32_t length);
void qk_dvs_status_changed(uint32_t up);
void qk_datapath_card_domain_id_changed(uint32_t domain);
void qk_datapath_link_state_update(uint32_t ltl, uint32_t duplex, uint32_t speed, uint32_t state);
void qk_datapath_syslog_print(uint32_t severity, const char *tag, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
