// Operations 460, 471 and 482 over the map cache, the agent's map-cache
// operation (through operation 441), the IP database's events that make and
// remove the local EIDs, and any local EID for a solicit-map-request.
#include "overlay/qk_lisp_mapcache_ops.h"

#include <cstring>

#include "bridge/qk_bd.h"
#include "dhcp/qk_ipdb.h"
#include "overlay/qk_lisp_control.h"
#include "overlay/qk_lisp_mapcache.h"
#include "overlay/qk_overlay.h"
#include "overlay/qk_vtep.h"
#include "porttable/qk_port_entry.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

#define MC_LOG(level, ...) QK_LOG(qk_debug_print_qklispmapcache, (level), __VA_ARGS__)

namespace {

constexpr uint32_t LISP_MAX_LTL = 1047;
constexpr uint8_t IPDB_LEARNT = 1, IPDB_REMOVED = 2, IPDB_RELEARNT = 3;

qk_lisp_addr v4(uint32_t ip, uint32_t len)
{
    qk_lisp_addr a{};
    a.family = QK_LISP_AF_IPV4;
    a.addr.ipv4 = ip;
    a.prefix_len = len;
    return a;
}

uint32_t key_word(const pt_node *n)
{
    uint32_t w;
    memcpy(&w, n->key, 4);
    return w;
}

qk_lisp_cache_entry *node_entry(const pt_node *n)
{
    return static_cast<qk_lisp_cache_entry *>(n->data);
}

bool filtered(const qk_lisp_mapping &m, uint8_t filter)
{
    return (filter == 1 && !m.local) || (filter == 2 && m.local);
}

// The walk with flags bit 1 leaves out the remote entries still incomplete.
bool skipped(const qk_lisp_mapping &m, const qk_lisp_mapcache_query &q)
{
    return filtered(m, q.filter) ||
           ((q.flags & 2) && !m.local && m.r.state == QK_LISP_CACHE_INCOMPLETE);
}

void put16(uint8_t *p, uint16_t v)
{
    memcpy(p, &v, 2);
}
void put32(uint8_t *p, uint32_t v)
{
    memcpy(p, &v, 4);
}

void fill(qk_lisp_mapping &m, qk_lisp_mapcache_query &q)
{
    q.out_eid = m.eid.addr.ipv4;
    q.local = m.local;
    if (m.local) {
        memcpy(q.body, m.l.mac, 6);
        put16(q.body + 6, m.l.vlan);
        put32(q.body + 8, m.l.ltl);
        qk_port_entry_t *e = m.l.ltl <= LISP_MAX_LTL ? qk_get_ltl_port_entry_valid(m.l.ltl) : nullptr;
        put32(q.body + 12, e ? qk_port_ld(e->lisp_gateway) : 0);
        return;
    }
    put32(q.body, m.r.locator.addr.ipv4);
    q.body[4] = m.r.state;
    put32(q.body + 8, m.r.decap_pkts);
    put32(q.body + 12, m.r.encap_pkts);
    if (q.flags & 2) {
        m.r.decap_pkts = 0;
        m.r.encap_pkts = 0;
    }
}

uint32_t walk(qk_lisp_family *f, qk_lisp_mapcache_query &q)
{
    qk_write_lock(&lisp_ip_ptrie_lock);
    uint8_t key[4] = {};
    uint32_t bits = 0;
    pt_node *n;
    if (q.eid == 0) {
        n = pt_get_first_node(f->root, key, &bits, nullptr);
    } else {
        memcpy(key, &q.cookie_addr, 4);
        bits = q.cookie_len;
        n = pt_get_next_node(f->root, key, &bits, nullptr);
        if (n && key_word(n) == q.cookie_addr)
            n = nullptr;
    }
    while (n && skipped(node_entry(n)->mapping, q)) {
        uint32_t was = key_word(n);
        n = pt_get_next_node(f->root, key, &bits, nullptr);
        if (n && key_word(n) == was)
            n = nullptr;
    }
    if (!n) {
        qk_write_unlock(&lisp_ip_ptrie_lock);
        return 4;
    }
    fill(node_entry(n)->mapping, q);
    q.next_addr = key_word(n);
    q.next_len = n->bit_len;
    qk_write_unlock(&lisp_ip_ptrie_lock);
    return 0;
}

}  // namespace

uint32_t qk_get_lisp_mapcache(uint32_t, void *buf)
{
    if (!buf)
        return 4;
    qk_lisp_mapcache_query q;
    memcpy(&q, buf, sizeof q);
    uint32_t r = 4;
    q.valid = 0;
    qk_lisp_family *f = lisp_family(&lisp_mapcache, QK_LISP_AF_IPV4);
    if (f) {
        q.valid = 1;
        q.count = __atomic_load_n(&f->count, __ATOMIC_RELAXED);
        if (q.flags & 1) {
            r = walk(f, q);
        } else {
            qk_lisp_addr a = v4(q.eid, 32);
            if (qk_lisp_mapping *m = lisp_find_mapping(&lisp_mapcache, &a, 1)) {
                if (!filtered(*m, q.filter)) {
                    fill(*m, q);
                    r = 0;
                }
                lisp_unlock_cache_entry(m, 1);
            }
        }
    }
    memcpy(buf, &q, sizeof q);
    return r;
}

