// Basic parse of every received frame before grouping and the stages, and the
// decode of frames injected into a bridge domain on the inject VLAN.
#include <cstring>

#include <hsw/qvs_trq.h>

#include "pipeline/qk_hdr.h"
#include "pipeline/qk_pipeline_log.h"
#include "pipeline/qk_pipeline_ops.h"
#include "pipeline/sched_internal.h"
#include "platform/qk_pktlog.h"
#include "platform/qk_platform_nop.h"
#include "platform/qk_platform_vmk.h"
#include "qk_addr.h"
#include "qk_heap.h"

qk_pipeline_ops_t qk_pipeline_ops;

static void qk_parse_port_drop(qk_packet_context *ctx, const qk_sched_port *port)
{
    if (port && port->entry) {
        if (qk_pipeline_ops.port_count_drop)
            qk_pipeline_ops.port_count_drop(port->entry);
        qk_platform_incr_drop(ctx->src_ltl, 1);
    }
}

static int qk_parse_refuse(qk_packet_context *ctx, const qk_sched_port *port)
{
    qk_sched_stats_inc(QK_SS_UNPARSEABLE);
    qk_parse_port_drop(ctx, port);
    return 1;
}

static int qk_parse_refuse_port(qk_packet_context *ctx, const qk_sched_port *port)
{
    qk_parse_port_drop(ctx, port);
    return 1;
}

int qk_decode_injected_bd(qk_packet_context *ctx)
{
    uint32_t src = ctx->src_ltl;
    if (!((src >= 50 && src <= 1039) || src == 6 || src == 16)) {
        qk_sched_stats_inc(QK_SS_BD_INJECT_NON_VIRT);
        QK_PKT_LOG(0x10, "%s: Drop BD Injected packet on non-virtual LTL %d", __func__, src);
        return 1;
    }
    uint8_t *mac = qk_platform_packet_mac_header(ctx->platform_pkt);
    if (!mac) {
        qk_sched_stats_inc(QK_SS_NO_MAPPED_HDR);
        QK_PKT_LOG(0x10, "%s: No ethernet header on src %d", __func__, src);
        return 1;
    }
    ctx->bd = qk_get_be16(mac + 14);
    QK_PKT_LOG(0x10, "%s: Extracted HWBD %d from packets with length %d src_ltl %d", __func__, ctx->bd, ctx->len,
               src);
    uint32_t strip = qk_platform_tag_required() ? QK_INJECT_HDR_LEN_TAGGED : QK_INJECT_HDR_LEN;
    if (ctx->len < strip || qk_strip_packet(ctx->platform_pkt, strip) != 0)
        return 1;
    qk_platform_set_pkt_len(ctx->platform_pkt, ctx->len - strip);
    qk_packet_set_platform_pkt(ctx, ctx->platform_pkt);
    QK_PKT_LOG(0x10, "%s: Stripped packet length %d", __func__, ctx->len);
    if (ctx->len <= 55) {
        qk_sched_stats_inc(QK_SS_IDS_TOO_SMALL);
        QK_PKT_LOG(0x10, "Packet on src %d too small", src);
        return 1;
    }
    uint32_t need = ctx->len < 66 ? ctx->len : 66;
    if (need > ctx->mapped_len) {
        qk_packet_map_len(ctx, need);
        if (need > ctx->mapped_len) {
            QK_PKT_LOG(0x10, "Context Mapped Length %d needed %d", ctx->mapped_len, need);
            qk_sched_stats_inc(QK_SS_REMAP_TOO_SMALL);
            return 1;
        }
    }
    mac = qk_platform_packet_mac_header(ctx->platform_pkt);
    if (!mac) {
        qk_sched_stats_inc(QK_SS_NO_MAPPED_HDR);
        QK_PKT_LOG(0x10, "%s: No ethernet header on src %d", __func__, src);
        return 1;
    }
    memcpy(ctx->da, mac, 6);
    memcpy(ctx->sa, mac + 6, 6);
    ctx->hdr_len = 14;
    ctx->ethertype = qk_get_be16(mac + 12);
    return 0;
}

