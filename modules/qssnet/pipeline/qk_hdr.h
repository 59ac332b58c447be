// Header decoders and parse by field mask.
#pragma once
#include <cstdint>
#include <cstring>

#include "pipeline/qk_packet.h"
#include "qk_byteorder.h"

// qk_hdr_field_mask: which header fields a parse must provide, which header
// groups are parsed, which fields a decision depends on.
typedef uint32_t qk_hdr_field_mask;
enum : uint32_t {
    QK_HF_ENCAP_TYPE = 0x1,
    QK_HF_ETHERTYPE = 0x2,
    QK_HF_COS = 0x4,
    QK_HF_COS_TYPE = 0x8,
    QK_HF_OUI = 0x10,
    QK_HF_L2 = 0x1f,

    QK_HF_IP_DA = 0x20,     // IPv6: ip6_tclass
    QK_HF_IP_SA = 0x40,     // IPv6: ip_proto
    QK_HF_IP_PROTO = 0x80,  // IPv6: ip6_sa
    QK_HF_IP_TOS = 0x100,   // IPv6: ip6_da
    QK_HF_IP_FRAG = 0x200,
    QK_HF_IPV4 = 0x3e0,
    QK_HF_IPV6 = 0x1e0,

    QK_HF_L4_DPORT = 0x400,
    QK_HF_L4_SPORT = 0x800,
    QK_HF_L4_OTHER = 0x1000,
    QK_HF_ICMP_TYPE = 0x2000,
    QK_HF_ICMP_CODE = 0x4000,
    QK_HF_L4 = 0x7c00,
    QK_HF_TCP_SYN = 0x8000,

    QK_HF_PAYLOAD_0 = 0x10000,  // DHCP op; VXLAN segment
    QK_HF_PAYLOAD_1 = 0x20000,  // DHCP message type; VXLAN inner source MAC
    QK_HF_PAYLOAD_2 = 0x40000,  // DHCP ciaddr; VXLAN inner destination MAC
    QK_HF_PAYLOAD_3 = 0x80000,  // DHCP only
    QK_HF_DHCP = 0xf0000,
    QK_HF_VXLAN = 0x70000,
};

// TCP flag bits of tcp_offset_flags.
enum : uint16_t { QK_TCP_FIN = 0x01, QK_TCP_SYN = 0x02, QK_TCP_RST = 0x04 };

inline constexpr uint16_t QK_ETH_P_IP = 0x0800;
inline constexpr uint16_t QK_ETH_P_ARP = 0x0806;
inline constexpr uint16_t QK_ETH_P_IPV6 = 0x86dd;
inline constexpr uint16_t QK_ETH_P_JUMBO_LLC = 0x8870;
inline constexpr uint16_t QK_ETH_P_ZTG = 0x8909;

// qk_packet_parse_header past its test that nothing of the mask is left to
// parse.
int qk_packet_parse_header_rest(qk_packet_context *ctx, qk_hdr_field_mask mask);
// Parses the header groups of mask not parsed yet: 1, or 0 without a packet.
inline int qk_packet_parse_header(qk_packet_context *ctx, qk_hdr_field_mask mask)
{
    if (__builtin_expect(ctx->platform_pkt != nullptr && (mask & ~ctx->parsed_mask) == 0, 1))
        return 1;
    return qk_packet_parse_header_rest(ctx, mask);
}
int qk_eth_decode_n_check_encap(qk_packet_context *ctx, int check);
int qk_ether_decode_encap(qk_packet_context *ctx);
// The same on the mapped frame the caller already holds.
int qk_eth_decode_at(qk_packet_context *ctx, uint8_t *mac, int check);
int qk_nh_decode_n_check_encap(qk_packet_context *ctx, int check);
int qk_nh_decode_encap(qk_packet_context *ctx);
void qk_th_decode_encap(qk_packet_context *ctx);
void qk_dhcps_decode_dhcp_pkt(qk_packet_context *ctx);
void qk_l2lisp_decode_pkt(qk_packet_context *ctx);
int qk_ids_error_v4_addr(int check, uint32_t sa, uint32_t da);
// Where the IGMPv3 report of an IGMP message of `len` bytes splits in two
// record halves: 0 with the record count and the byte offset (from the message
// start) of record count/2; 1 when the records do not fit the message.
uint32_t qk_igmp_v3_split_point(const uint8_t *igmp, uint32_t len, uint32_t *count, uint32_t *half_off);

// The parts of the decoders off the common path, which the inline decoders
// (qk_hdr_inline.h) call.
int qk_eth_decode_llc(qk_packet_context *ctx, uint8_t *ether, uint16_t t, int check);
int qk_nh_decode_no_header(qk_packet_context *ctx);
int qk_nh_decode_ipv4_bad(qk_packet_context *ctx, int check, uint32_t ihl, uint32_t version);
// The rest of the IPv4 decode when the lengths fail a check: from the fields
// decoded so far, with nh.raw at the header.
int qk_nh_decode_ipv4_lengths(qk_packet_context *ctx, int check);
int qk_nh_decode_ipv6(qk_packet_context *ctx);
int qk_nh_decode_arp(qk_packet_context *ctx);
void qk_nh_decode_other(qk_packet_context *ctx);

// IPv4 quick-match key from a mapped IPv4 header.
inline void qk_ipv4_quick_key(const uint8_t *iph, uint64_t key[2])
{
    uint16_t frag;
    memcpy(&frag, iph + 6, 2);
    key[0] = ((uint64_t)qk_get_be32(iph) << 32) | ((uint64_t)frag << 8) | iph[9];
    memcpy(&key[1], iph + 12, 8);
}
