// Software TCP segmentation of plain IPv4 frames: a large TCP frame cut
// into ordinary frames with their own IPv4 and TCP headers and complete
// checksums, for a tunnel that cannot hand the host's segmentation offload
// to the NIC behind its own header. qk_sw_tso builds the segments into a
// list with 128 bytes of headroom each; qk_packet_handle_tso builds them
// behind a copy of an encapsulation the frame already carries.
#include <cstring>

#include "overlay/qk_l3.h"
#include "overlay/qk_vxlan_encap.h"
#include "pipeline/qk_packet.h"
#include "platform/qk_platform_pkt.h"
#include "platform/qk_platform_pktlist.h"
#include "qk_byteorder.h"
#include "qk_csum.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

// Cuts a frame by building the later segments first and shrinking the original into the first one
// last, because its buffer supplies their headers and payload. Both entry points take offsets from
// read_geom, settle a payload size, then stamp IPv4 fields with finish_ip and end with finish_tcp,
// whose sum needs sequence number and flags already in place. They differ in ownership: qk_sw_tso
// takes the packet out of the caller's slot once cutting starts and frees it on failure, while
// qk_packet_handle_tso leaves its packet with the caller. Their results differ too: "no cut
// needed" is 0 from the former and 1 from the latter.
#define TCP_LOG(level, ...) QK_LOG(qk_debug_print_qktcputils, (level), __VA_ARGS__)

