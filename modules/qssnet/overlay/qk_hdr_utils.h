// Header helpers of the encapsulating paths: prefix masks and comparisons,
// outer Ethernet headers with and without an 802.1Q tag, the outer UDP
// source port that carries the inner flow's entropy, and rings of address
// texts for log lines. None of them allocates.
#pragma once
#include <cstdint>

struct qk_packet_context;

// An IPv4 prefix: the address in host order, the length 0-32.
struct qk_ipv4_prefix_t {
    uint32_t addr;
    uint8_t len;
};
// An IPv6 prefix: the address in wire order, the length 0-128.
struct qk_ipv6_prefix_t {
    uint8_t addr[16];
    uint8_t len;
};

inline constexpr uint32_t QK_ETHER_HDR_LEN = 14;
inline constexpr uint32_t QK_ETHER_VLAN_HDR_LEN = 18;
inline constexpr uint32_t QK_IP_TEXT_BUFS = 8;
inline constexpr uint32_t QK_IP_TEXT_LEN = 20;
inline constexpr uint32_t QK_IPV6_TEXT_LEN = 45;
// Outer UDP source ports: 0xF000 | (hash mod 4093).
inline constexpr uint16_t QK_UDP_SPORT_BASE = 0xF000;
inline constexpr uint32_t QK_UDP_SPORT_MOD = 4093;
static_assert(QK_UDP_SPORT_BASE + QK_UDP_SPORT_MOD - 1 == 0xFFFC);

extern char ip_address_string[QK_IP_TEXT_BUFS][QK_IP_TEXT_LEN];
extern uint32_t ip_address_string_next;
extern char ipv6_address_string[QK_IP_TEXT_BUFS][QK_IPV6_TEXT_LEN];
extern uint32_t ipv6_address_string_next;

// The netmask (host order) of a prefix length.
uint32_t ip_bits2mask(uint8_t len);
// 1 when both length and address are equal (no masking), else 0.
uint32_t ip_match_prefix(const qk_ipv4_prefix_t *a, const qk_ipv4_prefix_t *b);
void ip_copy_prefix(const qk_ipv4_prefix_t *src, qk_ipv4_prefix_t *dst);

// hdr: 14 bytes (18 with the tag); ethertype and VLAN in host order.
void qk_encap_ether_hdr(uint8_t *hdr, const uint8_t *smac, const uint8_t *dmac, uint16_t ethertype);
void qk_encap_ether_vlan_hdr(uint8_t *hdr, const uint8_t *smac, const uint8_t *dmac, uint16_t vlan,
                             uint16_t ethertype);

// The outer UDP source port (host order) of the frame the context
// describes, starting at frame: 61440-65532.
uint16_t qk_packet_alloc_udp_sport(const qk_packet_context *ctx, const uint8_t *frame);

// Address texts from the rings: valid until eight more are printed.
const char *ip_print_addr(uint32_t ip);
const char *ip_print_prefix(const qk_ipv4_prefix_t *p);
const char *ipv6_print_addr(const uint8_t *addr, int compress);
const char *ipv6_print_prefix(const qk_ipv6_prefix_t *p, int compress);
