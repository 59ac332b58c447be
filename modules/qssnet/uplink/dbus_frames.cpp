// Frames between the data path and the supervisors in the supervisor-bus
// encapsulation: the choice of supervisor, the encapsulation of switched
// and injected frames (with the split of oversized IGMPv3 reports), and the
// decapsulation of frames from the supervisor.
#include <cstdio>
#include <cstring>

#include "bridge/qk_bd.h"
#include "bridge/qk_bridge_port.h"
#include "pipeline/packet_print.h"
#include "pipeline/qk_fwd_settings.h"
#include "pipeline/packet_replicate.h"
#include "pipeline/qk_hdr.h"
#include "pipeline/qk_packet.h"
#include "pipeline/qk_sched.h"
#include "pipeline/qk_stage.h"
#include "pipeline/stage_ingress.h"
#include "pipeline/stage_layer2.h"
#include "platform/qk_platform_pkt.h"
#include "channel/qk_pc_table.h"
#include "porttable/qk_port_addr.h"
#include "porttable/qk_porttable.h"
#include "qk_byteorder.h"
#include "qk_csum.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "uplink/qk_dbus.h"
#include "uplink/qk_inband.h"
#include "uplink/qk_knp.h"
#include "uplink/qk_uplink_lacp.h"
#include "uplink/qk_uplink.h"

#include <hsw/qk_ltl.h>
#include "uplink/qk_uplink_log.h"

namespace {

// The frame into the packet log, the reason (when there is one) as the
// record's message.
void dbus_dump_frame(qk_packet_context *ctx, const char *why)
{
    char caller[32] = {}, message[64] = {};
    snprintf(caller, sizeof caller, "%s", "qkdbus");
    if (why != nullptr)
        snprintf(message, sizeof message, "%s", why);
    qk_packet_print(ctx, ctx->platform_pkt, caller, 1, 0, 0, why != nullptr ? message : nullptr);
}

// The frame with the supervisor-bus capture setting on.
void dbus_trace_frame(qk_packet_context *ctx, const char *why)
{
    if (__atomic_load_n(&qk_fwd.print_dbus, __ATOMIC_RELAXED))
        dbus_dump_frame(ctx, why);
}

}  // namespace