uint32_t qk_delete_lisp_mapcache(uint32_t, void *buf)
{
    if (!buf)
        return 0;
    uint8_t kind;
    uint32_t eid;
    memcpy(&kind, buf, 1);
    memcpy(&eid, static_cast<uint8_t *>(buf) + 4, 4);
    if (kind == 1) {
        qk_lisp_addr a = v4(eid, 32);
        bool remote = false;
        if (qk_lisp_mapping *m = lisp_find_mapping(&lisp_mapcache, &a, 1)) {
            remote = !m->local;
            lisp_unlock_cache_entry(m, 1);
        }
        if (remote)
            lisp_delete_mapping(&lisp_mapcache, &a, nullptr);
    } else if (kind == 0) {
        lisp_delete_all_remote_mappings(&lisp_mapcache, 1);
    }
    return 0;
}

uint32_t qk_lisp_reg_local_eids(uint32_t, void *buf)
{
    MC_LOG(QKDEBUG_DEBUG, "Lispmapcache: Re-registering local EIDs\n");
    if (!buf) {
        MC_LOG(QKDEBUG_ERROR, "LISPMAPCACHEAPI_INV_ARGS %s: Failed to re-reg EIDs, invalid parameters\n", __func__);
        return 2;
    }
    if (qk_lisp_get_rloc_usability() != 1) {
        MC_LOG(QKDEBUG_DEBUG, "Failed to re-reg EIDs, RLOC is unusable\n");
        return 2;
    }
    uint8_t ipv4;
    memcpy(&ipv4, buf, 1);
    uint8_t family = ipv4 ? QK_LISP_AF_IPV4 : QK_LISP_AF_IPV6;
    qk_lisp_family *f = lisp_family(&lisp_mapcache, family);
    if (!f)
        return 0;
    const uint32_t rloc = qk_lisp_get_rloc_ip();
    qk_rwlock_t *lock = lisp_family_lock(family);
    qk_read_lock(lock);
    pt_parent_stack stack;
    stack.count = 0;
    stack.current = nullptr;
    uint8_t key[16] = {};
    uint32_t bits = 0;
    for (pt_node *n = pt_get_first_node(f->root, key, &bits, &stack); n;
         n = pt_get_next_node(f->root, key, &bits, &stack)) {
        qk_lisp_cache_entry *e = node_entry(n);
        qk_spin_lock(&e->lock);
        bool local = e->mapping.local;
        qk_lisp_addr eid = e->mapping.eid;
        qk_spin_unlock(&e->lock);
        if (local && family == QK_LISP_AF_IPV4)
            qk_lisp_register_ipv4_eid(0, eid.addr.ipv4, rloc);
    }
    qk_read_unlock(lock);
    return 0;
}

uint32_t qk_lisp_get_any_ipv4_local_eid(void)
{
    MC_LOG(QKDEBUG_DEBUG, "Lispmapcache: Looking for any IPv4 local EID\n");
    qk_lisp_family *f = lisp_family(&lisp_mapcache, QK_LISP_AF_IPV4);
    if (!f)
        return 0;
    uint32_t found = 0;
    qk_read_lock(&lisp_ip_ptrie_lock);
    pt_parent_stack stack;
    stack.count = 0;
    stack.current = nullptr;
    uint8_t key[4] = {};
    uint32_t bits = 0;
    for (pt_node *n = pt_get_first_node(f->root, key, &bits, &stack); n && !found;
         n = pt_get_next_node(f->root, key, &bits, &stack)) {
        qk_lisp_cache_entry *e = node_entry(n);
        qk_spin_lock(&e->lock);
        if (e->mapping.local)
            found = e->mapping.eid.addr.ipv4;
        qk_spin_unlock(&e->lock);
    }
    qk_read_unlock(&lisp_ip_ptrie_lock);
    return found;
}

