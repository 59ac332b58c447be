// The encapsulation record of operation 637 (qk_l2lisp_get_encap_info), as
// it crosses the data path's device (host byte order): in, the source MAC;
// out, the encapsulating vmknic's MAC, its LTL and the source address used.
#pragma once
#include <cstddef>
#include <cstdint>

struct qk_l2lisp_encap_info_t {
    uint8_t mac[6];
    uint8_t pad[2];
    uint32_t ltl;
    uint32_t ip;  // the first octet in the most significant byte
    uint32_t netmask;
    uint32_t gateway;
};
static_assert(sizeof(qk_l2lisp_encap_info_t) == 24);
static_assert(offsetof(qk_l2lisp_encap_info_t, ltl) == 8 && offsetof(qk_l2lisp_encap_info_t, ip) == 12);
static_assert(offsetof(qk_l2lisp_encap_info_t, netmask) == 16 && offsetof(qk_l2lisp_encap_info_t, gateway) == 20);
