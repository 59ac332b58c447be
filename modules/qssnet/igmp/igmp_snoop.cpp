// The frame path's half of IGMP snooping: IGMP frames are handed to the agent
// (notification 36, large IGMPv3 reports in two halves), duplicate general
// queries are dropped, queries flood and reports go to the router port; and
// the leaf-mode query sent into a port.
#include <cstring>

#include <hsw/qk_ltl.h>

#include "agent/qk_dpa_ops.h"
#include "bridge/qk_bd.h"
#include "bridge/qk_l2mcast.h"
#include "card/qk_card.h"
#include "channel/qk_pc_table.h"
#include "ctlframes/qk_ctl_frames.h"
#include "igmp/qk_igmp.h"
#include "igmp/qk_igmp_log.h"
#include "pipeline/qk_fwd_features.h"
#include "pipeline/qk_hdr.h"
#include "pipeline/qk_packet.h"
#include "porttable/qk_port_addr.h"
#include "porttable/qk_porttable.h"
#include "qk_binheap.h"
#include "qk_byteorder.h"
#include "qk_heap.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

namespace {

// Decides where a received IGMP frame is forwarded and passes a copy to the agent. The snooping
// entry point locates the IGMP header, drops duplicate general queries, and with snooping active
// sends the notification before it picks the flood LTL or the router port. Oversized IGMPv3
// reports are cut at a record boundary and rebuilt as two complete frames in a scratch buffer,
// each with its own lengths, record count and checksums. The helpers agree on one offset, counted
// from the Ethernet header to the IGMP header.
constexpr uint32_t NOTIF_IGMP_PKT = 36;
constexpr uint8_t IGMP_QUERY = 0x11;
constexpr uint8_t IGMP_V3_REPORT = 0x22;
constexpr uint32_t ETH_HDR = 14;
constexpr uint32_t IGMP_HDR = 8;

// The mapped frame and its length, or null.
uint8_t *mapped_frame(qk_packet_context *ctx, uint32_t *len)
{
    qk_platform_pkt_t pkt = ctx->platform_pkt;
    if (pkt == nullptr)
        return nullptr;
    uint32_t l = qk_platform_packet_length(pkt);
    // The header parsing and the copies read the whole frame, so a partly mapped one is mapped in
    // full. The handle and the mapped length are then read again, and a frame still short is
    // refused with *len left unwritten.
    if (qk_platform_packet_mapped_length(pkt) < l) {
        qk_packet_map_len(ctx, l);
        pkt = ctx->platform_pkt;
        if (pkt == nullptr || qk_platform_packet_mapped_length(pkt) < l)
            return nullptr;
    }
    *len = l;
    return qk_platform_packet_mac_header(pkt);
}

// The IPv4 header length of the frame, 0 when the frame holds no whole
// IPv4 header and IGMP header behind it.
uint32_t igmp_offset(const uint8_t *f, uint32_t len)
{
    // The smallest acceptable frame is 14 + 20 + 8 = 42 bytes; this also makes the read of the
    // first IPv4 byte valid.
    if (len < ETH_HDR + 20 + IGMP_HDR)
        return 0;
    uint32_t ihl = (f[ETH_HDR] & 0x0f) * 4u;
    if ((f[ETH_HDR] >> 4) != 4 || ihl < 20 || len < ETH_HDR + ihl + IGMP_HDR)
        return 0;
    // The result counts from the start of the frame: a 24-byte IPv4 header gives 14 + 24 = 38.
    return ETH_HDR + ihl;
}

// Rewrites an IPv4/IGMP frame held in buf to an IGMP message of igmp_len
// bytes: IPv4 total length and both checksums.
void fix_lengths(uint8_t *buf, uint32_t off, uint32_t igmp_len)
{
    uint8_t *ip = buf + ETH_HDR;
    // The total length excludes the Ethernet header: off 38 and a 600-byte message give 24 + 600 =
    // 624. It must be stored before the IPv4 checksum is taken.
    qk_put_be16(ip + 2, (uint16_t)(off - ETH_HDR + igmp_len));
    qk_ipv4_hdr_checksum(ip);
    qk_igmp_checksum(buf + off, igmp_len);
}

// Sends one notification 36 for the frame bytes f[0..len).
void notify_frame(qk_packet_context *ctx, const qk_bd *bdp, const uint8_t *f, uint32_t len)
{
    uint32_t size = len + QK_IGMP_NOTIF_HDR;
    if (size > QK_IGMP_NOTIF_LIMIT) {
        // A half of a report whose records carry many sources can still be
        // too large for one notification.
        IG_LOG(QKDEBUG_DEBUG, "IGMP notification of %d bytes above %d, not sent\n", (int)size,
               (int)QK_IGMP_NOTIF_LIMIT);
        return;
    }
    auto *buf = static_cast<uint8_t *>(qk_heap_alloc(qk_datapath_heap, size));
    if (buf == nullptr) {
        IG_LOG(QKDEBUG_ERROR, "Failed to allocate memory for IGMP notif msg to DPA\n");
        return;
    }
    qk_igmp_notif_hdr h{};
    h.src_ltl = ctx->src_ltl;
    h.src_gltl = qk_lltl_to_gltl(ctx->src_ltl);
    h.swbd = (uint16_t)bdp->swbd;
    h.pkt_len = (uint16_t)len;
    memcpy(buf, &h, sizeof(h));
    memcpy(buf + QK_IGMP_NOTIF_HDR, f, len);
    IG_LOG(QKDEBUG_DEBUG, "Sending IGMP pkt notif: swbd %u, pkt_size %d, notif_size %d\n", bdp->swbd, (int)len,
           (int)size);
    qk_dp_send_notify(NOTIF_IGMP_PKT, buf, size);
    qk_heap_free(qk_datapath_heap, buf);
}

}  // namespace

