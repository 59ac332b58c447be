// The multi-MAC move cache: per hardware BD a list of recorded moves of a
// port with many MACs (the module and VTEPs it left). The frame path records
// a move once; the walker thread (bridge/qk_mmac_walker.cpp) walks the MAC
// table for a private copy of each, and the move is forgotten 10 seconds
// after its walk, so that repeated clean frames of one move start one walk.
#include <cstring>

#include <hsw/qvs_trq.h>

#include "bridge/qk_bd.h"
#include "bridge/qk_mac.h"
#include "bridge/qk_mac_table.h"
#include "platform/qk_platform_timer.h"
#include "platform/qk_platform_vmk.h"
#include "qk_binheap.h"
#include "qk_heap.h"
#include "qk_log.h"
#include "qk_mactext.h"
#include "qkdebug_flags.h"
#include "bridge/qk_bridge_log.h"

qk_multi_mac_vmotion_cache_t multi_mac_vmotion_cache;
uint32_t multi_mac_cache_lock_flags;

namespace {

bool cache_cleaned;  // the once-only clean of the exit has run

qk_multi_mac_vmotion_cache_t &cache()
{
    return multi_mac_vmotion_cache;
}

// The queries mark their read hold in the walker's lock word as its pass
// does.
void rlock(int line)
{
    vmk_SpinlockReadLock(cache().lock);
    qvs_platform_incr_tql_lock_count(1, "qk_multi_mac_vmotion_cache", line);
    __atomic_store_n(&multi_mac_cache_lock_flags, 1u, __ATOMIC_RELAXED);
}
void runlock(int line)
{
    __atomic_store_n(&multi_mac_cache_lock_flags, 0u, __ATOMIC_RELAXED);
    vmk_SpinlockReadUnlock(cache().lock);
    qvs_platform_incr_tql_lock_count(-1, "qk_multi_mac_vmotion_cache", line);
}
void wlock(int line)
{
    vmk_SpinlockWriteLock(cache().lock);
    qvs_platform_incr_tql_lock_count(1, "qk_multi_mac_vmotion_cache", line);
}
void wunlock(int line)
{
    vmk_SpinlockWriteUnlock(cache().lock);
    qvs_platform_incr_tql_lock_count(-1, "qk_multi_mac_vmotion_cache", line);
}

uint32_t nvteps(const qk_multi_mac_vmotion_cache_node *n)
{
    return n->num_vteps < QK_MMAC_MAX_VTEPS ? n->num_vteps : QK_MMAC_MAX_VTEPS;
}

// The list request equal to node; the caller holds the lock.
qk_multi_mac_vmotion_cache_node *find_locked(const qk_multi_mac_vmotion_cache_node *node)
{
    if (node->hwbd >= QK_MMAC_CACHE_LISTS)
        return nullptr;
    for (qk_multi_mac_vmotion_cache_node *n = cache().heads[node->hwbd]; n != nullptr; n = n->next)
        if (qk_multi_mac_vmotion_cache_node_compare(n, node))
            return n;
    return nullptr;
}

void del_timer_cb(uint64_t data)
{
    qk_multi_mac_vmotion_cache_node_del_hdlr(reinterpret_cast<qk_multi_mac_vmotion_cache_node *>(data));
}

}  // namespace

int qk_multi_mac_vmotion_cache_list_init(void)
{
    memset(static_cast<void *>(&cache()), 0, sizeof(cache()));
    vmk_SpinlockCreateProps p = {};
    p.moduleID = qk_platform_get_module_id();
    p.heapID = vmk_ModuleGetHeapID(p.moduleID);
    vmk_NameInitialize(&p.name, "hsw_qk_rwlock_init");
    p.type = VMK_SPINLOCK_RW;
    p.domain = qk_dp_lock_class;
    p.rank = VMK_SPINLOCK_UNRANKED;
    vmk_Lock lock = VMK_LOCK_INVALID;
    if (vmk_SpinlockCreate(&p, &lock) != VMK_OK)
        return 0;
    cache().lock = lock;
    cache_cleaned = false;
    __atomic_store_n(&cache().enabled, (uint64_t)1, __ATOMIC_RELEASE);
    FT_LOG(QKDEBUG_INFO, "%s: Created Multi_Mac Vmotion cache and its RW Lock\n", __func__);
    return 1;
}

