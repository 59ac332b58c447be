// Basic parse of every received frame before grouping and the stages, and the
// decode of frames injected into a bridge domain on the inject VLAN.
#include <cstring>

#include <hsw/qvs_trq.h>

#include "pipeline/packet_parse.h"
#include "pipeline/qk_hdr_inline.h"
#include "pipeline/qk_pipeline_log.h"
#include "pipeline/qk_pipeline_ops.h"
#include "platform/qk_pktlog.h"
#include "platform/qk_platform_nop.h"
#include "platform/qk_platform_vmk.h"
#include "qk_addr.h"
#include "qk_heap.h"


// Handles the frames that need more than a plain header decode: those injected into a bridge
// domain, those with a security-group tag and those on a VLAN an access port has to map. Each step
// rewrites the context so that parsing can go on as for an ordinary frame, or refuses the frame.
// The refusals end in this helper, which charges the drop to the port and the platform and does
// nothing when there is no port or no port entry. qk_parse_refuse also counts the frame as
// unparseable, while the Ethernet and network refusals only log and charge the port.
static void qk_parse_port_drop(qk_packet_context *ctx, const qk_sched_port *port)
{
    if (port && port->entry) {
        qk_port_reads.port_count_drop(port->entry);
        qk_platform_incr_drop(ctx->src_ltl, 1);
    }
}

// The result is always 1, so a caller can refuse a frame and return in one statement.
int qk_parse_refuse(qk_packet_context *ctx, const qk_sched_port *port)
{
    qk_sched_stats_inc(QK_SS_UNPARSEABLE);
    qk_parse_port_drop(ctx, port);
    return 1;
}

int qk_parse_refuse_port(qk_packet_context *ctx, const qk_sched_port *port)
{
    qk_parse_port_drop(ctx, port);
    return 1;
}

int qk_parse_refuse_l2(qk_packet_context *ctx, const qk_sched_port *port)
{
    QK_PKT_LOG(0x10, "%s: IDS L2 checks failed on vlan[%d]", "qk_packet_parse_basic", ctx->vlan);
    return qk_parse_refuse_port(ctx, port);
}

int qk_parse_refuse_l3(qk_packet_context *ctx, const qk_sched_port *port)
{
    QK_PKT_LOG(0x10, "%s: IDS L3 checks failed on vlan[%d]", "qk_packet_parse_basic", ctx->vlan);
    return qk_parse_refuse_port(ctx, port);
}

// Takes the domain from the injected header, removes that header and reloads the context from the
// frame inside. Returns 0 with the inner addresses and type set, or 1 to drop.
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
    // The domain number must be read before the strip, which removes these bytes.
    ctx->bd = qk_get_be16(mac + 14);
    QK_PKT_LOG(0x10, "%s: Extracted HWBD %d from packets with length %d src_ltl %d", __func__, ctx->bd, ctx->len,
               src);
    uint32_t strip = qk_platform_tag_required() ? QK_INJECT_HDR_LEN_TAGGED : QK_INJECT_HDR_LEN;
    if (ctx->len < strip || qk_strip_packet(ctx->platform_pkt, strip) != 0)
        return 1;
    // The new length is worked out from the context's old one, so this comes before the context is
    // attached to the shortened packet again.
    qk_platform_set_pkt_len(ctx->platform_pkt, ctx->len - strip);
    qk_packet_set_platform_pkt(ctx, ctx->platform_pkt);
    QK_PKT_LOG(0x10, "%s: Stripped packet length %d", __func__, ctx->len);
    // The limit applies to the inner frame: with 50 bytes stripped, a frame of 110 leaves 60 and
    // goes on, while one of 105 leaves 55 and is refused.
    if (ctx->len <= 55) {
        qk_sched_stats_inc(QK_SS_IDS_TOO_SMALL);
        QK_PKT_LOG(0x10, "Packet on src %d too small", src);
        return 1;
    }
    // Up to 66 bytes must be mapped, or the whole frame if it is shorter. The length is tested
    // again after mapping because the call may map less than was asked.
    uint32_t need = ctx->len < 66 ? ctx->len : 66;
    if (need > ctx->mapped_len) {
        qk_packet_map_len(ctx, need);
        if (need > ctx->mapped_len) {
            QK_PKT_LOG(0x10, "Context Mapped Length %d needed %d", ctx->mapped_len, need);
            qk_sched_stats_inc(QK_SS_REMAP_TOO_SMALL);
            return 1;
        }
    }
    // The pointer from before the strip refers to the removed header, so the inner frame's header
    // is fetched anew.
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