// ---------------------------------------------------------------------------
// Frames
// ---------------------------------------------------------------------------

uint8_t *qk_igmp_get_igmp_header(qk_packet_context *ctx)
{
    const uint8_t *da = ctx->da;
    // IPv4 multicast MACs start with 01:00:5e and carry 23 group bits, so the top bit of the
    // fourth byte must be clear.
    if (!(da[0] == 0x01 && da[1] == 0x00 && da[2] == 0x5e && da[3] < 0x80))
        return nullptr;
    // The match bit is set before parsing, so it stays set even when the parse fails or the
    // protocol is not IGMP.
    ctx->match_mask |= QK_HF_IP_PROTO;
    if (!(ctx->parsed_mask & QK_HF_IP_PROTO) && qk_packet_parse_header(ctx, QK_HF_IP_PROTO) == 0)
        return nullptr;
    if (ctx->l3_type != QK_L3_IPV4 || ctx->ip_proto != 2)
        return nullptr;
    uint32_t len = 0;
    uint8_t *f = mapped_frame(ctx, &len);
    if (f == nullptr) {
        IG_LOG(QKDEBUG_ERROR, "Cannot map full packet for IGMP notif msg to DPA\n");
        return nullptr;
    }
    uint32_t off = igmp_offset(f, len);
    return off != 0 ? f + off : nullptr;
}