namespace {

constexpr uint32_t QK_DBUS_FAIL = 0xFFFFFFFFu;
constexpr uint32_t QK_DBUS_SPLIT_ABOVE = 1404;     // frames above this may be IGMPv3 reports to split
constexpr uint32_t QK_DBUS_PSEC_MAX = 1458;        // frames to the port-security port are cut to this
constexpr uint32_t QK_IGMP_OFF = 38;               // IGMP behind a 24-byte IP header (router alert)
constexpr uint8_t QK_IGMP_V3_REPORT = 0x22;
constexpr uint64_t QK_DBUS_CLONE_STAGES = (1ull << 12) | (1ull << 23) | (1ull << 26) | (1ull << 40);
constexpr uint64_t QK_DBUS_CLONE_LIST_STAGES = 1ull << 40;
const uint8_t qk_bcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

bool is_veth_like(uint32_t ltl)
{
    return qk_ltl_is_veth(ltl) || ltl == 6 || ltl == QK_LTL_LACP_INDEX;
}

bool inband_mac(uint8_t mac[6])
{
    uint32_t len = 6;
    return qk_get_port_mac_addr(QK_LTL_INBAND, mac, &len) == 0;
}

// The header in its words, CRC computed, written big-endian at out.
void hdr_finish(qk_dbus_hdr_t *h, uint8_t *out)
{
    h->dbus_crc = 0;
    h->dbus_crc = qk_dbus_hdr_crc(h);
    qk_dbus_hdr_write(h, out);
}

// The outer header toward supervisor `sup` into the frame's first 22 bytes.
int snap_encap(qk_packet_context *ctx, uint32_t sup)
{
    uint8_t cpm[6], own[6];
    if (qk_inb_mux_mac_get(sup, cpm) != 0)
        return -1;
    if (!inband_mac(own)) {
        DBUS_DBG("qk_get_port_mac_addr() failed (%s/%d)\n", __FILE__, __LINE__);
        return -1;
    }
    DBUS_DBG("CPM mac is %x:%x:%x:%x:%x:%x,INBAND_LTL mac is %x:%x:%x:%x:%x:%x\n", cpm[0], cpm[1], cpm[2], cpm[3],
             cpm[4], cpm[5], own[0], own[1], own[2], own[3], own[4], own[5]);
    uint8_t *f = qk_platform_packet_mac_header(ctx->platform_pkt);
    if (!f || ctx->mapped_len < QK_DBUS_ENCAP_LEN) {
        DBUS_LOG(QKDEBUG_LOG, "DBUS_INTERNAL_ERR %s/%d: return copy NULL. pkt_buf->platform_pkt = %p", __FILE__,
                 __LINE__, (void *)ctx->platform_pkt);
        return -1;
    }
    std::memset(f, 0, QK_DBUS_SNAP_LEN);
    qk_dbus_snap_write(f, cpm, own, ctx->len);
    return 1;
}

// The source port's global identity: 0 with it, -1 when it has none.
int src_identity(uint32_t ltl, uint32_t *id)
{
    if (is_veth_like(ltl))
        return qk_read_port_veth_if_index(ltl, id) == 0 ? 0 : -1;
    return qk_get_port_if_index(ltl, id) == 0 ? 0 : -1;
}

// The Internet checksum of len bytes, stored at sum (zeroed first).
void inet_checksum(uint8_t *data, uint32_t len, uint8_t *sum)
{
    sum[0] = sum[1] = 0;
    qk_put_be16(sum, qk_csum(data, len));
}

// Sets the lengths and checksums of a report of `records_len` bytes of
// records behind the IGMP header at frame offset 38.
void igmp_fix(uint8_t *f, uint32_t records_len, uint16_t count)
{
    uint32_t igmp_len = 8 + records_len;
    qk_put_be16(f + QK_IGMP_OFF + 6, count);
    inet_checksum(f + QK_IGMP_OFF, igmp_len, f + QK_IGMP_OFF + 2);
    qk_put_be16(f + 14 + 2, (uint16_t)(QK_IGMP_OFF + igmp_len - 14));
    uint32_t ihl = (f[14] & 0x0F) * 4u;
    inet_checksum(f + 14, ihl, f + 14 + 10);
}

// Splits an IGMPv3 report of more than 1404 bytes in two: the frame keeps
// the first half of the records, a clone carries the rest. The records are
// walked by their real sizes inside the frame; a report that does not fit
// its frame is left whole.
void split_igmp_v3_report(qk_packet_context *ctx)
{
    const char *fn = "qk_split_igmp_v3_report";
    if (ctx->mapped_len < ctx->len)
        qk_packet_map_len(ctx, ctx->len);
    uint8_t *f = qk_platform_packet_mac_header(ctx->platform_pkt);
    uint32_t len = ctx->len;
    if (!f || ctx->mapped_len < len || len < QK_IGMP_OFF + 8) {
        DBUS_LOG(QKDEBUG_LOG, "DBUS_INTERNAL_ERR %s: return NULL. pkt_buf->platform_pkt = %p", fn,
                 (void *)ctx->platform_pkt);
        return;
    }
    // IPv4 with protocol 2, read from the frame itself.
    if (qk_get_be16(f + 12) != 0x0800 || (f[14] >> 4) != 4 || f[14 + 9] != 2)
        return;
    DBUS_DBG("Recvd IGMP packet.\n");
    if (f[QK_IGMP_OFF] != QK_IGMP_V3_REPORT || (f[14] & 0x0F) != 6)
        return;
    DBUS_DBG("IGMPv3 report, splitting...\n");
    uint32_t ip_len = qk_get_be16(f + 16);
    if (ip_len < QK_IGMP_OFF - 14 + 8 || 14 + ip_len > len) {
        DBUS_DBG("Malformed IGMPv3 report, not split\n");
        return;
    }
    uint32_t igmp_len = 14 + ip_len - QK_IGMP_OFF;
    uint32_t n = 0, half = 0;
    if (qk_igmp_v3_split_point(f + QK_IGMP_OFF, igmp_len, &n, &half) != 0 || n < 2) {
        DBUS_DBG("Malformed IGMPv3 report, not split\n");
        return;
    }
    DBUS_DBG("Report count: %d, IP Size: %d.\n", (int)n, (int)ip_len);
    qk_packet_context *clone = qk_replicate_packet(ctx, 1);
    uint8_t *g = clone ? qk_platform_packet_mac_header(clone->platform_pkt) : nullptr;
    if (!clone || !g || clone->mapped_len < len) {
        DBUS_DBG("Failed to allocate new packet.\n");
        if (clone) {
            qk_platform_free_packet(clone->platform_pkt);
            qk_free_packet(clone);
        }
        return;
    }
    uint32_t h = n / 2;
    uint32_t first = half - 8, second = igmp_len - half;
    // The clone: the second half right behind its IGMP header.
    std::memmove(g + QK_IGMP_OFF + 8, g + QK_IGMP_OFF + half, second);
    igmp_fix(g, second, (uint16_t)(n - h));
    uint32_t clone_len = QK_IGMP_OFF + 8 + second;
    qk_platform_set_pkt_len(clone->platform_pkt, clone_len);
    clone->len = clone_len;
    clone->stage_mask = QK_DBUS_CLONE_STAGES;
    clone->list_stage_mask = QK_DBUS_CLONE_LIST_STAGES;
    clone->modified = 1;
    // The frame: the first half.
    igmp_fix(f, first, (uint16_t)h);
    uint32_t frame_len = QK_IGMP_OFF + 8 + first;
    qk_platform_set_pkt_len(ctx->platform_pkt, frame_len);
    ctx->len = frame_len;
    qk_enqueue_packet_context_list(clone);
}

}  // namespace

