// Stage 36 "Egress DMAC REWR": routed unicast leaving a port of a fabric
// with a gateway gets the gateway's MAC as destination (the middle stage
// writes it, then hands the frames on one context each); and the padding of
// runts to the Ethernet minimum.
#include <cstring>

#include "bridge/qk_bd.h"
#include "pipeline/qk_pipeline_log.h"
#include "pipeline/qk_port_stage_inline.h"
#include "pipeline/qk_stage.h"
#include "pipeline/stage_dmac.h"
#include "porttable/qk_port_addr.h"
#include "porttable/qk_porttable.h"

qk_stage_result qk_port_dmac_rewrite_stage(qk_packet_context *ctx)
{
    if (ctx->bd >= QK_MAX_HWBDS) {
        QK_ASSERT_TEXT(ctx->bd < QK_MAX_HWBDS, "hwbd < QK_MAX_HWBDS");
        return QK_STAGE_CONTINUE;
    }
    qk_bd *bdp = qk_bd_get_valid_ptr(ctx->bd);
    if (!bdp || __atomic_load_n(&bdp->vff_mode, __ATOMIC_RELAXED) == 0)
        return QK_STAGE_CONTINUE;
    if (!__atomic_load_n(&orlen_gw_mac_cfged, __ATOMIC_RELAXED))
        return QK_STAGE_CONTINUE;
    if (ctx->rx_type != QK_RX_IPV4 && ctx->rx_type != QK_RX_IPV6)
        return QK_STAGE_CONTINUE;
    QK_PORT_LOG(0x01, "%s: dmac rewrite.", __func__);
    uint8_t *mac = ctx->platform_pkt ? qk_platform_packet_mac_header(ctx->platform_pkt) : nullptr;
    if (!mac || (mac[0] & 1))
        return QK_STAGE_CONTINUE;
    uint8_t gw[6];
    for (int i = 0; i < 6; i++)
        gw[i] = __atomic_load_n(&orlen_gw_mac_global[i], __ATOMIC_RELAXED);
    if (memcmp(mac, gw, 6) == 0)
        return QK_STAGE_CONTINUE;
    ctx->mid_stage_mask |= 1ull << QK_STAGE_DMAC_REWRITE;
    return QK_STAGE_HELD;
}

uint32_t qk_pad_runt(qk_packet_context *ctx)
{
    if (!ctx)
        return 1;
    QK_PORT_LOG(0x10, "%s: Runt packet length %d LTL[%d] Vlan[%d]", __func__, ctx->len, ctx->src_ltl, ctx->vlan);
    qk_platform_pkt_t old = ctx->platform_pkt;
    qk_platform_pkt_t pkt = qk_platform_packet_alloc(60);
    if (!pkt) {
        QK_PORT_LOG(0x80, "PORT_NO_MEM %s: Couldn't alloc a packet: LTL[%d] Vlan[%d]", __func__, ctx->src_ltl,
                    ctx->vlan);
        qk_platform_free_packet(old);
        ctx->platform_pkt = nullptr;
        return 1;
    }
    if (qk_platform_packet_mapped_length(pkt) < 60) {
        qk_platform_pkt_t clone = qk_platform_clone_packet(pkt, 60, 0);
        qk_platform_free_packet(pkt);
        pkt = clone;
        if (!pkt || qk_platform_packet_mapped_length(pkt) < 60) {
            QK_PORT_LOG(0x80, "PORT_MAP_PKT %s: Couldn't map pkt len: LTL[%d] Vlan[%d]", __func__, ctx->src_ltl,
                        ctx->vlan);
            if (pkt)
                qk_platform_free_packet(pkt);
            qk_platform_free_packet(old);
            ctx->platform_pkt = nullptr;
            return 1;
        }
    }
    uint8_t *to = qk_platform_packet_data_header(pkt);
    uint32_t len = ctx->len < 60 ? ctx->len : 60;
    if (!to || qk_platform_copy_unmapped(to, len, 0, old) != 0 ||
        qk_platform_copy_packet_meta_data(old, pkt) != 0) {
        qk_platform_free_packet(pkt);
        qk_platform_free_packet(old);
        ctx->platform_pkt = nullptr;
        return 1;
    }
    memset(to + len, 0, 60 - len);
    qk_platform_set_pkt_len(pkt, 60);
    qk_platform_free_packet(old);
    qk_packet_set_platform_pkt(ctx, pkt);
    QK_PORT_LOG(0x10, "%s: Runt packet new length %d", __func__, ctx->len);
    return 0;
}

qk_stage_result qk_port_dmac_rewrite_mid_stage(qk_packet_context *ctx, qk_ctx_list *active)
{
    QK_PORT_LOG(0x40, "%s: Entered function.", __func__);
    if (QK_ASSERT_TEXT(active != nullptr, "ctxlist != NULL"))
        return 1;
    QK_PORT_LOG(0x40, "%s: From ltl %d to ltl %d: %d packets", __func__, ctx->src_ltl, ctx->dest_ltl,
                ctx->pkt_list ? qk_platform_pktlist_size(ctx->pkt_list) : 0);
    if (ctx->pkt_list) {
        uint8_t gw[6];
        memcpy(gw, orlen_gw_mac_global, 6);
        for (qk_platform_pkt_t p = qk_platform_pktlist_head(ctx->pkt_list); p;
             p = qk_platform_pktlist_next(ctx->pkt_list, p)) {
            uint8_t *mac = qk_platform_packet_mac_header(p);
            if (mac)
                memcpy(mac, gw, 6);
        }
    }
    qk_platform_pkt_t first = ctx->pkt_list ? qk_platform_pktlist_head(ctx->pkt_list) : nullptr;
    if (first) {
        qk_packet_set_platform_pkt(ctx, first);
        ctx->next = nullptr;
        qk_ctx_list_append(active, ctx);
    } else {
        qk_free_packet(ctx);
    }
    return 0;
}
