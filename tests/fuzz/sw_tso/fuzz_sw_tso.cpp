// Input: u16 MSS, u16 maximum frame length, u8 layer-3 offset, u8 entry
// (bit 0: behind an encapsulation; bit 1: its header update, behind a VXLAN
// header's 50 bytes), u8 encapsulation length, then the frame. Every packet either entry leaves is
// released, so LeakSanitizer sees a lost segment.
#include <cstdint>
#include <cstring>

#include "overlay/qk_l3.h"
#include "overlay/qk_vxlan_encap.h"
#include "pipeline/qk_packet.h"
#include "platform/qk_platform_pkt.h"
#include "platform/qk_platform_pktlist.h"
#include "vmk/vmk.h"

namespace {

void drain(qk_platform_pktlist_t list)
{
    qk_platform_pkt_t p;
    while ((p = qk_platform_pktlist_dequeue(list, nullptr)) != nullptr)
        qk_platform_packet_free(p);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 7 || size > 70000)
        return 0;
    const uint32_t mss = (uint32_t)data[0] << 8 | data[1];
    const uint32_t max = (uint32_t)data[2] << 8 | data[3];
    const uint8_t l3 = data[4], mode = data[5], enc = data[6];
    data += 7;
    size -= 7;
    static uint8_t ctx_mem[sizeof(qk_packet_context)];
    memset(ctx_mem, 0, sizeof ctx_mem);
    auto *ctx = reinterpret_cast<qk_packet_context *>(ctx_mem);
    qk_platform_pkt_t pkt = nullptr;
    if (vmk_PktAllocWithHeadroom((uint32_t)size, 0, &pkt) != VMK_OK)
        return 0;
    memcpy(qk_platform_packet_contents(pkt), data, size);
    qk_platform_packet_set_large_tcp(pkt, mss);
    alignas(16) uint8_t list_space[QK_PLATFORM_MAX_PKTLIST_SIZE];
    qk_platform_pktlist_t list = reinterpret_cast<qk_platform_pktlist_t>(list_space);
    qk_platform_pktlist_clear(list);
    if (mode & 1) {
        ctx->encap_type = (uint8_t)(l3 & 7);
        ctx->l3_offset = l3;
        ctx->pkt_list = list;
        qk_platform_pktlist_enqueue(list, pkt, nullptr);
        uint8_t count = 0;
        const bool update = (mode & 2) != 0;
        qk_packet_handle_tso(ctx, pkt, (uint16_t)max, update ? (int32_t)QK_VXLAN_HDR_LEN : enc, 0, update, &count);
    } else {
        qk_platform_pkt_t slot = pkt;
        qk_sw_tso(ctx, &slot, list, l3, max);
        if (slot)
            qk_platform_packet_free(slot);
    }
    drain(list);
    qk_platform_pktlist_free(list);
    return 0;
}