void qk_dbus_context_update(qk_packet_context *ctx)
{
    const uint8_t *f = ctx->platform_pkt ? qk_platform_packet_mac_header(ctx->platform_pkt) : nullptr;
    if (f) {
        std::memcpy(ctx->da, f, 6);
        std::memcpy(ctx->sa, f + 6, 6);
    }
    ctx->cos = 0;
    ctx->cos_type = 0;
    ctx->l2_valid = 0;
    ctx->l3_type = 0;
    ctx->l4_type = 0;
}

qk_platform_pkt_t qk_platform_dbus_encap(qk_platform_pkt_t pkt, uint32_t n)
{
    qk_platform_pkt_t copy = qk_platform_packet_alloc_copy(pkt, n);
    if (copy)
        qk_platform_free_packet(pkt);
    return copy;
}

qk_platform_pkt_t qk_platform_dbus_decap(qk_platform_pkt_t pkt, uint32_t n)
{
    if (!pkt || qk_platform_packet_length(pkt) < n)
        return nullptr;
    if (!qk_platform_packet_is_writable(pkt) || qk_platform_packet_mapped_length(pkt) < n) {
        qk_platform_pkt_t copy = qk_platform_clone_packet(pkt, qk_platform_packet_length(pkt), 0);
        if (!copy)
            return nullptr;
        qk_platform_free_packet(pkt);
        pkt = copy;
    }
    if (qk_platform_packet_push(pkt, n) != 0)
        return nullptr;
    return pkt;
}

