// Stage 27 "EgressVNSInt": frames service nodes send back to the internal
// service port (or over UDP to an L3 service interface) are decapsulated and
// acted on by PDU type: a response's packet gets its verdict, a ping answer
// marks a layer-3 node up or goes to the agent as notification 29.
#include <arpa/inet.h>

#include <cstring>

#include "agent/qk_dpa_ops.h"
#include "pipeline/qk_hdr.h"
#include "pipeline/qk_packet.h"
#include "pipeline/qk_port_stage_inline.h"
#include "pipeline/qk_stage.h"
#include "platform/qk_platform_pkt.h"
#include "platform/qk_platform_vmk.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "service/qk_sdp.h"
#include "service/qk_skein.h"

#define SDPI_LOG(level, ...) QK_LOG(qk_debug_print_skein, (level), __VA_ARGS__)
#define LTLS(ctx) (int)(ctx)->src_ltl, (int)(ctx)->dest_ltl

namespace {

// Verdicts of a node's response by its two low bits (deny 1, permit 3,
// abort 2).
const uint8_t vns_localaction_map[8] = {1, 3, 2, 1, 1, 1, 1, 1};
// The flow manager never answers a returned frame with another redirect.
inline constexpr uint32_t VNS_SDPACTION_REDIRECT_VSN = 5;

void count(qk_packet_context *ctx, uint32_t n)
{
    if (ctx->vns.counters && n < QK_VNS_SVC_COUNTERS)
        ctx->vns.counters[n]++;
}

void merge_counters(qk_packet_context *ctx)
{
    uint8_t *c = ctx->vns.counters;
    ctx->vns.counters = nullptr;
    const uint32_t node = ctx->vns.vsn_index;
    if (!c || node < 1 || node >= QK_VNS_SDP_MAX_VSN || !qk_vns_sdp_vsn_table)
        return;
    qk_vns_sdp_vsn *v = &qk_vns_sdp_vsn_table->vsn[node];
    qk_spin_lock(qk_vns_sdp_stripe(node));
    for (uint32_t i = 0; i < QK_VNS_SVC_COUNTERS; i++)
        v->stats[i] += c[i];
    qk_spin_unlock(qk_vns_sdp_stripe(node));
}

// Whether a ping answer is from the node or address it was sent to.
bool answer_from_target(const qk_packet_context *ctx, const qk_vns_sdp_ping_rec &r)
{
    const uint8_t *frame = qk_platform_packet_contents(ctx->platform_pkt);
    const bool l3 = ctx->rx_type == QK_RX_IPV4;
    if (r.node != 0)
        return vns_sdp_sender_is_node(r.node, l3, ctx->bd, frame + 6, ctx->ip_sa);
    const uint32_t ip = ntohl(r.ip);
    if (l3)
        return r.bd == 0 && ctx->ip_sa == ip;
    uint8_t mac[6];
    return r.bd != 0 && ctx->bd == r.bd && qk_vns_sdp_get_vsnmac(r.bd, ip, mac) == 0 && memcmp(mac, frame + 6, 6) == 0;
}

// A ping answer: false when it is not from the node or address pinged.
bool ping_answer(qk_packet_context *ctx, const qk_vns_sdp_ping_rec &r)
{
    SDPI_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} PING PDU RESPONSE\n", LTLS(ctx));
    if (!answer_from_target(ctx, r)) {
        SDPI_LOG(QKDEBUG_DEBUG, "ping response %d matches no vsn\n", (int)r.node);
        return false;
    }
    uint32_t sec = 0, usec = 0;
    qk_platform_current_time(&sec, &usec);
    if (r.node != 0) {
        qk_vns_sdp_vsn_ping_answered(r.node);
        return true;
    }
    qk_vsn_ping_reply_notify n{};
    const uint32_t rtt = sec * 1000000u + usec - r.send_time_us;
    n.cmd_id = r.cmd_id;
    n.bd = r.bd;
    n.ip = r.ip;
    n.filler_size = r.filler_size;
    n.seq = r.seq;
    n.rtt_us = rtt;
    SDPI_LOG(QKDEBUG_DEBUG, "SKEIN-PING RESP size %d seq_num %d cmd_id %d bd %d ip %x rtt %u\n", (int)r.filler_size,
             (int)r.seq, (int)r.cmd_id, (int)r.bd, r.ip, rtt);
    qk_dp_send_notify(QK_NOTIFY_VNS_PING_REPLY, &n, sizeof n);
    return true;
}

}  // namespace