int qk_packet_parse_basic(qk_packet_context *ctx, const qk_sched_port *port, uint32_t control, uint32_t vlan_hint)
{
    ctx->bd_set = 1;
    if (ctx->len <= 55) {
        qk_sched_stats_inc(QK_SS_IDS_TOO_SMALL);
        QK_PKT_LOG(0x10, "Packet on src %d too small", ctx->src_ltl);
        return qk_parse_refuse(ctx, port);
    }
    uint32_t need = ctx->len < 66 ? ctx->len : 66;
    if (need > ctx->mapped_len) {
        qk_sched_stats_inc(QK_SS_PKTS_REMAPPED);
        qk_platform_pkt_t clone = qk_packet_contiguous_clone(ctx->platform_pkt, need);
        if (!clone) {
            QK_PKT_LOG(0x10, "Context Mapped Length %d needed %d", ctx->mapped_len, need);
            qk_sched_stats_inc(QK_SS_REMAP_CLONE_FAIL);
            return qk_parse_refuse(ctx, port);
        }
        qk_platform_free_packet(ctx->platform_pkt);
        qk_packet_set_platform_pkt(ctx, clone);
        if (need > ctx->mapped_len) {
            QK_PKT_LOG(0x10, "Context Mapped Length %d needed %d", ctx->mapped_len, need);
            qk_sched_stats_inc(QK_SS_REMAP_TOO_SMALL);
            return qk_parse_refuse(ctx, port);
        }
    }
    uint8_t *mac = qk_platform_packet_mac_header(ctx->platform_pkt);
    if (!mac) {
        qk_sched_stats_inc(QK_SS_NO_MAPPED_HDR);
        QK_PKT_LOG(0x10, "No ethernet header on src %d", ctx->src_ltl);
        return qk_parse_refuse(ctx, port);
    }
    qk_platform_pkt_t pkt = ctx->platform_pkt;
    memcpy(ctx->da, mac, 6);
    memcpy(ctx->sa, mac + 6, 6);
    ctx->hdr_len = 14;
    ctx->cos = 0;
    ctx->cos_type = 0;
    memcpy(&ctx->ethertype, mac + 12, 2);  // network byte order until the Ethernet decoder runs
    bool ztg_type = mac[12] == 0x89 && mac[13] == 0x09;
    bool changed = false;  // the frame's bytes were replaced or stripped

    bool bound = port && port->seg_id != 0 && port->seg_mode != 1;
    ctx->vlan = port && !bound ? port->native_vlan : 0;

    uint32_t tag_status;
    if (vlan_hint == 0xFFFFFFFFu) {
        tag_status = qk_vlan_decap(ctx, port ? port->hw_tag_cap : 0);
        if (tag_status == 2) {
            qk_sched_stats_inc(QK_SS_VLAN_DECAP_FAIL);
            QK_PKT_LOG(0x10, "VLAN Decap failed src %d dst %d", ctx->src_ltl, ctx->dest_ltl);
            return qk_parse_refuse(ctx, port);
        }
    } else {
        ctx->vlan = vlan_hint & 0xFFF;
        ctx->cos = (vlan_hint >> 13) & 7;
        tag_status = 0;
    }

    if (ztg_type && qk_pipeline_ops.is_packet_jmd_tagged &&
        qk_pipeline_ops.is_packet_jmd_tagged(ctx, port ? port->entry : nullptr)) {
        int r = qk_pipeline_ops.ztg_decap ? qk_pipeline_ops.ztg_decap(ctx) : 0;
        if (r == 0) {
            qk_sched_stats_inc(QK_SS_ZTG_DECAP_FAIL);
            QK_PKT_LOG(0x10, "ZTG Decap failed src %d dst %d", ctx->src_ltl, ctx->dest_ltl);
            return qk_parse_refuse(ctx, port);
        }
        QK_PKT_LOG(0x10, "ZTG Decap Success src %d dst %d ", ctx->src_ltl, ctx->dest_ltl);
        ctx->sgt_option = 0;
        if (ctx->sgt == 0xFFFF) {
            qk_sched_stats_inc(QK_SS_ZTG_DECAP_FAIL);
            QK_PKT_LOG(0x10, "Received invalid sgt Drop the packet s-ltl %d sgt: %d", ctx->src_ltl, ctx->sgt);
            return qk_parse_refuse(ctx, port);
        }
        if (!port || !port->ztg_enabled) {
            QK_PKT_LOG(0x10, "Received  ZTG tagged packet on an non-ZTG interface,                      s-ltl %d sgt: %d",
                       ctx->src_ltl, ctx->sgt);
            ctx->sgt_tagged = 0;
            ctx->sgt = 0;
        }
        tag_status = (uint32_t)r;
        changed = true;
    } else {
        ctx->sgt_tagged = 0;
        ctx->sgt = 0;
        ctx->sgt_option = 0;
        QK_PKT_LOG(0x10, "INGRESS Packet received with NO ZTG JMD Tag, ethtype: %x                  vlan: %d, s-ltl: %d ",
                   ctx->ethertype, ctx->vlan, ctx->src_ltl);
    }

    bool access_like = port && port->mode != 1;
    if (access_like && tag_status == 0 && ctx->vlan != port->native_vlan) {
        if (!port->vlan_vxlan_map) {
            qk_sched_stats_inc(QK_SS_IDS_ACCESS_VLAN);
            QK_PKT_LOG(0x10, "Non-access vlan %d on port %d dst %d mode %d", ctx->vlan, ctx->src_ltl, ctx->dest_ltl,
                       port->mode);
            return qk_parse_refuse(ctx, port);
        }
        QK_PKT_LOG(0x10, "Access vlan %d on port %d dst %d mode %d with mappings", ctx->vlan, ctx->src_ltl,
                   ctx->dest_ltl, port->mode);
        uint32_t swbd = port->vlan_swbd_map && ctx->vlan < 4096 ? port->vlan_swbd_map[ctx->vlan] : 0;
        QK_PKT_LOG(0x10, "vlan %d mapped to swbd %d", ctx->vlan, swbd);
        if (swbd == 0) {
            QK_PKT_LOG(0x10, "no mapping present for this vlan. Drop packet");
            return qk_parse_refuse(ctx, port);
        }
        uint32_t hwbd = 0;
        if (!qk_pipeline_ops.swbd_to_hwbd || !qk_pipeline_ops.swbd_to_hwbd(swbd, &hwbd))
            hwbd = 0;
        ctx->bd = (uint16_t)hwbd;
        ctx->vlan = 0;
        uint32_t seg = 0;
        if (QK_ASSERT_TEXT(hwbd < 9300, "hwbd < QK_MAX_HWBDS") || !qk_pipeline_ops.bd_valid_segment ||
            !qk_pipeline_ops.bd_valid_segment(hwbd, &seg)) {
            QK_PKT_LOG(0x10, "no valid bd pointer. Drop packet");
            return qk_parse_refuse(ctx, port);
        }
        ctx->seg = seg;
        QK_PKT_LOG(0x10, "vlan %d mapped to segment id %d", ctx->vlan, ctx->seg);
    } else if (port && port->vlan_vxlan_map && (tag_status != 0 || ctx->vlan == port->native_vlan)) {
        ctx->seg = port->seg_id;
        ctx->vlan = 0;
        ctx->bd = (uint16_t)port->seg_bd;
        goto ids;
    }

    if (ctx->vlan == QK_INJECT_VLAN) {
        QK_PKT_LOG(0x10, "%s: Got packet on Inject VLAN %d", "qk_packet_parse_basic", QK_INJECT_VLAN);
        changed = true;
        if (qk_decode_injected_bd(ctx)) {
            QK_PKT_LOG(0x10, "%s: BD Injection packet failed parsing", __func__);
            qk_sched_stats_inc(QK_SS_BD_INJECT_DROPS);
            return qk_parse_refuse_port(ctx, port);
        }
    }

ids:
    // The frame moved only when a step above replaced or stripped the packet.
    if (ctx->platform_pkt != pkt || changed)
        mac = qk_platform_packet_mac_header(ctx->platform_pkt);
    if (!ctx->platform_pkt || qk_eth_decode_at(ctx, mac, 1)) {
        QK_PKT_LOG(0x10, "%s: IDS L2 checks failed on vlan[%d]", __func__, ctx->vlan);
        return qk_parse_refuse_port(ctx, port);
    }
    if (qk_nh_decode_n_check_encap(ctx, 1)) {
        QK_PKT_LOG(0x10, "%s: IDS L3 checks failed on vlan[%d]", __func__, ctx->vlan);
        return qk_parse_refuse_port(ctx, port);
    }
    ctx->modified = (uint8_t)control;
    if (qk_pipeline_ops.ztg_derive_ingress_sgt)
        qk_pipeline_ops.ztg_derive_ingress_sgt(ctx, port ? port->entry : nullptr);
    return 0;
}
