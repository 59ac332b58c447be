// The port attach table: an agent attaches a port by description (a port
// UUID, its class, MAC address, virtual-machine identity and profile alias);
// the data path picks a free LTL of the class, or updates the port already
// attached under that UUID, creates and brings up the port, keeps the record
// per LTL and announces the attach with notification 2. Detach is by the
// same UUID. Also the attach notification's sender.
#pragma once
#include <cstdint>

#include <hsw/qk_attach_notify.h>

uint32_t qk_attach_init(void);
uint32_t qk_attach_exit(void);
uint32_t fnv_32_str_a(const char *text, uint32_t start);
int qk_notify_port(uint32_t ltl, uint32_t event);
// Operations 763-768.
uint32_t qk_get_ltl_attach_data(uint32_t ltl, void *record);
uint32_t qk_get_attach_data(uint32_t key, void *record);
uint32_t qk_attach_port(uint32_t mode, void *record);
uint32_t qk_detach_port(uint32_t key, void *text, uint32_t *count);
uint32_t qk_set_attach_data(uint32_t key, void *record);
uint32_t qk_notify_attached_ports(uint32_t port_class, void *unused);

// Notification 2: the supervisor interface of the record's MAC learns (or,
// on a detach, forgets) its vEth number, the agent is told and the IP
// database sees the record: 0, or -1 without a record or when the send fails.
int qk_datapath_attach(qk_attach_notify_t *record);
