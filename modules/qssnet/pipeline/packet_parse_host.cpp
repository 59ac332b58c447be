// The list scheduler's basic parse: the decoders over the inline packet
// calls, for the host's packets only (the exported form serves every other
// caller, and the decoders' runs on a double of the platform).
#include "pipeline/qk_hdr_inline.h"
#include "platform/qk_platform_pkt_inline.h"

template int qk_packet_parse_basic<qk_packet_calls_inl>(qk_packet_context *ctx, const qk_sched_port *port,
                                                        uint32_t control, uint32_t vlan_hint);
