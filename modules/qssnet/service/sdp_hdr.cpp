// The service-chaining header: the version-1 CRC, the per-version build,
// update, retrieve and overhead operations and their table, the version
// probe header, and the outer layer-2 header and port identifiers the data
// PDUs carry.
#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "bridge/qk_bd.h"
#include "card/qk_card.h"
#include "channel/qk_pc_table.h"
#include "ltl/qk_pixmtable.h"
#include "pipeline/packet_print.h"
#include "pipeline/qk_packet.h"
#include "platform/qk_platform_nop.h"
#include "porttable/qk_port_addr.h"
#include "porttable/qk_port_entry.h"
#include "porttable/qk_porttable.h"
#include "hostport/qk_uplink_table.h"
#include <hsw/qk_orvalis.h>
#include "qk_log.h"
#include "qk_mactext.h"
#include "qkdebug_flags.h"
#include "service/qk_sdp.h"
#include "service/qk_skein.h"

#define TUN_LOG(level, ...) QK_LOG(qk_debug_print_skeintun, (level), __VA_ARGS__)
#define TUN1_LOG(level, ...) QK_LOG(qk_debug_print_skeintunv1, (level), __VA_ARGS__)
#define TUN2_LOG(level, ...) QK_LOG(qk_debug_print_skeintunv2, (level), __VA_ARGS__)

uint16_t vns_tun_crc16_ctabl[256];
uint32_t vns_encap_seqno;
uint8_t vns_tun_print_headers;

namespace {

constexpr uint8_t V1_BLOCK[10] = {0, 32, 32, 0, 8, 24, 24, 0, 0, 32};
constexpr uint8_t V2_BLOCK[11] = {0, 8, 8, 0, 8, 32, 32, 0, 0, 0, 12};

uint32_t ld32(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}
void st32(uint8_t *p, uint32_t v)
{
    memcpy(p, &v, 4);
}
uint32_t w(const uint8_t *hdr, uint32_t i)
{
    return ld32(hdr + 4 * i);
}
void setw(uint8_t *hdr, uint32_t i, uint32_t v)
{
    st32(hdr + 4 * i, v);
}
void to_network(uint8_t *hdr, uint32_t len)
{
    for (uint32_t i = 0; i + 4 <= len; i += 4)
        st32(hdr + i, htonl(ld32(hdr + i)));
}

void vs1_finish(uint8_t *hdr, uint32_t pdu_type)
{
    const uint32_t len = QK_SKEIN_V1_BASE + vs1_block_size(pdu_type);
    uint32_t words[(QK_SKEIN_V1_BASE + 32) / 4];
    memcpy(words, hdr, len);
    words[4] &= 0x0000FFFFu;
    const uint16_t crc = vns_tun_crc16_words(words, len / 4);
    setw(hdr, 4, (w(hdr, 4) & 0x0000FFFFu) | (uint32_t)crc << 16);
    to_network(hdr, len);
}

// The ping record's block: flags (the node index) and filler size,
// sequence, BD and command id, IPv4 (as an address on the wire), the send
// time's low and high words.
void put_ping(uint8_t *hdr, uint32_t first, const qk_vns_sdp_ping_rec *r)
{
    setw(hdr, first, (uint32_t)r->node << 16 | r->filler_size);
    setw(hdr, first + 1, r->seq);
    setw(hdr, first + 2, (uint32_t)r->bd << 16 | r->cmd_id);
    setw(hdr, first + 3, ntohl(r->ip));  // the record holds it in network order
    setw(hdr, first + 4, r->send_time_us);
    setw(hdr, first + 5, r->reserved20);
}

int32_t v0_retrieve(const uint8_t *, qk_skein_encap_params *)
{
    return 0;
}
void v0_update(qk_packet_context *, uint8_t *, uint32_t, qk_skein_encap_params *) {}
int32_t v0_add(uint8_t *, qk_skein_encap_params *)
{
    return -1;
}
int32_t v0_overhead(uint32_t, uint32_t, uint32_t)
{
    return -1;
}
int32_t v0_decap(qk_packet_context *, uint32_t, uint8_t *, uint8_t *, qk_vns_sdp_ping_rec *)
{
    return -1;
}

// The outer 802.3 length of the frame's current length, and where its
// service header sits.
uint8_t *outer_update(uint8_t *frame, uint32_t l3, const qk_skein_encap_params *p, uint32_t frame_len)
{
    const uint32_t tag = p->vlan ? 4 : 0;
    if (!l3) {
        const uint32_t l = frame_len - 14 - tag;
        const uint16_t v = htons(l <= 1500 ? (uint16_t)l : (uint16_t)0x8870);
        memcpy(frame + 12 + tag, &v, 2);
    }
    return frame + (l3 ? QK_SKEIN_L3_OUTER : QK_SKEIN_L2_OUTER) + tag;
}

}  // namespace

