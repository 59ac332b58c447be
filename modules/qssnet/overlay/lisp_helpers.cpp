// The L3 LISP stages' helpers: the ICMP fragmentation-needed answer to a
// VM whose packet does not fit the path, the next hop's MAC on the RLOC
// network, the answer to a VM's ping of its LISP gateway, and the injection
// of the frames the data path answers with.
#include <cstring>

#include "card/qk_card.h"
#include "dhcp/qk_arp.h"
#include "overlay/qk_hdr_utils.h"
#include "overlay/qk_icmp_build.h"
#include "overlay/qk_l3lisp.h"
#include "overlay/qk_lisp_ratelimit.h"
#include "overlay/qk_vtep.h"
#include "overlay/qk_vxlan_encap.h"
#include "pipeline/qk_hdr.h"
#include "pipeline/qk_packet.h"
#include "pipeline/qk_port_stage_inline.h"
#include "platform/qk_platform_pkt.h"
#include "porttable/qk_port_entry.h"
#include "qk_binheap.h"
#include "qk_byteorder.h"
#include "qk_csum.h"
#include "qk_heap.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

#define LH_LOG(level, ...) QK_LOG(qk_debug_print_qklisp, (level), __VA_ARGS__)

// The frame is untagged: its VLAN travels beside it, as the host hands
// frames to the switch.
void qk_lisp_inject(const uint8_t *frame, uint32_t len, uint16_t vlan)
{
    qk_icmp_send_pkt_too_big(frame, vlan, len);
}

uint32_t qk_lisp_send_icmp_unreachable(qk_packet_context *, const uint8_t *inner_ip, uint32_t src_ltl,
                                       const uint8_t *dmac, uint16_t vlan, uint32_t mtu)
{
    if (qk_lisp_db_ratelimit_pkttoobig(qk_get_be32(inner_ip + 12), qk_get_be32(inner_ip + 16))) {
        LH_LOG(0x40, "%s: Rate limited PKTTOOBIG\n", __func__);
        return 0;
    }
    qk_port_entry_t *e = src_ltl <= QK_LISP_MAX_LTL ? qk_get_ltl_port_entry_valid(src_ltl) : nullptr;
    if (!e) {
        LH_LOG(0x40, "%s : Could not find the port entry for the ltl %u \n", __func__, src_ltl);
        return 0xFFFFFFFFu;
    }
    const uint32_t gw = qk_port_ld(e->lisp_gateway);
    LH_LOG(0x40, "%s: Lisp Gateway for source ltl %u is %x \n", __func__, src_ltl, gw);
    uint8_t smac[6];
    if (qk_get_card_fixed_mac_address(1, smac) != 0) {
        LH_LOG(0x40, "%s: Could not get internal MAC \n", __func__);
        return 0xFFFFFFFFu;
    }
    // The builder takes both addresses as the wire holds them; the VLAN
    // goes with the injection.
    uint32_t sip, dip;
    qk_put_be32(&sip, gw);
    memcpy(&dip, inner_ip + 12, 4);
    uint8_t frame[QK_ICMP_PKT_TOO_BIG_MAX] = {};
    const uint32_t n = qk_icmp_build_pkt_too_big(sip, dip, smac, dmac, 0, (uint16_t)mtu, inner_ip, frame);
    qk_lisp_inject(frame, n, vlan);
    qk_lisp_count(QK_LISP_STAT_TOO_BIG_SENT, 1);
    return 0;
}

uint32_t qk_lisp_arp_resolve(uint32_t ip, uint8_t *mac)
{
    qk_read_lock(&qk_lisp_cfg_lock);
    const uint32_t rloc_ip = qk_lisp_cfg.rloc_ip, vlan = qk_lisp_cfg.rloc_vlan, ltl = qk_lisp_cfg.rloc_ltl;
    const uint32_t next_hop = ((ip ^ rloc_ip) & qk_lisp_cfg.rloc_netmask) == 0 ? ip : qk_lisp_cfg.rloc_defgw;
    qk_read_unlock(&qk_lisp_cfg_lock);
    if (qk_arp_resolve(ltl, rloc_ip, vlan, next_hop, mac) != 0) {
        LH_LOG(0x40, "%s: ARP Lookup: Failed for IP 0x%x.\n", __func__, next_hop);
        return 0;
    }
    return 1;
}

uint32_t qk_lisp_def_gw_ping(qk_packet_context *ctx, qk_port_entry_t *port)
{
    if (!ctx->platform_pkt)
        return 0;
    qk_packet_require_fields(ctx, QK_HF_L4);
    const uint32_t gw = qk_port_ld(port->lisp_gateway);
    if (ctx->l3_type != QK_L3_IPV4 || ctx->ip_proto != 1 || ctx->icmp_type != 8 || ctx->ip_da != gw)
        return 0;
    LH_LOG(0x40, "%s: ICMP Echo Request for LISP def gw: let's respond.\n", __func__);
    if (ctx->mapped_len < ctx->len)
        qk_packet_map_len(ctx, ctx->len);
    const uint32_t len = qk_platform_packet_length(ctx->platform_pkt);
    if (qk_platform_packet_mapped_length(ctx->platform_pkt) < len)
        return 0;
    const uint8_t *f = qk_platform_packet_contents(ctx->platform_pkt);
    if (!f) {
        LH_LOG(QKDEBUG_ERROR, "VXLAN_NO_MEM %s: return NULL pointer. pc->platform_pkt = %p\n", __func__,
               (void *)ctx->platform_pkt);
        return 0;
    }
    const uint32_t l3 = ctx->l3_offset;
    if (l3 + 20 > len)
        return 0;
    const uint8_t *req = f + l3;
    const uint32_t ihl = (uint32_t)(req[0] & 0x0f) * 4, total = qk_get_be16(req + 2);
    // Only a request the frame holds whole is echoed: a total length beyond
    // the frame would copy what lies past it.
    if (ihl < 20 || total < ihl + 8 || l3 + total > len)
        return 0;
    auto *buf = static_cast<uint8_t *>(qk_heap_alloc(qk_datapath_heap, total + QK_ETHER_HDR_LEN));
    if (!buf) {
        LH_LOG(QKDEBUG_ERROR, "VXLAN_NO_MEM %s: Couldn't alloc memory for icmp pkt\n", __func__);
        return 0;
    }
    uint8_t *ip = buf + QK_ETHER_HDR_LEN;
    memcpy(ip, req, total);
    const uint32_t requester = qk_get_be32(req + 12);
    qk_put_be32(ip + 12, gw);
    qk_put_be32(ip + 16, requester);
    uint8_t *icmp = ip + ihl;
    icmp[0] = 0;
    icmp[2] = icmp[3] = 0;
    qk_put_be16(icmp + 2, qk_csum(icmp, total - ihl));
    qk_ip_hdr_checksum_set(ip);
    qk_encap_ether_hdr(buf, ctx->da, ctx->sa, 0x0800);
    qk_lisp_inject(buf, total + QK_ETHER_HDR_LEN, QK_LISP_INT_VLAN);
    qk_heap_free(qk_datapath_heap, buf);
    return 1;
}
