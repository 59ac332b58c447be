// VXLAN statistics shows: handlers of the main command table and the
// printer of one counter block.
#pragma once
#include <cstddef>
#include <cstdint>

// The counter block of operations 615 and 636: thirteen u32 (host order),
// the drop-reason bits in the last (set since the previous read).
struct qk_vxlan_port_stats_t {
    uint32_t ucast_encaps;
    uint32_t mcast_encaps;  // with the head-end replications
    uint32_t ucast_decaps;
    uint32_t mcast_decaps;
    uint32_t pre_frags;
    uint32_t tso_pkts;
    uint32_t icmp_too_big_in;   // from upstream
    uint32_t icmp_too_big_out;  // sent to the VM
    uint32_t her_pkts;
    uint32_t her_drops;
    uint32_t other;  // the data path's own, not shown
    uint32_t drops;
    uint32_t drop_reasons;  // bit i: reason i
};
static_assert(sizeof(qk_vxlan_port_stats_t) == 52);
static_assert(offsetof(qk_vxlan_port_stats_t, drops) == 44 && offsetof(qk_vxlan_port_stats_t, drop_reasons) == 48);
inline constexpr uint32_t QK_VXLAN_STATS_LEN = sizeof(qk_vxlan_port_stats_t);
inline constexpr uint32_t QK_VXLAN_DROP_REASONS = 20;

// The block's counter lines, then a Y/N line per drop reason.
void qk_vxlan_stats_dump(const uint8_t *block);

int qk_vxlan_stats_dump_all(char *args);
int qk_vxlan_stats_dump_bd_all(char *args);
int qk_vxlan_stats_dump_ltl_all(char *args);
int qk_vxlan_stats_dump_ltl(char *args);
