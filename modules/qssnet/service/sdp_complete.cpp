// The list stage's completion of a frame encapsulated toward a service
// node: a fresh header for a firewall appliance (kind 3), then the header
// finished in place, or the frame cut into TCP segments, into two layer-2
// service fragments, or (toward a layer-3 node) into two IPv4 fragments,
// every piece on the context's list with a finished header.
#include <cstdio>
#include <cstring>

#include "hostport/qk_uplink_table.h"
#include "pipeline/qk_packet.h"
#include "platform/qk_platform_pkt.h"
#include "platform/qk_platform_pktlist.h"
#include "platform/qk_platform_vmk.h"
#include "qk_csum.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "service/qk_sdp.h"
#include "service/qk_skein.h"

#define TUNE_LOG(level, ...) QK_LOG(qk_debug_print_skeintun, (level), __VA_ARGS__)
#define LTLS(ctx) (int)(ctx)->src_ltl, (int)(ctx)->dest_ltl
#define DIR(ctx) (((ctx)->service_flags & QK_SVC_F_INGRESS) ? 'I' : 'E')

namespace {

constexpr uint32_t LOG_INTERNAL = 0x80;
constexpr uint32_t LOG_FRAGLIMIT = 0x01;
constexpr uint32_t L3_MTU_EXCEEDED = 13;
constexpr uint32_t MAX_SAVED = 128;

qk_vns_sdp_vsn *usable_node(uint32_t i)
{
    if (i >= QK_VNS_SDP_MAX_VSN || !qk_vns_sdp_vsn_table || !qk_vns_sdp_vsn_usable(&qk_vns_sdp_vsn_table->vsn[i]))
        return nullptr;
    return &qk_vns_sdp_vsn_table->vsn[i];
}

void drop(qk_platform_pkt_t pkt)
{
    if (pkt)
        qk_platform_free_packet(pkt);
}

// A frame of a firewall appliance that cannot be encapsulated is counted as
// the node's encapsulation failure.
void count_node_failure(qk_packet_context *ctx)
{
    const uint32_t n = ctx->vns.vsn_index;
    if (!usable_node(n))
        return;
    qk_spin_lock(qk_vns_sdp_stripe(n));
    qk_vns_sdp_vsn_table->vsn[n].stats[(ctx->service_flags & QK_SVC_F_INGRESS) ? 2 : 16]++;
    qk_spin_unlock(qk_vns_sdp_stripe(n));
}

// The outer 802.1Q tag of an encapsulated frame: 4 and its VLAN, or 0.
uint32_t outer_tag(const uint8_t *frame, uint32_t len, uint16_t *vlan)
{
    *vlan = 0;
    if (len >= 16 && frame[12] == 0x81 && frame[13] == 0x00) {
        const uint16_t v = (uint16_t)((frame[14] & 0x0F) << 8 | frame[15]);
        if (v) {
            *vlan = v;
            return 4;
        }
    }
    return 0;
}

uint32_t inner_l2_len(uint8_t kind)
{
    if (kind == 1)
        return 14;
    if (kind >= 2 && kind <= 4)
        return 22;
    return 0;
}

void list_free_all(qk_platform_pktlist_t list)
{
    qk_platform_pkt_t p;
    while ((p = qk_platform_pktlist_dequeue(list, nullptr)) != nullptr)
        qk_platform_free_packet(p);
}

void dump_list(qk_packet_context *ctx)
{
    if (!vns_tun_print_headers || !ctx->pkt_list)
        return;
    for (qk_platform_pkt_t p = qk_platform_pktlist_head(ctx->pkt_list); p; p = qk_platform_pktlist_next(ctx->pkt_list, p))
        vns_packet_hex_dump(qk_platform_packet_contents(p), qk_platform_packet_mapped_length(p));
}

// The first fragment is the packet itself (its header grown by the
// extended block in version 2), the second a new packet with a copy of that
// header and the rest of the inner frame.
int32_t vns_handle_l2frag(qk_packet_context *ctx, qk_platform_pkt_t pkt, qk_skein_encap_params *p, int32_t maxlen,
                          uint32_t tag, uint32_t cur_encap, uint32_t origpktlen)
{
    const uint32_t ver = p->version;
    const uint16_t retrieved = p->flags;
    const int32_t fh = vs_skeinencap_ops.overhead[ver](p->pdu_type, 0, QK_SKEIN_F_L2FRAG);
    const uint32_t frag_encap = (uint32_t)(fh > 0 ? fh : 0) + QK_SKEIN_L2_OUTER + tag;
    const int32_t piece = (int32_t)(((uint32_t)(maxlen - (int32_t)frag_encap) & ~15u)) - 64;
    if (fh <= 0 || maxlen <= (int32_t)frag_encap || piece <= 0 || origpktlen > 2u * (uint32_t)piece) {
        TUNE_LOG(LOG_FRAGLIMIT, "Packet exceeds L2 fragmentation limit, dropping");
        drop(pkt);
        return -1;
    }
    const uint32_t pc = (uint32_t)piece;
    // Fragments of one frame share its sequence number; a version-2 header
    // without the extended block carried none.
    if (ver == 2 && p->seqno == 0)
        p->seqno = __atomic_add_fetch(&vns_encap_seqno, 1u, __ATOMIC_RELAXED);
    if (frag_encap == cur_encap) {
        if (qk_platform_packet_mapped_length(pkt) < qk_platform_packet_length(pkt)) {
            qk_platform_pkt_t c = qk_platform_clone_packet(pkt, qk_platform_packet_length(pkt), 0);
            if (!c) {
                TUNE_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} L2-FRAGMENT pkt-alloc failed\n", LTLS(ctx));
                drop(pkt);
                return -1;
            }
            qk_platform_free_packet(pkt);
            pkt = c;
        }
    } else {
        const uint32_t more = frag_encap - cur_encap;
        if (qk_platform_packet_mapped_length(pkt) < qk_platform_packet_length(pkt) ||
            qk_platform_packet_pull(pkt, more) != 0) {
            qk_platform_pkt_t c = qk_platform_packet_alloc_copy(pkt, more);
            if (!c) {
                TUNE_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} L2-FRAGMENT pkt-alloc failed\n", LTLS(ctx));
                drop(pkt);
                return -1;
            }
            qk_platform_free_packet(pkt);
            pkt = c;
        }
        uint8_t *f = qk_platform_packet_contents(pkt);
        memmove(f, f + more, QK_SKEIN_L2_OUTER + tag);
        p->flags = (uint16_t)(retrieved | QK_SKEIN_F_MOREFRAG);
        p->frag_offset = 0;
        p->payload_len = (uint16_t)pc;
        if (vs_skeinencap_ops.add[ver](f + QK_SKEIN_L2_OUTER + tag, p) < 0) {
            drop(pkt);
            return -1;
        }
        TUNE_LOG(QKDEBUG_DEBUG,
                 "{%05d-->%05d} L2-FRAGMENT adjusted first-frag; encaplen %d, encap_overhead %d, frag_overhead %d\n",
                 LTLS(ctx), (int)cur_encap, (int)cur_encap, (int)frag_encap);
    }
    uint8_t *f = qk_platform_packet_contents(pkt);
    const uint32_t rest = origpktlen - pc;
    qk_platform_pkt_t s = qk_platform_packet_alloc(frag_encap + rest);
    uint8_t *d = s ? qk_platform_packet_contents(s) : nullptr;
    if (!d) {
        TUNE_LOG(QKDEBUG_DEBUG, "%s: ERROR allocating packet.\n", __func__);
        drop(s);
        drop(pkt);
        return -1;
    }
    qk_platform_set_pkt_len(s, frag_encap + rest);
    memcpy(d + QK_SKEIN_L2_OUTER, f + QK_SKEIN_L2_OUTER, frag_encap - QK_SKEIN_L2_OUTER);
    memcpy(d + frag_encap, f + frag_encap + pc, rest);
    qk_platform_copy_packet_meta_data(pkt, s);
    qk_platform_pktlist_enqueue(ctx->pkt_list, s, nullptr);
    p->flags = (uint16_t)(retrieved | QK_SKEIN_F_L2FRAG | QK_SKEIN_F_FINISH);
    p->frag_offset = (uint16_t)pc;
    p->payload_len = (uint16_t)rest;
    p->frame_len = (uint16_t)(frag_encap + rest);
    if (vns_tun_add_l2_encap(d, p) != 0) {
        TUNE_LOG(QKDEBUG_DEBUG, "%s: ERROR adding l2 encap\n", __func__);
        drop(pkt);
        return -1;
    }
    if (vs_skeinencap_ops.add[ver](d + QK_SKEIN_L2_OUTER + tag, p) < 0) {
        drop(pkt);
        return -1;
    }
    TUNE_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} L2-FRAGMENT pkt %p l2-seqno %d offset %d sz %d, encaplen %d more frag %d\n",
             LTLS(ctx), (void *)s, (int)p->seqno, (int)pc, (int)rest, (int)frag_encap, 0);
    qk_platform_set_pkt_len(pkt, frag_encap + pc);
    p->frag_offset = 0;
    p->payload_len = (uint16_t)pc;
    p->frame_len = (uint16_t)(frag_encap + pc);
    p->flags = (uint16_t)(retrieved | QK_SKEIN_F_MOREFRAG | QK_SKEIN_F_FINISH);
    qk_platform_pktlist_add_head(ctx->pkt_list, pkt);
    vs_skeinencap_ops.update[ver](ctx, f, 0, p);
    dump_list(ctx);
    return 0;
}

