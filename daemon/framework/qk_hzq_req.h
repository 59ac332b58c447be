// The handle of a received HZQ message as an agent handler gets it, and the
// accessors of its payload and opcode. The message is the packet descriptor:
// its current pointer is the 44-byte HZQ header, its start plus its length
// the end of the message.
#pragma once
#include <cstdint>

#include "qk_upacket.h"

enum : uint32_t {
    QK_HZQ_REQ_MARK = 0xBBA6E3CC,   // set when the message is handed out
    QK_HZQ_REQ_KEEP = 0xCBCBCBCB,   // set by a handler that keeps the message
    QK_HZQ_HDR_SIZE = 44,
};

struct qk_hzq_req_t {
    uint32_t marker;
    qk_upacket_t *pak;
    uint32_t zero[2];
};

// The bytes behind the header; null without a packet.
const void *qk_dpa_hzq_payload_get(const qk_hzq_req_t *req);
// Payload length: the packet's length less the header's offset in it less
// the header; 0 without a packet (or when the packet is shorter).
uint32_t qk_dpa_hzq_payload_size(const qk_hzq_req_t *req);
// Header word 5 from big-endian; -1 without a request or packet.
int32_t qk_dpa_hzq_opc_get(const qk_hzq_req_t *req);
