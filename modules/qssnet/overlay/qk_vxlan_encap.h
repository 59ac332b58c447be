// VXLAN encapsulation: the outer header of a segment frame (Ethernet, IPv4
// with DF and TTL 64, UDP with checksum 0, the 8-byte VXLAN header) and the
// checksum helpers of the encapsulating code.
#pragma once
#include <cstdint>

#include "platform/qk_platform_pkt.h"

struct qk_packet_context;

inline constexpr uint32_t QK_VXLAN_HDR_LEN = 50;
inline constexpr uint32_t QK_VXLAN_SGT_LEN = 8;
inline constexpr uint32_t QK_L4_CSUM_FAILED = 0xFFFFFFFFu;

// The context's LISP flags.
enum : uint32_t {
    LISP_ENCAP_NEEDED = 0x1,
    LISP_L2_FLOOD_LOCAL = 0x10,
    LISP_L2_ENCAP_NEEDED = 0x20,
    LISP_L2_REPLICATE = 0x10000,
};

// Recomputes and stores the IPv4 header checksum.
void qk_ip_hdr_checksum_set(uint8_t *ip);
// Finishes the TCP or UDP checksum whose field holds the pseudo-header sum,
// over the IPv4 total length; avail is what the frame holds from ip on.
// 0, or QK_L4_CSUM_FAILED (not TCP or UDP, or a length beyond avail).
uint32_t qk_l4_checksum_complete(uint8_t *ip, uint32_t avail);
// Writes the outer header into the first 50 bytes of the packet's data from
// the context's outer fields; inner_len is the inner frame's length, tag
// bytes 0 or 8 (a security-group tag is put into the inner frame).
void qk_l2lisp_update_header(qk_packet_context *ctx, qk_platform_pkt_t pkt, uint32_t inner_len, uint32_t tag_bytes);
