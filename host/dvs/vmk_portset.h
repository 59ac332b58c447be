// The host's distributed-switch framework as the kernel modules see it:
// portset classes, portsets (switch instances) and their handles, the ports
// of a portset with their host attributes, port output and input.
//
// A portset is held through a handle, immutable (shared) or mutable
// (exclusive). The host calls the operations of a portset with it held
// mutably, except packet dispatch, which runs with it held immutably, on any
// CPU, concurrently for different source ports and serialised per source
// port. A thread that holds a portset may acquire it again: an immutable
// acquisition nests under any hold, a mutable one under a mutable hold; a
// mutable acquisition under an immutable hold (a deadlock on a real host) is
// refused with VMK_BUSY and logged.
//
// Ports a module connects (vmk_PortsetConnectPort) have an output function
// that receives the frames the switch sends to them; host ports (uplinks,
// virtual NICs, the management port) are served by a port backend
// (host/netdev).
#pragma once
#include <cstdint>

#include <hsw/export.h>

#include "vmk/vmk_pktlist.h"
#include "vmk/vmk_types.h"

typedef struct vmk_PortsetInt vmk_Portset;

#define VMK_PORTSET_NAME_MAX 32    // with the terminator
#define VMK_PORT_CLIENT_NAME_MAX 64
#define VMK_DVPORT_ID_MAX 40
#define VMK_VM_UUID_MAX 256        // BIOS UUID text
#define VMK_VM_INSTANCE_UUID_MAX 48

// Handle kinds of the host's acquire calls.
enum vmk_PortsetHandleKind : uint32_t {
    VMK_PORTSET_HANDLE_IMMUTABLE = 1,
    VMK_PORTSET_HANDLE_MUTABLE = 2,
};

// Port update codes.
enum vmk_PortUpdateCode : uint32_t {
    VMK_PORT_UPDATE_LINK_CHANGE = 1,
    VMK_PORT_UPDATE_ETH_FRP = 2,
    VMK_PORT_UPDATE_VLAN = 3,
    VMK_PORT_UPDATE_VM_UUID = 5,
};

// Portset query codes.
enum : uint32_t {
    VMK_PORTSET_QUERY_UPLINK_POLICY = 0,
};

// Ethernet filter of a port.
#define VMK_ETH_FILTER_UNICAST_ADDR 0x1
#define VMK_ETH_FILTER_MULTICAST 0x2
#define VMK_ETH_FILTER_BROADCAST 0x4
#define VMK_ETH_FILTER_PROMISC 0x8
#define VMK_ETH_FILTER_MAX_MCAST 32
typedef struct vmk_EthFilter {
    uint32_t flags;
    uint8_t unicastAddr[6];
    uint16_t numMulticastAddresses;
    uint8_t multicastAddresses[VMK_ETH_FILTER_MAX_MCAST][6];
} vmk_EthFilter;
static_assert(sizeof(vmk_EthFilter) == 204);

// Frame-routing policy of a port: what its client asked for, and what the
// switch accepted.
typedef struct vmk_PortFRP {
    vmk_EthFilter requestedFilter;
    vmk_EthFilter outputFilter;
} vmk_PortFRP;

// Link status: state 0 down, 1 up; speed in Mb/s; duplex 1 half, 2 full,
// -1 automatic negotiation.
enum : int32_t {
    VMK_LINK_DUPLEX_AUTO = -1,
    VMK_LINK_DUPLEX_HALF = 1,
    VMK_LINK_DUPLEX_FULL = 2,
};
typedef struct vmk_LinkStatus {
    uint32_t state;
    uint32_t speed;
    int32_t duplex;
} vmk_LinkStatus;

// Uplink-policy query record (query 0), 1064 bytes: the host port in; the
// switch answers whether a static port channel backs it (policyFlags 1),
// and the names of the uplinks that do (at most uplinkRoom of them).
#define VMK_UPLINK_NAME_MAX 32
#define VMK_UPLINK_POLICY_MAX_UPLINKS 32
typedef struct vmk_PortsetQueryUplinkPolicy {
    vmk_SwitchPortID portID;
    uint32_t policyFlags;
    uint32_t numUplinks;
    char uplinkNames[VMK_UPLINK_POLICY_MAX_UPLINKS][VMK_UPLINK_NAME_MAX];
    uint32_t uplinkRoom;
    uint8_t reserved[24];
} vmk_PortsetQueryUplinkPolicy;
static_assert(sizeof(vmk_PortsetQueryUplinkPolicy) == 1064);

