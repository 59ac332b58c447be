// 802.1Q tags as host packet metadata.
#include <cstring>

#include "pipeline/qk_hdr_inline.h"
#include "pipeline/qk_pipeline_log.h"
#include "pipeline/vlan_tag.h"
#include "platform/qk_pktlog.h"
#include "platform/qk_platform_nop.h"
#include "platform/qk_platform_vmk.h"
#include "qk_addr.h"

// Binds the shared decap template to the qk_packet_calls set, and does the encap through the host,
// which may hand back a different packet that the context then takes over.
uint32_t qk_vlan_decap(qk_packet_context *ctx, uint32_t cap)
{
    return qk_vlan_decap_t<qk_packet_calls>(ctx, cap);
}

uint32_t qk_vlan_encap(qk_packet_context *ctx, uint32_t cap)
{
    // CoS goes in from bit 13 up and the VLAN in the low 12 bits, bit 12 staying 0 between them:
    // CoS 5 and VLAN 100 give 0xa064.
    qk_platform_pkt_t pkt =
        qk_platform_vlan_encap(ctx->platform_pkt, cap, ((uint32_t)ctx->cos << 13) | (ctx->vlan & 0xfff));
    // On a refusal the context keeps its packet pointer, length and check mark as they were.
    if (!pkt) {
        QK_PKT_LOG(0x80, "VLAN_ENCAP Error in vlan encap, LTL[%d] Vlan[%d] HW_CAP[%d]", ctx->src_ltl, ctx->vlan, cap);
        return 1;
    }
    ctx->platform_pkt = pkt;
    // The mark vouches for the earlier frame's decode; left set, it would be taken as current
    // whenever its length equalled the new one.
    ctx->checked_len = 0;
    ctx->len = qk_platform_packet_length(pkt);
    return 0;
}
