// Notification frames: how one data-path notification travels up to the
// agent. The data path writes it into the first control-packet device as a
// control frame: an 802.3 header with LLC/SNAP, the 40-byte AIPC frame
// header, the 44-byte HZQ message header with opcode 9040, the 32-bit
// notification id and the payload. Fields are big-endian on the wire except
// the source service access point, which is written least-significant byte
// first. Encoded and decoded byte by byte.
#pragma once
#include <hsw/qk_smac_notif.h>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <hsw/aipc_frame.h>
#include <hsw/qk_orvalis.h>

#include "qk_byteorder.h"

// Notification ids (qk_dp_notify_type) that the platform layer sends.
enum qk_dp_notify_type : uint32_t {
    QK_DP_NOTIFY_LINK_STATE = 1,
    QK_DP_NOTIFY_ATTACH = 2,           // attach and detach (qk_attach_notify_t)
    QK_DP_NOTIFY_CARD_DOMAIN = 4,
    QK_DP_NOTIFY_SYSLOG = 8,
    QK_DP_NOTIFY_DVS_STATUS = 12,
    QK_DP_NOTIFY_PORT_SPEED = 23,      // an uplink's LTL
    QK_DP_NOTIFY_QOS_PORT_EVENT = 24,
    QK_DP_NOTIFY_IP_QUERY = 27,        // an LTL
    QK_DP_NOTIFY_ATTACH_UPDATE = 31,   // qk_attach_notify_t
};

// The syslog record of notification 8 (qk_syslog_event): u32 severity, a
// 50-byte tag, an 800-byte text, two bytes of padding.
inline constexpr uint32_t QK_SYSLOG_EVENT_SIZE = 856;
inline constexpr uint32_t QK_SYSLOG_TAG_OFF = 4;
inline constexpr uint32_t QK_SYSLOG_TAG_LEN = 50;
inline constexpr uint32_t QK_SYSLOG_MSG_OFF = 54;
inline constexpr uint32_t QK_SYSLOG_MSG_LEN = 800;
static_assert(QK_SYSLOG_MSG_OFF + QK_SYSLOG_MSG_LEN + 2 == QK_SYSLOG_EVENT_SIZE);

// The record of notification 14 (a MAC newly learned or moved on a port
// with port security) and the other secure-MAC records: qk_smac_notif.h.

inline constexpr uint32_t QK_DP_NOTIFY_MAX_PAYLOAD = 1024;
inline constexpr uint32_t QK_DP_NOTIFY_HDR_LEN = 110;

// Offsets of the frame.
enum : uint32_t {
    QK_DP_NOTIFY_OFF_DST = 0,
    QK_DP_NOTIFY_OFF_SRC = 6,
    QK_DP_NOTIFY_OFF_LEN = 12,          // 802.3 length: payload + 96
    QK_DP_NOTIFY_OFF_LLC = 14,          // AA AA 03
    QK_DP_NOTIFY_OFF_OUI = 17,
    QK_DP_NOTIFY_OFF_PID = 20,          // 0x0120
    QK_DP_NOTIFY_OFF_AIPC = 22,         // AIPC frame header
    QK_DP_NOTIFY_OFF_AIPC_LEN = 26,     // payload + 88
    QK_DP_NOTIFY_OFF_AIPC_SRC = 30,
    QK_DP_NOTIFY_OFF_AIPC_DST = 34,
    QK_DP_NOTIFY_OFF_AIPC_SEQ = 46,     // frame sequence (never 0)
    QK_DP_NOTIFY_OFF_AIPC_FRAG = 50,
    QK_DP_NOTIFY_OFF_DOMAIN = 56,
    QK_DP_NOTIFY_OFF_HZQ = 62,          // HZQ message header: flags 0, version 4
    QK_DP_NOTIFY_OFF_HZQ_DST = 66,
    QK_DP_NOTIFY_OFF_HZQ_SRC = 70,
    QK_DP_NOTIFY_OFF_HZQ_DSAP = 74,
    QK_DP_NOTIFY_OFF_HZQ_SSAP = 78,     // 800, least-significant byte first
    QK_DP_NOTIFY_OFF_HZQ_OPCODE = 82,
    QK_DP_NOTIFY_OFF_HZQ_SEQ = 86,      // message sequence
    QK_DP_NOTIFY_OFF_HZQ_RESP = 90,
    QK_DP_NOTIFY_OFF_ID = 106,
};

