// L3 LISP encapsulation and decapsulation: stages 18 "L3 LISP Encap" and 19
// "L3 LISP Decap" mark the contexts the preprocess stage resolved for the
// shared middle functions (overlay/lisp_encap.cpp), whose L3 one-packet
// steps are here: the 36-byte outer IPv4/UDP/LISP header put between a
// frame's L2 header and its inner IPv4 packet, or taken off it, a native
// send's new MAC header, the inner TTL with its ICMP time-exceeded answer
// and the path MTU's packet-too-big answer; the drop list function counts
// the preprocess stage's drop reasons.
#include <cstring>

#include "bridge/qk_bd.h"
#include "overlay/qk_hdr_utils.h"
#include "overlay/qk_icmp_build.h"
#include "overlay/qk_l3lisp.h"
#include "overlay/qk_lisp_mapcache.h"
#include "overlay/qk_overlay.h"
#include "overlay/qk_vtep.h"
#include "overlay/qk_vxlan_encap.h"
#include "pipeline/qk_packet.h"
#include "pipeline/qk_stage.h"
#include "platform/qk_platform_pkt.h"
#include "platform/qk_platform_pktlist.h"
#include "porttable/qk_port_entry.h"
#include "qk_byteorder.h"
#include "qk_csum.h"
#include "qk_log.h"
#include "qk_mactext.h"
#include "qkdebug_flags.h"

// Marks frames for LISP encapsulation or decapsulation and later rewrites them one at a time. The
// preprocess stage leaves its verdict in ctx->lisp; the stage functions turn it into a bit of
// mid_stage_mask and hold the frame, and the one-packet functions do the rewriting from the same
// fields. Those take over the packet: they return it, return a copy in its place, or free it and
// return null. An expired TTL is answered with an ICMP message built on the stack and injected on
// its own. Counters are changed under qk_lisp_dpstats_lock.
#define LX_LOG(level, ...) QK_LOG(qk_debug_print_qklisp, (level), __VA_ARGS__)

static_assert(QK_LISP_HDR_LEN == 20 + 8 + 8);
// The largest answer has to fit: L2 header with VLAN tag, outer LISP header, IPv4 and ICMP
// headers, then a quoted inner header of up to 60 bytes and 8 bytes of its payload.
static_assert(QK_LISP_ICMP_BUF >= QK_ETHER_VLAN_HDR_LEN + QK_LISP_HDR_LEN + 20 + 8 + 60 + 8);
// Drop reason r is counted at QK_LISP_STAT_DROP_BASE + r, so the highest reason must still index
// into the table.
static_assert(QK_LISP_STAT_DROP_BASE + QK_LISP_DROP_MAX < QK_LISP_DPSTATS);

