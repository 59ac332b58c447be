// The link-layer address table of a bridge domain: 32 chains of entries
// under one read-write lock, its generic routines and its IPv4 operations,
// and its attach to and detach from the bridge domain.
#include <cstring>

#include "bridge/qk_bd.h"
#include "dhcp/qk_arp.h"
#include "dhcp/qk_arp_log.h"
#include "platform/qk_defer.h"
#include "platform/qk_platform_nop.h"
#include "platform/qk_platform_vmk.h"
#include "qk_assert.h"
#include "qk_binheap.h"
#include "qk_heap.h"

namespace {

struct lltable_priv {
    lltable t;
    uint32_t count;
    uint8_t dying;  // set under the write lock by the free; nothing is added after
};

lltable_priv *priv(lltable *t)
{
    return reinterpret_cast<lltable_priv *>(t);
}

bool family_ok(const qk_arp_sockaddr *a, const char *fn)
{
    if (a->sin_family == QK_AF_INET)
        return true;
    (void)QK_ASSERT_AS(a->sin_family == QK_AF_INET, "l3addr->sa_family == AF_INET", fn);
    LLT_LOG(QKDEBUG_ERROR, "ARP_INVALID_AF %s: sin_family %d\n", fn, a->sin_family);
    return false;
}

void unlink_entry(llentry *e)
{
    if (e->next)
        e->next->prev = e->prev;
    if (e->prev)
        *e->prev = e->next;
    e->next = nullptr;
    e->prev = nullptr;
}

// Frees every entry of the chains, with the write lock held.
void free_all(lltable *t, uint32_t notify)
{
    for (uint32_t b = 0; b < QK_LLTBL_BUCKETS; b++) {
        while (llentry *e = t->buckets[b]) {
            uint32_t ip = e->addr.sin_addr;
            if (e->flags & QK_LLE_STICKY) {
                LLT_LOG(QKDEBUG_DEBUG, "%s: Delete arp entry vlan[%d] ip[%x]\n", "lltable_free", (int)t->bd, ip);
                if (notify != 1)
                    qk_arp_entry_deleted_notify(e);
                t->stop_sticky_timer(e);
            }
            if (e->flags & QK_LLE_PROXY) {
                LLT_LOG(QKDEBUG_DEBUG, "%s: Delete proxy arp entry bd[%d] ip[%x]\n", "lltable_free", (int)t->bd, ip);
                t->stop_proxy_timer(e);
            }
            llentry_free(e);
        }
    }
}

void table_release(void *obj)
{
    lltable *t = static_cast<lltable *>(obj);
    qk_rwlock_destroy(&t->lock);
    qk_heap_free(qk_datapath_heap, t);
}

}  // namespace

void *qk_arp_heap_alloc(uint32_t size, void *)
{
    void *p = qk_heap_alloc(qk_datapath_heap, size);
    if (!p) {
        ARP_LOG(QKDEBUG_ERROR, "ARP_NO_MEM %s: Malloc failure on tmr\n", __func__);
        return nullptr;
    }
    memset(p, 0, size);
    return p;
}

void qk_arp_timer_free(void *block, void *)
{
    qk_heap_free(qk_datapath_heap, block);
}

uint32_t qk_arp_hash(uint32_t a)
{
    uint32_t h = a;
    for (int i = 0; i < 3; i++)
        h = (h >> 8) ^ a;
    return h & (QK_LLTBL_BUCKETS - 1);
}

// ---- IPv4 operations ----

llentry *qk_arp_in_lltable_new(const qk_arp_sockaddr *addr, uint32_t)
{
    if (!family_ok(addr, __func__))
        return nullptr;
    auto *e = static_cast<llentry *>(qk_heap_alloc(qk_datapath_heap, sizeof(llentry)));
    if (!e) {
        LLT_LOG(QKDEBUG_ERROR, "ARP_NO_MEM %s: Malloc failure on ll entry\n", __func__);
        return nullptr;
    }
    memset(e, 0, sizeof *e);
    e->expire = qk_platform_uptime();
    e->addr = *addr;
    return e;
}

void qk_arp_in_lltable_free(lltable *t, llentry *e)
{
    if (t)
        priv(t)->count--;
    qk_heap_free(qk_datapath_heap, e);
}