namespace {

constexpr uint32_t HEADROOM = 128;
// Used only when a fresh segment is not mapped whole and has to be cloned; the copied
// encapsulation is counted in the segment's length, not in this room.
constexpr uint32_t HANDLE_HEADROOM = 50;
// FIN (0x01) and RST (0x04) as they sit in the 16-bit word at TCP offset 12. They may appear only
// on the last segment, or the receiver would end the connection before the remaining data.
constexpr uint16_t FIN_RST = 0x0005;

// The geometry of an IPv4/TCP frame: IPv4 header at l3, TCP at t, payload
// at h (from the frame start) of p bytes; e the end of the IPv4 packet.
struct tcp_geom {
    // With l3 14, ihl 20, thl 32 and an IPv4 total length of 3052, h is 66, p is 3000 and e is
    // 3066. Offsets count from the inner frame, so a caller with an encapsulation in front adds
    // its length. Link padding lies past e and is never copied into a segment.
    uint32_t l3, ihl, thl, h, p, e;
};

// Reads and checks the headers of the frame (mapped or not) from base.
bool read_geom(qk_platform_pkt_t pkt, uint32_t base, uint32_t l3, tcp_geom *g)
{
    const uint32_t frame = qk_platform_packet_length(pkt);
    uint8_t ip[20];
    // The sum is done in 64 bits so that a large offset cannot wrap and pass the length test.
    if ((uint64_t)base + l3 + 20 > frame || qk_platform_copy_unmapped(ip, 20, base + l3, pkt) != 0)
        return false;
    const uint32_t ihl = 4u * (ip[0] & 0x0f);
    const uint32_t total = qk_get_be16(ip + 2);
    // Requiring 20 bytes past the IPv4 header keeps the TCP read below inside the packet. A frame
    // longer than the IPv4 total is accepted, since short frames may be padded.
    if ((ip[0] >> 4) != 4 || ihl < 20 || ip[9] != 6 || total < ihl + 20 || (uint64_t)base + l3 + total > frame)
        return false;
    uint8_t tcp[13];
    if (qk_platform_copy_unmapped(tcp, 13, base + l3 + ihl, pkt) != 0)
        return false;
    const uint32_t thl = 4u * (tcp[12] >> 4);
    // Header options have to fit in the IPv4 total, otherwise the payload length computed next
    // would wrap below zero. A payload of zero bytes passes.
    if (thl < 20 || ihl + thl > total)
        return false;
    *g = {l3, ihl, thl, l3 + ihl + thl, total - ihl - thl, l3 + total};
    return true;
}

// The segment's IPv4 fields and checksum at ip (n payload bytes).
void finish_ip(uint8_t *ip, const tcp_geom &g, uint32_t n, uint16_t id)
{
    // The cast loses nothing: n is at most the original payload, so the sum stays within the
    // original 16-bit total length. The header checksum comes last because it covers both the
    // length and the ID.
    qk_put_be16(ip + 2, (uint16_t)(g.ihl + g.thl + n));
    qk_put_be16(ip + 4, id);
    qk_ip_hdr_checksum_set(ip);
}

// The TCP checksum over the segment at ip: the pseudo-header sum in the
// field, then completed over the header and payload (fn: the caller, for
// the log).
void finish_tcp(uint8_t *ip, const tcp_geom &g, uint32_t n, const char *fn)
{
    // The pseudo-header counts TCP header plus payload, so thl 32 with n 1448 seeds the field with
    // a length of 1480. The seed must be in the field before the completion sums over it.
    qk_put_be16(ip + g.ihl + 16, (uint16_t)qk_csum_pseudo4(ip, 6, g.thl + n));
    if (qk_l4_checksum_complete(ip, g.ihl + g.thl + n) != 0)
        TCP_LOG(QKDEBUG_LOG, "TCPUTILS_INTERNAL_ERR %s: Could not compute TCP checksum.\n", fn);
}

// Frees the packets but not the list itself; used to undo a partly built run of segments.
void release_list(qk_platform_pktlist_t list)
{
    qk_platform_pkt_t p;
    while ((p = qk_platform_pktlist_dequeue(list, nullptr)) != nullptr)
        qk_platform_packet_free(p);
}

// A segment packet of len bytes behind room bytes of headroom, mapped
// whole; null on failure (logged for fn).
qk_platform_pkt_t alloc_seg(uint32_t len, uint32_t room, const char *fn)
{
    qk_platform_pkt_t s = qk_platform_packet_alloc(len + room);
    if (!s) {
        TCP_LOG(QKDEBUG_LOG, "TCPUTILS_NO_MEM %s: alloc failed\n", fn);
        return nullptr;
    }
    // Callers write the segment through one pointer with memcpy, so a buffer with a shorter
    // mapping is swapped for a clone mapped over the full size. The short buffer is freed whether
    // or not the clone succeeds.
    if (qk_platform_packet_mapped_length(s) < len + room) {
        qk_platform_pkt_t c = qk_platform_clone_packet(s, len + room, 0);
        qk_platform_packet_free(s);
        if (!c) {
            TCP_LOG(QKDEBUG_LOG, "TCPUTILS_NO_MEM %s: clone failed\n", fn);
            return nullptr;
        }
        s = c;
        if (qk_platform_packet_mapped_length(s) < len + room) {
            TCP_LOG(QKDEBUG_LOG, "TCPUTILS_INTERNAL_ERR %s: map failed\n", fn);
            qk_platform_packet_free(s);
            return nullptr;
        }
    }
    // The length first covers room and data together, then the push moves the frame start past the
    // room: len 1514 with room 128 sets 1642 and leaves 1514.
    if (qk_platform_set_pkt_len(s, len + room) != 0 || qk_platform_packet_push(s, room) != 0) {
        TCP_LOG(QKDEBUG_LOG, "TCPUTILS_INTERNAL_ERR %s: push headroom failed\n", fn);
        qk_platform_packet_free(s);
        return nullptr;
    }
    return s;
}

}  // namespace

