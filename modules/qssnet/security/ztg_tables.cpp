// The policy table (tag pair -> RBACL name) and the RBACL table (name ->
// compiled RBACL and counters): FNV-1 buckets with a reader-writer lock
// each (a successful lookup returns with its bucket locked), their pools,
// the heap "ztg" that holds them with the IP-to-SGT maps, operations 927,
// 929 and 930, and the chunked walks of operations 941 and 942.
#include <cstring>

#include <hsw/qkdebug_level.h>

#include "qk_fnv.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "security/qk_ztg.h"
#include "security/qk_ztg_rbacl.h"

// Stores policies by tag pair and RBACLs by name in two arrays of hash buckets, each bucket a
// doubly linked chain with its own lock. A policy holds just the RBACL's name, so the two tables
// change independently and a name is resolved by a second lookup. Successful lookups return with
// the bucket locked exclusively, and the caller must pass the bucket number to the matching
// unlock. Entries come from two pools, while bucket arrays, counters and statistics buffers come
// from one heap, so stop must empty the chains and pools before it destroys the heap. The table
// walks hold no lock between calls and resume from the last key returned.
#define RBACL_LOG(level, ...) QK_LOG(qk_debug_print_qkztg_rbacl, (level), __VA_ARGS__)
#define ZTG_CFG_LOG(level, ...) QK_LOG(qk_debug_print_qkztg_config, (level), __VA_ARGS__)

qk_heap_t *qk_ztg_heap;

namespace {

qk_ztg_bucket *qk_ztg_pol_tbl;
qk_ztg_bucket *qk_ztg_rbacl_tbl;
qk_mempool_t *ztg_pol_mempool;
qk_mempool_t *ztg_rbacl_mempool;

// Returns zeroed memory or null. The size is checked against the heap's maximum before the cast to
// 32 bits, so a larger value cannot be cut to a small one that succeeds.
void *ztg_zalloc(uint64_t size)
{
    if (!qk_ztg_heap || size == 0 || size > QK_ZTG_HEAP_MAX)
        return nullptr;
    void *p = qk_heap_alloc(qk_ztg_heap, (uint32_t)size);
    if (p)
        memset(p, 0, size);
    return p;
}

// Accepts null, and does nothing once the heap is gone.
void ztg_free(void *p)
{
    if (p && qk_ztg_heap)
        qk_heap_free(qk_ztg_heap, p);
}

// A name as the tables keep it: at most 126 characters and the NUL.
void kept_name(char *dst, const char *src)
{
    // The zero fill pads the whole field and supplies the NUL. Names that agree in their first 126
    // characters become the same name. The source needs a NUL unless 126 bytes of it can be read.
    memset(dst, 0, QK_ZTG_NAME_LEN);
    size_t n = strnlen(src, QK_ZTG_NAME_KEPT);
    memcpy(dst, src, n);
}

// Tag pair 5 and 9 gives 0x00050009. The masks keep one tag from spilling into the other's half.
uint32_t pol_key(uint32_t sgt, uint32_t dgt)
{
    return (sgt & 0xFFFF) << 16 | (dgt & 0xFFFF);
}

// The caller holds the bucket's lock, shared or exclusive, for as long as it uses the entry found.
qk_ztg_pol_entry *qk_ztg_search_pol_bucket(qk_ztg_bucket *b, uint32_t key)
{
    for (auto *e = static_cast<qk_ztg_pol_entry *>(b->head); e; e = e->next)
        if (pol_key(e->sgt, e->dgt) == key)
            return e;
    return nullptr;
}

// Expects a name already cut by kept_name. The stored names are cut the same way, so a longer raw
// name would not match its own entry.
qk_ztg_rbacl_entry *qk_ztg_search_rbacl_bucket(qk_ztg_bucket *b, const char *name)
{
    for (auto *e = static_cast<qk_ztg_rbacl_entry *>(b->head); e; e = e->next)
        if (strncmp(e->name, name, QK_ZTG_NAME_LEN - 1) == 0)
            return e;
    return nullptr;
}

// Puts the entry at the head of the chain. pprev holds the address of whichever pointer leads to
// the entry, here the bucket's head, so removal needs neither the bucket nor a search. The caller
// holds the lock exclusively.
template <typename E>
void chain_link(qk_ztg_bucket *b, E *e)
{
    e->next = static_cast<E *>(b->head);
    if (e->next)
        e->next->pprev = &e->next;
    // The head is an untyped pointer shared by both entry types, hence the cast.
    e->pprev = reinterpret_cast<E **>(&b->head);
    b->head = e;
}

// Works the same for the first, a middle or the last entry, since pprev points at the head or at
// the previous entry's next. The entry is not freed, and the exclusive lock is still required.
template <typename E>
void chain_unlink(E *e)
{
    *e->pprev = e->next;
    if (e->next)
        e->next->pprev = e->pprev;
    e->next = nullptr;
    e->pprev = nullptr;
}

uint32_t buckets_init(qk_ztg_bucket *tbl, uint32_t n, uint32_t rank)
{
    for (uint32_t i = 0; i < n; i++) {
        tbl[i].head = nullptr;
        if (qk_rwlock_init(&tbl[i].lock, rank) != 0) {
            RBACL_LOG(QKDEBUG_ERROR, "%s: spin lock init failed for bucket lock", "qk_ztg_hashtables_init");
            // Undoes only the locks already created: if bucket 5 fails, 0 to 4 are destroyed. The
            // caller then frees the array.
            for (uint32_t j = 0; j < i; j++)
                qk_rwlock_destroy(&tbl[j].lock);
            return 3;
        }
    }
    return 0;
}

// Creates a bucket array and the pool for its entries, or neither: if the pool fails, the array is
// freed and its pointer set back to null. The bucket locks are not created here but in
// buckets_init.
uint32_t table_init(qk_ztg_bucket **tbl, uint32_t n, qk_mempool_t **pool, const char *pool_name, uint32_t obj,
                    uint32_t max, uint32_t prealloc, const char *heap_err)
{
    RBACL_LOG(QKDEBUG_DEBUG, "Allocating a total of %d bytes [%s]", (int)(n * sizeof(qk_ztg_bucket)), __func__);
    *tbl = static_cast<qk_ztg_bucket *>(ztg_zalloc((uint64_t)n * sizeof(qk_ztg_bucket)));
    if (!*tbl) {
        RBACL_LOG(QKDEBUG_ERROR, "%s", heap_err);
        return 2;
    }
    *pool = qk_mempool_create(pool_name, obj);
    if (!*pool) {
        RBACL_LOG(QKDEBUG_ERROR, "ZTG mempool allocation failed!");
        ztg_free(*tbl);
        *tbl = nullptr;
        return 2;
    }
    // Caps the number of entries, so an insert must expect a null from the pool once the table is
    // full.
    qk_mempool_set_max(*pool, max);
    qk_mempool_prealloc(*pool, prealloc);
    return 0;
}

}  // namespace

