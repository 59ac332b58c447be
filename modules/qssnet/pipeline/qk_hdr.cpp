// Header decoders: Ethernet / 802.3 / SNAP, IPv4, IPv6 with extension
// headers, ARP, TCP, UDP, ICMP, IGMP, DHCP, the VXLAN payload, and parse by
// field mask. Every read is bounded by the context's mapped length.
#include <cstring>

#include <hsw/qk_orvalis.h>

#include "pipeline/qk_hdr.h"
#include "pipeline/qk_hdr_inline.h"
#include "pipeline/qk_hdr_transport.h"
#include "pipeline/qk_pipeline_log.h"
#include "pipeline/qk_pipeline_ops.h"
#include "platform/qk_pktlog.h"
#include "platform/qk_platform_nop.h"
#include "platform/qk_platform_vmk.h"
#include "qk_addr.h"
#include "qk_heap.h"
#include "switch/qk_sched_control.h"

static uint32_t qk_rate_limit_counter[4];

// True on the first call and then once every 1,000,000 calls.
static bool qk_rate_limit(uint32_t i)
{
    return __atomic_fetch_add(&qk_rate_limit_counter[i], 1, __ATOMIC_RELAXED) % 1000000 == 0;
}

static inline uint8_t *qk_ctx_mac(qk_packet_context *ctx)
{
    return qk_platform_packet_mac_header(ctx->platform_pkt);
}

// The same, keeping *mac pointed at the mapped frame when a remap replaced it.
static bool qk_ensure_mapped_at(qk_packet_context *ctx, uint32_t need, uint8_t **mac)
{
    if (need <= ctx->mapped_len)
        return true;
    bool ok = qk_ensure_mapped(ctx, need);
    *mac = qk_ctx_mac(ctx);
    return ok;
}

int qk_eth_decode_n_check_encap(qk_packet_context *ctx, int check)
{
    if (QK_ASSERT_TEXT(ctx->platform_pkt != NULL, "pak->platform_pkt != NULL"))
        return 0;
    return qk_eth_decode_at(ctx, qk_ctx_mac(ctx), check);
}

int qk_eth_decode_at(qk_packet_context *ctx, uint8_t *ether, int check)
{
    return qk_eth_decode_t<qk_packet_calls>(ctx, ether, check);
}

// 802.3 length, LLC and SNAP frames, and jumbo LLC.
int qk_eth_decode_llc(qk_packet_context *ctx, uint8_t *ether, uint16_t t, int check)
{
    ctx->rx_type = QK_RX_OTHER;
    static const uint8_t bcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    ctx->mcast = (ether[0] & 1) && memcmp(ether, bcast, 6) != 0;
    if (!qk_ensure_mapped_at(ctx, 17, &ether)) {
        ctx->l2_valid = 0;
        return 0;
    }
    bool snap = ether[14] == 0xaa && ether[15] == 0xaa;
    uint16_t snap_proto = 0;
    if (snap) {
        if (!qk_ensure_mapped_at(ctx, 22, &ether)) {
            ctx->l2_valid = 0;
            return 0;
        }
        snap_proto = qk_get_be16(ether + 20);
    }
    if (t != QK_ETH_P_JUMBO_LLC && ctx->len < (uint32_t)t + 14) {
        QK_PKT_LOG(0x40, "%s:%s L2 802.3 Len[%d < %d] snap[0x%x] src[%d]", "qk_eth_decode_at",
                   QK_KNOB(ids_checks) ? "IDS" : "", ctx->len, t, snap ? snap_proto : 0, ctx->src_ltl);
        if (qk_ids_on(check)) {
            qk_sched_stats_inc(QK_SS_IDS_803_LEN);
            return 1;
        }
    }
    if (snap) {
        uint32_t oui = ((uint32_t)ether[17] << 16) | ((uint32_t)ether[18] << 8) | ether[19];
        ctx->oui = oui;
        if (ether[16] == 3 && snap_proto < 1501 && oui == 0) {
            QK_PKT_LOG(0x40, "%s:%s OUI=0 followed by length[%d] snap[0x%x] src[0x%x]",
                       "qk_eth_decode_at",
                       QK_KNOB(ids_checks) ? "IDS" : "", t, snap_proto, ctx->src_ltl);
            if (qk_ids_on(check)) {
                qk_sched_stats_inc(QK_SS_IDS_SNAP_ZERO_OUI);
                return 1;
            }
        }
        ctx->l3_offset = 22;
        ctx->encap_type = oui == ORVALIS_OUI ? QK_ENCAP_SNAP_OWN : QK_ENCAP_SNAP;
        ctx->ethertype = snap_proto;
        ctx->rx_type = qk_rx_type_of(snap_proto);
    } else {
        ctx->l3_offset = 17;
        ctx->encap_type = QK_ENCAP_LLC;
        ctx->ethertype = 0;
        ctx->oui = 0;
    }
    ctx->nh.raw = ether + ctx->l3_offset;
    ctx->l2_valid = 1;
    ctx->parsed_mask |= QK_HF_L2;
    ctx->hdr_len = ctx->l3_offset;
    return 0;
}

