// Leaf-mode VXLAN: the encapsulation parameters a context takes from its
// source port's EPG, the 50-byte outer header (Ethernet, IPv4 with DF, UDP to
// 8472 with checksum 0, VXLAN), the per-frame encapsulation with its MTU
// check and the split of a too-large IPv4 frame in two, the list-level
// encapsulation of the egress list stage, the uplinks' two offload
// variants, and the decapsulation of one received frame.
//
// Runs on the frame path without locks: it touches only the context, its
// frames and the uplink entry; the flood group and VTEP row 0 are read
// without the VTEP lock.
#include <cstring>

#include "overlay/qk_ip_prefrag.h"
#include "overlay/qk_overlay.h"
#include "overlay/qk_vxlan_encap.h"
#include "leaf/qk_leaf.h"
#include "pipeline/stage_ingress.h"
#include "pipeline/qk_fwd_settings.h"
#include "pipeline/qk_port_stage_inline.h"
#include "platform/qk_platform_pkt.h"
#include "platform/qk_platform_pktlist.h"
#include "porttable/qk_port_features.h"
#include "porttable/qk_porttable.h"
#include "qk_addr.h"
#include "qk_csum.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "qk_byteorder.h"
#include "leaf/qk_leaf_log.h"

namespace {

// The inner frame's link-header length: the context's, else the frame's own.
uint32_t inner_l3(const qk_packet_context *ctx, const uint8_t *inner)
{
    // A nonzero offset already in the context wins. Otherwise one 0x8100 tag makes the link header
    // 18 bytes, and any other type counts as 14.
    if (ctx->l3_offset)
        return ctx->l3_offset;
    return qk_get_be16(inner + 12) == 0x8100 ? 18 : 14;
}

// Judges by the version nibble, not by the EtherType. The strict comparison asks for at least one
// byte after a 20-byte IP header, so an untagged frame needs 35 bytes or more.
bool inner_is_ipv4(const qk_packet_context *ctx, const uint8_t *inner, uint32_t inner_len)
{
    uint32_t l3 = inner_l3(ctx, inner);
    return inner_len > l3 + 20 && (inner[l3] >> 4) == 4;
}

// Frames with `n` bytes contiguous, as a whole-frame copy when fewer are.
qk_platform_pkt_t mapped(qk_platform_pkt_t pkt, uint32_t n, qk_platform_iter_t iter)
{
    if (qk_platform_packet_mapped_length(pkt) >= n)
        return pkt;
    qk_platform_pkt_t c = qk_packet_contiguous_clone(pkt, n);
    // The clone can still come back short. It is freed here because it has not entered the list
    // yet, and the original stays where it was.
    if (!c || qk_platform_packet_mapped_length(c) < n) {
        if (c)
            qk_platform_free_packet(c);
        return nullptr;
    }
    // The copy takes the original's place at the iterator, so callers must go on with the returned
    // handle and reread every pointer into the frame.
    qk_platform_iter_replace(iter, c);
    return c;
}

// 50 bytes in front of the frame: its own headroom or a copy's.
qk_platform_pkt_t headroom(qk_packet_context *ctx, qk_platform_pkt_t pkt, qk_platform_iter_t iter, bool log)
{
    // Zero means the frame's start has moved back 50 bytes. From here on its contents begin at the
    // outer header and the inner frame lies at offset 50.
    if (qk_platform_packet_pull(pkt, QK_VXLAN_HDR_LEN) == 0)
        return pkt;
    if (log)
        QK_VX_LOG(0x10, "%s: packet pull failed for ltl %d. Copying packet!!!", __func__, ctx->src_ltl);
    qk_platform_pkt_t c = qk_platform_copy_packet(pkt, QK_VXLAN_HDR_LEN);
    if (!c)
        return nullptr;
    qk_platform_iter_replace(iter, c);
    return c;
}

// Builds the 802.1Q tag word with the priority in the top three bits: cos 5 and VLAN 100 give
// 0xA064. For a VXLAN group vlan_word holds the infrastructure VLAN, not the group's value.
void tag(qk_packet_context *ctx, qk_platform_pkt_t pkt)
{
    qk_platform_set_hw_vlan_tag(pkt, (uint16_t)(((uint32_t)ctx->cos << 13) | ctx->vlan_word));
}

}  // namespace