// Gives other code, such as the statistics buffers, the same heap through a pair of functions.
// What comes from zalloc must go back through free before the heap is destroyed.
const hcuts_alloc_t qk_ztg_hcuts_alloc = {ztg_zalloc, ztg_free};

uint32_t fnv1_32_buf(const void *buf, uint32_t len, uint32_t hval)
{
    return qk_fnv1_32(buf, len, hval);
}

uint32_t fnv1_32_str(const char *s, uint32_t hval)
{
    return qk_fnv1_32_str(s, hval);
}

uint32_t qk_ztg_calculate_pol_hash(uint32_t key)
{
    // The key is laid out lowest byte first, so the hash does not depend on the machine's byte
    // order: 0x00050009 is hashed as 09 00 05 00.
    const uint8_t b[4] = {(uint8_t)key, (uint8_t)(key >> 8), (uint8_t)(key >> 16), (uint8_t)(key >> 24)};
    // Keeps the low 12 bits, an index from 0 to 4095, so the policy table must have at least 4096
    // buckets.
    return fnv1_32_buf(b, 4, QK_FNV32_BASIS) & 0xfff;
}

uint32_t qk_ztg_calculate_rbacl_hash(const char *name)
{
    char k[QK_ZTG_NAME_LEN];
    // Cut before hashing, so a long name and its stored form land in the same bucket. A name that
    // is already cut comes out unchanged.
    kept_name(k, name);
    // The index runs from 0 to 1023, which the RBACL table's bucket count must cover.
    return fnv1_32_str(k, QK_FNV32_BASIS) & 0x3ff;
}

// ---- start and stop ----

