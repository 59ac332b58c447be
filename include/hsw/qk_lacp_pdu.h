// The LACPDU: one side of the exchange, the decoded PDU and the codec that
// the daemon's LACP agent and the data path's receive path share.
#pragma once
#include <cstdint>

inline constexpr uint32_t QK_LACP_FRAME_LEN = 124;  // Ethernet header and LACPDU, no FCS
inline constexpr uint32_t QK_LACP_PDU_LEN = 110;    // subtype to the end
inline constexpr uint16_t QK_LACP_ETHERTYPE = 0x8809;

// State bits of an actor or partner.
enum : uint8_t {
    QK_LACP_BIT_ACTIVITY = 0x01,
    QK_LACP_BIT_TIMEOUT = 0x02,  // short timeout
    QK_LACP_BIT_AGGREGATION = 0x04,
    QK_LACP_BIT_SYNC = 0x08,
    QK_LACP_BIT_COLLECTING = 0x10,
    QK_LACP_BIT_DISTRIBUTING = 0x20,
    QK_LACP_BIT_DEFAULTED = 0x40,
    QK_LACP_BIT_EXPIRED = 0x80,
};

// One side of an exchange; numbers in host order, the MAC in wire order.
struct qk_lacp_port_info {
    uint16_t sys_priority;
    uint8_t sys_mac[6];
    uint16_t key;
    uint16_t port_priority;
    uint16_t port_number;
    uint8_t state;
    uint8_t reserved;
};
static_assert(sizeof(qk_lacp_port_info) == 16);
// The identity the comparisons use: system priority to port number.
inline constexpr uint32_t QK_LACP_PORT_ID_LEN = 14;

struct qk_lacp_pdu_info {
    qk_lacp_port_info actor;
    qk_lacp_port_info partner;
};
static_assert(sizeof(qk_lacp_pdu_info) == 32);

extern const uint8_t lacp_proto_mac[6];  // 01:80:C2:00:00:02

// Writes the 110-byte body (subtype to the end): 0, or -1 unless length is 110.
int qk_lacp_encode_pdu(const qk_lacp_pdu_info *info, uint8_t *body, int length);
// Checks a 124-byte frame and fills the actor and partner: 0, or -1 (ltl and
// direction only label the debug dumps; direction non-zero is "TX").
int qk_lacp_decode_pdu(uint32_t ltl, uint8_t direction, const uint8_t *frame, int frame_length,
                       qk_lacp_pdu_info *out);
// One value at the cursor, advancing cursor and remaining length: sizes 2, 4
// and 8 are big-endian integers of that size, others copied; -1 on a null
// argument, size 0 or a shortage.
int lacp_pkt_enc_val(uint8_t **cursor, uint32_t *remaining, const void *value, uint32_t size);
int lacp_pkt_dec_val(const uint8_t **cursor, uint32_t *remaining, void *out, uint32_t size);