const vs_skeinencap_ops_t vs_skeinencap_ops = {
    {v0_retrieve, vs1_retrieve_preskeinencap, vs2_retrieve_preskeinencap},
    {v0_update, vs1_updateheader, vs2_updateheader},
    {v0_add, vs1_add_skeinencap, vs2_add_skeinencap},
    {v0_overhead, vs1_skeinencap_overhead, vs2_skeinencap_overhead},
    {v0_decap, vs1_decap_skeinencap, vs2_decap_skeinencap},
};

uint32_t vs1_block_size(uint32_t t)
{
    return t < sizeof V1_BLOCK ? V1_BLOCK[t] : 0;
}
uint32_t vs2_block_size(uint32_t t)
{
    return t < sizeof V2_BLOCK ? V2_BLOCK[t] : 0;
}

uint32_t vs_sender_id(void)
{
    uint32_t domain = 0, card = 0;
    qk_get_card_domain(0, &domain);
    qk_get_card_number(0, &card);
    return (domain & 0xFFFu) << 8 | (card & 0xFFu);
}

uint16_t vns_tun_crc16_words(const uint32_t *words, uint32_t nwords)
{
    uint16_t crc = 0xFFFF;
    for (uint32_t i = 0; i < nwords; i++) {
        for (uint32_t b = 0; b < 4; b++) {
            const uint8_t byte = (uint8_t)(words[i] >> (8 * b));
            crc = (uint16_t)((crc >> 8) ^ vns_tun_crc16_ctabl[(crc ^ byte) & 0xFF]);
        }
    }
    return crc;
}

int32_t vns_tun_init(void)
{
    for (uint32_t i = 0; i < 256; i++) {
        uint16_t c = (uint16_t)i;
        for (int k = 0; k < 8; k++)
            c = (c & 1) ? (uint16_t)((c >> 1) ^ vns_tun_crc16_poly) : (uint16_t)(c >> 1);
        vns_tun_crc16_ctabl[i] = c;
    }
    if (qk_vns_sdp_vsn_table)
        qk_vns_sdp_vsn_table->flag_word = qk_platform_tag_required() ? 1 : 0;
    return 0;
}

// ---- Overheads ----

int32_t vs1_skeinencap_overhead(uint32_t t, uint32_t opt_len, uint32_t)
{
    return (int32_t)(QK_SKEIN_V1_BASE + opt_len + vs1_block_size(t));
}

int32_t vs2_skeinencap_overhead(uint32_t t, uint32_t opt_len, uint32_t flags)
{
    uint32_t n = 4 + opt_len + vs2_block_size(t);
    if (t == QK_SKEIN_PDU_DATA || t == QK_SKEIN_PDU_RESPONSE)
        n += QK_SKEIN_V2_PATH;
    if (flags & (QK_SKEIN_F_L2FRAG | QK_SKEIN_F_MOREFRAG))
        n += QK_SKEIN_V2_EXT;
    return (int32_t)n;
}

