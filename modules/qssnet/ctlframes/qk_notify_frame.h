// Notification frames to the agent through the first control-packet device,
// helper notifications, and frames injected as input of a host port.
#pragma once
#include <cstdint>

// Builds one notification frame and writes it into the first control-packet
// device: 0 when the device took it, -1 when it was dropped (no memory, or
// the device refused it).
int qk_platform_send_notification(uint32_t id, const void *payload, uint32_t length, const uint8_t *src_mac,
                                  const uint8_t *dst_mac, uint32_t card, void *agent_port, uint16_t domain);
// One notification to the agent: frames it with the agent's MAC, the MAC of
// the agent's port (LTL 2, zero when the port has none), the card number and
// domain, and sends it (qk_platform_send_notification): 0.
int qk_dpa_api_send_notification(uint32_t type, const void *data, uint32_t length);
// Fills the agent's notification transport (qk_notify_transport of
// agent/qk_dpa_ops.h) with qk_dpa_api_send_notification; the module's load
// calls it as the agent-call interface starts.
void qk_notify_frame_init(void);
int qk_platform_send_helper_notify(const void *frame, uint32_t length);
// 1 queued, 0 refused by the host binding module, -1 no such port.
int qk_platform_init_queue_packet(uint32_t ltl, const void *frame, uint32_t length, uint32_t vlan);

// The two sequence counters of the frames (counter A never 0).
uint32_t qk_notify_frame_seq_get(void);
uint32_t qk_notify_msg_seq_get(void);
void qk_notify_seq_set(uint32_t frame_seq, uint32_t msg_seq);
