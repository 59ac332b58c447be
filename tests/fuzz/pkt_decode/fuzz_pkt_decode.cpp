// Header decoders on arbitrary frames: the basic parse with its IDS checks,
// then parse by field mask. The first two input bytes choose the mapped
// length and the mask; the rest is the frame.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "pipeline/packet_parse.h"
#include "pipeline/qk_hdr.h"
#include "pipeline/qk_pipeline_log.h"
#include "pipeline/qk_pipeline_ops.h"
#include "pipeline/qk_sched.h"
#include "platform/qk_pktlog.h"
#include "platform/qk_platform_nop.h"
#include "platform/qk_platform_vmk.h"
#include "qk_addr.h"
#include "qk_heap.h"

qk_platform_pkt_t fuzz_packet(const uint8_t *frame, uint32_t len, uint32_t mapped);

static qk_sched_port g_port;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qk_packet_init();
    g_port.valid = 1;
    g_port.mode = 1;
    g_port.cbl_state = 1;
    g_port.native_vlan = 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2 || size > 9000)
        return 0;
    uint8_t map_sel = data[0], mask_sel = data[1];
    data += 2;
    size -= 2;
    // Mapped length: the whole frame, or a short prefix so that remaps and
    // the bounds of every decoder are exercised.
    uint32_t mapped = map_sel & 0x80 ? (uint32_t)(size * (map_sel & 0x7f) / 127) : (uint32_t)size;
    qk_platform_pkt_t pkt = fuzz_packet(data, (uint32_t)size, mapped);
    qk_packet_context *ctx = qk_alloc_packet_context();
    qk_packet_setup_context(ctx, pkt, 50);
    if (mask_sel & 0x80) {
        // Decoders straight on the frame, as the egress set-up calls them.
        qk_packet_parse_header(ctx, (uint32_t)(mask_sel & 0x7f) << 13 | 0x1f);
        qk_packet_parse_header(ctx, 0xFFFFF);
    } else if (qk_packet_parse_basic(ctx, &g_port, mask_sel & 1, 0xFFFFFFFFu) == 0) {
        qk_packet_parse_header(ctx, 0xFFFFF);
        qk_dhcps_decode_dhcp_pkt(ctx);
        qk_l2lisp_decode_pkt(ctx);
    }
    if (ctx->platform_pkt)
        qk_platform_free_packet(ctx->platform_pkt);
    qk_free_packet(ctx);
    return 0;
}