// The saved outer and service header in front of a segment, which then goes
// on the context's list: 0, or -1 with *seg still to be freed.
int32_t frame_segment(qk_packet_context *ctx, qk_platform_pkt_t *seg, uint32_t l3, uint32_t node_ip,
                      const uint8_t *saved, uint32_t ov, uint32_t tag, qk_skein_encap_params *p, bool first)
{
    const uint32_t seglen = qk_platform_packet_length(*seg);
    const uint32_t outer = l3 ? QK_SKEIN_L3_OUTER : QK_SKEIN_L2_OUTER + tag;
    p->payload_len = (uint16_t)seglen;
    p->frag_offset = 0;
    if (!first)
        p->seqno = __atomic_add_fetch(&vns_encap_seqno, 1u, __ATOMIC_RELAXED);
    if (!l3) {
        if (qk_platform_packet_pull(*seg, ov) != 0) {
            qk_platform_pkt_t c = qk_platform_packet_alloc_copy(*seg, ov);
            if (!c)
                return -1;
            qk_platform_free_packet(*seg);
            *seg = c;
        }
        uint8_t *f = qk_platform_packet_contents(*seg);
        p->frame_len = (uint16_t)qk_platform_packet_length(*seg);
        if (first) {
            memcpy(f, saved, ov);
        } else {
            memcpy(f + outer, saved + outer, ov - outer);
            if (vns_tun_add_l2_encap(f, p) != 0) {
                TUNE_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} TSO L2 encap failed %d\n", LTLS(ctx), 1);
                return -1;
            }
        }
    } else {
        const uint32_t rc = qk_vns_sdp_ops.l3_encap(qk_vns_sdp_l3_appid, seg, QK_VNS_SDP_L3_PORT, node_ip, ctx,
                                                   ov - QK_SKEIN_L3_OUTER, 0);
        if (!*seg || (rc != 0 && rc != L3_MTU_EXCEEDED)) {
            TUNE_LOG(QKDEBUG_DEBUG, first ? "{%05d-->%05d} TSO L3 encap update failed %d\n"
                                          : "{%05d-->%05d} TSO L3 encap failed %d\n",
                     LTLS(ctx), (int)rc);
            return -1;
        }
        uint8_t *f = qk_platform_packet_contents(*seg);
        memcpy(f + QK_SKEIN_L3_OUTER, saved + QK_SKEIN_L3_OUTER, ov - QK_SKEIN_L3_OUTER);
        p->frame_len = (uint16_t)qk_platform_packet_length(*seg);
    }
    uint8_t *f = qk_platform_packet_contents(*seg);
    if (first) {
        p->flags |= QK_SKEIN_F_FINISH;
        vs_skeinencap_ops.update[p->version](ctx, f, l3, p);
    } else {
        p->flags = (uint16_t)((p->flags & ~QK_SKEIN_F_NEW) | QK_SKEIN_F_FINISH);
        if (vs_skeinencap_ops.add[p->version](f + outer, p) < 0)
            return -1;
    }
    qk_platform_pktlist_enqueue(ctx->pkt_list, *seg, nullptr);
    *seg = nullptr;
    return 0;
}

}  // namespace