// Returns 1 with the context filled in, or 0 when the source port has no EPG, in which case the
// context and both outputs are left untouched. Either output pointer may be null.
uint32_t qk_update_vovad_pc_params(qk_packet_context *ctx, uint8_t *mode, uint8_t *uu_flood)
{
    const qk_qwpa_epgnode_t *n = qk_get_port_epg(ctx->src_ltl);
    if (!n) {
        QK_VX_LOG(0x10, "%s: No EPG data Found for LTL %d", __func__, ctx->src_ltl);
        return 0;
    }
    // The type sits above bit 23 and the value below it: type 2 with value 5000 gives 0x02001388.
    // The header writer later masks the type off to get the VNID.
    ctx->encap_id = (n->encap_type << 24) + n->encap_value;
    if (mode)
        *mode = n->sw_mode;
    if (uu_flood)
        *uu_flood = n->unk_ucast_action;
    // A VLAN group needs no outer header, so the encapsulation flag and the outer destination are
    // not set for it.
    if (n->encap_type == QK_EPG_ENCAP_VLAN) {
        ctx->vlan_word = (uint16_t)n->encap_value;
        return 1;
    }
    ctx->feature_flags |= QK_LEAF_ENCAP_FLAG;
    // The encapsulated frame travels in the infrastructure VLAN of the policy-controller VTEP, and
    // its outer destination is the flood group's address and MAC.
    ctx->vlan_word = qk_qwpa_vxlan_vtep_info[0].infra_vlan;
    ctx->leaf_word = __atomic_load_n(&vovad_ns_gipo.group, __ATOMIC_RELAXED);
    memcpy(ctx->leaf_mac, vovad_ns_gipo.mac, 6);
    return 1;
}

// Needs the 50 bytes already opened in front of the frame, and the outer addresses and encap_id
// set in the context. inner_len leaves those 50 bytes out.
void qk_qwpa_vxlan_update_header(qk_packet_context *ctx, qk_platform_pkt_t pkt, uint32_t inner_len)
{
    uint8_t *h = qk_platform_packet_contents(pkt);
    const uint8_t *inner = h + QK_VXLAN_HDR_LEN;
    memcpy(h, ctx->leaf_mac, 6);
    memcpy(h + 6, ctx->encap_src_mac, 6);
    qk_put_be16(h + 12, 0x0800);
    uint8_t *ip = h + 14;
    ip[0] = 0x45;
    // The inner type-of-service byte is carried outside, so the network between the VTEPs sees the
    // same marking. Anything but inner IPv4 gets 0.
    ip[1] = inner_is_ipv4(ctx, inner, inner_len) ? inner[inner_l3(ctx, inner) + 1] : 0;
    // 36 is 20 bytes of IPv4, 8 of UDP and 8 of VXLAN; the outer Ethernet header does not count.
    // An inner frame of 1000 bytes gives 1036 here and 1016 in the UDP length.
    qk_put_be16(ip + 2, inner_len + 36);
    qk_put_be16(ip + 4, 0);
    qk_put_be16(ip + 6, 0x4000);
    ip[8] = 64;
    ip[9] = 17;
    memcpy(ip + 12, &ctx->encap_src_ip, 4);
    memcpy(ip + 16, &ctx->leaf_word, 4);
    // Must follow the writes to the IP header above, since the checksum covers them.
    qk_csum_ip4_set(ip);
    uint8_t *udp = ip + 20;
    qk_put_be16(udp, qk_l2lisp_alloc_udp_sport(ctx, inner, inner_len));
    qk_put_be16(udp + 2, QK_LEAF_VXLAN_PORT);
    qk_put_be16(udp + 4, inner_len + 16);
    qk_put_be16(udp + 6, 0);
    uint8_t *vx = udp + 8;
    uint32_t vnid = ctx->encap_id & 0xffffff;
    // The flag that marks the VNID field as valid. The VNID follows in bytes 4 to 6, so 5000 is
    // written as 00 13 88.
    vx[0] = 0x08;
    vx[1] = vx[2] = vx[3] = 0;
    vx[4] = (uint8_t)(vnid >> 16);
    vx[5] = (uint8_t)(vnid >> 8);
    vx[6] = (uint8_t)vnid;
    vx[7] = 0;
    // The context now points at the outer header of the last frame written, so the order of calls
    // matters when a frame was split.
    ctx->h.raw = h;
    if (QK_LOG_FLAGS(qk_debug_print_qkvxlan_pod) & 0x10) {
        char sip[20], dip[20];
        snprintf_ip_address(sip, sizeof(sip), ctx->encap_src_ip);
        snprintf_ip_address(dip, sizeof(dip), ctx->leaf_word);
        QK_VX_LOG(0x10, "%s: encap VNID %d", __func__, vnid);
        QK_VX_LOG(0x10, "%s: EnSIP %s EnDIP %s", __func__, sip, dip);
        QK_VX_LOG(0x10, "%s: data=0x%lx Oeth=0x%lx L2LISP=0x%lx Ieth=0x%lx len %d", __func__, (unsigned long)h,
                  (unsigned long)h, (unsigned long)udp, (unsigned long)inner, inner_len);
    }
}

