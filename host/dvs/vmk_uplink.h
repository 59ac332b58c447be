// Uplinks of the host as the kernel modules see them, beyond the port calls
// of vmk_portset.h: the uplink behind a port, its reset, its capabilities
// and requested features, the host's VXLAN UDP ports, and resource pools
// (which this host does not offer).
//
// Capabilities and features of the stand-in's uplinks: a NIC behind the
// port backends offers no hardware capability and no uplink feature unless a
// test or the host's configuration gives it some (dvs_uplink_set_*).
#pragma once
#include <cstdint>

#include <hsw/export.h>

#include "dvs/vmk_portset.h"
#include "vmk/vmk_pkt.h"
#include "vmk/vmk_types.h"

typedef struct vmk_UplinkInt *vmk_Uplink;

// Device capability bits.
#define VMK_PORT_CAP_ENCAP_OFFLOAD 0x1000000ull
// Uplink capability numbers.
#define VMK_UPLINK_CAP_ENCAP_OFFLOAD 25
// Uplink features.
#define VMK_UPLINK_FEATURE_RSS 4u

// The uplink behind a port; VMK_NOT_FOUND for a port that is no uplink.
HSW_HOST_API VMK_ReturnStatus vmk_PortGetUplink(vmk_SwitchPortID port, vmk_Uplink *uplink);
HSW_HOST_API VMK_ReturnStatus vmk_UplinkReset(vmk_Uplink uplink);
HSW_HOST_API VMK_ReturnStatus vmk_UplinkCapIsEnabled(vmk_Uplink uplink, uint32_t cap, vmk_Bool *enabled);
// The capabilities the port's hardware supports (vmk_PortQueryDevCap gives
// those in force).
HSW_HOST_API VMK_ReturnStatus vmk_PortQueryHwCap(vmk_SwitchPortID port, uint64_t *caps);
// Features the switch asks of an uplink: a request replaces the earlier one;
// the get answers the requested features the uplink supports.
HSW_HOST_API VMK_ReturnStatus vmk_PortRequestUplinkFeature(vmk_SwitchPortID port, uint32_t features);
HSW_HOST_API VMK_ReturnStatus vmk_PortGetUplinkFeature(vmk_SwitchPortID port, uint32_t *features);
HSW_HOST_API VMK_ReturnStatus vmk_PortClearUplinkFeature(vmk_SwitchPortID port);

// UDP ports the host's NICs treat as VXLAN, in network byte order: a
// primary one (4789 at start) and a list of at most
// VMK_VXLAN_CONFIGURED_PORTS_MAX (holding 4789 at start).
#define VMK_VXLAN_CONFIGURED_PORTS_MAX 8
HSW_HOST_API VMK_ReturnStatus vmk_VXLANConfiguredPortGetPrimary(uint16_t *port);
HSW_HOST_API VMK_ReturnStatus vmk_VXLANConfiguredPortSetPrimary(uint16_t port);
// *count: in the room of ports, out the number listed; VMK_LIMIT_EXCEEDED
// (nothing listed) when the room is too small.
HSW_HOST_API VMK_ReturnStatus vmk_VXLANConfiguredPortGetAll(uint16_t *ports, uint32_t *count);
// VMK_EXISTS when listed, VMK_LIMIT_EXCEEDED when the list is full.
HSW_HOST_API VMK_ReturnStatus vmk_VXLANConfiguredPortAdd(uint16_t port);
// VMK_NOT_FOUND when not listed.
HSW_HOST_API VMK_ReturnStatus vmk_VXLANConfiguredPortRemove(uint16_t port);

// Resource pools (host-scheduled queues): up to 64 pools, each with a tag a
// packet carries (0: none); a port's pool configuration gives the pool a
// share (bandwidth, percent of the port's speed) and a queue length.
typedef uint64_t vmk_PortsetResPoolID;
typedef struct vmk_PortsetResPoolCfg {
    uint32_t bandwidth;
    uint32_t limit;
    uint32_t reservation;
    uint8_t shares;
    uint32_t queueLength;
} vmk_PortsetResPoolCfg;
typedef struct vmk_PortsetResPoolStats {
    uint64_t pktsIn;
    uint64_t bytesIn;
    uint64_t pktsOut;
    uint64_t bytesOut;
    uint64_t pktsDropped;
    uint64_t bytesDropped;
} vmk_PortsetResPoolStats;
static_assert(sizeof(vmk_PortsetResPoolStats) == 48);
HSW_HOST_API VMK_ReturnStatus vmk_PortsetAddResPool(const char *psName, const char *poolName,
                                                    vmk_PortsetResPoolID *id);
HSW_HOST_API VMK_ReturnStatus vmk_PortsetRemoveResPool(const char *psName, vmk_PortsetResPoolID id);
HSW_HOST_API VMK_ReturnStatus vmk_PortsetPortActivateResPoolsSched(vmk_SwitchPortID port);
HSW_HOST_API VMK_ReturnStatus vmk_PortsetPortApplyResPoolCfg(vmk_SwitchPortID port, vmk_PortsetResPoolID id,
                                                             const vmk_PortsetResPoolCfg *cfg);
HSW_HOST_API VMK_ReturnStatus vmk_PortsetPortRemoveResPoolCfg(vmk_SwitchPortID port, vmk_PortsetResPoolID id);
HSW_HOST_API VMK_ReturnStatus vmk_PortsetPortGetResPoolStats(vmk_SwitchPortID port, vmk_PortsetResPoolID id,
                                                             vmk_PortsetResPoolStats *stats);
HSW_HOST_API VMK_ReturnStatus vmk_PortsetGetResPoolTag(const char *psName, vmk_PortsetResPoolID id,
                                                       uint16_t *tag);
HSW_HOST_API VMK_ReturnStatus vmk_PortsetPutResPoolTag(const char *psName, uint16_t tag);
HSW_HOST_API VMK_ReturnStatus vmk_PktResPoolTagSet(vmk_PktHandle *pkt, uint16_t tag);
HSW_HOST_API uint16_t vmk_PktResPoolTagGet(vmk_PktHandle *pkt);

// --- Host side and tests --------------------------------------------------------

HSW_HOST_API VMK_ReturnStatus dvs_uplink_set_hw_caps(vmk_SwitchPortID port, uint64_t caps);
HSW_HOST_API VMK_ReturnStatus dvs_uplink_set_cap_enabled(vmk_SwitchPortID port, uint32_t cap, vmk_Bool on);
HSW_HOST_API VMK_ReturnStatus dvs_uplink_set_features_supported(vmk_SwitchPortID port, uint32_t features);
// A NIC that offloads VXLAN (segmentation and checksums behind the VXLAN
// header): the hardware capability and uplink capability 25 together.
HSW_HOST_API VMK_ReturnStatus dvs_uplink_set_vxlan_offload(vmk_SwitchPortID port, vmk_Bool on);
// Requested uplink features and resets so far.
HSW_HOST_API uint32_t dvs_uplink_requested_features(vmk_SwitchPortID port);
HSW_HOST_API uint32_t dvs_uplink_reset_count(vmk_SwitchPortID port);
// Back to 4789 alone.
HSW_HOST_API void dvs_vxlan_ports_reset(void);
