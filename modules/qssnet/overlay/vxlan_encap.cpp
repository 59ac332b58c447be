// VXLAN encapsulation: the 50-byte outer header written in front of a
// segment frame and the checksum helpers of the encapsulating code.
#include "overlay/qk_vxlan_encap.h"

#include <cstring>

#include "bridge/qk_bd.h"
#include "card/qk_card.h"
#include "overlay/qk_hdr_utils.h"
#include "overlay/qk_ip_prefrag.h"
#include "overlay/qk_overlay.h"
#include "overlay/qk_vtep.h"
#include "pipeline/qk_packet.h"
#include "platform/qk_platform_nop.h"
#include "platform/qk_platform_pkt.h"
#include "platform/qk_platform_pktlist.h"
#include "porttable/qk_port_caps.h"
#include "porttable/qk_port_entry.h"
#include "qk_byteorder.h"
#include "pipeline/qk_stage.h"
#include "qk_csum.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "security/qk_security.h"
#include "security/qk_ztg.h"

// Turns an inner frame into a VXLAN packet by making headroom, settling MTU and checksum, and
// writing the outer Ethernet, IPv4, UDP and VXLAN headers. The stage function only marks and holds
// the frame; the one-packet function later does the work with the addresses, VNI and MTU held in
// ctx->lisp. Oversized frames are either split in two or answered with an ICMP message and
// dropped. A separate builder writes the same kind of header for locally made packets, and the
// last functions record the flow-offload steps in a fixed order.
#define VE_LOG(level, ...) QK_LOG(qk_debug_print_qklisp, (level), __VA_ARGS__)

namespace {

// An uplink that offloads VXLAN gets the packet marked as carrying it.
void offload_mark(qk_packet_context *ctx, qk_platform_pkt_t pkt)
{
    if (qkplatform_vxlan_offload_supported(ctx->dest_ltl) == 1) {
        qk_platform_pkt_mark_vxlan_offload(pkt);
        qk_platform_pkt_update_header_info(pkt);
    }
}

// 8 when the frame gets a security-group tag: an inner IPv4 frame from a
// port that tags to a destination that propagates tags.
uint32_t tag_length(const qk_packet_context *ctx, const uint8_t *frame, uint32_t len)
{
    // Both LTLs are checked before they index the port table, and 14 bytes are needed for the
    // EtherType read below.
    if (ctx->src_ltl >= QK_LTL_NUM_PORTS || ctx->dest_ltl >= QK_LTL_NUM_PORTS || len < 14)
        return 0;
    qk_port_entry_t *s = qk_get_ltl_port_entry_valid(ctx->src_ltl);
    qk_port_entry_t *d = qk_get_ltl_port_entry_valid(ctx->dest_ltl);
    if (!s || !d || !qk_port_ld(s->ztg_enable) || !qk_port_ld(d->ztg_propagate))
        return 0;
    return qk_get_be16(frame + 12) == 0x0800 ? QK_ZTG_TAG_LEN : 0;
}

// Completes an inner TCP or UDP checksum over IPv6 whose field holds the
// pseudo-header sum; false for another protocol or lengths past the frame.
bool ipv6_l4_checksum_complete(const qk_packet_context *ctx, uint8_t *ip6, uint32_t avail)
{
    if (ctx->ip_proto != 6 && ctx->ip_proto != 17)
        return false;
    if (ctx->l4_offset < ctx->l3_offset || avail < 40)
        return false;
    // Measured from the start of the IPv6 header, so extension headers are included in this
    // offset.
    const uint32_t l4 = (uint32_t)ctx->l4_offset - ctx->l3_offset;
    const uint32_t payload = (uint32_t)ip6[4] << 8 | ip6[5];
    const uint32_t field = ctx->ip_proto == 17 ? 6 : 16;
    // The IPv6 payload length leaves out the 40-byte fixed header. The first test refuses a length
    // past the frame, the second one that ends before the checksum field does: for TCP right after
    // the fixed header, 40 + 16 + 2 = 58, so the payload must be at least 18.
    if (payload + 40 > avail || payload + 40 < l4 + field + 2)
        return false;
    qk_csum_complete(ip6 + l4, payload + 40 - l4, field, false);
    return true;
}

}  // namespace

void qk_ip_hdr_checksum_set(uint8_t *ip)
{
    qk_csum_ip4_set(ip);
}

