// The LISP map cache: lookups (exact, or longest match preferring entries
// that are not incomplete), local and remote adds with the limit's
// eviction of an idle remote entry, deletes that deregister or unsubscribe,
// bulk deletes over the slot table in batches, and the ageing sweeps of
// operation 485.
#include "overlay/qk_lisp_mapcache.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "bridge/qk_bd.h"
#include "overlay/qk_hdr_utils.h"
#include "overlay/qk_lisp_control.h"
#include "overlay/qk_overlay.h"
#include "platform/qk_platform_vmk.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

#define MC_LOG(level, ...) QK_LOG(qk_debug_print_qklispmapcache, (level), __VA_ARGS__)

lisp_mapcache_t lisp_mapcache;
qk_mempool_t *lisp_ipcache_mempool;
qk_mempool_t *lisp_ipv6cache_mempool;
qk_rwlock_t lisp_ip_ptrie_lock;
qk_rwlock_t lisp_ipv6_ptrie_lock;
qk_lisp_cache_entry *iplispcacheptr_array[QK_LISP_MAPCACHE_SLOTS];

namespace {

constexpr uint32_t MATCH_BATCH = 10;

qk_mempool_t **entry_pool(uint8_t family)
{
    return family == QK_LISP_AF_IPV4 ? &lisp_ipcache_mempool : &lisp_ipv6cache_mempool;
}

qk_lisp_cache_entry *entry_of(qk_lisp_mapping *m)
{
    return reinterpret_cast<qk_lisp_cache_entry *>(reinterpret_cast<uint8_t *>(m) -
                                                   offsetof(qk_lisp_cache_entry, mapping));
}

qk_lisp_cache_entry *node_entry(const pt_node *n)
{
    return n ? static_cast<qk_lisp_cache_entry *>(n->data) : nullptr;
}

bool same_locator(const qk_lisp_addr &a, const qk_lisp_addr &b)
{
    if (a.family != b.family)
        return false;
    if (a.family == QK_LISP_AF_IPV4)
        return a.addr.ipv4 == b.addr.ipv4;
    return memcmp(a.addr.ipv6, b.addr.ipv6, 16) == 0;
}

uint16_t bd_vlan(uint32_t bd)
{
    qk_bd *b = bd < QK_MAX_HWBDS ? qk_bd_valid_below_max(bd) : nullptr;
    if (!b || qk_bd_type(b) == QK_BD_TYPE_SEGMENT)
        return 0;
    return qk_bd_vlan(b);
}

const char *state_name(uint8_t s)
{
    static const char *const names[] = {"unknown", "incomplete", "complete", "tentative",
                                        "drop", "forward-native", "send-map-request"};
    return s < 7 ? names[s] : "** Invalid **";
}

const char *source_name(uint8_t s)
{
    static const char *const names[] = {"unknown", "static", "map-request", "map-reply", "data-glean", "other"};
    return s < 6 ? names[s] : "** Invalid **";
}

qk_lisp_cache_entry *lisp_find_mapping_no_lock(qk_lisp_family *f, const qk_lisp_addr *eid)
{
    uint8_t key[16];
    lisp_build_key(eid, key);
    return node_entry(pt_lookup(f->root, key, eid->prefix_len, 1));
}

// Frees an entry that is out of the tree: its lock, its slot, its element.
void release_entry(qk_lisp_family *f, uint8_t family, qk_lisp_cache_entry *e)
{
    qk_spin_lock_destroy(&e->lock);
    if (e->slot < QK_LISP_MAPCACHE_SLOTS && iplispcacheptr_array[e->slot] == e)
        iplispcacheptr_array[e->slot] = nullptr;
    qk_mempool_free(*entry_pool(family), e);
    (void)f;
}

uint32_t lisp_delete_mapping_no_lock(qk_lisp_family *f, uint8_t family, qk_lisp_cache_entry *e)
{
    uint8_t key[16];
    lisp_build_key(&e->mapping.eid, key);
    if (pt_delete(&f->attr, &f->root, key, e->mapping.eid.prefix_len) != 0)
        return 0;
    release_entry(f, family, e);
    // Changed under the write lock; operation 460 reads it without.
    __atomic_store_n(&f->count, f->count - 1, __ATOMIC_RELAXED);
    return 1;
}

qk_lisp_cache_entry *lisp_mapcache_find_victim(qk_lisp_family *f)
{
    pt_parent_stack stack;
    stack.count = 0;
    stack.current = nullptr;
    uint8_t key[16] = {};
    uint32_t bits = 0;
    uint32_t now = qk_platform_uptime();
    for (pt_node *n = pt_get_first_node(f->root, key, &bits, &stack); n;
         n = pt_get_next_node(f->root, key, &bits, &stack)) {
        qk_lisp_cache_entry *e = node_entry(n);
        if (!e || e->mapping.local)
            continue;
        const auto &r = e->mapping.r;
        if (r.locator.family == 0 ||
            (now - r.last_decap > QK_LISP_IDLE_EVICT_S && now - r.last_encap > QK_LISP_IDLE_EVICT_S))
            return e;
    }
    return nullptr;
}

bool lisp_mapcache_make_room(qk_lisp_family *f, uint8_t family)
{
    if (f->count != f->limit || f->limit == 0)
        return true;
    qk_lisp_cache_entry *v = lisp_mapcache_find_victim(f);
    if (!v)
        return false;
    lisp_delete_mapping_no_lock(f, family, v);
    return true;
}

// A new entry of the family, in the lowest free slot, inserted in the tree;
// null (logged, nothing changed) when the limit, the pool, the slots or the
// tree refuse it.
qk_lisp_cache_entry *new_entry(qk_lisp_family *f, const qk_lisp_addr *eid, const char *fn)
{
    if (!lisp_mapcache_make_room(f, eid->family)) {
        MC_LOG(QKDEBUG_DEBUG, "%s: Mapcache at limit capacity.\n", fn);
        return nullptr;
    }
    qk_mempool_t *pool = *entry_pool(eid->family);
    auto *e = pool ? static_cast<qk_lisp_cache_entry *>(qk_mempool_alloc(pool)) : nullptr;
    if (!e) {
        MC_LOG(QKDEBUG_ERROR, "LISPMAPCACHEAPI_NO_MEM %s: Mempool malloc (%s) failed\n", fn, "lisp_lockcachetype");
        return nullptr;
    }
    memset(e, 0, sizeof *e);
    uint32_t slot = 0;
    while (slot < QK_LISP_MAPCACHE_SLOTS && iplispcacheptr_array[slot])
        slot++;
    if (slot == QK_LISP_MAPCACHE_SLOTS) {
        MC_LOG(QKDEBUG_ERROR, "LISPMAPCACHEAPI_NO_MEM %s: LISP cache array is full.\n", fn);
        qk_mempool_free(pool, e);
        return nullptr;
    }
    iplispcacheptr_array[slot] = e;
    e->slot = slot;
    qk_spin_lock_init(&e->lock, QK_LISP_ENTRY_LOCK_RANK);
    e->mapping.eid = *eid;
    e->mapping.flags = QK_LISP_MAP_USED;
    uint8_t key[16];
    uint8_t klen = lisp_build_key(eid, key);
    if (pt_add(&f->attr, &f->root, klen, key, eid->prefix_len, e) != 0) {
        MC_LOG(QKDEBUG_ERROR, "LISPMAPCACHEAPI_INTERNAL_ERR %s: Couldn't add %s to Patricia Trie", fn,
               lisp_eid_prefix_str(eid));
        release_entry(f, eid->family, e);
        return nullptr;
    }
    __atomic_store_n(&f->count, f->count + 1, __ATOMIC_RELAXED);
    MC_LOG(QKDEBUG_DEBUG, "%s: Cache entry count at %lu\n", fn, (unsigned long)f->count);
    return e;
}

int lisp_match_all(qk_lisp_mapping *, uint32_t, uint32_t)
{
    return 1;
}
int lisp_match_local(qk_lisp_mapping *m, uint32_t, uint32_t)
{
    return m->local;
}
int lisp_match_remote(qk_lisp_mapping *m, uint32_t, uint32_t)
{
    return !m->local;
}
int lisp_match_local_ltl(qk_lisp_mapping *m, uint32_t ltl, uint32_t)
{
    return m->local && m->l.ltl == ltl;
}
int lisp_match_local_outside_subnet(qk_lisp_mapping *m, uint32_t subnet, uint32_t mask)
{
    return m->local && ((m->eid.addr.ipv4 ^ subnet) & mask) != 0;
}
int lisp_match_incomplete(qk_lisp_mapping *m, uint32_t, uint32_t)
{
    return !m->local && m->r.state == QK_LISP_CACHE_INCOMPLETE;
}
int lisp_match_stale(qk_lisp_mapping *m, uint32_t, uint32_t)
{
    if (m->local)
        return 0;
    if (m->r.state == QK_LISP_CACHE_INCOMPLETE || !(m->flags & QK_LISP_MAP_USED))
        return 1;
    m->flags &= (uint8_t)~QK_LISP_MAP_USED;
    return 0;
}

}  // namespace