namespace {

// Added to the MSS of a large TCP packet to get the size of one segment on the wire: 36 bytes of
// outer header and 40 for the inner IPv4 and TCP headers. An MSS of 1460 gives 1536.
constexpr uint32_t LARGE_TCP_OUTER = 76;
// Counted from the end of the L2 header. On encapsulation these are 64 inner bytes; on
// decapsulation the outer header takes 36 of them, which leaves 28: a plain inner IPv4 header and
// 8 bytes behind it.
constexpr uint32_t MIN_MAPPED_PAST_L2 = 64;
constexpr uint32_t DECAP_SMALL = 96;

// The VXLAN path's contexts are stages 20 and 25's.
constexpr uint32_t VXLAN_FLAGS = LISP_L2_ENCAP_NEEDED | LISP_L2_DECAP | LISP_L2_REPLICATE;

// Values of 1536 and up at byte 12 are a type, lower ones an 802.3 length, which must follow the
// frame's size when 36 bytes are added or removed.
bool ethernet_ii(const uint8_t *l2, uint32_t l2_len)
{
    return l2_len >= 14 && qk_get_be16(l2 + 12) >= 1536;
}

// An 802.3 frame's length field (behind the MACs) grown or shrunk.
void adjust_length_field(uint8_t *l2, int32_t delta)
{
    qk_put_be16(l2 + 12, (uint16_t)((int32_t)qk_get_be16(l2 + 12) + delta));
}

// Decrements a nonzero TTL, the header checksum updated for the one word
// that changed (~(~HC + ~m + m')); the TTL after.
uint8_t ttl_step(uint8_t *ip)
{
    // A TTL of 0 stays 0 instead of wrapping to 255, so packets arriving with 0 or 1 both return 0
    // and take the time-exceeded path.
    if (ip[8] != 0) {
        // TTL and protocol share one checksum word. TTL 64 with TCP is 0x4006 before and 0x3f06
        // after, which is why the new word is m - 0x100.
        const uint32_t m = (uint32_t)ip[8] << 8 | ip[9];
        ip[8]--;
        qk_put_be16(ip + 10, qk_csum_update16(qk_get_be16(ip + 10), (uint16_t)m, (uint16_t)(m - 0x100)));
    }
    return ip[8];
}

// Returns 0 for a VLAN outside 1 to QK_BD_MAX_VLAN, without asking the VLAN table.
uint32_t hwbd_of(uint32_t vlan)
{
    return vlan >= 1 && vlan <= QK_BD_MAX_VLAN ? qk_vlan_to_hwbd(vlan) : 0;
}

// The ICMP time-exceeded answer to the inner packet's sender, behind an
// Ethernet header (and, from the RLOC network, an outer LISP header back to
// the sender's RLOC), injected on the VLAN.
void send_time_exceeded(const uint8_t *inner, uint32_t sip, const uint8_t *smac, const uint8_t *dmac, uint16_t vlan,
                        const uint32_t *lisp_rlocs)
{
    uint8_t buf[QK_LISP_ICMP_BUF] = {};
    // The answer is built from the inside out: its IPv4 header starts at byte 14, or at byte 50
    // when an outer LISP header goes in between. The ICMP packet must be complete first, because
    // the LISP header takes its length, type of service and source port from it.
    uint8_t *ip = buf + QK_ETHER_HDR_LEN + (lisp_rlocs ? QK_LISP_HDR_LEN : 0);
    const uint32_t total = qk_icmp_get_time_exceeded_buffer(ip, sip, qk_get_be32(inner + 12), inner);
    if (lisp_rlocs)
        qk_lisp_encap_lisp_header(buf + QK_ETHER_HDR_LEN, lisp_rlocs[0], lisp_rlocs[1], ip);
    qk_encap_ether_hdr(buf, smac, dmac, 0x0800);
    qk_lisp_inject(buf, (uint32_t)(ip - buf) + total, vlan);
}

}  // namespace

// Adds n to one counter; without a table, or with an index past its end, the call does nothing.
void qk_lisp_count(uint32_t index, uint64_t n)
{
    if (!qk_lisp_dpstats || index >= QK_LISP_DPSTATS)
        return;
    qk_write_lock(&qk_lisp_dpstats_lock);
    qk_lisp_dpstats[index] += n;
    qk_write_unlock(&qk_lisp_dpstats_lock);
}

uint16_t qk_lisp_flow_sport(const uint8_t *inner_ip)
{
    const uint32_t sa = qk_get_be32(inner_ip + 12), da = qk_get_be32(inner_ip + 16);
    const uint8_t proto = inner_ip[9];
    uint32_t h = sa ^ da;
    if (proto == 6 || proto == 17)
        h ^= proto ^ qk_get_be16(inner_ip + 20) ^ qk_get_be16(inner_ip + 22);
    return (uint16_t)(QK_LISP_SPORT_BASE | (h & 0xff));
}