// ---- Retrieve a header still in host word order ----

int32_t vs1_retrieve_preskeinencap(const uint8_t *hdr, qk_skein_encap_params *p)
{
    const uint32_t w0 = w(hdr, 0);
    if (((w0 >> 24) & 7) != 1)
        return -1;
    p->version = 1;
    p->flags |= QK_SKEIN_F_RETRIEVED;
    p->seqno = w(hdr, 2);
    p->pdu_type = (uint8_t)(w0 >> 16);
    return 0;
}

int32_t vs2_retrieve_preskeinencap(const uint8_t *hdr, qk_skein_encap_params *p)
{
    const uint32_t w0 = w(hdr, 0), w1 = w(hdr, 1);
    if (((w0 >> 24) & 7) != 2)
        return -1;
    p->version = 2;
    p->svcpath_id = (uint16_t)w0;
    p->pdu_type = (uint8_t)((w1 >> 24) & 0x3F);
    const bool data = p->pdu_type == QK_SKEIN_PDU_DATA;
    const bool ext = data && (w1 & (1u << 30));
    if (ext)
        p->seqno = w(hdr, 4);
    if (w0 & (1u << 29)) {
        const uint32_t at = 1 + (data ? 2 : 0) + (ext ? 12 : 0);
        const uint32_t p1 = w(hdr, at + 1), p2 = w(hdr, at + 2);
        p->src_ltl = (p1 >> 4) & 0xFFF;
        p->dst_ltl = p1 >> 20;
        p->prev_loc = p2 & 0x0FFFFFFFu;
        p->flags |= QK_SKEIN_F_RETRIEVED;
    }
    return 0;
}

// ---- Build ----

int32_t vs1_add_skeinencap(uint8_t *hdr, qk_skein_encap_params *p)
{
    uint32_t t = p->pdu_type == QK_SKEIN_PDU_DATA_V1 ? (uint32_t)QK_SKEIN_PDU_DATA : (uint32_t)p->pdu_type;
    if (p->flags & QK_SKEIN_F_NEW)
        memset(hdr, 0, QK_SKEIN_V1_BASE);
    setw(hdr, 0, (w(hdr, 0) & 0xF0000000u) | (uint32_t)(p->version & 7) << 24 | (t & 0xFF) << 16);
    setw(hdr, 1, vs_sender_id());
    setw(hdr, 2, p->seqno);
    setw(hdr, 3, (uint32_t)p->payload_len << 16 | p->frag_offset);
    setw(hdr, 4, 0);
    if (t == QK_SKEIN_PDU_NOTIFY) {
        const uint8_t kind = p->pdu_data ? static_cast<const uint8_t *>(p->pdu_data)[2] : 0;
        setw(hdr, 5, (uint32_t)kind << 16 | ((uint32_t)(p->payload_len >> 5) & 0xFF));
        setw(hdr, 6, 0);
    } else if (t == QK_SKEIN_PDU_DATA && (p->flags & QK_SKEIN_F_NEW)) {
        qk_packet_context *ctx = p->ctx;
        memset(hdr + 20, 0, 32);
        if (ctx) {
            uint32_t w5 = (ctx->service_flags & QK_SVC_F_EGRESS) ? 1u << 28 : 0;
            if (ctx->service_flags & QK_SVC_F_NEW_CONN)
                w5 |= 1;
            setw(hdr, 5, w5);
            setw(hdr, 6, p->profile_id);
            uint32_t gs = 0, gd = 0;
            if (vns_tun_get_globalports(ctx, &gs, &gd) == 0) {
                setw(hdr, 7, gs);
                setw(hdr, 8, gd);
                setw(hdr, 9, ctx->vlan ? ctx->vlan : 0x1000u);
            }
            setw(hdr, 12, ctx->vns.state ? ctx->vns.state->flow_id : 0);
        }
    } else if (t == QK_SKEIN_PDU_PING && p->pdu_data) {
        const auto *r = static_cast<const qk_vns_sdp_ping_rec *>(p->pdu_data);
        put_ping(hdr, 5, r);
        if (r->node == 0)
            TUN1_LOG(QKDEBUG_DEBUG, "SKEIN-PING ENCAP sz %d flags %x seqnum %d cmdID %d bd %d ip %x ts %lu\n",
                     (int)r->filler_size, (unsigned)r->node, (int)r->seq, (int)r->cmd_id, (int)r->bd, r->ip,
                     (unsigned long)r->send_time_us);
    } else if (t == QK_SKEIN_PDU_VER_PROBE) {
        TUN1_LOG(QKDEBUG_DEBUG, "no pdu for version probe\n");
    }
    if (p->flags & QK_SKEIN_F_FINISH)
        vs1_finish(hdr, t);
    return 0;
}

