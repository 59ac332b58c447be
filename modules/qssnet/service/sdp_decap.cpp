// Frames back from service nodes: the outer header, the version probe
// reply and the negotiated version, the version-1 and version-2 parses of a
// response or ping answer into the packet context, and the strip that hands
// the inner frame on. A frame counts as a node's only when it comes from
// the node's MAC (or second MAC) in its domain, or from its IPv4 address.
#include <arpa/inet.h>

#include <cstring>

#include "bridge/qk_bd.h"
#include "ltl/qk_pixmtable.h"
#include "pipeline/qk_hdr.h"
#include "pipeline/qk_packet_attach.h"
#include "pipeline/qk_packet.h"
#include "pipeline/qk_port_stage_inline.h"
#include "platform/qk_platform_pkt.h"
#include "porttable/qk_port_entry.h"
#include "porttable/qk_porttable.h"
#include "qk_log.h"
#include "qk_mactext.h"
#include "qkdebug_flags.h"
#include "service/qk_sdp.h"
#include "service/qk_skein.h"

#define TUN_LOG(level, ...) QK_LOG(qk_debug_print_skeintun, (level), __VA_ARGS__)
#define TUN1_LOG(level, ...) QK_LOG(qk_debug_print_skeintunv1, (level), __VA_ARGS__)
#define TUN2_LOG(level, ...) QK_LOG(qk_debug_print_skeintunv2, (level), __VA_ARGS__)
#define LTLS(ctx) (int)(ctx)->src_ltl, (int)(ctx)->dest_ltl

namespace {

constexpr uint64_t bit(uint32_t n)
{
    return 1ull << n;
}
constexpr uint64_t STAGES_V1_EGRESS = bit(12) | bit(23) | bit(26) | bit(40);
constexpr uint64_t STAGES_V2_EGRESS = bit(23) | bit(26) | bit(40);
constexpr uint64_t STAGES_LIST = bit(3) | bit(40);

uint32_t be32(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return ntohl(v);
}

qk_vns_sdp_vsn *node_at(uint32_t i)
{
    return &qk_vns_sdp_vsn_table->vsn[i];
}

bool l3_arrival(const qk_packet_context *ctx)
{
    return ctx->rx_type == QK_RX_IPV4;
}

// The node a layer-2 frame comes from: its resolved MAC or known second MAC
// in its own domain; 0 when none.
uint32_t l2_sender(const uint8_t *sa, uint32_t bd)
{
    for (uint32_t i = 1; i < QK_VNS_SDP_MAX_VSN; i++) {
        const qk_vns_sdp_vsn *v = node_at(i);
        const uint32_t f = __atomic_load_n(&v->flags, __ATOMIC_ACQUIRE);
        if (!(f & QK_VSN_CONFIGURED) || (f & QK_VSN_L3_MODE) || v->bd != bd)
            continue;
        const uint8_t mf = qk_vns_sdp_mac_flags(v);
        if (((mf & QK_VSN_MAC_RESOLVED) && qk_vns_sdp_mac_equal(v->mac, sa)) ||
            ((mf & QK_VSN_MAC2_KNOWN) && qk_vns_sdp_mac_equal(v->mac2, sa)))
            return i;
    }
    return 0;
}

// The port entry of a decoded local LTL, or null outside the table.
qk_port_entry_t *port_of(uint32_t ltl)
{
    return (ltl != 0 && ltl <= QK_PORT_LTL_MAX) ? qk_get_ltl_port_entry_valid(ltl) : nullptr;
}

// A decoded global LTL as a local one: all ones outside the port table.
uint32_t local_ltl(uint32_t g)
{
    const uint32_t l = g > 17 ? qk_gltl_to_lltl(g) : g;
    return l <= QK_PORT_LTL_MAX ? l : 0xFFFFFFFFu;
}

// The service at the context's position: 0 with its usable node, -1. The
// service stages' own selection reads the frame's addresses, which here are
// still the outer header's.
int32_t current_service(qk_packet_context *ctx)
{
    const uint32_t p = ctx->vns.path_index;
    if (p == 0 || p >= QK_VNS_SDP_MAX_SVCPATH || !qk_vns_sdp_svcpath_table || !qk_vns_sdp_svcpath_table[p].valid)
        return -1;
    const qk_vns_sdp_svcpath *sp = &qk_vns_sdp_svcpath_table[p];
    const uint32_t pos = ctx->vns.position;
    if (pos >= sp->no_of_svc || pos >= QK_VNS_SDP_MAX_SVC)
        return -1;
    const uint32_t n = sp->svc[pos].node;
    if (n == 0 || n >= QK_VNS_SDP_MAX_VSN || !qk_vns_sdp_vsn_usable(node_at(n)))
        return -1;
    ctx->vns.vsn_index = (uint16_t)n;
    ctx->vns.profile_id = (uint16_t)sp->svc[pos].prof_id;
    return 0;
}

void ping_from(uint8_t *hdr, uint32_t first, qk_vns_sdp_ping_rec *r)
{
    const uint32_t a = be32(hdr + 4 * first), c = be32(hdr + 4 * (first + 2));
    r->node = (uint16_t)(a >> 16);
    r->filler_size = (uint16_t)a;
    r->seq = be32(hdr + 4 * (first + 1));
    r->bd = (uint16_t)(c >> 16);
    r->cmd_id = (uint16_t)c;
    r->ip = htonl(be32(hdr + 4 * (first + 3)));
    r->send_time_us = be32(hdr + 4 * (first + 4));
    r->reserved20 = be32(hdr + 4 * (first + 5));
    TUN_LOG(QKDEBUG_DEBUG, "SKEIN-PING DECAP sz %d flags %x seqnum %d cmdID %d bd %d ip %x ts %lu\n",
            (int)r->filler_size, (unsigned)r->node, (int)r->seq, (int)r->cmd_id, (int)r->bd, r->ip,
            (unsigned long)r->send_time_us);
}

void ingress_sets(qk_packet_context *ctx)
{
    ctx->flags |= QK_PKT_FLAG_SKIP_INGRESS_SPAN;
    ctx->lisp.flags &= ~0x80u;
    ctx->dest_ltl = 0;
    ctx->stage_mask = QK_CTX_DEFAULT_STAGE_MASK;
}

void set_location(qk_packet_context *ctx, uint32_t vlan, uint32_t seg)
{
    ctx->vlan = (uint16_t)vlan;
    ctx->seg = seg;
    ctx->bd = (uint16_t)(seg ? qk_segid_to_hwbd(seg) : qk_vlan_to_hwbd(vlan));
}

// The outer layer-2 header of a frame from a node: 0, or -1. A frame to
// another MAC than the service port's is only logged.
int32_t vns_tun_snap_decap(qk_packet_context *ctx, const uint8_t *frame, uint32_t len)
{
    bool ok = len >= QK_SKEIN_L2_OUTER;
    uint8_t own[6];
    uint32_t own_len = 6;
    if (ok && qk_get_port_mac_addr(QK_VNS_SDP_INTERNAL_LTL, own, &own_len) != 0) {
        TUN_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} Get mac failed for ltl %d\n", LTLS(ctx),
                (int)QK_VNS_SDP_INTERNAL_LTL);
        ok = false;
    } else if (ok && memcmp(frame, own, 6) != 0) {
        TUN_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} DECAP DMAC is !Skein MAC %s; ltl %d Skein MAC %s\n", LTLS(ctx),
                qk_mac_str(frame).s, (int)QK_VNS_SDP_INTERNAL_LTL, qk_mac_str(own).s);
    }
    if (ok) {
        const uint32_t lf = (uint32_t)frame[12] << 8 | frame[13];
        const uint32_t pid = (uint32_t)frame[20] << 8 | frame[21];
        if (!(lf == 0x8870 || lf <= 1500) || frame[14] != 0xAA || frame[15] != 0xAA || frame[16] != 0x03) {
            ok = false;
        } else if (pid != QK_SKEIN_SNAP_PID) {
            TUN_LOG(QKDEBUG_DEBUG,
                    "{%05d-->%05d} Received non QK_INBAND_ETHERTYPE snap encapped packet with snap_type %x\n",
                    LTLS(ctx), pid);
            ok = false;
        }
    }
    if (!ok) {
        TUN_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} DECAP SNAP-Decap failed\n", LTLS(ctx));
        return -1;
    }
    return 0;
}

