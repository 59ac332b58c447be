// ICMP fragmentation-needed, ICMPv6 packet-too-big and ICMP time-exceeded
// messages built into caller buffers from the invoking packet's header, and
// the injection of a finished IPv4 frame into the switch.
#pragma once
#include <cstdint>

// Room the IPv4 builders need (a maximal invoking header), and the IPv6
// builder's (tagged frame).
inline constexpr uint32_t QK_ICMP_PKT_TOO_BIG_MAX = 114;
inline constexpr uint32_t QK_ICMPV6_PKT_TOO_BIG_MAX = 1298;
inline constexpr uint32_t QK_ICMPV6_PAYLOAD_LEN = 1240;  // the IPv6 packet is 1280 bytes
inline constexpr uint32_t QK_ICMPV6_QUOTE_MAX = 1232;
static_assert(QK_ICMPV6_PAYLOAD_LEN == 8 + QK_ICMPV6_QUOTE_MAX && 18 + 40 + QK_ICMPV6_PAYLOAD_LEN ==
                                                                      QK_ICMPV6_PKT_TOO_BIG_MAX);
static_assert(QK_ICMP_PKT_TOO_BIG_MAX == 18 + 60 + 36);

// A 20-byte IPv4 header for ICMP (TTL 255, identification and flags 0):
// addresses in host order, written in network order.
void qk_icmp_encap_ip_header(uint8_t *ip, uint32_t sip, uint32_t dip, uint16_t total_len);
// The fragmentation-needed frame (addresses in network order; VLAN 0:
// untagged) quoting IHL x 4 + 8 bytes of inner_ip: its length.
uint32_t qk_icmp_build_pkt_too_big(uint32_t sip, uint32_t dip, const uint8_t *smac, const uint8_t *dmac,
                                   uint16_t vlan, uint16_t mtu, const uint8_t *inner_ip, uint8_t *out);
// Injects the frame as received on the internal ARP device's port.
void qk_icmp_send_pkt_too_big(const uint8_t *frame, uint16_t vlan, uint32_t len);
void qk_icmp_build_and_send_pkt_too_big(uint32_t sip, uint32_t dip, const uint8_t *smac, const uint8_t *dmac,
                                        uint16_t vlan, uint16_t mtu, const uint8_t *inner_ip);
void qk_icmpv6_encap_ipv6_header(uint8_t *ip6, const uint8_t *src, const uint8_t *dst, uint16_t payload_len);
// The packet-too-big frame into out (zeroed by the caller, 1298 bytes of
// room) quoting min(avail, 1232) bytes of inner: 1294, or 1298 tagged.
uint32_t qk_build_icmpv6_pkt_too_big(const uint8_t *src, const uint8_t *dst, const uint8_t *smac,
                                     const uint8_t *dmac, uint16_t vlan, uint16_t mtu, const uint8_t *inner,
                                     uint32_t avail, uint8_t *out);
// Time exceeded behind the IPv4 header at buf (addresses in host order):
// the IPv4 total length.
uint32_t qk_icmp_get_time_exceeded_buffer(uint8_t *buf, uint32_t sip, uint32_t dip, const uint8_t *inner_ip);