void qk_multi_mac_vmotion_cache_list_clean_no_lock(uint32_t hwbd)
{
    qk_multi_mac_vmotion_cache_node *n = cache().heads[hwbd];
    cache().heads[hwbd] = nullptr;
    while (n != nullptr) {
        FT_LOG(QKDEBUG_DEBUG, "%s: Upon Mod exit, cache node [state:%x, module:%x] frm cache list DELETED\n",
               __func__, n->state, n->module);
        qk_multi_mac_vmotion_cache_node *next = n->next;
        // Armed deletion timers were cancelled before the lock was taken.
        qk_multi_mac_vmotion_cache_node_free(n->clone);
        qk_multi_mac_vmotion_cache_node_free(n);
        n = next;
    }
}

void qk_multi_mac_vmotion_cache_list_clean(void)
{
    if (cache().lock == VMK_LOCK_INVALID)
        return;
    // The deletion timers are cancelled first, outside the lock that their
    // handler takes: once cancelled, a handler has finished or never runs.
    for (uint32_t bd = 0; bd < QK_MMAC_CACHE_LISTS; bd++) {
        for (;;) {
            qk_platform_timer_t t = QK_PLATFORM_TIMER_INVALID;
            rlock(__LINE__);
            for (qk_multi_mac_vmotion_cache_node *n = cache().heads[bd]; n != nullptr; n = n->next)
                if (n->clone != nullptr && n->clone->timer != 0 && n->clone->timer != QK_PLATFORM_TIMER_INVALID) {
                    t = n->clone->timer;
                    n->clone->timer = 0;
                    break;
                }
            runlock(__LINE__);
            if (t == QK_PLATFORM_TIMER_INVALID)
                break;
            qk_platform_timer_cancel(t);
        }
    }
    wlock(__LINE__);
    for (uint32_t bd = 0; bd < QK_MMAC_CACHE_LISTS; bd++)
        qk_multi_mac_vmotion_cache_list_clean_no_lock(bd);
    wunlock(__LINE__);
}

void qk_multi_mac_vmotion_cache_list_exit(void)
{
    if (cache_cleaned) {
        FT_LOG(QKDEBUG_WARNING, "%s: Cleanup already done. Quitting\n", __func__);
        return;
    }
    cache_cleaned = true;
    __atomic_store_n(&cache().enabled, (uint64_t)0, __ATOMIC_RELEASE);
    qk_multi_mac_vmotion_cache_list_clean();
    if (cache().lock != VMK_LOCK_INVALID)
        vmk_SpinlockDestroy(cache().lock);
    cache().lock = VMK_LOCK_INVALID;
    FT_LOG(QKDEBUG_INFO, "%s: Deleted Multi_Mac Vmotion cache and its RW Lock\n", __func__);
}

qk_multi_mac_vmotion_cache_node *qk_multi_mac_vmotion_cache_node_alloc(void)
{
    void *p = qk_heap_alloc(qk_datapath_heap, sizeof(qk_multi_mac_vmotion_cache_node));
    if (p != nullptr)
        memset(p, 0, sizeof(qk_multi_mac_vmotion_cache_node));
    return static_cast<qk_multi_mac_vmotion_cache_node *>(p);
}

void qk_multi_mac_vmotion_cache_node_free(qk_multi_mac_vmotion_cache_node *node)
{
    if (node != nullptr)
        qk_heap_free(qk_datapath_heap, node);
}

uint32_t qk_multi_mac_vmotion_cache_node_compare(const qk_multi_mac_vmotion_cache_node *a,
                                                 const qk_multi_mac_vmotion_cache_node *b)
{
    return a->module == b->module && memcmp(a->vteps, b->vteps, sizeof(a->vteps)) == 0;
}