// The version-1 response block (words 5-12) into the context.
int32_t vns_tun_decap_response_pdu(qk_packet_context *ctx, uint32_t *wd, uint32_t L)
{
    vns_svc_state *st = ctx->vns.state;
    if (st) {
        st->flow_id = wd[12];
        st->resp_action = (uint8_t)(wd[5] >> 16);
    }
    const uint32_t node = (wd[9] >> 16) ? (wd[9] >> 16) : ctx->vns.vsn_index;
    if (node > 255) {
        TUN1_LOG(QKDEBUG_DEBUG, "%s: invalid vsn id %d\n", __func__, (int)node);
        ctx->vns.vsn_index = 0;
        return (int32_t)L;
    }
    ctx->vns.vsn_index = (uint16_t)node;
    const uint32_t opts = wd[6];
    if (opts)
        TUN1_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} DECAP options %08x\n", LTLS(ctx), opts);
    const uint32_t v = wd[5] & 0xFFFF;
    uint32_t sf = ctx->service_flags & ~(QK_SVC_F_INGRESS | QK_SVC_F_EGRESS);
    sf |= (wd[5] >> 28) == 0 ? QK_SVC_F_INGRESS : QK_SVC_F_EGRESS;
    if (v & 0x01)
        sf |= QK_SVC_F_LOCAL;
    if (v & 0x02)
        sf |= QK_SVC_F_V20;
    if (v & 0x04)
        sf |= QK_SVC_F_INJECT_REV;
    if (v & 0x20) {
        sf |= QK_SVC_F_IPFRAG_SZ;
        if (st)
            st->ipfrag_pktsz = (uint16_t)opts;
    }
    if (v & 0x40) {
        sf |= QK_SVC_F_WSCALE;
        if (st) {
            st->wscale[0] = (uint8_t)(opts >> 16);
            st->wscale[1] = (uint8_t)(opts >> 24);
        }
    }
    if (v & 0x80)
        sf |= QK_SVC_F_NOCACHE;
    // The decoded ports must be ports of the table.
    uint32_t src = local_ltl(wd[7]);
    const uint32_t dst = wd[8] == QK_VNS_SDP_INTERNAL_LTL ? QK_VNS_SDP_INTERNAL_LTL : local_ltl(wd[8]);
    if (src == 0xFFFFFFFFu || dst == 0xFFFFFFFFu) {
        TUN1_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} DECAP LTL outside the table 0x%x 0x%x\n", LTLS(ctx), wd[7], wd[8]);
        return -1;
    }
    ctx->service_flags = sf;
    ctx->flags &= ~QK_PKT_FLAG_SUBGRP_CHECK;
    ctx->orig_src_ltl = 0;
    uint32_t pc = 0;
    if (src >= 18 && qk_get_port_pc_ltl(src, &pc) == 0 && pc >= 1040 && pc <= 1047) {
        ctx->orig_src_ltl = src;
        TUN1_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} DECAP PC-LTL orig_src_ltl %05d\n", LTLS(ctx), (int)src);
        src = pc;
    }
    ctx->src_ltl = src;
    ctx->dest_ltl = dst;
    bool ingress = sf & QK_SVC_F_INGRESS;
    qk_port_entry_t *port = port_of(ingress ? src : dst);
    if (sf & QK_SVC_F_INJECT_REV) {
        ctx->service_flags &= ~(QK_SVC_F_INGRESS | QK_SVC_F_EGRESS);
        ctx->service_flags |= ingress ? QK_SVC_F_EGRESS : QK_SVC_F_INGRESS;
        TUN1_LOG(QKDEBUG_DEBUG, ingress ? "{%05d-->%05d} DECAP inject reverse direction (E)\n"
                                        : "{%05d-->%05d} DECAP inject reverse direction (I)\n",
                 LTLS(ctx));
        ingress = !ingress;
    }
    uint32_t port_seg = 0;
    ctx->vns.path_index = 0;
    if (port) {
        const uint16_t p = qk_port_ld(port->vns_pp_word);
        ctx->vns.path_index = p < QK_VNS_SDP_MAX_SVCPATH ? p : 0;
        if (ctx->vns.path_index && qk_vns_sdp_svcpath_table)
            ctx->vns.update_ver = qk_vns_sdp_svcpath_table[ctx->vns.path_index].update_ver;
        port_seg = qk_port_ld(port->seg_id);
    }
    ctx->vns.no_of_svc = 1;
    if (current_service(ctx) != 0) {
        TUN1_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} DECAP invalid vsn id\n", LTLS(ctx));
        return (int32_t)L;
    }
    ctx->dest_ltl = 0;
    if (ingress) {
        ingress_sets(ctx);
    } else {
        ctx->stage_mask = STAGES_V1_EGRESS;
    }
    ctx->mid_stage_mask = 0;
    ctx->list_stage_mask = STAGES_LIST;
    const uint32_t vlan = wd[9] & 0xFFFF;
    if (port_seg == 0 && vlan >= 1 && vlan <= 4095) {
        set_location(ctx, vlan, 0);
    } else if (port_seg != 0 && vlan >= 4096) {
        set_location(ctx, 0, port_seg);
    } else if (!(vlan == 0 && port_seg == 0)) {
        TUN1_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} DECAP Error - port-config has changed\n", LTLS(ctx));
        return (int32_t)L;
    }
    TUN1_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} DECAP RESP-PDU - |fl 0x%x plsz %d ofst %d seq %d id 0x%x|0x%x 0x%x|\n",
             LTLS(ctx), ctx->service_flags, (int)(wd[3] >> 16), (int)(wd[3] & 0xFFFF), (int)wd[2], wd[1], wd[5],
             wd[6]);
    if ((wd[3] & 0xFFFF) || (wd[0] & 1)) {
        ctx->service_flags |= QK_SVC_F_FRAG;
        if (st) {
            st->frag_offset = (uint16_t)wd[3];
            st->frag_len = (uint16_t)(wd[3] >> 16);
            st->frag_seq = wd[2];
        }
    }
    return (int32_t)L;
}

}  // namespace