// The return value is 0 on every path, sent or not, so a caller cannot tell a lost notification
// from a delivered one. A frame that fits goes out whole; a larger one is notified only if it is a
// well-formed version 3 report.
uint32_t qk_send_igmp_v4_notification(qk_packet_context *ctx)
{
    uint32_t len = 0;
    uint8_t *f = mapped_frame(ctx, &len);
    if (f == nullptr)
        return 0;
    IG_LOG(QKDEBUG_DEBUG, "Notification size: %d\n", (int)(len + QK_IGMP_NOTIF_HDR));
    qk_bd *bdp = ctx->bd < QK_MAX_HWBDS ? qk_bd_get_valid_ptr(ctx->bd) : nullptr;
    if (bdp == nullptr) {
        IG_LOG(QKDEBUG_ERROR, "Cannot get BD info for HWBD %d.\n", (int)ctx->bd);
        return 0;
    }
    if (len + QK_IGMP_NOTIF_HDR <= QK_IGMP_NOTIF_MAX) {
        notify_frame(ctx, bdp, f, len);
        return 0;
    }
    uint32_t off = igmp_offset(f, len);
    // Only a version 3 report is split, since the cut relies on its list of group records.
    if (off == 0 || f[off] != IGMP_V3_REPORT) {
        IG_LOG(QKDEBUG_DEBUG, "Large IGMP packet rcvd, which is not a v3 report\n");
        return 0;
    }
    IG_LOG(QKDEBUG_DEBUG, "IGMPv3 report, splitting...\n");
    // The IGMP message as the IPv4 header bounds it inside the frame.
    uint32_t ip_len = qk_get_be16(f + ETH_HDR + 2);
    // The lower bound keeps the subtraction below from wrapping and guarantees a full IGMP header;
    // the upper bound keeps the copies inside the frame. Bytes behind the IPv4 packet are left
    // out: off 38 and ip_len 1424 give an IGMP length of 14 + 1424 - 38 = 1400.
    if (ip_len < off - ETH_HDR + IGMP_HDR || ETH_HDR + ip_len > len) {
        IG_LOG(QKDEBUG_DEBUG, "Malformed IGMPv3 report, not notified\n");
        return 0;
    }
    uint32_t igmp_len = ETH_HDR + ip_len - off;
    uint32_t n = 0, half = 0;
    // On success n is the record count and half the byte offset, from the IGMP header, at which
    // the second group of records begins. With igmp_len 1400 and half 600, the first message has
    // 600 bytes and the second 8 + 800 = 808.
    if (qk_igmp_v3_split_point(f + off, igmp_len, &n, &half) != 0) {
        IG_LOG(QKDEBUG_DEBUG, "Malformed IGMPv3 report, not notified\n");
        return 0;
    }
    IG_LOG(QKDEBUG_DEBUG, "Report count: %d, IP Size: %d.\n", (int)n, (int)ip_len);
    // Each half is built apart from the frame, which is forwarded as it came.
    uint32_t h = n / 2;
    uint32_t first_len = half, second_len = IGMP_HDR + (igmp_len - half);
    // One buffer serves both halves in turn, so it is sized for the longer one.
    uint32_t most = off + (first_len > second_len ? first_len : second_len);
    auto *buf = static_cast<uint8_t *>(qk_heap_alloc(qk_datapath_heap, most));
    if (buf == nullptr) {
        IG_LOG(QKDEBUG_ERROR, "Failed to allocate new packet.\n");
        return 0;
    }
    // This copies the Ethernet, IPv4 and IGMP headers together with the first records; the second
    // half reuses the headers.
    memcpy(buf, f, off + half);
    qk_put_be16(buf + off + 6, (uint16_t)h);
    fix_lengths(buf, off, first_len);
    IG_LOG(QKDEBUG_DEBUG, "IGMP length: %d\n", (int)first_len);
    IG_LOG(QKDEBUG_DEBUG, "New length: %d\n", (int)(off + first_len));
    // The first half has to be sent before the next copy overwrites its records.
    notify_frame(ctx, bdp, buf, off + first_len);
    memcpy(buf + off + IGMP_HDR, f + off + half, igmp_len - half);
    // An odd record goes to the second half: 5 records are split into 2 and 3.
    qk_put_be16(buf + off + 6, (uint16_t)(n - h));
    fix_lengths(buf, off, second_len);
    notify_frame(ctx, bdp, buf, off + second_len);
    qk_heap_free(qk_datapath_heap, buf);
    return 0;
}

