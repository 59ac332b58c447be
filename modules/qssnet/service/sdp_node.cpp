// Service nodes: the node table and its hash by address, a layer-2 node's
// MAC by sticky ARP, activation while a bound port uses the node, the node
// timer (pings, ARP retries), version probes and pings on request, and the
// per-domain reference counts.
#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "qk_binheap.h"
#include "qk_keyhash.h"
#include "qk_log.h"
#include "platform/qk_platform_vmk.h"
#include "qk_mactext.h"
#include "qk_platform.h"
#include "qkdebug_flags.h"
#include "service/qk_sdp.h"

qk_vns_sdp_vsn_table_t *qk_vns_sdp_vsn_table;
qk_spinlock_t vns_vsntable_lock[QK_VNS_SDP_STRIPES];
uint16_t qk_vns_sdp_vsnbd_refcount[QK_VNS_SDP_MAX_BD];
aid_timer_t *qk_vns_sdp_timer;
qk_vns_sdp_hash_bucket *qk_vns_sdp_vsn_hash_table;
const uint8_t vs_skeinver_default[7] = {0, 1, 1, 2, 2, 2, 2};

namespace {

const uint8_t ZERO_MAC[6] = {};

inline constexpr uint32_t NONE = 0xFFFFFFFFu;
inline constexpr uint32_t ARP_APP_ERSPAN_LIKE = 5;

qk_vns_sdp_vsn *node_at(uint32_t index)
{
    return &qk_vns_sdp_vsn_table->vsn[index];
}
uint64_t owner_of(qk_vns_sdp_vsn *v)
{
    return reinterpret_cast<uint64_t>(v);
}
bool mac_zero(const uint8_t *m)
{
    static const uint8_t z[6] = {};
    return memcmp(m, z, 6) == 0;
}
uint32_t ld_flags(const qk_vns_sdp_vsn *v)
{
    return __atomic_load_n(&v->flags, __ATOMIC_ACQUIRE);
}
void set_flags(qk_vns_sdp_vsn *v, uint32_t bits)
{
    __atomic_fetch_or(&v->flags, bits, __ATOMIC_RELEASE);
}
void clear_flags(qk_vns_sdp_vsn *v, uint32_t bits)
{
    __atomic_fetch_and(&v->flags, ~bits, __ATOMIC_RELEASE);
}
void set_mac_flags(qk_vns_sdp_vsn *v, uint8_t bits)
{
    __atomic_fetch_or(&v->mac_flags, bits, __ATOMIC_RELEASE);
}
void clear_mac_flags(qk_vns_sdp_vsn *v, uint8_t bits)
{
    __atomic_fetch_and(&v->mac_flags, (uint8_t)~bits, __ATOMIC_RELEASE);
}

uint32_t bitmap_count(const qk_vns_sdp_bitmap_t *b)
{
    if (!b)
        return 0;
    uint32_t n = 0;
    for (uint8_t byte : b->bits)
        n += (uint32_t)__builtin_popcount(byte);
    return n;
}

// The node's sticky entry goes; its MAC is forgotten.
void forget_arp(uint32_t index, qk_vns_sdp_vsn *v, uint32_t bd)
{
    uint8_t rec[32] = {};
    memcpy(rec + 4, &v->ip, 4);
    qk_vns_sdp_ops.arp_sticky_del_entry(bd, rec, QK_VNS_SDP_ARP_APP, owner_of(v));
    clear_mac_flags(v, QK_VSN_MAC_RESOLVED);
    qk_vns_sdp_mac_store(v->mac, ZERO_MAC);
    (void)index;
}

void send_probe(uint32_t index, uint32_t bd, uint32_t ip)
{
    // The stored host-order address: the probe's destination gets it swapped.
    qk_vsn_probe_target r{(uint16_t)index, (uint16_t)bd, ip};
    qk_vns_sdp_vsn_version_probe(0, &r);
}

// A layer-2 node's MAC by sticky ARP: resolved at once, or by notification
// 26 later.
void resolve_mac(uint32_t index, qk_vns_sdp_vsn *v)
{
    if ((ld_flags(v) & QK_VSN_L3_MODE) || v->bd == 0)
        return;
    uint8_t mac[6];
    if (qk_vns_sdp_ops.arp_sticky_resolve(QK_VNS_SDP_INTERNAL_LTL, 0, v->bd, v->ip, QK_VNS_SDP_ARP_APP, owner_of(v),
                                          mac) == 0) {
        qk_vns_sdp_mac_store(v->mac, mac);
        set_mac_flags(v, QK_VSN_MAC_RESOLVED);
        v->arp_retries = 0;
        send_probe(index, v->bd, v->ip);
    } else {
        clear_mac_flags(v, QK_VSN_MAC_RESOLVED);
    }
}

uint32_t go_online(uint32_t index, qk_vns_sdp_vsn *v, bool was_active)
{
    if (!was_active) {
        uint16_t n = __atomic_add_fetch(&qk_vns_sdp_vsn_table->active_count, (uint16_t)1, __ATOMIC_RELAXED);
        SDP_LOG(QKDEBUG_INFO, "{%3d} VSN is now online, active VSN count %d\n", (int)index, (int)n);
        resolve_mac(index, v);
        __atomic_store_n(&v->version, (uint8_t)0, __ATOMIC_RELAXED);
        __atomic_store_n(&v->version_bitmap, (uint8_t)0, __ATOMIC_RELAXED);
    }
    const uint8_t ver = vs_skeinver_default[v->type <= 6 ? v->type : 0] & 7;
    __atomic_store_n(&v->version, (uint8_t)((v->version & ~7u) | ver), __ATOMIC_RELAXED);
    __atomic_store_n(&v->version_bitmap, (uint8_t)(1u << ver), __ATOMIC_RELAXED);
    aid_timer_del(qk_vns_sdp_timer, &v->timer);
    if (aid_timer_add(qk_vns_sdp_timer, &v->timer, QK_VNS_SDP_TIMER_TICKS, index) != AID_OK) {
        SDP_LOG(QKDEBUG_ERROR, "{VSN-%03d} Timer Add failed\n", (int)index);
        return 1;
    }
    clear_flags(v, QK_VSN_ALIVE);
    return 0;
}

void go_offline(uint32_t index, qk_vns_sdp_vsn *v)
{
    const bool was = ld_flags(v) & QK_VSN_ACTIVE;
    clear_flags(v, QK_VSN_ACTIVE);
    if (!was)
        return;
    uint16_t n = __atomic_sub_fetch(&qk_vns_sdp_vsn_table->active_count, (uint16_t)1, __ATOMIC_RELAXED);
    SDP_LOG(QKDEBUG_INFO, "{%3d} VSN is now offline, active VSN count %d\n", (int)index, (int)n);
    aid_timer_del(qk_vns_sdp_timer, &v->timer);
}

bool addressable(const qk_vns_sdp_vsn *v)
{
    const uint32_t f = ld_flags(v);
    if (!(f & QK_VSN_CONFIGURED))
        return false;
    if (!(f & QK_VSN_L3_MODE) && v->bd == 0)
        return false;
    if (v->ip == 0 && !(v->mac_flags & QK_VSN_MAC2_KNOWN))
        return false;
    return true;
}

uint32_t activation_check(uint32_t index, qk_vns_sdp_vsn *v)
{
    const bool was_active = ld_flags(v) & QK_VSN_ACTIVE;
    if (!addressable(v)) {
        go_offline(index, v);
        return 0;
    }
    uint32_t status = 0;
    const uint32_t found = qk_vns_sdp_vsn_hash_lookup(v->ip, v->bd);
    if (found == 0) {
        qk_vns_sdp_vsn_hash_add(v->ip, v->bd, index);
    } else if (found != index) {
        SDP_LOG(QKDEBUG_ERROR, "hash table inconsistent id %d\n", (int)found);
        status = 1;
    }
    if (bitmap_count(v->port_bitmap) == 0)
        return status;
    set_flags(v, QK_VSN_ACTIVE);
    return go_online(index, v, was_active) ? 1 : status;
}

uint32_t vsn_delete(uint32_t index, qk_vns_sdp_vsn *v)
{
    if (!(ld_flags(v) & QK_VSN_CONFIGURED)) {
        SDP_LOG(QKDEBUG_DEBUG, "{%3d} VSN deleted already\n", (int)index);
        return 1;
    }
    SDP_LOG(QKDEBUG_INFO, "{%3d} Deleting VSN\n", (int)index);
    vns_clear_pktstats(index);
    vns_clear_flowstats(index);
    qk_vns_sdp_vsn_hash_delete(v->ip, v->bd, index);
    if (v->bd) {
        if (v->ip) {
            forget_arp(index, v, v->bd);
            v->ip = 0;
        }
        SDP_LOG(QKDEBUG_INFO, "{%3d} Removing VSN bd %d\n", (int)index, (int)v->bd);
        qk_vns_sdp_update_vsnbd(v->bd, 0);
        v->bd = 0;
    }
    clear_flags(v, QK_VSN_CONFIGURED);
    qk_spin_lock(qk_vns_sdp_stripe(index));
    qk_vns_sdp_bitmap_t *b = v->port_bitmap;
    v->port_bitmap = nullptr;
    auto *pending = static_cast<vns_ctrlpkt_buf *>(v->pending_ctrlpkt);
    v->pending_ctrlpkt = nullptr;
    qk_spin_unlock(qk_vns_sdp_stripe(index));
    if (b)
        qk_heap_free(qk_datapath_heap, b);
    if (pending)
        vns_tun_free_controlpkt(pending);
    activation_check(index, v);
    return 0;
}

}  // namespace