void vs_update_vsn_version(uint32_t node, uint8_t peer_bitmap)
{
    if (node == 0 || node >= QK_VNS_SDP_MAX_VSN || !qk_vns_sdp_vsn_table)
        return;
    qk_vns_sdp_vsn *v = node_at(node);
    qk_spin_lock(qk_vns_sdp_stripe(node));
    __atomic_store_n(&v->version_bitmap, peer_bitmap, __ATOMIC_RELAXED);
    uint32_t common = (uint32_t)(peer_bitmap & qk_vns_sdp_control.local_version_bitmap) >> 1;
    uint32_t ver = 0;
    while (common) {
        common >>= 1;
        ver++;
    }
    ver &= 7;
    __atomic_store_n(&v->version, (uint8_t)((v->version & ~7u) | ver), __ATOMIC_RELAXED);
    if (ver == 0)
        __atomic_fetch_or(&v->flags, QK_VSN_NO_COMMON_VER, __ATOMIC_RELEASE);
    else
        __atomic_fetch_and(&v->flags, ~QK_VSN_NO_COMMON_VER, __ATOMIC_RELEASE);
    qk_spin_unlock(qk_vns_sdp_stripe(node));
    TUN_LOG(QKDEBUG_DEBUG, "%s: Ver Update: primary-ver %d ver-bmap 0x%x vsn %d\n", __func__, (int)ver,
            (unsigned)peer_bitmap, (int)node);
}

