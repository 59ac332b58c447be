// Services over the active VTEP interfaces: the interface that carries a
// VM's traffic (by a hash of its MAC), an interface's VTEP address, the ARP
// test of a transport VLAN, and pre-ARP of a remote VTEP (or its gateway)
// as soon as its address is known; operations 637 and 1057.
#include <cstdio>
#include <cstring>

#include "dhcp/qk_arp.h"
#include "hostport/qk_uplink_table.h"
#include "overlay/qk_overlay.h"
#include "overlay/qk_vtep.h"
#include "pipeline/qk_packet.h"
#include "porttable/qk_port_entry.h"
#include "qk_keyhash.h"
#include "qk_log.h"
#include "qk_mactext.h"
#include "qkdebug_flags.h"

#define LK_LOG(level, ...) QK_LOG(qk_debug_print_qkvxlan_pod, (level), __VA_ARGS__)

namespace {

// The range test comes first, so a number beyond the port table gives null without a lookup.
qk_port_entry_t *valid_port(uint32_t ltl)
{
    return ltl < QK_LTL_NUM_PORTS ? qk_get_ltl_port_entry_valid(ltl) : nullptr;
}

// The first number comes from the top byte: 0x0A000001 gives 10.0.0.1. The longest text is 15
// characters and its terminator, which the callers' 20 bytes hold.
void dotted(uint32_t ip, char *out, size_t n)
{
    snprintf(out, n, "%d.%d.%d.%d", (int)(ip >> 24), (int)((ip >> 16) & 0xff), (int)((ip >> 8) & 0xff),
             (int)(ip & 0xff));
}

}  // namespace

// Spreads the MACs over the active interfaces, while one MAC keeps its interface as long as the
// table is unchanged. All four outputs are written in either case, as zeros when no interface is
// active, so none may be null.
void qk_l2lisp_get_encap_xface(const uint8_t *mac, uint32_t *ltl, uint32_t *ip, uint32_t *netmask, uint32_t *gateway)
{
    uint32_t n = __atomic_load_n(&l2lisp_num_act_xfaces, __ATOMIC_ACQUIRE);
    if (n == 0) {
        LK_LOG(QKDEBUG_DEBUG, "VXLAN_NO_ENCAP_XFACE %s: No active L2 LISP interfaces\n", __func__);
        *ltl = *ip = *netmask = *gateway = 0;
        return;
    }
    // The six MAC bytes are placed behind two zero bytes to fill the 64-bit key. The padding must
    // be constant, or the same MAC would hash differently from call to call.
    uint8_t k[8] = {0, 0};
    memcpy(k + 2, mac, 6);
    uint64_t key;
    memcpy(&key, k, 8);
    uint32_t h = qk_compute_hash_value(&key);
    // With 3 active interfaces a hash of 7 selects entry 1. The division needs n above 0, which
    // the early return ensures.
    const qk_l2lisp_act_xface_t &a = qk_l2lisp_act_xfaces[h % n];
    *ltl = a.ltl;
    *ip = a.ip;
    *netmask = a.netmask;
    *gateway = a.gateway;
    LK_LOG(QKDEBUG_DEBUG, "%s: For SMAC %s: Calculated hash %d LTL %d IP 0x%x\n", __func__,
           qk_mac_str(mac).s, (int)h, (int)a.ltl, a.ip);
}

uint32_t qk_l2lisp_get_encap_info(uint32_t, void *buf)
{
    if (!buf)
        return 2;
    qk_l2lisp_encap_info_t r;
    memcpy(&r, buf, sizeof r);
    qk_l2lisp_get_encap_xface(r.mac, &r.ltl, &r.ip, &r.netmask, &r.gateway);
    // The MAC field goes in as the VM's address and comes back as the interface's. With no active
    // interface (LTL 0) or no valid port entry it comes back unchanged.
    if (qk_port_entry_t *e = r.ltl != 0 ? valid_port(r.ltl) : nullptr)
        memcpy(r.mac, e->mac_addr, 6);
    memcpy(buf, &r, sizeof r);
    return 0;
}

// Returns 1 with the address, or 0 with *ip set to 0 when the port is not an active VTEP
// interface.
uint32_t qk_l2lisp_get_encap_xface_ip(uint32_t ltl, uint32_t *ip)
{
    if (!ip)
        return 0;
    *ip = 0;
    uint32_t n = __atomic_load_n(&l2lisp_num_act_xfaces, __ATOMIC_ACQUIRE);
    for (uint32_t i = 0; i < n; i++)
        if (qk_l2lisp_act_xfaces[i].ltl == ltl) {
            *ip = qk_l2lisp_act_xfaces[i].ip;
            return 1;
        }
    return 0;
}

