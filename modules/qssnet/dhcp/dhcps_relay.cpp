// The DHCP relay: stage 16 "Decision DHCP" turns a client request of a
// layer-3 port into a unicast from the relay agent to the server and a
// server's reply to the relay agent into a broadcast to the client on the
// LISP ports' VLAN; the next hop towards the server.
#include <cstring>

#include "dhcp/qk_arp.h"
#include "dhcp/qk_dhcp_log.h"
#include "dhcp/qk_dhcps.h"
#include "pipeline/qk_hdr.h"
#include "pipeline/qk_port_stage_inline.h"
#include "porttable/qk_port_entry.h"
#include "qk_csum.h"

namespace {

constexpr uint16_t LISP_VLAN = 3970;
constexpr uint32_t BOOTP_HOPS = 3, BOOTP_GIADDR = 24;

// The frame's IPv4 and UDP headers and the BOOTP message, mapped and
// writable through the BOOTP header; false when they cannot be had.
bool headers(qk_packet_context *ctx, uint8_t **ip, uint8_t **udp)
{
    const uint32_t need = (uint32_t)ctx->l4_offset + 8 + 236;
    if (!ctx->platform_pkt || ctx->l4_offset <= ctx->l3_offset || need > ctx->len)
        return false;
    if (ctx->mapped_len < need || !qk_platform_packet_is_writable(ctx->platform_pkt))
        qk_packet_map_len(ctx, ctx->len);
    uint8_t *mac = ctx->platform_pkt ? qk_platform_packet_mac_header(ctx->platform_pkt) : nullptr;
    if (!mac || ctx->mapped_len < need || !qk_platform_packet_is_writable(ctx->platform_pkt))
        return false;
    *ip = mac + ctx->l3_offset;
    *udp = mac + ctx->l4_offset;
    return true;
}

// The IPv4 header checksum written and checked: false when the header does
// not sum to 0xFFFF afterwards.
bool ip_checksum(uint8_t *ip)
{
    qk_csum_ip4_set(ip);
    return qk_csum_ip4_ok(ip);
}

}  // namespace

uint32_t qk_dhcps_relay_encap_one_pkt(qk_packet_context *ctx, qk_platform_pkt_t pkt)
{
    const char *fn = __func__;
    if (!ctx || !pkt)
        return 0;
    const uint32_t ltl = ctx->src_ltl;
    qk_port_entry_t *e = ltl < QK_DHCPS_LTLS ? qk_get_ltl_port_entry_valid(ltl) : nullptr;
    if (!e) {
        DHCPS_LOG(QKDEBUG_ERROR, "DHCPS_NULL_POINTER %s: Port entry is null. should not happen\n", fn);
        return 0;
    }
    uint8_t *ip, *udp;
    if (!headers(ctx, &ip, &udp))
        return 0;
    uint8_t *bootp = udp + 8;
    uint8_t *eth = ip - ctx->l3_offset;
    // The port's first helper address, kept in network byte order.
    const uint32_t helper = qk_port_ld(e->dhcps_word);
    memcpy(ip + 16, &helper, 4);

    qk_read_lock(&qk_dhcps_config_lock);
    const qk_dhcps_relay_agent_cfg_t r = relay_agent_cfg;
    qk_put_be32(ip + 12, r.ip);
    udp[6] = udp[7] = 0;
    qk_put_be32(bootp + BOOTP_GIADDR, r.ip);
    bootp[BOOTP_HOPS] = (uint8_t)(bootp[BOOTP_HOPS] + 1);
    memcpy(eth + 6, r.mac, 6);
    memcpy(eth, ctx->relay_next_hop_mac, 6);
    if (!ip_checksum(ip)) {
        DHCPS_LOG(QKDEBUG_ERROR, "%s: IP checksum invalid!\n", fn);
        qk_read_unlock(&qk_dhcps_config_lock);
        return 0;
    }
    ctx->vlan = r.vlan;
    ctx->bd = qk_dhcps_vlan_bd(r.vlan);
    qk_read_unlock(&qk_dhcps_config_lock);
    memcpy(ctx->da, eth, 6);
    memcpy(ctx->sa, eth + 6, 6);
    ctx->ip_da = __builtin_bswap32(helper);
    return 1;
}