uint32_t qk_ztg_hashtables_init(void)
{
    // The heap comes first because both bucket arrays are allocated from it. Below, 2 reports a
    // failed allocation and 3 a failed bucket lock.
    qk_ztg_heap = qk_heap_create("ztg", QK_ZTG_HEAP_INITIAL, QK_ZTG_HEAP_MAX);
    if (!qk_ztg_heap) {
        RBACL_LOG(QKDEBUG_ERROR, "ZTG heap allocation failed!");
        return 2;
    }
    if (table_init(&qk_ztg_pol_tbl, QK_ZTG_POL_BUCKETS, &ztg_pol_mempool, "qkztgpol", 160, QK_ZTG_POL_MAX,
                   QK_ZTG_POL_PREALLOC, "ZTG heap allocation failed!") != 0) {
        ZTG_CFG_LOG(QKDEBUG_ERROR, "ZTG Policy table  allocation failed!");
        return 2;
    }
    if (table_init(&qk_ztg_rbacl_tbl, QK_ZTG_RBACL_BUCKETS, &ztg_rbacl_mempool, "qkztgrbacl", 192, QK_ZTG_RBACL_MAX,
                   QK_ZTG_RBACL_PREALLOC, "ZTG RBACL heap allocation failed!") != 0) {
        ZTG_CFG_LOG(QKDEBUG_ERROR, "ZTG RBACL table  allocation failed!");
        return 2;
    }
    if (buckets_init(qk_ztg_pol_tbl, QK_ZTG_POL_BUCKETS, QK_ZTG_POL_LOCK_RANK) != 0) {
        ZTG_CFG_LOG(QKDEBUG_ERROR, "ZTG Policy table  init failed!");
        ztg_free(qk_ztg_pol_tbl);
        qk_ztg_pol_tbl = nullptr;
        return 3;
    }
    if (buckets_init(qk_ztg_rbacl_tbl, QK_ZTG_RBACL_BUCKETS, QK_ZTG_RBACL_LOCK_RANK) != 0) {
        ZTG_CFG_LOG(QKDEBUG_ERROR, "ZTG RBACL table  allocation failed!");
        ztg_free(qk_ztg_rbacl_tbl);
        qk_ztg_rbacl_tbl = nullptr;
        return 3;
    }
    if (qk_ztg_ipsgt_hashtables_init() != 0) {
        ZTG_CFG_LOG(QKDEBUG_ERROR, "ZTG IPSGT table allocation failed!");
        return 2;
    }
    return 0;
}

// Tears down in dependency order: entries go back to their pools, then the pools and bucket arrays
// go, then the statistics buffers, and the heap last. Each pointer is set to null, so a second
// call finds nothing to do and lookups return 1.
uint32_t qk_ztg_hashtables_exit(void)
{
    uint32_t rc = 0;
    // The lock does not exist if start failed before creating it; the maps are then removed
    // without it.
    if (qk_ztg_ipsgt_lock.created) {
        qk_write_lock(&qk_ztg_ipsgt_lock);
        qk_ztg_ipsgt_maps_exit();
        qk_write_unlock(&qk_ztg_ipsgt_lock);
    } else {
        qk_ztg_ipsgt_maps_exit();
    }
    if (qk_ztg_pol_tbl) {
        for (uint32_t i = 0; i < QK_ZTG_POL_BUCKETS; i++) {
            qk_ztg_bucket &b = qk_ztg_pol_tbl[i];
            qk_write_lock(&b.lock);
            // chain_unlink moves the head to the next entry, so reading the head again walks the
            // chain without touching a freed entry.
            while (auto *e = static_cast<qk_ztg_pol_entry *>(b.head)) {
                chain_unlink(e);
                qk_ztg_pol_free(e);
            }
            qk_write_unlock(&b.lock);
            qk_rwlock_destroy(&b.lock);
        }
        ztg_free(qk_ztg_pol_tbl);
        qk_ztg_pol_tbl = nullptr;
    }
    if (ztg_pol_mempool)
        qk_mempool_destroy(ztg_pol_mempool);
    ztg_pol_mempool = nullptr;
    if (qk_ztg_rbacl_tbl) {
        for (uint32_t i = 0; i < QK_ZTG_RBACL_BUCKETS; i++) {
            qk_ztg_bucket &b = qk_ztg_rbacl_tbl[i];
            qk_write_lock(&b.lock);
            while (auto *e = static_cast<qk_ztg_rbacl_entry *>(b.head)) {
                chain_unlink(e);
                if ((rc = qk_ztg_rbacl_free(e)) != 0)
                    RBACL_LOG(QKDEBUG_ERROR, "Error freeing rbacl entry!");
            }
            qk_write_unlock(&b.lock);
            qk_rwlock_destroy(&b.lock);
        }
        ztg_free(qk_ztg_rbacl_tbl);
        qk_ztg_rbacl_tbl = nullptr;
    }
    if (ztg_rbacl_mempool)
        qk_mempool_destroy(ztg_rbacl_mempool);
    ztg_rbacl_mempool = nullptr;
    // Frees a request or reply still held. After the heap is destroyed ztg_free would do nothing
    // and the handle would have pointed into released memory until then.
    qk_ztg_rbacl_stats_reset();
    if (qk_ztg_heap)
        qk_heap_destroy(qk_ztg_heap, 1);
    qk_ztg_heap = nullptr;
    return rc;
}