// Operations of a portset, in the host's record order.
typedef VMK_ReturnStatus (*vmk_PortsetFn)(vmk_Portset *ps);
typedef VMK_ReturnStatus (*vmk_PortsetDispatchFn)(vmk_Portset *ps, vmk_PktList list, vmk_SwitchPortID srcPort);
typedef VMK_ReturnStatus (*vmk_PortsetPortFn)(vmk_Portset *ps, vmk_SwitchPortID port);
typedef VMK_ReturnStatus (*vmk_PortsetPortUpdateFn)(vmk_Portset *ps, vmk_SwitchPortID port, uint32_t code,
                                                    void *data);
typedef VMK_ReturnStatus (*vmk_PortsetQueryFn)(vmk_Portset *ps, uint32_t queryCode, void *queryData);
typedef struct vmk_PortsetOps {
    uint32_t reserved;                  // 0
    vmk_PortsetFn destroy;
    vmk_PortsetDispatchFn dispatch;     // packet scheduling
    vmk_PortsetPortFn portConnect;
    vmk_PortsetPortFn portDisconnect;
    vmk_PortsetPortFn portEnable;
    vmk_PortsetPortFn portDisable;
    vmk_PortsetPortUpdateFn portUpdate;
    vmk_PortsetQueryFn query;
    vmk_PortsetPortFn portReserve;
    vmk_PortsetPortFn portUnreserve;
    void *unused;
} vmk_PortsetOps;

// The class initialisation operation, called when the host creates a
// portset of the class; it hands the host the portset's operations.
typedef VMK_ReturnStatus (*vmk_PortsetClassInitFn)(vmk_Portset *ps);

// Output function of a port connected by a module: the frames the switch
// sends to the port. The switch keeps the frames when it returns a failure;
// on success it releases them.
typedef VMK_ReturnStatus (*vmk_PortOutputFn)(void *clientData, vmk_PktList list);

// --- Classes ----------------------------------------------------------------

// VMK_EXISTS when the name is registered, VMK_BAD_PARAM for a bad name.
HSW_HOST_API VMK_ReturnStatus vmk_PortsetClassRegister(vmk_ModuleID module, const char *name,
                                                       vmk_PortsetClassInitFn init);
// VMK_BUSY while a portset of the class exists; VMK_NOT_FOUND when unknown.
HSW_HOST_API VMK_ReturnStatus vmk_PortsetClassUnregister(const char *name);

// --- Portsets (calls of the class's module) ---------------------------------

HSW_HOST_API const char *vmk_PortsetName(vmk_Portset *ps);
// Number of ports the host created the portset with.
HSW_HOST_API uint32_t vmk_PortsetSize(vmk_Portset *ps);
// Announces the switch's maximum port count; the host may refuse it
// (VMK_LIMIT_EXCEEDED).
HSW_HOST_API VMK_ReturnStatus vmk_PortsetSetMaxPorts(vmk_Portset *ps, uint32_t maxPorts);
// Hands the host the portset's operations (copied).
HSW_HOST_API VMK_ReturnStatus vmk_PortsetSetOps(vmk_Portset *ps, const vmk_PortsetOps *ops);
// Reserves the host's management port ("Management") on the portset.
HSW_HOST_API VMK_ReturnStatus vmk_PortsetReserveMgmtPort(vmk_Portset *ps);
HSW_HOST_API VMK_ReturnStatus vmk_PortsetGetMgmtPort(vmk_Portset *ps, vmk_SwitchPortID *port);
// Connects (reserve, connect, enable) a port of clientName with the unicast
// address mac to a portset held mutably. VMK_LIMIT_EXCEEDED when the
// portset is full; the status of a refusing operation otherwise.
HSW_HOST_API VMK_ReturnStatus vmk_PortsetConnectPort(vmk_Portset *ps, const char *clientName,
                                                     const uint8_t mac[6], vmk_PortOutputFn output,
                                                     void *clientData, vmk_SwitchPortID *port);
