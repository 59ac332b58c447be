// Distributed-switch properties as the kernel modules see them: opaque
// values under string keys, kept by the host per switch (portset scope:
// switch-wide and host-wide values) and per port (port scope, per DV port).
//
// A module registers a key with a table of handlers. The host calls them
// with the portset held mutably, on a CPU, with the registering module
// current:
//   - the management plane sets a value: the set handler; the value is kept
//     only when the handler accepts it (VMK_OK);
//   - the host delivers what it keeps: portset values when the key is
//     registered, port values after the port connected (the values its
//     switch seeded or found in the port's local cache at connect) and when
//     a port key is registered for ports already connected;
//   - after the switch reports a change of a port (vmk_PortNotifyChange),
//     the host polls every port key of the port and reads and keeps the
//     values the switch reports present.
// Values are durable (one file per key under the host root, replaced
// atomically), except those of keys whose name holds ".volatile.", which
// live in memory only.
#pragma once
#include <cstdint>

#include <hsw/export.h>

#include "dvs/vmk_portset.h"
#include "vmk/vmk_types.h"

typedef struct vmk_VDSClientInt *vmk_VDSClientHandle;
#define VMK_VDS_CLIENT_INVALID ((vmk_VDSClientHandle) nullptr)

// Largest value the host keeps.
#define VMK_VDS_PROP_VALUE_MAX (1024u * 1024u)
// Longest key (with the terminator).
#define VMK_VDS_PROP_KEY_MAX 128

// Portset-scope handlers, in the host's order: set, volatile state, clear.
typedef VMK_ReturnStatus (*vmk_VDSPortsetPropSetFn)(vmk_Portset *ps, const char *key, const void *value,
                                                    uint32_t length, uint32_t flags);
typedef void (*vmk_VDSPortsetPropStateFn)(const char *psName, void *unused, int32_t *state);
typedef VMK_ReturnStatus (*vmk_VDSPortsetPropClearFn)(vmk_Portset *ps, const char *key);
typedef struct vmk_VDSPortsetPropOps {
    vmk_VDSPortsetPropSetFn set;
    vmk_VDSPortsetPropStateFn volatileState;
    vmk_VDSPortsetPropClearFn clear;
} vmk_VDSPortsetPropOps;

// Port-scope handlers, in the host's order: set, get, poll. A poll answers
// VMK_TRUE (with the size) when the port has a value.
typedef VMK_ReturnStatus (*vmk_VDSPortPropSetFn)(void *cookie, vmk_SwitchPortID port, const char *key,
                                                 const void *value, uint32_t length, uint32_t flags);
typedef VMK_ReturnStatus (*vmk_VDSPortPropGetFn)(void *cookie, vmk_SwitchPortID port, const char *key,
                                                 void *value, uint32_t length, uint32_t flags);
typedef vmk_Bool (*vmk_VDSPortPropPollFn)(void *cookie, vmk_SwitchPortID port, const char *key,
                                          uint32_t *size);
typedef struct vmk_VDSPortPropOps {
    vmk_VDSPortPropSetFn set;
    vmk_VDSPortPropGetFn get;
    vmk_VDSPortPropPollFn poll;
} vmk_VDSPortPropOps;

// Flags of a set: the value is one the host kept (delivered at registration
// or connect) rather than a new one from the management plane.
#define VMK_VDS_PROP_FLAG_RESTORED 0x1u

// Registers a key of the portset named psName (the tables are copied).
// VMK_EXISTS when the key is registered for the portset, VMK_NOT_FOUND for
// no such portset, VMK_BAD_PARAM for a bad argument.
HSW_HOST_API VMK_ReturnStatus vmk_VDSClientPortsetRegister(vmk_VDSClientHandle *handle, const char *psName,
                                                           const char *key, const vmk_VDSPortsetPropOps *ops,
                                                           vmk_Bool isVolatile);
HSW_HOST_API VMK_ReturnStatus vmk_VDSClientPortRegister(vmk_VDSClientHandle *handle, const char *psName,
                                                        const char *key, const vmk_VDSPortPropOps *ops);
// No handler of the key runs any more once these return (a call in progress
// on another thread is waited for).
HSW_HOST_API VMK_ReturnStatus vmk_VDSClientPortsetUnregister(vmk_VDSClientHandle handle);
HSW_HOST_API VMK_ReturnStatus vmk_VDSClientPortUnregister(vmk_VDSClientHandle handle);

// The value of a port's key. *length: in the room of buf, out the length
// the host reports. A value that fits is copied zero-padded to the room and
// reported with the room's length; a longer one is not copied and reported
// with its own length. VMK_NOT_FOUND when the port has no value.
HSW_HOST_API VMK_ReturnStatus vmk_VDSPortDataGet(vmk_SwitchPortID port, const char *key, void *buf,
                                                 uint32_t *length);
HSW_HOST_API VMK_ReturnStatus vmk_VDSPortDataSet(vmk_SwitchPortID port, const char *key, const void *data,
                                                 uint32_t length);
// The host's local cache of a port's data (the same values): a get copies
// min(room, length) bytes and reports the value's length. Every key looked
// up or set here while the port connects is delivered to the key's set
// handler once the port's connect is over.
HSW_HOST_API VMK_ReturnStatus vmk_VDSLocalCachePortDataGet(vmk_SwitchPortID port, const char *key, void *buf,
                                                           uint32_t *length);
HSW_HOST_API VMK_ReturnStatus vmk_VDSLocalCachePortDataSet(vmk_SwitchPortID port, const char *key,
                                                           const void *data, uint32_t length);
// A host property of the switch named psName. *valueLength gets the stored
// length; the value is copied only when it fits bufLength.
HSW_HOST_API VMK_ReturnStatus vmk_VDSHostPropLookup(const char *psName, const char *key, void *buf,
                                                    uint32_t bufLength, uint32_t *valueLength);
HSW_HOST_API VMK_ReturnStatus vmk_VDSHostPropSet(const char *psName, const char *key, const void *data,
                                                 uint32_t length);

// The switch's status on this host (0 ok, 1 degraded, 2 down) with a text.
HSW_HOST_API VMK_ReturnStatus vmk_VDSHostStatusSet(const char *psName, uint32_t status, const char *text);
// The distributed switch's identifier (its UUID), into buf of len bytes.
HSW_HOST_API VMK_ReturnStatus vmk_PortsetLookupVDSID(vmk_Portset *ps, char *buf, uint32_t len);

// Change notifications of the switch; the caller holds the portset mutably.
#define VMK_PORT_CHANGE_PROPERTY 4
HSW_HOST_API VMK_ReturnStatus vmk_PortNotifyChange(vmk_SwitchPortID port, uint32_t kind);
HSW_HOST_API VMK_ReturnStatus vmk_PortsetNotifyChange(vmk_Portset *ps, uint32_t kind, uint32_t arg);
