// Multi-destination lists: one static entry per multi-destination LTL
// (1048..24063), each a list of endpoint-group contexts keyed by l2_ctx_id + 1
// whose data is the context's qk_epg_entry, a sorted list of member LTLs.
//
// The frame path reads member lists without the module lock (each int32 list
// locks itself for one operation); member adds and removes take the module
// lock for writing. Context entries are never freed while the module runs: an
// emptied context is marked reusable and either refilled or moved to another
// list, so a reader never meets freed memory.
#include <cstring>
#include <iterator>

#include <hsw/qk_dpa_indirect.h>

#include "ltl/qk_pixmtable.h"
#include "qk_assert.h"
#include "qk_binheap.h"
#include "qk_hash.h"
#include "qk_heap.h"
#include "qk_list.h"
#include "qk_log.h"
#include "qk_mempool.h"
#include "qk_platform.h"
#include "qkdebug_flags.h"
#include "ltl/qk_ltl_log.h"

namespace {

enum : uint32_t { MD_FLAG_DYNAMIC = 0x1, MD_FLAG_DIRTY = 0x2 };

struct qk_md_list {
    qk_int32_list_t contexts;  // key l2_ctx_id + 1, data: qk_epg_entry *
    uint32_t made;             // contexts list created (on its first context)
    uint32_t flags;
    uint64_t lookups;
    uint32_t bound_gltl;
    uint32_t rid_count;
    // The context of l2_ctx_id 0 (key 1) as the contexts list holds it, or
    // null: the frame path's look-up of the common context without the
    // list's lock and walk. Stored null before the key leaves the list and
    // set after it joins, so that a reader never sees an entry the list no
    // longer holds.
    qk_epg_entry *ctx0;
};

qk_md_list pixm_md_ltl_table[QK_MD_LIST_COUNT];
// The bridge-domain flood lists whose contexts list is made: the search for
// a reusable context looks at these only.
constexpr uint32_t MD_BD_LISTS = QK_MD_FIRST_DYN_LTL - QK_MD_FIRST_LTL;
uint64_t qk_md_bd_made[(MD_BD_LISTS + 63) / 64];
qk_mempool_t *qk_epg_pixm_pool;
qk_platform_lock_t qk_pixm_lock;
bool qk_md_ready;

inline bool md_ltl_valid(uint32_t ltl)
{
    return ltl >= QK_MD_FIRST_LTL && ltl <= QK_MD_LAST_LTL;
}

inline qk_md_list *md_entry(uint32_t ltl)
{
    return md_ltl_valid(ltl) && __atomic_load_n(&qk_md_ready, __ATOMIC_ACQUIRE) ? &pixm_md_ltl_table[ltl - QK_MD_FIRST_LTL]
                                                                             : nullptr;
}

inline bool md_made(const qk_md_list *md)
{
    return __atomic_load_n(&md->made, __ATOMIC_ACQUIRE) != 0;
}

// Creates the contexts list of an entry, under the module lock.
bool md_make(qk_md_list *md)
{
    if (md_made(md))
        return true;
    if (qk_int32_list_create_data(&md->contexts, 8, qk_epg_pixm_pool) != 0)
        return false;
    __atomic_store_n(&md->made, 1u, __ATOMIC_RELEASE);
    uint32_t i = (uint32_t)(md - pixm_md_ltl_table);
    if (i < MD_BD_LISTS)
        __atomic_fetch_or(&qk_md_bd_made[i / 64], 1ull << (i % 64), __ATOMIC_RELAXED);
    return true;
}

// The key of l2_ctx_id 0 in a contexts list.
constexpr uint32_t MD_CTX0_KEY = 1;

// The contexts list's add of key (data e) and removal of key, with the
// context 0 entry kept in step.
int md_ctx_link(qk_md_list *md, uint32_t key, qk_epg_entry *e)
{
    int r = qk_int32_list_add_data(&md->contexts, key, &e);
    if (r == 0 && key == MD_CTX0_KEY)
        __atomic_store_n(&md->ctx0, e, __ATOMIC_RELEASE);
    return r;
}

void md_ctx_unlink(qk_md_list *md, uint32_t key)
{
    if (key == MD_CTX0_KEY)
        __atomic_store_n(&md->ctx0, nullptr, __ATOMIC_RELEASE);
    qk_int32_list_remove(&md->contexts, key);
}

qk_epg_entry *md_ctx_entry(qk_md_list *md, uint32_t ctx_id)
{
    if (!md_made(md))
        return nullptr;
    if (ctx_id + 1 == MD_CTX0_KEY)
        return __atomic_load_n(&md->ctx0, __ATOMIC_ACQUIRE);
    qk_epg_entry *e = nullptr;
    if (qk_int32_list_get_data(&md->contexts, ctx_id + 1, &e) != 1)
        return nullptr;
    return e;
}

void pixm_write_lock(const char *fn, int line)
{
    qk_platform_lock_acquire(qk_pixm_lock, fn, line);
}
void pixm_write_unlock(const char *fn, int line)
{
    qk_platform_lock_release(qk_pixm_lock, fn, line);
}

// A reusable, empty context of the lowest bridge-domain flood list, taken out
// of its list; *from_ltl and *from_key say where it was.
qk_epg_entry *qk_pixm_find_reusable_epg_entry(uint32_t *from_ltl, uint32_t *from_key)
{
    for (uint32_t w = 0; w < std::size(qk_md_bd_made); w++) {
        for (uint64_t bits = __atomic_load_n(&qk_md_bd_made[w], __ATOMIC_RELAXED); bits; bits &= bits - 1) {
            uint32_t ltl = QK_MD_FIRST_LTL + w * 64 + (uint32_t)__builtin_ctzll(bits);
            qk_md_list *md = &pixm_md_ltl_table[ltl - QK_MD_FIRST_LTL];
            if (!md_made(md) || qk_int32_list_count(&md->contexts) == 0)
                continue;
            for (uint32_t key = qk_int32_list_find_next(&md->contexts, 0); key != 0;
                 key = qk_int32_list_find_next(&md->contexts, key)) {
                qk_epg_entry *e = nullptr;
                if (qk_int32_list_get_data(&md->contexts, key, &e) != 1 || !e || !e->reusable)
                    continue;
                uint32_t n = qk_int32_list_count(&e->members);
                if (n != 0) {
                    PIXM_LOG(QKDEBUG_ERROR, "%s:Reusable l2_ctx_id %d has non-empty ltl_list(count = %d)", __func__,
                             key - 1, n);
                    QK_ASSERT(0);
                    continue;
                }
                PIXM_LOG(QKDEBUG_DEBUG, "%s:Removing epg %d from list %u", __func__, key - 1, ltl);
                md_ctx_unlink(md, key);
                *from_ltl = ltl;
                *from_key = key;
                return e;
            }
        }
    }
    PIXM_LOG(QKDEBUG_DEBUG, "%s:Could not find a reusable epg_entry", __func__);
    return nullptr;
}

// Creates the context of ctx_id in the list: a reusable entry of a flood list
// moved here, or a new one. Null when none could be made or linked; a moved
// entry that cannot be linked goes back where it was.
qk_epg_entry *qk_pixm_add_epg_to_epg_list(uint32_t ltl, uint32_t ctx_id)
{
    qk_md_list *md = md_entry(ltl);
    if (!md) {
        PIXM_LOG(QKDEBUG_DEBUG, "qk_pixmtable_get_md_list: invalid md ltl %d", ltl);
        return nullptr;
    }
    if (!md_make(md)) {
        PIXM_LOG(QKDEBUG_ERROR, "%s:Couldnt make the context list of %u", __func__, ltl);
        return nullptr;
    }
    uint32_t from_ltl = 0, from_key = 0;
    qk_epg_entry *e = qk_pixm_find_reusable_epg_entry(&from_ltl, &from_key);
    if (e) {
        PIXM_LOG(QKDEBUG_DEBUG, "%s:Found reusable epg_entry.", __func__);
        e->reusable = 0;
    } else {
        PIXM_LOG(QKDEBUG_DEBUG, "%s:No reusable epg entry found. Allocing new entry.", __func__);
        e = static_cast<qk_epg_entry *>(qk_heap_alloc(qk_datapath_heap, sizeof(qk_epg_entry)));
        if (!e) {
            PIXM_LOG(QKDEBUG_ERROR, "%s:epg_entry malloc failed", __func__);
            return nullptr;
        }
        memset(e, 0, sizeof(*e));
        if (qk_int32_list_create_data(&e->members, 0, nullptr) != 0) {
            qk_heap_free(qk_datapath_heap, e);
            PIXM_LOG(QKDEBUG_ERROR, "%s:epg_entry malloc failed", __func__);
            return nullptr;
        }
    }
    if (md_ctx_link(md, ctx_id + 1, e) != 0) {
        PIXM_LOG(QKDEBUG_ERROR, "%s:Could not link epg %d to list %u", __func__, ctx_id, ltl);
        if (from_ltl) {
            e->reusable = 1;
            if (md_ctx_link(&pixm_md_ltl_table[from_ltl - QK_MD_FIRST_LTL], from_key, e) == 0)
                return nullptr;
            PIXM_LOG(QKDEBUG_ERROR, "%s:Could not relink epg %d to list %u", __func__, from_key - 1, from_ltl);
        }
        qk_int32_list_destroy(&e->members);
        qk_heap_free(qk_datapath_heap, e);
        return nullptr;
    }
    return e;
}

int qk_pixm_del_epg_from_epg_list(uint32_t ltl, uint32_t ctx_id)
{
    qk_md_list *md = md_entry(ltl);
    if (!md) {
        PIXM_LOG(QKDEBUG_ERROR, "%s:qk_pixmtable_get_md_list: invalid md ltl %d", __func__, ltl);
        return -1;
    }
    qk_epg_entry *e = md_ctx_entry(md, ctx_id);
    if (!e)
        return -1;
    uint32_t n = qk_int32_list_count(&e->members);
    if (n == 0) {
        PIXM_LOG(QKDEBUG_DEBUG, "%s:Setting reusable flag for epg %d", __func__, ctx_id);
        e->reusable = 1;
    } else {
        PIXM_LOG(QKDEBUG_DEBUG, "%s:Not freeing epg %d. %d ltls present ", __func__, ctx_id, n);
    }
    return 0;
}

void md_clear_ctx(qk_epg_entry *e)
{
    qk_int32_list_remove_entries(&e->members);
    e->reusable = 1;
}

void md_unbind(qk_md_list *md)
{
    if (md->bound_gltl) {
        qk_pixm_ltl_map_remove(md->bound_gltl);
        md->bound_gltl = 0;
        md->rid_count = 0;
    }
}

}  // namespace

