// Internals of the distributed-switch framework, shared by its sources.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "dvs/dvs.h"
#include "dvs/vmk_portset.h"

struct hsw_netdev;

// Resource pools: ids 1..64, pool id n tagging its frames n + 7 (the tags
// up to 7 are the host's traffic kinds); a frame of a pool leaves with
// socket priority major 1 (the HTB's handle) and the pool id as minor.
inline constexpr uint32_t DVS_RESPOOL_TAGS = 64;
inline constexpr uint32_t DVS_RESPOOL_TAG_BASE = DVS_TRAFFIC_MGMT;
inline constexpr uint32_t DVS_RESPOOL_PRIORITY_MAJOR = 0x10000;

struct dvs_class {
    std::string name;
    vmk_ModuleID module = 0;
    vmk_PortsetClassInitFn init = nullptr;
    uint32_t portsets = 0;
};

struct dvs_port {
    vmk_SwitchPortID id = 0;
    vmk_Portset *ps = nullptr;
    // Fixed at creation.
    std::string name;
    bool uplink = false;
    bool internal = false;
    std::string dvport;
    std::string port_group;
    std::string backend_spec;
    uint16_t traffic_tag = 0;  // set on every frame the port receives
    vmk_PortOutputFn output = nullptr;
    void *output_data = nullptr;
    vmk_ModuleID output_module = 0;   // the module that connected the port
    hsw_netdev *dev = nullptr;

    // Attributes, under attr_lock.
    mutable std::mutex attr_lock;
    bool reserved = false;
    bool connected = false;
    bool enabled = false;
    bool blocked = true;
    uint8_t mac[6] = {};
    std::string vm_bios_uuid;
    std::string vm_instance_uuid;
    vmk_PortFRP frp = {};
    vmk_LinkStatus link = {};
    vmk_Bool vnic_link_up = VMK_TRUE;
    uint32_t mtu = 1500;
    uint32_t headroom = 0;
    uint64_t devcaps = 0;
    vmk_VLANBitmap vlans = {};
    std::vector<vmk_PortFilter> filters;
    // Whether frames may leave by the port, stored at every change of the
    // attributes it reads (dvs_port_attrs_changed) for the output path,
    // which reads it without the lock.
    std::atomic<bool> output_active{false};

    // Set before the port's backend is stopped: its receive side gives up.
    std::atomic<bool> removing{false};
    // Transmits into the backend by callers that hold no portset (removal,
    // which holds it, does not keep them out): the backend is closed only
    // once they have left.
    std::atomic<uint32_t> unheld_tx{0};

    // Frames from one receive queue of the port into the switch run one at a
    // time; queue 0 is the port's own input.
    std::recursive_mutex input_lock[DVS_PORT_QUEUES];

    std::atomic<uint64_t> rx_frames{0};
    std::atomic<uint64_t> rx_dropped{0};
    std::atomic<uint64_t> tx_frames{0};
    std::atomic<uint64_t> tx_dropped{0};
    std::atomic<uint64_t> backend_dropped{0};
    std::atomic<uint64_t> ring_dropped{0};
    std::atomic<uint64_t> no_packet{0};
    std::atomic<uint64_t> billed{0};
    std::atomic<uint64_t> dispatch_stats{0};

    // Resource pools configured on the port (bit tag - 1), and the frames of
    // each pool counted by the host: sent packets, bytes, dropped packets, bytes.
    std::atomic<uint64_t> pool_mask{0};
    std::atomic<uint64_t> pool_stats[DVS_RESPOOL_TAGS + 1][4] = {};
};

struct vmk_PortsetInt {
    std::string name;
    std::string uuid;
    uint32_t size = 0;
    uint32_t index = 0;
    dvs_class *cls = nullptr;
    vmk_ModuleID module = 0;

    // Immutable holders share it, a mutable holder has it alone.
    std::shared_mutex lock;

    // Under lock (mutable) or dvs_registry_lock.
    vmk_PortsetOps ops = {};
    bool ops_set = false;
    uint32_t max_ports = 0;
    vmk_SwitchPortID mgmt_port = 0;
    uint32_t next_port = 1;
    bool destroying = false;
};

// Frames may leave by a port: connected, enabled, not blocked, its link
// (an uplink's) or its virtual cable (a vNIC's) up. The caller holds
// attr_lock.
inline bool dvs_port_active(const dvs_port &p)
{
    return p.connected && p.enabled && !p.blocked && (p.uplink ? p.link.state == 1 : p.vnic_link_up);
}
// After a change of the attributes dvs_port_active reads, under attr_lock.
inline void dvs_port_attrs_changed(dvs_port &p)
{
    p.output_active.store(dvs_port_active(p), std::memory_order_release);
}