inline constexpr uint16_t QK_DP_NOTIFY_SNAP_PID = 0x0120;
inline constexpr uint32_t QK_DP_NOTIFY_OPCODE = 9040;
inline constexpr uint32_t QK_DP_NOTIFY_SRC_SAP = 800;
inline constexpr uint32_t QK_DP_NOTIFY_NODE_ANY = 0xFFFFFFFF;
inline constexpr uint32_t QK_DP_NOTIFY_HZQ_HDR_LEN = 44;
// What the two length words count besides the payload: everything behind
// the 802.3 length, and the AIPC header with all that follows it.
inline constexpr uint32_t QK_DP_NOTIFY_LEN_8023 = QK_DP_NOTIFY_HDR_LEN - AIPC_ETH_HDR_LEN;
inline constexpr uint32_t QK_DP_NOTIFY_LEN_AIPC = QK_DP_NOTIFY_HDR_LEN - AIPC_FRAME_HDR_OFF;
static_assert(QK_DP_NOTIFY_OFF_AIPC == AIPC_FRAME_HDR_OFF && QK_DP_NOTIFY_OFF_HZQ == AIPC_FRAME_DATA_OFF);
static_assert(QK_DP_NOTIFY_OFF_ID == QK_DP_NOTIFY_OFF_HZQ + QK_DP_NOTIFY_HZQ_HDR_LEN &&
              QK_DP_NOTIFY_HDR_LEN == QK_DP_NOTIFY_OFF_ID + 4);
static_assert(QK_DP_NOTIFY_LEN_8023 == 96 && QK_DP_NOTIFY_LEN_AIPC == 88);

// The card's node address: the card number plus one above the lowest byte,
// 2 in the lowest byte.
inline constexpr uint32_t qk_dp_notify_node_addr(uint32_t card)
{
    return (card + 1) * 256 + 2;
}

// The variable fields of one frame, in host order.
struct qk_dp_notify_frame_t {
    uint8_t dst_mac[6];      // the agent's control port
    uint8_t src_mac[6];      // the agent's internal port (LTL 2)
    uint32_t card;           // card number
    uint16_t domain;         // the card's domain
    uint32_t frame_seq;      // counter A
    uint32_t msg_seq;        // counter B
    uint32_t notify_id;      // qk_dp_notify_type
    uint32_t payload_len;
};

// Writes the 110-byte header of f into out (every byte of it).
inline void qk_dp_notify_frame_encode(uint8_t *out, const qk_dp_notify_frame_t *f)
{
    memset(out, 0, QK_DP_NOTIFY_HDR_LEN);
    uint32_t node = qk_dp_notify_node_addr(f->card);
    memcpy(out + QK_DP_NOTIFY_OFF_DST, f->dst_mac, 6);
    memcpy(out + QK_DP_NOTIFY_OFF_SRC, f->src_mac, 6);
    qk_put_be16(out + QK_DP_NOTIFY_OFF_LEN, (uint16_t)(f->payload_len + QK_DP_NOTIFY_LEN_8023));
    out[QK_DP_NOTIFY_OFF_LLC] = 0xAA;
    out[QK_DP_NOTIFY_OFF_LLC + 1] = 0xAA;
    out[QK_DP_NOTIFY_OFF_LLC + 2] = 0x03;
    out[QK_DP_NOTIFY_OFF_OUI] = (uint8_t)(ORVALIS_OUI >> 16);
    out[QK_DP_NOTIFY_OFF_OUI + 1] = (uint8_t)(ORVALIS_OUI >> 8);
    out[QK_DP_NOTIFY_OFF_OUI + 2] = (uint8_t)ORVALIS_OUI;
    qk_put_be16(out + QK_DP_NOTIFY_OFF_PID, QK_DP_NOTIFY_SNAP_PID);
    qk_put_be32(out + QK_DP_NOTIFY_OFF_AIPC_LEN, f->payload_len + QK_DP_NOTIFY_LEN_AIPC);
    qk_put_be32(out + QK_DP_NOTIFY_OFF_AIPC_SRC, node);
    qk_put_be32(out + QK_DP_NOTIFY_OFF_AIPC_DST, QK_DP_NOTIFY_NODE_ANY);
    qk_put_be32(out + QK_DP_NOTIFY_OFF_AIPC_SEQ, f->frame_seq);
    qk_put_be16(out + QK_DP_NOTIFY_OFF_DOMAIN, f->domain);
    qk_put_be32(out + QK_DP_NOTIFY_OFF_HZQ, 4);
    qk_put_be32(out + QK_DP_NOTIFY_OFF_HZQ_DST, QK_DP_NOTIFY_NODE_ANY);
    qk_put_be32(out + QK_DP_NOTIFY_OFF_HZQ_SRC, node);
    out[QK_DP_NOTIFY_OFF_HZQ_SSAP] = (uint8_t)QK_DP_NOTIFY_SRC_SAP;
    out[QK_DP_NOTIFY_OFF_HZQ_SSAP + 1] = (uint8_t)(QK_DP_NOTIFY_SRC_SAP >> 8);
    qk_put_be32(out + QK_DP_NOTIFY_OFF_HZQ_OPCODE, QK_DP_NOTIFY_OPCODE);
    qk_put_be32(out + QK_DP_NOTIFY_OFF_HZQ_SEQ, f->msg_seq);
    qk_put_be32(out + QK_DP_NOTIFY_OFF_ID, f->notify_id);
}

