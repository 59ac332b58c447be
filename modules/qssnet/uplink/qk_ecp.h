// ECP frames between the uplinks and the agent's EVB agent: the relay
// switch, the agent's transmit request and the received frame's hand-over
// as notification 47.
#pragma once
#include <cstdint>

#include "pipeline/qk_ctl_input.h"    // QK_ECP_ETHERTYPE
#include "pipeline/qk_fwd_features.h"  // ecp_status

constexpr uint32_t QK_DP_NOTIFY_ECP_PDU = 47;
constexpr uint32_t QK_ECP_HDR_LEN = 8;           // LTL, VLAN, length and end bit
constexpr uint32_t QK_ECP_MIN_FRAME = 18;        // MAC header, ethertype, ECP header
constexpr uint32_t QK_ECP_MAX_TX_FRAME = 1518;   // a transmitted frame with its trailer
constexpr uint32_t QK_ECP_MAX_RX_FRAME = 1514;
constexpr uint32_t QK_ECP_PIECE_BYTES = 1015;    // frame bytes in a first piece
constexpr uint32_t QK_ECP_NOTIFY_MAX = 1024;

uint32_t qk_ecp_init(void);   // relay off, operations 977 and 985 registered
void qk_ecp_exit(void);

// 985: buf holds the u32 status.
uint32_t qk_ecp_protocol_status(uint32_t key, void *buf);
// 977: buf holds the transmit form (u32 LTL, u16 VLAN, u16 length << 1 |
// end, then the frame); *count is the buffer's length in bytes.
uint32_t qk_ecp_tx_pdu(uint32_t key, void *buf, uint32_t *count);

// The frame path (the Ingress stage calls qk_ecp_input for every frame):
// 1 consumed (the stage drops the frame), 0 switched as any other frame.
struct qk_packet_context;
uint32_t qk_proc_ecp_pdu(qk_packet_context *ctx);

// 1 when the destination MAC is the receiving uplink's, or, for a channel
// member, any member's; *rx_ltl becomes the uplink's or the channel's LTL.
uint32_t qk_ecp_is_ecp_pdu_for_this_hsw(uint32_t ltl, const uint8_t *dmac, uint32_t *rx_ltl);

// Piece `piece` (0 or 1) of a received frame of len bytes in the receive
// form into out[QK_ECP_NOTIFY_MAX]: the notification's length, 0 when the
// frame has no such piece.
uint32_t qk_ecp_rx_piece(uint32_t rx_ltl, uint16_t vlan, const uint8_t *frame, uint32_t len, uint32_t piece,
                         uint8_t *out);
// Sends a received frame (18 to 1514 bytes) to the agent as notification 47
// in its pieces: 0, or -1 when a piece was refused (later ones not sent).
int qk_ecp_notify_rx_frame(uint32_t rx_ltl, uint16_t vlan, const uint8_t *frame, uint32_t len);
