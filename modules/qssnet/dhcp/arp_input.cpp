// ARP input (stage 6): learning of senders' bindings into the bridge
// domain's table, answers on LISP interfaces, requests about published
// addresses handed to the ARP filter; the ARP requests and gratuitous ARPs
// the data path sends; the ARP module's start and stop.
#include <cstring>

#include "bridge/qk_bd.h"
#include "ctlframes/qk_ctl_frames.h"
#include "dhcp/qk_arp.h"
#include "dhcp/qk_arp_log.h"
#include "dhcp/qk_dhcp.h"
#include "hostport/qk_hostport_info.h"
#include "pipeline/qk_hdr.h"
#include "platform/qk_platform_nop.h"
#include "platform/qk_platform_vmk.h"
#include "porttable/qk_port_features.h"
#include "porttable/qk_porttable.h"
#include "qk_addr.h"
#include "qk_byteorder.h"
#include "service/qk_service.h"

qk_arp_overlay_ops_t qk_arp_overlay_ops;
qk_arp_span_ops_t qk_arp_span_ops;

namespace {

constexpr uint32_t QK_ARP_L2_GROUP = 0x3;
constexpr uint32_t QK_ARP_NH_GROUP = 0x3e0;

// The VLAN of an ARP request the data path sends into the domain from the
// port: the domain's own on an access port of a VLAN domain, else none.
bool request_vlan(uint32_t src_ltl, uint32_t bd, qk_bd **out_bdp, uint32_t *vlan, const char *fn)
{
    uint32_t mode = 0;
    if (qk_get_port_mode(src_ltl | QK_PORT_KEY_RESOLVED, &mode) != 0) {
        ARP_LOG(QKDEBUG_ERROR, "%s: get_port_mode failed\n", fn);
        return false;
    }
    qk_bd *bdp = bd < QK_MAX_HWBDS ? qk_bd_valid_below_max(bd) : nullptr;
    if (!bdp) {
        ARP_LOG(QKDEBUG_ERROR, "%s: bdp of bd[%d] is null\n", fn, (int)bd);
        return false;
    }
    *out_bdp = bdp;
    // A trunk source (the internal service port is one, on every VLAN)
    // tags the request with the domain's VLAN too: untagged it would land on
    // the port's native VLAN, not in the domain asked for.
    *vlan = qk_bd_type(bdp) == QK_BD_TYPE_VLAN && (mode == QK_PORT_MODE_ACCESS || mode == QK_PORT_MODE_TRUNK)
                ? qk_bd_vlan(bdp)
                : 0;
    return true;
}

// Learning of the sender's binding sip -> sender MAC.
qk_stage_result learn(qk_packet_context *ctx, uint32_t sip, uint32_t tip, bool transport)
{
    const uint32_t bd = ctx->bd;
    qk_arp_sockaddr key = qk_arp_key(sip);
    lltable *t = qk_arp_bd_table(bd);
    if (!t) {
        ARP_LOG(QKDEBUG_DEBUG, "%s: Unable to find BD[%d]\n", "qk_arp_input", (int)bd);
        return QK_STAGE_CONTINUE;
    }
    qk_write_lock(&t->lock);
    llentry *e = t->lookup(t, QK_LLE_CREATE, &key);
    uint16_t flags = e ? e->flags : 0;
    qk_arp_table_unwrite(t);
    if (!e)
        return QK_STAGE_CONTINUE;
    if (ctx->arp_op == 2 && qk_arp_filter_is_enabled() && !(flags & QK_LLE_STICKY) && qk_arp_filter_port(ctx, 1)) {
        ARP_LOG(QKDEBUG_DEBUG, "%s: Rcvd ARP reply from filter ltl[%d] bd[%d] sip[%x] tip[%x]\n", "qk_arp_input",
                (int)ctx->src_ltl, (int)bd, sip, tip);
        return QK_STAGE_DROP;
    }
    qk_write_lock(&t->lock);
    e = t->lookup(t, QK_LLE_CREATE, &key);
    if (!e) {
        ARP_LOG(QKDEBUG_DEBUG, "%s: Entry del due multithr. ltl[%d] bd[%d] sip[%x] tip[%x]\n", "qk_arp_input",
                (int)ctx->src_ltl, (int)bd, sip, tip);
        qk_arp_table_unwrite(t);
        return QK_STAGE_CONTINUE;
    }
    char m[20];
    snprintf_mac_address(m, sizeof m, ctx->arp_sha);
    if ((e->flags & QK_LLE_VALID) && memcmp(e->mac, ctx->arp_sha, 6) != 0) {
        if (e->flags & QK_LLE_STATIC) {
            if (e->flags & QK_LLE_STICKY) {
                e->asked = 3;
                qk_arp_in_lltable_sticky_timer_start(e);
                ARP_LOG(QKDEBUG_DEBUG, "%s: Timer started for sticky entry\n", "qk_arp_input");
            }
            ARP_LOG(QKDEBUG_DEBUG, "%s: attempt to modify permanent entry for %x\n", "qk_arp_input", sip);
            qk_arp_table_unwrite(t);
            return QK_STAGE_CONTINUE;
        }
        char old[20];
        snprintf_mac_address(old, sizeof old, e->mac);
        ARP_LOG(QKDEBUG_DEBUG, "%s: %x moved from %s to %s\n", "qk_arp_input", sip, old, m);
    }
    memcpy(e->mac, ctx->arp_sha, 6);
    e->asked = 0;
    e->preempt = 5;
    e->flags = (uint16_t)((e->flags | QK_LLE_VALID) & ~QK_LLE_REFRESHING);
    if (!(e->flags & QK_LLE_STATIC)) {
        if (e->flags & QK_LLE_STICKY) {
            e->asked = 3;
            qk_arp_in_lltable_sticky_timer_start(e);
            ARP_LOG(QKDEBUG_DEBUG, "%s: Timer start for sticky%s entry IP[%x] MAC[%s]\n", "qk_arp_input",
                    (e->flags & QK_LLE_PROXY) ? "and proxy " : "", sip, m);
        } else {
            e->expire = qk_platform_uptime() + QK_ARP_DYNAMIC_AGE;
        }
    }
    if ((e->flags & QK_LLE_STICKY) && qk_arp_entry_resolved_notify(e) != 0)
        ARP_LOG(QKDEBUG_ERROR, "ARP_ERR_SEND_NOTIF %s: Unable to send notification\n", "qk_arp_input");
    if (transport)
        qk_platform_ipmac_add(ctx->vlan, ctx->arp_sha, sip);
    ARP_LOG(QKDEBUG_DEBUG, "%s: Added new ARP entry for IP %x, MAC %s\n", "qk_arp_input", sip, m);
    qk_arp_table_unwrite(t);
    return QK_STAGE_CONTINUE;
}

// An ARP frame of qk_arp_input, out of line: every other frame leaves the
// stage at its first tests.
[[gnu::noinline]] qk_stage_result arp_frame(qk_packet_context *ctx)
{
    ctx->flags |= QK_PKT_FLAG_ARP;
    const uint32_t vlan = ctx->vlan, bd = ctx->bd;
    const bool vsn = qk_vns_sdp_vsnbd(bd) != 0;
    if (vlan == 0 && !vsn) {
        ARP_LOG(QKDEBUG_DEBUG, "%s: ARP packet on segment %d bridge-domain %d, ignoring\n", "qk_arp_input",
                (int)ctx->seg, (int)bd);
        return QK_STAGE_CONTINUE;
    }
    const bool transport = qk_arp_overlay_ops.match_arp(ctx) != 0;
    const bool erspan = qk_arp_span_ops.is_erspan_vmknic_vlan(vlan) != 0;
    const uint32_t rloc_vlan = qk_arp_overlay_ops.rloc_vlan();
    const bool rloc = rloc_vlan != 0 && vlan == rloc_vlan;
    const bool l3svc = qk_l3vnservice_match_arp(ctx) != 0;
    const bool filter = qk_arp_filter_is_enabled() != 0;
    if (!transport && !erspan && !rloc && vlan != QK_ARP_LISP_VLAN && !l3svc && !vsn && !filter) {
        ARP_LOG(QKDEBUG_DEBUG, "%s: ARP packet on vlan %d bd %d, ignoring\n", "qk_arp_input", (int)vlan, (int)bd);
        return QK_STAGE_CONTINUE;
    }
    qk_packet_parse_header(ctx, QK_ARP_NH_GROUP);
    if (ctx->l3_type != QK_L3_ARP)
        return QK_STAGE_CONTINUE;
    const uint32_t sip = qk_get_be32(&ctx->arp_spa), tip = qk_get_be32(&ctx->arp_tpa);
    if (sip == 0) {
        ARP_LOG(QKDEBUG_DEBUG, "%s: ARP: Source IP is zero, op[%d] dip[%x] bd[%d] vlan[%d]\n", "qk_arp_input",
                (int)ctx->arp_op, tip, (int)bd, (int)vlan);
        return QK_STAGE_CONTINUE;
    }
    if (ctx->arp_op == 1) {
        if (qk_is_port_lisp(ctx->src_ltl)) {
            ARP_LOG(QKDEBUG_DEBUG, "%s: ARP Request on LISP interface\n", "qk_arp_input");
            if (sip == tip) {
                ARP_LOG(QKDEBUG_DEBUG, "%s: Ignoring GARP\n", "qk_arp_input");
                return QK_STAGE_DROP;
            }
            uint8_t rloc_mac[6] = {};
            qk_arp_overlay_ops.rloc_int_mac(rloc_mac);
            qssnet_send_arp_reply(qssnet_get_l2arp_ltl(), tip, sip, QK_ARP_LISP_VLAN, rloc_mac, ctx->arp_sha, 0);
            return QK_STAGE_DROP;
        }
        uint8_t pmac[6];
        if (filter && qk_arp_needs_proxy_arp(ctx, tip, pmac))
            return qk_arp_process_arp_req_proxy(ctx, tip, sip, pmac);
        if ((vsn || l3svc) && sip == tip) {
            ARP_LOG(QKDEBUG_DEBUG, "%s: GARP Request on VSN VLAN %d BD %d\n", "qk_arp_input", (int)vlan, (int)bd);
        } else if (transport) {
            ARP_LOG(QKDEBUG_DEBUG, "%s: ARP Request on VXLAN Transport VLAN %d\n", "qk_arp_input", (int)vlan);
        } else if (erspan) {
            ARP_LOG(QKDEBUG_DEBUG, "%s: ARP Request on ERSPAN vmknic VLAN %d\n", "qk_arp_input", (int)vlan);
        } else {
            ARP_LOG(QKDEBUG_DEBUG, "%s: ARP Request on non-LISP/VSN interface\n", "qk_arp_input");
            return QK_STAGE_CONTINUE;
        }
    } else if (ctx->arp_op == 2) {
        if (!(erspan || vsn || transport || l3svc || rloc)) {
            ARP_LOG(QKDEBUG_DEBUG, "%s: ARP Reply from non-VSN/RLOC VLAN\n", "qk_arp_input");
            return QK_STAGE_CONTINUE;
        }
    } else {
        ARP_LOG(QKDEBUG_DEBUG, "%s: Unknown ARP opcode\n", "qk_arp_input");
        return QK_STAGE_CONTINUE;
    }
    if (bd >= QK_MAX_HWBDS || !qk_bd_valid_below_max(bd)) {
        ARP_LOG(QKDEBUG_DEBUG, "%s: Unable to find BD[%d]\n", "qk_arp_input", (int)bd);
        return QK_STAGE_CONTINUE;
    }
    return learn(ctx, sip, tip, transport);
}

}  // namespace