// ---- lookups ----

uint32_t qk_ztg_pol_lookup(uint16_t sgt, uint16_t dgt, qk_ztg_pol_entry **out, uint32_t *bucket)
{
    if (!qk_ztg_pol_tbl)
        return 1;
    const uint32_t key = pol_key(sgt, dgt), h = qk_ztg_calculate_pol_hash(key);
    qk_ztg_bucket &b = qk_ztg_pol_tbl[h];
    // Taken exclusively although the search only reads, because the caller goes on using the entry
    // under this lock.
    qk_write_lock(&b.lock);
    if (qk_ztg_pol_entry *e = qk_ztg_search_pol_bucket(&b, key)) {
        *out = e;
        *bucket = h;
        return 0;
    }
    RBACL_LOG(QKDEBUG_DEBUG, "[%s]Policy not found for sgt:%d,dgt:%d !", __func__, (int)sgt, (int)dgt);
    qk_write_unlock(&b.lock);
    return 1;
}

// Returns 1 without touching a lock for QK_ZTG_NO_BUCKET or a number out of range, so a caller may
// pass on the preset value after a failed lookup.
uint32_t qk_ztg_pol_unlock(uint32_t bucket)
{
    if (bucket == QK_ZTG_NO_BUCKET || !qk_ztg_pol_tbl || bucket >= QK_ZTG_POL_BUCKETS)
        return 1;
    qk_write_unlock(&qk_ztg_pol_tbl[bucket].lock);
    return 0;
}

// Same contract as the policy lookup. The lock covers the entry's trie and counters too, so a
// caller may read, add to or clear the counters until it unlocks.
uint32_t qk_ztg_rbacl_lookup(const char *name, qk_ztg_rbacl_entry **out, uint32_t *bucket)
{
    if (!qk_ztg_rbacl_tbl || !name)
        return 1;
    char k[QK_ZTG_NAME_LEN];
    kept_name(k, name);
    const uint32_t h = qk_ztg_calculate_rbacl_hash(k);
    qk_ztg_bucket &b = qk_ztg_rbacl_tbl[h];
    qk_write_lock(&b.lock);
    if (qk_ztg_rbacl_entry *e = qk_ztg_search_rbacl_bucket(&b, k)) {
        *out = e;
        *bucket = h;
        return 0;
    }
    RBACL_LOG(QKDEBUG_ERROR, "[%s]Lookup failed!", k);
    qk_write_unlock(&b.lock);
    return 1;
}

uint32_t qk_ztg_rbacl_unlock(uint32_t bucket)
{
    if (bucket == QK_ZTG_NO_BUCKET || !qk_ztg_rbacl_tbl || bucket >= QK_ZTG_RBACL_BUCKETS)
        return 1;
    qk_write_unlock(&qk_ztg_rbacl_tbl[bucket].lock);
    return 0;
}

// ---- changes ----

uint32_t qk_ztg_lookup_add_pol(const uint8_t *m)
{
    if (!m) {
        RBACL_LOG(QKDEBUG_ERROR, "Policy is NULL Invalid argument! ");
        return 5;
    }
    if (!qk_ztg_pol_tbl)
        return 2;
    uint16_t sgt, dgt;
    memcpy(&sgt, m + QK_ZTG_MAP_OFF_SGT, 2);
    memcpy(&dgt, m + QK_ZTG_MAP_OFF_DGT, 2);
    char name[QK_ZTG_NAME_LEN];
    // One byte longer than the field, so it ends in a NUL even when the field is filled
    // completely.
    char raw[QK_ZTG_NAME_LEN + 1] = {};
    memcpy(raw, m + QK_ZTG_MAP_OFF_NAME, QK_ZTG_NAME_LEN);
    kept_name(name, raw);
    const uint32_t key = pol_key(sgt, dgt), h = qk_ztg_calculate_pol_hash(key);
    qk_ztg_bucket &b = qk_ztg_pol_tbl[h];
    uint32_t rc = 0;
    qk_write_lock(&b.lock);
    if (qk_ztg_pol_entry *e = qk_ztg_search_pol_bucket(&b, key)) {
        memcpy(e->rbacl_name, name, QK_ZTG_NAME_LEN);
        RBACL_LOG(QKDEBUG_DEBUG, "Updated the RBACL to [%s]", name);
    } else {
        RBACL_LOG(QKDEBUG_DEBUG, "Insert new  policy with sgt:%d,dgt:%d,rbacl:%s", (int)sgt, (int)dgt, name);
        auto *n = static_cast<qk_ztg_pol_entry *>(qk_mempool_alloc(ztg_pol_mempool));
        if (!n) {
            RBACL_LOG(QKDEBUG_ERROR, "Alloc of pol entry failed! ");
            rc = 2;
        } else {
            // Cleared before linking, since clearing afterwards would wipe the chain pointers. The
            // tags may be set after linking because the lock keeps readers out.
            memset(n, 0, sizeof *n);
            chain_link(&b, n);
            n->sgt = sgt;
            n->dgt = dgt;
            memcpy(n->rbacl_name, name, QK_ZTG_NAME_LEN);
        }
    }
    qk_write_unlock(&b.lock);
    return rc;
}