// Fills the 36 bytes at hdr from the inner header, whose total length must be final by now. An
// inner length of 1000 gives an outer total of 1036 and a UDP length of 1016, the UDP and LISP
// headers being 8 bytes each.
void qk_lisp_encap_lisp_header(uint8_t *hdr, uint32_t src_rloc, uint32_t dst_rloc, const uint8_t *inner_ip)
{
    const uint16_t inner_len = qk_get_be16(inner_ip + 2);
    hdr[0] = 0x45;
    hdr[1] = inner_ip[1];
    qk_put_be16(hdr + 2, (uint16_t)(inner_len + QK_LISP_HDR_LEN));
    qk_put_be16(hdr + 4, 0);
    // Don't Fragment is set, so an oversized result would not be split on the way; the
    // encapsulation compares the size with the path MTU beforehand.
    qk_put_be16(hdr + 6, 0x4000);
    hdr[8] = 255;
    hdr[9] = 17;
    // The field is cleared and the sum taken after the addresses are in, since the checksum covers
    // the whole outer IPv4 header.
    hdr[10] = hdr[11] = 0;
    qk_put_be32(hdr + 12, src_rloc);
    qk_put_be32(hdr + 16, dst_rloc);
    qk_ip_hdr_checksum_set(hdr);
    uint8_t *udp = hdr + 20;
    qk_put_be16(udp, qk_lisp_flow_sport(inner_ip));
    // The same port variable decides in the preprocess stage whether a UDP packet to the RLOC is a
    // data packet.
    qk_put_be16(udp + 2, __atomic_load_n(&qk_global_vxlan_udp_port, __ATOMIC_RELAXED));
    qk_put_be16(udp + 4, (uint16_t)(inner_len + 16));
    // A zero UDP checksum over IPv4 means that none was computed.
    qk_put_be16(udp + 6, 0);
    qk_put_be32(udp + 8, 0);
    qk_put_be32(udp + 12, 1);
}

// ---- Stages ----

uint32_t qk_l3lisp_encap_stage(qk_packet_context *ctx)
{
    qk_lisp_ctx &L = ctx->lisp;
    if (L.flags & VXLAN_FLAGS)
        return QK_STAGE_CONTINUE;
    // A native send to a local receiver has no outer destination, so the flag has to be tested
    // beside the address. With neither, the preprocess stage left nothing to do here.
    if (L.outer_dip == 0 && !(L.flags & LISP_NATIVE_SEND))
        return QK_STAGE_CONTINUE;
    // Set for native sends as well; the one-packet function tells the two apart by
    // LISP_NATIVE_SEND.
    L.flags |= LISP_ENCAP_NEEDED;
    ctx->mid_stage_mask |= 1ull << QK_STAGE_L3LISP_ENCAP;
    return QK_STAGE_HELD;
}

uint32_t qk_l3lisp_decap_stage(qk_packet_context *ctx)
{
    qk_lisp_ctx &L = ctx->lisp;
    if ((L.flags & VXLAN_FLAGS) || !(L.flags & LISP_DECAP_NEEDED))
        return QK_STAGE_CONTINUE;
    ctx->mid_stage_mask |= 1ull << QK_STAGE_L3LISP_DECAP;
    L.flags |= LISP_DECAP_STARTED;
    return QK_STAGE_HELD;
}

uint32_t qk_l3lisp_drop_list_stage(qk_packet_context *ctx)
{
    // Stages 18 and 19 share this function: the reason is counted once.
    const uint32_t r = ctx->lisp.l3_drop_reason;
    // Zero is also what a frame refused without a reason carries, such as an answered gateway
    // ping; it is not counted.
    if (r == 0 || r > QK_LISP_DROP_MAX)
        return 0;
    ctx->lisp.l3_drop_reason = 0;
    qk_lisp_count(QK_LISP_STAT_DROP_BASE + r, 1);
    LX_LOG(0x40, "%s: Packet dropped due to reason %d\n", __func__, (int)r);
    return 0;
}

// ---- One packet ----