int qk_ether_decode_encap(qk_packet_context *ctx)
{
    return qk_eth_decode_n_check_encap(ctx, 0);
}

static void qk_l3_clear(qk_packet_context *ctx, bool clear_nh)
{
    ctx->l3_type = QK_L3_NONE;
    ctx->l4_type = QK_L4_NONE;
    if (clear_nh)
        ctx->nh.raw = nullptr;
    ctx->h.raw = nullptr;
}

// Extension headers the walk passes. ESP (50) is not one: what follows it
// is encrypted, so the walk ends there.
static bool qk_ipv6_ext_header(uint8_t proto)
{
    switch (proto) {
    case 0:
    case 43:
    case 44:
    case 51:
    case 60:
    case 135:
        return true;
    default:
        return false;
    }
}

static int qk_ipv6_malformed(qk_packet_context *ctx, int where)
{
    QK_PKT_LOG(0x80, "PACKET_IPV6_MALFORMED_PKT %s(%d) malformed IPV6 packet ", qk_nh_name, where);
    qk_sched_stats_inc(QK_SS_IPV6_MALFORMED);
    ctx->l4_type = QK_L4_NONE;
    ctx->h.raw = nullptr;
    return 1;
}

int qk_nh_decode_ipv6(qk_packet_context *ctx)
{
    uint32_t l3 = ctx->l3_offset;
    if (l3 + 40 > ctx->mapped_len || (ctx->nh.raw[0] >> 4) != 6) {
        qk_l3_clear(ctx, true);
        ctx->parsed_mask |= QK_HF_IPV6;
        return 0;
    }
    const uint8_t *ip6 = ctx->nh.raw;
    ctx->ip_hdr_len = 40;
    ctx->l3_type = QK_L3_IPV6;
    ctx->ip6_tclass = (uint8_t)(((ip6[0] & 0x0f) << 4) | (ip6[1] >> 4));
    memcpy(ctx->ip6_sa, ip6 + 8, 16);
    memcpy(ctx->ip6_da, ip6 + 24, 16);
    ctx->ip_proto = ip6[6];
    ctx->ip_frag = 0;
    uint32_t l4 = l3 + 40;
    uint32_t hdr_len = 40;
    ctx->l4_offset = (uint16_t)l4;
    ctx->h.raw = ctx->nh.raw + 40;

    if (qk_ipv6_ext_header(ctx->ip_proto)) {
        if (!qk_ensure_mapped(ctx, l4 + 2))
            return qk_ipv6_malformed(ctx, 1148);
        while (qk_ipv6_ext_header(ctx->ip_proto)) {
            bool fragment = ctx->ip_proto == 44;
            if (fragment && !qk_ensure_mapped(ctx, l4 + 4))
                return qk_ipv6_malformed(ctx, 1185);
            const uint8_t *x = qk_ctx_mac(ctx) + l4;
            uint32_t len = ctx->ip_proto == 51 ? 4u * (x[1] + 2u) : 8u * (x[1] + 1u);
            uint8_t next = x[0];
            uint32_t following = l4 + len;
            // A fragment other than the first carries payload bytes only: no
            // further header and no transport header follow.
            if (fragment && (qk_get_be16(x + 2) >> 3) != 0) {
                if (following > ctx->len)
                    return qk_ipv6_malformed(ctx, 1185);
                l4 = following;
                hdr_len += len;
                ctx->ip_proto = next;
                ctx->ip_frag = 1;
                break;
            }
            if (following + 2 > ctx->mapped_len && !qk_ensure_mapped(ctx, following + 2)) {
                if (following > ctx->mapped_len)
                    return qk_ipv6_malformed(ctx, 1185);
                if (next != 59)
                    return qk_ipv6_malformed(ctx, 1178);
                l4 = following;
                hdr_len += len;
                ctx->ip_proto = next;
                break;
            }
            l4 = following;
            hdr_len += len;
            ctx->ip_proto = next;
        }
        if (l4 > 0xffff)
            return qk_ipv6_malformed(ctx, 1185);
        ctx->l4_offset = (uint16_t)l4;
        ctx->ip_hdr_len = (uint16_t)hdr_len;
        ctx->nh.raw = qk_ctx_mac(ctx) + l3;
        ctx->h.raw = qk_ctx_mac(ctx) + l4;
    }
    ctx->hdr_len = ctx->l4_offset;
    if (ctx->ip_proto == 59) {
        ctx->l4_type = QK_L4_NONE;
        ctx->h.raw = nullptr;
    }
    ctx->parsed_mask |= QK_HF_IPV6;
    return 0;
}