// Registry of classes, portsets and ports.
extern std::mutex dvs_registry_lock;
extern std::map<std::string, std::unique_ptr<dvs_class>> dvs_classes;
extern std::map<std::string, std::unique_ptr<vmk_PortsetInt>> dvs_portsets;
extern std::map<vmk_SwitchPortID, std::shared_ptr<dvs_port>> dvs_ports;
extern std::atomic<uint32_t> dvs_max_ports_limit;

std::shared_ptr<dvs_port> dvs_port_lookup(vmk_SwitchPortID id);
// The port without a reference of the caller's: valid until this thread's
// next look-up, for a caller that reads the record and calls nothing that
// may look ports up (hold keeps it when the thread's look-ups are gone).
dvs_port *dvs_port_peek(vmk_SwitchPortID id, std::shared_ptr<dvs_port> &hold);
// The port kept alive until the matching dvs_port_unpin without a reference
// of the caller's: while this thread holds a pin its look-ups change none of
// its recent ones (a port they do not hold is looked up in the registry),
// so the caller may call anything meanwhile. Null when there is no port;
// unpin in every case.
dvs_port *dvs_port_pin(vmk_SwitchPortID id, std::shared_ptr<dvs_port> &hold);
void dvs_port_unpin();
struct dvs_port_pinned {
    explicit dvs_port_pinned(vmk_SwitchPortID id) : p(dvs_port_pin(id, hold)) {}
    ~dvs_port_pinned() { dvs_port_unpin(); }
    dvs_port_pinned(const dvs_port_pinned &) = delete;
    dvs_port_pinned &operator=(const dvs_port_pinned &) = delete;
    std::shared_ptr<dvs_port> hold;
    dvs_port *p;
};
vmk_Portset *dvs_portset_lookup(const char *name);

// Holds of this thread (dvs_portset.cpp).
// vmk_PortsetHeldKind for the host's own callers (no exported call).
uint32_t dvs_portset_held_kind(vmk_Portset *ps);
VMK_ReturnStatus dvs_portset_acquire(vmk_Portset *ps, uint32_t kind);
void dvs_portset_release(vmk_Portset *ps);
// Acquires like dvs_portset_acquire, but gives up (VMK_NOT_FOUND) once
// give_up is set while it waits.
VMK_ReturnStatus dvs_portset_acquire_unless(vmk_Portset *ps, uint32_t kind, const std::atomic<bool> &give_up);

// Runs an operation of the portset's class with the class's module current,
// inside a CPU run. A missing operation answers VMK_OK.
VMK_ReturnStatus dvs_call_port_op(vmk_Portset *ps, vmk_PortsetPortFn vmk_PortsetOps::*op, vmk_SwitchPortID port);
VMK_ReturnStatus dvs_call_update_op(vmk_Portset *ps, vmk_SwitchPortID port, uint32_t code, void *data);

// Ports (dvs_port.cpp). The caller holds the portset mutably.
std::shared_ptr<dvs_port> dvs_port_create(vmk_Portset *ps, const std::string &name, bool uplink, bool internal);
void dvs_port_destroy(const std::shared_ptr<dvs_port> &port);
// Forgets what the property side keeps of a port that is gone (its first
// look at the local cache, its change count).
void dvs_prop_port_gone(vmk_SwitchPortID port);
// Reserve, connect and enable; on a refusal the steps done are undone.
VMK_ReturnStatus dvs_port_bring_up(vmk_Portset *ps, const std::shared_ptr<dvs_port> &port);
// Disable, disconnect, unreserve (what was done of them).
void dvs_port_bring_down(vmk_Portset *ps, const std::shared_ptr<dvs_port> &port);
// Frame-routing policy of an address: unicast valid when not zero, broadcast.
void dvs_frp_for_mac(vmk_PortFRP *frp, const uint8_t mac[6]);

// Frames from a port into the switch (dvs_io.cpp).
VMK_ReturnStatus dvs_port_dispatch(const std::shared_ptr<dvs_port> &port, vmk_PktList list, uint32_t queue = 0);

// Resource pools (dvs_respool.cpp): the socket priority a frame of this pool
// tag leaves the port with (0: the pool is not configured on the port), the
// host's count of a pool's frame, and the port's pools dropped with it.
uint32_t dvs_respool_priority(const dvs_port &p, uint32_t tag);
void dvs_respool_count(dvs_port &p, uint32_t tag, uint32_t len, bool sent);
void dvs_respool_port_gone(vmk_SwitchPortID port);