llentry *qk_arp_in_lltable_lookup(lltable *t, uint32_t flags, const qk_arp_sockaddr *addr)
{
    if (!family_ok(addr, __func__))
        return nullptr;
    uint32_t b = qk_arp_hash(addr->sin_addr);
    for (llentry *e = t->buckets[b]; e; e = e->next) {
        if (e->flags & QK_LLE_DELETED)
            continue;
        if (e->addr.sin_addr != addr->sin_addr)
            continue;
        if (flags & QK_LLE_DELETE) {
            e->flags = QK_LLE_DELETED;
            return nullptr;
        }
        return e;
    }
    if (!(flags & QK_LLE_CREATE))
        return nullptr;
    lltable_priv *p = priv(t);
    if (p->dying) {
        LLT_LOG(QKDEBUG_ERROR, "ARP_NO_MEM %s: new lle malloc failed\n", __func__);
        return nullptr;
    }
    llentry *e = t->new_entry(addr, flags);
    if (!e) {
        LLT_LOG(QKDEBUG_ERROR, "ARP_NO_MEM %s: new lle malloc failed\n", __func__);
        return nullptr;
    }
    e->flags = (uint16_t)(flags & ~QK_LLE_CREATE);
    e->table = t;
    e->bucket = &t->buckets[b];
    e->next = t->buckets[b];
    e->prev = &t->buckets[b];
    if (e->next)
        e->next->prev = &e->next;
    t->buckets[b] = e;
    p->count++;
    return e;
}

llentry *qk_arp_in_lltable_next(lltable *t, const qk_arp_sockaddr *addr)
{
    if (!family_ok(addr, __func__))
        return nullptr;
    uint32_t ip = addr->sin_addr;
    uint32_t b = qk_arp_hash(ip);
    llentry *e = t->buckets[b];
    if (ip != 0) {
        while (e && e->addr.sin_addr != ip)
            e = e->next;
        if (!e)
            return nullptr;
        e = e->next;
    }
    for (;;) {
        for (; e; e = e->next)
            if (!(e->flags & QK_LLE_DELETED))
                return e;
        if (++b >= QK_LLTBL_BUCKETS)
            return nullptr;
        e = t->buckets[b];
    }
}

void qk_arp_in_lltable_age(lltable *t)
{
    uint32_t now = qk_platform_uptime();
    for (uint32_t b = 0; b < QK_LLTBL_BUCKETS; b++) {
        for (llentry *e = t->buckets[b]; e;) {
            llentry *next = e->next;
            if ((e->flags & (QK_LLE_STICKY | QK_LLE_STATIC)) || e->expire > now) {
                e = next;
                continue;
            }
            LLT_LOG(QKDEBUG_DEBUG, "%s: Aging IP[%x] VLAN[%d]\n", __func__, e->addr.sin_addr, (int)t->bd);
            qk_bd *bdp = qk_bd_valid_below_max(t->bd);
            if (bdp && qk_arp_overlay_ops.is_transport_vlan(qk_bd_vlan(bdp)))
                qk_platform_ipmac_del(qk_bd_vlan(bdp), e->addr.sin_addr);
            t->stop_proxy_timer(e);
            llentry_free(e);
            e = next;
        }
    }
}

// ---- Generic routines ----

lltable *lltable_init(uint32_t bd)
{
    auto *p = static_cast<lltable_priv *>(qk_heap_alloc(qk_datapath_heap, sizeof(lltable_priv)));
    if (!p) {
        LLT_LOG(QKDEBUG_ERROR, "ARP_NO_MEM %s: ARP Table allocation failed for bd %d\n", __func__, (int)bd);
        return nullptr;
    }
    memset(p, 0, sizeof *p);
    if (qk_rwlock_init(&p->t.lock, QK_ARP_TABLE_LOCK_RANK) != 0) {
        qk_heap_free(qk_datapath_heap, p);
        LLT_LOG(QKDEBUG_ERROR, "ARP_NO_MEM %s: ARP Table allocation failed for bd %d\n", __func__, (int)bd);
        return nullptr;
    }
    p->t.bd = bd;
    return &p->t;
}

