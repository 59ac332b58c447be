// Records the service-chaining agents and the service data path exchange
// for the node, path and map tables (the host's order unless said): the
// requests of operations 702, 703 and 963 and the replies of operations
// 459, 707 and 458.
#pragma once
#include <cstddef>
#include <cstdint>

// Operation 702: adds, changes or (valid 0) deletes service node `index`.
struct qk_vns_sdp_vsn_rec {
    uint16_t index;
    uint8_t valid;
    uint8_t l3_mode;
    uint32_t ip;  // network order
    uint16_t mtu;
    uint8_t type;
    uint8_t reserved11;
    uint16_t l3_port;
    uint8_t fail_mode;
    uint8_t tcp_state_check;
    uint8_t l3_frag_check;
    uint8_t reserved17;
    uint16_t bd;  // hardware bridge domain
    uint8_t bypass_zfw;
    uint8_t reserved21[3];
};
static_assert(sizeof(qk_vns_sdp_vsn_rec) == 24);
static_assert(offsetof(qk_vns_sdp_vsn_rec, ip) == 4 && offsetof(qk_vns_sdp_vsn_rec, mtu) == 8 &&
              offsetof(qk_vns_sdp_vsn_rec, type) == 10 && offsetof(qk_vns_sdp_vsn_rec, l3_port) == 12 &&
              offsetof(qk_vns_sdp_vsn_rec, fail_mode) == 14 && offsetof(qk_vns_sdp_vsn_rec, l3_frag_check) == 16 &&
              offsetof(qk_vns_sdp_vsn_rec, bd) == 18 && offsetof(qk_vns_sdp_vsn_rec, bypass_zfw) == 20);

// One service of operation 703's path.
struct qk_vns_sdp_svc_rec {
    uint8_t is_cluster;
    uint8_t reserved1;
    uint16_t node;
    uint32_t prof_type;
    uint32_t prof_id;
};
static_assert(sizeof(qk_vns_sdp_svc_rec) == 12);
static_assert(offsetof(qk_vns_sdp_svc_rec, node) == 2 && offsetof(qk_vns_sdp_svc_rec, prof_type) == 4 &&
              offsetof(qk_vns_sdp_svc_rec, prof_id) == 8);

// Operation 703: writes (valid 0: clears) service path `index`. The number
// of services comes before the firewall-appliance flag here.
struct qk_vns_sdp_svcpath_rec {
    uint16_t index;
    uint8_t valid;
    uint8_t update_ver;
    uint32_t path_word;  // passed through, reported by operation 707
    uint8_t is_vsn;
    uint8_t no_of_svc;
    uint8_t zfw;
    uint8_t sgw;
    qk_vns_sdp_svc_rec svc[4];
};
static_assert(sizeof(qk_vns_sdp_svcpath_rec) == 60);
static_assert(offsetof(qk_vns_sdp_svcpath_rec, path_word) == 4 && offsetof(qk_vns_sdp_svcpath_rec, no_of_svc) == 9 &&
              offsetof(qk_vns_sdp_svcpath_rec, zfw) == 10 && offsetof(qk_vns_sdp_svcpath_rec, svc) == 12);

// Operation 963: add 1 maps `pp_id` (a profile id or an interface index)
// to `path`, add 0 removes the mapping.
struct qk_vns_sdp_pp_map_rec {
    uint8_t add;
    uint8_t reserved1[3];
    uint32_t pp_id;
    uint32_t value;  // carried with the binding, not read by the data path
    uint16_t path;
    uint8_t reserved14[2];
};
static_assert(sizeof(qk_vns_sdp_pp_map_rec) == 16);
static_assert(offsetof(qk_vns_sdp_pp_map_rec, pp_id) == 4 && offsetof(qk_vns_sdp_pp_map_rec, value) == 8 &&
              offsetof(qk_vns_sdp_pp_map_rec, path) == 12);

// Operation 459's reply: one service node (zeroed first).
struct qk_vns_sdp_vsn_info_rec {
    uint8_t configured;  // the node is valid
    uint8_t up;
    uint8_t active;
    uint8_t fail_open;
    uint32_t ip;  // network order
    uint16_t mtu;
    uint8_t mac2[6];
    uint8_t mac[6];  // configured nodes only
    uint16_t bd;     // hardware bridge domain
    uint8_t reserved24;
    uint8_t l3_mode;
    uint8_t type;
    uint8_t version;  // service-path header version
    uint8_t version_bitmap;
    uint8_t mac2_known;
    uint8_t reserved30[18];
    uint16_t ltl_count;
    uint8_t reserved50[6];
};
static_assert(sizeof(qk_vns_sdp_vsn_info_rec) == 56);
static_assert(offsetof(qk_vns_sdp_vsn_info_rec, ip) == 4 && offsetof(qk_vns_sdp_vsn_info_rec, mac) == 16 &&
              offsetof(qk_vns_sdp_vsn_info_rec, bd) == 22 && offsetof(qk_vns_sdp_vsn_info_rec, l3_mode) == 25 &&
              offsetof(qk_vns_sdp_vsn_info_rec, type) == 26 && offsetof(qk_vns_sdp_vsn_info_rec, version) == 27 &&
              offsetof(qk_vns_sdp_vsn_info_rec, ltl_count) == 48);

// Operation 707's reply: one service path (zeroed first).
struct qk_vns_svcpath_info_svc {
    uint16_t node;
    uint8_t is_cluster;
    uint8_t reserved3[5];
    uint32_t prof_type;
    uint32_t prof_id;
};
static_assert(sizeof(qk_vns_svcpath_info_svc) == 16);
static_assert(offsetof(qk_vns_svcpath_info_svc, prof_type) == 8 && offsetof(qk_vns_svcpath_info_svc, prof_id) == 12);
struct qk_vns_svcpath_info_rec {
    uint8_t valid;
    uint8_t is_vsn;
    uint8_t no_of_svc;
    uint8_t reserved3;
    uint32_t path_word;
    qk_vns_svcpath_info_svc svc[4];
};
static_assert(sizeof(qk_vns_svcpath_info_rec) == 72);
static_assert(offsetof(qk_vns_svcpath_info_rec, path_word) == 4 && offsetof(qk_vns_svcpath_info_rec, svc) == 8);

// Operation 458's reply: the control flag and value of the index asked
// for, and the service bridge domain.
struct qk_vns_sdp_info_rec {
    uint8_t flag;
    uint8_t reserved1[3];
    uint16_t value;
    uint16_t service_bd;
};
static_assert(sizeof(qk_vns_sdp_info_rec) == 8);
static_assert(offsetof(qk_vns_sdp_info_rec, value) == 4 && offsetof(qk_vns_sdp_info_rec, service_bd) == 6);
