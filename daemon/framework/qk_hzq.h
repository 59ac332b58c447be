// The HZQ message layer: every message to or from a supervisor is a 44-byte
// big-endian header naming destination and source by {node address, SAP},
// an opcode, a sequence number and a request-response word, followed by the
// payload. The layer is AIPC client 0: its receive function queues each
// delivered message (fragments joined into one buffer), and it sends through
// the client's send entry. Main thread only.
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

struct qk_hzq_sap_t {
    int32_t queue;  // bound queue index, -1 while unbound
    uint32_t seq;   // message counter
};

// The handle of a received message. The packet's current pointer is the HZQ
// header; its start plus its length the end of the message.
struct qk_hzq_req_t {
    uint32_t marker;
    qk_upacket_t *pak;
    uint32_t zero[2];
};

// Send options: a second word of 1 sends without acknowledgement.
struct qk_hzq_send_opts_t {
    uint32_t word0;
    uint32_t no_ack;
    uint32_t reserved[2];
};

// Agents' service access point and the groups the daemon joins.
inline constexpr uint32_t HZQ_AGENT_SAP = 747;
inline constexpr uint32_t HZQ_NODE_ALL_LC = 0xFF000001;
inline constexpr uint32_t HZQ_NODE_GROUP_D = 0xFF00000D;

extern hzq_addr_t my_hzq_addr;
extern qk_hzq_sap_t my_hzq_sap;
extern struct aipc_clnt_t *hzq_aipc_ops;
extern qk_upacket_queue_t hzq_recv_q;
extern volatile int hzq_receiving;
extern uint32_t my_aipc_addr;

// ---- set-up (queue arguments are ignored: there is one queue, index 0)
int qk_dpa_hzq_init(void);
int qk_dpa_hzq_exit(void);
int qk_dpa_hzq_bind(int queue, uint32_t sap);
int qk_dpa_hzq_unbind(void);
int qk_dpa_hzq_set_my_addr(int queue, uint32_t node);
uint32_t qk_dpa_hzq_my_addr_get(void);
int qk_dpa_hzq_set_state(void);
int qk_set_aipc_nodeaddr_state(uint32_t node);
void qk_dpa_hzq_set_remote_mac_learning(int queue, uint32_t flag);
int qk_dpa_hzq_get_aipc_cfg_rcvf(void);
int qk_dpa_hzq_add_mcast_member(int queue, uint32_t group, uint32_t member);
int qk_dpa_hzq_remove_mcast_member(int queue, uint32_t group, uint32_t member);

// ---- sending: the AIPC send result (bytes), or negative
int qk_dpa_hzq_send(int queue, uint32_t dnode, uint32_t dsap, uint32_t opcode, const void *payload,
                    uint32_t payload_len, qk_hzq_req_t *clear, qk_hzq_req_t *request,
                    const qk_hzq_send_opts_t *opts);

// ---- receiving
struct aipc_rcp_list_t;
int qk_dpa_hzq_rx(qk_upacket_queue_t *q, aipc_rcp_list_t *rcv);
int qk_dpa_hzq_recv(int queue, qk_hzq_req_t *req, int ignored);
int qk_dpa_hzq_getmsg(qk_hzq_req_t *req);
int qk_dpa_hzq_drop(int queue, qk_hzq_req_t *req);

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
