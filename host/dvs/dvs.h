// The management plane of the distributed-switch framework: what the host
// (hswhost, its control socket, tests) does to switches and ports. These
// calls drive the portset operations of the switch's class with the
// portset held mutably, on the calling thread's CPU.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <hsw/export.h>

#include "dvs/vmk_portset.h"
#include "netdev/netdev.h"

// A host port to add: an uplink or a virtual NIC.
struct dvs_port_config {
    std::string name;            // client name: the NIC name of an uplink, the VM's adapter name
    bool uplink = false;
    uint8_t mac[6] = {};         // uplink: the NIC's address; virtual NIC: the VM's address
    std::string dvport;          // distributed-port ID text, empty for none
    std::string port_group;      // port-group the host has the port in
    std::string vm_bios_uuid;    // virtual NIC: the VM's BIOS UUID
    std::string vm_instance_uuid;
    std::string backend = "mem"; // "mem", "tap:IFNAME[@NETNS][/N]", "afpacket:IFNAME[/N]"
    bool link_up = true;         // uplink link state
    uint32_t speed = 10000;
    int32_t duplex = VMK_LINK_DUPLEX_FULL;
    uint16_t traffic_tag = 0;    // virtual NIC of the host: its traffic kind's tag (DVS_TRAFFIC_*), 0 none
    bool vxlan_offload = false;  // uplink: its NIC offloads VXLAN
};

// Tags the host puts on every frame of one of its own virtual NICs, by the
// NIC's traffic kind; resource pools' tags lie above them.
inline constexpr uint16_t DVS_TRAFFIC_VMOTION = 3;
inline constexpr uint16_t DVS_TRAFFIC_ISCSI = 4;
inline constexpr uint16_t DVS_TRAFFIC_NFS = 5;
inline constexpr uint16_t DVS_TRAFFIC_FT = 6;
inline constexpr uint16_t DVS_TRAFFIC_MGMT = 7;

// A port as the host sees it.
struct dvs_port_info {
    vmk_SwitchPortID id = 0;
    std::string portset;
    std::string name;
    bool uplink = false;
    bool internal = false;       // connected by a module
    bool connected = false;
    bool enabled = false;
    bool blocked = true;
    vmk_LinkStatus link = {};
    uint8_t mac[6] = {};         // accepted unicast address
    std::string dvport;
    std::string port_group;
    std::string backend;
    uint64_t devcaps = 0;
    uint32_t mtu = 0;
    uint64_t rx_frames = 0;      // frames from the port into the switch
    uint64_t rx_dropped = 0;     // frames from the port that the switch did not take
    uint64_t tx_frames = 0;      // frames the switch sent out of the port
    uint64_t tx_dropped = 0;     // frames the switch sent that the port's backend did not take
    uint64_t backend_dropped = 0; // received frames the backend lost before the switch
    uint64_t ring_dropped = 0;    // of them, for want of room in the kernel's receive ring
    uint64_t no_packet = 0;       // of them, for want of a packet
    uint64_t billed = 0;         // frames billed to the port by the scheduler
    uint64_t dispatch_stats = 0; // packets fed to its dispatch statistics
    std::vector<vmk_PortFilter> filters;
    vmk_VLANBitmap vlans = {};
    uint32_t headroom = 0;
};

struct dvs_portset_info {
    std::string name;
    std::string class_name;
    std::string uuid;
    uint32_t size = 0;
    uint32_t max_ports = 0;
    vmk_SwitchPortID mgmt_port = 0;
    std::vector<vmk_SwitchPortID> ports;
};

// Creates a switch: a portset of the class with name, size (ports) and UUID,
// then runs the class's initialisation. The status of the class's
// initialisation when it refuses (nothing is left behind).
HSW_HOST_API VMK_ReturnStatus dvs_switch_create(const char *class_name, const char *name, uint32_t size,
                                                const char *uuid);
// Removes every host port, then destroys the switch.
HSW_HOST_API VMK_ReturnStatus dvs_switch_destroy(const char *name);
// The host refuses announced port counts above limit (0: no limit).
HSW_HOST_API void dvs_set_max_ports_limit(uint32_t limit);
// The packet scheduler samples (it bills frames it drops to their port).
HSW_HOST_API void dvs_set_sampling(vmk_Bool on);

