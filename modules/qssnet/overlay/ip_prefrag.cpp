// IPv4 pre-fragmentation before encapsulation: the first fragment is cut in
// place (on a private copy when the frame is shared or not fully mapped),
// the second gets a copy of the leading bytes and the rest of the payload.
// Each fragment stays 96 bytes below the MTU so that both fit beside their
// outer headers.
#include "overlay/qk_ip_prefrag.h"

#include <cstring>

#include "overlay/qk_vxlan_encap.h"
#include "pipeline/qk_packet.h"
#include "qk_byteorder.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

// Both public forms run one worker, prefrag, which validates the frame and decides whether two
// fragments will do before it changes anything. A private copy, if needed, replaces the caller's
// packet first, the second fragment is built from still unedited bytes, and the first is shortened
// last, so an error return leaves the IP header in the slot as it was. QK_PREFRAG_NO marks a frame
// that may not or cannot be split in two; QK_PREFRAG_ERROR marks bad input, an empty side or a
// failed allocation.
#define PF_LOG(level, ...) QK_LOG(qk_debug_print_qkiputils, (level), __VA_ARGS__)

namespace {

constexpr uint32_t DEBUG = 0x10, ERROR = 0x80;
constexpr uint16_t IP_DF = 0x4000, IP_MF = 0x2000;
constexpr uint16_t COPY_HEADROOM = 64;
constexpr uint32_t RESERVE = 96;  // per fragment

// The call sites of the two forms' messages: arguments, clone, fragment.
struct sites {
    // Line numbers for the log, so that errors of the shared worker show which form was called.
    int args, clone, frag;
};

uint32_t prefrag(qk_packet_context *ctx, qk_platform_pkt_t *slot, qk_platform_iter_t iter, uint32_t mtu,
                 qk_prefrag_frag *frag, uint32_t l3, const sites &at)
{
    if (!slot || !ctx || !*slot || !frag) {
        PF_LOG(ERROR, "IPUTILS_INVAL_ARGS L%d NULL check failed\n", at.args);
        return QK_PREFRAG_ERROR;
    }
    if (ctx->rx_type != QK_RX_IPV4) {
        PF_LOG(DEBUG, "Non-ip pkt\n");
        return QK_PREFRAG_ERROR;
    }
    qk_platform_pkt_t pkt = *slot;
    const uint32_t len = qk_platform_packet_length(pkt);
    // The fixed 20 header bytes must be mapped before version, flags and lengths are read through
    // ip.
    if (l3 + 20 > len || l3 + 20 > qk_platform_packet_mapped_length(pkt)) {
        PF_LOG(ERROR, "IPUTILS_PKT_LEN_INVALID Pkt len %d, IP len (+ L3-offset) %d\n", (int)len, (int)(l3 + 20));
        return QK_PREFRAG_ERROR;
    }
    const uint8_t *ip = qk_platform_packet_contents(pkt) + l3;
    const uint16_t fo = qk_get_be16(ip + 6);
    if ((ip[0] >> 4) != 4 || (fo & IP_DF)) {
        PF_LOG(DEBUG, "Can't frag - Use icmp\n");
        PF_LOG(DEBUG, "fo: 0x%04x mask: 0x%04x\n", fo, IP_DF);
        return QK_PREFRAG_NO;
    }
    const uint32_t hlen = (uint32_t)(ip[0] & 0x0f) * 4;
    const uint32_t total = qk_get_be16(ip + 2);
    const uint32_t end = l3 + total, hdr_end = l3 + hlen;
    PF_LOG(DEBUG, "Pkt_len %d, IP len: %d, l3_offset: %d\n", (int)len, (int)total, (int)l3);
    // Bytes behind end, such as Ethernet padding, are accepted and fall away when the first
    // fragment is shortened.
    if (!(len >= end && end >= hdr_end) || hlen < 20) {
        PF_LOG(ERROR, "IPUTILS_PKT_LEN_INVALID Pkt len %d, IP len (+ L3-offset) %d\n", (int)len, (int)end);
        return QK_PREFRAG_ERROR;
    }
    // The L2 bytes and the IP header count twice, the payload once: l3 14, hlen 20, total 1500 and
    // mtu 1500 give 20 + 1500 + 28 + 192 = 1740 against 3000. As total is at least hlen, passing
    // also means mtu is at least hdr_end + 96, so the subtraction below cannot wrap.
    if (hlen + total + 2 * l3 + 2 * RESERVE > 2 * mtu) {
        PF_LOG(DEBUG, "Pkt(%d) won't fit in 2 frags\n", (int)end);
        return QK_PREFRAG_NO;
    }
    // Fragment offsets count units of 8 bytes; the 12 units taken off are the 96 reserved bytes.
    // For the frame above (1500 - 34) >> 3 is 183, less 12 is 171 units or 1368 bytes, so
    // first_len is 1402 and rest 112.
    const int32_t nfb = (int32_t)((mtu - hdr_end) >> 3) - 12;
    if (nfb <= 0 || hdr_end + 8 * (uint32_t)nfb >= end) {
        // Nothing would be left for one of the two fragments.
        PF_LOG(ERROR, "IPUTILS_PKT_LEN_INVALID Pkt len %d, IP len (+ L3-offset) %d\n", (int)len, (int)end);
        return QK_PREFRAG_ERROR;
    }
    if (end > qk_platform_packet_mapped_length(pkt) || !qk_platform_packet_is_writable(pkt)) {
        qk_platform_pkt_t copy = qk_platform_clone_packet(pkt, end, COPY_HEADROOM);
        if (!copy) {
            PF_LOG(ERROR, "IPUTILS_PKT_CLONE L%d pkt clone failed\n", at.clone);
            return QK_PREFRAG_ERROR;
        }
        // With an iterator the swap goes through it and the old packet is not freed here. Either
        // way the caller's slot names the copy from now on, even if a later step fails.
        if (iter)
            qk_platform_iter_replace(iter, copy);
        else
            qk_platform_free_packet(pkt);
        *slot = pkt = copy;
        PF_LOG(DEBUG, "pkt cloned - old maplen: %d\n", (int)ctx->mapped_len);
        ctx->mapped_len = (uint16_t)qk_platform_packet_mapped_length(copy);
    }
    // Fetched again, as ip may point into the packet just replaced.
    uint8_t *f = qk_platform_packet_contents(pkt);
    const uint32_t first_len = hdr_end + 8 * (uint32_t)nfb, rest = end - first_len;

    qk_platform_pkt_t second = qk_platform_partial_cp_htroom(pkt, hdr_end, COPY_HEADROOM, (uint16_t)rest);
    if (!second || qk_platform_set_pkt_len(second, hdr_end + rest) != 0) {
        if (second)
            qk_platform_free_packet(second);
        PF_LOG(ERROR, "IPUTILS_PKT_PART_COPY L%d Can't allocate fragment\n", at.frag);
        return QK_PREFRAG_ERROR;
    }
    uint8_t *g = qk_platform_packet_contents(second);
    memcpy(g + hdr_end, f + first_len, rest);
    uint8_t *gip = g + l3;
    qk_put_be16(gip + 2, (uint16_t)(hlen + rest));
    // Adding nfb moves the offset and keeps the flag bits: 0x2000 + 171 gives 0x20AB, so when a
    // fragment is split again its tail still announces more to follow.
    qk_put_be16(gip + 6, (uint16_t)(fo + nfb));
    qk_ip_hdr_checksum_set(gip);
    frag->pkt = second;
    frag->len = hdr_end + rest;
    PF_LOG(DEBUG, "Added frag len: %d nfb: %d\n", (int)frag->len, (int)nfb);

    uint8_t *fip = f + l3;
    // The offset stays and more-fragments is set; the checksum comes after both edits because it
    // covers them.
    qk_put_be16(fip + 6, (uint16_t)(fo | IP_MF));
    qk_put_be16(fip + 2, (uint16_t)(hlen + 8 * (uint32_t)nfb));
    qk_ip_hdr_checksum_set(fip);
    qk_platform_set_pkt_len(pkt, first_len);
    ctx->len = first_len;
    PF_LOG(DEBUG, "First pkt len: %d\n", (int)first_len);
    return QK_PREFRAG_DONE;
}

}  // namespace

uint32_t do_ip_prefrag(qk_packet_context *ctx, qk_platform_pkt_t *pkt, uint32_t mtu, qk_prefrag_frag *frag,
                       uint32_t l3_offset)
{
    // Each message names its own site: six numbers for the two forms.
    constexpr sites at{
        __LINE__,  // arguments
        __LINE__,  // clone
        __LINE__,  // fragment
    };
    return prefrag(ctx, pkt, nullptr, mtu, frag, l3_offset, at);
}

uint32_t do_ip_prefrag_qwpa(qk_packet_context *ctx, qk_platform_pkt_t *pkt, qk_platform_iter_t iter, uint32_t mtu,
                            qk_prefrag_frag *frag, uint32_t l3_offset)
{
    constexpr sites at{
        __LINE__,  // arguments
        __LINE__,  // clone
        __LINE__,  // fragment
    };
    return prefrag(ctx, pkt, iter, mtu, frag, l3_offset, at);
}