qk_lisp_family *lisp_family(lisp_mapcache_t *cache, uint8_t family)
{
    if (!cache)
        return nullptr;
    qk_lisp_family *f = family == QK_LISP_AF_IPV4 ? &cache->ipv4 : &cache->ipv6;
    return f->ready ? f : nullptr;
}

qk_rwlock_t *lisp_family_lock(uint8_t family)
{
    return family == QK_LISP_AF_IPV4 ? &lisp_ip_ptrie_lock : &lisp_ipv6_ptrie_lock;
}

uint8_t lisp_build_key(const qk_lisp_addr *a, uint8_t *key)
{
    if (a->family == QK_LISP_AF_IPV4) {
        uint32_t v = a->addr.ipv4;
        key[0] = (uint8_t)(v >> 24);
        key[1] = (uint8_t)(v >> 16);
        key[2] = (uint8_t)(v >> 8);
        key[3] = (uint8_t)v;
        return 4;
    }
    memcpy(key, a->addr.ipv6, 16);
    return 16;
}

const char *lisp_eid_prefix_str(const qk_lisp_addr *a)
{
    if (a->family == QK_LISP_AF_IPV4) {
        qk_ipv4_prefix_t p{};
        p.addr = a->addr.ipv4;
        p.len = (uint8_t)a->prefix_len;
        return ip_print_prefix(&p);
    }
    if (a->family == QK_LISP_AF_IPV6) {
        qk_ipv6_prefix_t p{};
        memcpy(p.addr, a->addr.ipv6, 16);
        p.len = (uint8_t)a->prefix_len;
        return ipv6_print_prefix(&p, 1);
    }
    return "** Invalid **";
}