qk_epg_entry *qk_get_epg_from_epg_list(qk_int32_list_t *list, uint32_t l2_ctx_id)
{
    if (!list) {
        PIXM_LOG(QKDEBUG_ERROR, "EPG LIST is NULL");
        return nullptr;
    }
    qk_epg_entry *e = nullptr;
    if (qk_int32_list_get_data(list, l2_ctx_id + 1, &e) != 1 || !e) {
        PIXM_LOG(QKDEBUG_ERROR, "Could not find the epg_entry for l2_ctx_id = %d", l2_ctx_id);
        return nullptr;
    }
    return e;
}

qk_int32_list_t *qk_pixm_md_ctx_list(uint32_t ltl)
{
    qk_md_list *md = md_entry(ltl);
    return md && md_made(md) ? &md->contexts : nullptr;
}


void qk_pixm_write_lock(const char *fn, int line)
{
    pixm_write_lock(fn, line);
}
void qk_pixm_write_unlock(const char *fn, int line)
{
    pixm_write_unlock(fn, line);
}

// ---- Start and stop ----

uint32_t qk_md_lists_init(void)
{
    if (__atomic_load_n(&qk_md_ready, __ATOMIC_ACQUIRE))
        return 0;
    if (qk_platform_lock_create(&qk_pixm_lock, "hsw_qk_rwlock_init", 2) != 0)
        PIXM_LOG(QKDEBUG_ERROR, "%s: lock not created", __func__);
    qk_epg_pixm_pool = qk_mempool_create("EPG PIXM LIST", QK_INT32_LIST_ENTRY_SIZE + 8);
    if (!qk_epg_pixm_pool) {
        PIXM_LOG(QKDEBUG_ERROR, "%s: pool EPG PIXM LIST not created", __func__);
        qk_platform_lock_destroy(qk_pixm_lock);
        qk_pixm_lock = nullptr;
        return 1;
    }
    qk_mempool_set_max(qk_epg_pixm_pool, QK_MD_LIST_COUNT);
    // The context lists are made on their first context (most lists never
    // have one).
    memset(qk_md_bd_made, 0, sizeof qk_md_bd_made);
    for (qk_md_list &md : pixm_md_ltl_table) {
        md.made = 0;
        md.flags = 0;
        md.lookups = 0;
        md.bound_gltl = 0;
        md.rid_count = 0;
        md.ctx0 = nullptr;
    }
    __atomic_store_n(&qk_md_ready, true, __ATOMIC_RELEASE);
    return 0;
}