// Expects the 50 bytes in front of the inner frame, though the outer header need not be filled in
// yet. Only a failed segmentation gives -1; a frame with nothing to complete, or one that does not
// qualify, gives 0 and keeps its checksum mark.
int qk_vovad_vxlan_offload_sw(qk_packet_context *ctx, qk_platform_pkt_t pkt, qk_platform_iter_t iter)
{
    QK_VX_LOG(0x10, " %s: Getting a large TCP packet.Invoking vxlan SW offload", __func__);
    if (!pkt)
        return 0;
    if (qk_platform_packet_is_large_tcp(pkt))
        return qk_vxlan_tso(ctx, iter, pkt) < 0 ? -1 : 0;
    if (!qk_platform_packet_is_must_csum(pkt))
        return 0;
    uint8_t *f = qk_platform_packet_contents(pkt);
    uint32_t flen = qk_platform_packet_length(pkt);
    if (flen < QK_VXLAN_HDR_LEN + 14)
        return 0;
    uint8_t *inner = f + QK_VXLAN_HDR_LEN;
    uint32_t ilen = flen - QK_VXLAN_HDR_LEN;
    if (!inner_is_ipv4(ctx, inner, ilen))
        return 0;
    uint8_t *ip = inner + inner_l3(ctx, inner);
    uint32_t ihl = (uint32_t)(ip[0] & 0x0f) * 4;
    uint32_t total = qk_get_be16(ip + 2);
    // Offset of the checksum field within the transport header: 16 for TCP, 6 for UDP. Zero stands
    // for any other protocol, which is left alone.
    uint32_t off = ip[9] == 6 ? 16 : ip[9] == 17 ? 6 : 0;
    // The IP total length must reach past the checksum field and end inside the frame. With an
    // untagged inner frame the IP header starts at 64, so a 1064-byte frame allows a total of up
    // to 1000.
    if (!off || total < ihl + off + 2 || (uint32_t)(ip - f) + total > flen)
        return 0;
    // The length comes from the IP header rather than the frame, which keeps Ethernet padding out
    // of the sum.
    qk_csum_complete(ip + ihl, total - ihl, off, ip[9] == 17);
    // With the mark gone, the checksum is not asked for a second time further on.
    qk_platform_packet_clear_must_csum(pkt);
    return 0;
}

// Reports success in every case. It sets the tag itself because vxlan_delayed_encap skips its own
// tagging for large TCP frames.
int qk_vovad_vxlan_offload_hw(qk_packet_context *ctx, qk_platform_pkt_t pkt, qk_platform_iter_t)
{
    QK_VX_LOG(0x10, " %s: Invoking vxlan HW offload", __func__);
    if (!pkt)
        return 0;
    if (ctx->tag_needed) {
        QK_VX_LOG(0x10, " %s: Adding vlan tag with vlan 0x%x", __func__, ctx->vlan_word);
        tag(ctx, pkt);
    }
    qk_platform_pkt_mark_vxlan_offload(pkt);
    qk_platform_pkt_update_header_info(pkt);
    return 0;
}