uint32_t qk_vns_sdp_intport_egress_stage(qk_packet_context *ctx)
{
    SDPI_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} INT-EGRESS enc 0x%x, eth 0x%x, proto 0x%d, vlan/seg %d/%d, bd %d, len %d\n",
             LTLS(ctx), (unsigned)ctx->encap_type, (unsigned)ctx->ethertype, (int)ctx->ip_proto, (int)ctx->vlan,
             (int)ctx->seg, (int)ctx->bd, (int)ctx->len);
    uint8_t counters[QK_VNS_SVC_COUNTERS];
    vns_svc_state state;
    // The internal service port's egress mask holds this stage for every
    // frame to it: only service-chaining frames (marked by the egress setup
    // or the L3 receive callback) are the stage's.
    if (!(ctx->vns.marks & 0x4))
        return QK_STAGE_CONTINUE;
    if (!ctx->platform_pkt || !qk_vns_sdp_control.enabled)
        return QK_STAGE_DROP;
    if (vns_sdp_init_pktctxt(ctx, counters, &state, 27) != 0) {
        ctx->vns.counters = nullptr;
        ctx->vns.state = nullptr;
        return QK_STAGE_DROP;
    }
    qk_packet_require_fields(ctx, QK_HF_L2 | QK_HF_IPV4);
    if (ctx->rx_type == QK_RX_IPV4) {
        if (qk_packet_require_fields(ctx, QK_HF_IP_PROTO) && ctx->ip_proto == 1) {
            // ICMP is no service frame: a fragmentation-needed message for a
            // layer-3 node is counted there and goes no further.
            ctx->vns.counters = nullptr;
            ctx->vns.state = nullptr;
            if (!qk_packet_require_fields(ctx, QK_HF_ICMP_TYPE | QK_HF_ICMP_CODE))
                return QK_STAGE_CONTINUE;
            if (ctx->icmp_type == 3 && ctx->icmp_code == 4 && qk_vns_sdp_l3_handle_icmp_too_big(ctx) == 0)
                return QK_STAGE_DROP;
            return QK_STAGE_CONTINUE;
        }
    } else if (ctx->encap_type != QK_ENCAP_SNAP_OWN) {
        count(ctx, 32);
        count(ctx, 30);
        merge_counters(ctx);
        return QK_STAGE_DROP;
    }
    count(ctx, 29);
    qk_vns_sdp_ping_rec ping{};
    uint8_t type = 0;
    uint32_t r = QK_STAGE_DROP;
    const int32_t decap = vs_tun_decap(ctx, &type, &ping);
    if (decap < 0) {
        SDPI_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} ERROR: DECAP-FAILED %d\n", LTLS(ctx), (int)decap);
        count(ctx, 28);
    } else {
        switch (type) {
        case QK_SKEIN_PDU_RESPONSE:
            r = vns_sdp_process_response_pdu(ctx);
            break;
        case QK_SKEIN_PDU_NOTIFY:
            SDPI_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} NOTIFICATION PDU\n", LTLS(ctx));
            break;
        case QK_SKEIN_PDU_PING_RESP:
            if (ping_answer(ctx, ping))
                r = QK_STAGE_CONTINUE;
            break;
        case QK_SKEIN_PDU_VER_REPLY:
            SDPI_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} VERSION PDU\n", LTLS(ctx));
            break;
        case QK_SKEIN_PDU_ERROR:
            SDPI_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} ERROR PDU\n", LTLS(ctx));
            break;
        default:
            SDPI_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} ERROR: DECAP Invalid pdu_type %d\n", LTLS(ctx), (int)type);
            break;
        }
    }
    if (r != QK_STAGE_CONTINUE) {
        count(ctx, 30);
        r = QK_STAGE_DROP;
    }
    merge_counters(ctx);
    ctx->vns.state = nullptr;
    return r;
}