// Returns 0 when the frame fits, the number of packets in list (the shortened original included)
// when it was cut, or -1. A -1 from the argument, header or size checks leaves the packet in
// *slot; any later -1 has freed it and left *slot null.
int32_t qk_sw_tso(qk_packet_context *ctx, qk_platform_pkt_t *slot, qk_platform_pktlist_t list, uint16_t l3_offset,
                  uint32_t max_len)
{
    if (!slot || !ctx || !list || !*slot) {
        TCP_LOG(QKDEBUG_LOG, "TCPUTILS_INV_ARGS %s: L%d NULL check failed\n", __func__, __LINE__);
        return -1;
    }
    tcp_geom g;
    if (!read_geom(*slot, 0, l3_offset, &g)) {
        TCP_LOG(QKDEBUG_LOG, "TCPUTILS_INV_ARGS %s: L%d not an IPv4 TCP frame\n", __func__, __LINE__);
        return -1;
    }
    int64_t seg = qk_platform_packet_get_large_tcp_mss(*slot);
    // max_len bounds headers plus payload: with h 66 and max_len 1500, an MSS of 1448 drops to
    // 1434. Signed 64-bit math lets a max_len below the header size come out negative instead of
    // huge.
    if ((int64_t)max_len - (int64_t)g.h < seg)
        seg = (int64_t)max_len - (int64_t)g.h;
    if ((int64_t)g.p <= seg) {
        TCP_LOG(QKDEBUG_DEBUG, "TSO not needed - seg size: %d\n", (int)g.p);
        qk_platform_packet_clear_large_tcp(*slot);
        return 0;
    }
    // A zero size would keep the loop below from advancing, and a negative one would turn into a
    // huge unsigned step.
    if (seg < 1) {
        TCP_LOG(QKDEBUG_LOG, "TCPUTILS_INV_ARGS %s: L%d segment size %lld\n", __func__, __LINE__, (long long)seg);
        return -1;
    }
    qk_platform_pkt_t first = *slot;
    *slot = nullptr;
    // The headers are edited in place and payload is read through one pointer, so a shared or
    // partly mapped packet is replaced by a clone. Mapping up to the end of the IPv4 packet is
    // enough.
    if (!qk_platform_packet_is_writable(first) || qk_platform_packet_mapped_length(first) < g.e) {
        qk_platform_pkt_t c = qk_platform_clone_packet(first, g.e, HEADROOM);
        qk_platform_packet_free(first);
        if (!c || qk_platform_packet_mapped_length(c) < g.e) {
            if (c)
                qk_platform_packet_free(c);
            TCP_LOG(QKDEBUG_DEBUG, "L%d pkt clone failed\n", __LINE__);
            return -1;
        }
        first = c;
        ctx->mapped_len = (uint16_t)qk_platform_packet_mapped_length(c);
    }
    uint8_t *f = qk_platform_packet_contents(first);
    uint8_t *ip = f + g.l3;
    uint8_t *tcp = ip + g.ihl;
    TCP_LOG(QKDEBUG_DEBUG, "%s L%d mss: %d l4_psize: %d\n", __func__, __LINE__, (int)seg, (int)g.p);
    const uint16_t id = qk_get_be16(ip + 4);
    const uint32_t seq = qk_get_be32(tcp + 4);
    const uint16_t flags = qk_get_be16(tcp + 12);
    // The bits are cleared in the original header because it is the template copied to the later
    // segments; flags keeps the full word for the last one.
    qk_put_be16(tcp + 12, (uint16_t)(flags & ~FIN_RST));
    qk_platform_pktlist_clear(list);

    const uint32_t s = (uint32_t)seg;
    // For p 3000 and s 1448 the original keeps the first 1448 bytes and the loop makes segments of
    // 1448 and 104, at seq + 1448 and seq + 2896 with IDs id + 1 and id + 2. The function then
    // returns 3.
    uint32_t remain = g.p - s, src = g.h + s, sq = seq + s;
    for (uint32_t k = 1; remain > 0; k++) {
        const uint32_t n = remain < s ? remain : s;
        qk_platform_pkt_t p = alloc_seg(g.h + n, HEADROOM, "create_tcp_segs");
        if (!p) {
            TCP_LOG(QKDEBUG_DEBUG, "%s exiting with error\n", "create_tcp_segs");
            release_list(list);
            qk_platform_packet_free(first);
            return -1;
        }
        uint8_t *d = qk_platform_packet_contents(p);
        memcpy(d, f, g.h);
        memcpy(d + g.h, f + src, n);
        uint8_t *sip = d + g.l3;
        finish_ip(sip, g, n, (uint16_t)(id + k));
        qk_put_be32(sip + g.ihl + 4, sq);
        if (remain - n == 0)
            qk_put_be16(sip + g.ihl + 12, flags);
        finish_tcp(sip, g, n, "create_tcp_segs");
        // The checksum is already complete, so the mark asking for one must not stay on the
        // segment.
        qk_platform_packet_clear_must_csum(p);
        qk_platform_set_pkt_len(p, g.h + n);
        qk_platform_pktlist_enqueue(list, p, nullptr);
        remain -= n;
        src += n;
        sq += n;
    }
    // p exceeds s here, so the first segment is always full. Cutting its length waits until the
    // loop has copied the payload behind it.
    finish_ip(ip, g, s, id);
    finish_tcp(ip, g, s, "qk_sw_tso");
    qk_platform_set_pkt_len(first, g.h + s);
    qk_platform_packet_clear_must_csum(first);
    qk_platform_packet_clear_large_tcp(first);
    // The original carries the lowest sequence number, so it goes ahead of the segments queued so
    // far.
    qk_platform_pktlist_add_head(list, first);
    const uint32_t count = qk_platform_pktlist_size(list);
    TCP_LOG(QKDEBUG_DEBUG, "segmented to %d pkts\n", (int)count);
    return (int32_t)count;
}