void qk_multi_mac_vmotion_cache_node_insert(qk_multi_mac_vmotion_cache_node *node)
{
    if (node == nullptr || node->hwbd >= QK_MMAC_CACHE_LISTS || cache().lock == VMK_LOCK_INVALID)
        return;
    // A producer's count above the four VTEP words is cut here, so that no
    // copy reads past them.
    node->num_vteps = nvteps(node);
    wlock(__LINE__);
    node->next = cache().heads[node->hwbd];
    cache().heads[node->hwbd] = node;
    node->state = QK_MMAC_NODE_UNPROCESSED;
    qk_AtomicInc64(&cache().pending);
    wunlock(__LINE__);
    FT_LOG(QKDEBUG_DEBUG, "%s: Cache Node Inserted First in list of hwbd:%d  and now state Unprocessed \n", __func__,
           (int)node->hwbd);
}

uint32_t qk_get_multi_mac_vmotion_cache_node_state(qk_multi_mac_vmotion_cache_node *node)
{
    if (node == nullptr || cache().lock == VMK_LOCK_INVALID)
        return 0;
    rlock(__LINE__);
    qk_multi_mac_vmotion_cache_node *n = find_locked(node);
    uint32_t s = n != nullptr ? n->state : 0;
    runlock(__LINE__);
    FT_LOG(QKDEBUG_DEBUG, "%s: Found entry [state:%x,module:%x] in cache list \n", __func__, node->state, node->module);
    return s;
}

uint32_t qk_set_multi_mac_vmotion_cache_node_state(qk_multi_mac_vmotion_cache_node *node, uint32_t state)
{
    if (node == nullptr || cache().lock == VMK_LOCK_INVALID)
        return state;
    wlock(__LINE__);
    qk_multi_mac_vmotion_cache_node *n = find_locked(node);
    if (n != nullptr)
        n->state = state;
    wunlock(__LINE__);
    FT_LOG(QKDEBUG_DEBUG, "%s: Found entry [bd:%d, state:%x,module:%x] in cache list \n", __func__, (int)node->hwbd,
           node->state, node->module);
    return state;
}

qk_multi_mac_vmotion_cache_node *qk_is_multi_mac_vmotion_cache_node_exists(qk_multi_mac_vmotion_cache_node *node)
{
    if (node == nullptr || cache().lock == VMK_LOCK_INVALID)
        return nullptr;
    rlock(__LINE__);
    qk_multi_mac_vmotion_cache_node *n = find_locked(node);
    runlock(__LINE__);
    FT_LOG(QKDEBUG_DEBUG, "%s: Found entry [bd:%x,module:%x] in cache list \n", __func__, node->hwbd, node->module);
    return n;
}

qk_multi_mac_vmotion_cache_node *qk_multi_mac_vmotion_cache_node_clone(qk_multi_mac_vmotion_cache_node *node)
{
    if (node == nullptr)
        return nullptr;
    qk_multi_mac_vmotion_cache_node *c = qk_multi_mac_vmotion_cache_node_alloc();
    if (c == nullptr)
        return nullptr;
    c->hwbd = node->hwbd;
    c->module = node->module;
    c->num_vteps = nvteps(node);
    memcpy(c->vteps, node->vteps, c->num_vteps * sizeof(uint32_t));
    c->state = QK_MMAC_NODE_WALKING;
    node->clone = c;
    FT_LOG(QKDEBUG_DEBUG, "%s: Cache Node cloned for walking l2 table\n", __func__);
    return c;
}