const char *lisp_addr_str(const qk_lisp_addr *a)
{
    if (a->family == QK_LISP_AF_IPV4)
        return ip_print_addr(a->addr.ipv4);
    if (a->family == QK_LISP_AF_IPV6)
        return ipv6_print_addr(a->addr.ipv6, 1);
    return "** Invalid **";
}

lisp_mapcache_t *lisp_mapcache_init(uint32_t is_ipv4, uint32_t limit, uint32_t prealloc)
{
    MC_LOG(QKDEBUG_DEBUG, "%s: ipflag = %s mapcachelimit = %d prealloc = %d\n", __func__, is_ipv4 ? "TRUE" : "FALSE",
           (int)limit, (int)prealloc);
    uint8_t family = is_ipv4 ? QK_LISP_AF_IPV4 : QK_LISP_AF_IPV6;
    qk_lisp_family *f = is_ipv4 ? &lisp_mapcache.ipv4 : &lisp_mapcache.ipv6;
    memset(f, 0, sizeof *f);
    if (!pt_attr_create(&f->attr, is_ipv4 ? "IPLISPPTRIE" : "IPV6LISPPTRIE", is_ipv4 ? 4 : 16, 2 * limit, prealloc))
        return nullptr;
    f->count = 0;
    f->limit = limit;
    qk_mempool_t *pool = qk_mempool_create(is_ipv4 ? "IPLISPMCACHE" : "IPV6LISPMCACHE", sizeof(qk_lisp_cache_entry));
    if (!pool) {
        pt_attr_destroy(&f->attr);
        return nullptr;
    }
    qk_mempool_set_max(pool, limit);
    *entry_pool(family) = pool;
    qk_rwlock_init(lisp_family_lock(family), QK_LISP_TREE_LOCK_RANK);
    if (is_ipv4)
        memset(iplispcacheptr_array, 0, sizeof iplispcacheptr_array);
    f->ready = 1;
    return &lisp_mapcache;
}