// Returns 0 once the checksum is complete and QK_L4_CSUM_FAILED both for other protocols and for
// bad lengths; the caller looks at ip[9] again to tell the two apart. A TCP packet with a 20-byte
// header needs a total length of at least 38.
uint32_t qk_l4_checksum_complete(uint8_t *ip, uint32_t avail)
{
    uint8_t proto = ip[9];
    if (proto != 17 && proto != 6)
        return QK_L4_CSUM_FAILED;
    uint32_t hlen = 4u * (ip[0] & 0x0f);
    uint32_t total = (uint32_t)ip[2] << 8 | ip[3];
    uint32_t field = proto == 17 ? 6 : 16;
    // Only what the frame holds is summed: a total length that claims more
    // (or too little for the checksum field) is refused.
    if (hlen < 20 || total > avail || total < hlen + field + 2)
        return QK_L4_CSUM_FAILED;
    qk_csum_complete(ip + hlen, total - hlen, field, proto == 17);
    return 0;
}

// The caller must already have made room: the packet starts with the space for the outer header
// and tag, and inner_len counts neither. The outer header and the inner bytes read here must be
// mapped.
void qk_l2lisp_update_header(qk_packet_context *ctx, qk_platform_pkt_t pkt, uint32_t inner_len, uint32_t tag_bytes)
{
    uint8_t *h = qk_platform_packet_contents(pkt);
    memcpy(h, ctx->lisp.outer_dmac, 6);
    memcpy(h + 6, ctx->lisp.outer_smac, 6);
    qk_put_be16(h + 12, 0x0800);
    ctx->lisp.tag_inserted = 0;
    if (tag_bytes != 0) {
        qk_ztg_encap_vxlan(ctx, pkt);
        ctx->lisp.tag_inserted = 1;
    }
    uint16_t len = (uint16_t)(inner_len + tag_bytes);
    uint8_t *ip = h + QK_ETHER_HDR_LEN;
    ip[0] = 0x45;
    // The inner IPv4 TOS byte is copied so that its DSCP and ECN bits show on the outer header.
    // l3_offset counts within the untagged inner frame, hence the header and tag lengths added to
    // it.
    ip[1] = ctx->l3_type == QK_L3_IPV4 ? h[QK_VXLAN_HDR_LEN + tag_bytes + ctx->l3_offset + 1] : 0;
    // 36 is IPv4 (20) + UDP (8) + VXLAN (8). An inner frame of 1000 bytes gives an IP length of
    // 1036 and a UDP length of 1016; an 8-byte tag makes them 1044 and 1024.
    qk_put_be16(ip + 2, (uint16_t)(len + 36));
    qk_put_be16(ip + 4, 0);  // no stale bytes of the buffer leave
    // Sets Don't Fragment with offset 0, which is why size has to be settled before this point.
    qk_put_be16(ip + 6, 0x4000);
    ip[8] = 64;
    ip[9] = 17;
    qk_put_be32(ip + 12, ctx->lisp.outer_sip);
    qk_put_be32(ip + 16, ctx->lisp.outer_dip);
    uint8_t *udp = ip + 20;
    qk_put_be16(udp, qk_packet_alloc_udp_sport(ctx, h + QK_VXLAN_HDR_LEN));
    qk_put_be16(udp + 2, __atomic_load_n(&qk_global_vxlan_udp_port, __ATOMIC_RELAXED));
    qk_put_be16(udp + 4, (uint16_t)(len + 16));
    // A zero UDP checksum means "not computed", which IPv4 allows.
    qk_put_be16(udp + 6, 0);
    uint8_t *vx = udp + 8;
    // This flag marks the VNI as valid. The VNI takes 24 bits in bytes 4 to 6: 5000 (0x1388) is
    // written as 00 13 88.
    vx[0] = 0x08;
    vx[1] = vx[2] = vx[3] = 0;
    vx[4] = (uint8_t)(ctx->lisp.vni >> 16);
    vx[5] = (uint8_t)(ctx->lisp.vni >> 8);
    vx[6] = (uint8_t)ctx->lisp.vni;
    vx[7] = 0;
    // Comes after the IP fields are filled in, because the header checksum covers them.
    qk_ip_hdr_checksum_set(ip);
    ctx->lisp.hdr = h;
}

