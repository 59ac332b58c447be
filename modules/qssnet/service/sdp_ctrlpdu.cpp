// Control PDUs the host sends service nodes: buffers from the pool
// "vns-ctrlpkt", their outer and service headers, the send onto the node's
// domain or over UDP, and the batched flow notifications of each node.
#include <arpa/inet.h>

#include <cstring>

#include "bridge/qk_bd.h"
#include "ctlframes/qk_ctl_frames.h"
#include "hostport/qk_uplink_table.h"
#include "qk_log.h"
#include "qk_mempool.h"
#include "qkdebug_flags.h"
#include "service/qk_sdp.h"
#include "service/qk_skein.h"

#define TUN_LOG(level, ...) QK_LOG(qk_debug_print_skeintun, (level), __VA_ARGS__)

namespace {

void reset(vns_ctrlpkt_buf *b)
{
    b->frame = b->area;
    b->len = b->hdr_room;
}

uint32_t outer_len(uint32_t l3)
{
    return l3 ? QK_SKEIN_L3_OUTER : QK_SKEIN_L2_OUTER;
}

void put16(uint8_t *p, uint16_t v)
{
    v = htons(v);
    memcpy(p, &v, 2);
}
void put32(uint8_t *p, uint32_t v)
{
    v = htonl(v);
    memcpy(p, &v, 4);
}

const uint8_t NOTE_DESC[4] = {0, 0, 1, 0};

bool note_empty(const vns_flow_note *n)
{
    return !n || n->tcp_flags == 0;
}

qk_vns_sdp_ctrl_dest dest_of(uint32_t node)
{
    const qk_vns_sdp_vsn *v = &qk_vns_sdp_vsn_table->vsn[node];
    const bool l3 = v->flags & QK_VSN_L3_MODE;
    return qk_vns_sdp_ctrl_dest{(uint16_t)node, (uint16_t)(l3 ? 0 : v->bd), v->ip};
}

// Sends the node's pending notifications: true when they went (the buffer
// stays, reset), false when the buffer went back to the pool.
bool send_pending(uint32_t node, qk_vns_sdp_vsn *v)
{
    auto *b = static_cast<vns_ctrlpkt_buf *>(v->pending_ctrlpkt);
    const qk_vns_sdp_ctrl_dest d = dest_of(node);
    const int32_t rc = vns_tun_controlpkt_encap_send(&d, QK_SKEIN_PDU_NOTIFY, b, NOTE_DESC);
    if (rc == 0) {
        v->stats[36]++;
        return true;
    }
    TUN_LOG(QKDEBUG_ERROR, "%s: ERROR encap err, encap_err %d.\n", __func__, (int)rc);
    vns_tun_free_controlpkt(b);
    v->pending_ctrlpkt = nullptr;
    return false;
}

}  // namespace

vns_ctrlpkt_buf *vns_tun_alloc_controlpkt(uint32_t l3, uint32_t pdu_type, uint8_t version)
{
    auto *b = skein_ctrlpkt_mempool ? static_cast<vns_ctrlpkt_buf *>(qk_mempool_alloc(skein_ctrlpkt_mempool))
                                    : nullptr;
    if (!b) {
        TUN_LOG(QKDEBUG_ERROR, "%s: ERROR allocating control %d packet.\n", __func__, (int)pdu_type);
        return nullptr;
    }
    b->frame = b->area;
    b->max_len = (uint16_t)(qk_platform_get_default_mtu() - QK_VNS_CTRLPKT_MTU_LESS);
    if (pdu_type == QK_SKEIN_PDU_VER_PROBE) {
        b->hdr_room = (uint8_t)(outer_len(l3) + QK_SKEIN_V0_LEN);
    } else {
        const uint32_t ver = version & 7u;
        const int32_t h = ver <= 2 ? vs_skeinencap_ops.overhead[ver](pdu_type, 0, 0) : -1;
        b->hdr_room = (uint8_t)(outer_len(l3) + (h > 0 ? (uint32_t)h : 0));
    }
    b->version = version;
    b->len = b->hdr_room;
    TUN_LOG(QKDEBUG_DEBUG, "/CTRLPDU %d/ : maxlen %d, ovrhd %d, wroff %d\n", (int)pdu_type, (int)b->max_len,
            (int)b->hdr_room, (int)b->len);
    return b;
}

void vns_tun_free_controlpkt(vns_ctrlpkt_buf *buf)
{
    if (buf && skein_ctrlpkt_mempool)
        qk_mempool_free(skein_ctrlpkt_mempool, buf);
}