void qk_md_lists_exit(void)
{
    if (!__atomic_load_n(&qk_md_ready, __ATOMIC_ACQUIRE))
        return;
    __atomic_store_n(&qk_md_ready, false, __ATOMIC_RELEASE);
    for (uint32_t i = 0; i < QK_MD_LIST_COUNT; i++) {
        qk_md_list &md = pixm_md_ltl_table[i];
        md.flags = 0;
        md.bound_gltl = 0;
        if (!md_made(&md))
            continue;
        for (uint32_t key = qk_int32_list_find_next(&md.contexts, 0); key != 0;
             key = qk_int32_list_find_next(&md.contexts, key)) {
            qk_epg_entry *e = nullptr;
            if (qk_int32_list_get_data(&md.contexts, key, &e) != 1 || !e)
                continue;
            PIXM_LOG(QKDEBUG_DEBUG, "%s Freeing epg %u list %u", __func__, key - 1, i + QK_MD_FIRST_LTL);
            qk_int32_list_remove_entries(&e->members);
            qk_int32_list_destroy(&e->members);
            PIXM_LOG(QKDEBUG_DEBUG, "%s:Freeing epg_entry=%p", __func__, (void *)e);
            qk_heap_free(qk_datapath_heap, e);
        }
        __atomic_store_n(&md.ctx0, nullptr, __ATOMIC_RELEASE);
        qk_int32_list_remove_entries(&md.contexts);
        qk_int32_list_destroy(&md.contexts);
        md.made = 0;
    }
    qk_mempool_destroy(qk_epg_pixm_pool);
    qk_epg_pixm_pool = nullptr;
    qk_platform_lock_destroy(qk_pixm_lock);
    qk_pixm_lock = nullptr;
    PIXM_LOG(QKDEBUG_DEBUG, "%s: Done", __func__);
}

