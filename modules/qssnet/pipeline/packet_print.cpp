// Packet print: a context's frame into the packet log, and its decision and
// decoded headers into the text log.
#include <arpa/inet.h>
#include <cstdio>
#include <cstring>

#include "pipeline/packet_print.h"
#include "pipeline/qk_hdr.h"
#include "pipeline/qk_pipeline_log.h"
#include "platform/qk_pktlog.h"
#include "platform/qk_platform_nop.h"
#include "platform/qk_platform_vmk.h"
#include "porttable/qk_porttable.h"
#include "qk_addr.h"
#include "qk_heap.h"

// Serves two logs that do not depend on each other. A frame goes to the packet log clipped to what
// is mapped, and the logger gets a callback that fills the record's decision fields from the
// context, parsing missing header groups first. That callback therefore writes to the context: it
// widens the match mask and may add decoded fields. The text dump only reads the context and
// parses nothing, so it shows just what earlier stages decoded.
static void qk_pktlog_context_fields(void *arg, qk_pktlog_ctx_fields_t *out);


// The bytes come from pkt and the decision fields from ctx, so a caller can print each frame of a
// list with the list's one context.
void qk_packet_print(qk_packet_context *ctx, qk_platform_pkt_t pkt, const void *hdr32, uint8_t flags, uint16_t point,
                     uint32_t limit, const void *extra64)
{
    if (!pkt) {
        QK_PKT_LOG(0x80, "PACKET_INVAL_PKT NULL platform_pkt - can't print");
        return;
    }
    uint8_t *mac = qk_platform_packet_mac_header(pkt);
    if (!mac) {
        QK_PKT_LOG(0x80, "PACKET_INVAL_PKT NULL packet data - can't print");
        return;
    }
    uint32_t buflen = qk_platform_packet_buffer_length(pkt);
    uint32_t mapped = qk_platform_packet_mapped_length(pkt);
    // The capture length is the smallest of the configured size, the buffer length, the mapped
    // length and a nonzero limit. With 128, 1500, 96 and 64 it is 64; with limit 0 it is 96.
    uint32_t c = qk_pktlog_capture_size();
    if (buflen < c)
        c = buflen;
    // Bytes past the mapped length cannot be read through mac.
    if (mapped < c)
        c = mapped;
    if (limit && limit < c)
        c = limit;
    if (qk_pktlog_text_enabled()) {
        // Bit 0 of flags asks for the size line, which also needs its debug level; the header and
        // hex dump need neither.
        if ((flags & 1) && QK_DBG_ON(qk_debug_print_qkpacket, 0x10))
            QK_TRACE("Pkt     %p       buflen  %8d  mapped %8d", (void *)mac, buflen, mapped);
        qkprint_ethernet_header(mac, (int)c, 2);
        qkprint_hex(mac, (uint16_t)c, 4, 1);
    }
    // The full buffer and mapped lengths go along with the clipped one, so a reader of the record
    // can tell that a frame was cut. This runs whether or not the text log is on.
    qk_pktlog_print(2, 1, c, buflen, mapped, point, flags, hdr32, ctx, qk_pktlog_context_fields, mac, extra64);
}