int32_t vs1_decap_skeinencap(qk_packet_context *ctx, uint32_t avail, uint8_t *hdr, uint8_t *pdu_type,
                             qk_vns_sdp_ping_rec *ping)
{
    if (avail < QK_SKEIN_V1_BASE) {
        TUN1_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} DECAP Bad size %d min %d\n", LTLS(ctx), (int)avail,
                 (int)QK_SKEIN_V1_BASE);
        return -1;
    }
    const uint8_t t = hdr[1];
    *pdu_type = t;
    const uint32_t L = QK_SKEIN_V1_BASE + vs1_block_size(t) + hdr[18];
    if (avail < L || (L & 3)) {
        TUN1_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} DECAP Bad size %d min %d\n", LTLS(ctx), (int)avail, (int)L);
        return -1;
    }
    uint32_t wd[(QK_SKEIN_V1_BASE + 32 + 255 + 3) / 4];
    for (uint32_t i = 0; i < L / 4; i++)
        wd[i] = be32(hdr + 4 * i);
    const uint16_t got = (uint16_t)(wd[4] >> 16);
    wd[4] &= 0x0000FFFFu;
    const uint16_t crc = vns_tun_crc16_words(wd, L / 4);
    if (crc != got) {
        TUN1_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} DECAP Bad CRC 0x%x, computed 0x%x\n", LTLS(ctx), got, crc);
        return -1;
    }
    ctx->service_flags |= QK_SVC_F_DECAP;
    if (t == QK_SKEIN_PDU_NODEST || t == QK_SKEIN_PDU_NOTIFY) {
        ctx->dest_ltl = 0;
        return (int32_t)L;
    }
    if (t == QK_SKEIN_PDU_PING_RESP) {
        ping_from(hdr, 5, ping);
        ctx->dest_ltl = 0;
        return (int32_t)L;
    }
    if (t != QK_SKEIN_PDU_RESPONSE)
        return (int32_t)L;
    return vns_tun_decap_response_pdu(ctx, wd, L);
}

namespace {

// The service path and position of a version 2 header's first word (none
// for path 0): 0, or -1 for a path or position that is not there.
int32_t v2_service_path(qk_packet_context *ctx, uint32_t w0)
{
    const uint32_t path = (w0 >> 4) & 0xFFF, pos = w0 & 0xF;
    if (path > 511) {
        TUN2_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} DECAP PATH-ID %d\n", LTLS(ctx), (int)path);
        ctx->vns.path_index = 0;
        return -1;
    }
    if (path) {
        const qk_vns_sdp_svcpath *sp = qk_vns_sdp_svcpath_table ? &qk_vns_sdp_svcpath_table[path] : nullptr;
        if (!sp || !sp->valid) {
            TUN2_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} DECAP PATH %d deleted\n", LTLS(ctx), (int)path);
            ctx->vns.path_index = 0;
            return -1;
        }
        if (pos >= sp->no_of_svc || pos >= QK_VNS_SDP_MAX_SVC) {
            TUN2_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} DECAP PATH-INDEX %d\n", LTLS(ctx), (int)pos);
            ctx->vns.position = 0;
            return -1;
        }
        ctx->vns.path_index = (uint16_t)path;
        ctx->vns.position = (uint8_t)pos;
        ctx->vns.update_ver = sp->update_ver;
        ctx->vns.no_of_svc = sp->no_of_svc;
        ctx->vns.vsn_index = sp->svc[pos].node;
    }
    return 0;
}

// A response's fragment extension (flag bit 30): 0 and its length in *ext,
// or -1 when the header is too short for it.
int32_t v2_frag_ext(qk_packet_context *ctx, const uint8_t *hdr, uint32_t hl, uint32_t w1, uint32_t *ext)
{
    vns_svc_state *st = ctx->vns.state;
    if (w1 & bit(30)) {
        if (hl < 12 + QK_SKEIN_V2_EXT)
            return -1;
        const uint32_t w3 = be32(hdr + 12), w4 = be32(hdr + 16);
        ctx->service_flags |= QK_SVC_F_FRAG;
        TUN2_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} DECAP L2FRAG-PDU - |fl 0x%x fraglen %d fragofst %d fragseq %d\n",
                 LTLS(ctx), ctx->service_flags, (int)(w3 & 0xFFFF), (int)(((w3 >> 16) & 0xFFF) * 16), (int)w4);
        const uint32_t off = ((w3 >> 16) & 0xFFF) * 16;
        if (off)
            ctx->service_flags |= QK_SVC_F_NONFIRST;
        if (st) {
            st->frag_offset = (uint16_t)off;
            st->frag_len = (uint16_t)w3;
            st->frag_seq = w4;
        }
        *ext = QK_SKEIN_V2_EXT;
    }
    return 0;
}

