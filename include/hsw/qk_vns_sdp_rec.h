// Records the service data-path agent and the data path exchange for a
// service node's ping and version probe (little-endian, the host's order):
// the ping command of operation 606, the answer of notification 29 and the
// probe target of operation 704 and notification 34.
#pragma once
#include <cstddef>
#include <cstdint>

// Operation 606: one ping to the node found by its bridge domain and
// address (key 0) or to the node of the key. Bytes 2..5 are the agent's and
// are not read by the data path.
struct qk_vns_sdp_ping_cmd {
    uint16_t cmd_id;
    uint16_t reserved2;  // 0
    uint16_t arg;        // the command's value of type 88, passed on
    uint16_t bd;         // hardware bridge domain; 0 for a layer-3 node
    uint32_t ip;         // network order
    uint32_t seq;
};
static_assert(sizeof(qk_vns_sdp_ping_cmd) == 16);
static_assert(offsetof(qk_vns_sdp_ping_cmd, arg) == 4 && offsetof(qk_vns_sdp_ping_cmd, bd) == 6 &&
              offsetof(qk_vns_sdp_ping_cmd, ip) == 8 && offsetof(qk_vns_sdp_ping_cmd, seq) == 12);

// Notification 29: a ping answer came back.
struct qk_vsn_ping_reply_notify {
    uint16_t cmd_id;
    uint16_t bd;
    uint32_t ip;           // as the command sent it (network order)
    uint16_t filler_size;  // the ping's payload size (logged only)
    uint16_t reserved10;   // 0
    uint32_t seq;
    uint32_t rtt_us;       // receive time minus send time
};
static_assert(sizeof(qk_vsn_ping_reply_notify) == 20);
static_assert(offsetof(qk_vsn_ping_reply_notify, ip) == 4 && offsetof(qk_vsn_ping_reply_notify, filler_size) == 8 &&
              offsetof(qk_vsn_ping_reply_notify, seq) == 12 && offsetof(qk_vsn_ping_reply_notify, rtt_us) == 16);

// Operation 704's buffer and notification 34's payload: the node a version
// probe goes to.
struct qk_vsn_probe_target {
    uint16_t node;  // service-node index
    uint16_t bd;    // hardware bridge domain
    uint32_t ip;    // host order, as the node table holds it
};
static_assert(sizeof(qk_vsn_probe_target) == 8);
static_assert(offsetof(qk_vsn_probe_target, bd) == 2 && offsetof(qk_vsn_probe_target, ip) == 4);