// Reads a frame of len bytes: 0 with f filled when the framing (LLC/SNAP,
// OUI, protocol id, HZQ version and opcode, both lengths) is that of a
// notification, -1 otherwise. The payload starts at QK_DP_NOTIFY_HDR_LEN.
inline int qk_dp_notify_frame_decode(const uint8_t *frame, uint32_t len, qk_dp_notify_frame_t *f)
{
    if (len < QK_DP_NOTIFY_HDR_LEN)
        return -1;
    uint32_t payload = len - QK_DP_NOTIFY_HDR_LEN;
    if (frame[QK_DP_NOTIFY_OFF_LLC] != 0xAA || frame[QK_DP_NOTIFY_OFF_LLC + 1] != 0xAA ||
        frame[QK_DP_NOTIFY_OFF_LLC + 2] != 0x03)
        return -1;
    uint32_t oui = ((uint32_t)frame[QK_DP_NOTIFY_OFF_OUI] << 16) | ((uint32_t)frame[QK_DP_NOTIFY_OFF_OUI + 1] << 8) |
                   frame[QK_DP_NOTIFY_OFF_OUI + 2];
    if (oui != ORVALIS_OUI || qk_get_be16(frame + QK_DP_NOTIFY_OFF_PID) != QK_DP_NOTIFY_SNAP_PID)
        return -1;
    if (qk_get_be16(frame + QK_DP_NOTIFY_OFF_LEN) != (uint16_t)(payload + QK_DP_NOTIFY_LEN_8023) ||
        qk_get_be32(frame + QK_DP_NOTIFY_OFF_AIPC_LEN) != payload + QK_DP_NOTIFY_LEN_AIPC)
        return -1;
    if (qk_get_be32(frame + QK_DP_NOTIFY_OFF_HZQ) != 4 ||
        qk_get_be32(frame + QK_DP_NOTIFY_OFF_HZQ_OPCODE) != QK_DP_NOTIFY_OPCODE)
        return -1;
    memcpy(f->dst_mac, frame + QK_DP_NOTIFY_OFF_DST, 6);
    memcpy(f->src_mac, frame + QK_DP_NOTIFY_OFF_SRC, 6);
    uint32_t node = qk_get_be32(frame + QK_DP_NOTIFY_OFF_HZQ_SRC);
    f->card = (node >> 8) - 1;
    f->domain = qk_get_be16(frame + QK_DP_NOTIFY_OFF_DOMAIN);
    f->frame_seq = qk_get_be32(frame + QK_DP_NOTIFY_OFF_AIPC_SEQ);
    f->msg_seq = qk_get_be32(frame + QK_DP_NOTIFY_OFF_HZQ_SEQ);
    f->notify_id = qk_get_be32(frame + QK_DP_NOTIFY_OFF_ID);
    f->payload_len = payload;
    return 0;
}