uint32_t qk_l2lisp_encap_stage(qk_packet_context *ctx)
{
    // A known outer destination wins over the replicate flag. Without one, a replicated frame also
    // gets the replicate stage bit; with neither, the frame passes on unencapsulated.
    if (ctx->lisp.outer_dip != 0) {
        ctx->mid_stage_mask |= 1ull << QK_STAGE_VXLAN_ENCAP;
        ctx->lisp.flags |= LISP_ENCAP_NEEDED;
        return QK_STAGE_HELD;
    }
    if (ctx->lisp.flags & LISP_L2_REPLICATE) {
        ctx->mid_stage_mask |= 1ull << QK_STAGE_VXLAN_ENCAP | 1ull << QK_STAGE_VXLAN_REPLICATE;
        ctx->lisp.flags |= LISP_ENCAP_NEEDED;
        return QK_STAGE_HELD;
    }
    return QK_STAGE_CONTINUE;
}

// Takes over pkt: the caller must use the returned packet, which may be a different one, and on
// nullptr the original is gone, except when ctx or pkt was null. *clone can be set even when
// nullptr is returned, so it needs handling of its own. *extra is 1 when a second fragment was
// queued.
qk_platform_pkt_t qk_l2lisp_encap_one_pkt(qk_packet_context *ctx, qk_platform_pkt_t pkt, qk_platform_pkt_t *clone,
                                          uint32_t *extra)
{
    if (!ctx || !pkt)
        return nullptr;
    uint32_t len = qk_platform_packet_length(pkt);
    *clone = nullptr;
    *extra = 0;
    // The clone is taken before any header room is added, so the local flood gets the bare inner
    // frame. A failed clone is logged and encapsulation goes on.
    if (ctx->lisp.flags & LISP_L2_FLOOD_LOCAL) {
        *clone = qk_platform_clone_packet(pkt, len, 0);
        if (!*clone)
            VE_LOG(0x01, "VXLAN_CLONE_FAIL %s: Fail to clone pkt for flood to local\n", __func__);
    }
    if (ctx->lisp.mtu == QK_VXLAN_NO_MTU) {
        VE_LOG(0x01, "VXLAN_NO_MTU %s: Can't get MTU for LTL %d\n", __func__, ctx->dest_ltl);
        qk_platform_free_packet(pkt);
        qk_vxlan_encap_drop_one_pkt(ctx, 13);
        return nullptr;
    }
    const uint32_t tag = qk_platform_packet_mapped_length(pkt) >= 14
                             ? tag_length(ctx, qk_platform_packet_contents(pkt), len)
                             : 0;
    const uint32_t room = QK_VXLAN_HDR_LEN + tag;
    // When the headroom is too small, a copy with the room in front replaces the packet. It is not
    // pulled again: the code below expects either packet to begin with the reserved room.
    if (qk_platform_packet_pull(pkt, room) != 0) {
        VE_LOG(0x10, "%s: Not enough headroom.\n", __func__);
        qk_platform_pkt_t c = qk_platform_copy_packet(pkt, room);
        qk_l2lisp_count_headroom_copy(ctx->src_ltl);
        qk_platform_free_packet(pkt);
        if (!c) {
            VE_LOG(0x10, "%s: Copy failed.\n", __func__);
            qk_vxlan_encap_drop_one_pkt(ctx, 1);
            return nullptr;
        }
        pkt = c;
    }
    // A large TCP packet is cut after encapsulation (or by the uplink): no
    // MTU check, its checksum left to the segments.
    if (qk_platform_packet_is_large_tcp(pkt)) {
        // len was measured before the pull, so it is still the inner length that the header writer
        // expects.
        qk_l2lisp_update_header(ctx, pkt, len, tag);
        qk_l2lisp_count_tso(ctx->src_ltl);
        offload_mark(ctx, pkt);
        return pkt;
    }
    enum { FITS, PREFRAG, TOO_BIG } mode = FITS;
    // Only the layer 3 size counts against the MTU, so the outer Ethernet header is left out. With
    // an MTU of 1600 an untagged frame fits up to 1564 bytes, one with an 8-byte tag up to 1556.
    if (tag + len + 36 > ctx->lisp.mtu) {
        // Zero in qk_lisp_prefrag selects splitting and nonzero turns it off. IPv6 always takes
        // the other branch, since IPv6 packets are not fragmented on the way.
        if (__atomic_load_n(&qk_lisp_prefrag, __ATOMIC_RELAXED) == 0 && ctx->l3_type != QK_L3_IPV6) {
            const uint32_t at = room + ctx->l3_offset;
            // The byte is read only after its offset is found inside both the mapped part and the
            // frame. The version nibble then decides, and an oversized frame that is not IPv4 is
            // dropped.
            if (at < qk_platform_packet_mapped_length(pkt) && at < room + len &&
                (qk_platform_packet_contents(pkt)[at] >> 4) == 4) {
                mode = PREFRAG;
            } else {
                qk_platform_free_packet(pkt);
                qk_l2lisp_count_drop(ctx->src_ltl, 15);
                return nullptr;
            }
        } else {
            VE_LOG(0x10, "Lisp prefrag disabled\n");
            // A too-big message is meaningful only to an IP sender, so other oversized frames are
            // dropped without an answer.
            if (ctx->l3_type != QK_L3_IPV4 && ctx->l3_type != QK_L3_IPV6) {
                qk_platform_free_packet(pkt);
                qk_vxlan_encap_drop_one_pkt(ctx, 0);
                return nullptr;
            }
            mode = TOO_BIG;
        }
    }
    bool csum = qk_platform_packet_is_must_csum(pkt) != 0;
    // A too-big message quotes the inner header and what follows it: the
    // whole frame is mapped for it.
    uint32_t need = csum || mode == TOO_BIG ? len + room : tag + ctx->l3_offset + 70u;
    if (need > len + room)
        need = len + room;
    if (qk_platform_packet_mapped_length(pkt) < need) {
        qk_platform_pkt_t c = qk_platform_clone_packet(pkt, len + room, 0);
        qk_platform_free_packet(pkt);
        // The clone is checked again, because having one does not prove that enough of it is
        // mapped. The old packet is already freed, so failure only has the clone to release.
        if (!c || qk_platform_packet_mapped_length(c) < need) {
            if (c)
                qk_platform_free_packet(c);
            qk_l2lisp_count_drop(ctx->src_ltl, 1);
            return nullptr;
        }
        pkt = c;
    }
    // An uplink that offloads VXLAN computes the inner checksum (not for a
    // packet about to be split here).
    if (csum && (ctx->l3_type == QK_L3_IPV4 || ctx->l3_type == QK_L3_IPV6) && mode != PREFRAG &&
        qkplatform_vxlan_offload_supported(ctx->dest_ltl) == 1) {
        qk_platform_pkt_update_header_info(pkt);
    } else if (csum && ctx->l3_type == QK_L3_IPV4) {
        uint8_t *ip = qk_platform_packet_contents(pkt) + room + ctx->l3_offset;
        // Once the checksum is final the must-checksum mark is cleared, so that it is not computed
        // again. An inner protocol other than TCP or UDP keeps the mark and goes on.
        if (qk_l4_checksum_complete(ip, len - ctx->l3_offset) == 0) {
            qk_platform_packet_clear_must_csum(pkt);
        } else if (ip[9] == 6 || ip[9] == 17) {
            // Its total length claims more than the frame holds.
            qk_platform_free_packet(pkt);
            qk_vxlan_encap_drop_one_pkt(ctx, 1);
            return nullptr;
        }
    } else if (csum && ctx->l3_type == QK_L3_IPV6) {
        uint8_t *ip6 = qk_platform_packet_contents(pkt) + room + ctx->l3_offset;
        // Unlike the IPv4 branch, a refusal here does not drop the frame; it continues with its
        // mark still set.
        if (ipv6_l4_checksum_complete(ctx, ip6, len - ctx->l3_offset))
            qk_platform_packet_clear_must_csum(pkt);
    }
    if (mode == PREFRAG) {
        qk_prefrag_frag frag = {};
        // The packet is passed by address, so the split may replace it. QK_PREFRAG_NO turns the
        // mode into TOO_BIG, which is why that case is tested afterwards in an if of its own.
        uint32_t r = do_ip_prefrag(ctx, &pkt, ctx->lisp.mtu, &frag, room + ctx->l3_offset);
        if (r == QK_PREFRAG_ERROR) {
            qk_platform_free_packet(pkt);
            qk_vxlan_encap_drop_one_pkt(ctx, 15);
            return nullptr;
        }
        if (r == QK_PREFRAG_NO) {
            mode = TOO_BIG;
        } else {
            // The second fragment goes next, at the head of the context's list.
            qk_l2lisp_update_header(ctx, frag.pkt, frag.len - room, tag);
            qk_platform_pktlist_add_head(ctx->pkt_list, frag.pkt);
            *extra = 1;
            qk_l2lisp_count_prefrag(ctx->src_ltl);
            // The first fragment is shorter than the original, so len is taken anew from the
            // context, again without the room.
            len = ctx->len - room;
        }
    }
    if (mode == TOO_BIG) {
        VE_LOG(0x10, "%s: MTU Check Failed: PNIC MTU %d: Pkt Length %d\n", __func__, ctx->lisp.mtu, len);
        // The advertised MTU leaves space for the encapsulation: 1600 - 50 = 1550, and an IP
        // packet of 1550 plus 14 bytes of inner Ethernet and 36 of outer headers is exactly 1600.
        // Whether the message is sent, rate limited (0) or fails, the packet is dropped.
        uint32_t r = qk_l2lisp_send_icmp_unreachable(ctx, pkt, (uint16_t)(ctx->lisp.mtu - QK_VXLAN_HDR_LEN));
        if (r == QK_VXLAN_NO_MTU)
            VE_LOG(0x10, "%s: Failed to send ICMP Unreachable Pkt Too Big\n", __func__);
        else if (r == 0)
            VE_LOG(0x10, "%s: Rate limited ICMP Unreachable Pkt Too Big\n", __func__);
        else
            qk_l2lisp_count_too_big_sent(ctx->src_ltl);
        qk_platform_free_packet(pkt);
        qk_vxlan_encap_drop_one_pkt(ctx, 0);
        return nullptr;
    }
    qk_l2lisp_update_header(ctx, pkt, len, tag);
    offload_mark(ctx, pkt);
    return pkt;
}