// Disconnects (disable, disconnect, unreserve) a port a module connected.
HSW_HOST_API VMK_ReturnStatus vmk_PortsetDisconnectPort(vmk_Portset *ps, vmk_SwitchPortID port);

// Acquires the portset that owns a port, or a portset by name.
HSW_HOST_API VMK_ReturnStatus vmk_PortsetAcquireByPortID(vmk_SwitchPortID port, uint32_t kind, vmk_Portset **ps);
HSW_HOST_API VMK_ReturnStatus vmk_PortsetAcquireByName(const char *name, uint32_t kind, vmk_Portset **ps);
HSW_HOST_API VMK_ReturnStatus vmk_PortsetRelease(vmk_Portset *ps);
// The kind this thread holds the portset with, 0 when it does not hold it.
HSW_HOST_API uint32_t vmk_PortsetHeldKind(vmk_Portset *ps);

// Packet-scheduler sampling and billing.
HSW_HOST_API vmk_Bool vmk_PortsetSchedSamplingActive(void);
HSW_HOST_API VMK_ReturnStatus vmk_PortsetSchedBillToPort(vmk_SwitchPortID port, uint32_t count);

// --- Ports ------------------------------------------------------------------

HSW_HOST_API VMK_ReturnStatus vmk_PortClientNameGet(vmk_SwitchPortID port, char *buf, uint32_t len);
HSW_HOST_API VMK_ReturnStatus vmk_PortIsUplink(vmk_SwitchPortID port, vmk_Bool *isUplink);
// The distributed-port ID text; VMK_NOT_FOUND when the port has none.
HSW_HOST_API VMK_ReturnStatus vmk_PortGetDVPortID(vmk_SwitchPortID port, char *buf, uint32_t len);
// The BIOS UUID of the VM the port belongs to; VMK_NOT_FOUND for no VM.
HSW_HOST_API VMK_ReturnStatus vmk_PortGetVMBiosUUID(vmk_SwitchPortID port, char *buf, uint32_t len);
// The VM's instance UUID; at most vmk_PortVMInstanceUUIDMaxLen() characters.
HSW_HOST_API VMK_ReturnStatus vmk_PortGetVMInstanceUUID(vmk_SwitchPortID port, char *buf, uint32_t len);
HSW_HOST_API uint32_t vmk_PortVMInstanceUUIDMaxLen(void);
// The virtual MAC of an uplink (the address of its NIC).
HSW_HOST_API VMK_ReturnStatus vmk_PortGetVirtualMAC(vmk_SwitchPortID port, uint8_t mac[6]);

HSW_HOST_API VMK_ReturnStatus vmk_PortQueryDevCap(vmk_SwitchPortID port, uint64_t *caps);
// Sets the capabilities; *inForce gets those in force.
HSW_HOST_API VMK_ReturnStatus vmk_PortUpdateDevCap(vmk_SwitchPortID port, uint64_t caps, uint64_t *inForce);

// Ports start blocked: no frames flow until the switch unblocks them.
HSW_HOST_API VMK_ReturnStatus vmk_PortUnblock(vmk_SwitchPortID port);
HSW_HOST_API VMK_ReturnStatus vmk_PortBlock(vmk_SwitchPortID port);

HSW_HOST_API VMK_ReturnStatus vmk_PortGetFRP(vmk_SwitchPortID port, vmk_PortFRP *frp);
// A port's client asks for a new unicast filter; the host tells the switch
// (port update, frame-routing policy). The caller holds the portset mutably.
HSW_HOST_API VMK_ReturnStatus vmk_PortUpdateEthFRP(vmk_SwitchPortID port, const vmk_EthFilter *filter);