// Only returns the memory. The entry must already be out of its chain, or the chain would lead
// into the pool.
uint32_t qk_ztg_pol_free(qk_ztg_pol_entry *e)
{
    if (!e)
        return 4;
    qk_mempool_free(ztg_pol_mempool, e);
    return 0;
}

uint32_t qk_ztg_del_pol(const uint8_t *m)
{
    if (!m || !qk_ztg_pol_tbl)
        return 5;
    uint16_t sgt, dgt;
    memcpy(&sgt, m + QK_ZTG_MAP_OFF_SGT, 2);
    memcpy(&dgt, m + QK_ZTG_MAP_OFF_DGT, 2);
    const uint32_t key = pol_key(sgt, dgt), h = qk_ztg_calculate_pol_hash(key);
    qk_ztg_bucket &b = qk_ztg_pol_tbl[h];
    uint32_t rc = 0;
    qk_write_lock(&b.lock);
    if (qk_ztg_pol_entry *e = qk_ztg_search_pol_bucket(&b, key)) {
        chain_unlink(e);
        qk_ztg_pol_free(e);
        RBACL_LOG(QKDEBUG_DEBUG, "Deleting policy with sgt:%d, dgt:%d, [%s]", (int)sgt, (int)dgt, __func__);
    } else {
        RBACL_LOG(QKDEBUG_ERROR, "pol entry not found!");
        rc = 5;
    }
    qk_write_unlock(&b.lock);
    return rc;
}

// Allocates the counters with one four-byte slot per rule behind the fixed part, sized by the
// entry's numrules, which must therefore be set first. It overwrites the stats pointer, so old
// counters must be freed before the call.
uint32_t qk_ztg_rbacl_add_stats_entry(qk_ztg_rbacl_entry **e)
{
    if (!e || !*e) {
        RBACL_LOG(QKDEBUG_ERROR, "[%s]RBACL is invalid, returning!", __func__);
        return 5;
    }
    RBACL_LOG(QKDEBUG_DEBUG, "%s: Allocating stats ent: numrules %d", __func__, (int)(*e)->numrules);
    auto *s = static_cast<qk_ztg_rbacl_stats *>(ztg_zalloc(sizeof(qk_ztg_rbacl_stats) + 4ull * (*e)->numrules));
    if (!s) {
        RBACL_LOG(QKDEBUG_ERROR, "RBACL_MALLOC_ERROR %s failed cannot alloc stat_ent", __func__);
        (*e)->stats = nullptr;
        return 1;
    }
    s->numrules = (*e)->numrules;
    (*e)->stats = s;
    return 0;
}

void qk_ztg_rbacl_free_stats_entry(qk_ztg_rbacl_entry *e)
{
    if (e && e->stats) {
        ztg_free(e->stats);
        e->stats = nullptr;
    }
}

// Frees what the entry owns, the trie and the counters, before the entry itself. It must already
// be unlinked while the bucket was locked exclusively, so that no other user can still reach it.
uint32_t qk_ztg_rbacl_free(qk_ztg_rbacl_entry *e)
{
    if (!e) {
        RBACL_LOG(QKDEBUG_ERROR, "Empty rbacl entry!");
        return 1;
    }
    RBACL_LOG(QKDEBUG_DEBUG, "Freeing rbacl entry!");
    if (e->trie)
        qk_ztg_dp_hcuts_free_rbacl(e);
    e->trie = nullptr;
    RBACL_LOG(QKDEBUG_DEBUG, "Freeing rbacl stats entry!");
    qk_ztg_rbacl_free_stats_entry(e);
    qk_mempool_free(ztg_rbacl_mempool, e);
    return 0;
}

