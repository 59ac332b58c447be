// Discovery (KNP) announcements: the frame built per uplink from the
// discovery agent's record (operation 1114) and injected at LTL 16 with a
// trailer naming the uplink.
#pragma once
#include <cstdint>

#include <hsw/qk_knp_rec.h>

constexpr uint32_t QK_KNP_HDR_LEN = 26;
constexpr uint32_t QK_KNP_TRAILER_LEN = 4;
constexpr uint32_t QK_KNP_BUF_LEN = 1500;
constexpr uint16_t QK_KNP_PROTOCOL = 0x2000;
extern const uint8_t qk_knp_dmac[6];   // 03:5A:3C:99:99:99

// The frame buffer that every operation 1114 rewrites.
extern uint8_t qk_knp_pkt_buf[QK_KNP_BUF_LEN];

uint32_t qk_knp_init(void);   // operation 1114 registered
void qk_knp_exit(void);

uint32_t qk_knp_tx_pdu(uint32_t ltl, void *buf);                 // 1114: 0, or all ones without the uplink's MAC
void qk_knp_populate_data(const qk_knp_port_info *rec, uint32_t *len);
int qk_knp_populate_header_fields(uint32_t ltl, uint32_t tlv_len);
uint32_t qk_knp_formulate_packet(uint32_t ltl);
uint16_t qk_knp_checksum(const uint8_t *bytes, uint32_t len);
void qk_knp_send_packet_to_scheduler(uint32_t ltl, uint32_t len);

// The Layer2 stage of policy-controller mode, for frames to the discovery
// group address: 0 with the destination, VLAN and length (trailer removed)
// of a frame injected at LTL 16 to a valid port; 1 (drop) otherwise.
struct qk_packet_context;
uint32_t qk_proc_knp_packet(qk_packet_context *ctx);
