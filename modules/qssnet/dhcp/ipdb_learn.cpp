// Learning the VMs' addresses from their frames: the IPv4 source or the ARP
// sender of a frame from a virtual port is refreshed, learnt or moved; the
// frames of a rebooting VM (gratuitous ARP, ARP probe, DHCP client
// broadcast) only refresh what its port holds.
#include <cstring>

#include "dhcp/qk_ipdb.h"
#include "dhcp/qk_ipdb_log.h"
#include "pipeline/qk_hdr.h"
#include "pipeline/qk_packet.h"
#include "qk_addr.h"
#include "qk_byteorder.h"

namespace {

constexpr uint32_t QK_IPDB_BCAST = 0xffffffffu;

inline void require(qk_packet_context *ctx, qk_hdr_field_mask mask)
{
    ctx->match_mask |= mask;
    if ((ctx->parsed_mask & mask) != mask)
        qk_packet_parse_header(ctx, mask);
}

inline bool mac_zero(const uint8_t *m)
{
    static const uint8_t z[6] = {};
    return memcmp(m, z, 6) == 0;
}

// Fills a still unknown MAC under the bucket's write lock, so two frames
// never leave a mix of two MACs.
void fill_mac(uint32_t ip, uint32_t bd, const uint8_t *mac)
{
    qk_ipdb_write_lock_table_entry(ip);
    if (qk_ipdb_entry *e = qk_ipdb_find_nolock(ip, bd); e && mac_zero(e->mac))
        memcpy(e->mac, mac, 6);
    qk_ipdb_write_unlock_table_entry(ip);
}

}  // namespace

void qk_ipdb_parse_ip(qk_packet_context *ctx)
{
    if (!ctx || ctx->src_ltl >= QK_IPDB_PORT_SLOTS)
        return;
    require(ctx, QK_HF_ENCAP_TYPE | QK_HF_ETHERTYPE);
    uint32_t a, t = 0;
    if (ctx->rx_type == QK_RX_IPV4) {
        require(ctx, QK_HF_IP_SA);
        a = ctx->ip_sa;
    } else if (ctx->rx_type == QK_RX_ARP) {
        require(ctx, QK_HF_IP_PROTO);
        a = qk_get_be32(&ctx->arp_spa);
        t = qk_get_be32(&ctx->arp_tpa);
        if (QK_LOG_FLAGS(qk_debug_print_qkipdb) & QKDEBUG_DEBUG) {
            char sa[16], ta[16];
            snprintf_ip_address(sa, sizeof sa, __builtin_bswap32(a));
            snprintf_ip_address(ta, sizeof ta, __builtin_bswap32(t));
            IPDB_LOG(QKDEBUG_DEBUG, "%s SA %s TA  %s\n", __func__, sa, ta);
        }
    } else {
        return;
    }
    if (a == t || a == 0) {
        qk_ipdb_handle_vm_reload(ctx);
        return;
    }
    const uint32_t bd = ctx->bd, ltl = ctx->src_ltl;
    bool known = false, here = false, no_mac = false;
    qk_ipdb_read_lock_table_entry(a);
    if (qk_ipdb_entry *e = qk_ipdb_find_nolock(a, bd)) {
        if (__atomic_load_n(&e->ka, __ATOMIC_RELAXED) != 0)
            __atomic_store_n(&e->ka, (uint8_t)0, __ATOMIC_RELAXED);
        no_mac = mac_zero(e->mac);
        known = true;
        here = e->ltl == ltl;
        IPDB_LOG(QKDEBUG_DEBUG, "%s: Already learnt ltl %d ip %x bd %d\n", __func__, (int)e->ltl, a, (int)bd);
    }
    qk_ipdb_read_unlock_table_entry(a);
    if (no_mac)
        fill_mac(a, bd, ctx->sa);
    if (known && here)
        return;
    qk_ipdb_entry r;
    memset(&r, 0, sizeof r);
    r.ip = a;
    r.ltl = ltl;
    r.reason = QK_IPDB_REASON_DEFAULT;
    r.bd = bd;
    memcpy(r.mac, ctx->sa, 6);
    IPDB_LOG(QKDEBUG_DEBUG, "qkipdb: %s: Learning IP through data traffic: ltl %d ip %x bd %d\n", __func__,
             (int)ltl, a, (int)bd);
    qk_ipdb_learn_ip(&r);
}