// Adds a host port: the backend is opened, the port reserved, connected and
// enabled, then (virtual NIC) told its VM UUID and its frame-routing policy
// or (uplink) its link state. The first refusal undoes the steps before it.
HSW_HOST_API VMK_ReturnStatus dvs_port_add(const char *ps_name, const dvs_port_config *cfg,
                                           vmk_SwitchPortID *out, std::string *error = nullptr);
// Disables, disconnects and unreserves a host port and closes its backend.
HSW_HOST_API VMK_ReturnStatus dvs_port_remove(vmk_SwitchPortID port);
// Uplink: new link state (port update, link change). Virtual NIC: the
// virtual cable (port disable or enable, then a link change whose status
// reads the cable).
HSW_HOST_API VMK_ReturnStatus dvs_port_set_link(vmk_SwitchPortID port, vmk_Bool up, uint32_t speed,
                                                int32_t duplex);
// The VM asks for a new unicast address (port update, frame-routing policy).
// VMK_NOT_SUPPORTED for an uplink (its address is given when it is added).
HSW_HOST_API VMK_ReturnStatus dvs_port_set_mac(vmk_SwitchPortID port, const uint8_t mac[6]);
// A new VM instance UUID (port update, VM UUID).
HSW_HOST_API VMK_ReturnStatus dvs_port_set_vm_uuid(vmk_SwitchPortID port, const char *uuid);
// VLAN settings changed (port update, VLAN).
HSW_HOST_API VMK_ReturnStatus dvs_port_update_vlan(vmk_SwitchPortID port);
// Asks the switch for the uplinks backing a port (query 0).
HSW_HOST_API VMK_ReturnStatus dvs_port_query_uplinks(vmk_SwitchPortID port, std::vector<std::string> *uplinks);

// A host port by its client name (host port names are unique on a switch;
// ports modules connect are not found). ps_name null: any switch.
HSW_HOST_API VMK_ReturnStatus dvs_port_find(const char *ps_name, const char *client_name, vmk_SwitchPortID *out);
// Any port, host or module-connected, by client name (the first found).
HSW_HOST_API VMK_ReturnStatus dvs_port_find_any(const char *ps_name, const char *client_name,
                                                vmk_SwitchPortID *out);
HSW_HOST_API VMK_ReturnStatus dvs_port_get_info(vmk_SwitchPortID port, dvs_port_info *info);
HSW_HOST_API VMK_ReturnStatus dvs_portset_get_info(const char *ps_name, dvs_portset_info *info);
HSW_HOST_API std::vector<std::string> dvs_portset_names(void);
HSW_HOST_API uint32_t dvs_portset_count(void);
HSW_HOST_API uint32_t dvs_class_count(void);

// The carrier of an uplink's interface changed (port backends): like
// dvs_port_set_link, from the backend's own thread.
HSW_HOST_API VMK_ReturnStatus dvs_port_link_event(vmk_SwitchPortID port, vmk_Bool up);
// n frames arrived at the port's backend and were lost before the switch
// (its receive ring or hand-over queue full, too long, no packet).
HSW_HOST_API void dvs_port_count_backend_drops(vmk_SwitchPortID port, uint64_t n, hsw_netdev_drop why);
// The headroom set on the port (vmk_PortSetHeadroomLen), 0 for a port not
// found: what its backend puts in front of each received frame.
HSW_HOST_API uint32_t dvs_port_headroom(vmk_SwitchPortID port);

// Frames received on a host port (port backends, tests): delivered to the
// switch's packet dispatch with the portset held immutably and the port's
// input serialised. The list is empty on return; frames of a port that is
// not enabled or blocked are dropped and counted.
HSW_HOST_API VMK_ReturnStatus dvs_port_receive(vmk_SwitchPortID port, vmk_PktList list);
// The same for one receive queue of the port (a backend with several
// switching threads, each reading its own queue): the frames of one queue
// are serialised, queues run at once. Queue 0 is the port's own input
// (dvs_port_receive, vmk_PortInput); VMK_BAD_PARAM from DVS_PORT_QUEUES on.
inline constexpr uint32_t DVS_PORT_QUEUES = 16;
HSW_HOST_API VMK_ReturnStatus dvs_port_receive_queue(vmk_SwitchPortID port, uint32_t queue, vmk_PktList list);