int qk_nh_decode_arp(qk_packet_context *ctx)
{
    if ((uint32_t)ctx->l3_offset + 28 > ctx->mapped_len) {
        qk_l3_clear(ctx, true);
        return 0;
    }
    const uint8_t *a = ctx->nh.raw;
    if (qk_get_be16(a) != 1 || qk_get_be16(a + 2) != QK_ETH_P_IP || a[4] != 6 || a[5] != 4) {
        qk_l3_clear(ctx, false);
        return 0;
    }
    ctx->l3_type = QK_L3_ARP;
    ctx->arp_op = qk_get_be16(a + 6);
    memcpy(ctx->arp_sha, a + 8, 6);
    memcpy(&ctx->arp_spa, a + 14, 4);
    memcpy(ctx->arp_tha, a + 18, 6);
    memcpy(&ctx->arp_tpa, a + 24, 4);
    ctx->h.raw = nullptr;
    ctx->l4_type = QK_L4_NONE;
    ctx->parsed_mask |= QK_HF_IPV4;
    return 0;
}

// An IPv4 header whose length field is below 5 words or whose version is
// not 4.
int qk_nh_decode_ipv4_bad(qk_packet_context *ctx, int check, uint32_t ihl, uint32_t version)
{
    if (ihl < 5) {
        QK_PKT_LOG(0x40, "%s:IDS3: IHL[%d] < 5", qk_nh_name, ihl);
        if (qk_ids_on(check)) {
            qk_sched_stats_inc(QK_SS_IDS_V4_IHL);
            return 1;
        }
        if (version == 4) {
            qk_l3_clear(ctx, false);
            ctx->parsed_mask |= QK_HF_IPV4;
            return 0;
        }
    }
    QK_PKT_LOG(0x40, "%s:IDS3: Non IPv4 version[%d]", qk_nh_name, version);
    if (qk_ids_on(check)) {
        qk_sched_stats_inc(QK_SS_IDS_IP_VERSION);
        return 1;
    }
    qk_l3_clear(ctx, false);
    ctx->parsed_mask |= QK_HF_IPV4;
    return 0;
}

int qk_nh_decode_ipv4_lengths(qk_packet_context *ctx, int check)
{
    uint32_t l3 = ctx->l3_offset;
    uint32_t hl = ctx->ip_hdr_len;
    uint32_t total = ctx->ip_total_len;
    uint32_t frag_off = ctx->ip_frag_word & 0x1fff;
    int64_t payload = (int64_t)total - hl + 8 * (int64_t)frag_off;
    if (payload > 65535) {
        QK_PKT_LOG(0x40, "%s:IDS3: sltl[%d] sa[%x] da[%x]: pyl[%d] pkt[%d]-hdr[%d]+8*fr[%d] >64k", qk_nh_name,
                   ctx->src_ltl, ctx->ip_sa, ctx->ip_da, (int)payload, ctx->ip_total_len, ctx->ip_hdr_len,
                   (int)frag_off);
        if (qk_ids_on(check)) {
            qk_sched_stats_inc(QK_SS_IDS_V4_PAYLOAD);
            return 1;
        }
    }
    if (!(hl <= total && ctx->len >= total + l3)) {
        QK_PKT_LOG(0x40, "%s:IDS3: sltl[%d] adr[%x->%x]: pkt[%d]<[%d-%d] hdr[%d]", qk_nh_name, ctx->src_ltl,
                   ctx->ip_sa, ctx->ip_da, ctx->len, ctx->ip_total_len, l3, ctx->ip_hdr_len);
        if (qk_ids_on(check)) {
            qk_sched_stats_inc(QK_SS_IDS_V4_CONSISTENCY);
            return 1;
        }
    }
    ctx->hdr_len = ctx->l4_offset;
    ctx->h.raw = ctx->nh.raw + hl;
    ctx->parsed_mask |= QK_HF_IPV4;
    return 0;
}