void qk_ipdb_handle_vm_reload(qk_packet_context *ctx)
{
    const uint32_t bd = ctx->bd, ltl = ctx->src_ltl;
    if (ctx->rx_type == QK_RX_ARP) {
        const uint32_t t = qk_get_be32(&ctx->arp_tpa);
        qk_ipdb_read_lock_table_entry(t);
        if (qk_ipdb_entry *e = qk_ipdb_find_nolock(t, bd); e && e->ltl == ltl) {
            __atomic_store_n(&e->ka, (uint8_t)0, __ATOMIC_RELAXED);
            char ip[16], mac[18];
            snprintf_ip_address(ip, sizeof ip, __builtin_bswap32(t));
            snprintf_mac_address(mac, sizeof mac, ctx->sa);
            IPDB_LOG(QKDEBUG_DEBUG, "%s: Rcvd GARP from VM. Ltl %d bd: %d ip: %s mac:%s\n", __func__, (int)ltl,
                     (int)bd, ip, mac);
        }
        qk_ipdb_read_unlock_table_entry(t);
        return;
    }
    if (ctx->rx_type != QK_RX_IPV4)
        return;
    require(ctx, QK_HF_IP_DA | QK_HF_IP_PROTO);
    if (ctx->ip_da != QK_IPDB_BCAST || ctx->ip_proto != 17)
        return;
    require(ctx, QK_HF_L4_DPORT | QK_HF_L4_SPORT);
    if (ctx->l4_sport != 68 || ctx->l4_dport != 67)
        return;
    require(ctx, QK_HF_PAYLOAD_0 | QK_HF_PAYLOAD_3);
    if (!(ctx->parsed_mask & QK_HF_PAYLOAD_0) || ctx->dhcp_op != 1)
        return;
    uint8_t chaddr[6];
    memcpy(chaddr, ctx->dhcp_chaddr, 6);
    qk_ipdb_port_table_rec pairs[QK_IPDB_MAX_IPS_PER_PORT];
    uint32_t n = 0;
    qk_ipdb_port_slot &s = qk_ipdb_port_table[ltl];
    qk_read_lock(&s.lock);
    for (const qk_ipdb_port_entry *p = s.head; p && n < QK_IPDB_MAX_IPS_PER_PORT; p = p->next)
        if ((p->bd & 0xffff) == bd)
            pairs[n++] = {p->ip_addr, ltl, p->bd};
    qk_read_unlock(&s.lock);
    for (uint32_t i = 0; i < n; i++) {
        qk_ipdb_read_lock_table_entry(pairs[i].ip_addr);
        qk_ipdb_entry *e = qk_ipdb_find_nolock(pairs[i].ip_addr, pairs[i].bd);
        if (e && (memcmp(e->mac, chaddr, 6) == 0 || mac_zero(e->mac))) {
            __atomic_store_n(&e->ka, (uint8_t)0, __ATOMIC_RELAXED);
            char ip[16], mac[18];
            snprintf_ip_address(ip, sizeof ip, __builtin_bswap32(pairs[i].ip_addr));
            snprintf_mac_address(mac, sizeof mac, chaddr);
            IPDB_LOG(QKDEBUG_DEBUG, "%s: Rcvd DHCP discovery pkt. Ltl %d ip %s bd %d mac: %s\n", __func__, (int)ltl,
                     ip, (int)bd, mac);
        }
        qk_ipdb_read_unlock_table_entry(pairs[i].ip_addr);
    }
}