// Returns the frame to go on with, possibly a copy, or null when it cannot be encapsulated;
// vxlan_delayed_encap then frees the whole list. added is written only after a split, so the
// caller must zero it first.
qk_platform_pkt_t qk_qwpa_vxlan_encap_one_pkt(qk_packet_context *ctx, qk_platform_pkt_t pkt,
                                              qk_platform_iter_t iter, uint8_t *added, qk_port_entry_t *uplink)
{
    if (!ctx || !pkt)
        return nullptr;
    // Read before the headroom is opened, so this is the inner length without the 50 bytes.
    uint32_t len = qk_platform_packet_length(pkt);
    pkt = headroom(ctx, pkt, iter, true);
    if (!pkt)
        return nullptr;
    ctx->platform_pkt = pkt;
    uint8_t *inner = qk_platform_packet_contents(pkt) + QK_VXLAN_HDR_LEN;
    uint32_t mtu = uplink ? qk_port_ld(uplink->mtu) : 1500;
    ctx->seg_word3 = mtu;
    bool ipv4 = inner_is_ipv4(ctx, inner, len);
    // The MTU limits the outer IP packet, hence 36 and not 50. At 1500 an inner frame of 1464
    // bytes just fits, while one of 1514 gives 1550 and must be split.
    bool frag = len + 36 > mtu;
    if (frag && !ipv4)
        return nullptr;
    bool csum = qk_platform_packet_is_must_csum(pkt) != 0;
    if (csum && !ipv4)
        return nullptr;
    // A pending checksum may be computed in software over the payload, so the whole frame must be
    // contiguous. Otherwise the headers up to the end of a 20-byte inner IP header do: 14 + 70 =
    // 84 bytes untagged. The cap below covers frames shorter than that.
    uint32_t need = csum ? len + QK_VXLAN_HDR_LEN : inner_l3(ctx, inner) + 70;
    if (need > len + QK_VXLAN_HDR_LEN)
        need = len + QK_VXLAN_HDR_LEN;
    pkt = mapped(pkt, need, iter);
    if (!pkt)
        return nullptr;
    ctx->platform_pkt = pkt;
    // mapped() may have swapped in a copy, which leaves the earlier pointer stale.
    inner = qk_platform_packet_contents(pkt) + QK_VXLAN_HDR_LEN;
    bool offloaded = false;
    if (frag) {
        // The transport checksum covers the whole datagram, so it has to be completed before the
        // payload is spread over two frames.
        if (csum) {
            qk_vovad_vxlan_offload_sw(ctx, pkt, iter);
            offloaded = true;
        }
        qk_prefrag_frag tail = {};
        // The splitter works with lengths that include the 50 bytes. Afterwards ctx->len holds the
        // first part's length, from which len is derived again below.
        ctx->len = len + QK_VXLAN_HDR_LEN;
        uint32_t r = do_ip_prefrag_qwpa(ctx, &pkt, iter, mtu, &tail, inner_l3(ctx, inner) + QK_VXLAN_HDR_LEN);
        qk_platform_pkt_t second = tail.pkt;
        if (r == 1) {
            QK_VX_LOG(0x10, "%s: MTU Check Failed: PNIC MTU %d: Pkt Length %d", __func__, mtu, len);
            return nullptr;
        }
        if (r != 0)
            return nullptr;
        // Tells the caller that one finished frame follows this one in the list and must be
        // stepped over.
        if (added)
            *added = 1;
        // The second part gets its header first, so that the call for the first part comes last
        // and leaves the context pointing at that one.
        qk_qwpa_vxlan_update_header(ctx, second, qk_platform_packet_length(second) - QK_VXLAN_HDR_LEN);
        qk_platform_iter_insert_after(iter, second);
        len = ctx->len - QK_VXLAN_HDR_LEN;
    }
    QK_VX_LOG(0x10, "%s: MTU Check Passed: PNIC MTU %d: Pkt Length %d", __func__, mtu, len);
    qk_qwpa_vxlan_update_header(ctx, pkt, len);
    // Skipped when the checksum was completed before the split. Without an uplink the software
    // variant does the work.
    if (!offloaded && ipv4 && qk_platform_packet_is_must_csum(pkt)) {
        (uplink ? qk_port_ld(uplink->offload_fn) : qk_vovad_vxlan_offload_sw)(ctx, pkt, iter);
    }
    return pkt;
}