uint32_t lisp_mapcache_destroy(uint32_t is_ipv4, lisp_mapcache_t *cache)
{
    MC_LOG(QKDEBUG_DEBUG, "%s: ipflag = %s cb = %016llX\n", __func__, is_ipv4 ? "TRUE" : "FALSE",
           (unsigned long long)(uintptr_t)cache);
    uint8_t family = is_ipv4 ? QK_LISP_AF_IPV4 : QK_LISP_AF_IPV6;
    qk_lisp_family *f = is_ipv4 ? &lisp_mapcache.ipv4 : &lisp_mapcache.ipv6;
    if (!f->ready)
        return 0;
    f->ready = 0;
    pt_clear(&f->attr, &f->root);
    pt_attr_destroy(&f->attr);
    qk_mempool_t **pool = entry_pool(family);
    if (*pool)
        qk_mempool_destroy(*pool);
    *pool = nullptr;
    qk_rwlock_destroy(lisp_family_lock(family));
    return 0;
}

qk_lisp_mapping *lisp_find_mapping(lisp_mapcache_t *cache, const qk_lisp_addr *key, uint32_t exact)
{
    qk_lisp_family *f = key ? lisp_family(cache, key->family) : nullptr;
    if (!f)
        return nullptr;
    uint8_t k[16];
    lisp_build_key(key, k);
    qk_rwlock_t *lock = lisp_family_lock(key->family);
    qk_read_lock(lock);
    if (exact) {
        qk_lisp_cache_entry *e = node_entry(pt_lookup(f->root, k, key->prefix_len, 1));
        if (e) {
            qk_spin_lock(&e->lock);
            return &e->mapping;
        }
        qk_read_unlock(lock);
        return nullptr;
    }
    pt_node *cand[QK_LISP_MAX_COVERING];
    uint32_t n = 0;
    pt_lookup_return_leafs(f->root, k, (uint8_t)key->prefix_len, cand, QK_LISP_MAX_COVERING, &n);
    for (uint32_t i = n; i-- > 0;) {
        qk_lisp_cache_entry *e = node_entry(cand[i]);
        qk_spin_lock(&e->lock);
        if (e->mapping.local || e->mapping.r.state != QK_LISP_CACHE_INCOMPLETE)
            return &e->mapping;
        qk_spin_unlock(&e->lock);
    }
    if (n) {
        qk_lisp_cache_entry *e = node_entry(cand[n - 1]);
        qk_spin_lock(&e->lock);
        return &e->mapping;
    }
    qk_read_unlock(lock);
    return nullptr;
}

void lisp_unlock_cache_entry(qk_lisp_mapping *m, uint32_t is_ipv4)
{
    if (!m)
        return;
    qk_spin_unlock(&entry_of(m)->lock);
    qk_read_unlock(lisp_family_lock(is_ipv4 ? QK_LISP_AF_IPV4 : QK_LISP_AF_IPV6));
}

uint32_t lisp_add_mapping_local(lisp_mapcache_t *cache, const qk_lisp_addr *eid, const uint8_t *mac, uint32_t bd,
                                uint32_t ltl, uint32_t replace)
{
    qk_lisp_family *f = eid ? lisp_family(cache, eid->family) : nullptr;
    if (!f)
        return 0;
    qk_rwlock_t *lock = lisp_family_lock(eid->family);
    qk_write_lock(lock);
    qk_lisp_cache_entry *e = lisp_find_mapping_no_lock(f, eid);
    bool was_remote = false;
    if (e) {
        if (!replace) {
            MC_LOG(QKDEBUG_DEBUG, "%s: Found entry with matching eid.\n", __func__);
            qk_write_unlock(lock);
            return 0;
        }
        was_remote = !e->mapping.local;
    } else {
        e = new_entry(f, eid, __func__);
        if (!e) {
            qk_write_unlock(lock);
            return 0;
        }
        e->mapping.l.created = qk_platform_uptime();
    }
    e->mapping.local = 1;
    memcpy(e->mapping.l.mac, mac, 6);
    e->mapping.l.vlan = bd_vlan(bd);
    e->mapping.l.ltl = ltl;
    qk_write_unlock(lock);
    if (eid->family == QK_LISP_AF_IPV4 && was_remote)
        qk_lisp_ipv4_cache_subscribe(1, eid->addr.ipv4, 0);
    return 1;
}