qk_platform_pkt_t vns_tun_downsize_pkt(qk_platform_pkt_t pkt, uint32_t n)
{
    if (!pkt || n > qk_platform_packet_length(pkt) || qk_platform_packet_push(pkt, n) != 0)
        return nullptr;
    return pkt;
}

void vns_tun_fix_ipudp_len(qk_packet_context *, qk_platform_pkt_t pkt, uint32_t total)
{
    uint8_t *f = pkt ? qk_platform_packet_contents(pkt) : nullptr;
    if (!f || qk_platform_packet_mapped_length(pkt) < QK_SKEIN_L3_OUTER)
        return;
    f[16] = (uint8_t)(total >> 8);
    f[17] = (uint8_t)total;
    const uint32_t udp = total - 20;
    f[38] = (uint8_t)(udp >> 8);
    f[39] = (uint8_t)udp;
    const uint32_t ihl = (uint32_t)(f[14] & 0x0F) * 4;
    if (ihl < 20 || 14 + ihl > qk_platform_packet_mapped_length(pkt))
        return;
    qk_csum_ip4_set(f + 14);
}

void vns_packet_hex_dump(const uint8_t *bytes, uint32_t len)
{
    if (!bytes)
        return;
    if (len > 256)
        len = 256;
    for (uint32_t at = 0; at < len; at += 32) {
        char line[32 * 2 + 16 + 1] = {};
        uint32_t k = 0;
        for (uint32_t i = at; i < len && i < at + 32; i++) {
            k += (uint32_t)snprintf(line + k, sizeof line - k, "%02x", bytes[i]);
            if ((i - at) & 1)
                line[k++] = ' ';
        }
        TUNE_LOG(QKDEBUG_DEBUG, "%04x:%s\n", (int)at, line);
    }
    TUNE_LOG(QKDEBUG_DEBUG, "\n");
}

