// Stand-in for the rest of the service flows in full until it is built:
// delete this file when it lands. No service fragment pairing (a piece
// counts as complete), no list-stage completion (frames for firewall
// appliances, TSO and oversized frames are dropped and counted as
// encapsulation failures) and no fast-path hooks.
#include "pipeline/qk_packet.h"
#include "platform/qk_platform_pkt.h"
#include "seams/qk_seam.h"
#include "service/qk_sdp.h"
#include "service/qk_skein.h"
#include "service/qk_vns_flow.h"

QK_SEAM_ABSENT("service flows in full: fragment pairing, list completion, fast-path hooks");

namespace {

void count_encap_failure(qk_packet_context *ctx)
{
    const uint32_t node = ctx->vns.vsn_index;
    if (node < 1 || node >= QK_VNS_SDP_MAX_VSN || !qk_vns_sdp_vsn_table)
        return;
    qk_spin_lock(qk_vns_sdp_stripe(node));
    qk_vns_sdp_vsn_table->vsn[node].stats[(ctx->service_flags & QK_SVC_F_INGRESS) ? 2 : 16]++;
    qk_spin_unlock(qk_vns_sdp_stripe(node));
}

}  // namespace

int32_t qk_vns_sdp_fp_init(void)
{
    return 0;
}
void qk_vns_sdp_fp_exit(void) {}

uint32_t vns_flow_process_fragment(qk_packet_context *, vns_flowentry_t *)
{
    return 0;
}

int32_t vns_tun_encap_list(qk_packet_context *ctx, qk_platform_pkt_t *pkt, uint32_t)
{
    count_encap_failure(ctx);
    if (pkt && *pkt)
        qk_platform_free_packet(*pkt);
    if (pkt)
        *pkt = nullptr;
    return -1;
}

int32_t vns_tun_encap_complete(qk_packet_context *ctx, qk_platform_pkt_t pkt)
{
    count_encap_failure(ctx);
    if (pkt)
        qk_platform_free_packet(pkt);
    return -1;
}
