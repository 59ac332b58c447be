// Packet internals shared by the packet and list sources.
#pragma once
#include <atomic>

#include "vmk_pkt.h"

namespace hsw_vmk {

// A frame buffer, shared by clones. Bytes [0, cap) follow the record;
// bytes at or beyond map_end are not mapped.
struct pkt_buf {
    std::atomic<uint32_t> refs;
    uint32_t cap;
    uint32_t map_end;
    uint8_t cls;          // size class, or the class count for an uncached buffer
    uint8_t pad[3];
    alignas(64) uint8_t data[];
};

enum : uint8_t {
    PKT_F_LARGE_TCP = 0x01,
    PKT_F_MUST_CSUM = 0x02,
    PKT_F_ENCAP = 0x04,
};

struct pkt_meta {
    vmk_SwitchPortID src_port;
    uint32_t mss;
    uint32_t res_pool_tag;
    uint16_t vlan;
    uint8_t prio;
    uint8_t flags;
};

struct pkt_hdr_index {
    bool valid;
    uint16_t l2_len;
    uint16_t l3_len;
};

}  // namespace hsw_vmk

struct vmk_PktHandle {
    hsw_vmk::pkt_buf *buf;
    uint32_t off;          // frame start in buf->data (the headroom)
    uint32_t len;          // frame length
    vmk_PktHandle *next;   // list link
    bool in_list;
    hsw_vmk::pkt_meta meta;
    hsw_vmk::pkt_hdr_index hdr;
};
