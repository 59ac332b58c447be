// Input: u16 MTU, u16 MSS, u8 entry (bit 0: segmentation, else
// pre-fragmentation; bit 1: inner IPv6; bit 2: the security-group tag),
// u8 inner layer-3 offset, u8 layer-4 offset, then the encapsulated frame.
// Every packet an entry leaves is released, so LeakSanitizer sees a lost
// fragment or segment.
#include <cstdint>
#include <cstring>

#include "overlay/qk_ip_prefrag.h"
#include "overlay/qk_overlay.h"
#include "pipeline/qk_packet.h"
#include "platform/qk_platform_pkt.h"
#include "platform/qk_platform_pktlist.h"
#include "vmk/vmk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 7 || size > 65536 + 7)
        return 0;
    const uint32_t mtu = (uint32_t)data[0] << 8 | data[1];
    const uint32_t mss = (uint32_t)data[2] << 8 | data[3];
    const uint8_t mode = data[4], l3 = data[5], l4 = data[6];
    data += 7;
    size -= 7;
    static uint8_t ctx_mem[sizeof(qk_packet_context)];
    memset(ctx_mem, 0, sizeof ctx_mem);
    auto *ctx = reinterpret_cast<qk_packet_context *>(ctx_mem);
    qk_platform_pkt_t pkt = nullptr;
    if (vmk_PktAllocWithHeadroom((uint32_t)size, 0, &pkt) != VMK_OK)
        return 0;
    memcpy(qk_platform_packet_contents(pkt), data, size);
    alignas(16) uint8_t list_space[QK_PLATFORM_MAX_PKTLIST_SIZE];
    qk_platform_pktlist_t list = reinterpret_cast<qk_platform_pktlist_t>(list_space);
    qk_platform_pktlist_clear(list);
    ctx->pkt_list = list;
    ctx->len = (uint32_t)size;
    ctx->l3_offset = l3;
    ctx->l4_offset = l4;
    ctx->ip_proto = 6;
    ctx->lisp.tag_inserted = (mode & 4) ? 1 : 0;
    // No port table: the segmentation takes 1500 for any destination.
    ctx->dest_ltl = 20;
    if (mode & 1) {
        if (mss)
            qk_platform_packet_set_large_tcp(pkt, mss);
        qk_platform_pktlist_enqueue(list, pkt, nullptr);
        if (mode & 2)
            qk_vxlan_tso_ipv6(ctx, nullptr, pkt);
        else
            qk_vxlan_tso(ctx, nullptr, pkt);
    } else {
        qk_prefrag_frag frag = {};
        if (do_ip_prefrag(ctx, &pkt, mtu, &frag, (uint32_t)l3 + 50) == QK_PREFRAG_DONE && frag.pkt)
            qk_platform_packet_free(frag.pkt);
        if (pkt)
            qk_platform_packet_free(pkt);
    }
    qk_platform_pktlist_free(list);
    return 0;
}