// Stores a compiled RBACL under its name, replacing the contents if the name exists. On success
// the table owns the trie and built->trie is null; on failure built keeps it and the caller must
// free it. The built entry itself is not kept.
uint32_t qk_ztg_lookup_add_rbacl(qk_ztg_rbacl_entry *built)
{
    if (!built) {
        RBACL_LOG(QKDEBUG_ERROR, "RBACL is NULL Invalid argument!");
        return 4;
    }
    if (!qk_ztg_rbacl_tbl)
        return 2;
    char k[QK_ZTG_NAME_LEN];
    kept_name(k, built->name);
    const uint32_t h = qk_ztg_calculate_rbacl_hash(k);
    qk_ztg_bucket &b = qk_ztg_rbacl_tbl[h];
    hcuts_trie_t *old = nullptr;
    qk_write_lock(&b.lock);
    qk_ztg_rbacl_entry *e = qk_ztg_search_rbacl_bucket(&b, k);
    if (e) {
        RBACL_LOG(QKDEBUG_DEBUG, "Replace RBACL contents [%s]", k);
        // The old trie is only remembered here and freed after the unlock, which keeps the work
        // under the lock short.
        old = e->trie;
        // The rule count may change with the contents, so the counters are replaced as well and
        // start again from 0.
        qk_ztg_rbacl_free_stats_entry(e);
    } else {
        RBACL_LOG(QKDEBUG_DEBUG, "Insert RBACL[%s]", k);
        e = static_cast<qk_ztg_rbacl_entry *>(qk_mempool_alloc(ztg_rbacl_mempool));
        if (!e) {
            RBACL_LOG(QKDEBUG_ERROR, "Alloc of rbacl entry failed! ");
            qk_write_unlock(&b.lock);
            return 2;
        }
        memset(e, 0, sizeof *e);
        chain_link(&b, e);
        memcpy(e->name, k, QK_ZTG_NAME_LEN);
        e->version = 0;
    }
    e->numrules = built->numrules;
    // The result is not checked: without counters the RBACL is still stored, updates return early
    // and the table walk shows zeros.
    qk_ztg_rbacl_add_stats_entry(&e);
    e->trie = built->trie;
    built->trie = nullptr;
    // A new entry ends up at version 1, and each replacement adds one.
    e->version++;
    qk_write_unlock(&b.lock);
    // Every user of a trie holds the bucket lock: none holds the old one now.
    if (old) {
        RBACL_LOG(QKDEBUG_DEBUG, "Freeing the old compile structure [%s]", k);
        // The free function takes an entry, so an empty one on the stack carries the old trie to
        // it.
        qk_ztg_rbacl_entry gone = {};
        gone.trie = old;
        qk_ztg_dp_hcuts_free_rbacl(&gone);
    }
    return 0;
}

// Removes and frees the entry while its bucket is locked. Policies that name it are left in place,
// and the name will not resolve until an RBACL of that name is added again. Returns 5 when the
// name is not found.
uint32_t qk_ztg_del_rbacl(const char *name)
{
    if (!name) {
        RBACL_LOG(QKDEBUG_ERROR, "Invalid RBACL !");
        return 4;
    }
    if (!qk_ztg_rbacl_tbl)
        return 5;
    char k[QK_ZTG_NAME_LEN];
    kept_name(k, name);
    const uint32_t h = qk_ztg_calculate_rbacl_hash(k);
    qk_ztg_bucket &b = qk_ztg_rbacl_tbl[h];
    uint32_t rc = 0;
    qk_write_lock(&b.lock);
    if (qk_ztg_rbacl_entry *e = qk_ztg_search_rbacl_bucket(&b, k)) {
        RBACL_LOG(QKDEBUG_DEBUG, "Deleting RBACL %s ", k);
        chain_unlink(e);
        if (qk_ztg_rbacl_free(e) != 0)
            RBACL_LOG(QKDEBUG_ERROR, "Error freeing rbacl entry!");
    } else {
        RBACL_LOG(QKDEBUG_ERROR, "RBACL %s  does not exist!", k);
        rc = 5;
    }
    qk_write_unlock(&b.lock);
    return rc;
}