// ---- Member lists ----

qk_int32_list_t *qk_pixm_get_md_list(uint32_t ltl, uint32_t ctx_id)
{
    qk_md_list *md = md_entry(ltl);
    if (!md) {
        PIXM_LOG(QKDEBUG_ERROR, "qk_pixmtable_get_md_list: invalid md ltl %d", ltl);
        return nullptr;
    }
    qk_epg_entry *e = md_ctx_entry(md, ctx_id);
    if (!e) {
        PIXM_LOG(QKDEBUG_DEBUG, "epg_entry not found");
        return nullptr;
    }
    __atomic_fetch_add(&md->lookups, 1, __ATOMIC_RELAXED);
    return &e->members;
}

int qk_pixm_add_list_entry_internal(uint32_t ltl, uint32_t member, uint32_t ctx_id)
{
    qk_int32_list_t *l = qk_pixm_get_md_list(ltl, ctx_id);
    if (l) {
        if (qk_int32_list_find(l, member) == 1) {
            PIXM_LOG(QKDEBUG_DEBUG, "%s Already in the list", __func__);
            return 2;
        }
        qk_epg_entry *e = md_ctx_entry(md_entry(ltl), ctx_id);
        if (e)
            e->reusable = 0;
        return qk_int32_list_add(l, member);
    }
    qk_epg_entry *e = qk_pixm_add_epg_to_epg_list(ltl, ctx_id);
    if (!e) {
        PIXM_LOG(QKDEBUG_ERROR, "%s:Couldnt add epg_entry to epg_list", __func__);
        return -1;
    }
    e->reusable = 0;
    if (qk_int32_list_add(&e->members, member) != 0) {
        e->reusable = 1;  // linked and empty: the next add finds it
        return -1;
    }
    return 0;
}