void lltable_free(lltable *t, uint32_t notify)
{
    if (QK_ASSERT_AS(t != nullptr, "llt != NULL", __func__)) {
        LLT_LOG(QKDEBUG_ERROR, "ARP_INVALID_ARGS %s: Table null\n", __func__);
        return;
    }
    qk_write_lock(&t->lock);
    priv(t)->dying = 1;
    free_all(t, notify);
    qk_arp_table_unwrite(t);
    LLT_LOG(QKDEBUG_DEBUG, "%s: bd %d\n", __func__, (int)t->bd);
    // Frames, timers and operations that read the pointer before it was
    // withdrawn may still take the lock: the memory goes once they are done.
    qk_dp_defer_free(t, table_release);
}

int32_t lltable_add_entry(lltable *t, const qk_arp_sockaddr *addr, const uint8_t *mac, uint32_t flags)
{
    if (!t || !addr || !mac)
        return 0;
    qk_write_lock(&t->lock);
    llentry *e = t->lookup(t, 0, addr);
    if (e) {
        e->flags |= (uint16_t)flags;
        LLT_LOG(QKDEBUG_DEBUG, "%s: Entry already exists\n", __func__);
        qk_arp_table_unwrite(t);
        return 0;
    }
    e = t->lookup(t, QK_LLE_CREATE | QK_LLE_STATIC, addr);
    if (!e) {
        LLT_LOG(QKDEBUG_ERROR, "%s: can't allocate llinfo for %d\n", __func__, (int)addr->sin_addr);
        qk_arp_table_unwrite(t);
        return 0;
    }
    if (flags & (QK_LLE_PROXY | QK_LLE_PROXY_TBD)) {
        e->in_use |= QK_ARP_INUSE_MVQ;
        e->asked = 3;
        // The MAC goes in before the entry is valid for anyone to read.
        memcpy(e->mac, mac, 6);
        e->flags = (uint16_t)(e->flags | QK_LLE_VALID | QK_LLE_PROXY | flags);
        if (!t->start_proxy_timer(e)) {
            LLT_LOG(QKDEBUG_ERROR, "ARP_START_PROXY Proxy timer for MVQ not started\n");
            llentry_free(e);
            qk_arp_table_unwrite(t);
            return -1;
        }
        qk_arp_table_unwrite(t);
        return 1;
    }
    memcpy(e->mac, mac, 6);
    e->flags |= QK_LLE_VALID;
    qk_arp_table_unwrite(t);
    return 1;
}

namespace {

// The delete's ownership rules and the free, with the write lock held.
uint32_t del_locked(lltable *t, const qk_arp_sockaddr *addr, uint32_t app, uint64_t ctxt)
{
    llentry *e = t->lookup(t, 0, addr);
    if (!e) {
        LLT_LOG(QKDEBUG_DEBUG, "%s: IP %x does not exist\n", "lltable_del_entry", addr->sin_addr);
        return 0;
    }
    if (e->flags & QK_LLE_STICKY) {
        if (app == 0 || e->app_ctxt != ctxt) {
            LLT_LOG(QKDEBUG_DEBUG, "%s: IP %x not owned by app %d ctxt %p (%p)\n", "lltable_del_entry",
                    addr->sin_addr, (int)app, (void *)(uintptr_t)ctxt, (void *)(uintptr_t)e->app_ctxt);
            return 0;
        }
        // in_use has a bit for applications 1..16 only.
        if (app <= 16)
            e->in_use &= (uint16_t)~(1u << (app - 1));
        if (e->in_use) {
            LLT_LOG(QKDEBUG_DEBUG, "%s: IP %x app %d still in use by 0x%x\n", "lltable_del_entry", addr->sin_addr,
                    (int)app, e->in_use);
            return 0;
        }
        t->stop_sticky_timer(e);
    }
    // A published entry is the router appliance's, sticky or not.
    if (e->flags & QK_LLE_PROXY) {
        if (app != QK_ARP_APP_MVQ) {
            LLT_LOG(QKDEBUG_DEBUG, "%s: IP %x not owned by MVQ, app %d\n", "lltable_del_entry", addr->sin_addr,
                    (int)app);
            return 0;
        }
        t->stop_proxy_timer(e);
    }
    llentry_free(e);
    return 1;
}

}  // namespace

uint32_t lltable_del_entry(lltable *t, const qk_arp_sockaddr *addr, uint32_t app, uint64_t ctxt, uint32_t take_lock)
{
    if (!t || !addr)
        return 0;
    if (take_lock)
        qk_write_lock(&t->lock);
    uint32_t r = del_locked(t, addr, app, ctxt);
    if (take_lock)
        qk_arp_table_unwrite(t);
    return r;
}