// Locks one bucket at a time in shared mode, so the output is not a snapshot if policies change
// during it.
void qk_ztg_print_pol_table(void)
{
    if (!qk_ztg_pol_tbl)
        return;
    for (uint32_t i = 0; i < QK_ZTG_POL_BUCKETS; i++) {
        qk_read_lock(&qk_ztg_pol_tbl[i].lock);
        for (auto *e = static_cast<qk_ztg_pol_entry *>(qk_ztg_pol_tbl[i].head); e; e = e->next) {
            RBACL_LOG(QKDEBUG_DEBUG, "Bucket number  %d,pol name %s", (int)i, e->rbacl_name);
            RBACL_LOG(QKDEBUG_DEBUG, "sgt %d,dgt %d", (int)e->sgt, (int)e->dgt);
        }
        qk_read_unlock(&qk_ztg_pol_tbl[i].lock);
    }
}

void qk_ztg_print_rbacl_table(void)
{
    if (!qk_ztg_rbacl_tbl)
        return;
    for (uint32_t i = 0; i < QK_ZTG_RBACL_BUCKETS; i++) {
        qk_read_lock(&qk_ztg_rbacl_tbl[i].lock);
        for (auto *e = static_cast<qk_ztg_rbacl_entry *>(qk_ztg_rbacl_tbl[i].head); e; e = e->next)
            RBACL_LOG(QKDEBUG_DEBUG, "Bucket number  %d,RBACL name %s", (int)i, e->name);
        qk_read_unlock(&qk_ztg_rbacl_tbl[i].lock);
    }
}

// ---- operations ----

uint32_t qk_del_rbacl_root(uint32_t, void *buf, uint32_t *count)
{
    // The length must cover the fixed head before the name is read from inside it.
    if (!buf || !count || *count < QK_ZTG_POLICY_HEAD) {
        ZTG_CFG_LOG(QKDEBUG_ERROR, " Policy is NULL , cannot delete policy!");
        return 2;
    }
    // The spare byte keeps the name terminated when the field has no NUL, for both the log and the
    // delete.
    char name[QK_ZTG_NAME_LEN + 1] = {};
    memcpy(name, static_cast<const uint8_t *>(buf) + QK_ZTG_POL_OFF_NAME, QK_ZTG_NAME_LEN);
    uint32_t rc = qk_ztg_del_rbacl(name);
    if (rc != 0)
        ZTG_CFG_LOG(QKDEBUG_ERROR, " Error deleting RBACL [%s]", name);
    return rc;
}

uint32_t qk_ztg_set_policy(uint32_t, void *buf)
{
    if (!buf) {
        ZTG_CFG_LOG(QKDEBUG_ERROR, " Policy config is NULL, exiting ! [%s]", __func__);
        return 0xFFFFFFFF;
    }
    const uint8_t *m = static_cast<const uint8_t *>(buf);
    uint16_t sgt, dgt;
    memcpy(&sgt, m + QK_ZTG_MAP_OFF_SGT, 2);
    memcpy(&dgt, m + QK_ZTG_MAP_OFF_DGT, 2);
    char name[QK_ZTG_NAME_LEN + 1] = {};
    memcpy(name, m + QK_ZTG_MAP_OFF_NAME, QK_ZTG_NAME_LEN);
    ZTG_CFG_LOG(QKDEBUG_DEBUG, "SGT value:%d,DGT value:%d ,SGACL value:%s  [%s], ", (int)sgt, (int)dgt, name,
                __func__);
    // A policy the table refused is not reported as stored.
    return qk_ztg_lookup_add_pol(m);
}

uint32_t qk_ztg_del_policy(uint32_t, void *buf)
{
    if (!buf) {
        ZTG_CFG_LOG(QKDEBUG_ERROR, " Policy config is NULL, exiting ! [%s]", __func__);
        return 0xFFFFFFFF;
    }
    const uint8_t *m = static_cast<const uint8_t *>(buf);
    uint16_t sgt, dgt;
    memcpy(&sgt, m + QK_ZTG_MAP_OFF_SGT, 2);
    memcpy(&dgt, m + QK_ZTG_MAP_OFF_DGT, 2);
    ZTG_CFG_LOG(QKDEBUG_DEBUG, "SGT value:%d DGT value:%d  [%s]", (int)sgt, (int)dgt, __func__);
    // The result is not passed on, so deleting a pair that does not exist also returns 0.
    qk_ztg_del_pol(m);
    return 0;
}