// An uplink's link; a virtual NIC's reads its cable (state 0 while it is
// unplugged).
HSW_HOST_API VMK_ReturnStatus vmk_PortGetLinkStatus(vmk_SwitchPortID port, vmk_LinkStatus *status);
HSW_HOST_API VMK_ReturnStatus vmk_PortSetLinkStatus(vmk_SwitchPortID port, const vmk_LinkStatus *status);
// Link of a virtual NIC as its VM sees it.
HSW_HOST_API VMK_ReturnStatus vmk_PortLinkStatusSet(vmk_SwitchPortID port, vmk_Bool up);

HSW_HOST_API VMK_ReturnStatus vmk_PortSetMTU(vmk_SwitchPortID port, uint32_t mtu);
HSW_HOST_API VMK_ReturnStatus vmk_PortGetMTU(vmk_SwitchPortID port, uint32_t *mtu);
HSW_HOST_API VMK_ReturnStatus vmk_PortSetHeadroomLen(vmk_SwitchPortID port, uint32_t len);
HSW_HOST_API VMK_ReturnStatus vmk_PortGetHeadroomLen(vmk_SwitchPortID port, uint32_t *len);
// VLANs an uplink's NIC accepts: the host's VLAN bitmap, one bit per VLAN
// ID 0-4095.
typedef struct vmk_VLANBitmap {
    uint8_t bits[512];
} vmk_VLANBitmap;
static_assert(sizeof(vmk_VLANBitmap) == 512);
HSW_HOST_API void vmk_VLANBitmapInit(vmk_VLANBitmap *bitmap);
// VMK_BAD_PARAM above 4095.
HSW_HOST_API VMK_ReturnStatus vmk_VLANBitmapSet(vmk_VLANBitmap *bitmap, uint32_t vlan);
HSW_HOST_API VMK_ReturnStatus vmk_VLANBitmapClr(vmk_VLANBitmap *bitmap, uint32_t vlan);
HSW_HOST_API vmk_Bool vmk_VLANBitmapGet(const vmk_VLANBitmap *bitmap, uint32_t vlan);
HSW_HOST_API VMK_ReturnStatus vmk_PortUpdateVlan(vmk_SwitchPortID port, const vmk_VLANBitmap *bitmap);

// Port filters: a queue filter of an uplink's NIC that steers the frames it
// matches (one unicast or multicast address) to a destination port's queue.
// The caller holds the uplink's portset mutably. Frames are delivered as
// before; the filters only steer them.
enum : uint32_t {
    VMK_PORT_FILTER_CLASS_MAC_ONLY = 1,
};
#define VMK_PORT_FILTERS_MAX 64
typedef struct vmk_PortFilter {
    uint32_t filterClass;
    uint8_t mac[6];
    vmk_SwitchPortID destPort;
} vmk_PortFilter;
// VMK_EXISTS for a filter the uplink has; VMK_LIMIT_EXCEEDED when it has
// VMK_PORT_FILTERS_MAX; VMK_NOT_SUPPORTED for a port that is no uplink.
HSW_HOST_API VMK_ReturnStatus vmk_PortFilterApply(vmk_SwitchPortID uplink, const vmk_PortFilter *filter);
// VMK_NOT_FOUND for a filter the uplink does not have.
HSW_HOST_API VMK_ReturnStatus vmk_PortFilterRemove(vmk_SwitchPortID uplink, const vmk_PortFilter *filter);
// Feeds a received packet to the port's dispatch statistics (receive-side
// scaling).
HSW_HOST_API VMK_ReturnStatus vmk_PortUpdateDispatchStats(vmk_SwitchPortID port, vmk_PktHandle *pkt);

// Output is active while the port is enabled, unblocked and its link up.
HSW_HOST_API VMK_ReturnStatus vmk_PortIsOutputActive(vmk_SwitchPortID port, vmk_Bool *active);
// Sends the list out of the port. On success the list is empty; on failure
// the packets not sent stay in it.
HSW_HOST_API VMK_ReturnStatus vmk_PortOutput(vmk_SwitchPortID port, vmk_PktList list, vmk_Bool mayModify);
// Frames enter the switch as if received on the port; the caller holds the
// port's portset (immutably at least). On success the list is empty.
HSW_HOST_API VMK_ReturnStatus vmk_PortInput(vmk_SwitchPortID port, vmk_PktList list);