uint32_t qk_dhcps_relay_decap_one_pkt(qk_packet_context *ctx)
{
    const char *fn = __func__;
    uint8_t *ip, *udp;
    if (!ctx || !headers(ctx, &ip, &udp)) {
        DHCPS_LOG(QKDEBUG_ERROR, "DHCPS_NULL_POINTER %s: return data NULL. pkt = %p\n", fn,
                  ctx ? (void *)ctx->platform_pkt : nullptr);
        return 0;
    }
    uint8_t *eth = ip - ctx->l3_offset;
    memcpy(eth, ctx->dhcp_chaddr, 6);
    qk_put_be32(ip + 16, 0xffffffffu);
    ctx->vlan = LISP_VLAN;
    ctx->bd = qk_dhcps_vlan_bd(LISP_VLAN);
    // The client's port in VLAN 3970's domain (its flood LTL on a miss).
    ctx->dest_ltl = qk_dhcps_mac_dest_ltl(ctx->bd, ctx->dhcp_chaddr);
    qk_put_be16(udp + 2, 68);
    udp[6] = udp[7] = 0;
    if (!ip_checksum(ip)) {
        DHCPS_LOG(QKDEBUG_ERROR, "%s: IP checksum invalid!\n", fn);
        return 0;
    }
    memcpy(ctx->da, eth, 6);
    memcpy(ctx->sa, eth + 6, 6);
    ctx->ip_da = 0xffffffffu;
    ctx->l4_dport = 68;
    return 1;
}

qk_stage_result qk_decision_dhcps(qk_packet_context *ctx)
{
    if (ctx->relay_flags == 1) {
        qk_packet_require_fields(ctx, QK_HF_PAYLOAD_0);
        if (ctx->dhcp_op != 1)
            return QK_STAGE_CONTINUE;
        if (!qk_dhcps_relay_encap_one_pkt(ctx, ctx->platform_pkt)) {
            DHCPS_LOG(QKDEBUG_DEBUG, "%s: Relay encapsulation failed for a pkt!\n", __func__);
            return QK_STAGE_DROP;
        }
        ctx->relay_flags &= ~1u;
    }
    if (ctx->relay_flags == 2) {
        qk_packet_require_fields(ctx, QK_HF_PAYLOAD_0);
        if (ctx->dhcp_op != 2)
            return QK_STAGE_CONTINUE;
        if (!qk_dhcps_relay_decap_one_pkt(ctx))
            return QK_STAGE_DROP;
        ctx->relay_flags &= ~2u;
    }
    return QK_STAGE_CONTINUE;
}

void qk_dhcps_relay_config_init(void)
{
    memset(&relay_agent_cfg, 0, sizeof relay_agent_cfg);
}

uint32_t qk_dhcps_arp_resolve(uint32_t server, uint8_t *mac)
{
    const char *fn = __func__;
    const uint32_t rip = __builtin_bswap32(relay_agent_cfg.ip), mask = __builtin_bswap32(relay_agent_cfg.mask);
    // A server off the relay's subnet is reached through the gateway.
    const uint32_t target = ((server ^ rip) & mask) ? __builtin_bswap32(relay_agent_cfg.gateway) : server;
    if (qk_arp_resolve(relay_agent_cfg.ltl, 0, relay_agent_cfg.vlan, __builtin_bswap32(target), mac) == 0) {
        DHCPS_LOG(QKDEBUG_DEBUG, "%s: ARP Lookup succeeded for IP 0x%x.\n", fn, target);
        return 1;
    }
    DHCPS_LOG(QKDEBUG_DEBUG, "%s: ARP Lookup: Failed for IP 0x%x.\n", fn, target);
    return 0;
}