uint16_t qk_vns_sdp_active_count(void)
{
    return qk_vns_sdp_vsn_table ? __atomic_load_n(&qk_vns_sdp_vsn_table->active_count, __ATOMIC_RELAXED) : 0;
}

// ---- Hash by (IPv4, BD) ----

uint32_t qk_vns_sdp_vsn_hash_index(uint32_t ip, uint32_t bd)
{
    const uint64_t key = ((uint64_t)ip << 32) | ((uint64_t)(bd & 0xFFFF) << 16);
    return (uint32_t)(qk_compute_hash_value(&key) >> 2);
}

uint32_t qk_vns_sdp_vsn_hash_lookup(uint32_t ip, uint32_t bd)
{
    if (!qk_vns_sdp_vsn_hash_table)
        return 0;
    qk_vns_sdp_hash_bucket *b = &qk_vns_sdp_vsn_hash_table[qk_vns_sdp_vsn_hash_index(ip, bd)];
    uint32_t node = 0;
    qk_read_lock(&b->lock);
    for (qk_vns_sdp_hash_entry *e = b->head->first; e; e = e->next) {
        if (e->ip == ip && e->bd == (uint16_t)bd) {
            node = e->node;
            break;
        }
    }
    qk_read_unlock(&b->lock);
    return node;
}

