// Records the SPAN shows read from the data path (host order): the summary
// of every session with the host's ERSPAN source address (operation 305)
// and the L3-control interface ERSPAN sends from (operation 1013).
#pragma once
#include <cstddef>
#include <cstdint>

inline constexpr uint32_t QK_SPAN_SESSIONS = 65;  // session numbers 0..64

// One session of the summary; ssn_id all ones for a number without a
// session (the other words are then not written).
struct qk_span_ssn_info {
    uint32_t ssn_id;
    uint32_t dest_ip;    // host order
    uint32_t dest_lltl;  // a local session's destination list
    uint32_t ssn_type;   // 0 local, 2 ERSPAN
    uint32_t erspan_id;
    uint32_t hdrver;
};
static_assert(sizeof(qk_span_ssn_info) == 24);
static_assert(offsetof(qk_span_ssn_info, dest_ip) == 4 && offsetof(qk_span_ssn_info, dest_lltl) == 8 &&
              offsetof(qk_span_ssn_info, ssn_type) == 12 && offsetof(qk_span_ssn_info, erspan_id) == 16 &&
              offsetof(qk_span_ssn_info, hdrver) == 20);

struct qk_span_all_ssn_info {
    uint32_t src_ip;  // the host's ERSPAN source address, network order; 0 unset
    qk_span_ssn_info ssn[QK_SPAN_SESSIONS];
};
static_assert(sizeof(qk_span_all_ssn_info) == 1564);
static_assert(offsetof(qk_span_all_ssn_info, ssn) == 4);

struct qk_span_local_xface {
    uint32_t ltl;  // 0: no interface recorded
    uint32_t ip;   // host order
    uint8_t reserved[8];
    uint8_t mac[6];
    uint16_t hwbd;
    uint8_t state;  // 1 up
    char name[64];
    uint8_t pad[3];
};
static_assert(sizeof(qk_span_local_xface) == 92);
static_assert(offsetof(qk_span_local_xface, mac) == 16 && offsetof(qk_span_local_xface, hwbd) == 22 &&
              offsetof(qk_span_local_xface, state) == 24 && offsetof(qk_span_local_xface, name) == 25);