// Returns at most q->max policies per call, capped at QK_ZTG_WALK_MAX, and resumes after q->key
// when the cookie is set. Example: max is 2, and policies A and B are in bucket 3 and C in bucket
// 9. The first call returns A and B with B's key and cookie 1; the second starts in bucket 3 after
// B and returns C with cookie 0.
uint32_t qk_ztg_get_pol_table(uint32_t, void *req, void *rsp)
{
    if (!req || !rsp || !qk_ztg_pol_tbl)
        return 0;
    const auto *q = static_cast<const qk_ztg_pol_walk_req *>(req);
    auto *p = static_cast<qk_ztg_pol_walk_rsp *>(rsp);
    p->pol_count = 0;
    p->rsp_cookie = 0;
    uint32_t remaining = q->max < QK_ZTG_WALK_MAX ? q->max : QK_ZTG_WALK_MAX;
    const bool cont = q->cookie != 0;
    const uint32_t start = cont ? qk_ztg_calculate_pol_hash(q->key) : 0;
    for (uint32_t b = start; b < QK_ZTG_POL_BUCKETS && remaining > 0; b++) {
        qk_ztg_bucket &bk = qk_ztg_pol_tbl[b];
        qk_read_lock(&bk.lock);
        auto *e = static_cast<qk_ztg_pol_entry *>(bk.head);
        // If the policy named by the key was deleted between calls, the bucket is walked from its
        // head again, so entries already sent may come twice.
        if (b == start && cont) {
            if (qk_ztg_pol_entry *at = qk_ztg_search_pol_bucket(&bk, q->key))
                e = at->next;
        }
        for (; e && remaining > 0; e = e->next) {
            qk_ztg_pol_walk_ent &slot = p->ent[p->pol_count];
            slot.sgt = (uint16_t)e->sgt;
            slot.dgt = (uint16_t)e->dgt;
            memcpy(slot.rbacl_name, e->rbacl_name, QK_ZTG_NAME_LEN);
            remaining--;
            p->pol_count++;
            // The cookie says that the response was filled, not that more entries exist. If the
            // last policy filled it, the next call returns a count of 0 and cookie 0.
            if (remaining == 0) {
                p->key = pol_key(e->sgt, e->dgt);
                p->rsp_cookie = 1;
            }
        }
        qk_read_unlock(&bk.lock);
    }
    return 0;
}

// Walks like the policy table but resumes by name, hashing the key to find the starting bucket.
// The totals are copied without being cleared.
uint32_t qk_ztg_get_rbacl_table(uint32_t, void *req, void *rsp)
{
    if (!req || !rsp || !qk_ztg_rbacl_tbl)
        return 0;
    const auto *q = static_cast<const qk_ztg_rbacl_walk_req *>(req);
    auto *p = static_cast<qk_ztg_rbacl_walk_rsp *>(rsp);
    char qkey[QK_ZTG_NAME_LEN + 1] = {};
    // The request's key is copied into a longer zeroed buffer and then cut, so it is terminated
    // and compares equal to the stored name.
    memcpy(qkey, q->key, QK_ZTG_NAME_LEN);
    char key[QK_ZTG_NAME_LEN];
    kept_name(key, qkey);
    p->rbacl_count = 0;
    p->rsp_cookie = 0;
    uint32_t remaining = q->max < QK_ZTG_WALK_MAX ? q->max : QK_ZTG_WALK_MAX;
    const bool cont = q->cookie != 0;
    const uint32_t start = cont ? qk_ztg_calculate_rbacl_hash(key) : 0;
    for (uint32_t b = start; b < QK_ZTG_RBACL_BUCKETS && remaining > 0; b++) {
        qk_ztg_bucket &bk = qk_ztg_rbacl_tbl[b];
        qk_read_lock(&bk.lock);
        auto *e = static_cast<qk_ztg_rbacl_entry *>(bk.head);
        if (b == start && cont) {
            for (auto *x = e; x; x = x->next)
                if (strncmp(x->name, key, QK_ZTG_NAME_LEN) == 0) {
                    e = x->next;
                    break;
                }
        }
        for (; e && remaining > 0; e = e->next) {
            qk_ztg_rbacl_walk_ent &slot = p->ent[p->rbacl_count];
            memcpy(slot.name, e->name, QK_ZTG_NAME_LEN);
            // An RBACL kept without counters shows zeros.
            slot.deny = e->stats ? e->stats->deny : 0;
            slot.permit = e->stats ? e->stats->permit : 0;
            slot.no_match = e->stats ? e->stats->no_match : 0;
            remaining--;
            p->rbacl_count++;
            if (remaining == 0) {
                // Saved in the stored form, so the next call's hash leads back to this bucket.
                kept_name(p->key, e->name);
                p->rsp_cookie = 1;
            }
        }
        qk_read_unlock(&bk.lock);
    }
    return 0;
}
