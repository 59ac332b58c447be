// The list scheduler's basic parse on the host's packets: the parse over the
// inline packet calls, and its test for a port's common frame.
#pragma once
#include <cstdint>

#include "pipeline/packet_parse.h"
#include "pipeline/qk_packet.h"

// The basic parse's one form over packet calls (packet_parse.h's template).
struct qk_packet_calls_inl;
template <>
int qk_packet_parse_basic<qk_packet_calls_inl>(qk_packet_context *ctx, const qk_sched_port *port, uint32_t control,
                                               uint32_t vlan_hint);
// The port's part of that form's test for the common frame, with the parse
// messages': the VLAN the parse gives such a frame of the port, or -1 when
// every frame of the port takes the full parse (also while the messages are
// on). A caller that parses many frames of one port makes it once and passes
// it to qk_packet_parse_basic_port, the same parse.
int32_t qk_parse_port_common_vlan(const qk_sched_port *port);
int qk_packet_parse_basic_port(qk_packet_context *ctx, const qk_sched_port *port, uint32_t control,
                               uint32_t vlan_hint, int32_t common_vlan);
// The same for a context whose qk_packet_setup_matched_rest is still to be
// written (the list scheduler's spare after qk_packet_setup_matched<P, true>),
// or one that holds what it writes already (a context with the full
// defaults, attached): the parse writes those fields. *common (when given)
// is set to whether the frame took the common frame's decode, which then
// writes the frame's checked length with the common frame's mark
// (QK_CHECKED_COMMON). taken: the
// context has the full defaults but for qk_packet_header_defaults (one the
// list scheduler took from its cache or pool for the parse), which the parse
// writes too.
int qk_packet_parse_basic_fresh(qk_packet_context *ctx, const qk_sched_port *port, uint32_t control,
                                uint32_t vlan_hint, int32_t common_vlan, bool *common = nullptr,
                                bool taken = false);
// The parse of frame F (no hint) of the same port into CTX, whose frame took
// the common frame's decode of qk_packet_parse_basic_fresh and which nothing
// wrote since: when F has the frame's length, mapped length, no tag in its
// metadata and the same bytes wherever that decode reads them, the decode
// would write every field as CTX holds it but for the header pointers. CTX
// is then set up for F (qk_packet_setup_matched), those are written, the
// security-group derivation runs, and the result is true. Else false, CTX
// untouched.
bool qk_packet_parse_basic_repeat(qk_packet_context *ctx, qk_platform_pkt_t f, uint32_t src_ltl,
                                  const qk_sched_port *port);
