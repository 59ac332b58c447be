// Tunnel encapsulation toward a service node: a pending transport checksum
// is completed, headroom claimed (the packet cloned when it has none), the
// outer header (layer 2 with SNAP, or UDP over IPv4 through the L3 module)
// and the service-chaining header written, and the context refreshed for
// the encapsulated frame. Packets too long for the path, and large TCP
// packets, are marked for the list stage.
#include <arpa/inet.h>

#include <cstring>

#include "bridge/qk_bd.h"
#include "ctlframes/qk_ctl_frames.h"
#include "hostport/qk_uplink_table.h"
#include "pipeline/qk_hdr.h"
#include "pipeline/qk_packet.h"
#include "pipeline/qk_packet_attach.h"
#include "pipeline/qk_port_stage_inline.h"
#include "platform/qk_platform_pkt.h"
#include "porttable/qk_port_entry.h"
#include "qk_csum.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "service/qk_sdp.h"
#include "service/qk_skein.h"

#define TUNE_LOG(level, ...) QK_LOG(qk_debug_print_skeintun, (level), __VA_ARGS__)
#define LTLS(ctx) (int)(ctx)->src_ltl, (int)(ctx)->dest_ltl
#define DIR(ctx) (((ctx)->service_flags & QK_SVC_F_INGRESS) ? 'I' : 'E')

namespace {

constexpr uint32_t L3_MTU_EXCEEDED = 13;

qk_vns_sdp_vsn *node_at(uint32_t i)
{
    return &qk_vns_sdp_vsn_table->vsn[i];
}

uint16_t be16_at(const uint8_t *p)
{
    return (uint16_t)(p[0] << 8 | p[1]);
}

void count(qk_packet_context *ctx, uint32_t n)
{
    if (ctx->vns.counters && n < QK_VNS_SVC_COUNTERS)
        ctx->vns.counters[n]++;
}

void parse_l2_l3(qk_packet_context *ctx)
{
    qk_packet_require_fields(ctx, (qk_hdr_field_mask)(QK_HF_L2 | QK_HF_IPV4));
}

bool is_ipv4(const qk_packet_context *ctx)
{
    return ctx->l3_type == QK_L3_IPV4 && ctx->rx_type == QK_RX_IPV4;
}

uint32_t packet_len(const qk_packet_context *ctx)
{
    return qk_platform_packet_length(ctx->platform_pkt);
}

// Claims n bytes of headroom, replacing the packet by a clone when it has
// none: 0, or -1 with the context's packet kept.
int32_t claim_headroom(qk_packet_context *ctx, uint32_t n)
{
    if (qk_platform_packet_pull(ctx->platform_pkt, n) == 0)
        return 0;
    const uint32_t len = packet_len(ctx);
    qk_platform_pkt_t c = qk_platform_clone_packet(ctx->platform_pkt, len, 128);
    if (!c) {
        TUNE_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} ENCAP (%c) New pkt-alloc failed (len %d)\n", LTLS(ctx), DIR(ctx),
                 (int)len);
        return -1;
    }
    if (qk_platform_packet_pull(c, n) != 0) {
        TUNE_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} ENCAP (%c) New pkt-pull failed\n", LTLS(ctx), DIR(ctx));
        qk_platform_free_packet(c);
        return -1;
    }
    qk_platform_pkt_t old = ctx->platform_pkt;
    vns_tun_set_packet(ctx, c);
    qk_platform_free_packet(old);
    return 0;
}

void vns_send_icmp_too_big(qk_packet_context *ctx, uint32_t overhead)
{
    count(ctx, 39);
    const uint8_t *frame = qk_platform_packet_contents(ctx->platform_pkt);
    const uint32_t len = packet_len(ctx);
    const uint32_t inner = overhead + ctx->l3_offset;
    if (!frame || inner + 28 > len || inner + 28 > qk_platform_packet_mapped_length(ctx->platform_pkt))
        return;
    const uint32_t mtu = ctx->l3.mtu > overhead ? ctx->l3.mtu - overhead : 0;
    const uint32_t tag = qk_vns_sdp_vsn_table && qk_vns_sdp_vsn_table->flag_word ? ctx->vlan : 0;
    uint8_t out[256] = {};  // the message, VXLAN-wrapped
    uint32_t n = qk_vns_sdp_ops.icmp_build_pkt_too_big(htonl(ctx->l3.sip), htonl(ctx->ip_sa), ctx->l3.smac, ctx->sa,
                                           (uint16_t)tag, (uint16_t)mtu, frame + inner, out);
    uint32_t ltl = QK_VNS_SDP_INTERNAL_LTL;
    const uint32_t bd = ctx->bd;
    if (bd < QK_MAX_HWBDS && qk_bd_valid_below_max(bd)) {
        const uint32_t l = qk_vns_sdp_ops.mac_lookup(ctx->da, bd);
        qk_port_entry_t *e = l <= QK_PORT_LTL_MAX ? qk_get_ltl_port_entry_valid(l) : nullptr;
        if (e && qk_port_ld(e->port_type) == QK_PORT_TYPE_VIRT)
            ltl = l;
    }
    uint32_t vlan = tag;
    if (ltl == QK_VNS_SDP_INTERNAL_LTL && ctx->seg) {
        const uint32_t m = qk_vns_sdp_ops.vxlan_encap_local_pkt(out, n, ctx->seg, &vlan);
        if (m == 0xFFFFFFFFu) {
            TUNE_LOG(QKDEBUG_DEBUG, "%s: VXLAN encap of ICMP failed\n", __func__);
            return;
        }
        n = m;
    }
    qssnet_send_packet(out, n, ltl, QK_SEND_PORT_VIRTUAL, vlan);
}

}  // namespace

