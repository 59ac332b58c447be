// The host switch hooks of switch/ (the receive hooks) and the module-wide
// state the hooks share with the module life cycle. The switch-state hook
// and the async-event bracket (slots 1 and 12) are switchstate/'s, the
// port-event hooks and the limit of virtual ports (slots 3-6, 9-11, 13-15)
// portev/'s.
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

// --- The hooks (the table of them is the module root's) ------------------------

// Slots 7 and 8.
int32_t veth_recv(uint32_t port_id, vmk_PktHandle *pkt, uint32_t unused);
int32_t qvs_packet_list_receive(uint32_t port_id, vmk_PktList list, uint32_t unused);
// The source LTL of a host port: an uplink slot in use, else a virtual port
// or internal device; 0 when there is none.
uint32_t qk_platform_source_ltl(uint32_t port_id);