int qk_nh_decode_no_header(qk_packet_context *ctx)
{
    if (qk_rate_limit(0))
        QK_PKT_LOG(0x10, "%s: rate_limit_counter1=0, pkt->h.raw=NULL", qk_nh_name);
    return ctx->h.raw ? 0 : 1;
}

void qk_nh_decode_other(qk_packet_context *ctx)
{
    ctx->ip_proto = 0;
    ctx->ip_sa = 0;
    ctx->ip_da = 0;
    ctx->l3_type = QK_L3_NONE;
    ctx->l4_type = QK_L4_NONE;
    ctx->ip_frag = 0;
    ctx->ip_frag_word = 0;
    ctx->parsed_mask |= QK_HF_IPV4;
}

int qk_nh_decode_n_check_encap(qk_packet_context *ctx, int check)
{
    return qk_nh_decode_t<qk_packet_calls>(ctx, check);
}

int qk_nh_decode_encap(qk_packet_context *ctx)
{
    return qk_nh_decode_n_check_encap(ctx, 0);
}

namespace {

// A transport header that reaches past the mapped bytes: counted and logged,
// then mapped further. False when it could not be mapped (the group is then
// marked parsed, with no transport type).
[[gnu::noinline, gnu::cold]] bool th_remap(qk_packet_context *ctx, uint32_t need)
{
    qk_sched_stats_inc(QK_SS_REMAP_TOO_SMALL);
    QK_PKT_LOG(0x01, "%s Protocol %d Mapped length %d is not enough,%*srequired %d", "qk_th_decode_encap",
               ctx->ip_proto, ctx->mapped_len, ctx->ip_proto == 2 ? 52 : 53, "", need);
    if (!qk_ensure_mapped(ctx, need) || !ctx->h.raw) {
        ctx->parsed_mask |= QK_HF_L4;
        return false;
    }
    return true;
}

[[gnu::noinline, gnu::cold]] void th_no_header(void)
{
    if (qk_rate_limit(1))
        QK_PKT_LOG(0x10, "%s: rate_limit_counter2=0, pkt->h.raw=NULL", "qk_th_decode_encap");
}

// A parse without a packet, reported under the parse's name.
[[gnu::noinline, gnu::cold]] int parse_no_packet(void)
{
    (void)QK_ASSERT_IN(false, "context->platform_pkt != NULL", "qk_packet_parse_header_rest");
    QK_PKT_LOG(0x80, "PACKET_PARSE_HDR qk_packet_parse_header: NULL packet!");
    return 0;
}

}  // namespace

// The transport group's parse through the full decode (a header to map
// further or missing), out of line.
[[gnu::noinline]] int qk_parse_transport_full(qk_packet_context *ctx, uint32_t p)
{
    qk_th_decode_encap(ctx);
    ctx->parsed_mask = p | QK_HF_L4;
    return 1;
}

void qk_th_decode_encap(qk_packet_context *ctx)
{
    if (ctx->l3_type == QK_L3_NONE || ctx->l3_type == QK_L3_ARP)
        return;
    if (!ctx->h.raw) {
        th_no_header();
        return;
    }
    ctx->l4_type = QK_L4_NONE;
    if (ctx->ip_frag)
        return;
    uint8_t type;
    uint32_t need = (uint32_t)ctx->l4_offset + qk_th_len(ctx->ip_proto, &type);
    if (need > ctx->mapped_len && !th_remap(ctx, need))
        return;
    qk_th_store(ctx, need, type);
}


