// The host's distributed-switch user-world library: port events and host
// facts the daemon asks of the host. Port events come from the host's
// control socket (hswhost "events"); the descriptor DVSEvent_Register gives
// is readable while an event is pending.
#pragma once
#include <cstdint>

struct DVSEvent_Msg;
typedef DVSEvent_Msg *DVSEvent_MsgHandle;

// 0 and the descriptor, or -1 with *fd -1 (no host control socket).
int DVSEvent_Register(int *fd);
int DVSEvent_Unregister(int fd);
// 0 and one message (freed with DVSEvent_Free), or -1.
int DVSEvent_GetMsg(int fd, DVSEvent_MsgHandle *msg);
int DVSEvent_Type(DVSEvent_MsgHandle msg);
// The port's id as decimal text.
const char *DVSEvent_PortId(DVSEvent_MsgHandle msg);
// The 16 bytes of the switch UUID.
const uint8_t *DVSEvent_DvsUUID(DVSEvent_MsgHandle msg);
// No further data on this host: null.
const void *DVSEvent_Data(DVSEvent_MsgHandle msg);
void DVSEvent_Free(DVSEvent_MsgHandle msg);

// 0 and the IPv4 address (network order) of a host virtual NIC, an
// interface of this name in the caller's network namespace; -1 when it has
// none.
int DVSMisc_GetVmknicIpv4Addr(const char *nic, uint32_t *addr);