int32_t vns_tun_encap_list(qk_packet_context *ctx, qk_platform_pkt_t *pkt, uint32_t pdu_type)
{
    if (!pkt || !*pkt) {
        TUNE_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} ENCAP Bad pkt\n", LTLS(ctx));
        return -1;
    }
    qk_vns_sdp_vsn *n = usable_node(ctx->vns.vsn_index);
    const uint8_t ver = n ? (uint8_t)(__atomic_load_n(&n->version, __ATOMIC_RELAXED) & 7) : 0;
    if (!n || ver == 0 || ver > 2) {
        TUNE_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} ENCAP (%c) vsn does not exist\n", LTLS(ctx), DIR(ctx));
        drop(*pkt);
        *pkt = nullptr;
        return -1;
    }
    // A layer-3 node has no place for a header built here.
    if (__atomic_load_n(&n->flags, __ATOMIC_ACQUIRE) & QK_VSN_L3_MODE) {
        TUNE_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} ENCAP (%c) L3 firewall appliance not supported\n", LTLS(ctx),
                 DIR(ctx));
        count_node_failure(ctx);
        drop(*pkt);
        *pkt = nullptr;
        return -1;
    }
    const int32_t hl = vs_skeinencap_ops.overhead[ver](pdu_type, 0, 0);
    if (hl <= 0) {
        drop(*pkt);
        *pkt = nullptr;
        return -1;
    }
    const uint32_t overhead = QK_SKEIN_L2_OUTER + (uint32_t)hl;
    const uint32_t len = qk_platform_packet_length(*pkt);
    qk_skein_encap_params p{};
    p.pdu_type = (uint8_t)pdu_type;
    p.overhead = (uint8_t)overhead;
    memcpy(p.src_mac, ctx->sa, 6);
    p.flags = QK_SKEIN_F_SRCMAC;
    p.version = ver;
    p.seqno = __atomic_add_fetch(&vns_encap_seqno, 1u, __ATOMIC_RELAXED);
    p.payload_len = (uint16_t)len;
    p.src_ltl = ctx->src_ltl;
    p.dst_ltl = ctx->dest_ltl;
    p.vsn_index = ctx->vns.vsn_index;
    if (qk_platform_packet_mapped_length(*pkt) < len || qk_platform_packet_pull(*pkt, overhead) != 0) {
        qk_platform_pkt_t c = qk_platform_clone_packet(*pkt, len, 128);
        if (!c) {
            TUNE_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} ENCAP (%c) Failed to allocate new packet len %d\n", LTLS(ctx),
                     DIR(ctx), (int)len);
            drop(*pkt);
            *pkt = nullptr;
            return -1;
        }
        if (qk_platform_packet_pull(c, overhead) != 0) {
            TUNE_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} ENCAP (%c) Failed to pull new packet\n", LTLS(ctx), DIR(ctx));
            drop(c);
            drop(*pkt);
            *pkt = nullptr;
            return -1;
        }
        drop(*pkt);
        *pkt = c;
    }
    TUNE_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} ENCAP ovrhd %d, maxplsz %d, origpktlen %d, pktmappedlen %d seqno %d\n",
             LTLS(ctx), (int)overhead, (int)(qk_platform_get_default_mtu() - overhead + 14), (int)len,
             (int)qk_platform_packet_mapped_length(*pkt), (int)p.seqno);
    p.frame_len = (uint16_t)qk_platform_packet_length(*pkt);
    uint8_t *frame = qk_platform_packet_contents(*pkt);
    if (!frame || vns_tun_add_l2_encap(frame, &p) != 0) {
        TUNE_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} ENCAP (%c) ERROR adding l2 encap\n", LTLS(ctx), DIR(ctx));
        drop(*pkt);
        *pkt = nullptr;
        return -1;
    }
    p.flags = QK_SKEIN_F_NEW;
    p.profile_id = ctx->vns.profile_id;
    p.svcpath_id = (uint16_t)(ctx->vns.path_index << 4 | (ctx->vns.position & 0xF));
    p.pdu_data = ctx;
    p.ctx = ctx;
    if (vs_skeinencap_ops.add[ver](frame + QK_SKEIN_L2_OUTER, &p) < 0) {
        drop(*pkt);
        *pkt = nullptr;
        return -1;
    }
    return 0;
}

