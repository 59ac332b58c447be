// The packet and packet-list records as this host lays them out, published
// for inline readers built against this host: the host's own inline calls
// (vmk_pkt_inline.h) and a module's platform layer. The frame's mapped bytes
// are buf->data[off, min(buf->map_end, off + len)); a packet in a list has
// in_list set and links through next.
#pragma once
#include <atomic>

#include "vmk_pkt.h"
#include "vmk_pktlist.h"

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
    vmk_PktHandle *next;   // list link, read only while in_list
    uint8_t cls;           // buf->cls
    // Set on both packets by a clone: the buffer may have other references.
    // Without it this packet holds the buffer's only one.
    bool shared;
    bool in_list;
    hsw_vmk::pkt_meta meta;
    hsw_vmk::pkt_hdr_index hdr;
};

struct vmk_PktListInt {
    uint32_t magic;
    uint32_t count;
    vmk_PktHandle *head;
    vmk_PktHandle *tail;
    uint32_t alloc;        // how vmk_PktListAlloc got it; kept by vmk_PktListInit
    uint32_t pad;
};
static_assert(sizeof(vmk_PktListInt) <= VMK_PKTLIST_MAX_SIZE);

inline constexpr uint32_t HSW_PKTLIST_MAGIC = 0x504b4c53;  // "PKLS"
