// ERSPAN: the encapsulation of a session's copies towards its collector,
// the host's ERSPAN source address and the collectors' addresses resolved
// through sticky ARP. The only place their functions are declared.
#pragma once
#include <cstdint>

struct qk_packet_context;

// The host's ERSPAN source address (network order), 0 while the host has
// none.
extern uint32_t dp_ipAddr;
void qk_span_set_dp_ip_addr(uint32_t addr);

// Takes the copy (consumed on every path) and sends it encapsulated,
// direction 1 receive, 2 transmit: 0 or -1.
int qk_erspan_encap(qk_packet_context *copy, qk_packet_context *orig, uint32_t dir);
// The start's ARP registration: 0 or 1.
uint32_t qk_span_register_arp_entry(void);
// The MAC of a collector (host-order address): 0 with it, non-zero while
// unresolved. The drop of an address: 0 or non-zero.
uint32_t qk_span_get_mac_from_ip(uint32_t ip, uint8_t *mac);
uint32_t qk_span_remove_mac_ip_entry(uint32_t ip);
