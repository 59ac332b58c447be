// ERSPAN on the frame path: a session's full copy of a monitored frame
// wrapped in Ethernet, IPv4 and GRE with an ERSPAN type II or III header,
// cut to the session's MTU and switched as if the L3-control port had sent
// it towards the collector.
#include <cstring>

#include <hsw/qk_ltl.h>
#include <hsw/qvs_trq.h>

#include "bridge/qk_bd.h"
#include "card/qk_card.h"
#include "dhcp/qk_arp.h"
#include "monitor/qk_erspan.h"
#include "monitor/qk_span.h"
#include "monitor/qk_span_log.h"
#include "pipeline/qk_hdr_inline.h"
#include "pipeline/qk_packet.h"
#include "pipeline/qk_port_stage_inline.h"
#include "pipeline/qk_sched.h"
#include "pipeline/sched_packet.h"
#include "pipeline/stage_ingress.h"
#include "platform/qk_platform_pkt.h"
#include "porttable/qk_port_addr.h"
#include "porttable/qk_porttable.h"
#include "porttable/qk_porttable_ops.h"
#include "qk_csum.h"
#include "qk_mactext.h"
#include "qk_platform.h"
#include "vmk/vmk_pkt.h"

static_assert(QK_ERSPAN_HDR_II == 14 + 20 + 8 + 8);
static_assert(QK_ERSPAN_HDR_III == 14 + 20 + 8 + 20);