// Writes only the headers in front of a packet of n bytes, addressed to this host's own first
// VTEP: its port's MAC and its IP. Returns n plus the header length, for example 150 for n = 100
// without a VLAN tag, or QK_VXLAN_NO_MTU on failure. The buffer must have room for the longer,
// VLAN-tagged form when the platform requires tags.
uint32_t qk_vxlan_encap_local_pkt(uint8_t *buf, uint32_t n, uint32_t seg_id, uint32_t *vlan)
{
    if (!vlan)
        return QK_VXLAN_NO_MTU;
    const bool tagged = qk_platform_tag_required() != 0;
    uint32_t ip = 0, ltl = 0;
    qk_l2lisp_get_mcast_xface(&ip, &ltl);
    if (ip == 0 || ltl == 0) {
        VE_LOG(0x01, "%s : No Encapsulating interface found to send ICMP\n", __func__);
        return QK_VXLAN_NO_MTU;
    }
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e) {
        VE_LOG(0x01, "%s : No port entry for ltl %d\n", __func__, (int)ltl);
        return QK_VXLAN_NO_MTU;
    }
    *vlan = qk_port_ld(e->native_vlan);
    uint8_t smac[6];
    if (qk_get_card_fixed_mac_address(1, smac) != 0) {
        VE_LOG(0x01, "%s: Could not get internal MAC \n", __func__);
        return QK_VXLAN_NO_MTU;
    }
    uint32_t eth = QK_ETHER_HDR_LEN;
    if (tagged) {
        qk_encap_ether_vlan_hdr(buf, smac, e->mac_addr, (uint16_t)*vlan, 0x0800);
        eth = QK_ETHER_VLAN_HDR_LEN;
    } else {
        qk_encap_ether_hdr(buf, smac, e->mac_addr, 0x0800);
    }
    uint8_t *h = buf + eth;
    h[0] = 0x45;
    h[1] = 0;
    qk_put_be16(h + 2, (uint16_t)(n + 36));
    qk_put_be16(h + 6, 0x4000);
    h[8] = 64;
    h[9] = 17;
    qk_put_be32(h + 12, 0);
    qk_put_be32(h + 16, ip);
    qk_put_be16(h + 20, qk_global_vxlan_udp_port);
    qk_put_be16(h + 22, qk_global_vxlan_udp_port);
    qk_put_be16(h + 24, (uint16_t)(n + 16));
    qk_put_be16(h + 26, 0);
    qk_put_be32(h + 28, 0x08000000u);
    // The shift places the segment ID in the upper 24 bits and leaves the reserved low byte zero:
    // 0x1388 becomes 0x00138800.
    qk_put_be32(h + 32, seg_id << 8);
    qk_ip_hdr_checksum_set(h);
    return n + 36 + eth;
}