int qk_pixm_add_list_entry(uint32_t ltl, uint32_t member, uint32_t ctx_id)
{
    if (!md_entry(ltl)) {
        PIXM_LOG(QKDEBUG_ERROR, "qk_pixmtable_get_md_list: invalid md ltl %d", ltl);
        return -1;
    }
    pixm_write_lock(__func__, __LINE__);
    int r = qk_pixm_add_list_entry_internal(ltl, member, ctx_id);
    pixm_write_unlock(__func__, __LINE__);
    return r == 2 ? 0 : r;
}

int qk_pixm_del_list_entry_internal(uint32_t ltl, uint32_t member, uint32_t ctx_id)
{
    qk_int32_list_t *l = qk_pixm_get_md_list(ltl, ctx_id);
    if (!l)
        return -1;
    qk_int32_list_remove(l, member);
    qk_pixm_del_epg_from_epg_list(ltl, ctx_id);
    return 0;
}

int qk_pixm_del_list_entry(uint32_t ltl, uint32_t member, uint32_t ctx_id)
{
    if (!md_entry(ltl)) {
        PIXM_LOG(QKDEBUG_ERROR, "qk_pixmtable_get_md_list: invalid md ltl %d", ltl);
        return -1;
    }
    pixm_write_lock(__func__, __LINE__);
    int r = qk_pixm_del_list_entry_internal(ltl, member, ctx_id);
    pixm_write_unlock(__func__, __LINE__);
    return r;
}

uint32_t qk_pixm_next_list_entry(uint32_t ltl, uint32_t member, uint32_t ctx_id)
{
    qk_int32_list_t *l = qk_pixm_get_md_list(ltl, ctx_id);
    return l ? qk_int32_list_find_next(l, member) : 0;
}

int32_t qk_pixm_count_list_entry(uint32_t ltl, uint32_t ctx_id)
{
    qk_int32_list_t *l = qk_pixm_get_md_list(ltl, ctx_id);
    return l ? (int32_t)qk_int32_list_count(l) : -1;
}

uint32_t qk_md_get_next_l2_ctx_id(uint32_t ltl, uint32_t ctx_id)
{
    qk_md_list *md = md_entry(ltl);
    if (!md || !md_made(md))
        return 0xffffffffu;
    uint32_t key = qk_int32_list_find_next(&md->contexts, ctx_id + 1);  // all ones + 1 starts at 0
    return key ? key - 1 : 0xffffffffu;
}

