// Leaf-mode proxy ARP (stage 0): the client VTEP's requests on its internal
// VLAN answered with the gateway's MAC, the gateway's MAC learnt from its
// reply, the gateway asked once when the client is set and every 30 s.
#include <cstring>

#include "ctlframes/qk_ctl_frames.h"
#include "dhcp/qk_arp.h"
#include "dhcp/qk_arp_log.h"
#include "dhcp/qk_dhcp.h"
#include "pipeline/qk_hdr.h"
#include "platform/qk_platform_pkt.h"
#include "platform/qk_platform_timer.h"
#include "porttable/qk_porttable.h"
#include "porttable/qk_porttable_ops.h"
#include "qk_byteorder.h"

#include <hsw/qk_ltl.h>

qk_parp_info parp_info;

namespace {

constexpr uint32_t QK_PARP_PERIOD_US = 30000000;
constexpr uint32_t QK_PARP_AGE_STEP = 30;
constexpr uint64_t QK_STAGE_BIT_EGRESS = 1ull << 40;

template <typename T> T ld(const T &f)
{
    return __atomic_load_n(&f, __ATOMIC_RELAXED);
}
template <typename T, typename V> void st(T &f, V v)
{
    __atomic_store_n(&f, (T)v, __ATOMIC_RELAXED);
}

bool proxied_source(uint32_t ltl)
{
    return qk_ltl_is_veth(ltl) || ltl == QK_LTL_VNS || ltl == QK_LTL_LACP_INDEX;
}

// The gateway answers only from the fabric, and only to the client.
bool gateway_reply_source(uint32_t ltl)
{
    return qk_ltl_is_physical(ltl) || qk_ltl_is_pc(ltl);
}

void send_gateway_request(void)
{
    uint8_t mac[6];
    memcpy(mac, parp_info.client_mac, 6);
    qssnet_send_arp_request(ld(parp_info.client_ltl), ld(parp_info.client_ip), ld(parp_info.gw_ip), 0, mac, 0,
                            nullptr);
}

}  // namespace

qk_stage_result qk_proxy_arp(qk_packet_context *ctx)
{
    if (!ctx || !ctx->platform_pkt)
        return QK_STAGE_CONTINUE;
    if (ctx->vlan != ld(parp_info.internal_vlan)) {
        ARP_LOG(QKDEBUG_DEBUG, "%s Not PARP vlan\n", __func__);
        return QK_STAGE_CONTINUE;
    }
    qk_packet_parse_header(ctx, 0x3);
    if (ctx->rx_type != QK_RX_ARP) {
        ARP_LOG(QKDEBUG_DEBUG, "%s Not ARP\n", __func__);
        return QK_STAGE_CONTINUE;
    }
    qk_packet_parse_header(ctx, 0x3e0);
    if (ctx->l3_type != QK_L3_ARP)
        return QK_STAGE_CONTINUE;
    const uint32_t sip = qk_get_be32(&ctx->arp_spa), tip = qk_get_be32(&ctx->arp_tpa);
    const uint32_t gw = ld(parp_info.gw_ip);
    if (ctx->arp_op == 2) {
        if (sip != gw) {
            ARP_LOG(QKDEBUG_DEBUG, "%s GW: 0x%x sip: 0x%x\n", __func__, gw, sip);
            return QK_STAGE_CONTINUE;
        }
        static const uint8_t zero[6] = {};
        if (!gateway_reply_source(ctx->src_ltl) || memcmp(parp_info.client_mac, zero, 6) == 0 ||
            memcmp(ctx->arp_tha, parp_info.client_mac, 6) != 0) {
            ARP_LOG(QKDEBUG_DEBUG, "%s GW reply from ltl %d not to the client - ignoring\n", __func__,
                    (int)ctx->src_ltl);
            return QK_STAGE_CONTINUE;
        }
        memcpy(parp_info.gw_mac, ctx->arp_sha, 6);
        st(parp_info.client_ip, tip);
        st(parp_info.resolved, 1u);
        st(parp_info.age, 0u);
        __atomic_add_fetch(&parp_info.learns, 1u, __ATOMIC_RELAXED);
        ARP_LOG(QKDEBUG_DEBUG, "%s learned GW mac\n", __func__);
        return QK_STAGE_CONTINUE;
    }
    if (ctx->arp_op != 1)
        return QK_STAGE_CONTINUE;
    if (tip == sip) {
        ARP_LOG(QKDEBUG_DEBUG, "%s GARP - ignoring\n", __func__);
        return QK_STAGE_CONTINUE;
    }
    if (qk_porttable_ops.is_local_vtep(ctx->arp_tpa)) {
        ARP_LOG(QKDEBUG_DEBUG, "%s Target is local IP - ignoring\n", __func__);
        return QK_STAGE_CONTINUE;
    }
    ARP_LOG(QKDEBUG_DEBUG, "%s ARP Req\n", __func__);
    if (!proxied_source(ctx->src_ltl) || !ld(parp_info.resolved) || tip == gw)
        return QK_STAGE_CONTINUE;
    uint8_t *a = ctx->nh.raw;
    if (!a) {
        ARP_LOG(QKDEBUG_ERROR, "%s NULL nh.raw\n", __func__);
        return QK_STAGE_CONTINUE;
    }
    uint8_t gw_mac[6], req_mac[6];
    memcpy(gw_mac, parp_info.gw_mac, 6);
    memcpy(req_mac, a + 8, 6);
    uint8_t spa[4], tpa[4];
    memcpy(spa, a + 14, 4);
    memcpy(tpa, a + 24, 4);
    qk_put_be16(a + 6, 2);
    memcpy(a + 8, gw_mac, 6);
    memcpy(a + 14, tpa, 4);
    memcpy(a + 18, req_mac, 6);
    memcpy(a + 24, spa, 4);
    uint8_t *eth = qk_platform_packet_mac_header(ctx->platform_pkt);
    if (!eth) {
        ARP_LOG(QKDEBUG_ERROR, "%s NULL eth_h\n", __func__);
        return QK_STAGE_CONTINUE;
    }
    memcpy(eth, eth + 6, 6);
    memcpy(eth + 6, gw_mac, 6);
    ctx->dest_ltl = ctx->src_ltl;
    ctx->src_ltl = QK_LTL_LACP_INDEX;
    ctx->stage_mask = QK_STAGE_BIT_EGRESS;
    __atomic_add_fetch(&parp_info.proxy_resps, 1u, __ATOMIC_RELAXED);
    uint32_t last;
    memcpy(&last, tpa, 4);
    st(parp_info.last_proxied_ip, last);
    ARP_LOG(QKDEBUG_DEBUG, "%s Responding for 0x%x\n", __func__, tip);
    return QK_STAGE_CONTINUE;
}