namespace {

// The stage past its frame's layer-2 parse, out of line: the stage for a
// frame parsed already needs no frame of its own.
[[gnu::noinline]] qk_stage_result arp_input_parse_first(qk_packet_context *ctx)
{
    qk_packet_parse_header_rest(ctx, QK_ARP_L2_GROUP);
    if (ctx->rx_type != QK_RX_ARP)
        return QK_STAGE_CONTINUE;
    return arp_frame(ctx);
}

}  // namespace

qk_stage_result qk_arp_input(qk_packet_context *ctx)
{
    if (!ctx) {
        ARP_LOG(QKDEBUG_ERROR, "%s: Null packet\n", __func__);
        return QK_STAGE_CONTINUE;
    }
    if (!ctx->platform_pkt)
        return QK_STAGE_CONTINUE;
    // qk_packet_parse_header: its test, then the rest of it out of line.
    if (__builtin_expect((QK_ARP_L2_GROUP & ~ctx->parsed_mask) != 0, 0))
        return arp_input_parse_first(ctx);
    if (ctx->rx_type != QK_RX_ARP)
        return QK_STAGE_CONTINUE;
    return arp_frame(ctx);
}

// ---- Frames sent ----

void qk_arp_build_hwbd_arp_req(uint8_t *b, uint32_t sip, uint32_t tip, const uint8_t *smac, const uint8_t *dmac)
{
    static const uint8_t bcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    memset(b, 0, QK_ARP_BD_REQ_LEN);
    memcpy(b + 50, dmac ? dmac : bcast, 6);
    memcpy(b + 56, smac, 6);
    qk_put_be16(b + 62, QK_ETH_P_ARP);
    qk_put_be16(b + 64, 1);
    qk_put_be16(b + 66, QK_ETH_P_IP);
    b[68] = 6;
    b[69] = 4;
    qk_put_be16(b + 70, 1);
    memcpy(b + 72, smac, 6);
    qk_put_be32(b + 78, sip);
    qk_put_be32(b + 88, tip);
}