uint32_t lisp_add_mapping_remote(lisp_mapcache_t *cache, const qk_lisp_addr *eid, const qk_lisp_addr *locator,
                                 uint8_t state, uint8_t source, uint8_t, uint32_t ttl, uint32_t modify,
                                 uint32_t replace)
{
    qk_lisp_family *f = eid && locator ? lisp_family(cache, eid->family) : nullptr;
    if (!f)
        return 0;
    MC_LOG(QKDEBUG_DEBUG, "%s: %s -> %s state %s source %s ttl %u\n", __func__, lisp_eid_prefix_str(eid),
           lisp_addr_str(locator), state_name(state), source_name(source), (unsigned)ttl);
    qk_rwlock_t *lock = lisp_family_lock(eid->family);
    qk_write_lock(lock);
    qk_lisp_cache_entry *e = lisp_find_mapping_no_lock(f, eid);
    if (e) {
        if (e->mapping.local) {
            MC_LOG(QKDEBUG_DEBUG, "%s: found local entry matching eid.\n", __func__);
            qk_write_unlock(lock);
            return 0;
        }
        if (!same_locator(e->mapping.r.locator, *locator)) {
            MC_LOG(QKDEBUG_DEBUG, "%s: found remote entry matching eid with a different locator.\n", __func__);
            if (!replace) {
                qk_write_unlock(lock);
                return 0;
            }
        } else if (state != QK_LISP_CACHE_FWD_NATIVE) {
            MC_LOG(QKDEBUG_DEBUG, "%s: found remote entry matching eid with the same locator.\n", __func__);
            if (!modify) {
                qk_write_unlock(lock);
                return 0;
            }
        }
    } else {
        e = new_entry(f, eid, __func__);
        if (!e) {
            qk_write_unlock(lock);
            return 0;
        }
        e->mapping.local = 0;
        e->mapping.r.encap_pkts = 0;
        e->mapping.r.decap_pkts = 0;
    }
    e->mapping.r.state = state;
    if (!same_locator(e->mapping.r.locator, *locator)) {
        e->mapping.r.locator = *locator;
        e->mapping.r.locator.prefix_len = 0;
    }
    qk_write_unlock(lock);
    return 1;
}

uint32_t lisp_delete_mapping(lisp_mapcache_t *cache, const qk_lisp_addr *eid, const qk_lisp_addr *locator)
{
    qk_lisp_family *f = eid ? lisp_family(cache, eid->family) : nullptr;
    if (!f)
        return 0;
    qk_rwlock_t *lock = lisp_family_lock(eid->family);
    qk_write_lock(lock);
    qk_lisp_cache_entry *e = lisp_find_mapping_no_lock(f, eid);
    if (!e) {
        MC_LOG(QKDEBUG_DEBUG, "%s: Entry not found.\n", __func__);
        qk_write_unlock(lock);
        return 0;
    }
    if (locator && (e->mapping.local || !same_locator(e->mapping.r.locator, *locator))) {
        MC_LOG(QKDEBUG_DEBUG, "%s: No matching remote entry with matching locator.\n", __func__);
        qk_write_unlock(lock);
        return 0;
    }
    bool local = e->mapping.local;
    bool incomplete = !local && e->mapping.r.state == QK_LISP_CACHE_INCOMPLETE;
    qk_lisp_addr a = e->mapping.eid;
    if (!lisp_delete_mapping_no_lock(f, eid->family, e)) {
        MC_LOG(QKDEBUG_ERROR, "LISPMAPCACHEAPI_INTERNAL_ERR %s: Couldn't delete %s from Patricia Trie\n", __func__,
               lisp_eid_prefix_str(&a));
        qk_write_unlock(lock);
        return 0;
    }
    qk_write_unlock(lock);
    if (a.family == QK_LISP_AF_IPV4) {
        if (local) {
            MC_LOG(QKDEBUG_DEBUG, "%s: Deregistering %s\n", __func__, lisp_eid_prefix_str(&a));
            qk_lisp_register_ipv4_eid(1, a.addr.ipv4, qk_lisp_get_rloc_ip());
        } else if (!incomplete) {
            qk_lisp_ipv4_cache_subscribe(1, a.addr.ipv4, 0);
        }
    }
    return 1;
}