// BOOTP fixed header, magic cookie and option codes.
enum : uint32_t {
    QK_BOOTP_HDR_LEN = 236,
    QK_DHCP_OPTIONS_OFFSET = 240,
    QK_DHO_PAD = 0,
    QK_DHO_DHCP_LEASE_TIME = 51,
    QK_DHO_DHCP_MESSAGE_TYPE = 53,
    QK_DHO_END = 255,
};

void qk_dhcps_decode_dhcp_pkt(qk_packet_context *ctx)
{
    if (!ctx) {
        QK_PKT_LOG(0x10, "%s: NULL pkt", __func__);
        return;
    }
    // The fields are valid only once decoded from this frame; a re-used
    // context may still hold those of an earlier one.
    ctx->dhcp_pkt_valid &= (uint8_t)~1u;
    if (ctx->l4_type != QK_L4_TCPUDP) {
        QK_PKT_LOG(0x10, "%s not tcp udp", __func__);
        return;
    }
    if (!ctx->h.raw) {
        if (qk_rate_limit(2))
            QK_PKT_LOG(0x10, "%s: rate_limit_counter3=0, pkt->h.raw=NULL", __func__);
        return;
    }
    if (ctx->ip_proto != 17) {
        QK_PKT_LOG(0x10, "%s packet not UDP", __func__);
        return;
    }
    uint16_t sp = ctx->l4_sport, dp = ctx->l4_dport;
    if (sp != 67 && sp != 68 && dp != 67 && dp != 68) {
        QK_PKT_LOG(0x10, "%s src %d dest %d", __func__, sp, dp);
        return;
    }
    // The length comes from the UDP header, which must be mapped first.
    if (!qk_ensure_mapped(ctx, (uint32_t)ctx->l4_offset + 8) || !ctx->h.raw)
        return;
    uint32_t ulen = qk_get_be16(ctx->h.raw + 4);
    if ((uint32_t)ctx->l4_offset + ulen > ctx->mapped_len)
        qk_ensure_mapped(ctx, (uint32_t)ctx->l4_offset + ulen);
    if (!ctx->h.raw)
        return;
    if (ulen < 8 || ulen - 8 < QK_BOOTP_HDR_LEN) {
        QK_PKT_LOG(0x10, "%s l4_pdu_len %lu", __func__, (unsigned long)(ulen - 8));
        return;
    }
    uint32_t l = ctx->mapped_len < ctx->len ? ctx->mapped_len : ctx->len;
    QK_PKT_LOG(0x40, "%s pkt->h.raw = %p, pkt->platform_pkt = %p,tmp_length = %d", __func__, (void *)ctx->h.raw,
               (void *)ctx->platform_pkt, l);
    if (ctx->l4_offset >= l) {
        QK_PKT_LOG(0x01, "%s pkt->h.raw = %p out of bounds. pkt->platform_pkt = %p,tmp_length = %d", __func__,
                   (void *)ctx->h.raw, (void *)ctx->platform_pkt, l);
        return;
    }
    // The payload p[0..b) lies inside the UDP length and inside the mapped bytes.
    const uint8_t *p = ctx->h.raw + 8;
    uint32_t b = ulen - 8;
    uint32_t avail = l > (uint32_t)ctx->l4_offset + 8 ? l - ctx->l4_offset - 8 : 0;
    if (avail < b)
        b = avail;
    static const uint8_t cookie[4] = {0x63, 0x82, 0x53, 0x63};
    if (b < QK_DHCP_OPTIONS_OFFSET || memcmp(p + QK_BOOTP_HDR_LEN, cookie, 4) != 0) {
        QK_PKT_LOG(0x10, "%s magic cookie err", __func__);
        return;
    }
    ctx->dhcp_lease_time = 0;
    ctx->dhcp_msg_type = 0;
    uint32_t c = QK_DHCP_OPTIONS_OFFSET;
    while (c < b) {
        uint8_t code = p[c];
        if (code == QK_DHO_END)
            break;
        if (code == QK_DHO_PAD) {
            c += 1;
            continue;
        }
        uint32_t optlen = c + 1 < b ? p[c + 1] : 0;
        bool fits = c + 1 < b && c + 2 + optlen <= b;
        if (code == QK_DHO_DHCP_LEASE_TIME) {
            QK_PKT_LOG(0x10, "%s QK_DHO_DHCP_LEASE_TIME %u", __func__, fits && optlen == 4 ? qk_get_be32(p + c + 2) : 0);
            if (!fits) {
                QK_PKT_LOG(0x10, "%s(%d) malformed packet", __func__, 1498);
                return;
            }
            if (optlen != 4) {
                QK_PKT_LOG(0x80, "PACKET_DHCPS_MALFORMED_PKT %s Lease time option len invalid", __func__);
                return;
            }
            ctx->dhcp_lease_time = qk_get_be32(p + c + 2);
        } else if (code == QK_DHO_DHCP_MESSAGE_TYPE) {
            QK_PKT_LOG(0x10, "%s QK_DHO_DHCP_MESSAGE_TYPE %d", __func__, fits && optlen >= 1 ? p[c + 2] : 0);
            if (!fits) {
                QK_PKT_LOG(0x80, "PACKET_DHCP_MALFORMED_PKT %s(%d) malformed packet", __func__, 1477);
                return;
            }
            if (optlen != 1) {
                QK_PKT_LOG(0x80, "PACKET_DHCP_MALFORMED_PKT %s(%d) Msg opt len invalid", __func__, 1484);
                return;
            }
            ctx->dhcp_msg_type = p[c + 2];
        } else if (!fits) {
            QK_PKT_LOG(0x10, "%s(%d) malformed packet", __func__, 1526);
            return;
        }
        c += 2 + optlen;
    }
    ctx->dhcp_op = p[0];
    memcpy(&ctx->dhcp_ciaddr, p + 12, 4);
    memcpy(&ctx->dhcp_yiaddr, p + 16, 4);
    memcpy(&ctx->dhcp_siaddr, p + 20, 4);
    memcpy(&ctx->dhcp_giaddr, p + 24, 4);
    memcpy(ctx->dhcp_chaddr, p + 28, 6);
    ctx->parsed_mask |= QK_HF_DHCP;
    ctx->dhcp_pkt_valid |= 1;
    if (QK_DBG_ON(qk_debug_print_qkpacket, 0x10)) {
        qk_log_emit(QK_LOG_ROUTE_EVENT, QK_LOG_MODULE_NORMAL, QKDEBUG_DEBUG, "\n DHCP parsed fields");
        qk_log_emit(QK_LOG_ROUTE_EVENT, QK_LOG_MODULE_NORMAL, QKDEBUG_DEBUG, "------------------------------------------------");
        qk_log_emit(QK_LOG_ROUTE_EVENT, QK_LOG_MODULE_NORMAL, QKDEBUG_DEBUG, "pkt->dhcp_op %u", ctx->dhcp_op);
        qk_log_emit(QK_LOG_ROUTE_EVENT, QK_LOG_MODULE_NORMAL, QKDEBUG_DEBUG, "pkt->dhcp_ciaddr %u", ctx->dhcp_ciaddr);
        qk_log_emit(QK_LOG_ROUTE_EVENT, QK_LOG_MODULE_NORMAL, QKDEBUG_DEBUG, "pkt->dhcp_yiaddr %u", ctx->dhcp_yiaddr);
        qk_log_emit(QK_LOG_ROUTE_EVENT, QK_LOG_MODULE_NORMAL, QKDEBUG_DEBUG, "pkt->dhcp_siaddr %u", ctx->dhcp_siaddr);
        qk_log_emit(QK_LOG_ROUTE_EVENT, QK_LOG_MODULE_NORMAL, QKDEBUG_DEBUG, "pkt->dhcp_giaddr %u", ctx->dhcp_giaddr);
        qk_log_emit(QK_LOG_ROUTE_EVENT, QK_LOG_MODULE_NORMAL, QKDEBUG_DEBUG, "pkt->dhcp_pkt_valid %d", ctx->dhcp_pkt_valid);
    }
}