uint32_t qk_l2lisp_match_arp(qk_packet_context *ctx)
{
    uint16_t vlan = ctx->vlan;
    uint32_t n = __atomic_load_n(&l2lisp_num_act_xfaces, __ATOMIC_ACQUIRE);
    // VLAN 0 is ruled out first, so that a port whose native VLAN is 0 does not match.
    if (vlan == 0 || n == 0)
        return 0;
    for (uint32_t i = 0; i < n; i++) {
        qk_port_entry_t *e = valid_port(qk_l2lisp_act_xfaces[i].ltl);
        if (e && qk_port_ld(e->native_vlan) == vlan)
            return 1;
    }
    return 0;
}

// The active entries are copied under the lock and resolved after it is
// released: ARP's table locks rank below the active table's.
void qk_vxlan_pre_arp(uint32_t ip)
{
    char a[20];
    dotted(ip, a, sizeof a);
    LK_LOG(QKDEBUG_DEBUG, "%s: Pre-ARPing for %s\n", __func__, a);
    qk_l2lisp_act_xface_t copy[QK_L2LISP_MAX_ACT_XFACES];
    qk_read_lock(&qk_l2lisp_act_xface_lock);
    // The number is read under the same lock as the copy, so the two belong together. The whole
    // array is copied, but only the first n entries are used.
    uint32_t n = __atomic_load_n(&l2lisp_num_act_xfaces, __ATOMIC_ACQUIRE);
    memcpy(copy, qk_l2lisp_act_xfaces, sizeof copy);
    qk_read_unlock(&qk_l2lisp_act_xface_lock);
    for (uint32_t i = 0; i < n; i++) {
        const qk_l2lisp_act_xface_t &x = copy[i];
        qk_port_entry_t *e = valid_port(x.ltl);
        if (!e) {
            LK_LOG(QKDEBUG_ERROR, "%s: No port entry for LTL %d\n", __func__, (int)x.ltl);
            continue;
        }
        uint32_t target = x.gateway != 0 && (x.netmask & (ip ^ x.ip)) != 0 ? x.gateway : ip;
        char t[20];
        dotted(target, t, sizeof t);
        LK_LOG(QKDEBUG_DEBUG, "%s: For VTEP %d, lookup %s\n", __func__, (int)x.ltl, t);
        uint8_t mac[6];
        // The MAC is not used here: the call is made to have the address resolved before traffic
        // needs it, and an answer that is not there yet is no failure.
        if (qk_arp_resolve(x.ltl, x.ip, qk_port_ld(e->native_vlan), target, mac) != 0)
            LK_LOG(QKDEBUG_DEBUG, "%s: ARP Resolve doesn't have the MAC yet\n", __func__);
    }
}

// The primary port, and with the 8-byte list behind it (the count) the
// host's ports.
uint32_t qk_get_vxlan_offload_udp_port(uint32_t, void *buf, uint32_t *count)
{
    if (!buf)
        return 2;
    // Starts as zeros, so whatever the platform call leaves unset goes out as 0.
    qk_vxlan_offload_ports_t rec = {};
    qk_platform_get_vxlan_offload_udp_port(&rec);
    memcpy(buf, &rec.primary, 4);
    if (count && *count >= 8) {
        uint8_t *b = static_cast<uint8_t *>(buf);
        // The reported number is capped at 4, but the eight bytes of ports are copied whatever it
        // is.
        uint32_t n = rec.count < 4 ? rec.count : 4;
        memcpy(b + 4, &n, 4);
        memcpy(b + 8, rec.ports, 8);
    }
    return 0;
}

// Only logs the deletion; no VTEP list or interface state changes. The record is copied out before
// use, so it needs no particular alignment.
void qk_vxlan_sticky_arp_entry_deleted(const void *record)
{
    if (!record) {
        LK_LOG(QKDEBUG_ERROR, "%s: Error: Invalid arg\n", __func__);
        return;
    }
    qk_arp_entry_notify n;
    memcpy(&n, record, sizeof n);
    LK_LOG(QKDEBUG_DEBUG, "%s: Sticky arp deleted: bd[%d] ip[%d] app[%d]\n", __func__, (int)n.bd, (int)n.ip,
           (int)n.app);
}