// Returns the LTL the frame is to be forwarded to, or 0 to drop a duplicate general query.
// Whenever the domain is unusable, the header cannot be parsed or snooping is off, the answer is
// the domain's flood LTL, so the frame still reaches the hosts.
uint32_t qk_snoop_igmp_v4_pkt(qk_packet_context *ctx)
{
    uint32_t bd = ctx->bd;
    uint32_t flood = QK_BD_FLOOD_LTL_BASE + bd;
    qk_bd *bdp = bd < QK_MAX_HWBDS ? qk_bd_get_valid_ptr(bd) : nullptr;
    if (bdp == nullptr || qk_multicast_table == nullptr || bd == 0) {
        IG_LOG(QKDEBUG_ERROR, "Can't get BD info for VLAN: %d, BD: %d\n", (int)ctx->vlan, (int)bd);
        return flood;
    }
    qk_bd_mcast *m = &qk_multicast_table[bd];
    uint32_t global = 0;
    qk_l2mcast_get_global_config(0, &global);
    if (qk_card_is_qzu()) {
        IG_LOG(QKDEBUG_DEBUG, "Detected QZU, disabling snoping...\n");
        // This clears the local copy alone; the stored global configuration is not touched.
        global = 0;
    }
    uint8_t *igmp = qk_igmp_get_igmp_header(ctx);
    if (igmp == nullptr) {
        IG_LOG(QKDEBUG_ERROR, "Can't parse IGMP_hdr info (VLAN: %d, BD: %d)\n", (int)ctx->vlan, (int)bd);
        return flood;
    }
    uint8_t type = igmp[0];
    // A zero group field marks a general query. Queries for a specific group skip both duplicate
    // checks.
    if (type == IGMP_QUERY && qk_get_be32(igmp + 4) == 0) {
        uint32_t src = ctx->src_ltl;
        if (qk_ltl_is_physical(src) && qk_is_igmp_control_rx_allowed_on_bd(bd, src) == 0) {
            IG_LOG(QKDEBUG_DEBUG, "%s: dup IGMP packet on ctrl VLAN\n", __func__);
            return 0;
        }
        uint32_t orig = ctx->orig_src_ltl;
        uint32_t members = 0;
        uint32_t index = 0;
        // Sub-group filtering applies only to a port channel with at least two members. The
        // member's sub-group decides whether this copy is kept; if the sub-group cannot be read,
        // the error is logged and the query goes on.
        if (orig != 0 && qk_ltl_is_pc(src) && qk_get_port_pc_entry_index(src, &index) == 0 &&
            qk_get_num_ports_in_pc(index, &members) == 0 && members >= 2) {
            uint32_t sgid = 0;
            if (qk_get_port_sub_grp_id(orig, &sgid) != 0) {
                IG_LOG(QKDEBUG_ERROR, "Getting SG id failed for %d\n", (int)orig);
            } else if (!qk_is_bcast_flood_allowed_on_sub_group(src, sgid)) {
                IG_LOG(QKDEBUG_DEBUG, "%s: dup IGMP packet drop\n", __func__);
                return 0;
            }
        }
    }
    // Reports for a VXLAN segment's group on the VXLAN multicast VLAN are
    // the segments' own joins, not the snooped hosts'.
    if (global == 1 && __atomic_load_n(&m->snoop_enabled, __ATOMIC_RELAXED) &&
        !qk_fwd_features.l2lisp_igmp_rep_for_group(ctx)) {
        uint32_t vlan = qk_bd_type(bdp) == QK_BD_TYPE_SEGMENT ? bdp->seg_id : qk_bd_vlan(bdp);
        IG_LOG(QKDEBUG_DEBUG, "IGMP pkt (snoop ON): orig_src_ltl %#x, src_ltl %#x vlan %u\n", ctx->orig_src_ltl,
               ctx->src_ltl, vlan);
        // The notification result is ignored, so forwarding does not depend on the agent. Queries
        // are notified too, then flooded.
        qk_send_igmp_v4_notification(ctx);
        if (type == IGMP_QUERY)
            return flood;
        uint32_t ltl = 0;
        // Everything other than a query takes the router port, found as the VLAN's entry for group
        // 0. A domain of another type, or a VLAN without that entry, floods instead.
        if (qk_bd_type(bdp) == QK_BD_TYPE_VLAN && qk_l2mcast_group_ltl(qk_bd_vlan(bdp), 0, &ltl) == 0) {
            IG_LOG(QKDEBUG_DEBUG, "Forward report to router port: %d\n.", (int)ltl);
            return ltl;
        }
        return flood;
    }
    IG_LOG(QKDEBUG_DEBUG, "IGMP pkt (snoop OFF): orig_src_ltl %#x, src_ltl %#x vlan %u\n", ctx->orig_src_ltl,
           ctx->src_ltl, (unsigned)qk_bd_vlan(bdp));
    return flood;
}

// ---------------------------------------------------------------------------
// Leaf-mode query into a port
// ---------------------------------------------------------------------------

void qk_l2mcast_query(uint32_t ltl, const uint8_t *src_mac, uint32_t vlan, uint32_t group)
{
    uint8_t frame[QK_IGMP_LEAF_QUERY_LEN];
    // The builder reads six bytes from src_mac without a null test, so the caller must have one;
    // the port table's adapter skips the call when it does not. Group 0 yields a general query.
    qk_igmp_build_leaf_query(frame, src_mac, group);
    IG_LOG(QKDEBUG_DEBUG, "%s sending from ltl %d vlan %d mcast: 0x%x\n", __func__, (int)ltl, (int)vlan, group);
    qssnet_send_packet(frame, QK_IGMP_LEAF_QUERY_LEN, ltl,
                       qk_ltl_is_physical(ltl) ? 1u : 2u, vlan);
}