int32_t vns_handle_tso(qk_packet_context *ctx, qk_platform_pkt_t pkt, uint32_t l3, uint32_t node_ip, int32_t maxlen,
                       qk_skein_encap_params *p)
{
    const uint32_t ov = p->overhead;
    uint16_t vlan = 0;
    const uint32_t tag = l3 ? 0 : outer_tag(qk_platform_packet_contents(pkt), qk_platform_packet_length(pkt), &vlan);
    uint8_t saved[MAX_SAVED];
    if (ov > MAX_SAVED || qk_platform_copy_unmapped(saved, ov, 0, pkt) != 0 || !vns_tun_downsize_pkt(pkt, ov)) {
        TUNE_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} TSO downsize failed\n", LTLS(ctx));
        drop(pkt);
        return -1;
    }
    const int32_t inner_max = maxlen - (int32_t)ov;
    TUNE_LOG(QKDEBUG_DEBUG, "%s: max inner packet len %d\n", __func__, (int)inner_max);
    // The segments' list lives on the stack (a list from the host would
    // have to be given back).
    alignas(16) uint8_t slot_mem[QK_PLATFORM_MAX_PKTLIST_SIZE];
    qk_platform_pktlist_t segs = reinterpret_cast<qk_platform_pktlist_t>(slot_mem);
    qk_platform_pktlist_clear(segs);
    qk_platform_pkt_t slot = pkt;
    const int32_t made = inner_max > 0 ? qk_vns_sdp_ops.sw_tso(ctx, &slot, segs, (uint16_t)inner_l2_len(ctx->vns.inner_encap),
                                                               (uint32_t)inner_max)
                                       : -1;
    if (made < 0) {
        TUNE_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} TSO split failed\n", LTLS(ctx));
        drop(slot);
        list_free_all(segs);
        return -1;
    }
    if (made > 0) {
        TUNE_LOG(QKDEBUG_DEBUG, "%s: TSO %d segments\n", __func__, (int)made);
        QK_PLATFORM_ASSERT(slot == nullptr);
        slot = qk_platform_pktlist_dequeue(segs, nullptr);
    }
    p->vlan = vlan;
    bool first = true;
    int32_t rc = 0;
    while (slot) {
        rc = frame_segment(ctx, &slot, l3, node_ip, saved, ov, tag, p, first);
        if (rc != 0) {
            drop(slot);
            break;
        }
        first = false;
        slot = qk_platform_pktlist_dequeue(segs, nullptr);
    }
    list_free_all(segs);
    return rc == 0 ? 0 : -1;
}