uint32_t qk_vns_sdp_vsn_hash_add(uint32_t ip, uint32_t bd, uint32_t node)
{
    auto *e = static_cast<qk_vns_sdp_hash_entry *>(qk_heap_alloc(qk_vns_sdp_heap, sizeof(qk_vns_sdp_hash_entry)));
    if (!e) {
        SDP_LOG(QKDEBUG_ERROR, "%s: failed to alloc entry!\n", __func__);
        return NONE;
    }
    e->ip = ip;
    e->bd = (uint16_t)bd;
    e->node = (uint16_t)node;
    qk_vns_sdp_hash_bucket *b = &qk_vns_sdp_vsn_hash_table[qk_vns_sdp_vsn_hash_index(ip, bd)];
    qk_write_lock(&b->lock);
    e->next = b->head->first;
    e->pprev = &b->head->first;
    if (e->next)
        e->next->pprev = &e->next;
    b->head->first = e;
    b->count++;
    qk_write_unlock(&b->lock);
    return 0;
}

uint32_t qk_vns_sdp_vsn_hash_delete(uint32_t ip, uint32_t bd, uint32_t node)
{
    qk_vns_sdp_hash_bucket *b = &qk_vns_sdp_vsn_hash_table[qk_vns_sdp_vsn_hash_index(ip, bd)];
    qk_vns_sdp_hash_entry *found = nullptr;
    qk_write_lock(&b->lock);
    for (qk_vns_sdp_hash_entry *e = b->head->first; e; e = e->next) {
        if (e->ip == ip && e->bd == (uint16_t)bd && e->node == (uint16_t)node) {
            *e->pprev = e->next;
            if (e->next)
                e->next->pprev = e->pprev;
            b->count--;
            found = e;
            break;
        }
    }
    const uint32_t count = b->count;
    qk_write_unlock(&b->lock);
    if (!found)
        return NONE;
    qk_heap_free(qk_vns_sdp_heap, found);
    SDP_LOG(QKDEBUG_DEBUG, "%s: deleted cnt %d\n", __func__, (int)count);
    return 0;
}

// ---- Domain references ----

uint32_t qk_vns_sdp_vsnbd(uint32_t bd)
{
    return bd < QK_VNS_SDP_MAX_BD ? __atomic_load_n(&qk_vns_sdp_vsnbd_refcount[bd], __ATOMIC_RELAXED) : 0;
}