uint32_t qk_dbus_encap_mux(qk_packet_context *ctx, uint32_t type, uint32_t sup)
{
    const char *fn = "qk_dbus_encap_mux";
    if (!ctx || !ctx->platform_pkt) {
        DBUS_DBG("pkt_buf or platform_pkt are NULL (%s/%d)\n", __FILE__, __LINE__);
        return QK_DBUS_FAIL;
    }
    if (ctx->len > QK_DBUS_SPLIT_ABOVE) {
        DBUS_DBG("Big inband packet size (%d), try splitting...\n", (int)ctx->len);
        split_igmp_v3_report(ctx);
    }
    uint32_t dst = ctx->dest_ltl;
    qk_platform_pkt_t bigger = qk_platform_dbus_encap(ctx->platform_pkt, QK_DBUS_ENCAP_LEN);
    if (!bigger) {
        DBUS_DBG("Could not allocate new packet (%s/%d)\n", __FILE__, __LINE__);
        qk_platform_free_packet(ctx->platform_pkt);
        qk_packet_set_platform_pkt(ctx, nullptr);
        return QK_DBUS_FAIL;
    }
    qk_packet_set_platform_pkt(ctx, bigger);
    DBUS_DBG("Inband packet size: %d.\n", (int)ctx->len);
    if (ctx->len > QK_DBUS_PSEC_MAX && dst == QK_LTL_INBAND_PSEC) {
        qk_platform_set_pkt_len(ctx->platform_pkt, QK_DBUS_PSEC_MAX);
        qk_packet_set_platform_pkt(ctx, ctx->platform_pkt);
        DBUS_DBG("Truncated inband packet.\n");
    }
    if (snap_encap(ctx, sup) != 1) {
        DBUS_DBG("qk_dbus_snap_encap() failed\n");
        return QK_DBUS_FAIL;
    }
    uint32_t src = ctx->orig_src_ltl ? ctx->orig_src_ltl : ctx->src_ltl;
    uint32_t src_id = 0, dst_id = 0;
    if (src_identity(src, &src_id) != 0 || src_id == 0) {
        DBUS_DBG("%s/%d: qk_lltl_to_ifidx() returned %x for ltl %d\n", __FILE__, __LINE__, src_id, (int)src);
        return QK_DBUS_FAIL;
    }
    DBUS_DBG("%s: Setting src_ltl to 0x%08x (local ltl is %d)\n", fn, src_id, (int)src);
    if (qk_get_port_if_index(dst, &dst_id) != 0 || dst_id == 0) {
        DBUS_DBG("%s/%d: qk_lltl_to_ifidx() returned %x for ltl %d\n", __FILE__, __LINE__, dst_id, (int)dst);
        dst_id = dst;
        DBUS_DBG("%s: (1) Setting dst_ltl to 0x%08x (local ltl is %d)\n", fn, dst_id, (int)dst);
    } else {
        DBUS_DBG("%s: (2) Setting dst_ltl to 0x%08x (local ltl is %d)\n", fn, dst_id, (int)dst);
    }
    qk_dbus_hdr_t h{};
    h.source_ltl = src_id;
    h.dst_ltl = dst_id;
    h.cos_field = ctx->cos & 0x0F;
    h.cos_type = ctx->cos_type & 0x0F;
    h.dbus_type = (uint8_t)type;
    h.version = QK_DBUS_VERSION;
    h.source_vlan = ctx->vlan & 0x0FFF;
    h.frame_len = (uint16_t)(ctx->len - QK_DBUS_HDR_LEN);
    uint8_t *f = qk_platform_packet_mac_header(ctx->platform_pkt);
    hdr_finish(&h, f + QK_DBUS_SNAP_LEN);
    qk_dbus_print_hdr(&h, "Out");
    dbus_trace_frame(ctx, nullptr);
    DBUS_DBG("%s: Encapped DBus packet with dest_ltl %d, src_ltl %d\n", fn, (int)h.dst_ltl, (int)h.source_ltl);
    qk_dbus_context_update(ctx);
    return 1;
}

uint32_t qk_dbus_encap(qk_packet_context *ctx, uint32_t type)
{
    if (!ctx || !ctx->platform_pkt)
        return qk_dbus_encap_mux(ctx, type, 0);
    uint32_t d = ctx->dest_ltl;
    if (type == QK_DBUS_TYPE_INBAND && std::memcmp(ctx->da, qk_knp_dmac, 6) == 0) {
        DBUS_DBG("qk_dbus_encap: Sending to both CPMs.\n");
        if (qk_inb_mux_is_valid(1)) {
            DBUS_DBG("qk_dbus_encap: Secondary CPM is detected.\n");
            qk_packet_context *clone = qk_replicate_packet(ctx, 0);
            if (!clone) {
                DBUS_DBG("Failed to allocate new packet\n");
            } else if (qk_dbus_encap_mux(clone, QK_DBUS_TYPE_INBAND, 1) == 1) {
                clone->vlan = (uint16_t)__atomic_load_n(&inband_vlan, __ATOMIC_RELAXED);
                clone->bd = (uint16_t)qk_vlan_to_hwbd(clone->vlan);
                clone->src_ltl = d;
                clone->orig_src_ltl = 0;
                clone->stage_mask = QK_DBUS_CLONE_STAGES;
                clone->list_stage_mask = QK_DBUS_CLONE_LIST_STAGES;
                clone->modified = 1;
                qk_enqueue_packet_context_list(clone);
            } else {
                if (clone->platform_pkt)
                    qk_platform_free_packet(clone->platform_pkt);
                qk_free_packet(clone);
            }
        }
    } else if (type == QK_DBUS_TYPE_INBAND && std::memcmp(ctx->da, qk_lacp_dmac, 6) == 0 &&
               (ctx->lacp_flags & 1u)) {
        ctx->lacp_flags &= ~1u;
        return qk_dbus_encap_mux(ctx, QK_DBUS_TYPE_INBAND, 1);
    }
    if (!qk_inb_mux_is_valid(0)) {
        DBUS_DBG("Primary CPM inband mac is not set yet, dropping.\n");
        return QK_DBUS_FAIL;
    }
    return qk_dbus_encap_mux(ctx, type, 0);
}