void qk_lisp_mapcache_handle_op(const void *msg)
{
    if (!msg)
        return;
    uint32_t w[5];
    memcpy(w, msg, sizeof w);
    const uint32_t op = w[0], action = w[3];
    qk_lisp_addr eid = v4(w[1], w[2]);
    qk_lisp_addr loc = v4(w[4], 0);
    if (op == QK_LISP_CACHE_OP_DEL_ALL_REMOTE) {
        lisp_delete_all_remote_mappings(&lisp_mapcache, 1);
        return;
    }
    if (op == QK_LISP_CACHE_DEL_DYN_EID) {
        MC_LOG(QKDEBUG_DEBUG, "%s: Got QK_LISP_CACHE_DEL_DYN_EID for EID %s\n", __func__, lisp_eid_prefix_str(&eid));
        if (qk_lisp_mapping *m = lisp_find_mapping(&lisp_mapcache, &eid, 1)) {
            MC_LOG(QKDEBUG_DEBUG, "%s: Found local map-cache entry. Re-register %s\n", __func__,
                   lisp_eid_prefix_str(&eid));
            lisp_unlock_cache_entry(m, 1);
            qk_lisp_register_ipv4_eid(0, eid.addr.ipv4, qk_lisp_get_rloc_ip());
        }
        return;
    }
    const uint32_t rloc = qk_lisp_get_rloc_ip();
    if (w[4] == rloc) {
        MC_LOG(QKDEBUG_DEBUG, "%s: Got mapping for EID %s as our own RLOC. Send an SMR.\n", __func__,
               lisp_eid_prefix_str(&eid));
        qk_lisp_send_ipv4_smr(rloc, rloc, qk_lisp_get_any_ipv4_local_eid(), w[1], 0);
        return;
    }
    if (op == QK_LISP_CACHE_OP_ADD) {
        uint8_t state = action == QK_LISP_ACTION_ENCAP    ? QK_LISP_CACHE_COMPLETE
                        : action == QK_LISP_ACTION_NATIVE ? QK_LISP_CACHE_FWD_NATIVE
                                                          : 0;
        if (state == 0 ||
            !lisp_add_mapping_remote(&lisp_mapcache, &eid, &loc, state, 0, 1, QK_LISP_REMOTE_TTL_MIN, 0, 1))
            MC_LOG(QKDEBUG_DEBUG, "Failed to add remote EID to map-cache. Ignoring this\n");
    } else if (op == QK_LISP_CACHE_OP_DEL) {
        if (!lisp_delete_mapping(&lisp_mapcache, &eid, &loc))
            MC_LOG(QKDEBUG_DEBUG, "Failed to del remote EID to map-cache. Ignoring this\n");
    }
}

void lisp_notify_local_ip(const qk_ipdb_notify *ev)
{
    if (!ev || ev->ip == 0 || ev->bd >= QK_MAX_HWBDS || ev->ltl > LISP_MAX_LTL)
        return;
    qk_bd *b = qk_bd_valid_below_max(ev->bd);
    uint32_t vlan = b && qk_bd_type(b) != QK_BD_TYPE_SEGMENT ? qk_bd_vlan(b) : 0;
    if (vlan == 0)
        return;
    if (vlan != QK_LISP_INT_VLAN) {
        MC_LOG(QKDEBUG_DEBUG, "%s: IPDB notification for non-LISP BD %d ltl %d\n", __func__, (int)ev->bd,
               (int)ev->ltl);
        return;
    }
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ev->ltl);
    if (!e) {
        MC_LOG(QKDEBUG_DEBUG, "%s: There is no port_entry for ltl %d.\n", __func__, (int)ev->ltl);
        return;
    }
    if (!qk_port_ld(e->lisp_enabled)) {
        MC_LOG(QKDEBUG_DEBUG, "%s: Lisp not enabled on ltl %d.\n", __func__, (int)ev->ltl);
        return;
    }
    qk_lisp_addr eid = v4(ev->ip, 32);
    if (((ev->ip ^ qk_port_ld(e->lisp_gateway)) & qk_port_ld(e->lisp_subnet_mask)) != 0) {
        MC_LOG(QKDEBUG_DEBUG, "%s: Ignore notify event for IP %s not in LISP EID subnet\n", __func__,
               lisp_addr_str(&eid));
        return;
    }
    static const uint8_t zero_mac[6] = {};
    MC_LOG(QKDEBUG_DEBUG, "%s: %s notification for EID: %s\n", __func__, ev->opcode == IPDB_LEARNT ? "Add" : "Delete",
           lisp_eid_prefix_str(&eid));
    switch (ev->opcode) {
    case IPDB_REMOVED:
        lisp_delete_mapping(&lisp_mapcache, &eid, nullptr);
        break;
    case IPDB_RELEARNT:
        if (qk_lisp_get_rloc_usability())
            lisp_add_mapping_local(&lisp_mapcache, &eid, zero_mac, ev->bd, ev->ltl, 1);
        break;
    case IPDB_LEARNT:
        if (qk_lisp_get_rloc_usability()) {
            lisp_add_mapping_local(&lisp_mapcache, &eid, zero_mac, ev->bd, ev->ltl, 1);
            qk_lisp_register_ipv4_eid(0, ev->ip, qk_lisp_get_rloc_ip());
        }
        break;
    default:
        MC_LOG(QKDEBUG_DEBUG, "Ignoring IPDB notify operation %d", (int)ev->opcode);
        break;
    }
}
