// Frames the data path hands on: notification frames to the agent through
// the first control-packet device, helper notifications, frames injected as
// input of a host port, transmit on host ports, the portset lock, and the
// queries on a port's host-side name.
#pragma once
#include <cstdint>

#include "dvs/vmk_portset.h"
#include "platform/qk_platform_pkt.h"
#include "platform/qk_platform_pktlist.h"

// --- Notification frames ------------------------------------------------------------

// Builds one notification frame and writes it into the first control-packet
// device: 0 when the device took it, -1 when it was dropped (no memory, or
// the device refused it).
int qk_platform_send_notification(uint32_t id, const void *payload, uint32_t length, const uint8_t *src_mac,
                                  const uint8_t *dst_mac, uint32_t card, void *agent_port, uint16_t domain);
int qk_platform_send_helper_notify(const void *frame, uint32_t length);
// 1 queued, 0 refused by the host binding module, -1 no such port.
int qk_platform_init_queue_packet(uint32_t ltl, const void *frame, uint32_t length, uint32_t vlan);

// The two sequence counters of the frames (counter A never 0).
uint32_t qk_notify_frame_seq_get(void);
uint32_t qk_notify_msg_seq_get(void);
void qk_notify_seq_set(uint32_t frame_seq, uint32_t msg_seq);

// --- Transmit and port queries ------------------------------------------------------------

// Port types of qk_platform_get_port_type.
enum : uint32_t {
    QK_PLATFORM_PORT_OTHER = 1,
    QK_PLATFORM_PORT_VMK = 2,
};

int qk_platform_transmit_packet(uint32_t ltl, void *device, qk_platform_pkt_t pkt);
uint32_t qk_platform_pktlist_transmit(uint32_t ltl, void *device, qk_platform_pktlist_t list);
// 0 when the list was handed to the host, -1 when not (the packets are then
// released).
int qk_platform_direct_tx(void *device, qk_platform_pktlist_t list);
int qk_platform_transmit_platform_packet(void *device, qk_platform_pkt_t pkt, uint32_t kind);
int qk_platform_get_dev_name(void *device, char *buffer, int32_t length);
int qk_platform_get_port_type(void *device, uint32_t *type);
int qk_platform_get_portset_lock(vmk_Portset **handle);
void qk_platform_release_portset_lock(vmk_Portset *handle);