namespace {

constexpr uint16_t ETH_IPV4 = 0x0800;
constexpr uint8_t IP_PROTO_GRE = 47;
constexpr uint16_t IP_DF = 0x4000;
constexpr uint16_t GRE_SEQ_PRESENT = 0x1000;
constexpr uint32_t BSO_LIMIT = 1500;
constexpr uint8_t BSO_OVERSIZED = 2;
// Offsets in the frame.
constexpr uint32_t OFF_IP = 14, OFF_GRE = 34, OFF_ERSPAN = 42;
// The copy goes through the pipeline from the L3-control port with a fresh
// context's stages.
constexpr uint64_t SEND_STAGES = QK_CTX_DEFAULT_STAGE_MASK;
constexpr uint64_t SEND_LIST_STAGES = QK_CTX_DEFAULT_LIST_STAGE_MASK;

// The debug lines of a copy's encapsulation: whether their level is on is
// read once for the copy (a line that is on still tests its flag when it
// is written).
bool span_debug_on(void)
{
    return (QK_LOG_FLAGS(qk_debug_print_qkspan) & 0xFFu & (uint32_t)QKDEBUG_DEBUG) != 0;
}

#define COPY_DEBUG(on, ...)                                                                                \
    do {                                                                                                   \
        if (on)                                                                                            \
            QK_SPAN_LOG(QKDEBUG_DEBUG, __VA_ARGS__);                                                       \
    } while (0)

void put16(uint8_t *p, uint16_t v)
{
    p[0] = (uint8_t)(v >> 8);
    p[1] = (uint8_t)v;
}

void put32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

bool bridge_protocol_mac(const uint8_t *da)
{
    static const uint8_t prefix[3] = {0x01, 0x80, 0xC2};
    return memcmp(da, prefix, 3) == 0 || memcmp(da, QK_ERSPAN_PVST_MAC, 6) == 0;
}

// The interface index of the monitored port: the stored vEth index of a
// virtual port (and of LTLs 6 and 16), the port's own index otherwise; 0
// when neither is known.
uint32_t monitored_if_index(uint32_t ltl)
{
    uint32_t idx = 0;
    bool veth = (ltl >= QK_LTL_FIRST_VETH && ltl <= QK_LTL_LAST_VETH) || ltl == 6 || ltl == 16;
    uint32_t rc = veth ? qk_read_port_veth_if_index(ltl, &idx) : qk_get_port_if_index(ltl, &idx);
    return rc == 0 ? idx : 0;
}

void release(qk_packet_context *copy)
{
    if (copy->platform_pkt)
        qk_platform_free_packet(copy->platform_pkt);
    copy->platform_pkt = nullptr;
    qk_free_packet(copy);
}

bool leaf_mode(void)
{
    return qk_porttable_card_mode() == 2;
}

// The next hop of the collector: 0 with its MAC, else the result of the
// encapsulation (the copy not yet released). *hwbd is the domain of the
// L3-control port's VLAN that the collector is resolved in, 0 in leaf mode
// (which asks the proxy gateway, not a domain).
int next_hop(uint32_t ltl, uint32_t vlan, uint32_t src_ip_net, uint32_t dest_ip, uint8_t *mac, uint32_t *hwbd_out,
             bool dbg)
{
    const char *fn = "qk_erspan_encap";
    if (leaf_mode()) {
        qk_parp_info parp;
        static const uint8_t zero[6] = {};
        if (qk_get_parp_info(0, &parp) == 0 && memcmp(parp.gw_mac, zero, 6) != 0) {
            memcpy(mac, parp.gw_mac, 6);
            QK_SPAN_LOG(QKDEBUG_DEBUG, "(%s) Proxy Gateway/Dst MAC: %s", fn, qk_mac_str(mac).s);
            return 0;
        }
        QK_SPAN_LOG(QKDEBUG_ERROR, "(%s) Error in getting proxy gw mac", fn);
        return -1;
    }
    uint32_t hwbd = vlan >= 1 && vlan <= 4094 ? qk_vlan_to_hwbd(vlan) : 0;
    *hwbd_out = hwbd;
    if (hwbd == 0) {
        QK_SPAN_LOG(QKDEBUG_ERROR, "%s: Can't get HWBD for vlan %d", fn, (int)vlan);
        return 1;
    }
    uint32_t src_ip = __builtin_bswap32(src_ip_net);
    if (ltl == 0 || src_ip == 0 || dest_ip == 0) {
        QK_SPAN_LOG(QKDEBUG_ERROR, "%s: appctx Can't get sticky arp resolve because ltl %d ip 0x%x hwbd %d destltl %d", fn,
                    (int)ltl, (unsigned)src_ip, (int)hwbd, (int)dest_ip);
        return 1;
    }
    if (qk_arp_sticky_resolve(ltl, src_ip, hwbd, dest_ip, QK_ARP_APP_ERSPAN, 0, mac) != 0) {
        QK_SPAN_LOG(QKDEBUG_DEBUG, "(%s) Error in ARP!!!", fn);
        return -1;
    }
    COPY_DEBUG(dbg, "(%s) Gateway/Dst MAC: %s", fn, qk_mac_str(mac).s);
    return 0;
}

}  // namespace

namespace {

// A new packet of total bytes: room for the headers, then what fits of the
// frame of pkt (frame bytes long, mapped of them mapped; the rest of a frame
// shorter than that stays zero), pkt then freed. The new packet is allocated
// at its length and mapped whole, so it is neither lengthened nor mapped
// again.
qk_platform_pkt_t encap_frame(qk_platform_pkt_t pkt, uint32_t frame, uint32_t mapped, uint32_t header, uint32_t total)
{
    qk_platform_pkt_t n = qk_platform_packet_alloc_trunc_copy_lens(pkt, frame, mapped, header, total);
    if (!n)
        return nullptr;
    qk_platform_free_packet(pkt);
    return n;
}

}  // namespace

qk_platform_pkt_t qk_platform_erspan_encap(qk_platform_pkt_t pkt, uint32_t header, uint32_t total)
{
    if (pkt == nullptr)
        return nullptr;
    return encap_frame(pkt, qk_platform_packet_length(pkt), qk_platform_packet_mapped_length(pkt), header, total);
}