void qk_vns_sdp_update_vsnbd(uint32_t oldbd, uint32_t new_bd)
{
    // Written only by the agent's requests: the plain read of the check
    // races with no writer.
    if (oldbd && oldbd < QK_VNS_SDP_MAX_BD) {
        if (!QK_PLATFORM_ASSERT(qk_vns_sdp_vsnbd_refcount[oldbd] > 0))
            __atomic_sub_fetch(&qk_vns_sdp_vsnbd_refcount[oldbd], (uint16_t)1, __ATOMIC_RELAXED);
    }
    if (new_bd && new_bd < QK_VNS_SDP_MAX_BD)
        __atomic_add_fetch(&qk_vns_sdp_vsnbd_refcount[new_bd], (uint16_t)1, __ATOMIC_RELAXED);
}

// ---- Accessors ----

uint32_t qk_vns_sdp_get_resolved_vsnmac(uint32_t node, uint8_t *mac)
{
    if (node < 1 || node >= QK_VNS_SDP_MAX_VSN || !qk_vns_sdp_vsn_table || !mac)
        return NONE;
    qk_vns_sdp_vsn *v = node_at(node);
    qk_vns_sdp_mac_load(mac, (qk_vns_sdp_mac_flags(v) & QK_VSN_MAC2_KNOWN) ? v->mac2 : v->mac);
    return mac_zero(mac) ? NONE : 0;
}

uint32_t qk_vns_sdp_get_vsnmac(uint32_t bd, uint32_t ip, uint8_t *mac)
{
    memset(mac, 0, 6);
    qk_vns_sdp_ops.arp_sticky_resolve(QK_VNS_SDP_INTERNAL_LTL, 0, bd, ip, 0, 0, mac);
    return mac_zero(mac) ? NONE : 0;
}

uint32_t vns_lookup_vsn(const uint8_t *mac)
{
    if (!qk_vns_sdp_vsn_table || !mac)
        return 0;
    for (uint32_t i = 1; i < QK_VNS_SDP_MAX_VSN; i++) {
        qk_vns_sdp_vsn *v = node_at(i);
        if (!(ld_flags(v) & QK_VSN_CONFIGURED))
            continue;
        if (memcmp(v->mac, mac, 6) == 0 || memcmp(v->mac2, mac, 6) == 0)
            return i;
    }
    return 0;
}

int qk_vns_sdp_vsn_is_alive(uint64_t owner)
{
    if (qk_vns_sdp_control.exiting)
        return 1;
    if (!owner || !qk_vns_sdp_vsn_table)
        return 0;
    const uint64_t base = reinterpret_cast<uint64_t>(qk_vns_sdp_vsn_table->vsn);
    if (owner < base || (owner - base) % sizeof(qk_vns_sdp_vsn) != 0)
        return 0;
    const uint64_t index = (owner - base) / sizeof(qk_vns_sdp_vsn);
    if (index < 1 || index >= QK_VNS_SDP_MAX_VSN)
        return 0;
    return (ld_flags(node_at((uint32_t)index)) & QK_VSN_ALIVE) ? 1 : 0;
}

// ---- Operation 702 ----