void lisp_match_and_delete_mappings(lisp_mapcache_t *cache, lisp_match_fn match, uint32_t a, uint32_t b)
{
    if (!lisp_family(cache, QK_LISP_AF_IPV4) || !match)
        return;
    qk_read_lock(&lisp_ip_ptrie_lock);
    for (uint32_t base = 0; base < QK_LISP_MAPCACHE_SLOTS; base += MATCH_BATCH) {
        qk_lisp_addr keys[MATCH_BATCH];
        uint32_t n = 0;
        for (uint32_t s = base; s < base + MATCH_BATCH && s < QK_LISP_MAPCACHE_SLOTS; s++) {
            qk_lisp_cache_entry *e = iplispcacheptr_array[s];
            if (!e)
                continue;
            qk_spin_lock(&e->lock);
            if (match(&e->mapping, a, b))
                keys[n++] = e->mapping.eid;
            qk_spin_unlock(&e->lock);
        }
        qk_read_unlock(&lisp_ip_ptrie_lock);
        for (uint32_t i = 0; i < n; i++)
            lisp_delete_mapping(cache, &keys[i], nullptr);
        if (base + MATCH_BATCH >= QK_LISP_MAPCACHE_SLOTS)
            return;
        qk_read_lock(&lisp_ip_ptrie_lock);
    }
}

void lisp_delete_all_mappings(lisp_mapcache_t *cache, uint32_t enabled)
{
    if (!enabled)
        return;
    MC_LOG(QKDEBUG_DEBUG, "%s: Deleting all mappings\n", __func__);
    lisp_match_and_delete_mappings(cache, lisp_match_all, 0, 0);
}

void lisp_delete_all_local_mappings(lisp_mapcache_t *cache, uint32_t enabled)
{
    if (!enabled)
        return;
    MC_LOG(QKDEBUG_DEBUG, "%s: Deleting all local mappings\n", __func__);
    lisp_match_and_delete_mappings(cache, lisp_match_local, 0, 0);
}

void lisp_delete_all_remote_mappings(lisp_mapcache_t *cache, uint32_t enabled)
{
    if (!enabled)
        return;
    MC_LOG(QKDEBUG_DEBUG, "%s: Deleting all remote mappings\n", __func__);
    lisp_match_and_delete_mappings(cache, lisp_match_remote, 0, 0);
}

uint32_t lisp_delete_local_mappings(uint32_t ltl)
{
    MC_LOG(QKDEBUG_DEBUG, "%s: deleting local entries for LTL %d\n", __func__, (int)ltl);
    lisp_match_and_delete_mappings(&lisp_mapcache, lisp_match_local_ltl, ltl, 0);
    return 0;
}

void qk_lisp_del_local_mismatch_mappings(lisp_mapcache_t *cache, uint32_t enabled, uint32_t subnet, uint32_t mask)
{
    if (!enabled)
        return;
    MC_LOG(QKDEBUG_DEBUG, "%s: Deleting local mappings that don't match 0x%x/0x%x\n", __func__, subnet, mask);
    lisp_match_and_delete_mappings(cache, lisp_match_local_outside_subnet, subnet, mask);
}

uint32_t qk_age_lisp_mapcache(uint32_t, void *buf)
{
    uint8_t flags = 0;
    if (buf)
        memcpy(&flags, buf, 1);
    MC_LOG(QKDEBUG_DEBUG, "%s: flags: deleting (%s%s) entries\n", __func__, (flags & 1) ? "Incomplete " : "",
           (flags & 2) ? "Stale/Incomplete" : "");
    if (flags & 2)
        lisp_match_and_delete_mappings(&lisp_mapcache, lisp_match_stale, 0, 0);
    else if (flags & 1)
        lisp_match_and_delete_mappings(&lisp_mapcache, lisp_match_incomplete, 0, 0);
    return 0;
}