// A response's option header at at (flag bit 31): 0 and its length in
// *opt, or -1 when it does not fit the header. Options of an unknown type
// are skipped; a bad length ends the walk.
int32_t v2_options(qk_packet_context *ctx, const uint8_t *hdr, uint32_t hl, uint32_t at, uint32_t *opt)
{
    vns_svc_state *st = ctx->vns.state;
    if (at + 2 > hl || hdr[at + 1] < 1 || at + (uint32_t)hdr[at + 1] * 4 > hl)
        return -1;
    *opt = (uint32_t)hdr[at + 1] * 4;
    TUN2_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} DECAP Option-Hdr data[0] %x - length %d\n", LTLS(ctx), hdr[at],
             (int)*opt);
    uint32_t i = at + 2;
    const uint32_t end = at + *opt;
    while (i < end) {
        const uint8_t ot = hdr[i];
        if (ot == 0)
            break;
        if (ot == 1) {
            i++;
            continue;
        }
        const uint32_t ol = i + 1 < end ? hdr[i + 1] : 0;
        if (ol < 2 || i + ol > end) {
            TUN2_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} DECAP bad option type %d size %d\n", LTLS(ctx), (int)ot,
                     (int)ol);
            break;
        }
        if (ot == 2 && ol == 10) {
            ctx->service_flags |= QK_SVC_F_WSCALE;
            if (st) {
                st->wscale[0] = hdr[i + 5];
                st->wscale[1] = hdr[i + 4];
            }
            TUN2_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} DECAP Option ws0 %d ws1 %d\n", LTLS(ctx), (int)hdr[i + 5],
                     (int)hdr[i + 4]);
        } else if (ot == 3 && ol == 4) {
            ctx->service_flags |= QK_SVC_F_IPFRAG_SZ;
            const uint16_t sz = (uint16_t)(hdr[i + 2] << 8 | hdr[i + 3]);
            if (st)
                st->ipfrag_pktsz = sz;
            TUN2_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} DECAP Option ipfragpktsz %d\n", LTLS(ctx), (int)sz);
        } else if (ot != 2 && ot != 3) {
            TUN2_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} DECAP unknown option type %d size %d\n", LTLS(ctx), (int)ot,
                     (int)ol);
        }
        i += ol;
    }
    return 0;
}

// A response's direction and, with a port's service marks, its path: 0,
// or -1 when the port or the path is not known.
int32_t v2_response_direction(qk_packet_context *ctx, uint32_t w1)
{
    if (w1 & bit(19))
        ctx->service_flags |= QK_SVC_F_INJECT_REV;
    ctx->service_flags &= ~(QK_SVC_F_INGRESS | QK_SVC_F_EGRESS);
    ctx->service_flags |= (w1 & bit(18)) ? QK_SVC_F_EGRESS : QK_SVC_F_INGRESS;
    if (!(ctx->vns.marks & 0x4))
        return 0;
    const bool ingress = ctx->service_flags & QK_SVC_F_INGRESS;
    if (qk_vns_update_vsnindex(ctx, ingress ? 1 : 0) != 0) {
        TUN2_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} DECAP RESPONSE ERR - no vsnid\n", LTLS(ctx));
        return -1;
    }
    if (current_service(ctx) != 0) {
        TUN2_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} DECAP RESPONSE ERR - no pathid\n", LTLS(ctx));
        return -1;
    }
    TUN2_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} DECAP RESPONSE vsnid %d, pathid %d ver %d\n", LTLS(ctx),
             (int)ctx->vns.vsn_index, (int)ctx->vns.path_index, (int)ctx->vns.update_ver);
    return 0;
}

// A response PDU (type t, second word w1): its length in *pdu, or the error.
int32_t v2_response(qk_packet_context *ctx, const uint8_t *hdr, uint32_t hl, uint32_t w1, uint8_t t, uint32_t *pdu)
{
    vns_svc_state *st = ctx->vns.state;
    ctx->vns.profile_id = 0;
    if (st)
        st->resp_action = (uint8_t)((w1 >> 12) & 0xF);
    if (w1 & bit(16))
        ctx->service_flags |= QK_SVC_F_LOCAL;
    if (w1 & bit(17))
        ctx->service_flags |= QK_SVC_F_NOCACHE;
    uint32_t ext = 0, opt = 0;
    int32_t rc = v2_frag_ext(ctx, hdr, hl, w1, &ext);
    if (rc == 0 && (w1 & bit(31)))
        rc = v2_options(ctx, hdr, hl, 12 + ext, &opt);
    if (rc == 0)
        rc = v2_response_direction(ctx, w1);
    if (rc < 0) {
        TUN2_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} DECAP PDU decap error %d (pdutype %d)\n", LTLS(ctx), (int)rc, (int)t);
        return rc;
    }
    *pdu = 8 + ext + opt;
    return 0;
}

// The PDU of a header with flag bit 28: its length in *pdu, or the error.
int32_t v2_pdu(qk_packet_context *ctx, uint32_t avail, uint8_t *hdr, uint32_t hl, uint8_t *pdu_type,
               qk_vns_sdp_ping_rec *ping, uint32_t *pdu)
{
    if (hl < 12) {
        TUN2_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} DECAP Malformed-pkt Skein hdr-len %d(%d)\n", LTLS(ctx), (int)hl,
                 (int)avail);
        return -1;
    }
    const uint32_t w1 = be32(hdr + 4), w2 = be32(hdr + 8);
    const uint8_t t = (uint8_t)((w1 >> 24) & 0x3F);
    *pdu_type = t;
    if (((w1 >> 22) & 3) == 1) {
        const uint32_t node = qk_vns_sdp_vsn_hash_lookup(w2, l3_arrival(ctx) ? 0 : ctx->bd);
        ctx->vns.vsn_index = (uint16_t)node;
        TUN2_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} DECAP RESPONSE ipv4 %x bd %d vsn %d O:%d, F:%d\n", LTLS(ctx), w2,
                 (int)ctx->bd, (int)node, (int)(w1 >> 31), (int)((w1 >> 30) & 1));
    }
    if (t == QK_SKEIN_PDU_PING_RESP) {
        if (hl < 36) {
            TUN2_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} DECAP Malformed-pkt Skein hdr-len %d(%d)\n", LTLS(ctx), (int)hl,
                     (int)avail);
            return -1;
        }
        ping_from(hdr, 3, ping);
        ctx->dest_ltl = 0;
        *pdu = 32;
        return 0;
    }
    if (t == QK_SKEIN_PDU_ERROR) {
        TUN2_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} DECAP ERROR PDU - NOT SUPPORTED\n", LTLS(ctx));
        return 0;
    }
    if (t == QK_SKEIN_PDU_RESPONSE)
        return v2_response(ctx, hdr, hl, w1, t, pdu);
    ctx->dest_ltl = 0;
    TUN2_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} DECAP PDU decap error %d (pdutype %d)\n", LTLS(ctx), -4, (int)t);
    return -4;
}