uint32_t qk_vns_sdp_vsn_cfg(uint32_t, void *buf)
{
    if (!buf || !qk_vns_sdp_vsn_table)
        return 2;
    qk_vns_sdp_vsn_rec r;
    memcpy(&r, buf, sizeof r);
    const uint32_t index = r.index;
    if (index < 1 || index >= QK_VNS_SDP_MAX_VSN)
        return 2;
    qk_vns_sdp_vsn *v = node_at(index);
    if (r.valid == 0)
        return vsn_delete(index, v);
    if (!v->port_bitmap) {
        auto *b = static_cast<qk_vns_sdp_bitmap_t *>(qk_heap_alloc(qk_datapath_heap, sizeof(qk_vns_sdp_bitmap_t)));
        if (!b) {
            SDP_LOG(QKDEBUG_ERROR, "{%3d} no port bitmap\n", (int)index);
            return 1;
        }
        memset(b, 0, sizeof *b);
        b->size = 128;
        v->port_bitmap = b;
    }
    // A request refused for its domain or type changes nothing: the agent,
    // told so, keeps the node as it was.
    if (r.bd != v->bd && r.bd >= QK_VNS_SDP_MAX_BD) {
        SDP_LOG(QKDEBUG_ERROR, "SDPAPI_INTERNAL_ERR %s: Invalid VSN bd %d\n", __func__, (int)r.bd);
        return 2;
    }
    if (r.type > 6) {
        SDP_LOG(QKDEBUG_ERROR, "Invalid VSN type %d\n", (int)r.type);
        return 2;
    }
    if (r.bd != v->bd) {
        SDP_LOG(QKDEBUG_DEBUG, "{%3d} Changing VSN bd to %d (old:%d) (ref %d:%d)\n", (int)index, (int)r.bd,
                (int)v->bd, (int)qk_vns_sdp_vsnbd(r.bd), (int)qk_vns_sdp_vsnbd(v->bd));
        const uint32_t old_bd = v->bd;
        qk_vns_sdp_vsn_hash_delete(v->ip, old_bd, index);
        if (old_bd && v->ip) {
            forget_arp(index, v, old_bd);
            v->ip = 0;
        }
        qk_vns_sdp_update_vsnbd(old_bd, r.bd);
        v->bd = r.bd;
    }
    const bool l3 = r.l3_mode != 0;
    if (l3 != ((ld_flags(v) & QK_VSN_L3_MODE) != 0)) {
        SDP_LOG(QKDEBUG_DEBUG, "{%3d} L3 mode %d (old:%d)\n", (int)index, (int)l3, (int)!l3);
        if (l3) {
            set_flags(v, QK_VSN_L3_MODE);
        } else {
            clear_flags(v, QK_VSN_L3_MODE);
            qk_vns_sdp_vsn_hash_delete(v->ip, 0, index);
        }
    }
    const uint32_t ip = ntohl(r.ip);
    if (ip != v->ip) {
        SDP_LOG(QKDEBUG_DEBUG, "{%3d} Changing VSN IP to 0x%x (old:0x%x)\n", (int)index, ip, v->ip);
        if (v->ip && v->bd)
            forget_arp(index, v, v->bd);
        qk_vns_sdp_vsn_hash_delete(v->ip, v->bd, index);
        v->ip = ip;
    }
    if (r.mtu != v->mtu) {
        SDP_LOG(QKDEBUG_DEBUG, "{%3d} Changing VSN MTU to %d (old: %d)\n", (int)index, (int)r.mtu, (int)v->mtu);
        v->mtu = r.mtu;
    }
    if (r.type != v->type) {
        SDP_LOG(QKDEBUG_DEBUG, "{%3d} Changing VSN type to %d (old:%d)\n", (int)index, (int)r.type, (int)v->type);
        v->type = r.type;
    }
    const bool fail_open = r.fail_mode != 0, was_fail_open = (ld_flags(v) & QK_VSN_FAIL_OPEN) != 0;
    if (fail_open != was_fail_open) {
        SDP_LOG(QKDEBUG_DEBUG, "{%3d} Failmode %d (old:%d)\n", (int)index, (int)fail_open, (int)was_fail_open);
        if (fail_open)
            set_flags(v, QK_VSN_FAIL_OPEN);
        else
            clear_flags(v, QK_VSN_FAIL_OPEN);
    }
    if (r.tcp_state_check != v->tcp_state_check) {
        SDP_LOG(QKDEBUG_DEBUG, "{%3d} TCP state check %x (old:%x)\n", (int)index, r.tcp_state_check,
                v->tcp_state_check);
        v->tcp_state_check = r.tcp_state_check;
    }
    if (r.l3_frag_check != v->l3_frag_check) {
        SDP_LOG(QKDEBUG_DEBUG, "{%3d} L3-Fragmentation check %x (old:%x)\n", (int)index, r.l3_frag_check,
                v->l3_frag_check);
        v->l3_frag_check = r.l3_frag_check;
    }
    if (r.l3_port != v->l3_port) {
        SDP_LOG(QKDEBUG_DEBUG, "{%3d} VSN L3 port %d (old:%d)\n", (int)index, (int)r.l3_port, (int)v->l3_port);
        v->l3_port = r.l3_port;
    }
    const bool bypass = r.bypass_zfw != 0, was_bypass = (ld_flags(v) & QK_VSN_BYPASS_ZFW) != 0;
    if (bypass != was_bypass) {
        SDP_LOG(QKDEBUG_DEBUG, "{%3d} bypass zfw-traffic %d (old:%d)\n", (int)index, (int)bypass, (int)was_bypass);
        if (bypass)
            set_flags(v, QK_VSN_BYPASS_ZFW);
        else
            clear_flags(v, QK_VSN_BYPASS_ZFW);
    }
    if (!(ld_flags(v) & QK_VSN_CONFIGURED)) {
        SDP_LOG(QKDEBUG_INFO, "{%3d} VSN admin state enabled\n", (int)index);
        set_flags(v, QK_VSN_CONFIGURED | QK_VSN_ENABLED);
    }
    return activation_check(index, v);
}

// ---- Activation by the first bound port ----