int32_t vs2_add_skeinencap(uint8_t *hdr, qk_skein_encap_params *p)
{
    const uint32_t t = p->pdu_type;
    const uint32_t sender = vs_sender_id();
    uint32_t w0 = (uint32_t)(p->version & 7) << 24 | p->svcpath_id;
    uint32_t len = 0;
    if (t == QK_SKEIN_PDU_NOTIFY) {
        const uint8_t kind = p->pdu_data ? static_cast<const uint8_t *>(p->pdu_data)[2] : 0;
        setw(hdr, 1, t << 24 | (uint32_t)kind << 8 | ((uint32_t)(p->payload_len / QK_VNS_NOTE_V2) & 0xFF));
        setw(hdr, 2, sender);
        len = 12;
    } else if (t == QK_SKEIN_PDU_PING) {
        setw(hdr, 1, t << 24);
        setw(hdr, 2, sender);
        qk_vns_sdp_ping_rec zero{};
        put_ping(hdr, 3, p->pdu_data ? static_cast<const qk_vns_sdp_ping_rec *>(p->pdu_data) : &zero);
        len = 36;
    } else if (t == QK_SKEIN_PDU_DATA) {
        qk_packet_context *ctx = p->ctx;
        if (!ctx)
            return -3;
        const uint32_t sf = ctx->service_flags;
        uint32_t w1 = t << 24 | p->profile_id;
        if (sf & QK_SVC_F_NEW_CONN)
            w1 |= 1u << 19;
        if (sf & QK_SVC_F_EGRESS)
            w1 |= 1u << 18;
        uint32_t pdu = 8;
        if (p->flags & (QK_SKEIN_F_L2FRAG | QK_SKEIN_F_MOREFRAG)) {
            w1 |= 1u << 30;
            uint32_t w3 = p->payload_len;
            if (p->flags & QK_SKEIN_F_L2FRAG) {
                w3 |= (uint32_t)((p->frag_offset / 16) & 0xFFF) << 16;
                TUN2_LOG(QKDEBUG_DEBUG, "L2FRAGMENT - flowspec not populated\n");
            }
            if (p->flags & (QK_SKEIN_F_MOREFRAG | QK_SKEIN_F_MOREFRAG2))
                w3 |= 1u << 28;
            setw(hdr, 3, w3);
            setw(hdr, 4, p->seqno);
            memset(hdr + 20, 0, 40);
            pdu = 56;
        }
        setw(hdr, 1, w1);
        setw(hdr, 2, sender);
        uint8_t *pb = hdr + 4 + pdu;
        const bool ingress = sf & QK_SVC_F_INGRESS;
        uint32_t p0 = 0x13u << 24 | ctx->vns.vns_path_tag, p1 = 0, p2 = 0;
        if (!ingress)
            p0 |= 1u << 23;
        if (!ingress) {
            qk_port_entry_t *s = p->src_ltl <= QK_PORT_LTL_MAX ? qk_get_ltl_port_entry_valid(p->src_ltl) : nullptr;
            qk_port_entry_t *d = p->dst_ltl <= QK_PORT_LTL_MAX ? qk_get_ltl_port_entry_valid(p->dst_ltl) : nullptr;
            if (!s || !d) {
                TUN2_LOG(QKDEBUG_DEBUG, "could not find port with ltl %d\n", (int)(s ? p->dst_ltl : p->src_ltl));
                return -3;
            }
            const uint32_t sinc = qk_port_ld(s->uuid_incarnation) & 3u, dinc = qk_port_ld(d->uuid_incarnation) & 3u;
            p1 = sinc << 2 | (p->src_ltl & 0xFFF) << 4 | dinc << 18 | (p->dst_ltl & 0xFFF) << 20;
            TUN2_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} EGRESS encoded dst_inc %d, dltl %d, src_inc %d, sltl %d\n",
                     (int)ctx->src_ltl, (int)ctx->dest_ltl, (int)dinc, (int)(p->dst_ltl & 0xFFF), (int)sinc,
                     (int)(p->src_ltl & 0xFFF));
        } else {
            uint32_t si = 0;
            if (vs_tun_get_sourceindex(ctx, &si) != 0)
                return -3;
            p1 = (si & 0xFFF) << 4;
        }
        if (ctx->seg == 0) {
            if (ctx->vlan == 0)
                return -3;
            p2 = ctx->vlan;
        } else {
            p2 = 1u << 24 | (ctx->seg & 0xFFFFFF);
        }
        if (p->flags & QK_SKEIN_F_RETRIEVED) {
            p2 = p->prev_loc;
            p1 = (p1 & ~0xFFF0u) | (p->src_ltl & 0xFFF) << 4;
        }
        st32(pb, p0);
        st32(pb + 4, p1);
        st32(pb + 8, p2);
        w0 |= 1u << 29;
        len = 4 + pdu + QK_SKEIN_V2_PATH;
    } else {
        if (t == QK_SKEIN_PDU_ERROR)
            TUN2_LOG(QKDEBUG_DEBUG, "### NOT IMPLEMENTED\n");
        return -2;
    }
    if (t != QK_SKEIN_PDU_DATA)
        w0 &= ~0xFFFFu;
    w0 |= (len / 4) << 16 | 1u << 28;
    setw(hdr, 0, w0);
    if (p->flags & QK_SKEIN_F_FINISH) {
        to_network(hdr, len);
        if (t == QK_SKEIN_PDU_DATA && vns_tun_print_headers && p->ctx)
            vns_tun_print_packet(p->ctx, p->ctx->platform_pkt, "ENCAP");
    }
    return (int32_t)len;
}

