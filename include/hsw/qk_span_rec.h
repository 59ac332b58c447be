// The SPAN records of the data path's call interface (host order): a
// session's data, its VLAN filter, one source or destination, and the
// lists of port or VLAN sources and of destinations with their items behind
// them.
#pragma once
#include <cstddef>
#include <cstdint>

struct qk_span_ssn_data {
    uint32_t ssn_id, dest_ip, ssn_type, erspan_id, ttl, ipp, dscp, mtu, hdrver;
    uint8_t unused[80];
};

// VLAN v: bit v%8 of byte v/8, least significant first.
struct qk_span_filter_req {
    uint32_t ssn_id;
    uint8_t filter[512];
};

struct qk_span_src_req {
    uint32_t ssn_id, src, dir;
};

struct qk_span_dest_req {
    uint32_t ssn_id, unused1, dest_ip, dest_ltl;
    uint8_t unused2[8];
};

// Operations 481 (LTLs) and 698 (VLANs): direction 1 receive, 2 transmit.
struct qk_span_src_list {
    uint32_t ssn_id, dir, count;
    uint32_t items[];
};

// Operation 480.
struct qk_span_dest_list {
    uint32_t ssn_id, count;
    uint32_t items[];
};

static_assert(sizeof(qk_span_ssn_data) == 116 && offsetof(qk_span_ssn_data, hdrver) == 32);
static_assert(sizeof(qk_span_filter_req) == 516);
static_assert(sizeof(qk_span_src_req) == 12);
static_assert(sizeof(qk_span_dest_req) == 24 && offsetof(qk_span_dest_req, dest_ltl) == 12);
static_assert(sizeof(qk_span_src_list) == 12 && sizeof(qk_span_dest_list) == 8);
