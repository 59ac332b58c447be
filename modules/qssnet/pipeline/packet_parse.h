// The basic parse of a received frame over the platform's packet calls:
// the port's VLAN, the tag, the security-group tag and the injected BD, then
// the Ethernet and network decode; its refusals, which the inline parse
// (qk_hdr_inline.h) calls too.
#pragma once
#include <cstdint>

#include "pipeline/qk_packet.h"

struct qk_sched_port;
int qk_packet_parse_basic(qk_packet_context *ctx, const qk_sched_port *port, uint32_t control, uint32_t vlan_hint);
// The same over the packet calls P (qk_packet_attach.h). The one form:
// qk_packet_calls_inl, the list scheduler's on the host's packets
// (packet_parse_host.h).
template <class P>
int qk_packet_parse_basic(qk_packet_context *ctx, const qk_sched_port *port, uint32_t control, uint32_t vlan_hint);
int qk_decode_injected_bd(qk_packet_context *ctx);
inline constexpr uint16_t QK_INJECT_VLAN = 3972;
inline constexpr uint32_t QK_INJECT_HDR_LEN = 50;
inline constexpr uint32_t QK_INJECT_HDR_LEN_TAGGED = 46;

// The basic parse's refusals: the port's drop counters, and the unparseable
// count for the first.
int qk_parse_refuse(qk_packet_context *ctx, const qk_sched_port *port);
int qk_parse_refuse_port(qk_packet_context *ctx, const qk_sched_port *port);
// The same for a frame the Ethernet or the network decoder refused.
int qk_parse_refuse_l2(qk_packet_context *ctx, const qk_sched_port *port);
int qk_parse_refuse_l3(qk_packet_context *ctx, const qk_sched_port *port);
// The access-port mapping of a frame whose VLAN is not the port's (access
// ports with VLAN-VXLAN mappings): 0, or 1 when it is refused.
int qk_parse_access_vlan(qk_packet_context *ctx, const qk_sched_port *port);
// The security-group tag of a frame of that ethertype: the decap's tag
// status, or -1 when the frame is refused.
int64_t qk_parse_ztg(qk_packet_context *ctx, const qk_sched_port *port);