void qk_pixm_clear_list_entry(uint32_t ltl, uint32_t ctx_id)
{
    qk_md_list *md = md_entry(ltl);
    qk_epg_entry *e = md ? md_ctx_entry(md, ctx_id) : nullptr;
    if (!e)
        return;
    PIXM_LOG(QKDEBUG_DEBUG, "removing list for %d", ctx_id);
    md_clear_ctx(e);
    PIXM_LOG(QKDEBUG_DEBUG, "%s: Cleared the list for l2_ctx_id %d.setting reusable flag", __func__, ctx_id);
}

void qk_pixm_clear_all_list_entry(uint32_t ltl)
{
    qk_md_list *md = md_entry(ltl);
    if (!md || !md_made(md))
        return;
    for (uint32_t key = qk_int32_list_find_next(&md->contexts, 0); key != 0;
         key = qk_int32_list_find_next(&md->contexts, key)) {
        qk_epg_entry *e = nullptr;
        if (qk_int32_list_get_data(&md->contexts, key, &e) != 1 || !e)
            continue;
        PIXM_LOG(QKDEBUG_DEBUG, "%s:Clearing list for l2_ctx_id %d. Setting reusable flag", __func__, key - 1);
        md_clear_ctx(e);
    }
}

// ---- Marks and counters ----

void qk_pixm_lltl_set_dirty_bit(uint32_t ltl)
{
    if (qk_md_list *md = md_entry(ltl))
        __atomic_fetch_or(&md->flags, MD_FLAG_DIRTY, __ATOMIC_RELAXED);
}

void qk_pixm_lltl_clear_dirty_bit(uint32_t ltl)
{
    if (qk_md_list *md = md_entry(ltl))
        __atomic_fetch_and(&md->flags, ~(uint32_t)MD_FLAG_DIRTY, __ATOMIC_RELAXED);
}

uint32_t qk_pixm_lltl_is_dirty(uint32_t ltl)
{
    qk_md_list *md = md_entry(ltl);
    return md && (__atomic_load_n(&md->flags, __ATOMIC_RELAXED) & MD_FLAG_DIRTY) ? 1 : 0;
}

uint32_t qk_pixm_dyn_ltls_in_use(void)
{
    if (!md_entry(QK_MD_FIRST_DYN_LTL))
        return 0;
    uint32_t n = 0;
    for (uint32_t ltl = QK_MD_FIRST_DYN_LTL; ltl <= QK_MD_LAST_LTL; ltl++)
        n += __atomic_load_n(&pixm_md_ltl_table[ltl - QK_MD_FIRST_LTL].flags, __ATOMIC_RELAXED) & MD_FLAG_DYNAMIC;
    return n;
}

void qk_pixm_reset_rid_cnt(uint32_t ltl)
{
    if (qk_md_list *md = md_entry(ltl))
        md->rid_count = 0;
}

int32_t qk_pixm_get_rid_cnt(uint32_t ltl)
{
    qk_md_list *md = md_entry(ltl);
    return md ? (int32_t)md->rid_count : -1;
}

int32_t qk_pixm_incr_rid_cnt(uint32_t ltl)
{
    qk_md_list *md = md_entry(ltl);
    return md ? (int32_t)++md->rid_count : -1;
}

int32_t qk_pixm_decr_rid_cnt(uint32_t ltl)
{
    qk_md_list *md = md_entry(ltl);
    if (!md)
        return -1;
    if (md->rid_count)
        md->rid_count--;
    return (int32_t)md->rid_count;
}

// ---- Operations ----

uint32_t qk_pixm_list_get_stats(uint32_t ltl, void *buf)
{
    qk_md_list *md = md_entry(ltl);
    if (!md || !buf)
        return QK_DPA_STATUS_INVALID;
    uint64_t n = __atomic_load_n(&md->lookups, __ATOMIC_RELAXED);
    memcpy(buf, &n, sizeof n);
    return QK_DPA_STATUS_OK;
}