int32_t vs_add_skeinencap_version_probe(uint8_t *hdr, qk_skein_encap_params *p)
{
    qk_skein_hdr h{};
    h.bitmap = qk_vns_sdp_control.local_version_bitmap;
    h.type_or_len = QK_SKEIN_PDU_VER_PROBE;
    h.ver = (uint8_t)(p->version & 7);
    const uint32_t sender = vs_sender_id();
    h.sender = htonl(sender);
    TUN_LOG(QKDEBUG_DEBUG, "Encap version probe: bmap %x pdutype %d version %d sender_id %x\n", h.bitmap,
            (int)h.type_or_len, (int)h.ver, sender);
    memcpy(hdr, &h, sizeof h);
    return (int32_t)sizeof h;
}

// ---- Update a built header after the frame changed ----

void vs1_updateheader(qk_packet_context *, uint8_t *frame, uint32_t l3, qk_skein_encap_params *p)
{
    uint8_t *hdr = outer_update(frame, l3, p, p->frame_len);
    const uint32_t t = p->pdu_type == QK_SKEIN_PDU_DATA_V1 ? (uint32_t)QK_SKEIN_PDU_DATA : (uint32_t)p->pdu_type;
    setw(hdr, 3, (uint32_t)p->payload_len << 16 | p->frag_offset);
    uint32_t w0 = w(hdr, 0) & ~0xFFFFu;
    if (p->flags & QK_SKEIN_F_MOREFRAG)
        w0 |= 1;
    setw(hdr, 0, w0);
    setw(hdr, 2, p->seqno);
    setw(hdr, 4, w(hdr, 4) & 0x0000FFFFu);
    vs1_finish(hdr, t);
}