// The context's part of a packet-log record. Before the copy the decision is
// marked as depending on the L2 and IPv4 fields, and those groups are parsed.
static void qk_pktlog_context_fields(void *arg, qk_pktlog_ctx_fields_t *out)
{
    qk_packet_context *ctx = static_cast<qk_packet_context *>(arg);
    memset(out, 0, sizeof(*out));
    ctx->match_mask |= 0xff;
    // One missing bit of the low eight is enough to parse: a mask of 0x0f gives 0x0f, not 0xff.
    // Without a frame the fields are logged as they stand.
    if ((ctx->parsed_mask & 0xff) != 0xff && ctx->platform_pkt) {
        // The frame may be in a list (a capture in a list stage): decode only
        // what is mapped, never replace the packet.
        qk_packet_remap_forbidden = true;
        // Decodes the context's own frame, which in a list print need not be the frame being
        // printed.
        qk_packet_parse_header(ctx, 0xff);
        // The flag outlives this call; left set, it would also bar later parses from replacing
        // their packet.
        qk_packet_remap_forbidden = false;
    }
    out->src_ltl2 = ctx->orig_src_ltl;
    out->src_ltl = ctx->src_ltl;
    out->dst_ltl = ctx->dest_ltl;
    out->dst_port_word = qk_pktlog_dest_port_word(ctx->dest_ltl);
    out->hwbd = ctx->bd;
    // A nonzero segment is logged in place of the VLAN unless either feature bit is set: segment
    // 5000 with VLAN 10 gives 5000, but 10 once bit 0x40 is on.
    out->vlan = ctx->seg != 0 && !(ctx->feature_flags & (0x40 | QK_FEATURE_LATE_TSO)) ? ctx->seg : ctx->vlan;
    out->ctx_field96 = ctx->bd_set;
    out->cos = ctx->cos;
    memcpy(out->smac, ctx->sa, 6);
    memcpy(out->dmac, ctx->da, 6);
    // The ethertype counts only after an L2 decode; 0 stands for none.
    out->ctx_field112 = ctx->l2_valid ? ctx->ethertype : 0;
    out->pkt_flags = ctx->flags;
    out->ip_src = ctx->ip_sa;
    out->ip_dst = ctx->ip_da;
    out->encap = ctx->encap_id;
    out->ip_proto = ctx->ip_proto;
    // Carries the receive type itself, not a yes or no.
    out->ipv4_valid = ctx->rx_type;
    out->jmd_tagged = ctx->ztg_tagged;
    out->vxlan_jmd_tagged = ctx->ztg_inner_tag;
    out->in_sgt = ctx->incoming_sgt;
    out->derived_sgt = ctx->src_sgt;
}

static void qk_ip_text(char *buf, size_t size, uint32_t host_order)
{
    // The context keeps the IPv4 header's addresses in host order while the formatter takes
    // network order. The ARP and DHCP addresses below are passed without a swap.
    snprintf_ip_address(buf, size, htonl(host_order));
}