uint32_t qk_pixm_list_ltl_alloc(uint32_t gltl, void *buf)
{
    uint32_t found = 0;
    if (md_entry(QK_MD_FIRST_DYN_LTL)) {
        for (uint32_t ltl = QK_MD_FIRST_DYN_LTL; ltl <= QK_MD_LAST_LTL; ltl++) {
            qk_md_list *md = &pixm_md_ltl_table[ltl - QK_MD_FIRST_LTL];
            if (md->flags & MD_FLAG_DYNAMIC)
                continue;
            __atomic_fetch_or(&md->flags, MD_FLAG_DYNAMIC, __ATOMIC_RELAXED);
            md->lookups = 0;
            md->rid_count = 0;
            md->bound_gltl = gltl;
            if (gltl)
                qk_pixm_ltl_map_add(gltl, ltl);
            found = ltl;
            break;
        }
    }
    if (buf)
        memcpy(buf, &found, sizeof found);
    PIXM_LOG(QKDEBUG_DEBUG, "allocated ltl %d first list %d first pool %d", found, QK_MD_FIRST_LTL,
             QK_MD_FIRST_DYN_LTL);
    return QK_DPA_STATUS_OK;
}

uint32_t qk_pixm_list_add_lltl(uint32_t ltl, void *buf)
{
    qk_md_list *md = md_entry(ltl);
    if (!md || !buf)
        return QK_DPA_STATUS_INVALID;
    uint32_t member;
    memcpy(&member, buf, sizeof member);
    qk_epg_entry *e = md_ctx_entry(md, 0);
    if (member != 0) {
        if (e && qk_int32_list_find(&e->members, member) != 1) {
            e->reusable = 0;
            qk_int32_list_add(&e->members, member);
        }
        return QK_DPA_STATUS_OK;
    }
    if (!e) {
        PIXM_LOG(QKDEBUG_ERROR, "%s:Could not get the list for clearing", __func__);
        return QK_DPA_STATUS_OK;
    }
    qk_int32_list_remove_entries(&e->members);
    return QK_DPA_STATUS_OK;
}

uint32_t qk_pixm_list_ltl_free(uint32_t ltl, void *)
{
    qk_md_list *md = md_entry(ltl);
    if (!md)
        return QK_DPA_STATUS_INVALID;
    PIXM_LOG(QKDEBUG_DEBUG, "removing list entries for %d", ltl);
    __atomic_store_n(&md->flags, 0u, __ATOMIC_RELAXED);
    qk_epg_entry *e = md_ctx_entry(md, 0);
    if (e)
        qk_int32_list_remove_entries(&e->members);
    else
        PIXM_LOG(QKDEBUG_ERROR, "%s:Could not get the list for clearing", __func__);
    md_unbind(md);
    return QK_DPA_STATUS_OK;
}

uint32_t qk_md_get_next_ltl(uint32_t ltl, void *in, void *out)
{
    if (!in || !out) {
        PIXM_LOG(QKDEBUG_DEBUG, "qk_md_get_next_ltl failed, ltl == NULL");
        return QK_DPA_STATUS_INVALID;
    }
    uint32_t req[2];
    memcpy(req, in, sizeof req);
    uint32_t cursor = req[0] == 0xffffffffu ? 0 : req[0];
    qk_int32_list_t *l = qk_pixm_get_md_list(ltl, req[1]);
    if (!l) {
        PIXM_LOG(QKDEBUG_DEBUG, "qk_md_get_next_ltl failed, list == NULL");
        return QK_DPA_STATUS_NOENT;
    }
    uint32_t next = qk_int32_list_find_next(l, cursor);
    if (next == 0)
        return QK_DPA_STATUS_NOENT;
    memcpy(out, &next, sizeof next);
    return QK_DPA_STATUS_OK;
}
