// Services of the other subsystems that the platform layer calls: the host
// binding module (trq), the packet pipeline and the port identity of the
// data path. qk_platform_neighbours.cpp gives weak defaults for each, which
// the owners' definitions replace.
#pragma once
#include <cstdint>

#include "vmk/vmk.h"

// ---------------------------------------------------------------------------
// Host binding module (trq)
// ---------------------------------------------------------------------------

// The lock domain every spin lock of the data path is created in.
extern vmk_LockDomainID qk_dp_lock_class;

// Lock-count hook around every take (+1) and release (-1) of a data-path spin
// lock.
void qvs_platform_incr_tql_lock_count(int32_t delta, const char *function, uint32_t line);

// CPU count counted at load; the current CPU's number.
uint32_t qvs_get_cpucnt(void);
void qvs_get_cpuid(uint32_t *cpu);

// Portset handle held by the current CPU: 1 none, 2 immutable, 3 mutable.
enum : uint32_t {
    QVS_HDL_NONE = 1,
    QVS_HDL_IMMUTABLE = 2,
    QVS_HDL_MUTABLE = 3,
};
uint32_t qvs_get_curr_cpu_hdl_type(void);
// Name of the portset this module serves; null before the switch exists.
const char *qvs_get_portset_id(void);
// Records that the current CPU holds a handle of that type for every port;
// clears those records.
void qvs_lock_all_ports(uint32_t handle_type);
void qvs_unlock_all_ports(void);

// Publishes the switch's status on this host (0 ok, 1 degraded, 2 down) with
// a text: 0 or a host failure.
VMK_ReturnStatus qvs_set_dvs_host_status(uint32_t state, const char *text);

// Queues function(argument) on the helper world "TRQ Helper" (at most 8192
// outstanding requests): 0 or -1.
int qvs_submit_helper_request(vmk_HelperRequestFunc function, void *argument, const char *caller);

// A portset handle of the host, taken for one port.
typedef void *qvs_pshandle_t;
// Kinds of qvs_acquire_pslock (the host's handle types).
enum : uint32_t {
    QVS_PSLOCK_IMMUTABLE = 1,
    QVS_PSLOCK_MUTABLE = 2,
};
// Acquires the host portset of the port (the host's acquire-by-port-id):
// its status, the handle written on success. qvs_release_pslock gives it back.
VMK_ReturnStatus qvs_acquire_pslock(uint32_t port_id, uint32_t kind, qvs_pshandle_t *handle);
VMK_ReturnStatus qvs_release_pslock(qvs_pshandle_t handle);

// The host's port filter on an uplink port, under a mutable handle of it:
// MAC-address class, one address, delivering to dest_port; applied when set
// is non-zero, else removed. A host status.
VMK_ReturnStatus qk_platform_port_mac_filter(qvs_pshandle_t handle, uint32_t uplink_port, uint32_t dest_port,
                                             const uint8_t *mac, uint32_t set);

// The host's update of a port's dispatch statistics with a received packet
// (its receive-side scaling): a host status.
VMK_ReturnStatus qk_platform_port_update_dispatch_stats(uint32_t port_id, vmk_PktHandle *pkt);

// Host port id of control device LTL 8..17, 0 for other LTLs.
uint32_t qvs_get_l2_device_portID(uint32_t ltl);

// Removes the first n bytes of the frame (into the headroom): 0 or -1.
int qk_strip_packet(vmk_PktHandle *pkt, uint32_t n);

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