uint8_t vns_get_encappkt_pdutype(qk_platform_pkt_t pkt, uint32_t l3, uint32_t *tag, uint16_t *vlan, uint32_t *at)
{
    *tag = 0;
    *vlan = 0;
    *at = 0;
    const uint8_t *frame = pkt ? qk_platform_packet_contents(pkt) : nullptr;
    if (!frame) {
        TUNE_LOG(LOG_INTERNAL, "SDPTUN_INTERNAL_ERR %s: return NILL. pkt = %p", __func__, (void *)pkt);
        return 0xFF;
    }
    const uint32_t mapped = qk_platform_packet_mapped_length(pkt);
    *tag = outer_tag(frame, mapped, vlan);
    *at = *tag + (l3 ? QK_SKEIN_L3_OUTER : QK_SKEIN_L2_OUTER);
    if (mapped < *at + 8)
        return 0xFF;
    // The unfinished header is in host word order; the version is in the
    // first word, the PDU type in the first (version 1) or second word.
    uint32_t w0, w1;
    memcpy(&w0, frame + *at, 4);
    memcpy(&w1, frame + *at + 4, 4);
    switch ((w0 >> 24) & 7) {
    case 1:
        return (uint8_t)(w0 >> 16);
    case 2:
        return (uint8_t)((w1 >> 24) & 0x3F);
    default:
        return 0xFF;
    }
}