void qk_parp_probe(uint64_t)
{
    __atomic_add_fetch(&parp_info.age, QK_PARP_AGE_STEP, __ATOMIC_RELAXED);
    if (ld(parp_info.client_ip) == 0)
        return;
    ARP_LOG(QKDEBUG_DEBUG, "%s sending GW arp\n", __func__);
    send_gateway_request();
    __atomic_add_fetch(&parp_info.probes, 1u, __ATOMIC_RELAXED);
}

void qk_set_proxy_arp_gw(uint32_t gateway, uint32_t infra_vlan)
{
    ARP_LOG(QKDEBUG_DEBUG, "%s gw: 0x%0x\n", __func__, gateway);
    st(parp_info.encap_vlan, infra_vlan);
    if (gateway == ld(parp_info.gw_ip))
        return;
    st(parp_info.gw_ip, gateway);
    st(parp_info.reserved, 0xFFFF0000u);
    st(parp_info.resolved, 0u);
    if (ld(parp_info.probe_timer) == QK_PLATFORM_TIMER_INVALID) {
        qk_platform_timer_t t = qk_platform_timer_start_periodic(qk_parp_probe, 0, QK_PARP_PERIOD_US, "PARP Timer");
        st(parp_info.probe_timer, t);
    }
}

void qk_set_proxy_arp_client(uint32_t ip, const uint8_t *mac, uint32_t ltl)
{
    ARP_LOG(QKDEBUG_DEBUG, "%s clientip: 0x%0x ltl: %d\n", __func__, ip, (int)ltl);
    static const uint8_t zero[6] = {};
    if (!mac)
        mac = zero;
    memcpy(parp_info.client_mac, mac, 6);
    st(parp_info.client_ip, ip);
    st(parp_info.client_ltl, ltl);
    if (ld(parp_info.gw_ip) != 0 && ltl != 0)
        send_gateway_request();
    uint32_t vlan = 0;
    if (ltl != 0 && qk_get_port_native_vlan(ltl | QK_PORT_KEY_RESOLVED, &vlan) != 0)
        vlan = 0;
    st(parp_info.internal_vlan, vlan);
    ARP_LOG(QKDEBUG_DEBUG, "%s: Setting parp_info.internal_vlan = %d\n", __func__, (int)vlan);
}

const uint8_t *qk_get_parp_mac(void)
{
    return parp_info.gw_mac;
}

uint32_t qk_get_parp_info(uint32_t, void *buf)
{
    if (!buf)
        return 1;
    memcpy(buf, &parp_info, sizeof parp_info);
    return 0;
}

void qk_parp_init(void)
{
    memset(&parp_info, 0, sizeof parp_info);
    parp_info.probe_timer = QK_PLATFORM_TIMER_INVALID;
}

void qk_parp_exit(void)
{
    qk_platform_timer_t t = ld(parp_info.probe_timer);
    if (t != QK_PLATFORM_TIMER_INVALID)
        qk_platform_timer_cancel(t);
    st(parp_info.probe_timer, QK_PLATFORM_TIMER_INVALID);
}