void qk_l2lisp_decode_pkt(qk_packet_context *ctx)
{
    if (!ctx)
        return;
    ctx->inner_valid = 0;
    if (ctx->l4_type != QK_L4_TCPUDP) {
        QK_PKT_LOG(0x10, "%s not tcp udp", __func__);
        return;
    }
    if (!ctx->h.raw) {
        if (qk_rate_limit(3))
            QK_PKT_LOG(0x10, "%s: rate_limit_counter4=0, pkt->h.raw=NULL", __func__);
        return;
    }
    if (ctx->ip_proto != 17) {
        QK_PKT_LOG(0x10, "%s packet not UDP", __func__);
        return;
    }
    if (ctx->l4_dport != qk_pipeline_vxlan_udp_port()) {
        QK_PKT_LOG(0x10, "%s dest port %d", __func__, ctx->l4_dport);
        return;
    }
    if (!qk_ensure_mapped(ctx, (uint32_t)ctx->l4_offset + 30) || !ctx->h.raw) {
        QK_PKT_LOG(0x10, "%s: Couldn't map packet", __func__);
        return;
    }
    const uint8_t *vx = ctx->h.raw + 8;
    if (vx[0] & 0x08) {
        ctx->seg = ((uint32_t)vx[4] << 16) | ((uint32_t)vx[5] << 8) | vx[6];
    } else {
        QK_PKT_LOG(0x40, "%s: Got a packet without I bit set", __func__);
        ctx->seg = 0;
    }
    memcpy(ctx->encap_src_mac, ctx->h.raw + 22, 6);
    memcpy(ctx->encap_dst_mac, ctx->h.raw + 16, 6);
    ctx->inner_valid = 1;
}

