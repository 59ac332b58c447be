// IPv4 pre-fragmentation of an encapsulated frame: the inner IPv4 packet is
// split in exactly two fragments, each behind a copy of everything in front
// of the inner header; the caller completes the outer headers of both.
#pragma once
#include <cstdint>

#include "platform/qk_platform_pkt.h"
#include "platform/qk_platform_pktlist.h"

struct qk_packet_context;

// The second fragment of a split and its frame length.
struct qk_prefrag_frag {
    qk_platform_pkt_t pkt;
    uint32_t len;
};

enum : uint32_t {
    QK_PREFRAG_DONE = 0,   // the slot holds the first fragment, the record the second
    QK_PREFRAG_NO = 1,     // DF, not version 4, or too big for two fragments
    QK_PREFRAG_ERROR = 2,  // bad arguments or lengths, not IPv4, no memory: drop it
};

// Splits the frame in *pkt (longer than mtu) whose inner IPv4 header lies at
// l3_offset. A private copy made on the way replaces *pkt (the old packet
// released); the transport checksums are never touched.
uint32_t do_ip_prefrag(qk_packet_context *ctx, qk_platform_pkt_t *pkt, uint32_t mtu, qk_prefrag_frag *frag,
                       uint32_t l3_offset);
// The same inside a packet list: a private copy takes the packet's place at
// the iterator.
uint32_t do_ip_prefrag_qwpa(qk_packet_context *ctx, qk_platform_pkt_t *pkt, qk_platform_iter_t iter, uint32_t mtu,
                            qk_prefrag_frag *frag, uint32_t l3_offset);