// Returns 1 when no cut is needed, 0 when the packet was cut and -1 on failure. count is written
// only on 0 and leaves out the original: 3000 bytes at 1448 each give 2.
int32_t qk_packet_handle_tso(qk_packet_context *ctx, qk_platform_pkt_t pkt, uint16_t max_len, int32_t enc_len,
                             int32_t, int32_t update_hdr, uint8_t *count)
{
    const char *fn = __func__;
    if (!ctx || !pkt || enc_len < 0)
        return -1;
    // IPv4 offset by encap_type, consulted when update_hdr is zero; a type of 5 or more uses
    // offset 0.
    static constexpr uint16_t fmt_l3[5] = {0, 14, 17, 22, 22};
    const uint8_t fmt = ctx->encap_type;
    const uint32_t l3 = update_hdr ? ctx->l3_offset : (fmt < 5 ? fmt_l3[fmt] : 0);
    const uint32_t enc = (uint32_t)enc_len;
    tcp_geom g;
    if (!read_geom(pkt, enc, l3, &g))
        return -1;
    const uint32_t mss = qk_platform_packet_get_large_tcp_mss(pkt);
    TCP_LOG(QKDEBUG_DEBUG, "TSO mss %u tcppayld %d hdr %d l3ofst %d tcpiphdr %d enc %d maxpl %d\n", mss, (int)g.p,
            (int)g.h, (int)ctx->l3_offset, (int)(g.ihl + g.thl), (int)enc, (int)max_len);
    if (g.p <= mss) {
        qk_platform_packet_clear_large_tcp(pkt);
        return 1;
    }
    // first is the length of the first frame without its encapsulation. With h 66 and mss 1448 it
    // is 1514; a max_len of 1500 makes it 1500 and seg 1434.
    int64_t seg = mss, first = (int64_t)g.h + mss;
    if (first > max_len) {
        seg = (int64_t)max_len - g.h;
        first = max_len;
        TCP_LOG(QKDEBUG_DEBUG, "%s MSS adjusted to %u\n", fn, (unsigned)seg);
    }
    if (seg < 1) {
        TCP_LOG(QKDEBUG_LOG, "TCPUTILS_INV_ARGS %s: segment size %lld\n", fn, (long long)seg);
        return -1;
    }
    // The headers and the first segment's payload are changed in place.
    if (!qk_platform_packet_is_writable(pkt) || qk_platform_packet_mapped_length(pkt) < enc + g.e)
        return -1;
    uint8_t *base = qk_platform_packet_contents(pkt);
    uint8_t *ip = base + enc + g.l3;
    uint8_t *tcp = ip + g.ihl;
    const uint16_t id = qk_get_be16(ip + 4);
    const uint32_t seq = qk_get_be32(tcp + 4);
    const uint16_t flags = qk_get_be16(tcp + 12);
    qk_put_be16(tcp + 12, (uint16_t)(flags & ~FIN_RST));
    // For types other than 1, bytes 12 and 13 of the inner frame are rewritten with the length
    // after the 14-byte header, so a 1514-byte frame stores 1500.
    const bool eth2 = (update_hdr ? ctx->encap_type : fmt) == 1;
    qk_platform_pktlist_t list = ctx->pkt_list;
    // Looked up before anything is inserted, so it marks the spot where the segments belong.
    qk_platform_pkt_t next = list ? qk_platform_pktlist_next(list, pkt) : nullptr;
    if (!next)
        TCP_LOG(QKDEBUG_DEBUG, "No Further packet in the list\n");

    // Segments built so far, in order, until all are in place.
    const uint32_t s = (uint32_t)seg;
    uint32_t remain = g.p - s, src = enc + g.h + s, sq = seq + s, built = 0;
    // In caller memory: a list the host allocated would outlive this call.
    alignas(16) uint8_t pending_space[QK_PLATFORM_MAX_PKTLIST_SIZE];
    qk_platform_pktlist_t pending = reinterpret_cast<qk_platform_pktlist_t>(pending_space);
    // Segments gather here rather than in ctx->pkt_list, so a failure halfway leaves the context's
    // list as it was.
    qk_platform_pktlist_clear(pending);
    uint16_t sid = id;
    while (remain > 0) {
        const uint32_t n = remain < s ? remain : s;
        const uint32_t len = enc + g.h + n;
        qk_platform_pkt_t p = qk_platform_packet_alloc(len);
        if (p && qk_platform_packet_mapped_length(p) < len) {
            qk_platform_pkt_t c = qk_platform_clone_packet(p, len, HANDLE_HEADROOM);
            qk_platform_packet_free(p);
            p = c;
        }
        if (!p || qk_platform_packet_mapped_length(p) < len ||
            (update_hdr && qk_platform_copy_packet_meta_data(pkt, p) != 0)) {
            if (!p)
                TCP_LOG(QKDEBUG_LOG, "TCPUTILS_NO_MEM %s: ERROR allocating packet.\n", fn);
            else {
                TCP_LOG(QKDEBUG_LOG, "TCPUTILS_INTERNAL_ERR %s: Metadata copy failed \n", fn);
                qk_platform_packet_free(p);
            }
            release_list(pending);
            qk_platform_pktlist_free(pending);
            // Clearing FIN and RST was the sole change made to the original so far; restoring the
            // word returns the packet's bytes as they came.
            qk_put_be16(tcp + 12, flags);
            return -1;
        }
        uint8_t *d = qk_platform_packet_contents(p);
        memcpy(d, base, enc + g.h);
        memcpy(d + enc + g.h, base + src, n);
        uint8_t *sip = d + enc + g.l3;
        sid = (uint16_t)(sid + 1);
        finish_ip(sip, g, n, sid);
        qk_put_be32(sip + g.ihl + 4, sq);
        if (remain - n == 0)
            qk_put_be16(sip + g.ihl + 12, (uint16_t)(qk_get_be16(sip + g.ihl + 12) | (flags & FIN_RST)));
        finish_tcp(sip, g, n, fn);
        TCP_LOG(QKDEBUG_DEBUG, "%s: pkt %p off %d ipid %u tcp seqno %u\n", fn, (void *)p, (int)src, (unsigned)sid,
                sq);
        if (!eth2)
            qk_put_be16(d + enc + 12, (uint16_t)(g.h + n - 14));
        qk_platform_set_pkt_len(p, len);
        if (update_hdr) {
            // The packet's marks came with its metadata: this segment is
            // cut and its checksum complete.
            qk_platform_packet_clear_large_tcp(p);
            qk_platform_packet_clear_must_csum(p);
            qk_l2lisp_update_header(ctx, p, g.h + n, 0);
        }
        qk_platform_pktlist_enqueue(pending, p, nullptr);
        built++;
        remain -= n;
        src += n;
        sq += n;
    }
    // All built: they go in behind the packet, in order.
    qk_platform_pkt_t p;
    // Inserting each one directly before the same next packet puts it after those inserted
    // earlier, which keeps sequence order.
    while ((p = qk_platform_pktlist_dequeue(pending, nullptr)) != nullptr) {
        if (next)
            qk_platform_pktlist_insert_before(list, next, p);
        else if (list)
            qk_platform_pktlist_enqueue(list, p, nullptr);
        else
            qk_platform_packet_free(p);
    }
    qk_platform_pktlist_free(pending);

    finish_ip(ip, g, s, id);
    finish_tcp(ip, g, s, fn);
    qk_platform_packet_clear_must_csum(pkt);
    if (!eth2)
        qk_put_be16(base + enc + 12, (uint16_t)(first - 14));
    qk_platform_packet_clear_large_tcp(pkt);
    // first leaves out the encapsulation, so enc is added back: 1514 with enc 50 gives 1564. The
    // context's lengths are then refreshed to match the shortened packet.
    qk_platform_set_pkt_len(pkt, (uint32_t)first + enc);
    ctx->len = qk_platform_packet_length(pkt);
    ctx->mapped_len = (uint16_t)qk_platform_packet_mapped_length(pkt);
    if (update_hdr)
        qk_l2lisp_update_header(ctx, pkt, (uint32_t)first, 0);
    if (count)
        *count = (uint8_t)built;
    return 0;
}