uint32_t qk_vns_sdp_vsn_set_probe(uint32_t index, uint8_t on)
{
    if (index < 1 || index >= QK_VNS_SDP_MAX_VSN || !qk_vns_sdp_vsn_table) {
        SDP_LOG(QKDEBUG_ERROR, "Invalid VSN index %u\n", index);
        return 2;
    }
    qk_vns_sdp_vsn *v = node_at(index);
    if (!addressable(v))
        return 2;
    const bool was_active = ld_flags(v) & QK_VSN_ACTIVE;
    if (on) {
        SDP_LOG(QKDEBUG_INFO, "{%3d} starting ctrl pdu for VSN\n", (int)index);
        set_flags(v, QK_VSN_ACTIVE);
        return go_online(index, v, was_active);
    }
    SDP_LOG(QKDEBUG_INFO, "{%3d} stopping ctrl pdu for VSN\n", (int)index);
    go_offline(index, v);
    if (v->bd && v->ip)
        forget_arp(index, v, v->bd);
    return 0;
}

// ---- Operation 459 ----

uint32_t qk_vns_sdp_get_vsn_info(uint32_t key, void *buf)
{
    if (!buf || key >= QK_VNS_SDP_MAX_VSN || !qk_vns_sdp_vsn_table)
        return 2;
    qk_vns_sdp_vsn *v = node_at(key);
    qk_vns_sdp_vsn_info r{};
    const uint32_t f = ld_flags(v);
    r.configured = (f & QK_VSN_CONFIGURED) ? 1 : 0;
    r.up = (f & QK_VSN_UP) ? 1 : 0;
    r.active = (f & QK_VSN_ACTIVE) ? 1 : 0;
    r.fail_open = (f & QK_VSN_FAIL_OPEN) ? 1 : 0;
    r.ip = htonl(v->ip);
    r.mtu = v->mtu;
    memcpy(r.mac2, v->mac2, 6);
    if (r.configured)
        qk_vns_sdp_mac_load(r.mac, v->mac);
    r.bd = v->bd;
    r.l3_mode = (f & QK_VSN_L3_MODE) ? 1 : 0;
    r.type = v->type;
    r.version = __atomic_load_n(&v->version, __ATOMIC_RELAXED) & 7;
    r.version_bitmap = __atomic_load_n(&v->version_bitmap, __ATOMIC_RELAXED);
    r.mac2_known = (qk_vns_sdp_mac_flags(v) & QK_VSN_MAC2_KNOWN) ? 1 : 0;
    char ltls[256];
    size_t len = 0;
    ltls[0] = 0;
    const qk_vns_sdp_bitmap_t *b = v->port_bitmap;
    if (b) {
        for (uint32_t l = 0; l < 1024; l++) {
            if (!(b->bits[l >> 3] & (1u << (l & 7))))
                continue;
            r.ltl_count++;
            if (len + 8 < sizeof ltls)
                len += (size_t)snprintf(ltls + len, sizeof ltls - len, "%u ", l);
        }
    }
    SDP_LOG(QKDEBUG_DEBUG, "%s: vsn %d, ltls %s\n", __func__, (int)key, ltls);
    SDP_LOG(QKDEBUG_DEBUG, "VNSSDP: vsnindx %d bd %d ip 0x%x mac %s ver %d bmap 0x%x\n",
            (int)key, (int)v->bd, v->ip, qk_mac_str(r.mac).s, r.version,
            r.version_bitmap);
    memcpy(buf, &r, sizeof r);
    return 0;
}

// ---- Pings and version probes ----

uint32_t qk_vns_sdp_vsn_ping(uint32_t key, void *buf)
{
    if (!buf || !qk_vns_sdp_vsn_table)
        return 2;
    qk_vns_sdp_ping_cmd r;
    memcpy(&r, buf, sizeof r);
    uint8_t version = qk_vns_sdp_control.local_version & 7;
    uint32_t node = key;
    if (key == 0) {
        SDP_LOG(QKDEBUG_DEBUG, "VSN ping, cmd_id %d vsn_bd %d vsn_ip %x seq_no %d\n", (int)r.cmd_id, (int)r.bd, r.ip,
                (int)r.seq);
        node = qk_vns_sdp_vsn_hash_lookup(ntohl(r.ip), r.bd);
    }
    if (node >= 1 && node < QK_VNS_SDP_MAX_VSN && qk_vns_sdp_vsn_usable(node_at(node)))
        version = node_at(node)->version & 7;
    vns_ctrlpkt_buf *pkt = vns_tun_alloc_controlpkt(r.bd == 0, 5, version);
    if (!pkt) {
        SDP_LOG(QKDEBUG_ERROR, "OUT OF CTRLPKT BUFFERS\n");
        return 2;
    }
    const uint16_t filler = (uint16_t)(sizeof QK_VNS_SDP_PING_FILLER - 1);
    memcpy(pkt->frame + pkt->len, QK_VNS_SDP_PING_FILLER, filler);
    pkt->len = (uint16_t)(pkt->len + filler);
    qk_vns_sdp_ping_rec p{};
    p.filler_size = filler;
    p.node = (uint16_t)key;
    p.seq = r.seq;
    p.cmd_id = (uint16_t)r.cmd_id;
    p.bd = r.bd;
    p.ip = r.ip;
    uint32_t sec = 0, usec = 0;
    qk_platform_current_time(&sec, &usec);
    p.send_time_us = sec * 1000000u + usec;
    const qk_vns_sdp_ctrl_dest d{(uint16_t)node, r.bd, ntohl(r.ip)};
    int32_t rc = vns_tun_controlpkt_encap_send(&d, 5, pkt, &p);
    vns_tun_free_controlpkt(pkt);
    if (rc != 0) {
        SDP_LOG(QKDEBUG_ERROR, "VSN Ping encap failed, rc %d\n", (int)rc);
        return 1;
    }
    return 0;
}

