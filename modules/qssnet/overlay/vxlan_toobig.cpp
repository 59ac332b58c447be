// Packet-too-big messages to a VM whose packet does not fit the VXLAN path:
// an ICMP fragmentation-needed (IPv4) or ICMPv6 packet-too-big message,
// rate-limited per address pair, wrapped in VXLAN to the host's own VTEP
// and injected, so that it comes back through the decapsulation like any
// remote frame.
#include <cstring>

#include "overlay/qk_icmp_build.h"
#include "overlay/qk_lisp_ratelimit.h"
#include "overlay/qk_overlay.h"
#include "overlay/qk_vtep.h"
#include "overlay/qk_vxlan_encap.h"
#include "pipeline/qk_packet.h"
#include "platform/qk_platform_nop.h"
#include "platform/qk_platform_pkt.h"
#include "porttable/qk_port_entry.h"
#include "qk_byteorder.h"
#include "qk_heap.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "qk_binheap.h"

#define TB_LOG(level, ...) QK_LOG(qk_debug_print_qklisp, (level), __VA_ARGS__)

namespace {

constexpr uint32_t V6_COPY_MAX = 0x544;  // 1348 bytes, 112 of them headers
constexpr uint32_t V6_HEADERS = 112;

}  // namespace

uint32_t qk_l2lisp_send_icmp_unreachable(qk_packet_context *ctx, qk_platform_pkt_t pkt, uint16_t mtu)
{
    if (ctx->rx_type != QK_RX_IPV4 && ctx->rx_type != QK_RX_IPV6) {
        TB_LOG(QKDEBUG_DEBUG, "%s : Non IP packet\n", __func__);
        return 0;
    }
    const bool v6 = ctx->rx_type == QK_RX_IPV6;
    const uint32_t l3 = QK_VXLAN_HDR_LEN + ctx->l3_offset;
    const uint32_t len = qk_platform_packet_length(pkt);
    const uint8_t *f = qk_platform_packet_contents(pkt);
    // The quoted bytes must be mapped: IHL x 4 + 8 of an IPv4 packet, the
    // 40-byte header of an IPv6 one; a shorter frame gets no message.
    const uint32_t mapped = qk_platform_packet_mapped_length(pkt);
    if (l3 + 20 > mapped || l3 + (v6 ? 40 : (uint32_t)(f[l3] & 0x0f) * 4 + 8) > (mapped < len ? mapped : len))
        return QK_VXLAN_NO_MTU;
    const uint8_t *ip = f + l3;
    if (v6 ? qk_lisp_db_ratelimit_v6_pkttoobig(ip + 8, ip + 24)
           : qk_lisp_db_ratelimit_pkttoobig(qk_get_be32(ip + 12), qk_get_be32(ip + 16))) {
        TB_LOG(QKDEBUG_DEBUG, "%s: Rate limited PKTTOOBIG\n", __func__);
        return 0;
    }
    uint32_t vtep_ip = 0, vtep_ltl = 0;
    qk_l2lisp_get_mcast_xface(&vtep_ip, &vtep_ltl);
    if (vtep_ip == 0 || vtep_ltl == 0) {
        TB_LOG(QKDEBUG_ERROR, "%s : No Encapsulating interface found to send ICMP\n", __func__);
        return QK_VXLAN_NO_MTU;
    }
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(vtep_ltl);
    if (!e) {
        TB_LOG(QKDEBUG_ERROR, "%s : No port entry for ltl %d\n", __func__, (int)vtep_ltl);
        return QK_VXLAN_NO_MTU;
    }
    const uint32_t at = qk_platform_tag_required() ? 54 : QK_VXLAN_HDR_LEN;
    const uint8_t *vm_mac = f + QK_VXLAN_HDR_LEN + 6;
    uint32_t total = QK_VXLAN_NO_MTU, vlan = 0;
    if (!v6) {
        uint8_t buf[54 + QK_ICMP_PKT_TOO_BIG_MAX] = {};
        uint32_t sip, dip;
        qk_put_be32(&sip, vtep_ip);
        memcpy(&dip, ip + 12, 4);  // the VM's address, as the wire holds it
        uint32_t n = qk_icmp_build_pkt_too_big(sip, dip, e->mac_addr, vm_mac, 0, mtu, ip, buf + at);
        total = qk_vxlan_encap_local_pkt(buf, n, ctx->lisp.vni, &vlan);
        if (total != QK_VXLAN_NO_MTU)
            qk_icmp_send_pkt_too_big(buf, (uint16_t)vlan, total);
    } else {
        // The quote: at most 1348 bytes with the headers, within the packet
        // and its first buffer; a packet mapped shorter is quoted from a
        // copy mapped that far (the caller's packet stays as it is).
        const uint32_t blen = qk_platform_packet_buffer_length(pkt);
        uint32_t copy = len < V6_COPY_MAX ? len : V6_COPY_MAX;
        if (blen < copy)
            copy = blen;
        qk_platform_pkt_t mapped_copy = nullptr;
        const uint8_t *q = f;
        if (mapped < copy) {
            mapped_copy = qk_platform_clone_packet(pkt, copy, 0);
            if (!mapped_copy) {
                qk_l2lisp_count_drop(ctx->src_ltl, 1);
                return QK_VXLAN_NO_MTU;
            }
            q = qk_platform_packet_contents(mapped_copy);
        }
        const uint32_t qmapped = mapped_copy ? qk_platform_packet_mapped_length(mapped_copy) : mapped;
        const uint8_t *qip = q + l3;
        auto *block = static_cast<uint8_t *>(qk_heap_alloc(qk_datapath_heap, 54 + QK_ICMPV6_PKT_TOO_BIG_MAX));
        if (!block) {
            if (mapped_copy)
                qk_platform_free_packet(mapped_copy);
            return QK_VXLAN_NO_MTU;
        }
        memset(block, 0, 54 + QK_ICMPV6_PKT_TOO_BIG_MAX);
        uint8_t src[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        qk_put_be32(src + 12, vtep_ip);
        uint32_t avail = copy > V6_HEADERS ? copy - V6_HEADERS : 0;
        if (l3 + avail > qmapped)
            avail = qmapped > l3 ? qmapped - l3 : 0;
        TB_LOG(QKDEBUG_DEBUG, "%s: vm-ipv6-payload %d icmpsize %d\n", __func__, (int)avail, (int)copy);
        uint32_t n = qk_build_icmpv6_pkt_too_big(src, qip + 8, e->mac_addr, vm_mac, 0, mtu, qip,
                                                 avail, block + at);
        total = qk_vxlan_encap_local_pkt(block, n, ctx->lisp.vni, &vlan);
        if (total != QK_VXLAN_NO_MTU)
            qk_icmp_send_pkt_too_big(block, (uint16_t)vlan, total);
        qk_heap_free(qk_datapath_heap, block);
        if (mapped_copy)
            qk_platform_free_packet(mapped_copy);
    }
    TB_LOG(QKDEBUG_DEBUG, "%s: total_len %d\n", __func__, (int)total);
    if (total == QK_VXLAN_NO_MTU) {
        TB_LOG(QKDEBUG_ERROR, "%s: VXLAN encap of ICMP packet failed\n", __func__);
        return QK_VXLAN_NO_MTU;
    }
    return 1;
}
