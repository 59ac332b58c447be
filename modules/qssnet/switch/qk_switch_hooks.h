// The table of host switch hooks handed to the host binding module, the
// switch-state hook, the async-event bracket, the receive hooks and the
// module-wide state they share with the module life cycle.
#pragma once
#include <cstdint>

#include <hsw/qvs_switch_hooks.h>

#include "platform/qk_platform_vmk.h"

// --- Module state (made by init_module, released by cleanup_module) ---------

extern vmk_ModuleID qssnetModId;
extern vmk_HeapID qssnet_default_heap;
extern vmk_LogComponent qssnetLog;
extern vmk_CharDev qssnetDevHandle;
// The switch UUID as the host gave it (at most 47 characters).
inline constexpr uint32_t QSSNET_SWITCH_UUID_LEN = 48;
extern char qssnet_switch_uuid[QSSNET_SWITCH_UUID_LEN];

// --- The hooks ------------------------------------------------------------------

extern qvs_switch_hooks_t qssnet_qvs_switch_hooks;

// Slot 1.
int32_t qvs_switch_state(uint32_t event, qvs_switchstate_t *record);
// Slot 12: the card's async event state, 1 while a host event is handled.
int32_t qssnet_async_event_hook(uint32_t state);
// Slots 7 and 8.
int32_t veth_recv(uint32_t port_id, vmk_PktHandle *pkt, uint32_t unused);
int32_t qvs_packet_list_receive(uint32_t port_id, vmk_PktList list, uint32_t unused);
// Slot 6.
int32_t qvs_portset_notify_up(qvs_machook_t *record);

// The port-event hooks of their own files (slots 3, 4, 5, 9, 10, 11, 13, 14).
// Until those files are linked, the defaults (neighbours/) answer as an empty
// slot would, except that the port-state hook accepts every event but a
// connect (so the switch with its control-device ports comes up).
int32_t qvs_netif_port_state_cb(uint32_t event, qvs_portstate_t *record);
int32_t qvs_port_data(uint32_t event, uint32_t port_id, void *data, uint32_t *length);
void qvs_link_change(qvs_linkchange_t *record);
void qvs_port_status(uint32_t port_id, uint32_t *admin_state, uint32_t *link_state);
int32_t qssnet_send_syslog(uint32_t severity, const char *tag, const char *message);
int32_t qvs_port_query_cb(uint32_t port_id, qk_port_query_t *query, uint32_t length);
int32_t qvs_zero_mac_received(uint32_t port_id);
int32_t qvs_non_zero_mac_received(uint32_t port_id);

// The source LTL of a host port: an uplink slot in use, else a virtual port
// or internal device; 0 when there is none.
uint32_t qk_platform_source_ltl(uint32_t port_id);
