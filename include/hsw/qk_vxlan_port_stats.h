// The VXLAN counter block of a port or of a VXLAN interface in one bridge
// domain (host order), as operations 615 and 636 answer it; drop_reasons has
// bit n set for a drop of reason n since the last read.
#pragma once
#include <cstddef>
#include <cstdint>

struct qk_vxlan_port_stats {
    uint32_t encap_ucast;
    uint32_t encap_mcast;  // multicast encapsulations and head-end replications
    uint32_t decap_ucast;
    uint32_t decap_mcast;
    uint32_t prefrag;
    uint32_t tso;
    uint32_t icmp_too_big_rcvd;
    uint32_t icmp_too_big_sent;
    uint32_t repl;
    uint32_t repl_drops;
    uint32_t headroom_copies;
    uint32_t drops;
    uint32_t drop_reasons;
};
static_assert(sizeof(qk_vxlan_port_stats) == 52);
static_assert(offsetof(qk_vxlan_port_stats, prefrag) == 16 && offsetof(qk_vxlan_port_stats, repl) == 32 &&
              offsetof(qk_vxlan_port_stats, drops) == 44 && offsetof(qk_vxlan_port_stats, drop_reasons) == 48);