void vs2_updateheader(qk_packet_context *, uint8_t *frame, uint32_t l3, qk_skein_encap_params *p)
{
    uint8_t *hdr = outer_update(frame, l3, p, p->frame_len);
    const uint32_t t = p->pdu_type;
    uint32_t n = vs2_block_size(t) + ((t == QK_SKEIN_PDU_DATA || t == QK_SKEIN_PDU_RESPONSE) ? 16 : 4);
    if (p->flags & (QK_SKEIN_F_L2FRAG | QK_SKEIN_F_MOREFRAG))
        n += QK_SKEIN_V2_EXT;
    to_network(hdr, n);
}

void vns_tun_print_packet(qk_packet_context *ctx, qk_platform_pkt_t pkt, const char *label)
{
    char msg[64] = {};
    snprintf(msg, sizeof msg, "%s", label);
    qk_packet_print(ctx, pkt, nullptr, 0, 0, 0, msg);
}

// ---- Port identifiers and the outer layer-2 header ----

int32_t vns_tun_get_globalports(qk_packet_context *ctx, uint32_t *gsrc, uint32_t *gdst)
{
    *gsrc = 0;
    *gdst = 0;
    const uint32_t src = ctx->orig_src_ltl ? ctx->orig_src_ltl : ctx->src_ltl;
    const uint32_t dst = ctx->dest_ltl;
    if (src < 18) {
        *gsrc = src;
    } else if (src <= QK_PORT_LTL_MAX) {
        *gsrc = qk_lltl_to_gltl(src);
        if (src >= 50 && src <= 1039 && qk_read_port_veth_if_index(src, gsrc) != 0) {
            TUN1_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} ENCAP if_index read failed\n", (int)ctx->src_ltl,
                     (int)ctx->dest_ltl);
            return -1;
        }
    }
    if (dst)
        *gdst = qk_lltl_to_gltl(dst);
    if (*gsrc == 0) {
        TUN1_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} ENCAP NULL g-sport(ltl %d)\n", (int)ctx->src_ltl, (int)ctx->dest_ltl,
                 (int)src);
        return -1;
    }
    if (*gdst == 0) {
        *gdst = dst;
        TUN1_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} ENCAP NULL g-dport, using ltl(ltl %d)\n", (int)ctx->src_ltl,
                 (int)ctx->dest_ltl, (int)dst);
    }
    TUN1_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} ENCAP orig-sltl %d; g-sport 0x%x, g-dport 0x%x\n", (int)ctx->src_ltl,
             (int)ctx->dest_ltl, (int)ctx->orig_src_ltl, *gsrc, *gdst);
    return 0;
}

int32_t vs_tun_get_sourceindex(qk_packet_context *ctx, uint32_t *index)
{
    *index = ctx->orig_src_ltl ? ctx->orig_src_ltl : ctx->src_ltl;
    if (*index == 0) {
        TUN2_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} ENCAP NULL g-sport(ltl %d)\n", (int)ctx->src_ltl, (int)ctx->dest_ltl,
                 0);
        return -1;
    }
    TUN2_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} ENCAP orig-sltl %d, si 0x%x\n", (int)ctx->src_ltl, (int)ctx->dest_ltl,
             (int)ctx->orig_src_ltl, *index);
    return 0;
}