uint32_t qk_vns_sdp_vsn_version_probe(uint32_t, void *buf)
{
    if (!buf || !qk_vns_sdp_vsn_table)
        return 2;
    qk_vsn_probe_target r;
    memcpy(&r, buf, sizeof r);
    if (r.node < 1 || r.node >= QK_VNS_SDP_MAX_VSN)
        return 2;
    if (bitmap_count(node_at(r.node)->port_bitmap) == 0)
        return 0;
    SDP_LOG(QKDEBUG_DEBUG, "%s: Vsn id %d bd %d IP 0x%x\n", __func__, (int)r.node, (int)r.bd, r.ip);
    vns_ctrlpkt_buf *pkt = vns_tun_alloc_controlpkt(r.bd == 0, 7, qk_vns_sdp_control.local_version & 7);
    if (!pkt) {
        SDP_LOG(QKDEBUG_ERROR, "OUT OF CTRLPKT BUFFERS\n");
        return 2;
    }
    // The address in host order, as the agent and the node table hold it.
    const qk_vns_sdp_ctrl_dest d{r.node, r.bd, r.ip};
    int32_t rc = vns_tun_controlpkt_encap_send(&d, 7, pkt, nullptr);
    vns_tun_free_controlpkt(pkt);
    if (rc != 0) {
        SDP_LOG(QKDEBUG_ERROR, "VSN Version Probe encap failed, rc %d\n", (int)rc);
        return 1;
    }
    return 0;
}

void qk_vns_sdp_vsn_ping_answered(uint32_t node)
{
    if (node < 1 || node >= QK_VNS_SDP_MAX_VSN || !qk_vns_sdp_vsn_table)
        return;
    qk_vns_sdp_vsn *v = node_at(node);
    if (!qk_vns_sdp_vsn_usable(v))
        return;
    v->down_countdown = 3;
    if (!(ld_flags(v) & QK_VSN_UP)) {
        set_flags(v, QK_VSN_UP);
        SDP_LOG(QKDEBUG_INFO, "{VSN-%03d} is up\n", (int)node);
        send_probe(node, v->bd, v->ip);
    }
}

// ---- The node timer ----