// Has no MTU check and no split, because the uplink's offload deals with the size afterwards. The
// outer lengths therefore describe the uncut frame, and added stays as the caller set it.
qk_platform_pkt_t qk_qwpa_vxlan_encap_large_pkt(qk_packet_context *ctx, qk_platform_pkt_t pkt,
                                                qk_platform_iter_t iter, uint8_t *)
{
    if (!ctx || !pkt)
        return nullptr;
    uint32_t len = qk_platform_packet_length(pkt);
    pkt = headroom(ctx, pkt, iter, false);
    if (!pkt)
        return nullptr;
    uint8_t *inner = qk_platform_packet_contents(pkt) + QK_VXLAN_HDR_LEN;
    uint32_t need = inner_l3(ctx, inner) + 70;
    if (need > len + QK_VXLAN_HDR_LEN)
        need = len + QK_VXLAN_HDR_LEN;
    pkt = mapped(pkt, need, iter);
    if (!pkt)
        return nullptr;
    ctx->platform_pkt = pkt;
    qk_qwpa_vxlan_update_header(ctx, pkt, len);
    return pkt;
}

// After a return of 1 the list is gone and must not be touched. One frame that fails to
// encapsulate costs the whole list, whereas a failed offload of a large TCP frame costs only that
// frame.
uint32_t vxlan_delayed_encap(qk_packet_context *ctx)
{
    qk_port_entry_t *up = ctx->dest_ltl <= QK_PORT_LTL_MAX ? qk_get_ltl_port_entry_valid(ctx->dest_ltl) : nullptr;
    if (!up) {
        QK_VX_LOG(0x01, " %s: Null dest port entry for ltl %d. Drop the entire pkt list!", __func__, ctx->dest_ltl);
        qk_platform_pktlist_free(ctx->pkt_list);
        return 1;
    }
    alignas(16) uint8_t space[QK_PLATFORM_MAX_ITER_SIZE] = {};
    qk_platform_iter_t iter = reinterpret_cast<qk_platform_iter_t>(space);
    qk_platform_iter_start(iter, ctx->pkt_list);
    // Serves only to remember whether the context had a packet. The handle itself may be outdated
    // by the end, since encapsulation can replace the frame with a copy.
    qk_platform_pkt_t saved = ctx->platform_pkt;
    while (!qk_platform_iter_is_at_end(iter)) {
        qk_platform_pkt_t pkt = qk_platform_iter_get_pkt(iter);
        // Reset for each frame, or a split would make the loop skip a frame after a later, unsplit
        // one.
        uint8_t added = 0;
        ctx->platform_pkt = pkt;
        qk_platform_pkt_t out;
        if (qk_platform_packet_is_large_tcp(pkt)) {
            QK_VX_LOG(0x10, " %s: Getting a large TCP packet.Invoking vxlan encap only", __func__);
            out = qk_qwpa_vxlan_encap_large_pkt(ctx, pkt, iter, &added);
        } else {
            out = qk_qwpa_vxlan_encap_one_pkt(ctx, pkt, iter, &added, up);
        }
        if (!out) {
            QK_VX_LOG(0x01, " %s: Null packet after VXLAN encap.Drop the entire pkt list!", __func__);
            qk_platform_pktlist_free(ctx->pkt_list);
            // The list's frames have just been freed, so the context must not keep a handle to
            // one.
            ctx->platform_pkt = nullptr;
            return 1;
        }
        ctx->platform_pkt = out;
        if (qk_platform_packet_is_large_tcp(out)) {
            QK_VX_LOG(0x10, " %s: Getting a large TCP packet.Invoking vxlan tso", __func__);
            // The software offload cuts here with this iterator, which then
            // stands on the last segment; a frame it cannot cut is dropped.
            if (qk_port_ld(up->offload_fn)(ctx, out, iter) < 0) {
                // The loop continues without a move after this, relying on the removal to leave
                // the iterator on the next frame.
                qk_platform_pkt_t gone = nullptr;
                qk_platform_iter_remove_pkt(iter, &gone);
                if (gone)
                    qk_platform_free_packet(gone);
                qk_l2lisp_count_drop(ctx->src_ltl, QK_VXLAN_DROP_TSO);
                continue;
            }
        } else if (ctx->tag_needed) {
            tag(ctx, out);
        }
        qk_platform_iter_move(iter);
        // Steps over the second part of a split, which already has its outer header and would
        // otherwise be encapsulated again. It still needs its own tag.
        for (uint8_t i = 0; i < added && !qk_platform_iter_is_at_end(iter); i++) {
            if (ctx->tag_needed)
                tag(ctx, qk_platform_iter_get_pkt(iter));
            qk_platform_iter_move(iter);
        }
    }
    // The context's own packet is the list's first frame again.
    ctx->platform_pkt = saved ? qk_platform_pktlist_head(ctx->pkt_list) : nullptr;
    return 0;
}