// ---- Flow-offload sequences ----

namespace {

// An inner IPv4 multicast destination: 01:00:5e, high bit of byte 3 clear.
bool ipv4_mcast_mac(const uint8_t *m)
{
    return m[0] == 0x01 && m[1] == 0x00 && m[2] == 0x5e && (m[3] & 0x80) == 0;
}

}  // namespace

uint32_t qk_vxlan_encap_offload(qk_packet_context *ctx)
{
    int rc;
    // Destinations that are not IPv4 multicast need no action here beyond the context reset. In
    // all paths 0 means success, and a nonzero rc is returned through the unsigned type.
    if (!ipv4_mcast_mac(ctx->da)) {
        if ((rc = platform_pkt_context_reset(ctx)) != 0)
            VE_LOG(0x01, "%s: Failed to reset context for offload\n", __func__);
        return (uint32_t)rc;
    }
    if (ctx->lisp.flags & LISP_L2_REPLICATE) {
        VE_LOG(0x40, "%s: Unicast Mode: OL_L2_MCAST\n", __func__);
        if ((rc = qk_action_offload(QK_OL_L2_MCAST, ctx, 0)) != 0) {
            VE_LOG(0x01, "%s: Failed to offload QK_OL_L2_MCAST\n", __func__);
            return (uint32_t)rc;
        }
        // The replicate path ends with the ingress key saved and does not run the egress steps
        // itself, while the multicast path below continues into them with the group address.
        if ((rc = platform_save_ingress_key(ctx)) != 0)
            VE_LOG(0x01, "%s: Failed platform_save_ingress_key\n", __func__);
        return (uint32_t)rc;
    }
    if ((rc = qk_action_offload(QK_OL_L2_MCAST, ctx, 0)) != 0) {
        VE_LOG(0x01, "%s: Failed to offload QK_OL_L2_MCAST\n", __func__);
        return (uint32_t)rc;
    }
    VE_LOG(0x40, "%s: Multicast Mode: Group 0x%x\n", __func__, ctx->lisp.outer_dip);
    return qk_vxlan_mcast_encap_offload(ctx, ctx->lisp.outer_dip);
}