void qk_vns_sdp_vsn_timer_handler(aid_timer_entry_t *, uint64_t cookie)
{
    const uint32_t index = (uint32_t)cookie;
    if (index < 1 || index >= QK_VNS_SDP_MAX_VSN || !qk_vns_sdp_vsn_table)
        return;
    qk_vns_sdp_vsn *v = node_at(index);
    qk_spin_lock(qk_vns_sdp_stripe(index));
    if (!(ld_flags(v) & QK_VSN_CONFIGURED)) {
        qk_spin_unlock(qk_vns_sdp_stripe(index));
        return;
    }
    vns_tun_flush_ctrlpdus(index);
    const uint32_t ip = v->ip, bd = v->bd;
    qk_spin_unlock(qk_vns_sdp_stripe(index));

    const uint32_t f = ld_flags(v);
    if (f & QK_VSN_L3_MODE) {
        const bool up = f & QK_VSN_UP, alive = f & QK_VSN_ALIVE;
        if (up && !alive) {
            if (v->down_countdown) {
                v->down_countdown--;
            } else {
                SDP_LOG(QKDEBUG_INFO, "{VSN-%03d} is down\n", (int)index);
                clear_flags(v, QK_VSN_UP);
            }
        }
        if (!(up && alive)) {
            qk_vns_sdp_ping_cmd r{};
            r.ip = htonl(ip);
            r.bd = (uint16_t)bd;
            qk_vns_sdp_vsn_ping(index, &r);
        }
    } else if (!(qk_vns_sdp_mac_flags(v) & QK_VSN_MAC_RESOLVED) && bd) {
        v->arp_retries++;
        uint8_t mac[6];
        if (qk_vns_sdp_ops.arp_sticky_resolve(QK_VNS_SDP_INTERNAL_LTL, 0, bd, ip, QK_VNS_SDP_ARP_APP, owner_of(v),
                                              mac) == 0) {
            qk_vns_sdp_mac_store(v->mac, mac);
            SDP_LOG(QKDEBUG_INFO, "{VSN-%03d} ARP-RESOLVED after retry! bd %d, ip 0x%0x)\n", (int)index, (int)bd, ip);
            set_mac_flags(v, QK_VSN_MAC_RESOLVED);
            v->arp_retries = 0;
            send_probe(index, bd, ip);
        }
    }
    // An inactive node keeps no timer (its deactivation may have run while
    // this expiry was under way).
    if (!(ld_flags(v) & QK_VSN_ACTIVE))
        return;
    aid_timer_del(qk_vns_sdp_timer, &v->timer);
    if (aid_timer_add(qk_vns_sdp_timer, &v->timer, QK_VNS_SDP_TIMER_TICKS, index) == AID_OK)
        clear_flags(v, QK_VSN_ALIVE);
}

// ---- Sticky ARP's news ----

namespace {

qk_vns_sdp_vsn *payload_node(const void *payload, uint32_t *index, uint32_t *bd, uint32_t *ip, uint8_t *mac)
{
    if (!payload || qk_vns_sdp_control.exiting || !qk_vns_sdp_vsn_table)
        return nullptr;
    const auto *p = static_cast<const uint8_t *>(payload);
    uint32_t app;
    uint64_t owner;
    memcpy(bd, p, 4);
    memcpy(ip, p + 4, 4);
    memcpy(mac, p + 8, 6);
    memcpy(&app, p + 16, 4);
    memcpy(&owner, p + 24, 8);
    if (app != QK_VNS_SDP_ARP_APP && app != ARP_APP_ERSPAN_LIKE)
        return nullptr;
    const uint64_t base = reinterpret_cast<uint64_t>(qk_vns_sdp_vsn_table->vsn);
    if (owner < base || (owner - base) % sizeof(qk_vns_sdp_vsn) != 0)
        return nullptr;
    const uint64_t i = (owner - base) / sizeof(qk_vns_sdp_vsn);
    if (i < 1 || i >= QK_VNS_SDP_MAX_VSN)
        return nullptr;
    qk_vns_sdp_vsn *v = node_at((uint32_t)i);
    if (!(ld_flags(v) & QK_VSN_CONFIGURED) || v->bd != *bd || v->ip != *ip)
        return nullptr;
    *index = (uint32_t)i;
    return v;
}

}  // namespace

void qk_vns_sdp_arp_entry_resolved(const void *payload)
{
    uint32_t index = 0, bd = 0, ip = 0;
    uint8_t mac[6];
    qk_vns_sdp_vsn *v = payload_node(payload, &index, &bd, &ip, mac);
    if (!v)
        return;
    if ((qk_vns_sdp_mac_flags(v) & QK_VSN_MAC_RESOLVED) && qk_vns_sdp_mac_equal(v->mac, mac))
        return;
    SDP_LOG(QKDEBUG_INFO, "{VSN-%03d} ARP-RESOLVED bd %d, ip 0x%0x\n", (int)index, (int)bd, ip);
    qk_vns_sdp_mac_store(v->mac, mac);
    set_mac_flags(v, QK_VSN_MAC_RESOLVED);
    v->arp_retries = 0;
    send_probe(index, bd, ip);
}

void qk_vns_sdp_arp_entry_deleted(const void *payload)
{
    uint32_t index = 0, bd = 0, ip = 0;
    uint8_t mac[6];
    qk_vns_sdp_vsn *v = payload_node(payload, &index, &bd, &ip, mac);
    if (!v || !(v->mac_flags & QK_VSN_MAC_RESOLVED))
        return;
    SDP_LOG(QKDEBUG_INFO, "{VSN-%03d} ARP-DELETED bd %d, ip 0x%0x\n", (int)index, (int)bd, ip);
    clear_mac_flags(v, QK_VSN_MAC_RESOLVED);
    qk_vns_sdp_mac_store(v->mac, ZERO_MAC);
}