// The caller must already know the frame is VXLAN, as only lengths are checked here. Go on with
// the returned handle, since a shared frame is replaced by a copy. Null means that copy failed,
// and the original then still belongs to the caller.
qk_platform_pkt_t qk_qwpa_vxlan_decap_one_pkt(qk_packet_context *ctx, qk_platform_pkt_t pkt, uint32_t *vnid,
                                              uint32_t *outer_dip)
{
    QK_VX_LOG(0x40, "%s: mapped length %u. packet length %u.", __func__, qk_platform_packet_mapped_length(pkt),
              qk_platform_packet_length(pkt));
    QK_VX_LOG(0x40, "%s: decap: SrcLtl=%d ActualSrcLtl=%d Dest=%d EncapLtl=%d", __func__, ctx->src_ltl,
              ctx->act_src_ltl, ctx->dest_ltl, ctx->encap_ltl);
    uint32_t l3 = ctx->l3_offset ? ctx->l3_offset : 14;
    // Asks for the outer headers plus an inner Ethernet header, 64 bytes with the default offset,
    // of which the first 50 must be mapped. A shorter frame comes back unchanged with VNID 0 and
    // outer_dip unwritten.
    if (qk_platform_packet_length(pkt) < l3 + 36 + 14 || qk_platform_packet_mapped_length(pkt) < l3 + 36) {
        *vnid = 0;
        return pkt;
    }
    const uint8_t *f = qk_platform_packet_contents(pkt);
    // The VNID starts 32 bytes into the IP header: 20 of IPv4, 8 of UDP and 4 of VXLAN flags and
    // reserved bytes.
    const uint8_t *ip = f + l3;
    *vnid = ((uint32_t)ip[32] << 16) | ((uint32_t)ip[33] << 8) | ip[34];
    memcpy(outer_dip, ip + 16, 4);
    if (QK_LOG_FLAGS(qk_debug_print_qkvxlan_pod) & 0x10) {
        char s[20], d[20];
        QK_VX_LOG(0x10, "%s: segid = %d", __func__, *vnid);
        snprintf_mac_address(s, sizeof(s), f + 6);
        snprintf_mac_address(d, sizeof(d), f);
        QK_VX_LOG(0x10, "%s: Outer SMAC %s Outer DMAC %s", __func__, s, d);
        uint32_t sip;
        memcpy(&sip, ip + 12, 4);
        snprintf_ip_address(s, sizeof(s), sip);
        snprintf_ip_address(d, sizeof(d), *outer_dip);
        QK_VX_LOG(0x10, "%s: Outer SIP %s Outer DIP %s", __func__, s, d);
    }
    // A pre-ingress capture of a segment sees the frame by its VNID.
    if (__atomic_load_n(&qk_fwd.print_preingress_vnid, __ATOMIC_RELAXED) != 0) {
        ctx->encap_id = *vnid | QK_ENCAP_ID_SEGMENT;
        qk_print_preingress_filter(ctx, 1);
    }
    // Other holders of a shared frame must not see its start move, so the header is stripped from
    // a private copy.
    if (!qk_platform_packet_is_writable(pkt)) {
        qk_platform_pkt_t c = qk_platform_copy_packet(pkt, 0);
        if (!c)
            return nullptr;
        qk_platform_free_packet(pkt);
        pkt = c;
    }
    // Push takes bytes off the front here, the reverse of the pull in headroom(), and leaves the
    // frame starting at the inner Ethernet header.
    qk_platform_packet_push(pkt, QK_VXLAN_HDR_LEN);
    return pkt;
}
