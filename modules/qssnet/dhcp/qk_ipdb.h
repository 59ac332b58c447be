// The IP database's entry and its learn and unlearn calls, as DHCP snooping
// hands it the addresses of its bindings.
#pragma once
#include <cstdint>

struct qk_ipdb_entry {
    qk_ipdb_entry *next;
    qk_ipdb_entry **prev;
    uint32_t ip;  // host byte order
    uint32_t ltl;
    uint16_t reserved;
    uint8_t ka;
    uint8_t reason;  // 0 default, 1 DHCP snooping
    uint32_t bd;
    uint8_t mac[6];
};
inline constexpr uint8_t QK_IPDB_REASON_DEFAULT = 0, QK_IPDB_REASON_DHCPS = 1;

// Learn or refresh (ip, bd) on the entry's port: 0.
uint32_t qk_ipdb_learn_ip(qk_ipdb_entry *new_entry);
// Forget (ip, bd): 0.
uint32_t qk_ipdb_unlearn_ip(qk_ipdb_entry *entry);