void vns_tun_set_packet(qk_packet_context *ctx, qk_platform_pkt_t pkt)
{
    qk_packet_set_platform_pkt(ctx, pkt);
}

void vns_tun_update_packetcontext(qk_packet_context *ctx)
{
    const uint8_t *f = ctx->platform_pkt ? qk_platform_packet_contents(ctx->platform_pkt) : nullptr;
    if (!f)
        return;
    qk_packet_set_platform_pkt(ctx, ctx->platform_pkt);
    qk_packet_clear_decode(ctx);
    memcpy(ctx->da, f, 6);
    memcpy(ctx->sa, f + 6, 6);
    ctx->ethertype = be16_at(f + 12);
    ctx->l2_valid = 0;
    ctx->nh.raw = nullptr;
    ctx->h.raw = nullptr;
    ctx->hdr_len = 14;
    ctx->cos = 0;
    ctx->cos_type = 0;
    qk_ether_decode_encap(ctx);
}

int32_t vns_handle_csum_offload(qk_packet_context *ctx)
{
    qk_platform_pkt_t pkt = ctx->platform_pkt;
    if (qk_platform_packet_mapped_length(pkt) < qk_platform_packet_length(pkt) || !qk_platform_packet_is_writable(pkt)) {
        qk_platform_pkt_t c = qk_platform_clone_packet(pkt, qk_platform_packet_length(pkt), 128);
        qk_platform_free_packet(pkt);
        ctx->platform_pkt = nullptr;
        if (!c) {
            TUNE_LOG(QKDEBUG_ERROR, "SDPTUN_INTERNAL_ERR %s: pkt clone for mapping, failed\n", __func__);
            vns_tun_set_packet(ctx, nullptr);
            return -1;
        }
        vns_tun_set_packet(ctx, c);
        if (qk_platform_packet_mapped_length(c) < qk_platform_packet_length(c)) {
            TUNE_LOG(QKDEBUG_ERROR, "%s: insufficient mapping %d(%d), %d\n", __func__,
                     (int)qk_platform_packet_mapped_length(c), (int)qk_platform_packet_length(c), 0);
            return -1;
        }
        pkt = c;
    }
    uint8_t *frame = qk_platform_packet_contents(pkt);
    if (!frame) {
        TUNE_LOG(QKDEBUG_ERROR, "SDPTUN_INTERNAL_ERR %s: return NULL. pc->platform_pkt = %p", __func__, (void *)pkt);
        return -1;
    }
    if (ctx->ip_proto != 6 && ctx->ip_proto != 17)
        return 0;
    const uint32_t len = qk_platform_packet_length(pkt);
    const uint32_t l3 = ctx->l3_offset;
    if (l3 + 20 > len)
        return -1;
    const uint32_t ihl = (uint32_t)(frame[l3] & 0x0F) * 4;
    const uint32_t total = be16_at(frame + l3 + 2);
    // The segment must lie inside the frame.
    if (ihl < 20 || total < ihl || l3 + total > len) {
        TUNE_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} ENCAP short frame %d for IPv4 length %d\n", LTLS(ctx), (int)len,
                 (int)total);
        return -1;
    }
    uint8_t *l4 = frame + l3 + ihl;
    const uint32_t seg_len = total - ihl;
    const uint32_t field = ctx->ip_proto == 6 ? 16 : 6;
    if (field + 2 > seg_len)
        return -1;
    qk_csum_complete(l4, seg_len, field, ctx->ip_proto == 17);
    TUNE_LOG(QKDEBUG_DEBUG, "%s: Turned OFF checksum offloading\n", __func__);
    qk_platform_packet_clear_must_csum(pkt);
    return 0;
}