void qk_multi_mac_vmotion_cache_node_delete(qk_multi_mac_vmotion_cache_node *clone)
{
    if (clone == nullptr)
        return;
    if (cache().lock == VMK_LOCK_INVALID || clone->hwbd >= QK_MMAC_CACHE_LISTS) {
        qk_multi_mac_vmotion_cache_node_free(clone);
        return;
    }
    // Found and unlinked under one hold of the write lock, so that the
    // request cannot go away between the two.
    wlock(__LINE__);
    qk_multi_mac_vmotion_cache_node **pp = &cache().heads[clone->hwbd];
    while (*pp != nullptr && !qk_multi_mac_vmotion_cache_node_compare(*pp, clone))
        pp = &(*pp)->next;
    qk_multi_mac_vmotion_cache_node *req = *pp;
    if (req == nullptr) {
        wunlock(__LINE__);
        FT_LOG(QKDEBUG_DEBUG, "%s: list node not present for cloned_node!\n", __func__);
        qk_multi_mac_vmotion_cache_node_free(clone);
        return;
    }
    if (pp == &cache().heads[clone->hwbd])
        FT_LOG(QKDEBUG_DEBUG, "%s: 1st cache node [state:%x, module:%x] frm cache list in hwbd:%d DELETED\n",
               __func__, req->state, req->module, (int)clone->hwbd);
    else
        FT_LOG(QKDEBUG_DEBUG, "%s: cache node [state:%x, module:%x] frm cache list in hwbd:%d DELETED\n", __func__,
               req->state, req->module, (int)clone->hwbd);
    *pp = req->next;
    wunlock(__LINE__);
    if (req->clone != clone)
        qk_multi_mac_vmotion_cache_node_free(req->clone);
    qk_multi_mac_vmotion_cache_node_free(req);
    qk_multi_mac_vmotion_cache_node_free(clone);
}

int qk_multi_mac_vmotion_cache_node_del_hdlr(qk_multi_mac_vmotion_cache_node *clone)
{
    if (clone == nullptr) {
        FT_LOG(QKDEBUG_DEBUG, "%s: NULL Argument in retry handler! Exiting!!\n", __func__);
        return -1;
    }
    qk_multi_mac_vmotion_cache_node_delete(clone);
    return 0;
}

void qk_multi_mac_clean_macs(qk_multi_mac_vmotion_cache_node *clone)
{
    if (clone == nullptr) {
        FT_LOG(QKDEBUG_LOG, "%s: Invalid Args! MultiMac node is NULL\n", __func__);
        return;
    }
    bridge_rtable *t = &ft;
    uint32_t nv = nvteps(clone);
    for (uint32_t s = 0; nv != 0 && t->rt_slots != nullptr && s < t->rt_nslots; s++) {
        bridge_rtslot *slot = &t->rt_slots[s];
        qk_ft_slot_write_lock(slot);
        bridge_rtnode *n = slot->head->brt_next;
        while (n != nullptr) {
            bridge_rtnode *next = n->brt_next;
            bool hit = false;
            for (uint32_t i = 0; i < nv && n->bd == clone->hwbd; i++)
                hit |= n->brt_ip == clone->vteps[i];
            if (hit) {
                FT_LOG(QKDEBUG_DEBUG,
                       "Deleting Multi-mac port MAC entry %s ltl %d remote_vtep_ip %x bd %d\n",
                       qk_mac_str(n->brt_mac, QK_MAC_COLON4).s,
                       (int)n->brt_ltl, n->brt_ip, (int)n->bd);
                bridge_rtnode_destroy(t, n);
            }
            n = next;
        }
        qk_ft_slot_write_unlock(slot);
    }
    qk_set_multi_mac_vmotion_cache_node_state(clone, QK_MMAC_NODE_PROCESSED);
    qk_AtomicDec64(&cache().pending);
    qk_platform_timer_t h = qk_platform_timer_start(del_timer_cb, reinterpret_cast<uint64_t>(clone),
                                                    QK_MMAC_DELETE_AFTER_US, "qk_multi_mac_vmotion_cache_hdlr");
    if (h == QK_PLATFORM_TIMER_INVALID) {
        // Without its timer the request would be kept for good and every
        // later clean frame of the move dropped: it goes now.
        FT_LOG(QKDEBUG_LOG, "%s: deletion timer not started, request deleted now\n", __func__);
        qk_multi_mac_vmotion_cache_node_delete(clone);
        return;
    }
    clone->timer = h;
}
