// Frames the data path hands to the host: transmit on host ports, the
// portset lock, and the queries on a port's host-side name. (Notification
// frames and injected input are ctlframes/qk_notify_frame.h.)
#pragma once
#include <cstdint>

#include "dvs/vmk_portset.h"
#include "platform/qk_platform_pkt.h"
#include "platform/qk_platform_pktlist.h"

struct qk_packet_context;

// --- Transmit and port queries ------------------------------------------------------------

// Port types of qk_platform_get_port_type.
enum : uint32_t {
    QK_PLATFORM_PORT_OTHER = 1,
    QK_PLATFORM_PORT_VMK = 2,
};

int qk_platform_transmit_packet(uint32_t ltl, void *device, qk_platform_pkt_t pkt);
uint32_t qk_platform_pktlist_transmit(uint32_t ltl, void *device, qk_platform_pktlist_t list, qk_packet_context *ctx);
// 0 when the list was handed to the host, -1 when not (the packets are then
// released).
int qk_platform_direct_tx(void *device, qk_platform_pktlist_t list);
int qk_platform_transmit_platform_packet(void *device, qk_platform_pkt_t pkt, uint32_t kind);
int qk_platform_get_dev_name(void *device, char *buffer, int32_t length);
int qk_platform_get_port_type(void *device, uint32_t *type);
// The host switch port a port's device stands for.
uint32_t qk_platform_get_port_id(const void *device);
int qk_platform_get_portset_lock(vmk_Portset **handle);
void qk_platform_release_portset_lock(vmk_Portset *handle);
