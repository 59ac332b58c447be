// ECP frames on the frame path: a frame the agent injected at the internal
// port is sent on to its destination; a frame from the network for this
// host goes to the agent as notification 47.
#include <cstring>

#include "pipeline/packet_replicate.h"
#include "pipeline/qk_packet.h"
#include "pipeline/qk_sched.h"
#include "pipeline/qk_stage.h"
#include "platform/qk_platform_pkt.h"
#include "porttable/qk_porttable.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "uplink/qk_ecp.h"
#include "uplink/qk_uplink.h"

#include <hsw/qk_ltl.h>
#include "qk_mactext.h"
#include "uplink/qk_uplink_log.h"

namespace {

constexpr uint64_t QK_ECP_EGRESS_ONLY = 1ull << QK_STAGE_EGRESS;
constexpr uint32_t QK_ECP_TRAILER_LEN = 4;

// The agent's frame back at the internal port: its trailer names the
// destination and VLAN; a copy leaves through the Egress stage.
uint32_t ecp_send_upstream(qk_packet_context *ctx)
{
    const char *fn = "qk_proc_ecp_pdu";
    ECP_DBG("This is DPA originated ECP Packet, Need to transmit it\n");
    uint32_t len = ctx->len;
    uint8_t *trailer = len >= QK_ECP_TRAILER_LEN
                           ? qk_platform_get_contiguous_header(ctx->platform_pkt, (int32_t)(len - QK_ECP_TRAILER_LEN),
                                                               QK_ECP_TRAILER_LEN)
                           : nullptr;
    if (!qk_platform_packet_mac_header(ctx->platform_pkt) || !trailer) {
        ECP_DBG("%s: NULL Packet\n", fn);
        return 1;
    }
    uint16_t dst, vlan;
    std::memcpy(&dst, trailer, 2);
    std::memcpy(&vlan, trailer + 2, 2);
    std::memset(trailer, 0, QK_ECP_TRAILER_LEN);
    if (vlan == 0) {
        uint32_t native = 0;
        if (qk_get_port_native_vlan(dst, &native) != 0) {
            ECP_DBG("Failed to get Native VLAN for LTL %d\n", (int)dst);
            return 1;
        }
        vlan = (uint16_t)native;
    }
    qk_packet_context *copy = qk_replicate_packet(ctx, 1);
    if (!copy) {
        ECP_LOG(QKDEBUG_ERROR, "%s:Failed to replicate packet.\n", fn);
        return 1;
    }
    if (copy->mapped_len < len - QK_ECP_TRAILER_LEN) {
        ECP_DBG("%s : Mapped len %d, needed %d\n", fn, (int)copy->mapped_len, (int)(len - QK_ECP_TRAILER_LEN));
        qk_platform_free_packet(copy->platform_pkt);
        qk_free_packet(copy);
        return 1;
    }
    copy->src_ltl = QK_LTL_INBAND;
    copy->act_src_ltl = QK_LTL_INJECT;
    copy->orig_src_ltl = 0;
    copy->dest_ltl = dst;
    copy->vlan = vlan;
    copy->stage_mask = QK_ECP_EGRESS_ONLY;
    copy->list_stage_mask = QK_ECP_EGRESS_ONLY;
    copy->flood = 0;
    copy->encap_id = 0;
    copy->lacp_flags = 0;
    copy->modified = 1;
    ECP_DBG("%s:QSS Net Injected ECP Packet LTL = %d vlan = %d Size %d\n", fn, (int)dst, (int)vlan, (int)len);
    qk_enqueue_packet_context_list(copy);
    ctx->dest_ltl = 0;
    ctx->modified = 1;
    return 1;
}

// A frame from the network: to the agent when it is for this host.
uint32_t ecp_receive(qk_packet_context *ctx)
{
    uint32_t rx_ltl = 0;
    if (!qk_ecp_is_ecp_pdu_for_this_hsw(ctx->src_ltl, ctx->da, &rx_ltl)) {
        ECP_DBG("Received ECP packet on LTL %d MAC %sis not intended for this node\n",
                (int)ctx->src_ltl, qk_mac_str(ctx->da, QK_MAC_DOT4).s);
        return 1;
    }
    ctx->modified = 1;
    ECP_DBG("Received ECP packet, Length %d\n", (int)ctx->len);
    if (ctx->len > QK_ECP_MAX_RX_FRAME) {
        ECP_DBG("Bridge sent ECP packet greater than Max Frame Length\n");
        return 1;
    }
    if (ctx->mapped_len < ctx->len) {
        ECP_DBG("Received ECP packet is not Contiguous\n");
        qk_platform_pkt_t whole = qk_packet_contiguous_clone(ctx->platform_pkt, ctx->len);
        if (!whole) {
            ECP_LOG(QKDEBUG_ERROR, "Error Cloning received ECP packet\n");
            return 1;
        }
        qk_platform_free_packet(ctx->platform_pkt);
        qk_packet_set_platform_pkt(ctx, whole);
    }
    const uint8_t *frame = qk_platform_packet_mac_header(ctx->platform_pkt);
    if (!frame || ctx->mapped_len < ctx->len) {
        ECP_DBG("(LTL %d) : Failed to parse Rx ECP PDU\n", (int)ctx->src_ltl);
        return 1;
    }
    ECP_DBG("Received ECP Packet Length is %d bytes\n", (int)ctx->len);
    qk_ecp_notify_rx_frame(rx_ltl, ctx->vlan, frame, ctx->len);
    return 1;
}

}  // namespace

uint32_t qk_proc_ecp_pdu(qk_packet_context *ctx)
{
    if (!ctx) {
        ECP_DBG("%s: PACKET Pointer NULL !!\n", "qk_proc_ecp_pdu");
        return 1;
    }
    if (ctx->ethertype != QK_ECP_ETHERTYPE)
        return 0;
    if (ctx->src_ltl == QK_LTL_LACP_INDEX)
        return ecp_send_upstream(ctx);
    if (ctx->src_ltl == QK_LTL_INBAND) {
        ECP_DBG("DPA Packet of Size %d will be sent to upstream LTL %d\n", (int)ctx->len, (int)ctx->dest_ltl);
        return 0;
    }
    return ecp_receive(ctx);
}

uint32_t qk_ecp_input(qk_packet_context *ctx)
{
    if (!ctx) {
        ECP_DBG("%s:Packet pointer NULL !!\n", "qk_ecp_input");
        return 1;
    }
    if (!qk_ecp_input_picks(ctx))
        return 0;
    return qk_proc_ecp_pdu(ctx);
}