int32_t lltable_resolve(lltable *t, const qk_arp_sockaddr *addr, uint32_t src_ltl, uint32_t src_ip, uint32_t app,
                        uint64_t ctxt, uint8_t *mac)
{
    if (!t)
        return 0;
    qk_write_lock(&t->lock);
    qk_arp_resolve_unchanged = false;
    int32_t r = priv(t)->dying ? 0 : t->resolve(t, addr, src_ltl, src_ip, app, ctxt, mac);
    if (qk_arp_resolve_unchanged)
        qk_write_unlock(&t->lock);
    else
        qk_arp_table_unwrite(t);
    return r;
}

void lltable_age(lltable *t)
{
    if (!t)
        return;
    qk_write_lock(&t->lock);
    t->age(t);
    qk_arp_table_unwrite(t);
}

llentry *lltable_next_entry(lltable *t, const qk_arp_sockaddr *addr)
{
    return t ? t->next(t, addr) : nullptr;
}

uint32_t llentry_free(llentry *e)
{
    lltable *t = e->table;
    unlink_entry(e);
    t->free_entry(t, e);
    return 1;
}

uint32_t qk_arp_table_count(lltable *t)
{
    return t ? priv(t)->count : 0;
}

// ---- Attach to a bridge domain ----

lltable *qk_arp_bd_table(uint32_t bd)
{
    if (bd >= QK_MAX_HWBDS)
        return nullptr;
    qk_bd *bdp = qk_bd_valid_below_max(bd);
    return bdp ? static_cast<lltable *>(__atomic_load_n(&bdp->arp_table, __ATOMIC_ACQUIRE)) : nullptr;
}

uint32_t qk_arp_bd_in_init(uint32_t bd)
{
    if (bd >= QK_MAX_HWBDS) {
        (void)QK_ASSERT_AS(bd < QK_MAX_HWBDS, "hwbd < QK_MAX_HWBDS", __func__);
        return 2;
    }
    if (!qk_bd_valid_below_max(bd))
        return 2;
    lltable *t = lltable_init(bd);
    if (!t)
        return 1;
    t->new_entry = qk_arp_in_lltable_new;
    t->free_entry = qk_arp_in_lltable_free;
    t->lookup = qk_arp_in_lltable_lookup;
    t->next = qk_arp_in_lltable_next;
    t->resolve = qk_arp_in_lltable_resolve;
    t->age = qk_arp_in_lltable_age;
    t->stop_sticky_timer = qk_arp_in_lltable_sticky_timer_stop;
    t->start_proxy_timer = qk_arp_lltable_proxy_timer_start;
    t->stop_proxy_timer = qk_arp_lltable_proxy_timer_stop;
    uint32_t locked = 0;
    qk_bd *bdp = qk_bd_ft_lock_below_max(bd, &locked);
    if (!bdp) {
        LLT_LOG(QKDEBUG_ERROR, "ARP_CANNOT_LOCK_ENTRY %s: Unable to lock bd %d\n", __func__, (int)bd);
        lltable_free(t, 0);
        return 1;
    }
    void *old = __atomic_exchange_n(&bdp->arp_table, static_cast<void *>(t), __ATOMIC_ACQ_REL);
    qk_bd_ft_unlock_ptr(bdp, &locked);
    if (old)
        lltable_free(static_cast<lltable *>(old), 1);
    return 0;
}

uint32_t qk_arp_bd_in_exit(uint32_t bd, uint32_t notify)
{
    if (bd >= QK_MAX_HWBDS || !qk_bd_valid_below_max(bd))
        return 2;
    uint32_t locked = 0;
    qk_bd *bdp = qk_bd_ft_lock_below_max(bd, &locked);
    if (!bdp) {
        LLT_LOG(QKDEBUG_ERROR, "ARP_CANNOT_LOCK_ENTRY %s: Unable to lock bd %d\n", __func__, (int)bd);
        return 1;
    }
    auto *t = static_cast<lltable *>(__atomic_exchange_n(&bdp->arp_table, nullptr, __ATOMIC_ACQ_REL));
    if (t)
        lltable_free(t, notify);
    qk_bd_ft_unlock_ptr(bdp, &locked);
    return 0;
}