namespace {

// qk_erspan_write_header's body, inline where the encapsulation writes into
// the new packet.
[[gnu::always_inline]] inline void write_header(uint8_t *f, const qk_erspan_hdr *h)
{
    const bool type3 = h->hdrver == 3;
    // Every byte of the header is stored, its zero fields too.
    memcpy(f, h->dmac, 6);
    memcpy(f + 6, h->smac, 6);
    put16(f + 12, ETH_IPV4);
    uint8_t *ip = f + OFF_IP;
    const uint8_t tos = h->dscp ? (uint8_t)(h->dscp << 2) : (uint8_t)(h->ipp << 5);
    const uint16_t ip_len = (uint16_t)(h->total - 14);
    ip[0] = 0x45;
    ip[1] = tos;
    put16(ip + 2, ip_len);
    put16(ip + 4, 0);
    put16(ip + 6, IP_DF);
    ip[8] = h->ttl;
    ip[9] = IP_PROTO_GRE;
    memcpy(ip + 12, &h->src_ip, 4);  // network order as stored
    put32(ip + 16, h->dest_ip);
    // The checksum summed from the fields' words rather than read back.
    const uint32_t src = __builtin_bswap32(h->src_ip);
    const uint64_t sum = (uint64_t)(0x4500u | tos) + ip_len + IP_DF + ((uint32_t)h->ttl << 8 | IP_PROTO_GRE) +
                         (src >> 16) + (src & 0xffffu) + (h->dest_ip >> 16) + (h->dest_ip & 0xffffu);
    put16(ip + 10, qk_csum_finish(sum));
    uint8_t *gre = f + OFF_GRE;
    put16(gre, GRE_SEQ_PRESENT);
    put16(gre + 2, type3 ? QK_ERSPAN_GRE_III : QK_ERSPAN_GRE_II);
    put32(gre + 4, 0);
    uint8_t *e = f + OFF_ERSPAN;
    e[0] = (uint8_t)((type3 ? 2 : 1) << 4 | ((h->vlan >> 8) & 0xF));
    e[1] = (uint8_t)h->vlan;
    uint8_t bso = type3 && h->total > BSO_LIMIT ? BSO_OVERSIZED : 0;
    e[2] = (uint8_t)((h->cos & 7) << 5 | bso << 3 | (h->truncated ? 1 : 0) << 2 | ((h->erspan_id >> 8) & 3));
    e[3] = (uint8_t)h->erspan_id;
    if (!type3) {
        put32(e + 4, 0x80000000u | (h->transmit ? 0x40000000u : 0) | (h->if_index & 0x3FFFFFFFu));
        return;
    }
    put32(e + 4, h->timestamp);
    put16(e + 8, 0);  // security group tag 0
    uint16_t flags = (uint16_t)((h->bpdu ? 0x8000 : 0) | (h->transmit ? 0x8 : 0) | 0x1);
    put16(e + 10, flags);
    put32(e + 12, (uint32_t)QK_ERSPAN_PLATFORM_ID << 26 | (h->domain & 0x3FFFFFFu));
    put32(e + 16, h->if_index);
}

}  // namespace

void qk_erspan_write_header(uint8_t *f, const qk_erspan_hdr *h)
{
    write_header(f, h);
}

int qk_erspan_encap(qk_packet_context *copy, qk_packet_context *orig, uint32_t dir)
{
    return qk_erspan_encap_ssn(copy, orig, dir, nullptr);
}