// A decap result of 0 is failure. The frame is already charged to the port when -1 is returned, so
// a caller must not refuse it a second time.
int64_t qk_parse_ztg(qk_packet_context *ctx, const qk_sched_port *port)
{
    int r = qk_pipeline_ops.ztg_decap(ctx);
    if (r == 0) {
        qk_sched_stats_inc(QK_SS_ZTG_DECAP_FAIL);
        QK_PKT_LOG(0x10, "ZTG Decap failed src %d dst %d", ctx->src_ltl, ctx->dest_ltl);
        qk_parse_refuse(ctx, port);
        return -1;
    }
    QK_PKT_LOG(0x10, "ZTG Decap Success src %d dst %d ", ctx->src_ltl, ctx->dest_ltl);
    ctx->ztg_inner_tag = 0;
    // The decap can succeed and still deliver 0xFFFF, which is treated as an invalid tag and
    // counted as a decap failure.
    if (ctx->incoming_sgt == 0xFFFF) {
        qk_sched_stats_inc(QK_SS_ZTG_DECAP_FAIL);
        QK_PKT_LOG(0x10, "Received invalid sgt Drop the packet s-ltl %d sgt: %d", ctx->src_ltl, ctx->incoming_sgt);
        qk_parse_refuse(ctx, port);
        return -1;
    }
    // On a port without ZTG the frame is kept but its tag is forgotten, so the sender's group
    // value has no effect there.
    if (!port || !port->ztg_enabled) {
        QK_PKT_LOG(0x10, "Received  ZTG tagged packet on an non-ZTG interface,                      s-ltl %d sgt: %d",
                   ctx->src_ltl, ctx->incoming_sgt);
        ctx->ztg_tagged = 0;
        ctx->incoming_sgt = 0;
    }
    // The cast widens without sign: even a negative status becomes a positive number (-1 gives
    // 4294967295) and cannot be mistaken for the refusal value.
    return (uint32_t)r;
}

// The port must not be null here. The VLAN is translated in three steps, to a software domain, a
// hardware domain and a segment, and a missing software domain or segment refuses the frame.
int qk_parse_access_vlan(qk_packet_context *ctx, const qk_sched_port *port)
{
    if (!port->vlan_vxlan_map) {
        qk_sched_stats_inc(QK_SS_IDS_ACCESS_VLAN);
        QK_PKT_LOG(0x10, "Non-access vlan %d on port %d dst %d mode %d", ctx->vlan, ctx->src_ltl, ctx->dest_ltl,
                   port->mode);
        return qk_parse_refuse(ctx, port);
    }
    QK_PKT_LOG(0x10, "Access vlan %d on port %d dst %d mode %d with mappings", ctx->vlan, ctx->src_ltl,
               ctx->dest_ltl, port->mode);
    // A port without a map, a VLAN of 4096 or more and an unmapped VLAN all give 0, which means no
    // mapping.
    uint32_t swbd = port->vlan_swbd_map && ctx->vlan < 4096 ? port->vlan_swbd_map[ctx->vlan] : 0;
    QK_PKT_LOG(0x10, "vlan %d mapped to swbd %d", ctx->vlan, swbd);
    if (swbd == 0) {
        QK_PKT_LOG(0x10, "no mapping present for this vlan. Drop packet");
        return qk_parse_refuse(ctx, port);
    }
    uint32_t hwbd = 0;
    if (!qk_pipeline_ops.swbd_to_hwbd(swbd, &hwbd))
        hwbd = 0;
    ctx->bd = (uint16_t)hwbd;
    ctx->vlan = 0;
    uint32_t seg = 0;
    // The range is tested first, so the segment look-up is not reached with a domain number beyond
    // the limit.
    if (QK_ASSERT_IN(hwbd < 9300, "hwbd < QK_MAX_HWBDS", "qk_packet_parse_basic") ||
        !qk_pipeline_ops.bd_valid_segment(hwbd, &seg)) {
        QK_PKT_LOG(0x10, "no valid bd pointer. Drop packet");
        return qk_parse_refuse(ctx, port);
    }
    ctx->seg = seg;
    QK_PKT_LOG(0x10, "vlan %d mapped to segment id %d", ctx->vlan, ctx->seg);
    return 0;
}

// Binds the shared parse template to the platform's ordinary packet calls, so callers need not
// include the inline decoders.
int qk_packet_parse_basic(qk_packet_context *ctx, const qk_sched_port *port, uint32_t control, uint32_t vlan_hint)
{
    return qk_parse_basic_full<qk_packet_calls>(ctx, port, control, vlan_hint);
}
