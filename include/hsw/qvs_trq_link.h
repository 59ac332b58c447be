// What the host binding module (trq) exports to the data path about host
// ports and the host itself: VLAN groups and software VLAN tagging, link
// state, speed and duplex, port names and MACs, uplink reset and MTU,
// headroom, the host status, and resource pools for QoS queues.
#pragma once
#include <cstdint>

#include <hsw/export.h>

#include "vmk/vmk_pkt.h"
#include "vmk/vmk_types.h"

// --- VLAN, link and speed ------------------------------------------------------

QK_EXPORT uint32_t qvs_status_sw_vlan(void);
QK_EXPORT int32_t qvs_force_sw_vlan(void);
QK_EXPORT int32_t qvs_clear_sw_vlan(void);
// 1 for every port, transmit (0) and receive (1) alike.
QK_EXPORT int32_t qvs_port_supports_hw_vlan(uint32_t port_id, uint32_t direction);
// 512: the size of a VLAN group (the host's VLAN bitmap, one bit per VLAN
// 0-4095, bit v % 8 of byte v / 8).
QK_EXPORT uint32_t qvs_portset_get_vlan_group_size(void);
// Records the group for the uplink and adds the hardware VLAN capabilities
// to its device capabilities: 0, -1, or the port map's status.
QK_EXPORT int32_t qvs_portset_register_vlan_group_device(uint32_t port_id, void *group);
QK_EXPORT int32_t qvs_portset_get_vlans(uint32_t port_id, const void *group, void *buf);
// change 0 sets, 1 clears the VLAN's bit, then the whole group goes to the
// host; a refused update is undone. -1 for a VLAN above 4095.
QK_EXPORT int32_t qvs_portset_update_vlan(uint32_t port_id, uint32_t vlan, uint32_t change, void *group);
// Sets (set != 0) or clears the VLAN's bit of a group; the host is not told.
QK_EXPORT void qk_platform_vlan_map_update(uint32_t set, uint32_t vlan, void *group);
// 1 up, 2 down, 0 unknown; 1 for a port that is no uplink.
QK_EXPORT uint32_t qvs_get_port_link_state(uint32_t port_id);
QK_EXPORT int32_t qvs_get_port_speed(uint32_t port_id);
QK_EXPORT int32_t qvs_get_port_duplex(uint32_t port_id);
// speed 0 negotiates; duplex 1 half, 2 full, 3 negotiate. 0, -1 or the host's status.
QK_EXPORT int32_t qvs_set_port_speed_duplex_autoneg(uint32_t port_id, uint32_t speed, uint32_t duplex);
QK_EXPORT int32_t qvs_set_vnic_link_state(uint32_t port_id, uint32_t state);
QK_EXPORT int32_t qvs_get_port_name(uint32_t port_id, char *buf, int32_t len);
QK_EXPORT int32_t qvs_get_port_device_type(uint32_t port_id, char *buf, int32_t len);
QK_EXPORT VMK_ReturnStatus qk_netif_get_mac(uint32_t port_id, uint8_t *mac);

// --- Uplink reset, MTU, headroom and host status ---------------------------------

QK_EXPORT int32_t qvs_vmw_uplink_reset(uint32_t port_id);
// read 0: queues setting the MTU (0 or -1). read 1: the uplink's MTU read
// now, 0 when this CPU holds a handle for the port, 0xFFFFFFFF on failure.
QK_EXPORT uint32_t qvs_vmw_uplink_mtu(uint32_t port_id, uint64_t mtu, uint32_t read);
QK_EXPORT int32_t qk_platform_set_headroom_on_veth(const uint32_t *port_id, uint32_t bytes);
QK_EXPORT int32_t qvs_set_headroom_on_veth(uint32_t port_id, uint32_t bytes);
QK_EXPORT int32_t qk_platform_get_headroom_on_veth(const uint32_t *port_id, uint32_t *bytes);
// 0 ok, 1 degraded, 2 down.
QK_EXPORT VMK_ReturnStatus qvs_set_dvs_host_status(uint32_t status, const char *reason);
QK_EXPORT int32_t qk_platform_set_switch_status(uint32_t status);
QK_EXPORT void qvs_add_priv_vlan_group(...);
QK_EXPORT void qvs_remove_priv_vlan_group(...);
QK_EXPORT void qvs_timer_add_helper(...);

// --- Resource pools for QoS queues -----------------------------------------------

#define QK_RESPOOL_MAX 64
typedef struct qk_respool_stats {
    uint64_t pkts_in;
    uint64_t bytes_in;
    uint64_t pkts_out;
    uint64_t bytes_out;
    uint64_t pkts_dropped;
    uint64_t bytes_dropped;
} qk_respool_stats_t;
static_assert(sizeof(qk_respool_stats_t) == 48);

// 0 when the host offers resource pools (queuing through them), non-zero
// when not.
QK_EXPORT uint32_t qk_platform_is_respool_supported(void);
QK_EXPORT int32_t qk_platform_create_resourcepool(uint32_t *pool_idx, const char *name);
QK_EXPORT int32_t qk_platform_delete_resourcepool(uint32_t pool_idx);
QK_EXPORT int32_t qk_platform_config_resourcepool_queue(uint32_t port_id, uint32_t pool_idx, uint64_t bandwidth,
                                                        uint64_t queue_len, uint32_t remove_first);
QK_EXPORT int32_t qk_platform_remove_resourcepool_queue(uint32_t port_id, uint32_t pool_idx);
QK_EXPORT int32_t qk_platform_get_queue_statistics(uint32_t port_id, uint32_t pool_idx, qk_respool_stats_t *stats);
QK_EXPORT int32_t qk_platform_tag_packet(vmk_PktHandle *pkt, uint32_t pool_idx);
QK_EXPORT int32_t qk_platform_get_packet_tag(vmk_PktHandle *pkt);
QK_EXPORT int32_t deprecated_qk_platform_config_resourcepool_queue(uint32_t port_id, uint32_t pool_idx,
                                                                   uint64_t bandwidth, uint64_t queue_len);
