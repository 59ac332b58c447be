// Services of the other subsystems that the platform layer calls: the host
// binding module (trq, its exports in hsw/qvs_trq.h), the packet pipeline,
// port identity, and three host calls the stand-in's switch framework does
// not offer yet. qk_platform_neighbours.cpp gives weak defaults for the ones
// declared here, which their owners' definitions replace.
#pragma once
#include <cstdint>

#include <hsw/qvs_trq.h>

#include "dvs/vmk_portset.h"
#include "vmk/vmk.h"

// ---------------------------------------------------------------------------
// Host binding module: host status and port filters
// ---------------------------------------------------------------------------

// Publishes the switch's status on this host (0 ok, 1 degraded, 2 down) with
// a text: 0 or a host failure.
VMK_ReturnStatus qvs_set_dvs_host_status(uint32_t state, const char *text);

// The host's port filter on an uplink port, under a mutable handle of it:
// MAC-address class, one address, delivering to dest_port; applied when set
// is non-zero, else removed. A host status.
VMK_ReturnStatus qk_platform_port_mac_filter(vmk_Portset *handle, uint32_t uplink_port, uint32_t dest_port,
                                             const uint8_t *mac, uint32_t set);

// The host's update of a port's dispatch statistics with a received packet
// (its receive-side scaling): a host status.
VMK_ReturnStatus qk_platform_port_update_dispatch_stats(uint32_t port_id, vmk_PktHandle *pkt);

// ---------------------------------------------------------------------------
// Packet pipeline
// ---------------------------------------------------------------------------

// Increments the data path's assertion counter; the new count.
uint32_t qk_datapath_inc_assert_cnt(void);

// ---------------------------------------------------------------------------
// Port identity
// ---------------------------------------------------------------------------

// Host port id of an uplink LTL (18..49) or a virtual LTL; 0 when none.
uint32_t qk_phys_ltl_to_port_dev(uint32_t ltl);
uint32_t qk_veth_ltl_to_port_dev(uint32_t ltl);