void qk_packet_print_parse(qk_packet_context *ctx)
{
    if (!ctx) {
        QK_PKT_LOG(0x80, "PACKET_NO_MEM %s NULL packet", __func__);
        return;
    }
    // Twenty bytes hold a MAC (17 characters) or a dotted IPv4 address (at most 15) with its
    // terminator. The blocks below reuse these buffers, so each text must be traced before the
    // next one is formatted.
    char a[20], b[20], c[20], d[20];
    QK_TRACE("Packet %p Length %d, Source port %d, destination %d, vlan %d %s", (void *)ctx, ctx->len, ctx->src_ltl,
             ctx->dest_ltl, ctx->vlan, ctx->modified ? "Unmatchable" : "");
    snprintf_mac_address(a, sizeof(a), ctx->da);
    snprintf_mac_address(b, sizeof(b), ctx->sa);
    QK_TRACE("DA %s, SA %s, mcast %d", a, b, ctx->mcast);
    QK_TRACE("Headers used %08x parsed %08x length %d mapped %d", ctx->match_mask, ctx->parsed_mask, ctx->hdr_len,
             ctx->mapped_len);
    QK_TRACE("Old ingress_parse %x, egress %x", ctx->parse_flags, ctx->egress_parse_flags);
    QK_TRACE("COS %d type %d", ctx->cos, ctx->cos_type);
    QK_TRACE("Source SVLAN %d dest SVLAN %d", ctx->svlan, ctx->dest_svlan);
    // The encap size is the offset of the L3 header, 14 for an untagged Ethernet II frame.
    if (ctx->l2_valid)
        QK_TRACE("L2 valid %d Encap size %d type %d ethertype %04x oui %06x", ctx->l2_valid, ctx->l3_offset,
                 ctx->encap_type, ctx->ethertype, ctx->oui);
    if (ctx->l3_type == QK_L3_IPV4) {
        QK_TRACE("L3 valid %d offset %d rx_type %d", 2, ctx->l3_offset, ctx->rx_type);
        qk_ip_text(a, sizeof(a), ctx->ip_da);
        qk_ip_text(b, sizeof(b), ctx->ip_sa);
        QK_TRACE("IP DA %s SA %s protocol %d frag %d tos %d newtos %d", a, b, ctx->ip_proto, ctx->ip_frag, ctx->ip_tos,
                 ctx->ip_newtos);
        QK_TRACE("IP header len %d  packet len %d", ctx->ip_hdr_len, ctx->ip_total_len);
        QK_TRACE("L4 offset %d", ctx->l4_offset);
    } else if (ctx->l3_type == QK_L3_IPV6) {
        QK_TRACE("protocol %d traffic_class %d", ctx->ip_proto, ctx->ip6_tclass);
        QK_TRACE("IPV6 header len %d  L4 offset %d", ctx->ip_hdr_len, ctx->l4_offset);
    } else if (ctx->l3_type == QK_L3_ARP) {
        QK_TRACE("ARP Valid pkt Opcode %d", ctx->arp_op);
        snprintf_mac_address(a, sizeof(a), ctx->arp_sha);
        snprintf_mac_address(b, sizeof(b), ctx->arp_tha);
        QK_TRACE("ARP Source MAC %s Dest MAC %s", a, b);
        snprintf_ip_address(a, sizeof(a), ctx->arp_spa);
        snprintf_ip_address(b, sizeof(b), ctx->arp_tpa);
        QK_TRACE("ARP Source IP %s Dest IP %s", a, b);
    }
    // One line serves all L4 types, so ports and ICMP type and code are both printed, whichever of
    // them apply.
    if (ctx->l4_type)
        QK_TRACE("L4 valid %d Src Port %d  Dest Port %d offset_flags 0x%x type %d code %d", ctx->l4_type,
                 ctx->l4_sport, ctx->l4_dport, ctx->tcp_offset_flags, ctx->icmp_type, ctx->icmp_code);
    if (ctx->dhcp_pkt_valid & 1) {
        snprintf_ip_address(a, sizeof(a), ctx->dhcp_ciaddr);
        snprintf_ip_address(b, sizeof(b), ctx->dhcp_yiaddr);
        snprintf_ip_address(c, sizeof(c), ctx->dhcp_siaddr);
        snprintf_ip_address(d, sizeof(d), ctx->dhcp_giaddr);
        QK_TRACE("DHCP op %d DHCP Msg Type %d DHCP Lease Time %d DHCP ciaddr %s DHCP yiaddr %s DHCP siaddr %s DHCP "
                 "giaddr %s",
                 ctx->dhcp_op, ctx->dhcp_msg_type, ctx->dhcp_lease_time, a, b, c, d);
        snprintf_mac_address(a, sizeof(a), ctx->dhcp_chaddr);
        QK_TRACE("DHCP chaddr %s", a);
    }
    if (ctx->platform_pkt) {
        uint8_t *mac = qk_platform_packet_mac_header(ctx->platform_pkt);
        // A pointer is shown only when its whole header is mapped. With L3 at 14, L4 at 34, a
        // header length of 54 and 40 bytes mapped, L3 prints as mac + 14 and L4 as null.
        uint8_t *l3 = mac && ctx->l2_valid && ctx->mapped_len >= ctx->l4_offset ? mac + ctx->l3_offset : nullptr;
        uint8_t *l4 = mac && ctx->l3_type && ctx->mapped_len >= ctx->hdr_len ? mac + ctx->l4_offset : nullptr;
        QK_TRACE(" L2 at %p, L3 at %p, L4 at %p", (void *)mac, (void *)l3, (void *)l4);
        // These are the pointers the context holds, next to those just worked out from the
        // offsets; a difference shows that the two disagree about where the headers are.
        QK_TRACE("Pkt at %p, NH at %p, TH at %p", (void *)mac, (void *)ctx->nh.raw, (void *)ctx->h.raw);
    } else {
        QK_TRACE("platform_pkt is NULL");
    }
}