int32_t vns_tun_encap_complete(qk_packet_context *ctx, qk_platform_pkt_t pkt)
{
    qk_vns_sdp_vsn *n = usable_node(ctx->vns.vsn_index);
    if (!n || !pkt || !ctx->pkt_list) {
        TUNE_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} ENCAP-LIST (%c) vsn does not exist\n", LTLS(ctx), DIR(ctx));
        drop(pkt);
        return -1;
    }
    const bool l3 = __atomic_load_n(&n->flags, __ATOMIC_ACQUIRE) & QK_VSN_L3_MODE;
    const uint32_t outer = l3 ? QK_SKEIN_L3_OUTER : QK_SKEIN_L2_OUTER;
    uint8_t *frame = qk_platform_packet_contents(pkt);
    const uint32_t len = qk_platform_packet_length(pkt);
    uint16_t vlan = 0;
    uint32_t tag = 0, at = 0;
    const uint8_t ver = (uint8_t)(__atomic_load_n(&n->version, __ATOMIC_RELAXED) & 7);
    qk_skein_encap_params p{};
    p.src_ltl = ctx->src_ltl;
    p.dst_ltl = ctx->dest_ltl;
    if (vns_get_encappkt_pdutype(pkt, l3, &tag, &vlan, &at) == 0xFF && !frame) {
        drop(pkt);
        return -1;
    }
    if (ver == 0 || ver > 2 || qk_platform_packet_mapped_length(pkt) < at + QK_SKEIN_V1_BASE ||
        vs_skeinencap_ops.retrieve[ver](frame + at, &p) != 0) {
        TUNE_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} ENCAP-LIST (%c) retrieve preskeinencap failed\n", LTLS(ctx), DIR(ctx));
        drop(pkt);
        return -1;
    }
    if (n->type == 3) {
        p.flags |= QK_SKEIN_F_SRCMAC;
        memcpy(p.src_mac, ctx->sa, 6);
    }
    const int32_t hl = vs_skeinencap_ops.overhead[ver](p.pdu_type, 0, 0);
    if (hl <= 0) {
        drop(pkt);
        return -1;
    }
    p.overhead = (uint8_t)(outer + (uint32_t)hl + tag);
    p.profile_id = ctx->vns.profile_id;
    p.vsn_index = ctx->vns.vsn_index;
    p.pdu_data = ctx;
    p.ctx = ctx;
    int32_t maxlen;
    if (!l3) {
        uint32_t mtu = vns_tun_port_mtu(ctx->dest_ltl, ctx->vns.vsn_index);
        if (n->mtu && n->mtu < mtu)
            mtu = n->mtu;
        maxlen = (int32_t)mtu + 14 + (int32_t)tag;
        if (ctx->seg)
            maxlen -= 50;
    } else {
        maxlen = (int32_t)ctx->l3.mtu + 14 + (int32_t)tag;
    }
    if (ctx->vns.opt_len) {
        TUNE_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} ENCAP-LIST reduce maxpktlen %d by opt_len %d\n", LTLS(ctx),
                 (int)maxlen, (int)ctx->vns.opt_len);
        maxlen -= (int32_t)ctx->vns.opt_len * 4;
    }
    if (ctx->service_flags & QK_SVC_F_TSO)
        return vns_handle_tso(ctx, pkt, l3, n->ip, maxlen, &p);
    const uint32_t ovrhd = p.overhead;
    if (len < ovrhd) {
        drop(pkt);
        return -1;
    }
    const uint32_t origpktlen = len - ovrhd;
    TUNE_LOG(QKDEBUG_DEBUG,
             "{%05d-->%05d} ENCAP-LIST maxpktlen %d, ovrhd %d, maxplsz %d, origpktlen %d pdu_type %d sp_id %d flags %#x\n",
             LTLS(ctx), (int)maxlen, (int)ovrhd, (int)(maxlen - (int32_t)ovrhd), (int)origpktlen, (int)p.pdu_type,
             (int)p.svcpath_id, (unsigned)p.flags);
    if ((int32_t)len <= maxlen) {
        p.payload_len = (uint16_t)origpktlen;
        p.frag_offset = 0;
        p.flags = QK_SKEIN_F_FINISH;
        p.vlan = vlan;
        p.frame_len = (uint16_t)len;
        qk_platform_pktlist_add_head(ctx->pkt_list, pkt);
        vs_skeinencap_ops.update[ver](ctx, frame, l3, &p);
        if (vns_tun_print_headers)
            vns_packet_hex_dump(frame, qk_platform_packet_mapped_length(pkt));
        return 0;
    }
    p.vlan = vlan;
    if (l3) {
        if (n->l3_frag_check == 0) {
            drop(pkt);
            return 0;
        }
        // The inner IPv4 header behind the inner frame's layer-2 header.
        uint32_t inner_l3 = ovrhd + 14;
        if (len >= ovrhd + 14 && frame[ovrhd + 12] == 0x81 && frame[ovrhd + 13] == 0x00)
            inner_l3 += 4;
        qk_platform_pkt_t second = nullptr;
        uint32_t second_len = 0;
        if (qk_vns_sdp_ops.ip_prefrag(ctx, &pkt, (uint32_t)maxlen, &second, &second_len, inner_l3) != 0) {
            drop(pkt);
            return -1;
        }
        vns_tun_fix_ipudp_len(ctx, second, second_len - 14);
        const uint32_t first_len = qk_platform_packet_length(pkt);
        vns_tun_fix_ipudp_len(ctx, pkt, first_len - 14);
        p.payload_len = (uint16_t)first_len;
        p.frag_offset = 0;
        p.flags = QK_SKEIN_F_FINISH;
        qk_platform_pktlist_enqueue(ctx->pkt_list, second, nullptr);
        qk_platform_pktlist_add_head(ctx->pkt_list, pkt);
        p.frame_len = (uint16_t)first_len;
        vs_skeinencap_ops.update[ver](ctx, qk_platform_packet_contents(pkt), l3, &p);
        p.frame_len = (uint16_t)second_len;
        vs_skeinencap_ops.update[ver](ctx, qk_platform_packet_contents(second), l3, &p);
        dump_list(ctx);
        return 0;
    }
    return vns_handle_l2frag(ctx, pkt, &p, maxlen, tag, ovrhd, origpktlen);
}