// The egress side of a platform context: the checked destination port.
void v2_egress_dest(qk_packet_context *ctx, uint32_t p1, uint32_t src)
{
    uint32_t dst = p1 >> 20;
    const uint32_t dinc = (p1 >> 18) & 3;
    TUN2_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} EGRESS decoded dst_inc %d, dltl %d, src_inc %d, sltl %d\n", LTLS(ctx),
             (int)dinc, (int)dst, (int)((p1 >> 2) & 3), (int)src);
    ctx->stage_mask = STAGES_V2_EGRESS;
    if (dst) {
        qk_port_entry_t *e = port_of(dst);
        if (!e) {
            TUN2_LOG(0x01, "{%05d-->%05d} Dropping pkt dest_ltl %d not found", LTLS(ctx), (int)dst);
            dst = 0;
        } else if ((qk_port_ld(e->uuid_incarnation) & 3u) != dinc) {
            TUN2_LOG(0x01, "{%05d-->%05d} Dropping pkt dest_ltl %d inc %d, pc-inc %d mismatch", LTLS(ctx), (int)dst,
                     (int)dinc, (int)(qk_port_ld(e->uuid_incarnation) & 3u));
            dst = 0;
        }
    }
    ctx->dest_ltl = dst;
    if (ctx->seg)
        ctx->lisp.flags |= 1u << 19;
}

// The platform context after the PDU at at (flag bit 29): 0, or the error.
int32_t v2_platform_context(qk_packet_context *ctx, uint32_t avail, const uint8_t *hdr, uint32_t hl, uint32_t at)
{
    if (at + QK_SKEIN_V2_PATH > hl) {
        TUN2_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} DECAP Malformed-pkt Skein hdr-len %d(%d)\n", LTLS(ctx), (int)hl,
                 (int)avail);
        return -1;
    }
    const uint32_t p0 = be32(hdr + at), p1 = be32(hdr + at + 4), p2 = be32(hdr + at + 8);
    int32_t err = 0;
    if ((p0 >> 28) != 1)
        err = -1;
    else if (((p0 >> 24) & 0xF) != 3)
        err = -2;
    const uint32_t kind = (p2 >> 24) & 0xF;
    if (!err && kind > 1)
        err = -6;
    const uint32_t src = (p1 >> 4) & 0xFFF;
    if (!err && src > QK_PORT_LTL_MAX)
        err = -7;
    if (err) {
        TUN2_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} DECAP pltctxt error %d\n", LTLS(ctx), (int)err);
        return -5;
    }
    TUN2_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} DECAP svcpath_id %d numsvcs %d svc_index %d vsn %d\n", LTLS(ctx),
             (int)ctx->vns.path_index, (int)ctx->vns.no_of_svc, (int)ctx->vns.position, (int)ctx->vns.vsn_index);
    ctx->flags &= ~QK_PKT_FLAG_SUBGRP_CHECK;
    ctx->orig_src_ltl = 0;
    ctx->src_ltl = src;
    ctx->vns.vns_path_tag = (uint16_t)p0;
    if (kind == 0)
        set_location(ctx, p2 & 0xFFFF, 0);
    else
        set_location(ctx, 0, p2 & 0xFFFFFF);
    if (!(ctx->service_flags & QK_SVC_F_EGRESS))
        ingress_sets(ctx);
    else
        v2_egress_dest(ctx, p1, src);
    ctx->mid_stage_mask = 0;
    ctx->list_stage_mask = STAGES_LIST;
    return 0;
}

}  // namespace

int32_t vs2_decap_skeinencap(qk_packet_context *ctx, uint32_t avail, uint8_t *hdr, uint8_t *pdu_type,
                             qk_vns_sdp_ping_rec *ping)
{
    const uint32_t hl = avail >= 2 ? (uint32_t)hdr[1] * 4 : 0;
    if (avail < 4 || hl < 4 || avail < hl) {
        TUN2_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} DECAP Malformed-pkt Skein hdr-len %d(%d)\n", LTLS(ctx), (int)hl,
                 (int)avail);
        return -1;
    }
    ctx->service_flags |= QK_SVC_F_DECAP;
    const uint32_t w0 = be32(hdr);
    if (v2_service_path(ctx, w0) < 0)
        return -1;
    uint32_t pdu = 0;
    if (w0 & bit(28)) {
        const int32_t rc = v2_pdu(ctx, avail, hdr, hl, pdu_type, ping, &pdu);
        if (rc < 0)
            return rc;
    }
    uint32_t pb = 0;
    if (w0 & bit(29)) {
        const int32_t rc = v2_platform_context(ctx, avail, hdr, hl, 4 + pdu);
        if (rc < 0)
            return rc;
        pb = QK_SKEIN_V2_PATH;
    }
    uint32_t result = 4 + pdu + pb;
    vns_svc_state *st = ctx->vns.state;
    if (st && st->frag_offset && result >= 20) {
        st->residue_len = (uint8_t)(result - 20);
        TUN2_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} DECAP strip_len %d, residue_len %d\n", LTLS(ctx), (int)result,
                 (int)st->residue_len);
        result = 20;
    }
    return (int32_t)result;
}