uint32_t qk_dbus_inband_encap(qk_packet_context *ctx)
{
    return qk_dbus_encap(ctx, QK_DBUS_TYPE_INBAND);
}

uint32_t qk_dbus_capture_encap(qk_packet_context *ctx)
{
    return qk_dbus_encap(ctx, QK_DBUS_TYPE_CAPTURE);
}

uint32_t qk_dbus_span_encap(qk_packet_context *ctx)
{
    return qk_dbus_encap(ctx, QK_DBUS_TYPE_SPAN);
}

// ---------------------------------------------------------------------------
// From the supervisor
// ---------------------------------------------------------------------------

namespace {

int snap_decap(qk_packet_context *ctx, uint32_t inband_ltl)
{
    const uint8_t *f = ctx->platform_pkt ? qk_platform_packet_mac_header(ctx->platform_pkt) : nullptr;
    if (!f || ctx->mapped_len < QK_DBUS_ENCAP_LEN || ctx->len < QK_DBUS_ENCAP_LEN) {
        DBUS_LOG(QKDEBUG_LOG, "DBUS_INTERNAL_ERR %s/%d: return cptr NULL. pkt_buf->platform_pkt = %p", __FILE__,
                 __LINE__, ctx->platform_pkt ? (void *)ctx->platform_pkt : nullptr);
        return -1;
    }
    DBUS_DBG("%s: DA is %x:%x:%x:%x:%x:%x SA is %x:%x:%x:%x:%x:%x\n", "qk_dbus_snap_decap", f[0], f[1], f[2], f[3],
             f[4], f[5], f[6], f[7], f[8], f[9], f[10], f[11]);
    uint8_t own[6];
    uint32_t mlen = 6;
    if (qk_get_port_mac_addr(inband_ltl, own, &mlen) != 0) {
        DBUS_DBG("qk_get_port_mac_addr() failed (%s/%d)\n", __FILE__, __LINE__);
        return -1;
    }
    uint8_t sup[2][6];
    bool set[2];
    for (uint32_t i = 0; i < 2; i++)
        set[i] = qk_inb_mux_mac_get(i, sup[i]) == 0;
    switch (qk_dbus_snap_check(f, own, sup, set)) {
    case QK_DBUS_SNAP_OK:
        return 0;
    case QK_DBUS_SNAP_BAD_DA:
        DBUS_DBG("Invalid DBus packet to addr %x:%x:%x:%x:%x:%x,ltl %d mac is %x:%x:%x:%x:%x:%x\n", f[0], f[1], f[2],
                 f[3], f[4], f[5], (int)inband_ltl, own[0], own[1], own[2], own[3], own[4], own[5]);
        dbus_trace_frame(ctx, "Invalid DBUS Packet Not Destined to Inband MAC");
        return -1;
    case QK_DBUS_SNAP_BAD_SA:
        DBUS_DBG("Invalid CPM Inband MAC.\n");
        return -1;
    case QK_DBUS_SNAP_BAD_LEN:
        DBUS_DBG("Dumping packet with ethertype of %x\n", qk_get_be16(f + 12));
        return -1;
    case QK_DBUS_SNAP_BAD_LLC:
        DBUS_DBG("Dumping packet with invalid snap header.\n");
        return -1;
    default:
        DBUS_DBG("Received non QK_INBAND_ETHERTYPE snap encapped packet with snap_type %x\n", qk_get_be16(f + 20));
        return -1;
    }
}

uint32_t gl_to_local(uint32_t gl)
{
    if (((gl >> 24) & 0x7F) == 27) {
        uint32_t port = (gl >> 4) & 0xFFF;
        return port < 990 ? port + QK_LTL_FIRST_VETH : 0;
    }
    return qk_br_gltl_to_lltl(gl);
}

bool lltl_known(uint32_t ltl)
{
    return ltl == 0 || ltl == 1 || ltl == 5 || (ltl >= 18 && ltl <= 24039);
}

// IGMP to a channel member: the source becomes where the carried frame's
// source MAC is learned, the destination the member's channel.
uint32_t igmp_to_member(qk_packet_context *ctx)
{
    uint32_t pc = 0;
    if (ctx->dest_ltl > QK_LTL_LAST_PC || qk_get_port_pc_ltl(ctx->dest_ltl, &pc) != 0 || pc == 0)
        return 1;
    uint32_t bd = qk_vlan_to_hwbd(ctx->vlan);
    ctx->bd = (uint16_t)bd;
    uint32_t locked = 0;
    qk_bd *bdp = bd < QK_MAX_HWBDS ? qk_bd_ft_lock_ptr(bd, &locked) : nullptr;
    if (!bdp || !bdp->valid) {
        if (bdp)
            qk_bd_ft_unlock_ptr(bdp, &locked);
        DBUS_LOG(QKDEBUG_LOG, "DBUS_INTERNAL_ERR %s: unable to get bt ft lock, dropping.\n", "qk_dbus_decap");
        ctx->dest_ltl = 0;
        return QK_DBUS_FAIL;
    }
    ctx->src_ltl = qk_bd_mac_lookup(bd, ctx->sa);
    DBUS_DBG("Converting source_ltl to %d\n", (int)ctx->src_ltl);
    ctx->dest_ltl = pc;
    DBUS_DBG("Converting dst_ltl to %d\n", (int)pc);
    qk_bd_ft_unlock_ptr(bdp, &locked);
    return 1;
}

}  // namespace