namespace {

// The parse of the groups r asks for past the parsed groups p (out of line,
// apart from the transport-only parse's inline steps).
[[gnu::noinline]] int parse_groups(qk_packet_context *ctx, uint32_t p, uint32_t r)
{
    if ((r & QK_HF_DHCP) && (p & QK_HF_L4) != QK_HF_L4)
        r |= QK_HF_L4;
    // The ethertype that chooses the network group is known only once the
    // Ethernet header is decoded.
    if ((r & (QK_HF_L4 | QK_HF_IPV4)) && (p & QK_HF_L2) != QK_HF_L2)
        r |= QK_HF_L2;
    // The common frame, Ethernet II with a five-word IPv4 header mapped
    // whole, is decoded here: what the two decoders below do for it.
    bool common = false;
    uint8_t *mac = nullptr;
    if (r & QK_HF_L2) {
        p |= QK_HF_L2;
        mac = qk_ctx_mac(ctx);
        common = mac && ctx->mapped_len >= 34 && qk_get_be16(mac + 12) == QK_ETH_P_IP && mac[14] == 0x45;
        if (__builtin_expect(common, 1))
            qk_eth_decode_ethii(ctx, mac, QK_ETH_P_IP);
        else
            qk_eth_decode_n_check_encap(ctx, 0);
    }
    if (r & QK_HF_L4) {
        if (ctx->ethertype == QK_ETH_P_IP && (p & QK_HF_IPV4) != QK_HF_IPV4)
            r |= QK_HF_IPV4;
        else if (ctx->ethertype == QK_ETH_P_IPV6 && (p & QK_HF_IPV6) != QK_HF_IPV6)
            r |= QK_HF_IPV6;
    }
    if (r & QK_HF_IPV4) {
        if (__builtin_expect(common, 1))
            qk_nh_decode_ipv4_eth(ctx, mac + 14, ctx->mapped_len, 0);
        else
            qk_nh_decode_n_check_encap(ctx, 0);
        if (ctx->l3_type == QK_L3_IPV4 || ctx->l3_type == QK_L3_ARP)
            p |= QK_HF_IPV4;
        else if (ctx->l3_type == QK_L3_IPV6)
            p |= QK_HF_IPV6;
    }
    if (r & QK_HF_L4) {
        if (ctx->rx_type == QK_RX_IPV4 || ctx->rx_type == QK_RX_IPV6)
            qk_th_decode_encap(ctx);
        p |= QK_HF_L4;
    }
    if (r & QK_HF_DHCP) {
        if (ctx->l4_type == QK_L4_TCPUDP)
            qk_dhcps_decode_dhcp_pkt(ctx);
        p |= QK_HF_DHCP;
    }
    if (r & QK_HF_VXLAN) {
        if (ctx->l4_type == QK_L4_TCPUDP)
            qk_l2lisp_decode_pkt(ctx);
        p |= QK_HF_VXLAN;
    }
    ctx->parsed_mask = p;
    return 1;
}

}  // namespace