int32_t vns_tun_controlpkt_encap_send(const qk_vns_sdp_ctrl_dest *dest, uint32_t pdu_type, vns_ctrlpkt_buf *buf,
                                      const void *pdu_data)
{
    const bool probe = pdu_type == QK_SKEIN_PDU_VER_PROBE;
    const uint32_t payload = (uint32_t)(buf->len - buf->hdr_room);
    const uint32_t l3 = dest->bd == 0;
    const uint8_t version = probe ? 0 : (uint8_t)(buf->version & 7);
    if (!probe && (version == 0 || version > 2)) {
        TUN_LOG(QKDEBUG_ERROR, "%s: no header version %d for pdu %d\n", __func__, (int)version, (int)pdu_type);
        reset(buf);
        return 3;
    }
    qk_skein_encap_params p{};
    p.pdu_type = (uint8_t)pdu_type;
    p.version = version;
    p.seqno = __atomic_add_fetch(&vns_encap_seqno, 1u, __ATOMIC_RELAXED);
    p.payload_len = (uint16_t)payload;
    p.src_ltl = QK_VNS_SDP_INTERNAL_LTL;
    p.frame_len = (uint16_t)buf->len;
    p.vsn_index = dest->node;
    p.bd = dest->bd;
    p.ip = dest->ip;
    p.pdu_data = pdu_data;
    const uint32_t hdr_len = probe ? QK_SKEIN_V0_LEN : (uint32_t)(buf->hdr_room - outer_len(l3));
    uint8_t *frame = buf->frame;
    uint32_t vlan = 0, ltl = QK_VNS_SDP_INTERNAL_LTL;
    if (l3) {
        uint16_t v16 = 0;
        const uint32_t rc = qk_vns_sdp_ops.l3_inject_pkt_encap(qk_vns_sdp_l3_appid, frame, QK_VNS_SDP_L3_PORT,
                                                               dest->ip, hdr_len, payload, &v16, &ltl);
        vlan = v16;
        if (rc != 0) {
            if (pdu_type != QK_SKEIN_PDU_PING)
                TUN_LOG(QKDEBUG_ERROR, "%s: ERROR adding l3 encap\n", __func__);
            reset(buf);
            return 3;
        }
    } else {
        const int32_t rc = vns_tun_add_l2_encap(frame, &p);
        if (rc != 0) {
            TUN_LOG(QKDEBUG_ERROR, "%s: ERROR adding l2 encap\n", __func__);
            reset(buf);
            return rc;
        }
        qk_bd *bdp = dest->bd < QK_VNS_SDP_MAX_BD ? qk_bd_get_valid_ptr(dest->bd) : nullptr;
        if (!bdp) {
            TUN_LOG(QKDEBUG_ERROR, "%s: failed to find hwbd %d\n", __func__, (int)dest->bd);
            reset(buf);
            return 4;
        }
        if (__atomic_load_n(&bdp->seg_id, __ATOMIC_RELAXED) == 0)
            vlan = qk_bd_vlan(bdp);
    }
    uint8_t *hdr = frame + outer_len(l3);
    p.flags = QK_SKEIN_F_NEW | QK_SKEIN_F_FINISH;
    const int32_t built = probe ? vs_add_skeinencap_version_probe(hdr, &p) : vs_skeinencap_ops.add[version](hdr, &p);
    if (built < 0) {
        TUN_LOG(QKDEBUG_ERROR, "%s: header of pdu %d not built (%d)\n", __func__, (int)pdu_type, (int)built);
        reset(buf);
        return 3;
    }
    if (vlan != 0 || l3) {
        vns_tun_controlpkt_send(buf, vlan, ltl);
        return 0;
    }
    if (buf->len < 60) {
        memset(frame + buf->len, 0, 60u - buf->len);
        buf->len = 60;
    }
    qvs_send_bd_packet(dest->bd, ltl, frame - sizeof buf->headroom, buf->len + (uint32_t)sizeof buf->headroom);
    reset(buf);
    return 0;
}

void vns_tun_controlpkt_send(vns_ctrlpkt_buf *buf, uint32_t vlan, uint32_t ltl)
{
    uint8_t *frame = buf->frame;
    uint32_t len = buf->len;
    if (vlan && qk_vns_sdp_vsn_table && qk_vns_sdp_vsn_table->flag_word) {
        frame -= 4;
        memmove(frame, frame + 4, 12);
        frame[12] = 0x81;
        frame[13] = 0x00;
        frame[14] = (uint8_t)((vlan >> 8) & 0x0F);
        frame[15] = (uint8_t)vlan;
        len += 4;
    }
    if (len < 60) {
        memset(frame + len, 0, 60 - len);
        len = 60;
    }
    qssnet_send_packet(frame, len, ltl, QK_SEND_PORT_VIRTUAL, vlan);
    reset(buf);
}

void vns_flow_note_record(const vns_flow_note *n, uint32_t version, uint8_t *out)
{
    memset(out, 0, version == 1 ? QK_VNS_NOTE_V1 : QK_VNS_NOTE_V2);
    if (version == 1)
        put16(out, (n->seg_word >> 24) == 0 ? (uint16_t)n->seg_word : (uint16_t)0x1000);
    else
        put16(out, 0x1001);
    out[2] = 4;
    out[3] = n->proto;
    put32(out + 4, n->sip);
    put32(out + 8, n->dip);
    put16(out + 12, n->dport);
    put16(out + 14, n->sport);
    put16(out + 16, n->mss);
    out[18] = n->wscale;
    out[19] = n->sack_ok;
    put16(out + 20, n->rcv_window);
    put16(out + 22, n->tcp_flags);
    put32(out + 24, n->next_seq);
    put32(out + 28, n->unacked);
    if (version != 1)
        put32(out + 32, n->seg_word);
}