int32_t vs_tun_decap(qk_packet_context *ctx, uint8_t *pdu_type, qk_vns_sdp_ping_rec *ping)
{
    qk_platform_pkt_t pkt = ctx->platform_pkt;
    if (!pkt || !qk_vns_sdp_vsn_table)
        return -1;
    if (qk_platform_packet_mapped_length(pkt) < qk_platform_packet_length(pkt) ||
        !qk_platform_packet_is_writable(pkt)) {
        qk_platform_pkt_t c = qk_platform_clone_packet(pkt, qk_platform_packet_length(pkt), 0);
        qk_platform_free_packet(pkt);
        vns_tun_set_packet(ctx, nullptr);
        if (!c) {
            TUN_LOG(QKDEBUG_DEBUG, "DECAP pkt clone for mapping, failed\n");
            return -1;
        }
        vns_tun_set_packet(ctx, c);
        pkt = c;
        if (qk_platform_packet_mapped_length(pkt) < qk_platform_packet_length(pkt)) {
            TUN_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} DECAP insufficient mapping %d(%d), %d\n", LTLS(ctx),
                    (int)qk_platform_packet_mapped_length(pkt), (int)qk_platform_packet_length(pkt), 0);
            return -1;
        }
    }
    const uint32_t len = qk_platform_packet_length(pkt);
    uint8_t *frame = qk_platform_packet_contents(pkt);
    if (!frame)
        return -1;
    if (vns_tun_print_headers)
        vns_tun_print_packet(ctx, pkt, "Decap-1");
    const bool l3 = l3_arrival(ctx);
    uint32_t off;
    if (l3) {
        TUN_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} DECAP L3 encap\n", LTLS(ctx));
        off = QK_SKEIN_L3_OUTER;
    } else {
        if (vns_tun_snap_decap(ctx, frame, len) != 0)
            return -1;
        off = QK_SKEIN_L2_OUTER;
    }
    if (len < off + 4)
        return -1;
    uint8_t *hdr = frame + off;
    const uint32_t ver = hdr[0] & 7;
    if (ver == 0) {
        if (len < off + QK_SKEIN_V0_LEN || hdr[1] != QK_SKEIN_PDU_VER_REPLY) {
            TUN_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} VER-PDU: ERROR encap0,1-0x%08x,0x%08x\n", LTLS(ctx), be32(hdr),
                    len >= off + 8 ? be32(hdr + 4) : 0);
            return -1;
        }
        qk_skein_hdr vh;
        memcpy(&vh, hdr, sizeof vh);
        TUN_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} VER-PDU: encap0,1-0x%08x,0x%08x\n", LTLS(ctx), be32(hdr), be32(hdr + 4));
        uint32_t node = 0;
        if (l3) {
            node = qk_vns_sdp_vsn_hash_lookup(ctx->ip_sa, 0);
            if (node && !(node_at(node)->flags & QK_VSN_L3_MODE))
                node = 0;
        } else {
            node = l2_sender(frame + 6, ctx->bd);
        }
        if (node == 0) {
            TUN_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} VER-PDU: ERROR VSN not found\n", LTLS(ctx));
            return -1;
        }
        vs_update_vsn_version(node, vh.bitmap);
        *pdu_type = QK_SKEIN_PDU_VER_REPLY;
        return 0;
    }
    if (hdr[0] & 0x08) {
        TUN_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} VER-MISMATCH: encap0,1:0x%08x,0x%08x\n", LTLS(ctx), be32(hdr),
                len >= off + 8 ? be32(hdr + 4) : 0);
        return -1;
    }
    if (ver > (qk_vns_sdp_control.local_version & 7u) || ver > 2) {
        TUN_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} DECAP INTEROP-Failure; skein: %d(ver-bmap:0x%x) vsn: %d(%c)\n",
                LTLS(ctx), (int)ver, (unsigned)qk_vns_sdp_control.local_version_bitmap, (int)ctx->vns.vsn_index,
                (ctx->service_flags & QK_SVC_F_INGRESS) ? 'I' : 'E');
        return -1;
    }
    // The sender as the outer frame names it, before the parse rewrites the
    // context.
    const uint32_t from_bd = ctx->bd, from_ip = ctx->ip_sa;
    uint8_t from_mac[6];
    memcpy(from_mac, frame + 6, 6);
    const int32_t hl = vs_skeinencap_ops.decap[ver](ctx, len - off, hdr, pdu_type, ping);
    if (hl < 0) {
        TUN_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} DECAP decap failed, decap-length %d\n", LTLS(ctx), (int)hl);
        return -1;
    }
    if (*pdu_type != QK_SKEIN_PDU_RESPONSE || hl == 0)
        return 0;
    const uint32_t node = ctx->vns.vsn_index;
    if (node == 0 || node >= QK_VNS_SDP_MAX_VSN || !qk_vns_sdp_vsn_usable(node_at(node)) ||
        !vns_sdp_sender_is_node(node, l3, from_bd, from_mac, from_ip)) {
        TUN_LOG(QKDEBUG_DEBUG, "%s Cannot find VSN \n", __func__);
        if (ctx->vns.counters)
            ctx->vns.counters[24]++;
        return -1;
    }
    if (node_at(node)->type == 6 && (ctx->service_flags & QK_SVC_F_INJECT_REV) &&
        off + (uint32_t)hl + 6 <= len && qk_platform_packet_is_writable(pkt)) {
        memcpy(frame + off + hl, frame, 6);
        TUN_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} Post L3 Decap-swapping DMAC DA %s SA %s\n", LTLS(ctx),
                qk_mac_str(frame + off + hl).s, qk_mac_str(frame + off + hl + 6).s);
    }
    const uint32_t strip = off + (uint32_t)hl;
    if (ctx->service_flags & QK_SVC_F_FRAG) {
        // A piece may be held on its flow past this packet's run: it gets a
        // packet of its own.
        qk_platform_pkt_t c = qk_platform_packet_alloc_copy(pkt, 0);
        if (!c)
            return -1;
        qk_platform_free_packet(pkt);
        pkt = c;
        vns_tun_set_packet(ctx, pkt);
    }
    if (len < strip + 14 || !vns_tun_downsize_pkt(pkt, strip)) {
        TUN_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} DECAP downsize failed\n", LTLS(ctx));
        return -1;
    }
    vns_tun_set_packet(ctx, pkt);
    if (ctx->vns.state && ctx->vns.state->frag_offset)
        return 0;
    // The inner frame's addresses replace the outer ones: the later stages
    // look its destination up and learn its source.
    vns_tun_update_packetcontext(ctx);
    qk_nh_decode_encap(ctx);
    if (ctx->rx_type == QK_RX_IPV4)
        qk_th_decode_encap(ctx);
    return 0;
}