qk_platform_pkt_t qk_l3lisp_encap_one_pkt(qk_packet_context *ctx, qk_platform_pkt_t pkt)
{
    if (!ctx || !pkt)
        return nullptr;
    qk_lisp_ctx &L = ctx->lisp;
    uint8_t rloc_mac[6];
    // MAC, address and VLAN are copied under one lock hold so that they belong to the same
    // configuration, and the lock is not held during the packet work.
    qk_read_lock(&qk_lisp_cfg_lock);
    memcpy(rloc_mac, qk_lisp_cfg.rloc_mac, 6);
    const uint32_t rloc_ip = qk_lisp_cfg.rloc_ip;
    const uint16_t rloc_vlan = qk_lisp_cfg.rloc_vlan;
    qk_read_unlock(&qk_lisp_cfg_lock);
    const uint32_t l2 = ctx->l3_offset;
    const uint32_t len = qk_platform_packet_length(pkt);
    if (l2 < 14 || len < l2 + 20) {
        qk_platform_free_packet(pkt);
        return nullptr;
    }

    // A native send changes just the 12 bytes of MAC addresses. The IP header and its TTL stay as
    // they are, and a copy is made only if those bytes are not writable or not mapped.
    if (L.flags & LISP_NATIVE_SEND) {
        if (!qk_platform_packet_is_writable(pkt) || qk_platform_packet_mapped_length(pkt) < 12) {
            qk_platform_pkt_t c = qk_platform_copy_packet(pkt, 0);
            qk_platform_free_packet(pkt);
            if (!c)
                return nullptr;
            pkt = c;
        }
        uint8_t *f = qk_platform_packet_contents(pkt);
        memcpy(f, L.outer_dmac, 6);
        memcpy(f + 6, rloc_mac, 6);
        LX_LOG(0x40, "%s: Native send : rewrite: smac %s dmac "
               "%s VLAN %d\n", __func__, qk_mac_str(rloc_mac).s, qk_mac_str(L.outer_dmac).s, (int)L.outer_vlan);
        return pkt;
    }

    // 36 bytes of room in front, and the L2 header, the inner header and
    // what the answers quote mapped (the whole packet for a checksum to
    // finish).
    if (qk_platform_packet_pull(pkt, QK_LISP_HDR_LEN) != 0) {
        qk_platform_pkt_t c = qk_platform_copy_packet(pkt, QK_LISP_HDR_LEN);
        qk_platform_free_packet(pkt);
        if (!c)
            return nullptr;
        pkt = c;
    }
    const bool csum = qk_platform_packet_is_must_csum(pkt) != 0;
    const uint32_t full = len + QK_LISP_HDR_LEN;
    // With a 14-byte L2 header this asks for 36 + 14 + 64 = 114 bytes. A 60-byte frame has 96 in
    // all after the pull, so the demand is cut to that.
    uint32_t need = csum ? full : QK_LISP_HDR_LEN + l2 + MIN_MAPPED_PAST_L2;
    if (need > full)
        need = full;
    if (qk_platform_packet_mapped_length(pkt) < need) {
        qk_platform_pkt_t c = qk_platform_clone_packet(pkt, full, 0);
        qk_platform_free_packet(pkt);
        if (!c || qk_platform_packet_mapped_length(c) < need) {
            if (c)
                qk_platform_free_packet(c);
            return nullptr;
        }
        pkt = c;
    }
    uint8_t *f = qk_platform_packet_contents(pkt);
    // The L2 header moves to the new front and opens a 36-byte gap behind it. With 14 bytes of L2
    // the outer header fills bytes 14 to 49 and the inner packet stays at 50.
    memmove(f, f + QK_LISP_HDR_LEN, l2);
    uint8_t *outer = f + l2;
    uint8_t *inner = outer + QK_LISP_HDR_LEN;
    const uint32_t ihl = (uint32_t)(inner[0] & 0x0f) * 4;
    // The 8 bytes past the inner header are required because an ICMP answer quotes them.
    if ((inner[0] >> 4) != 4 || ihl < 20 || l2 + ihl + 8 > len) {
        qk_platform_free_packet(pkt);
        return nullptr;
    }

    // A large TCP packet leaves as several segments, so one segment is measured instead of the
    // whole packet.
    const uint32_t outer_size = qk_platform_packet_is_large_tcp(pkt)
                                    ? qk_platform_packet_get_large_tcp_mss(pkt) + LARGE_TCP_OUTER
                                    : (uint32_t)qk_get_be16(inner + 2) + QK_LISP_HDR_LEN;
    // The path MTU towards the destination LTL on the RLOC VLAN.
    const uint32_t mtu = qk_lisp_getmtu(ctx->dest_ltl, rloc_vlan);
    if (mtu == QK_VXLAN_NO_MTU) {
        LX_LOG(0x40, "%s: qk_lisp_getmtu() failed.\n", __func__);
    } else if (outer_size > mtu) {
        // The sender is told the room left for its own packet: a path MTU of 1500 gives 1464. This
        // comes before the TTL step, so the inner header is handed over unchanged.
        if (qk_lisp_send_icmp_unreachable(ctx, inner, L.l3_src_ltl, ctx->sa, QK_LISP_INT_VLAN,
                                          mtu - QK_LISP_HDR_LEN) != 0)
            LX_LOG(0x40, "%s: failed in qk_lisp_send_icmp_unreachable.\n", __func__);
        qk_platform_free_packet(pkt);
        return nullptr;
    }

    if (ttl_step(inner) != 0) {
        qk_lisp_encap_lisp_header(outer, rloc_ip, L.outer_dip, inner);
        memcpy(f, L.outer_dmac, 6);
        memcpy(f + 6, rloc_mac, 6);
        if (!ethernet_ii(f, l2))
            adjust_length_field(f, (int32_t)QK_LISP_HDR_LEN);
        // The inner checksum is finished in software over the bytes behind the L2 header, which is
        // why the whole packet had to be mapped. The flag is cleared only when that worked.
        if (csum) {
            if (qk_l4_checksum_complete(inner, len - l2) == 0) {
                qk_platform_packet_clear_must_csum(pkt);
                LX_LOG(0x40, "%s: TCP/UDP checksum re-computed.\n", __func__);
            } else {
                LX_LOG(0x40, "%s: Checksum offload flag on non-TCP/UDP packet.\n", __func__);
            }
        }
        return pkt;
    }

    LX_LOG(0x40, "%s: TTL value is 0, sending ICMP time exceeded \n", __func__);
    // Without a port entry there is no gateway address to answer from, and the frame is freed
    // unanswered.
    qk_port_entry_t *e = L.l3_src_ltl <= QK_LISP_MAX_LTL ? qk_get_ltl_port_entry_valid(L.l3_src_ltl) : nullptr;
    if (!e)
        LX_LOG(QKDEBUG_ERROR, "VXLAN_NO_PORT %s: Couldn't find port entry for ltl %u\n", __func__, L.l3_src_ltl);
    else
        send_time_exceeded(inner, qk_port_ld(e->lisp_gateway), ctx->da, ctx->sa, QK_LISP_INT_VLAN, nullptr);
    qk_platform_free_packet(pkt);
    return nullptr;
}