void vns_notify_app_locked(uint32_t node, const vns_flow_note *first, const vns_flow_note *second)
{
    const uint32_t n = (note_empty(first) ? 0 : 1) + (note_empty(second) ? 0 : 1);
    if (n == 0)
        return;
    if (node >= QK_VNS_SDP_MAX_VSN || !qk_vns_sdp_vsn_table || !qk_vns_sdp_vsn_usable(&qk_vns_sdp_vsn_table->vsn[node])) {
        TUN_LOG(QKDEBUG_ERROR, "%s: ERROR vsn not exist, vsn_indx %d.\n", __func__, (int)node);
        return;
    }
    TUN_LOG(QKDEBUG_DEBUG, "%s: VSN ID:%d\n", __func__, (int)node);
    qk_vns_sdp_vsn *v = &qk_vns_sdp_vsn_table->vsn[node];
    const uint32_t l3 = (v->flags & QK_VSN_L3_MODE) || v->bd == 0;
    const uint8_t ver = v->version & 7;
    auto *b = static_cast<vns_ctrlpkt_buf *>(v->pending_ctrlpkt);
    if (b && b->version != ver && b->len > b->hdr_room) {
        if (send_pending(node, v))
            vns_tun_free_controlpkt(b);
        v->pending_ctrlpkt = nullptr;
        b = nullptr;
    }
    if (!b) {
        b = vns_tun_alloc_controlpkt(l3, QK_SKEIN_PDU_NOTIFY, ver);
        if (!b) {
            TUN_LOG(QKDEBUG_ERROR, "OUT OF CTRLPKT BUFFERS\n");
            return;
        }
        v->pending_ctrlpkt = b;
    }
    const uint32_t size = b->version == 1 ? QK_VNS_NOTE_V1 : QK_VNS_NOTE_V2;
    if ((uint32_t)b->len + n * size > b->max_len && !send_pending(node, v))
        return;
    const vns_flow_note *order[2] = {second, first};
    for (const vns_flow_note *note : order) {
        if (note_empty(note))
            continue;
        TUN_LOG(QKDEBUG_DEBUG,
                note == second ? "%s: forward flow note info,p:%d,0x%08x:%u::0x%08x:%u\n"
                               : "%s: reverse flow note info,p:%d,0x%08x:%u::0x%08x:%u\n",
                __func__, (int)note->proto, note->sip, (unsigned)note->sport, note->dip, (unsigned)note->dport);
        vns_flow_note_record(note, b->version, b->frame + b->len);
        b->len = (uint16_t)(b->len + size);
    }
}

void vns_notify_app(const vns_flow_note *first, const vns_flow_note *second)
{
    if ((note_empty(first) && note_empty(second)) || !qk_vns_sdp_svcpath_table)
        return;
    const vns_flow_note *n = note_empty(second) ? first : second;
    uint16_t paths[2] = {n->src_path, n->dst_path != n->src_path ? n->dst_path : (uint16_t)0};
    for (uint16_t path : paths) {
        if (path == 0 || path >= QK_VNS_SDP_MAX_SVCPATH)
            continue;
        const qk_vns_sdp_svcpath *sp = &qk_vns_sdp_svcpath_table[path];
        if (!sp->valid)
            continue;
        for (uint32_t i = 0; i < sp->no_of_svc && i < QK_VNS_SDP_MAX_SVC; i++) {
            const uint32_t node = sp->svc[i].node;
            if (node >= QK_VNS_SDP_MAX_VSN)
                continue;
            qk_spin_lock(qk_vns_sdp_stripe(node));
            vns_notify_app_locked(node, first, second);
            qk_spin_unlock(qk_vns_sdp_stripe(node));
        }
    }
}

void vns_tun_flush_ctrlpdus(uint32_t node)
{
    if (node >= QK_VNS_SDP_MAX_VSN || !qk_vns_sdp_vsn_table || !qk_vns_sdp_vsn_usable(&qk_vns_sdp_vsn_table->vsn[node])) {
        TUN_LOG(QKDEBUG_ERROR, "%s: ERROR vsn not exist, vsn_indx %d.\n", __func__, (int)node);
        return;
    }
    qk_vns_sdp_vsn *v = &qk_vns_sdp_vsn_table->vsn[node];
    auto *b = static_cast<vns_ctrlpkt_buf *>(v->pending_ctrlpkt);
    if (!b || b->len <= b->hdr_room || (v->flags & QK_VSN_NO_COMMON_VER))
        return;
    send_pending(node, v);
}