int qk_packet_parse_header_rest(qk_packet_context *ctx, qk_hdr_field_mask mask)
{
    if (!ctx->platform_pkt)
        return parse_no_packet();
    uint32_t p = ctx->parsed_mask;
    uint32_t r = mask & ~p;
    if (qk_parse_transport_only(p, r))
        return qk_parse_transport(ctx, p, r);
    return parse_groups(ctx, p, r);
}

int qk_ids_error_v4_addr(int check, uint32_t sa, uint32_t da)
{
    bool on = qk_ids_on(check);
    uint32_t s0 = sa >> 24, d0 = da >> 24;
#define Q(a) (a) >> 24, ((a) >> 16) & 0xff, ((a) >> 8) & 0xff, (a) & 0xff
    if (s0 == 127 || sa == 0xFFFFFFFFu) {
        bool bc = sa == 0xFFFFFFFFu;
        QK_PKT_LOG(0x40, "%s:IDS3: IPv4 SA %s[%u.%u.%u.%u] DA[%u.%u.%u.%u]", __func__, bc ? "bcast" : "localhost",
                   Q(sa), Q(da));
        if (on) {
            qk_sched_stats_inc(bc ? QK_SS_IDS_SA_BCAST : QK_SS_IDS_SA_LOCALHOST);
            return 1;
        }
    }
    if (s0 >= 240) {
        QK_PKT_LOG(0x40, "%s:IDS3: SA[%u.%u.%u.%u] is class E, da[%u.%u.%u.%u]", __func__, Q(sa), Q(da));
        if (on) {
            qk_sched_stats_inc(QK_SS_IDS_SA_CLASS_E);
            return 1;
        }
    }
    if (s0 >= 224) {
        QK_PKT_LOG(0x40, "%s:IDS3: SA[%u.%u.%u.%u] is class D, da[%u.%u.%u.%u]", __func__, Q(sa), Q(da));
        if (on) {
            qk_sched_stats_inc(QK_SS_IDS_SA_CLASS_D);
            return 1;
        }
    }
    if (da == 0) {
        QK_PKT_LOG(0x40, "%s:IDS3: IPv4 DA is zero, sa[%u.%u.%u.%u]", __func__, Q(sa));
        if (on) {
            qk_sched_stats_inc(QK_SS_IDS_DA_ZERO);
            return 1;
        }
    }
    if (d0 >= 240 && da != 0xFFFFFFFFu) {
        QK_PKT_LOG(0x40, "%s:IDS3: DA[%u.%u.%u.%u] is class E, sa[%u.%u.%u.%u]", __func__, Q(da), Q(sa));
        if (on) {
            qk_sched_stats_inc(QK_SS_IDS_DA_CLASS_E);
            return 1;
        }
    }
    if (d0 == 127) {
        QK_PKT_LOG(0x40, "%s:IDS3: DA[%u.%u.%u.%u] is localhost, sa[%u.%u.%u.%u]", __func__, Q(da), Q(sa));
        if (on) {
            qk_sched_stats_inc(QK_SS_IDS_DA_LOCALHOST);
            return 1;
        }
    }
    if (sa == da) {
        QK_PKT_LOG(0x40, "%s:IDS3: IPv4 SA==DA[%u.%u.%u.%u]", __func__, Q(sa));
        if (on) {
            qk_sched_stats_inc(QK_SS_IDS_SA_EQ_DA);
            return 1;
        }
    }
#undef Q
    return 0;
}

uint32_t qk_igmp_v3_split_point(const uint8_t *igmp, uint32_t len, uint32_t *count, uint32_t *half_off)
{
    if (len < 8)
        return 1;
    uint32_t n = qk_get_be16(igmp + 6);
    uint32_t off = 8, half = 8;
    for (uint32_t i = 0; i < n; i++) {
        if (i == n / 2)
            half = off;
        if (len - off < 8)
            return 1;
        uint32_t rec = 8 + igmp[off + 1] * 4u + qk_get_be16(igmp + off + 2) * 4u;
        if (len - off < rec)
            return 1;
        off += rec;
    }
    if (n / 2 == n)
        half = off;
    *count = n;
    *half_off = half;
    return 0;
}
