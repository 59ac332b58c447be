// ERSPAN: the encapsulation of a session's copies towards its collector,
// the host's ERSPAN source address, the L3-control interface record and the
// collectors' addresses resolved through sticky ARP. The only place their
// functions are declared (qk_span_set_dp_ip_addr, which the control tunnel
// module calls, is in <hsw/qk_stun.h>).
#pragma once
#include <cstddef>
#include <cstdint>

#include <hsw/qk_span_info.h>
#include <hsw/qk_stun.h>

#include "platform/qk_platform_pkt.h"

struct qk_packet_context;
struct qk_span_session;

// The host's ERSPAN source address (network order), 0 while the host has
// none.
extern uint32_t dp_ipAddr;

// ---- Encapsulation (erspan_encap.cpp) ----
inline constexpr uint32_t QK_ERSPAN_HDR_II = 50;
inline constexpr uint32_t QK_ERSPAN_HDR_III = 62;
inline constexpr uint16_t QK_ERSPAN_GRE_II = 0x88BE;
inline constexpr uint16_t QK_ERSPAN_GRE_III = 0x22EB;
inline constexpr uint32_t QK_ERSPAN_PLATFORM_ID = 1;
// Besides 01:80:C2:xx:xx:xx, the destination that marks a type III copy as
// a bridge-protocol frame: the per-VLAN spanning-tree address.
inline constexpr uint8_t QK_ERSPAN_PVST_MAC[6] = {0x01, 0x00, 0x0C, 0xCC, 0xCC, 0xCD};

// What the headers of one ERSPAN frame carry.
struct qk_erspan_hdr {
    uint8_t dmac[6], smac[6];
    uint32_t total;      // frame length, headers included
    uint32_t hdrver;     // 3: type III, else type II
    uint8_t ttl, ipp, dscp;
    uint32_t src_ip;     // network order
    uint32_t dest_ip;    // host order
    uint16_t vlan;
    uint8_t cos;
    bool truncated;
    uint32_t erspan_id;
    bool transmit;
    uint32_t if_index;
    uint32_t timestamp;  // type III: 100 us units
    uint32_t domain;     // type III
    bool bpdu;           // type III
};
// Writes the 50 or 62 header bytes of an ERSPAN frame.
void qk_erspan_write_header(uint8_t *frame, const qk_erspan_hdr *h);
// Takes the copy (consumed on every path) and sends it encapsulated from
// the L3-control port, direction 1 receive, 2 transmit: 0; -1 or 1 when it
// was dropped.
int qk_erspan_encap(qk_packet_context *copy, qk_packet_context *orig, uint32_t dir);
// The same for the copy's session s when the caller has it (null: looked up
// by the copy's session number).
int qk_erspan_encap_ssn(qk_packet_context *copy, qk_packet_context *orig, uint32_t dir, qk_span_session *s);
// A packet of total bytes whose bytes from header on are the start of the
// old frame (then freed); null, the old one kept, when it cannot be made.
qk_platform_pkt_t qk_platform_erspan_encap(qk_platform_pkt_t pkt, uint32_t header, uint32_t total);

// ---- The L3-control interface and the collectors (erspan_xface.cpp) ----
// The interface record, as operation 1013 hands it over (<hsw/qk_span_info.h>).
extern qk_span_local_xface span_local_xface;

// The enable record's first word is "L3-Control-Enable": 0 done, 1 platform
// failure, 2 invalid argument or no port.
uint32_t qk_span_set_interface(uint32_t ltl, const uint32_t *enable);
// The address record: u32 IPv4 address (host order), u8 locked flag.
struct qk_span_xface_ip {
    uint32_t ip;
    uint8_t locked;
};
uint32_t qk_span_set_xface_ip(uint32_t ltl, const qk_span_xface_ip *addr);
uint32_t qk_span_get_local_xface(uint32_t key, void *reply);  // 1013
void qk_span_xface_timer_handler(void);
// Zeroes the record (module start).
void qk_span_xface_reset(void);
// The start's ARP registration: 0 or 1; its removal.
uint32_t qk_span_register_arp_entry(void);
void qk_span_unregister_arp_entry(void);
// The MAC of a collector (host-order address): 0 with it, non-zero while
// unresolved. The drop of an address: 0 or non-zero.
uint32_t qk_span_get_mac_from_ip(uint32_t ip, uint8_t *mac);
uint32_t qk_span_remove_mac_ip_entry(uint32_t ip);
// The listeners of notifications 26 and 25.
void qk_erspan_arp_resolve_notif(const void *notification);
void qk_erspan_arp_delete_notif(const void *notification);

// ---- The L3-control port (span_query.cpp) ----
// 0 with its LTL, native VLAN and MAC, 1 when there is none.
uint32_t qk_get_erspan_vmknic_details(uint32_t *ltl, uint32_t *vlan, uint8_t *mac);