// The order matters: the switch to the egress context comes first, the remote VTEP and destination
// LTL are set before the output action, and the reset closes the sequence. The first failure
// returns at once, without undoing the earlier steps.
uint32_t qk_vxlan_mcast_encap_offload(qk_packet_context *ctx, uint32_t ip)
{
    int rc;
    if ((rc = platform_switch_to_egress(ctx, ip)) != 0) {
        VE_LOG(0x01, "%s: Failed to switch to egress context\n", __func__);
        return (uint32_t)rc;
    }
    if ((rc = qk_action_offload(QK_OL_REMOTE_IPV4_VTEP, ctx, &ip)) != 0) {
        VE_LOG(0x01, "%s: Failed to offload QK_OL_REMOTE_IPV4_VTEP\n", __func__);
        return (uint32_t)rc;
    }
    if ((rc = qk_set_ltl_in_cur_offload_ctx(ctx, ctx->dest_ltl)) != 0) {
        VE_LOG(0x01, "%s: Failed to set LTL in offload ctx\n", __func__);
        return (uint32_t)rc;
    }
    uint32_t none = 0;
    if ((rc = qk_action_offload(QK_OL_OUTPUT, ctx, &none)) != 0) {
        VE_LOG(0x01, "%s: Failed to offload QK_OL_OUTPUT\n", __func__);
        return (uint32_t)rc;
    }
    if ((rc = platform_pkt_context_reset(ctx)) != 0) {
        VE_LOG(0x01, "%s: Failed to reset context for offload\n", __func__);
        return (uint32_t)rc;
    }
    return 0;
}

uint32_t qk_vxlan_no_clone_offload(qk_packet_context *ctx)
{
    // The flow is marked as not to be offloaded before the validation runs, and the validation's
    // result is what the caller gets.
    qk_set_no_flow_offload("qklisp-noclone", ctx);
    return (uint32_t)qk_validate_offload_needed(ctx);
}
