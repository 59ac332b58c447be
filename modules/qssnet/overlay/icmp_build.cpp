// ICMP builders: fragmentation needed and time exceeded behind a fresh IPv4
// header, packet too big behind an IPv6 header (always a 1280-byte packet),
// each with its Ethernet framing, and the injection of an IPv4 message.
#include "overlay/qk_icmp_build.h"

#include <cstring>

#include <hsw/qk_ltl.h>

#include "ctlframes/qk_ctl_frames.h"
#include "overlay/qk_hdr_utils.h"
#include "porttable/qk_port_entry.h"
#include "qk_byteorder.h"
#include "qk_csum.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

#define IC_LOG(level, ...) QK_LOG(qk_debug_print_qkicmp, (level), __VA_ARGS__)

namespace {

uint32_t ether(uint8_t *out, const uint8_t *smac, const uint8_t *dmac, uint16_t vlan, uint16_t type)
{
    if (vlan) {
        qk_encap_ether_vlan_hdr(out, smac, dmac, vlan, type);
        return QK_ETHER_VLAN_HDR_LEN;
    }
    qk_encap_ether_hdr(out, smac, dmac, type);
    return QK_ETHER_HDR_LEN;
}

// The ICMP message behind its 8-byte header: the invoking header and 8 bytes.
uint32_t quote_ipv4(uint8_t *icmp, uint8_t type, uint8_t code, uint16_t word, const uint8_t *inner_ip)
{
    const uint32_t ihl = (uint32_t)(inner_ip[0] & 0x0f) * 4;
    icmp[0] = type;
    icmp[1] = code;
    icmp[2] = icmp[3] = 0;
    icmp[4] = icmp[5] = 0;
    qk_put_be16(icmp + 6, word);
    memcpy(icmp + 8, inner_ip, ihl + 8);
    qk_put_be16(icmp + 2, qk_csum(icmp, 8 + ihl + 8));
    return ihl;
}

}  // namespace

void qk_icmp_encap_ip_header(uint8_t *ip, uint32_t sip, uint32_t dip, uint16_t total_len)
{
    ip[0] = 0x45;
    ip[1] = 0;
    qk_put_be16(ip + 2, total_len);
    qk_put_be16(ip + 4, 0);
    qk_put_be16(ip + 6, 0);
    ip[8] = 255;
    ip[9] = 1;
    ip[10] = ip[11] = 0;
    qk_put_be32(ip + 12, sip);
    qk_put_be32(ip + 16, dip);
    qk_put_be16(ip + 10, qk_csum(ip, 20));
    IC_LOG(0x10, "%s: source IP - %0x, destination IP - %0x \n", __func__, qk_get_be32(ip + 12),
           qk_get_be32(ip + 16));
}

uint32_t qk_icmp_build_pkt_too_big(uint32_t sip, uint32_t dip, const uint8_t *smac, const uint8_t *dmac,
                                   uint16_t vlan, uint16_t mtu, const uint8_t *inner_ip, uint8_t *out)
{
    IC_LOG(0x10, "%s: data 0x%lx icmp_pkt 0x%lx\n", __func__, (unsigned long)(uintptr_t)inner_ip,
           (unsigned long)(uintptr_t)out);
    const uint32_t eth = ether(out, smac, dmac, vlan, 0x0800);
    const uint32_t ihl = quote_ipv4(out + eth + 20, 3, 4, mtu, inner_ip);
    const uint32_t total = ihl + 36;
    qk_icmp_encap_ip_header(out + eth, qk_get_be32(&sip), qk_get_be32(&dip), (uint16_t)total);
    return eth + total;
}

void qk_icmp_send_pkt_too_big(const uint8_t *frame, uint16_t vlan, uint32_t len)
{
    const uint32_t ltl = qk_get_ltl_port_entry_valid(QK_LTL_LACP_INDEX) ? (uint32_t)QK_LTL_LACP_INDEX : 0u;
    IC_LOG(0x40, "%s: Sending packet on ltl %d vlan %d size %d\n", __func__, (int)ltl, (int)vlan, (int)len);
    qssnet_send_packet(frame, len, ltl, QK_SEND_PORT_VIRTUAL, vlan);
}

void qk_icmp_build_and_send_pkt_too_big(uint32_t sip, uint32_t dip, const uint8_t *smac, const uint8_t *dmac,
                                        uint16_t vlan, uint16_t mtu, const uint8_t *inner_ip)
{
    uint8_t frame[312] = {};
    static_assert(sizeof frame >= QK_ICMP_PKT_TOO_BIG_MAX);
    uint32_t len = qk_icmp_build_pkt_too_big(sip, dip, smac, dmac, vlan, mtu, inner_ip, frame);
    qk_icmp_send_pkt_too_big(frame, vlan, len);
}

void qk_icmpv6_encap_ipv6_header(uint8_t *ip6, const uint8_t *src, const uint8_t *dst, uint16_t payload_len)
{
    ip6[0] = 0x60;
    ip6[1] = ip6[2] = ip6[3] = 0;
    qk_put_be16(ip6 + 4, payload_len);
    ip6[6] = 58;
    ip6[7] = 255;
    memcpy(ip6 + 8, src, 16);
    memcpy(ip6 + 24, dst, 16);
}

uint32_t qk_build_icmpv6_pkt_too_big(const uint8_t *src, const uint8_t *dst, const uint8_t *smac,
                                     const uint8_t *dmac, uint16_t vlan, uint16_t mtu, const uint8_t *inner,
                                     uint32_t avail, uint8_t *out)
{
    IC_LOG(0x10, "%s: data 0x%lx icmp_pkt 0x%lx\n", __func__, (unsigned long)(uintptr_t)inner,
           (unsigned long)(uintptr_t)out);
    const uint32_t eth = ether(out, smac, dmac, vlan, 0x86DD);
    uint8_t *ip6 = out + eth;
    qk_icmpv6_encap_ipv6_header(ip6, src, dst, (uint16_t)QK_ICMPV6_PAYLOAD_LEN);
    uint8_t *m = ip6 + 40;
    m[0] = 2;
    m[1] = 0;
    m[2] = m[3] = 0;
    qk_put_be32(m + 4, mtu);
    const uint32_t n = avail < QK_ICMPV6_QUOTE_MAX ? avail : QK_ICMPV6_QUOTE_MAX;
    memcpy(m + 8, inner, n);
    IC_LOG(0x10, "%s: icmp_payload:%d\n", __func__, (int)n);
    uint32_t pseudo = qk_csum_add(qk_csum_add(0, src, 16), dst, 16) + QK_ICMPV6_PAYLOAD_LEN + 58;
    uint32_t body = qk_csum_add(0, m, n + 8);
    IC_LOG(0x10, "ip_chksum:%x icmp_chksum:%x\r\n", pseudo, body);
    qk_put_be16(m + 2, qk_csum_finish(pseudo + body));
    return eth + 40 + QK_ICMPV6_PAYLOAD_LEN;
}

uint32_t qk_icmp_get_time_exceeded_buffer(uint8_t *buf, uint32_t sip, uint32_t dip, const uint8_t *inner_ip)
{
    const uint32_t ihl = quote_ipv4(buf + 20, 11, 0, 0, inner_ip);
    const uint32_t total = ihl + 36;
    qk_icmp_encap_ip_header(buf, sip, dip, (uint16_t)total);
    return total;
}