uint32_t vns_sdp_process_response_pdu(qk_packet_context *ctx)
{
    vns_flow_result_t fr{};
    const bool ingress = ctx->service_flags & QK_SVC_F_INGRESS;
    if (ingress) {
        ctx->dest_ltl = 0;
        count(ctx, 8);
        ctx->vns.marks |= 0x1;
    } else {
        count(ctx, 22);
        ctx->vns.marks |= 0x2;
    }
    const uint8_t verdict = ctx->vns.state ? ctx->vns.state->resp_action : 0;
    SDPI_LOG(QKDEBUG_DEBUG,
             "{%05d-->%05d} DECAP (%c) RESP-PDU, vlan/seg %d/%d, bd %d,stages 0x%lx, lstages 0x%lx, act %d, flags 0x%X\n",
             LTLS(ctx), ingress ? 'I' : 'E', (int)ctx->vlan, (int)ctx->seg, (int)ctx->bd,
             (unsigned long)ctx->stage_mask, (unsigned long)ctx->list_stage_mask, (int)verdict, ctx->service_flags);
    const uint8_t mapped = vns_localaction_map[verdict & 3];
    const uint32_t node = ctx->vns.vsn_index;
    if (ctx->vns.path_index == 0 || node == 0 || node >= QK_VNS_SDP_MAX_VSN) {
        SDPI_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} DECAP MISSING-ID, path|vsn, action %d\n", LTLS(ctx), (int)mapped);
        return QK_STAGE_DROP;
    }
    qk_vns_sdp_vsn *v = &qk_vns_sdp_vsn_table->vsn[node];
    __atomic_fetch_or(&v->flags, QK_VSN_ALIVE, __ATOMIC_RELEASE);
    if (ctx->vns.state)
        ctx->vns.state->resp_action = mapped;
    if (v->type == 3 || v->type == 4 || v->type == 6) {
        vns_flow_process_packet(ctx, &fr);
        if (ctx->vns.state)
            ctx->vns.state->flow_id = 0;
        fr = vns_flow_result_t{};
    }
    const uint32_t action = vns_flow_process_vsn_packet(ctx, &fr);
    if (ctx->service_flags & QK_SVC_F_FRAGLIST) {
        SDPI_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} DECAP (%c) packet was saved in frag list\n", LTLS(ctx),
                 ingress ? 'I' : 'E');
        return QK_STAGE_DROP;
    }
    if (fr.flags & (0x4 | 0x10))
        vns_calculate_options_len(ctx, fr.flags);
    QK_PLATFORM_ASSERT(action != VNS_SDPACTION_REDIRECT_VSN);
    const uint32_t r = qk_vns_sdp_egress_redirect_packet(ctx, action, ctx->service_flags & QK_SVC_F_INGRESS);
    if (r != 1 && (ctx->service_flags & QK_SVC_F_INJECT_REV))
        vns_sdp_recirculate(ctx);
    return r;
}

void vns_sdp_recirculate(qk_packet_context *ctx)
{
    if (ctx->dest_ltl == QK_VNS_SDP_INTERNAL_LTL)
        ctx->dest_ltl = 0;
    ctx->src_ltl = QK_VNS_SDP_INTERNAL_LTL;
    const bool egress = ctx->service_flags & QK_SVC_F_EGRESS;
    SDPI_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} DECAP (%c) recirculate vlan/seg %d/%d bd %d\n", LTLS(ctx),
             egress ? 'E' : 'I', (int)ctx->vlan, (int)ctx->seg, (int)ctx->bd);
    if (!egress) {
        ctx->lisp.flags &= ~0x80u;
        ctx->stage_mask = 0x10006801000ull;
    } else if (ctx->dest_ltl == 0) {
        ctx->stage_mask = 0x10000801000ull;
    }
    ctx->no_learn = 1;
    ctx->list_stage_mask = 0x10000000008ull;
}