int qk_erspan_encap_ssn(qk_packet_context *copy, qk_packet_context *orig, uint32_t dir, qk_span_session *s)
{
    const char *fn = __func__;
    if (!copy) {
        QK_SPAN_LOG(QKDEBUG_DEBUG, "ERROR: ERSPAN encap got a NULL pkt");
        return -1;
    }
    if (!copy->platform_pkt) {
        QK_SPAN_LOG(QKDEBUG_DEBUG, "ERROR: ERSPAN encap got a NULL platform_pkt");
        qk_free_packet(copy);
        return -1;
    }
    const bool dbg = span_debug_on();
    // The frame's length and its mapped bytes, read once for the copy.
    uint32_t len = qk_platform_packet_length(copy->platform_pkt);
    uint32_t mapped = qk_platform_packet_mapped_length(copy->platform_pkt);
    COPY_DEBUG(dbg, "ERSPAN encap for ssn %d, length: %d", (int)copy->span_ssn_id, (int)len);
    if (!s)
        s = qk_span_get_session(copy->span_ssn_id);
    if (!s) {
        QK_SPAN_LOG(QKDEBUG_DEBUG, "(%s) hw_ssn_id %d not found", fn, (int)copy->span_ssn_id);
        release(copy);
        return -1;
    }
    const uint32_t hdrver = __atomic_load_n(&s->hdrver, __ATOMIC_RELAXED);
    const uint32_t mtu = __atomic_load_n(&s->mtu, __ATOMIC_RELAXED);
    COPY_DEBUG(dbg, "ssn %d\n erspan_id: %d\n dest IP: %8.8x\n ttl: %d\n ipp: %d\n dscp: %d\n mtu: %d hdrver:%d",
                (int)s->ssn_id, (int)s->erspan_id, (unsigned)s->dest_ip, (int)s->ttl, (int)s->ipp, (int)s->dscp, (int)mtu,
                (int)hdrver);
    // ERSPAN traffic is never mirrored again. The frame's first bytes are
    // read where they lie when mapped.
    uint8_t buf[QK_ERSPAN_HDR_II];
    const uint8_t *head = nullptr;
    if (len >= QK_ERSPAN_HDR_II) {
        if (mapped >= QK_ERSPAN_HDR_II)
            head = qk_platform_packet_mac_header(copy->platform_pkt);
        else if (vmk_PktCopyBytesOut(buf, sizeof buf, 0, copy->platform_pkt) == VMK_OK)
            head = buf;
    }
    if (head) {
        uint16_t proto = (uint16_t)(head[OFF_GRE + 2] << 8 | head[OFF_GRE + 3]);
        if (proto == QK_ERSPAN_GRE_II || proto == QK_ERSPAN_GRE_III) {
            QK_SPAN_LOG(QKDEBUG_DEBUG, "Skipping already copied packet....");
            release(copy);
            return -1;
        }
    }
    const uint32_t hlen = hdrver == 3 ? QK_ERSPAN_HDR_III : QK_ERSPAN_HDR_II;
    uint32_t total = hlen + len;
    bool truncated = false;
    if (total > mtu) {
        QK_SPAN_LOG(QKDEBUG_DEBUG, "ERSPAN truncating... ");
        // A session MTU below the headers still carries them whole.
        total = mtu > hlen ? mtu : hlen;
        truncated = true;
    }
    uint32_t frame = len;
    if (mapped < len) {
        QK_SPAN_LOG(QKDEBUG_DEBUG, "%s: Call map_len() as pkt length = %d > mapped length = %d.", fn, (int)len,
                    (int)mapped);
        qk_packet_map_len(copy, len);
        // The frame may be another packet now.
        frame = qk_platform_packet_length(copy->platform_pkt);
        mapped = qk_platform_packet_mapped_length(copy->platform_pkt);
    }
    qk_platform_pkt_t n = encap_frame(copy->platform_pkt, frame, mapped, hlen, total);
    if (!n) {
        QK_SPAN_LOG(QKDEBUG_DEBUG, "Could not allocate new packet (%s/%d)", __FILE__, __LINE__);
        release(copy);
        return -1;
    }
    copy->platform_pkt = nullptr;
    uint32_t l3_ltl = 0, l3_vlan = 0;
    uint8_t l3_mac[6];
    if (qk_get_erspan_vmknic_details(&l3_ltl, &l3_vlan, l3_mac) != 0) {
        QK_SPAN_LOG(QKDEBUG_DEBUG, "(%s) Error in getting L3control details!!!", fn);
        qk_platform_free_packet(n);
        release(copy);
        return -1;
    }
    // The source address and the collector's are read once for the copy:
    // its next hop is resolved with the values its header carries. So is
    // the domain of the L3-control port's VLAN, the copy's own.
    const uint32_t src_ip_net = __atomic_load_n(&dp_ipAddr, __ATOMIC_RELAXED);
    const uint32_t dest_ip = __atomic_load_n(&s->dest_ip, __ATOMIC_RELAXED);
    uint32_t l3_hwbd = 0;
    qk_erspan_hdr h{};
    int rc = next_hop(l3_ltl, l3_vlan, src_ip_net, dest_ip, h.dmac, &l3_hwbd, dbg);
    if (rc != 0) {
        qk_platform_free_packet(n);
        release(copy);
        return rc;
    }
    memcpy(h.smac, l3_mac, 6);
    h.total = total;
    h.hdrver = hdrver;
    h.ttl = __atomic_load_n(&s->ttl, __ATOMIC_RELAXED);
    h.ipp = __atomic_load_n(&s->ipp, __ATOMIC_RELAXED);
    h.dscp = __atomic_load_n(&s->dscp, __ATOMIC_RELAXED);
    h.src_ip = src_ip_net;
    h.dest_ip = dest_ip;
    h.vlan = copy->vlan;
    h.cos = copy->cos;
    h.truncated = truncated;
    h.erspan_id = __atomic_load_n(&s->erspan_id, __ATOMIC_RELAXED);
    h.transmit = dir == 2;
    uint32_t port = dir == 2 ? copy->dest_ltl : copy->src_ltl;
    h.if_index = monitored_if_index(port);
    if (hdrver == 3) {
        uint32_t sec = 0, usec = 0;
        qk_platform_current_time(&sec, &usec);
        h.timestamp = sec * 10000u + usec / 100u;
        uint32_t domain = 0;
        h.domain = qk_get_card_domain(0, &domain) == 0 ? domain : 0;
        h.bpdu = orig && bridge_protocol_mac(orig->da);
        QK_SPAN_LOG(QKDEBUG_DEBUG, "ERSPAN: domainid:%d timestamp:{sec:%d usec:%d 0x%lx}", (int)h.domain, (int)sec,
                    (int)usec, (unsigned long)h.timestamp);
    }
    if (dbg) {
        QK_SPAN_LOG(QKDEBUG_DEBUG, "GRE header starts at %p", (void *)(uintptr_t)OFF_GRE);
        QK_SPAN_LOG(QKDEBUG_DEBUG, "ERSPAN header starts at %p", (void *)(uintptr_t)OFF_ERSPAN);
        if (hdrver == 3)
            QK_SPAN_LOG(QKDEBUG_DEBUG, "ERSPAN header version: Type-3");
        else
            QK_SPAN_LOG(QKDEBUG_DEBUG, "ERSPAN header version: Type-%d", 2);
        QK_SPAN_LOG(QKDEBUG_DEBUG, "COS Value is %d", (int)h.cos);
        if (hdrver == 3) {
            QK_SPAN_LOG(QKDEBUG_DEBUG, total > BSO_LIMIT ? "ERSPAN: bso: Oversized Frame" : "ERSPAN: bso: Regular Frame");
            QK_SPAN_LOG(QKDEBUG_DEBUG, "ERSPAN: %s%s src_ltl:0x%x src_ifindex:0x%x", h.bpdu ? "bpdu " : "",
                        h.transmit ? "egress" : "ingress", (unsigned)port, (unsigned)h.if_index);
        } else {
            QK_SPAN_LOG(QKDEBUG_DEBUG, "ERSPAN: dir: %d src ltl: 0x%x", (int)dir, (unsigned)port);
            QK_SPAN_LOG(QKDEBUG_DEBUG, "ERSPAN: src ifindex: 0x%x status :%d hdr indx: 0x%x(0x%x)", (unsigned)h.if_index,
                        h.if_index ? 0 : 1, (unsigned)(h.if_index & 0x3FFFFFFFu),
                        (unsigned)(0x80000000u | (h.transmit ? 0x40000000u : 0) | (h.if_index & 0x3FFFFFFFu)));
        }
    }
    // The new packet is mapped whole and held alone: the headers are
    // written in place.
    uint8_t *mac = qk_platform_packet_mac_header(n);
    if (qk_platform_packet_mapped_length(n) >= hlen) {
        write_header(mac, &h);
    } else {
        uint8_t hdr[QK_ERSPAN_HDR_III];
        qk_erspan_write_header(hdr, &h);
        if (vmk_PktCopyBytesIn(n, 0, hdr, hlen) != VMK_OK) {
            qk_platform_free_packet(n);
            release(copy);
            return -1;
        }
        // The copy may have moved the packet's bytes.
        mac = qk_platform_packet_mac_header(n);
    }
    COPY_DEBUG(dbg, "ERSPAN added %d bytes, total %d bytes ", (int)hlen, (int)total);
    qk_packet_set_platform_pkt(copy, n);
    copy->parsed_mask = 0;
    copy->parse_flags = 0;
    // The new frame's Ethernet II header is the one just written: mapped,
    // its decode only stores its fields.
    if (mac && copy->mapped_len >= 14) {
        qk_eth_decode_ethii(copy, mac, ETH_IPV4);
        // In the list scheduler, when the copy's Ingress on the L3-control
        // port parses and checks both headers, the IPv4 header just written
        // is decoded here as the basic parse decodes a received frame's, and
        // the copy carries the basic parse's mark: the grouping's match and
        // the Ingress take that decode instead of decoding the frame again.
        // The parsed groups and the header length stay as the Ethernet
        // decode leaves them.
        if (__atomic_load_n(&qvs_do_packet_list, __ATOMIC_RELAXED) && qk_port_ingress_parses_both(l3_ltl)) {
            const uint16_t hdr_len = copy->hdr_len;
            const uint32_t parsed = copy->parsed_mask;
            if (qk_nh_decode_ipv4_eth_plain(copy, mac + 14, copy->mapped_len))
                copy->checked_len = copy->len | QK_CHECKED_COMMON;
            copy->hdr_len = hdr_len;
            copy->parsed_mask = parsed;
        }
    } else if (qk_parse_n_check_packet(copy) > 0) {
        release(copy);
        return -1;
    }
    copy->src_ltl = l3_ltl;
    copy->vlan = (uint16_t)l3_vlan;
    if (l3_hwbd != 0) {
        // Found for the next hop (a VLAN from 1 to 4094): the look-up's answer.
        copy->bd = (uint16_t)l3_hwbd;
    } else {
        qk_bd_info bi{};
        bi.vlan = (uint16_t)l3_vlan;
        bi.vdc = 1;
        if (qk_vlan_lookup_hwbd(0, &bi) == 0)
            copy->bd = (uint16_t)bi.hwbd;
        else
            QK_SPAN_LOG(QKDEBUG_DEBUG, "Vlan to BD conversion failed");
    }
    memcpy(copy->da, h.dmac, 6);
    memcpy(copy->sa, l3_mac, 6);
    COPY_DEBUG(dbg, "Sending ERSPAN Packet DIRECTLY on %d...", (int)copy->dest_ltl);
    copy->dest_ltl = 0;
    copy->stage_mask = SEND_STAGES;
    copy->list_stage_mask = SEND_LIST_STAGES;
    if (__atomic_load_n(&qvs_do_packet_list, __ATOMIC_RELAXED)) {
        COPY_DEBUG(dbg, "Sending ERSPAN Packet the NEW way...");
        qk_enqueue_packet_context_list(copy);
        return 0;
    }
    // Per packet the copy is switched from the L3-control port at once.
    QK_SPAN_LOG(QKDEBUG_DEBUG, "Sending ERSPAN Packet the old way...");
    qk_datapath_sched(copy);
    return 0;
}
