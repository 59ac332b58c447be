// An HZQ message: the 44-byte big-endian header (destination and source by
// {node address, SAP}, an opcode, a sequence number and a request-response
// word) followed by the payload; the header's codec and the accessors of a
// received or built message (its packet's current pointer is the header).
#pragma once
#include <cstddef>
#include <cstdint>

#include "qk_upacket.h"

enum : uint32_t {
    QK_HZQ_REQ_MARK = 0xBBA6E3CC,   // set when the message is handed out
    QK_HZQ_REQ_KEEP = 0xCBCBCBCB,   // set by a handler that keeps the message
    QK_HZQ_HDR_SIZE = 44,
    HZQ_VERSION = 4,
    HZQ_FLAG_REJECT = 0x01,          // header byte 2
    HZQ_RESPONSE_FLAG = 0x80000000,  // top bit of the response word
};

// The header in host order. On the wire: eleven big-endian words; word 0 is
// the bytes {0, 0, flags, version}.
struct hzq_hdr_t {
    uint8_t reserved[2];
    uint8_t flags;
    uint8_t version;
    uint32_t daddr;
    uint32_t saddr;
    uint32_t dsap;
    uint32_t ssap;
    uint32_t opcode;
    uint32_t seq;
    uint32_t rr_word;       // bit 31 response flag, bits 0-30 the token
    uint32_t ack_data[2];
    uint32_t total_len;     // 44 + payload bytes
};
static_assert(sizeof(hzq_hdr_t) == QK_HZQ_HDR_SIZE);
static_assert(offsetof(hzq_hdr_t, rr_word) == 28);
static_assert(offsetof(hzq_hdr_t, total_len) == 40);

void hzq_hdr_encode(uint8_t *wire, const hzq_hdr_t *h);
void hzq_hdr_decode(hzq_hdr_t *h, const uint8_t *wire);

struct hzq_addr_t {
    uint32_t node;
    uint32_t sap;
};

// The handle of a received message. The packet's current pointer is the HZQ
// header; its start plus its length the end of the message.
struct qk_hzq_req_t {
    uint32_t marker;
    qk_upacket_t *pak;
    uint32_t zero[2];
};

// ---- accessors (words converted from and to network order)
int32_t qk_dpa_hzq_opc_get(const qk_hzq_req_t *req);
int32_t qk_dpa_hzq_opc_set(qk_hzq_req_t *req, uint32_t opcode);
int qk_dpa_hzq_saddr_get(const qk_hzq_req_t *req, hzq_addr_t *out);
int qk_dpa_hzq_saddr_set(qk_hzq_req_t *req, hzq_addr_t addr);
int qk_dpa_hzq_daddr_get(const qk_hzq_req_t *req, hzq_addr_t *out);
uint32_t qk_dpa_hzq_rrtoken_get(const qk_hzq_req_t *req);
int hzq_is_response(const qk_hzq_req_t *req);
// 1 when the reject flag of header byte 2 is set.
int hzq_is_reject(const qk_hzq_req_t *req);
// Sets the response flag in the message's own header.
void hzq_set_response_flag(qk_hzq_req_t *req);
const void *qk_dpa_hzq_payload_get(const qk_hzq_req_t *req);
uint32_t qk_dpa_hzq_payload_size(const qk_hzq_req_t *req);
int qk_dpa_hzq_mac_saddr_get(const qk_hzq_req_t *req, uint8_t *out);
int qk_dpa_hzq_mac_daddr_get(const qk_hzq_req_t *req, uint8_t *out);
// The header of a message, or null when the packet is too short to hold one.
uint8_t *qk_dpa_hzq_hdr(const qk_hzq_req_t *req);