int32_t vns_tun_coalesce_frags(qk_packet_context *ctx, qk_platform_pkt_t first, qk_platform_pkt_t second,
                               uint32_t size, uint32_t offset)
{
    qk_platform_pkt_t own = ctx->platform_pkt;
    qk_platform_pkt_t given = own == first ? second : first;
    const uint32_t l1 = first ? qk_platform_packet_length(first) : 0;
    const uint32_t l2 = second ? qk_platform_packet_length(second) : 0;
    qk_platform_pkt_t joined = (first && second) ? qk_platform_packet_alloc_copy(second, l1) : nullptr;
    uint8_t *front = joined ? qk_platform_packet_contents(joined) : nullptr;
    if (!front || qk_platform_packet_mapped_length(joined) < l1 || qk_platform_copy_unmapped(front, l1, 0, first) != 0) {
        TUN_LOG(QKDEBUG_DEBUG, "%s:pkt is NULL.\n", __func__);
        if (joined)
            qk_platform_free_packet(joined);
        if (given)
            qk_platform_free_packet(given);
        return -1;
    }
    qk_platform_copy_packet_meta_data(first, joined);
    qk_platform_free_packet(first);
    qk_platform_free_packet(second);
    vns_tun_set_packet(ctx, joined);
    vns_tun_update_packetcontext(ctx);
    qk_nh_decode_encap(ctx);
    if (ctx->rx_type == QK_RX_IPV4)
        qk_th_decode_encap(ctx);
    if (vns_tun_print_headers)
        vns_tun_print_packet(ctx, joined, "Coalesce-1");
    TUN_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} COALESCE %dB@%d %p(%d)+%p(%d)=%p(%d) orig %p(%d)\n", LTLS(ctx), (int)size,
            (int)offset, (void *)first, (int)l1, (void *)second, (int)l2, (void *)joined, (int)(l1 + l2), (void *)own,
            (int)(own == first ? l1 : l2));
    return 0;
}

int32_t vns_tun_strip_tupledata(qk_packet_context *ctx)
{
    if (!ctx->platform_pkt || !ctx->vns.state)
        return -1;
    return qk_platform_packet_push(ctx->platform_pkt, ctx->vns.state->residue_len) == 0 ? 0 : -1;
}

bool vns_sdp_sender_is_node(uint32_t node, bool l3, uint32_t bd, const uint8_t *sa, uint32_t ip)
{
    if (node == 0 || node >= QK_VNS_SDP_MAX_VSN || !qk_vns_sdp_vsn_table)
        return false;
    const qk_vns_sdp_vsn *v = node_at(node);
    const uint32_t f = __atomic_load_n(&v->flags, __ATOMIC_ACQUIRE);
    if (l3)
        return (f & QK_VSN_L3_MODE) && v->ip != 0 && ip == v->ip;
    if ((f & QK_VSN_L3_MODE) || v->bd != bd)
        return false;
    const uint8_t mf = qk_vns_sdp_mac_flags(v);
    return ((mf & QK_VSN_MAC_RESOLVED) && qk_vns_sdp_mac_equal(v->mac, sa)) ||
           ((mf & QK_VSN_MAC2_KNOWN) && qk_vns_sdp_mac_equal(v->mac2, sa));
}