qk_platform_pkt_t qk_l3lisp_decap_one_pkt(qk_packet_context *ctx, qk_platform_pkt_t pkt)
{
    if (!ctx || !pkt)
        return nullptr;
    qk_lisp_ctx &L = ctx->lisp;
    uint8_t int_mac[6];
    qk_lisp_get_rloc_int_mac(int_mac);
    const uint16_t rloc_vlan = (uint16_t)qk_lisp_get_rloc_vlan();
    const uint32_t l2 = ctx->l3_offset;
    const uint32_t len = qk_platform_packet_length(pkt);
    if (l2 < 14 || len < l2 + QK_LISP_HDR_LEN + 20) {
        qk_platform_free_packet(pkt);
        return nullptr;
    }
    // A frame below 96 bytes must be mapped whole. From 96 on, l2 + 64 is enough, for example 78
    // bytes with a 14-byte L2 header.
    const uint32_t need = len < DECAP_SMALL ? len : l2 + MIN_MAPPED_PAST_L2;
    if (qk_platform_packet_mapped_length(pkt) < need || !qk_platform_packet_is_writable(pkt)) {
        qk_platform_pkt_t c = qk_platform_clone_packet(pkt, len, QK_LISP_HDR_LEN);
        qk_platform_free_packet(pkt);
        if (!c || qk_platform_packet_mapped_length(c) < need) {
            if (c)
                qk_platform_free_packet(c);
            return nullptr;
        }
        pkt = c;
    }
    uint8_t *f = qk_platform_packet_contents(pkt);
    uint8_t *outer = f + l2;
    uint8_t *inner = outer + QK_LISP_HDR_LEN;
    const uint32_t ihl = (uint32_t)(inner[0] & 0x0f) * 4;
    // Inner IP options reach past the bytes asked for above: a 24-byte header needs l2 + 68. The
    // mapped length is therefore tested again with the real header length.
    if ((inner[0] >> 4) != 4 || ihl < 20 || l2 + QK_LISP_HDR_LEN + ihl + 8 > len ||
        l2 + QK_LISP_HDR_LEN + ihl + 8 > qk_platform_packet_mapped_length(pkt)) {
        qk_platform_free_packet(pkt);
        return nullptr;
    }
    if (ttl_step(inner) != 0) {
        // The L2 header is moved up against the inner packet, then the 36 bytes in front are cut
        // off. This waits for the TTL result because the expired case still reads the outer
        // addresses.
        memmove(f + QK_LISP_HDR_LEN, f, l2);
        uint8_t *h = f + QK_LISP_HDR_LEN;
        memcpy(h, L.outer_dmac, 6);
        memcpy(h + 6, int_mac, 6);
        if (!ethernet_ii(h, l2))
            adjust_length_field(h, -(int32_t)QK_LISP_HDR_LEN);
        if (qk_platform_packet_push(pkt, QK_LISP_HDR_LEN) != 0) {
            qk_platform_free_packet(pkt);
            return nullptr;
        }
        // The context follows the rewritten frame, so later users see the inner VLAN, domain and
        // MAC addresses.
        ctx->vlan = L.outer_vlan;
        ctx->bd = (uint16_t)hwbd_of(L.outer_vlan);
        memcpy(ctx->da, L.outer_dmac, 6);
        memcpy(ctx->sa, int_mac, 6);
        return pkt;
    }
    // The entry is only a condition for answering; none of its fields is used.
    qk_port_entry_t *e = ctx->dest_ltl <= QK_LISP_MAX_LTL ? qk_get_ltl_port_entry_valid(ctx->dest_ltl) : nullptr;
    if (!e) {
        LX_LOG(QKDEBUG_ERROR, "VXLAN_NO_PORT %s: Couldn't find port entry for ltl %u\n", __func__, ctx->dest_ltl);
    } else {
        const uint32_t local = qk_get_be32(outer + 16), sender = qk_get_be32(outer + 12);
        // Source first: the outer destination becomes the source of the answer's LISP header, and
        // the sending RLOC its destination.
        const uint32_t rlocs[2] = {local, sender};
        send_time_exceeded(inner, local, ctx->da, ctx->sa, rloc_vlan, rlocs);
    }
    qk_platform_free_packet(pkt);
    return nullptr;
}