uint32_t vns_tun_tso_needed(qk_packet_context *ctx)
{
    parse_l2_l3(ctx);
    if (!is_ipv4(ctx) || !qk_platform_packet_is_large_tcp(ctx->platform_pkt) || ctx->ip_proto != 6)
        return 0;
    const uint8_t *frame = qk_platform_packet_contents(ctx->platform_pkt);
    const uint32_t l3 = ctx->l3_offset;
    if (!frame || l3 + 20 > qk_platform_packet_mapped_length(ctx->platform_pkt))
        return 0;
    const uint32_t ihl = frame[l3] & 0x0F;
    const uint32_t doff = ctx->tcp_offset_flags >> 12;
    const uint32_t hdr = (ihl + doff) * 4;
    const int32_t payload = (int32_t)be16_at(frame + l3 + 2) - (int32_t)hdr;
    const uint32_t mss = qk_platform_packet_get_large_tcp_mss(ctx->platform_pkt);
    TUNE_LOG(QKDEBUG_DEBUG, "TSO check mss %u tcp_payload_len %d hdr_len %d l3_offset %d tcp_ip_hdr_len %d opts %d\n",
             mss, (int)payload, (int)hdr, (int)l3, (int)hdr, (int)ctx->vns.opt_len);
    if (payload + (int32_t)ctx->vns.opt_len * 4 <= (int32_t)mss)
        return 0;
    ctx->service_flags |= QK_SVC_F_TSO;
    return 1;
}

int32_t vns_tun_encap_preprocess(qk_packet_context *ctx)
{
    uint32_t tso = 0;
    if (qk_platform_packet_is_large_tcp(ctx->platform_pkt))
        tso = vns_tun_tso_needed(ctx);
    parse_l2_l3(ctx);
    if (!tso && is_ipv4(ctx) && qk_platform_packet_is_must_csum(ctx->platform_pkt) && vns_handle_csum_offload(ctx) != 0)
        return -1;
    ctx->vns.inner_encap = ctx->encap_type;
    return 0;
}