int32_t vns_tun_add_l2_encap(uint8_t *frame, const qk_skein_encap_params *p)
{
    uint8_t dmac[6], smac[6];
    const uint32_t got = p->pdu_type == QK_SKEIN_PDU_PING ? qk_vns_sdp_get_vsnmac(p->bd, p->ip, dmac)
                                                          : qk_vns_sdp_get_resolved_vsnmac(p->vsn_index, dmac);
    if (got != 0)
        return 1;
    if (p->flags & QK_SKEIN_F_SRCMAC) {
        memcpy(smac, p->src_mac, 6);
    } else {
        uint32_t n = 6;
        if (qk_get_port_mac_addr(QK_VNS_SDP_INTERNAL_LTL, smac, &n) != 0) {
            TUN_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} ENCAP could not get port-mac\n", (int)p->src_ltl, (int)p->dst_ltl);
            return 2;
        }
    }
    TUN_LOG(QKDEBUG_DEBUG,
            "{%05d-->%05d} ENCAP VSN mac %s, VNS mac %s\n",
            (int)p->src_ltl, (int)p->dst_ltl, qk_mac_str(dmac).s, qk_mac_str(smac).s);
    memcpy(frame, dmac, 6);
    memcpy(frame + 6, smac, 6);
    uint8_t *at = frame + 12;
    uint32_t tag = 0;
    if (p->vlan) {
        at[0] = 0x81;
        at[1] = 0x00;
        at[2] = (uint8_t)((p->vlan >> 8) & 0x0F);
        at[3] = (uint8_t)p->vlan;
        at += 4;
        tag = 4;
    }
    const uint32_t l = (uint32_t)p->frame_len - 14 - tag;
    const uint16_t lenf = l <= 1500 ? (uint16_t)l : (uint16_t)0x8870;
    at[0] = (uint8_t)(lenf >> 8);
    at[1] = (uint8_t)lenf;
    at[2] = 0xAA;
    at[3] = 0xAA;
    at[4] = 0x03;
    at[5] = (uint8_t)(ORVALIS_OUI >> 16);
    at[6] = (uint8_t)(ORVALIS_OUI >> 8);
    at[7] = (uint8_t)ORVALIS_OUI;
    at[8] = (uint8_t)(QK_SKEIN_SNAP_PID >> 8);
    at[9] = (uint8_t)QK_SKEIN_SNAP_PID;
    return 0;
}

uint32_t vns_tun_port_mtu(uint32_t ltl, uint32_t node)
{
    if (ltl >= 18 && ltl <= 49) {
        qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
        const uint32_t mtu = e ? qk_port_ld(e->mtu) : 0;
        return mtu ? mtu : 9000;
    }
    if (ltl >= 1040 && ltl <= 1047) {
        // A channel takes the MTU of its first member.
        qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
        const uint32_t idx = e ? qk_port_ld(e->pc_entry_index) : QK_PC_ENTRIES + 1;
        if (idx == QK_PC_ENTRIES)
            return 9000;
        if (idx > QK_PC_ENTRIES) {
            TUN_LOG(QKDEBUG_ERROR, "Error retrieving port-MTU \n");
            return 0xFFFFFFFFu;
        }
        qk_channel_members_t mb;
        if (qk_get_channel_members(idx, &mb) != 0)
            return 9000;
        for (uint32_t g = 0; g < QK_PC_SUB_GROUPS; g++) {
            for (uint32_t m = 0; m < QK_PC_SG_SLOTS; m++) {
                const uint32_t member = mb.member[g][m];
                if (member == 0)
                    continue;
                qk_port_entry_t *me = member <= QK_PORT_LTL_MAX ? qk_get_ltl_port_entry_valid(member) : nullptr;
                const uint32_t mtu = me ? qk_port_ld(me->mtu) : 0;
                return mtu ? mtu : 9000;
            }
        }
        return 9000;
    }
    const qk_vns_sdp_vsn *v =
        (node < QK_VNS_SDP_MAX_VSN && qk_vns_sdp_vsn_table) ? &qk_vns_sdp_vsn_table->vsn[node] : nullptr;
    if (v && (v->type == 2 || v->type == 6))
        return qk_platform_get_default_mtu();
    return 9000;
}