void qk_arp_send_hwbd_arp_req(uint32_t src_ltl, uint32_t sip, uint32_t tip, uint32_t bd, const uint8_t *smac,
                              const uint8_t *dmac)
{
    uint8_t b[QK_ARP_BD_REQ_LEN];
    qk_arp_build_hwbd_arp_req(b, sip, tip, smac, dmac);
    if (qvs_send_bd_packet(bd, src_ltl, b, QK_ARP_BD_REQ_LEN) == 0)
        ARP_LOG(QKDEBUG_ERROR, "ARP_ERR_SEND_ARP %s: Error: in qvs_send_bd_packet: bd[%d]\n", __func__, (int)bd);
    else
        ARP_LOG(QKDEBUG_DEBUG, "%s: Sent[ltl:%d] ARP encap in a BD[%d] pkt[%u-%u]\n", __func__, (int)src_ltl, (int)bd,
                QK_ARP_BD_REQ_LEN, 42u);
}

void arprequest(uint32_t src_ltl, uint32_t sip, uint32_t tip, uint32_t bd, const uint8_t *smac)
{
    qk_bd *bdp = nullptr;
    uint32_t vlan = 0;
    if (!request_vlan(src_ltl, bd, &bdp, &vlan, __func__))
        return;
    if (qk_bd_type(bdp) == QK_BD_TYPE_SEGMENT) {
        ARP_LOG(QKDEBUG_DEBUG, "--- Sending ARP request to bd[%d]\n", (int)bd);
        qk_arp_send_hwbd_arp_req(src_ltl, sip, tip, bd, smac, nullptr);
        return;
    }
    qssnet_send_arp_request(src_ltl, sip, tip, vlan, smac, 0, nullptr);
}

void qk_arp_send_garp(uint32_t src_ltl, uint32_t bd, uint32_t ip, const uint8_t *mac)
{
    qk_bd *bdp = nullptr;
    uint32_t vlan = 0;
    if (!request_vlan(src_ltl, bd, &bdp, &vlan, __func__))
        return;
    if (qk_bd_type(bdp) == QK_BD_TYPE_SEGMENT)
        return;
    qssnet_send_garp(src_ltl, ip, vlan, mac);
}

// ---- Start and stop ----

uint32_t qk_arp_init_global_info(void)
{
    if (qk_arp_sticky_init() != 0)
        return 1;
    if (qk_arp_filter_init() != 0) {
        qk_arp_sticky_exit();
        return 1;
    }
    qk_parp_init();
    if (qk_arp_ops_init() != 0) {
        qk_parp_exit();
        qk_arp_filter_exit();
        qk_arp_sticky_exit();
        return 1;
    }
    return 0;
}

void qk_arp_exit_global_info(void)
{
    qk_arp_ops_exit();
    qk_parp_exit();
    qk_arp_sticky_exit();
    qk_arp_filter_exit();
}