// ---- Counters and print ----

void qk_lisp_update_encap_l3_stats(qk_packet_context *ctx, uint32_t eid, uint32_t n)
{
    qk_read_lock(&qk_lisp_cfg_lock);
    const uint32_t petr = qk_lisp_cfg.petr_ip;
    qk_read_unlock(&qk_lisp_cfg_lock);
    if (n > 0) {
        qk_lisp_addr k{};
        k.family = QK_LISP_AF_IPV4;
        k.addr.ipv4 = eid;
        k.prefix_len = 32;
        // A found entry comes back locked and must be unlocked. The r part is valid for remote
        // entries only, hence the test of local before counting.
        if (qk_lisp_mapping *m = lisp_find_mapping(&lisp_mapcache, &k, 1)) {
            if (!m->local)
                m->r.encap_pkts += n;
            lisp_unlock_cache_entry(m, 1);
        }
    }
    uint32_t index;
    // Native sends are split by VLAN into local and outgoing ones, encapsulated ones by whether
    // the outer destination is the proxy ETR.
    if (ctx->lisp.flags & LISP_NATIVE_SEND)
        index = ctx->vlan == lisp_int_vlan ? QK_LISP_STAT_NATIVE_LOCAL : QK_LISP_STAT_NATIVE_OUT;
    else
        index = ctx->lisp.outer_dip == petr ? QK_LISP_STAT_ENCAPS_PETR : QK_LISP_STAT_ENCAPS_RLOC;
    qk_lisp_count(index, n);
}

void qk_lisp_print_pkt_hdr(qk_packet_context *ctx)
{
    const uint8_t *s = ctx->sa, *d = ctx->da;
    LX_LOG(0x40, "LISP Pkt : SrcLTL 0x%x DstLTL 0x%x : SrcMAC %s DstMAC "
           "%s\n", ctx->src_ltl, ctx->dest_ltl, qk_mac_str(s).s, qk_mac_str(d).s);
    LX_LOG(0x40, "LISP: SrcIP:%s DstIP:%s\n", ip_print_addr(ctx->ip_sa), ip_print_addr(ctx->ip_da));
}