int32_t vs_tun_encap(qk_packet_context *ctx, uint32_t *rflags, uint32_t pdu_type)
{
    *rflags = 0;
    if (!ctx->platform_pkt) {
        TUNE_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} ENCAP Bad pkt\n", LTLS(ctx));
        return -1;
    }
    const uint32_t ni = ctx->vns.vsn_index;
    if (ni >= QK_VNS_SDP_MAX_VSN || !qk_vns_sdp_vsn_table || !qk_vns_sdp_vsn_usable(node_at(ni))) {
        TUNE_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} ENCAP (%c) vsn does not exist\n", LTLS(ctx), DIR(ctx));
        return -1;
    }
    const qk_vns_sdp_vsn *n = node_at(ni);
    const uint8_t ver = __atomic_load_n(&n->version, __ATOMIC_RELAXED) & 7;
    if (ver == 0 || ver > 2)
        return -1;
    const bool l3 = __atomic_load_n(&n->flags, __ATOMIC_ACQUIRE) & QK_VSN_L3_MODE;
    const uint32_t outer = l3 ? QK_SKEIN_L3_OUTER : QK_SKEIN_L2_OUTER;
    const int32_t hl = vs_skeinencap_ops.overhead[ver](pdu_type, 0, 0);
    if (hl <= 0)
        return -1;
    const uint32_t overhead = outer + (uint32_t)hl;
    const uint32_t dmtu = qk_platform_get_default_mtu();
    // The frame before encapsulation: the node's MTU (or the default one)
    // less the header put in front of it, as the list stage measures the
    // encapsulated frame. A frame that fits the MTU only bare would leave
    // whole and over it.
    int32_t maxlen = (int32_t)(n->mtu ? n->mtu : dmtu) - (int32_t)overhead + 14;
    if (ctx->vns.opt_len && ver >= 2 && n->type == 1) {
        TUNE_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} ENCAP (%c) reserve v2 options space %d\n", LTLS(ctx), DIR(ctx),
                 (int)ctx->vns.opt_len * 4);
        maxlen -= (int32_t)ctx->vns.opt_len * 4;
    } else {
        ctx->vns.opt_len = 0;
    }
    const int32_t len = (int32_t)packet_len(ctx);
    bool oversized;
    if (!l3) {
        qk_bd *b = n->bd < QK_VNS_SDP_MAX_BD ? qk_bd_get_valid_ptr(n->bd) : nullptr;
        if (b && __atomic_load_n(&b->seg_id, __ATOMIC_RELAXED))
            maxlen -= 50;
        oversized = len > maxlen;
    } else {
        oversized = n->l3_frag_check != 0 && len > maxlen;
    }
    const uint32_t tso = vns_tun_tso_needed(ctx);
    if (tso || oversized)
        *rflags |= 1;
    parse_l2_l3(ctx);
    if (is_ipv4(ctx) && !tso && qk_platform_packet_is_must_csum(ctx->platform_pkt) &&
        vns_handle_csum_offload(ctx) != 0)
        return -1;
    qk_skein_encap_params p{};
    p.pdu_type = (uint8_t)pdu_type;
    p.overhead = (uint8_t)overhead;
    p.version = ver;
    p.seqno = __atomic_add_fetch(&vns_encap_seqno, 1u, __ATOMIC_RELAXED);
    p.payload_len = (uint16_t)len;
    p.src_ltl = ctx->src_ltl;
    p.dst_ltl = ctx->dest_ltl;
    p.frame_len = (uint16_t)(len + (int32_t)overhead);
    p.profile_id = ctx->vns.profile_id;
    p.svcpath_id = (uint16_t)(ctx->vns.path_index << 4 | (ctx->vns.position & 0xF));
    p.vsn_index = (uint16_t)ni;
    p.ctx = ctx;
    p.pdu_data = ctx;
    ctx->vns.inner_encap = ctx->encap_type;
    uint32_t at;
    if (!l3) {
        if (claim_headroom(ctx, overhead) != 0)
            return -1;
        TUNE_LOG(QKDEBUG_DEBUG,
                 "{%05d-->%05d} ENCAP ovrhd %d, maxplsz %d, origpktlen %d, pktmappedlen %d seqno %d\n", LTLS(ctx),
                 (int)overhead, (int)dmtu - (int)overhead + 14, (int)len,
                 (int)qk_platform_packet_mapped_length(ctx->platform_pkt), (int)p.seqno);
        uint8_t *frame = qk_platform_packet_contents(ctx->platform_pkt);
        if (!frame || vns_tun_add_l2_encap(frame, &p) != 0) {
            TUNE_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} ENCAP (%c) ERROR adding l2 encap\n", LTLS(ctx), DIR(ctx));
            return -1;
        }
        at = QK_SKEIN_L2_OUTER;
    } else {
        const bool eligible = is_ipv4(ctx) && qk_packet_require_fields(ctx, QK_HF_L4_DPORT) &&
                              !(ctx->ip_proto == 6 && (ctx->service_flags & QK_SVC_F_TSO));
        qk_platform_pkt_t pkt = ctx->platform_pkt;
        const uint32_t rc = qk_vns_sdp_ops.l3_encap(qk_vns_sdp_l3_appid, &pkt, QK_VNS_SDP_L3_PORT, n->ip, ctx,
                                                   overhead - QK_SKEIN_L3_OUTER, ctx->vns.opt_len * 4u);
        if (pkt != ctx->platform_pkt)
            vns_tun_set_packet(ctx, pkt);
        const bool too_big = rc == L3_MTU_EXCEEDED && n->l3_frag_check == 0 && is_ipv4(ctx);
        if (too_big && eligible) {
            TUNE_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} ENCAP (%c) exceed MTU orig %d encap'd %d opts %d MTU %d\n",
                     LTLS(ctx), DIR(ctx), (int)len, (int)(len + (int32_t)overhead), (int)ctx->vns.opt_len,
                     (int)ctx->l3.mtu);
            TUNE_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} ENCAP (%c) sending ICMP too big\n", LTLS(ctx), DIR(ctx));
            vns_send_icmp_too_big(ctx, overhead);
            qk_platform_free_packet(ctx->platform_pkt);
            vns_tun_set_packet(ctx, nullptr);
            return -1;
        }
        if (rc != 0 && !too_big) {
            TUNE_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} ENCAP (%c) ERROR adding l3 encap %d\n", LTLS(ctx), DIR(ctx),
                     (int)rc);
            return -1;
        }
        at = QK_SKEIN_L3_OUTER;
    }
    uint8_t *frame = qk_platform_packet_contents(ctx->platform_pkt);
    p.flags = (*rflags & 1) ? (uint16_t)QK_SKEIN_F_NEW : (uint16_t)(QK_SKEIN_F_NEW | QK_SKEIN_F_FINISH);
    const int32_t built = frame ? vs_skeinencap_ops.add[ver](frame + at, &p) : -1;
    if (built < 0) {
        TUNE_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} ENCAP (%c) error %d\n", LTLS(ctx), DIR(ctx), (int)built);
        return -1;
    }
    if (ctx->vns.marks & QK_VNS_MARK_OFFLOAD_READY)
        ctx->vns.offload_action = QK_VNS_OFFLOAD_REDIRECT;
    vns_tun_update_packetcontext(ctx);
    return 0;
}