uint32_t qk_dbus_decap(qk_packet_context *ctx, uint32_t inband_ltl)
{
    const char *fn = "qk_dbus_decap";
    if (!ctx || snap_decap(ctx, inband_ltl) != 0) {
        DBUS_DBG("qk_dbus_snap_decap() failed (%s/%d)\n", __FILE__, __LINE__);
        return QK_DBUS_FAIL;
    }
    uint8_t peer[6];
    std::memcpy(peer, qk_platform_packet_mac_header(ctx->platform_pkt) + 6, 6);
    qk_platform_pkt_t p = qk_platform_dbus_decap(ctx->platform_pkt, QK_DBUS_SNAP_LEN);
    if (!p) {
        DBUS_DBG("Could not decap new packet (%s/%d)\n", __FILE__, __LINE__);
        if (ctx->platform_pkt)
            qk_platform_free_packet(ctx->platform_pkt);
        qk_packet_set_platform_pkt(ctx, nullptr);
        return QK_DBUS_FAIL;
    }
    qk_packet_set_platform_pkt(ctx, p);
    const uint8_t *hb = qk_platform_packet_mac_header(p);
    if (!hb || ctx->mapped_len < QK_DBUS_HDR_LEN)
        return QK_DBUS_FAIL;
    qk_dbus_hdr_t h{};
    qk_dbus_hdr_read(hb, &h);
    DBUS_DBG("%s: Received DBus packet from CPM, dest_ltl %d, src_ltl %d\n", fn, (int)h.dst_ltl, (int)h.source_ltl);
    qk_dbus_print_hdr(&h, "In");
    dbus_trace_frame(ctx, nullptr);
    uint16_t crc = qk_dbus_hdr_crc(&h);
    if (h.dbus_crc != crc) {
        DBUS_DBG("Bad CRC on DBus header (Pkt-CRC 0x%x, Cal-CRC 0x%x),  dumping the packet. Packet trace follows.\n",
                 h.dbus_crc, crc);
        dbus_dump_frame(ctx, "Bad CRC on DBUS Header");
        return QK_DBUS_FAIL;
    }
    if (h.version != QK_DBUS_VERSION) {
        DBUS_LOG(QKDEBUG_LOG, "DBUS_INTERNAL_ERR %s: Unsupported version number in DBus header: %d\n", fn,
                 (int)h.version);
        return QK_DBUS_FAIL;
    }
    if (h.dbus_type == QK_DBUS_TYPE_SPAN)
        ctx->span_copy = 1;
    if (h.source_vlan != 0)
        ctx->vlan = h.source_vlan;
    else
        DBUS_DBG("vlan is zero in DBus packet, leaving as vlan %d.\n", (int)ctx->vlan);
    DBUS_DBG("%s: Got gl_source_LTL 0x%x.\n", fn, h.source_ltl);
    bool flood = h.frame_status == 1;
    if (flood) {
        uint32_t src = h.source_ltl == 1 || h.source_ltl == 5 ? h.source_ltl : gl_to_local(h.source_ltl);
        if (!lltl_known(src))
            DBUS_DBG("qk_get_lltl_type() returned error for ltl %d (%s/%d)\n", (int)src, __FILE__, __LINE__);
        ctx->src_ltl = src;
    } else {
        ctx->src_ltl = inband_ltl;
        DBUS_DBG("%s: Not FLOOD, src_ltl is set to inband_ltl %d.\n", fn, (int)inband_ltl);
    }
    DBUS_DBG("%s: Got gl_dest_LTL 0x%x.\n", fn, h.dst_ltl);
    if (flood) {
        uint32_t bd = qk_vlan_to_hwbd(ctx->vlan);
        ctx->dest_ltl = QK_BD_FLOOD_LTL_BASE + (bd < QK_MAX_HWBDS && qk_bd_get_valid_ptr(bd) ? bd : 0);
        DBUS_DBG("FLOOD_TO_BD %d LTL 0x%08x\n", (int)bd, ctx->dest_ltl);
    } else {
        ctx->dest_ltl = gl_to_local(h.dst_ltl);
        DBUS_DBG("%s: Converted dest_LTL to 0x%x..\n", fn, ctx->dest_ltl);
    }
    DBUS_DBG("%s: Setting dest_ltl to %d\n", fn, (int)ctx->dest_ltl);
    p = qk_platform_dbus_decap(ctx->platform_pkt, QK_DBUS_HDR_LEN);
    if (!p) {
        DBUS_DBG("Could not decap new packet (%s/%d)\n", __FILE__, __LINE__);
        return QK_DBUS_FAIL;
    }
    qk_packet_set_platform_pkt(ctx, p);
    qk_dbus_context_update(ctx);
    qk_parse_n_check_packet(ctx);
    const uint8_t *inner = qk_platform_packet_mac_header(p);
    if (inner && ctx->ip_proto == 2) {
        DBUS_DBG("Recvd IGMP packet.\n");
        if (igmp_to_member(ctx) == QK_DBUS_FAIL)
            return QK_DBUS_FAIL;
    }
    if (ctx->dest_ltl == 0)
        return 1;
    if (!inner || ctx->mapped_len < 14) {
        DBUS_LOG(QKDEBUG_LOG, "DBUS_INTERNAL_ERR %s: Invalid packet\n", fn);
        ctx->dest_ltl = 0;
        return QK_DBUS_FAIL;
    }
    bool knp = std::memcmp(inner, qk_knp_dmac, 6) == 0, lacp = std::memcmp(inner, qk_lacp_dmac, 6) == 0;
    if ((knp || lacp) && !qk_ltl_is_physical(ctx->dest_ltl)) {
        DBUS_LOG(QKDEBUG_LOG, "DBUS_INTERNAL_ERR %s: Dest LTL %d for %s is non-uplink. IfIdx=0x%x\n", fn,
                 (int)ctx->dest_ltl, knp ? "KNP" : "LACP", h.dst_ltl);
        ctx->dest_ltl = 0;
        return QK_DBUS_FAIL;
    }
    if (lacp && qk_proc_lacp_pdu(ctx, 1, peer) == 1) {
        DBUS_DBG("%s: Dropping LACP egress packet on ltl %d \n", fn, (int)ctx->dest_ltl);
        ctx->dest_ltl = 0;
        return QK_DBUS_FAIL;
    }
    return 1;
}
