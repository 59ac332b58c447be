// The flow cache: the global flow pool, each monitor's hash table of flows
// with its oldest list, lookup and insertion under bucket locks and entry
// locks, the release of an updated entry, walks of the oldest list, and the
// creation and deletion of a cache.
#include <cstring>

#include "monitor/qk_netflow.h"
#include "platform/qk_defer.h"
#include "platform/qk_platform_vmk.h"
#include "qk_assert.h"

// Moves flow entries between one global pool and the caches that use them. An entry is taken from
// the pool, hashed and queued on a cache's oldest list by a packet's look-up, handed back locked
// for updating, and released; walks of the oldest list later export entries and return them to the
// pool. The look-up works without holding bucket and entry locks from search to use, so it checks
// generations and bucket cookies again after locking. Where both are needed, the entry lock is
// taken before a bucket's lock or the oldest list's lock.
qknf_flow_pool_t qknf_flow_pool;

namespace {

// Runs from 1 to 65535 and then starts again at 1, so no cache ever carries the id 0.
uint16_t next_cache_id = 1;

// An entry and its control block share one element, so taking an entry from the pool needs no
// second allocation. flow_pool_make ties them together through entry.ctl.
struct pool_elem {
    qk_fnf_cache_entry entry;
    qk_fnf_cache_entry_ctl ctl;
};
// The stride is rounded up to a multiple of 8 so that each element starts 8-byte aligned: a size
// of 61 becomes 68 & ~7 = 64.
constexpr size_t ELEM = (sizeof(pool_elem) + 7) & ~size_t(7);

// The index is not checked: i must be below the pool's element count, and mem_ptr must be set.
pool_elem *elem_at(uint32_t i)
{
    return reinterpret_cast<pool_elem *>(qknf_flow_pool.mem_ptr + ELEM * i);
}

// Relaxed order is enough because these are plain counters: no other data is published through
// them.
void stat_add(uint64_t *c, uint64_t v)
{
    __atomic_fetch_add(c, v, __ATOMIC_RELAXED);
}

// Writes the uptime in milliseconds, high byte first, off bytes from the start of the entry, not
// of its record: 0x00012345 is stored as 00 01 23 45. Bytewise stores let the field sit at an
// unaligned offset. Callers take offset 0 to mean that the record has no such field.
void fnf_cache_stamp_time(uint32_t off, qk_fnf_cache_entry *e)
{
    uint32_t now = qk_nf_uptime_ms();
    uint8_t *p = reinterpret_cast<uint8_t *>(e) + off;
    p[0] = (uint8_t)(now >> 24);
    p[1] = (uint8_t)(now >> 16);
    p[2] = (uint8_t)(now >> 8);
    p[3] = (uint8_t)now;
}

// Puts element i in place (links cleared, its control block, its entry lock
// made in the pool's lock room); false when its lock cannot be made.
bool flow_pool_make(uint32_t i)
{
    pool_elem *el = elem_at(i);
    el->entry.next = el->entry.prev = nullptr;
    el->entry.ctl = &el->ctl;
    if (qk_nf_lock_create_in_room(&el->ctl.lock, qknf_flow_pool.lock_room, i, QK_NF_RANK_ENTRY, false) != 0)
        return false;
    // made counts the elements from index 0 that have a lock, so elements must be made in index
    // order. It moves only after the lock exists, which lets free_flow_pool_locked destroy exactly
    // the locks that were made.
    qknf_flow_pool.made = i + 1;
    return true;
}

// Returns 0, or 2 when the count is refused or something cannot be allocated. It takes no lock
// itself: it runs either at module start, before the pool is in use, or under the pool lock during
// a rebuild.
uint32_t qk_nf_cache_alloc_flow_pool(uint32_t count)
{
    // The NetFlow heap holds 128 MiB: a larger pool is refused before its
    // size is computed.
    if (count == 0 || count > 0x8000000 / ELEM) {
        QK_NF_CACHE_LOG(0x01, "%s: failed to allocate flow pool\n", __func__);
        return 2;
    }
    // The extra alignment bytes leave room for count whole elements even after the start has been
    // rounded up.
    uint8_t *block = static_cast<uint8_t *>(QK_NF_ALLOC(ELEM * count + QKNF_FLOW_POOL_ALIGN_SIZE));
    if (!block) {
        QK_NF_CACHE_LOG(0x01, "%s: failed to allocate flow pool\n", __func__);
        return 2;
    }
    qknf_flow_pool.mem_ptr_base = block;
    // Rounds the start up to the alignment, which must be a power of two: with 64, a block at
    // 0x1010 would give 0x1040. mem_ptr_base keeps the address that the heap handed out, because
    // that one must be freed.
    qknf_flow_pool.mem_ptr = reinterpret_cast<uint8_t *>((reinterpret_cast<uintptr_t>(block) + QKNF_FLOW_POOL_ALIGN_SIZE - 1) &
                                                    ~uintptr_t(QKNF_FLOW_POOL_ALIGN_SIZE - 1));
    QK_ASSERT(qknf_flow_pool.mem_ptr >= qknf_flow_pool.mem_ptr_base);
    QK_ASSERT(qknf_flow_pool.mem_ptr <= (qknf_flow_pool.mem_ptr_base + QKNF_FLOW_POOL_ALIGN_SIZE));
    // The linked list holds only entries that have been used and returned. Never-used elements are
    // counted by fresh instead, so an empty list here does not mean an empty pool.
    qknf_flow_pool.free_head = qknf_flow_pool.free_tail = nullptr;
    // Every element is free, in address order. The block comes zero and its
    // pages untouched; an element's links, control block and entry lock are
    // put in place when it is first handed out. Its lock lives in a room
    // reserved here, where making it needs no memory: whatever can fail in
    // making the locks fails now, the first element's lock made as proof.
    qknf_flow_pool.fresh = qknf_flow_pool.made = 0;
    if (qk_nf_lock_room_create(&qknf_flow_pool.lock_room, count) != 0 || !flow_pool_make(0)) {
        QK_NF_CACHE_LOG(0x01, "%s: spin lock init failed for flow_update_lock\n", __func__);
        qk_nf_lock_room_destroy(&qknf_flow_pool.lock_room);
        QK_NF_FREE(block);
        qknf_flow_pool.mem_ptr_base = qknf_flow_pool.mem_ptr = nullptr;
        qknf_flow_pool.free_count = 0;
        return 2;
    }
    qknf_flow_pool.free_count = count;
    qknf_flow_pool.pool_size = count;
    return 0;
}

// The pool lock is held by the caller.
void free_flow_pool_locked(void)
{
    // The loop stops at made rather than pool_size, since later elements have no lock yet. The
    // locks go before the room they live in, and the room before the block.
    for (uint32_t i = 0; qknf_flow_pool.mem_ptr && i < qknf_flow_pool.made; i++)
        qk_nf_lock_destroy(&elem_at(i)->ctl.lock);
    qk_nf_lock_room_destroy(&qknf_flow_pool.lock_room);
    qknf_flow_pool.fresh = qknf_flow_pool.made = 0;
    if (qknf_flow_pool.mem_ptr_base)
        QK_NF_FREE(qknf_flow_pool.mem_ptr_base);
    qknf_flow_pool.free_head = qknf_flow_pool.free_tail = nullptr;
    qknf_flow_pool.mem_ptr_base = qknf_flow_pool.mem_ptr = nullptr;
    qknf_flow_pool.pool_size = qknf_flow_pool.free_count = 0;
}

void qk_nf_cache_free_flow_pool(void)
{
    qk_nf_spin_lock(qknf_flow_pool.lock);
    free_flow_pool_locked();
    qk_nf_spin_unlock(qknf_flow_pool.lock);
}

// Hands out never-used elements in index order first, then returned entries, the longest-returned
// first. With a pool of 3, the first three calls give elements 0, 1 and 2, and the fourth gives
// whichever was freed earliest. Returns null when nothing is free. The entry comes back unlocked
// and belongs to the caller alone.
qk_fnf_cache_entry *fnf_cache_remove_from_free_list(void)
{
    qk_nf_spin_lock(qknf_flow_pool.lock);
    qk_fnf_cache_entry *e = nullptr;
    bool unmade = false;
    if (qknf_flow_pool.fresh < qknf_flow_pool.pool_size) {
        // A never-used element, ahead of the entries freed since. Its lock
        // was proven makable when the pool was built.
        uint32_t i = qknf_flow_pool.fresh;
        // Element 0 already has its lock from the building of the pool, so flow_pool_make must not
        // run on it again. The index advances only on success.
        if (i < qknf_flow_pool.made || flow_pool_make(i)) {
            e = &elem_at(i)->entry;
            qknf_flow_pool.fresh = i + 1;
            __atomic_fetch_sub(&qknf_flow_pool.free_count, 1u, __ATOMIC_RELAXED);
        } else {
            unmade = true;
        }
    } else if ((e = qknf_flow_pool.free_head) != nullptr) {
        qknf_flow_pool.free_head = e->next;
        // The tail must be cleared with the last entry, or the next return would be linked behind
        // an entry that has left the list, and the head would stay null.
        if (!qknf_flow_pool.free_head)
            qknf_flow_pool.free_tail = nullptr;
        __atomic_fetch_sub(&qknf_flow_pool.free_count, 1u, __ATOMIC_RELAXED);
        e->next = nullptr;
    }
    qk_nf_spin_unlock(qknf_flow_pool.lock);
    if (unmade)
        QK_NF_CACHE_LOG(0x01, "%s: spin lock init failed for flow_update_lock\n", __func__);
    // fnf_cache_add_to_free_list clears both fields, so a value found here on a recycled entry was
    // written while it lay in the pool. It is logged and cleared, since a stale QKNF_IN_HASH or
    // QKNF_IN_OLDEST would make the insertion refuse the entry.
    if (e && (e->flags || e->ctl->overflow)) {
        QK_NF_CACHE_LOG(0x01, "%s: Entry %p from free pool with flags 0x%x overflow flags 0x%x\n", __func__,
                        (void *)e, e->flags, e->ctl->overflow);
        e->flags = 0;
        e->ctl->overflow = 0;
    }
    return e;
}

// Only the first key_size bytes of the record are hashed, so the key must be laid out at its start
// and be fully written first. With 4096 buckets, a hash of 10000 gives bucket 1808.
uint32_t fnf_cache_hash(const qk_fnf_cache *c, const qk_fnf_cache_entry *e)
{
    return fnv_32_buf(e->rec, c->key_size, FNV1_32_INIT) % c->hash_size;
}

// The caller holds the bucket's lock, for reading or writing. Bytes past the key are not compared,
// so padding inside the key has to be set the same way for equal flows.
qk_fnf_cache_entry *fnf_cache_search_hash_bucket(qk_fnf_cache *c, const qk_fnf_cache_entry *probe, uint32_t b)
{
    for (qk_fnf_cache_entry *e = c->buckets[b]; e; e = e->next)
        if (memcmp(e->rec, probe->rec, c->key_size) == 0)
            return e;
    return nullptr;
}

// The caller holds the entry's lock and the bucket's write lock. The entry goes to the head of the
// chain, and its bucket number is kept so that removal need not hash the record again.
void fnf_cache_add_to_hash_table(qk_fnf_cache *c, qk_fnf_cache_entry *e, uint32_t b)
{
    e->flags |= QKNF_IN_HASH;
    e->ctl->bucket = (uint16_t)b;
    e->prev = nullptr;
    e->next = c->buckets[b];
    if (c->buckets[b]) {
        c->buckets[b]->prev = e;
        // Counts insertions into a bucket that already had an entry, not the length of its chain.
        stat_add(&fnf_cache_cpu_stats(c)->hash_collisions, 1);
    }
    c->buckets[b] = e;
    // The cookie changes with each insertion and not with a removal: it tells a CPU that found no
    // match whether a matching entry may have been added since.
    c->bucket_cookie[b]++;
}

// The caller holds the entry's lock; the bucket's write lock is taken inside it. A bucket number
// out of range leaves the entry as it was, with QKNF_IN_HASH still set.
void fnf_cache_remove_from_hash_table(qk_fnf_cache *c, qk_fnf_cache_entry *e)
{
    uint32_t b = e->ctl->bucket;
    if (b >= c->hash_size) {
        QK_NF_CACHE_LOG(0x01, "%s: bucket number %u greater than max %d\n", __func__, b, 4095);
        QK_ASSERT(b < QKNF_HASH_SIZE);
        return;
    }
    qk_nf_wr_lock_at(c->bucket_locks[b], __func__, __LINE__);
    if (e->prev)
        e->prev->next = e->next;
    else
        c->buckets[b] = e->next;
    if (e->next)
        e->next->prev = e->prev;
    // Tells look-ups that found this entry before its removal that it is no longer theirs, even if
    // it has been reused for another flow by the time they lock it. It is done under the bucket's
    // write lock, so a search reads the generation either before the removal or not at all.
    __atomic_fetch_add(&e->generation, (uint16_t)1, __ATOMIC_RELEASE);
    e->next = e->prev = nullptr;
    qk_nf_wr_unlock_at(c->bucket_locks[b], __func__, __LINE__);
    e->flags &= (uint16_t)~QKNF_IN_HASH;
    // The count is lowered on the CPU that removes the entry, which may not be the one that added
    // it. One CPU's figure means little by itself; the sum over the CPUs is what counts.
    __atomic_fetch_sub(&fnf_cache_cpu_stats(c)->active_flows, 1, __ATOMIC_RELAXED);
}

// Returns 0, or 1 when the append fails. The caller holds the entry's lock, which covers the flag;
// the list lock covers only the links. QKNF_IN_OLDEST is set only after a successful append, so it
// can be relied on to decide whether to dequeue.
uint32_t fnf_cache_add_to_oldest_list(qk_fnf_cache *c, qk_fnf_cache_entry *e)
{
    qk_nf_spin_lock(c->oldest_lock);
    int r = qk_nf_list_append(&c->oldest, &e->ctl->oldest, e);
    qk_nf_spin_unlock(c->oldest_lock);
    if (r != 0) {
        QK_NF_CACHE_LOG(0x01, "%s: Couldn't add entry to oldest list.\n", __func__);
        if (!c->oldest.made)
            QK_NF_CACHE_LOG(0x01, "Oldest list invalid. \n");
        else
            QK_NF_CACHE_LOG(0x01, "Oldest list attributes: oldest_list size = %d, \nis full = %d, is enqueued = %d. \n",
                            c->oldest.count, c->oldest.max && c->oldest.count >= c->oldest.max ? 1 : 0,
                            e->ctl->oldest.list ? 1 : 0);
        return 1;
    }
    e->flags |= QKNF_IN_OLDEST;
    return 0;
}

// The counterpart of fnf_cache_add_to_oldest_list. On failure the flag stays set and 1 is
// returned, and the caller must not give the entry to the pool while it may still be linked.
uint32_t fnf_cache_remove_from_oldest_list(qk_fnf_cache *c, qk_fnf_cache_entry *e)
{
    qk_nf_spin_lock(c->oldest_lock);
    int r = qk_nf_list_remove(&c->oldest, &e->ctl->oldest);
    qk_nf_spin_unlock(c->oldest_lock);
    if (r != 0) {
        QK_NF_CACHE_LOG(0x01, "%s: Couldn't remove entry from oldest list.\n", __func__);
        if (!c->oldest.made)
            QK_NF_CACHE_LOG(0x01, "Oldest list invalid. \n");
        else
            QK_NF_CACHE_LOG(0x01, "Oldest list attributes: oldest_list size = %d, \nis empty = %d, is enqueued = %d. \n",
                            c->oldest.count, c->oldest.count == 0 ? 1 : 0, e->ctl->oldest.list ? 1 : 0);
        return 1;
    }
    e->flags &= (uint16_t)~QKNF_IN_OLDEST;
    return 0;
}

// An entry that could not be queued on the oldest list (locked by the
// caller): out of the hash table and back to the pool. It is unlocked first:
// another CPU may take it from the pool at once.
void fnf_cache_handle_add_to_oldest_list_fail(qk_fnf_cache *c, qk_fnf_cache_entry *e)
{
    QK_NF_CACHE_LOG(0x01, "%s: Failed, handle failure of entry=%p, flags=0x%x. \n", __func__, (void *)e, e->flags);
    // Clearing QKNF_IN_HASH matters for the release below: fnf_cache_return_free_entry sends an
    // unhashed entry straight to the pool, while a hashed one would be unlocked a second time.
    if (e->flags & QKNF_IN_HASH)
        fnf_cache_remove_from_hash_table(c, e);
    fnf_cache_unlock_entry(e);
    uint32_t st = fnf_cache_return_free_entry(c, e, 0, 0);
    if (st != 0)
        QK_NF_CACHE_LOG(0x01, "%s: Failed, handle failure failed, status=%d \n", __func__, st);
}

// The restart of an AGED entry at its flow's next packet (entry locked):
// 0, or 1 after a list failure (the entry is then unlocked; after a failed
// append it went back to the pool).
uint32_t restart_aged(qk_fnf_cache *c, qk_fnf_cache_entry *e)
{
    // An AGED entry was left hashed and queued by a walk so that the flow could go on in it. The
    // flag stays set here; fnf_cache_return_free_entry clears it when the packet's update is
    // released.
    if (!(e->flags & QKNF_AGED))
        return 0;
    if ((e->flags & QKNF_IN_OLDEST) && fnf_cache_remove_from_oldest_list(c, e) != 0) {
        QK_NF_CACHE_LOG(0x01, "%s: Failed, left in oldest list status=%d \n", __func__, 1);
        fnf_cache_unlock_entry(e);
        return 1;
    }
    // Dequeuing and appending again makes the entry the youngest: with A aged in the list A, B, C,
    // the order becomes B, C, A. The new creation time goes with that place.
    if (fnf_cache_add_to_oldest_list(c, e) != 0) {
        QK_NF_CACHE_LOG(0x01, "%s: Failed, ret entry add to oldest failed. \n", __func__);
        fnf_cache_handle_add_to_oldest_list_fail(c, e);
        return 1;
    }
    if (c->create_time_offset)
        fnf_cache_stamp_time(c->create_time_offset, e);
    return 0;
}

// An entry that a walk takes out of the cache (locked by the walk): export
// when pending, dequeue and free unless AGED.
uint32_t fnf_cache_remove_entry(qk_fnf_cache *c, qk_fnf_cache_entry *e)
{
    // The callback runs before the later dequeue and before the caller can free the entry, so the
    // record is still whole when it is exported.
    if (e->flags & QKNF_EXPORT_PENDING) {
        fnf_cache_call_ager_callback(c, e);
        e->flags &= (uint16_t)~QKNF_EXPORT_PENDING;
    }
    // An AGED entry keeps its place on the oldest list; the result 0 here does not mean that it
    // was dequeued.
    if (e->flags & QKNF_AGED)
        return 0;
    if (e->flags & QKNF_IN_OLDEST) {
        if (fnf_cache_remove_from_oldest_list(c, e) != 0) {
            QK_NF_CACHE_LOG(0x01, "%s: failed to remove entry %p (flags 0x%x, 0x%x) from oldest_list; in_ht: %d\n",
                            __func__, (void *)e, e->flags, e->ctl->overflow, (e->flags & QKNF_IN_HASH) ? 1 : 0);
            // The entry is still linked, so the caller must keep it out of the pool.
            return 1;
        }
    } else {
        QK_NF_CACHE_LOG(0x01, "%s: entry %p (flags 0x%x, 0x%x) not in oldest_list; in_ht: %d\n", __func__, (void *)e,
                        e->flags, e->ctl->overflow, (e->flags & QKNF_IN_HASH) ? 1 : 0);
    }
    return 0;
}

}  // namespace

// A CPU number beyond the allocated slots falls back to slot 0. Slots can therefore be shared,
// which is one reason why the counters are changed atomically.
qk_fnf_cache_cpu_stats *fnf_cache_cpu_stats(qk_fnf_cache *cache)
{
    uint32_t cpu = qk_platform_current_cpu();
    return &cache->stats[cpu < cache->cpus ? cpu : 0];
}

// Returns 3 on success and 1 on failure, not 0. The pool lock is made before the pool, and the
// memset comes before both because it would wipe them.
uint32_t qknf_cache_init_module(void)
{
    memset(&qknf_flow_pool, 0, sizeof qknf_flow_pool);
    if (qk_nf_lock_create(&qknf_flow_pool.lock, QK_NF_RANK_LIST, false) != 0) {
        QK_NF_CACHE_LOG(0x01, "%s: spin lock init failed for list_lock\n", __func__);
        return 1;
    }
    if (qk_nf_cache_alloc_flow_pool(QKNF_BASE_POOL) != 0) {
        qk_nf_lock_destroy(&qknf_flow_pool.lock);
        return 1;
    }
    return 3;
}

void qknf_cache_exit_module(void)
{
    // The pool goes first because freeing it takes the lock that is destroyed next.
    qk_nf_cache_free_flow_pool();
    qk_nf_lock_destroy(&qknf_flow_pool.lock);
}

// Grows or resizes the pool above its base size; a request for the base size or less changes
// nothing. The pool is replaced only when no entry is in use, since caches hold direct pointers
// into it; otherwise it keeps its size.
void qk_nf_cache_update_flow_pool_size(uint32_t size)
{
    if (size <= QKNF_BASE_POOL || size == qknf_flow_pool.pool_size) {
        QK_NF_CACHE_LOG(0x10, "%s: Returning early\n", __func__);
        return;
    }
    // The free list is held from the check that every entry is free to the
    // end of the rebuild: no taker can draw from the pool meanwhile.
    qk_nf_spin_lock(qknf_flow_pool.lock);
    if (qknf_flow_pool.free_count == qknf_flow_pool.pool_size) {
        free_flow_pool_locked();
        if (qk_nf_cache_alloc_flow_pool(size) != 0) {
            QK_NF_CACHE_LOG(0x01, "%s: Could not allocate flow pool for size: %d\n", __func__, size);
            // The old pool is already gone, so the base size is tried as a fallback. If that fails
            // too, pool_size is 0 and takers get null.
            if (qk_nf_cache_alloc_flow_pool(QKNF_BASE_POOL) != 0)
                QK_NF_CACHE_LOG(0x01, "%s:%d Netflow ASSERT: %s\n", __func__, __LINE__, "Can not allocate base flow pool");
        }
    }
    qk_nf_spin_unlock(qknf_flow_pool.lock);
}

// The entry must be unlocked and out of both the hash table and the oldest list, because its next
// link is reused here. The fields are cleared before the pool lock is taken: once linked, the
// entry can be handed to another CPU at once.
void fnf_cache_add_to_free_list(qk_fnf_cache_entry *e)
{
    e->flags = 0;
    e->ctl->overflow = 0;
    e->next = nullptr;
    qk_nf_spin_lock(qknf_flow_pool.lock);
    if (qknf_flow_pool.free_tail)
        qknf_flow_pool.free_tail->next = e;
    else
        qknf_flow_pool.free_head = e;
    qknf_flow_pool.free_tail = e;
    __atomic_fetch_add(&qknf_flow_pool.free_count, 1u, __ATOMIC_RELAXED);
    qk_nf_spin_unlock(qknf_flow_pool.lock);
}

// QKNF_LOCKED is set after the lock is gained and cleared before it is let go, so only the holder
// changes it.
void fnf_cache_lock_entry(qk_fnf_cache_entry *e)
{
    qk_nf_spin_lock(e->ctl->lock);
    e->flags |= QKNF_LOCKED;
}

void fnf_cache_unlock_entry(qk_fnf_cache_entry *e)
{
    e->flags &= (uint16_t)~QKNF_LOCKED;
    qk_nf_spin_unlock(e->ctl->lock);
}

// Returns 1 with the lock held, or 0 with nothing held for a null or dying cache;
// fnf_cache_read_unlock belongs only after a 1.
int fnf_cache_read_lock(qk_fnf_cache *cache)
{
    if (!cache || __atomic_load_n(&cache->being_deleted, __ATOMIC_ACQUIRE))
        return 0;
    qk_nf_rd_lock_at(cache->cache_lock, __func__, __LINE__);
    // The flag may have been set between the first test and the lock. Deletion sets it before
    // taking the write lock, so a reader that gets in after that write lock sees it here and
    // leaves.
    if (__atomic_load_n(&cache->being_deleted, __ATOMIC_ACQUIRE)) {
        qk_nf_rd_unlock_at(cache->cache_lock, __func__, __LINE__);
        return 0;
    }
    return 1;
}

void fnf_cache_read_unlock(qk_fnf_cache *cache)
{
    qk_nf_rd_unlock_at(cache->cache_lock, __func__, __LINE__);
}

void fnf_cache_write_lock(qk_fnf_cache *cache)
{
    qk_nf_wr_lock_at(cache->cache_lock, __func__, __LINE__);
}

void fnf_cache_write_unlock(qk_fnf_cache *cache)
{
    qk_nf_wr_unlock_at(cache->cache_lock, __func__, __LINE__);
}

uint32_t fnf_cache_is_being_deleted(const qk_fnf_cache *cache)
{
    return cache && __atomic_load_n(&cache->being_deleted, __ATOMIC_ACQUIRE) ? 1 : 0;
}

// Returns an unlocked entry that is in neither the table nor the oldest list, stamped with its
// creation time if the record has that field. The caller owns it until it is inserted or given
// back. Null means that the pool is empty or an entry could not be made ready.
qk_fnf_cache_entry *fnf_cache_take_free_entry(qk_fnf_cache *cache)
{
    qk_fnf_cache_entry *e = fnf_cache_remove_from_free_list();
    if (!e) {
        QK_NF_CACHE_LOG(0x10, "%s: Could not get any free entry\n", "fnf_cache_get_free_entry");
        stat_add(&fnf_cache_cpu_stats(cache)->free_failures, 1);
        return nullptr;
    }
    if (cache->create_time_offset == 0)
        QK_NF_CACHE_LOG(0x10, "%s: Cannot init timer age \n", "fnf_cache_get_free_entry");
    else
        fnf_cache_stamp_time(cache->create_time_offset, e);
    return e;
}

namespace {

// The read search of bucket b for the key of probe: the entry found with its
// generation then, or none with the bucket's cookie then.
qk_fnf_cache_entry *search_bucket_read(qk_fnf_cache *c, const qk_fnf_cache_entry *probe, uint32_t b, uint16_t *gen,
                                       uint16_t *cookie)
{
    qk_nf_rd_lock_at(c->bucket_locks[b], __func__, __LINE__);
    qk_fnf_cache_entry *cand = fnf_cache_search_hash_bucket(c, probe, b);
    // Only one of the two outputs is written. The entry is not locked here: insertion and removal
    // take the entry lock before the bucket lock, and the opposite order could deadlock. It may
    // thus be removed or reused as soon as the bucket lock is let go, which is what lock_found
    // tests.
    if (cand)
        *gen = __atomic_load_n(&cand->generation, __ATOMIC_ACQUIRE);
    else
        *cookie = c->bucket_cookie[b];
    qk_nf_rd_unlock_at(c->bucket_locks[b], __func__, __LINE__);
    return cand;
}

// An entry found by a search, locked: still the one found (its generation
// unchanged and hashed), else unlocked again and false (fn: the look-up's
// name in the log line).
bool lock_found(qk_fnf_cache_entry *cand, uint16_t gen, const char *fn)
{
    fnf_cache_lock_entry(cand);
    // Suppose the search read generation 7 and a walk then removed the entry, making it 8: the
    // test fails and the caller searches again, instead of updating what may now be another flow's
    // record.
    if (__atomic_load_n(&cand->generation, __ATOMIC_ACQUIRE) != gen || !(cand->flags & QKNF_IN_HASH)) {
        QK_NF_CACHE_LOG(0x10, "%s: Entry:%p is aged out search again\n", fn, (void *)cand);
        fnf_cache_unlock_entry(cand);
        return false;
    }
    return true;
}

// The look-up or insertion of n in bucket b, the first read search's answer
// given (cand and gen, or none and the cookie then).
uint32_t lookup_add_from(qk_fnf_cache *c, qk_fnf_cache_entry *n, uint32_t b, qk_fnf_cache_entry *cand, uint16_t gen,
                         uint16_t cookie, qk_fnf_cache_entry **out)
{
    for (bool first = true;; first = false) {
        if (!first)
            cand = search_bucket_read(c, n, b, &gen, &cookie);
        if (!cand) {
            // n is locked before it becomes visible in the bucket, so another CPU that finds it
            // waits until the caller has finished filling it.
            fnf_cache_lock_entry(n);
            qk_nf_wr_lock_at(c->bucket_locks[b], __func__, __LINE__);
            // An unchanged cookie means nothing was inserted since the failed search, so the
            // bucket need not be searched again. If two CPUs miss the same key at cookie 5, the
            // first inserts and makes it 6; the second sees 6, searches and finds that entry, so
            // the flow is not hashed twice.
            if (cookie != c->bucket_cookie[b])
                cand = fnf_cache_search_hash_bucket(c, n, b);
            if (!cand) {
                fnf_cache_add_to_hash_table(c, n, b);
                // The bucket lock is released before the oldest list's lock is taken; both are
                // created with the same rank, QK_NF_RANK_LIST.
                qk_nf_wr_unlock_at(c->bucket_locks[b], __func__, __LINE__);
                if (fnf_cache_add_to_oldest_list(c, n) != 0) {
                    QK_NF_CACHE_LOG(0x01, "%s: Failed, entry add to oldest failed. \n", "fnf_cache_lookup_add_entry");
                    fnf_cache_handle_add_to_oldest_list_fail(c, n);
                    return 1;
                }
                qk_fnf_cache_cpu_stats *s = fnf_cache_cpu_stats(c);
                __atomic_fetch_add(&s->active_flows, 1, __ATOMIC_RELAXED);
                stat_add(&s->flows_added, 1);
                stat_add(&s->packets_added, 1);
                *out = n;
                return 0;
            }
            // Read while the bucket is still locked, so it belongs to the entry as found. n is
            // then unlocked before cand is locked, so that this CPU never holds two entry locks
            // here.
            gen = __atomic_load_n(&cand->generation, __ATOMIC_ACQUIRE);
            qk_nf_wr_unlock_at(c->bucket_locks[b], __func__, __LINE__);
            fnf_cache_unlock_entry(n);
            QK_NF_CACHE_LOG(0x10, "%s: Debug, maintained lock LIFO order. \n", "fnf_cache_lookup_add_entry");
        }
        if (!lock_found(cand, gen, "fnf_cache_lookup_add_entry"))
            continue;
        if (restart_aged(c, cand) != 0) {
            // The caller gets no entry back on failure, so the unused n is returned to the pool
            // here.
            fnf_cache_add_to_free_list(n);
            return 1;
        }
        stat_add(&fnf_cache_cpu_stats(c)->packets_added, 1);
        *out = cand;
        return 0;
    }
}

}  // namespace

// Looks up the key of n and inserts n if there is no match. The result 8 means that n is already
// hashed or queued: linking it again would break the chains, so it is refused and stays as it was.
// Otherwise the results are those of lookup_add_from.
uint32_t fnf_cache_lookup_add_entry(qk_fnf_cache *c, qk_fnf_cache_entry *n, qk_fnf_cache_entry **out)
{
    *out = nullptr;
    if (n->flags & (QKNF_IN_HASH | QKNF_IN_OLDEST))
        return 8;
    uint32_t b = fnf_cache_hash(c, n);
    uint16_t gen = 0, cookie = 0;
    qk_fnf_cache_entry *cand = search_bucket_read(c, n, b, &gen, &cookie);
    return lookup_add_from(c, n, b, cand, gen, cookie, out);
}

// Looks up without inserting: 0 with *out locked, 9 when there is no match, 1 after a failed
// restart. It repeats while the entry found is removed before it can be locked. A packet is
// counted only on a hit; on a miss, the later insertion counts it.
uint32_t fnf_cache_probe_entry(qk_fnf_cache *c, qk_fnf_cache_entry *probe, qk_fnf_cache_entry **out,
                               fnf_cache_miss *miss)
{
    *out = nullptr;
    uint32_t b = fnf_cache_hash(c, probe);
    for (;;) {
        uint16_t gen = 0, cookie = 0;
        qk_fnf_cache_entry *cand = search_bucket_read(c, probe, b, &gen, &cookie);
        if (!cand) {
            // The bucket and its cookie let fnf_cache_add_entry_after_miss go on from this search
            // instead of hashing and searching again.
            if (miss) {
                miss->bucket = b;
                miss->cookie = cookie;
            }
            return 9;
        }
        if (!lock_found(cand, gen, "fnf_cache_lookup_entry"))
            continue;
        // A failed restart left the entry unlocked.
        if (restart_aged(c, cand) != 0)
            return 1;
        stat_add(&fnf_cache_cpu_stats(c)->packets_added, 1);
        *out = cand;
        return 0;
    }
}

uint32_t fnf_cache_lookup_entry(qk_fnf_cache *c, qk_fnf_cache_entry *probe, qk_fnf_cache_entry **out)
{
    return fnf_cache_probe_entry(c, probe, out, nullptr);
}

// n must carry the same key as the probe that missed, since the bucket is taken from miss and not
// computed from n. Delay between the two calls does no harm: a changed cookie only leads to one
// more search.
uint32_t fnf_cache_add_entry_after_miss(qk_fnf_cache *c, qk_fnf_cache_entry *n, const fnf_cache_miss *miss,
                                        qk_fnf_cache_entry **out)
{
    *out = nullptr;
    if (n->flags & (QKNF_IN_HASH | QKNF_IN_OLDEST))
        return 8;
    return lookup_add_from(c, n, miss->bucket, nullptr, 0, miss->cookie, out);
}

// Only a hint, read without the pool lock: another CPU can take the last entry right after it, so
// the result of fnf_cache_take_free_entry still has to be tested for null.
bool fnf_cache_has_free_entry(const qk_fnf_cache *cache)
{
    return cache && qknf_flow_pool.pool_size != 0 && __atomic_load_n(&qknf_flow_pool.free_count, __ATOMIC_RELAXED) != 0;
}

// Ends the use of an entry in one of two ways. A hashed entry must come in locked and is unlocked
// here, after any export. An unhashed one must come in unlocked and goes directly to the pool.
// Returns 3 for a null argument, else 0.
uint32_t fnf_cache_return_free_entry(qk_fnf_cache *cache, qk_fnf_cache_entry *e, uint32_t age, uint32_t reason)
{
    if (!cache || !e)
        return 3;
    // The update being released belongs to the restarted flow, so the entry no longer counts as
    // aged.
    e->flags &= (uint16_t)~QKNF_AGED;
    if (!(e->flags & QKNF_IN_HASH)) {
        if (e->flags & QKNF_IN_OLDEST)
            QK_NF_CACHE_LOG(0x01, "%s: entry %p (flags 0x%x, 0x%x) still in oldest list\n", __func__, (void *)e,
                            e->flags, e->ctl->overflow);
        fnf_cache_add_to_free_list(e);
        return 0;
    }
    // Only the low byte of age decides: 1 asks for an export, 0x100 does not. An export already
    // pending goes ahead even when age is 0, with the reason stored earlier.
    if (age & 0xff) {
        e->flags |= QKNF_EXPORT_PENDING;
        e->ctl->age_reason = (uint8_t)reason;
    }
    bool export_now = false;
    if (e->flags & QKNF_EXPORT_PENDING) {
        // After a counter overflow the flow goes on: the record is exported, but the entry stays
        // hashed and queued for its next packets.
        if (e->ctl->age_reason == QKNF_AGE_OVERFLOW) {
            export_now = true;
            e->flags &= (uint16_t)~QKNF_EXPORT_PENDING;
        } else {
            // Out of the hash table and exported now; the entry stays on the
            // oldest list, its export done, until a walk frees it (the walk
            // unlinks only what is still hashed).
            QK_NF_CACHE_LOG(0x01, "%s: non-wrap aging entry %p (flags 0x%x, 0x%x reason 0x%x); age: %u, age_reason: %u\n",
                            __func__, (void *)e, e->flags, e->ctl->overflow, e->ctl->age_reason, age, reason);
            fnf_cache_remove_from_hash_table(cache, e);
            export_now = true;
            e->flags &= (uint16_t)~QKNF_EXPORT_PENDING;
        }
    }
    if (e->ctl->overflow & QKNF_OVF_RESTARTED)
        e->ctl->overflow = 0;
    // Done while the entry is still locked, so no packet can change the record during the export.
    // The pending flag is already cleared, so a later walk will not export it again on that
    // account.
    if (export_now)
        fnf_cache_immediate_age_entry(cache, e);
    fnf_cache_unlock_entry(e);
    return 0;
}

// Visits the oldest list from start, or from its head when start is null; start must still be on
// the list. Returns 0 at the end, 3 for bad arguments, 25 for a cache being deleted and 18 when
// the walker stops it. It does not take aging_lock itself; fnf_cache_walk holds that around it.
uint32_t fnf_cache_resume_walk(qk_fnf_cache *c, void *context, qk_fnf_cache_entry *start, fnf_cache_walker walker)
{
    if (!walker || !c)
        return 3;
    if (fnf_cache_is_being_deleted(c))
        return 25;
    qk_nf_link *el;
    if (start) {
        el = &start->ctl->oldest;
    } else {
        qk_nf_spin_lock(c->oldest_lock);
        el = c->oldest.head;
        qk_nf_spin_unlock(c->oldest_lock);
    }
    while (el) {
        qk_nf_spin_lock(c->oldest_lock);
        // The next link is fetched before the entry is handled, because handling may dequeue the
        // entry and free it for reuse.
        qk_nf_link *next = el->next;
        qk_nf_spin_unlock(c->oldest_lock);
        auto *e = static_cast<qk_fnf_cache_entry *>(el->data);
        el = next;
        if (!e) {
            QK_NF_CACHE_LOG(0x01, "%s: entry null; skipping\n", __func__);
            QK_ASSERT(e);
            continue;
        }
        fnf_cache_lock_entry(e);
        // The walker is called with the entry locked and must not unlock it: 0 keeps the entry and
        // goes on, 2 takes it out, and any other value ends the walk.
        uint32_t r = walker(context, e);
        if (r == 0) {
            fnf_cache_unlock_entry(e);
            continue;
        }
        if (r != 2) {
            fnf_cache_unlock_entry(e);
            return 18;
        }
        if (!(e->flags & QKNF_IN_HASH)) {
            // Released out of the table with its record exported then: only
            // dequeued and freed now.
            e->flags &= (uint16_t)~(QKNF_AGED | QKNF_EXPORT_PENDING);
            uint32_t rm = fnf_cache_remove_entry(c, e);
            fnf_cache_unlock_entry(e);
            if (rm == 0)
                fnf_cache_add_to_free_list(e);
            continue;
        }
        // A long-lived flow that is still active has its record exported but keeps its hash entry
        // and its place on the list. Its next packet finds it there, and restart_aged makes it the
        // youngest.
        if (e->ctl->age_reason == QKNF_AGE_ACTIVE) {
            e->flags |= QKNF_AGED;
            // With QKNF_OVF_HIT set, the pending export is dropped, so fnf_cache_remove_entry does
            // not call the ager for this record.
            if (e->ctl->overflow & QKNF_OVF_HIT) {
                e->ctl->overflow = 0;
                e->flags &= (uint16_t)~QKNF_EXPORT_PENDING;
            }
            // The result can be ignored: AGED is set, so the call exports if needed and returns 0
            // without dequeuing.
            fnf_cache_remove_entry(c, e);
            fnf_cache_unlock_entry(e);
            continue;
        }
        if (e->flags & QKNF_IN_HASH)
            fnf_cache_remove_from_hash_table(c, e);
        // AGED still set means that no update was released since an earlier walk dealt with this
        // record, so a pending export is dropped rather than sent twice.
        if (e->flags & QKNF_AGED)
            e->flags &= (uint16_t)~(QKNF_AGED | QKNF_EXPORT_PENDING);
        if (e->ctl->overflow & QKNF_OVF_HIT) {
            e->ctl->overflow = 0;
            e->flags &= (uint16_t)~QKNF_EXPORT_PENDING;
        }
        // Exported and dequeued under its lock, freed after: a CPU that takes
        // it from the pool finds it unlocked.
        uint32_t rm = fnf_cache_remove_entry(c, e);
        fnf_cache_unlock_entry(e);
        // If dequeuing failed, the entry is still linked on the oldest list; in the pool it could
        // be reused while a walk can still reach it.
        if (rm == 0)
            fnf_cache_add_to_free_list(e);
    }
    return 0;
}

// Holding aging_lock for the whole walk lets only one walk started here run on a cache at a time.
// The walker runs under it as well.
uint32_t fnf_cache_walk(qk_fnf_cache *cache, void *context, fnf_cache_walker walker)
{
    if (!cache)
        return 3;
    qk_nf_spin_lock(cache->aging_lock);
    uint32_t r = fnf_cache_resume_walk(cache, context, nullptr, walker);
    qk_nf_spin_unlock(cache->aging_lock);
    return r;
}

namespace {

// Serves both deletion and a creation that failed halfway, so memory that was never allocated is
// skipped. It takes no locks over the entries: no other CPU may be using the cache.
void fnf_cache_free_resources(qk_fnf_cache *c)
{
    if (c->oldest.made) {
        qk_nf_link *el = c->oldest.head;
        while (el) {
            // Read before the removal, which may clear the link. The entries belong to the global
            // pool and not to the cache, so they are given back there, without export.
            qk_nf_link *next = el->next;
            auto *e = static_cast<qk_fnf_cache_entry *>(el->data);
            qk_nf_list_remove(&c->oldest, el);
            e->next = e->prev = nullptr;
            fnf_cache_add_to_free_list(e);
            el = next;
        }
    }
    qk_nf_lock_destroy(&c->cache_lock);
    qk_nf_lock_destroy(&c->aging_lock);
    qk_nf_lock_destroy(&c->oldest_lock);
    if (c->bucket_locks) {
        for (uint32_t b = 0; b < QKNF_HASH_SIZE; b++)
            qk_nf_lock_destroy(&c->bucket_locks[b]);
        QK_NF_FREE(c->bucket_locks);
        c->bucket_locks = nullptr;
    }
    c->created_locks = 0;
    if (c->bucket_cookie)
        QK_NF_FREE(c->bucket_cookie);
    if (c->stats)
        QK_NF_FREE(c->stats);
    if (c->buckets)
        QK_NF_FREE(c->buckets);
    c->bucket_cookie = nullptr;
    c->stats = nullptr;
    c->buckets = nullptr;
    // fnf_cache_hash divides by hash_size, so no look-up may follow this.
    c->hash_size = c->hash_mask = 0;
}

}  // namespace

void qk_nf_cache_free_resources(qk_fnf_cache *cache)
{
    if (cache)
        fnf_cache_free_resources(cache);
}

namespace {

// Returns 2 at the first failure and leaves what it has built in place; the caller then has to run
// fnf_cache_free_resources.
uint32_t allocate_resources(qk_fnf_cache *c)
{
    c->cpus = qk_platform_cpus();
    // At least one slot is needed, since fnf_cache_cpu_stats falls back to slot 0.
    if (c->cpus == 0)
        c->cpus = 1;
    c->buckets = static_cast<qk_fnf_cache_entry **>(QK_NF_ALLOC(sizeof(qk_fnf_cache_entry *) * QKNF_HASH_SIZE));
    if (!c->buckets)
        return 2;
    c->hash_size = QKNF_HASH_SIZE;
    c->hash_mask = QKNF_HASH_SIZE - 1;
    // 12 bits correspond to 4096 buckets, so this has to change together with QKNF_HASH_SIZE.
    c->hash_mask_bits = 12;
    qk_nf_list_make(&c->oldest, 0);
    c->bucket_cookie = static_cast<uint16_t *>(QK_NF_ALLOC(sizeof(uint16_t) * QKNF_HASH_SIZE));
    if (!c->bucket_cookie) {
        QK_NF_CACHE_LOG(0x01, "%s: Could not allocate bucket Cookie IDs\n", __func__);
        return 2;
    }
    c->stats = static_cast<qk_fnf_cache_cpu_stats *>(QK_NF_ALLOC(sizeof(qk_fnf_cache_cpu_stats) * c->cpus));
    if (!c->stats) {
        QK_NF_CACHE_LOG(0x01, "%s: Couldn't allocate stats\n", __func__);
        return 2;
    }
    c->bucket_locks = static_cast<qk_nf_lock_t *>(QK_NF_ALLOC(sizeof(qk_nf_lock_t) * QKNF_HASH_SIZE));
    if (!c->bucket_locks) {
        QK_NF_CACHE_LOG(0x01, "%s: Could not allocate bucket_lock\n", __func__);
        return 2;
    }
    if (qk_nf_lock_create(&c->cache_lock, QK_NF_RANK_CACHE, true) != 0) {
        QK_NF_CACHE_LOG(0x01, "%s: qk_rwlock_init failed for cache_lock\n", __func__);
        return 2;
    }
    // Each kind of lock sets its own bit once it exists, the bucket locks sharing 0x10 after the
    // last of them is made. A complete cache shows 0x1 | 0x8 | 0x4 | 0x10 = 0x1d.
    c->created_locks |= 0x1;
    if (qk_nf_lock_create(&c->aging_lock, QK_NF_RANK_AGING, false) != 0) {
        QK_NF_CACHE_LOG(0x01, "%s: spin lock init failed for aging lock\n", __func__);
        return 2;
    }
    c->created_locks |= 0x8;
    if (qk_nf_lock_create(&c->oldest_lock, QK_NF_RANK_LIST, false) != 0) {
        QK_NF_CACHE_LOG(0x01, "%s: spin lock init failed for oldest list lock\n", __func__);
        return 2;
    }
    c->created_locks |= 0x4;
    for (uint32_t b = 0; b < QKNF_HASH_SIZE; b++)
        if (qk_nf_lock_create(&c->bucket_locks[b], QK_NF_RANK_LIST, true) != 0) {
            QK_NF_CACHE_LOG(0x01, "%s: spin lock init failed for bucket lock\n", __func__);
            return 2;
        }
    c->created_locks |= 0x10;
    return 0;
}

}  // namespace

// Returns 3 on success, 1 for bad parameters or sizes that cannot be read, and 2 for an unsuitable
// record size or lack of memory. The monitor's cache pointer is set only on success.
uint32_t qk_nf_cache_create(qk_nf_mont_t *mon, const qk_nf_flow_timers_t *timers)
{
    uint32_t status = 1;
    qk_fnf_cache *c = nullptr;
    uint64_t rec = 0, key = 0;
    if (!mon || !mon->def) {
        QK_NF_CACHE_LOG(0x01, "%s: invalid parameter\n", __func__);
    } else if (flow_def_get_record_size(mon->def, &rec) != 0 || flow_def_get_key_size(mon->def, &key) != 0) {
        status = 1;
    } else if (rec > QKNF_FLOW_MAX_SIZE || QKNF_ENTRY_HDR + key > rec) {
        QK_NF_CACHE_LOG(0x01, "%s: total_entry_size %zu exceeds QKNF_FLOW_MAX_SIZE %zu\n", __func__, (size_t)rec,
                        (size_t)QKNF_FLOW_MAX_SIZE);
        status = 2;
    } else if (!(c = static_cast<qk_fnf_cache *>(QK_NF_ALLOC(sizeof(qk_fnf_cache))))) {
        QK_NF_CACHE_LOG(0x01, "%s: cache alloc failed\n", __func__);
        status = 2;
    } else {
        c->entry_size = (uint32_t)rec;
        c->key_size = (uint32_t)key;
        c->def = mon->def;
        if (allocate_resources(c) != 0) {
            QK_NF_CACHE_LOG(0x01, "%s: fnf_cache_allocate_resources failed, status: %d\n", __func__, 2);
            // The flow definition is not deleted here: after a failed creation it still belongs to
            // the monitor.
            fnf_cache_free_resources(c);
            QK_NF_FREE(c);
            c = nullptr;
            status = 2;
        } else {
            fnf_cache_set_ager(c, mon, timers);
            c->cache_id = next_cache_id;
            next_cache_id = next_cache_id == 65535 ? 1 : (uint16_t)(next_cache_id + 1);
            c->decision_cache = 1;
            // Stored last and with release order, so a CPU that loads the pointer with acquire
            // order sees the cache fully set up.
            __atomic_store_n(&mon->cache, c, __ATOMIC_RELEASE);
            return 3;
        }
    }
    QK_NF_CACHE_LOG(0x01, "Error %d creating cache data, cache: %p\n", status, (void *)c);
    return status;
}

// Returns 0 when the cache is gone and 3 when there is none; 3 is an error here, unlike in
// qk_nf_cache_create.
uint32_t fnf_cache_delete(qk_nf_mont_t *mon)
{
    if (!mon || !mon->cache) {
        QK_NF_CACHE_LOG(0x01, "%s: invalid arg; nf_mon: %p, cache: %p\n", __func__, (void *)mon,
                        mon ? (void *)mon->cache : nullptr);
        return 3;
    }
    qk_fnf_cache *c = mon->cache;
    // The flag comes before the write locks. Taking the write lock waits for readers already
    // inside, and readers arriving later see the flag and are refused.
    __atomic_store_n(&c->being_deleted, (uint8_t)1, __ATOMIC_RELEASE);
    for (int i = 0; i < 2; i++) {
        fnf_cache_write_lock(c);
        fnf_cache_write_unlock(c);
    }
    // A stage that read the cache's address before the flag is refused by
    // its read lock; the record goes once no frame run can hold the address.
    __atomic_store_n(&mon->cache, (qk_fnf_cache *)nullptr, __ATOMIC_RELEASE);
    qk_dp_defer_barrier();
    if (qk_nf_build_delete(&mon->build) != 0) {
        QK_NF_CACHE_LOG(0x01, "%s: couldn't delete flow builder for monitor %s\n", __func__, mon->name);
        QK_ASSERT(0);
    }
    __atomic_fetch_and(&mon->flags, ~QK_NF_MON_BUILD, __ATOMIC_RELEASE);
    qk_nf_cache_free_resources(c);
    // The cache owns the flow definition from its creation on.
    if (c->def == mon->def)
        mon->def = nullptr;
    flow_def_delete(&c->def);
    QK_NF_FREE(c);
    mon->cache = nullptr;
    return 0;
}

// The sum is formed in 64 bits and cut to 32: 5 s and 250999 us give 5250. The value wraps to 0
// after about 49.7 days, so ages must be taken as unsigned 32-bit differences.
uint32_t qk_nf_uptime_ms(void)
{
    uint32_t s = 0, us = 0;
    qk_platform_uptime_detail(&s, &us);
    return (uint32_t)((uint64_t)s * 1000 + us / 1000);
}

// The cache keeps no per-entry list of an offload engine's flows: these
// answer 0 and change nothing.
uint32_t qk_nf_cache_add_flow_to_entry(qk_fnf_cache *, qk_fnf_cache_entry *, uint32_t)
{
    return 0;
}

uint32_t qk_nf_cache_remove_flow_from_entry(qk_fnf_cache *, qk_fnf_cache_entry *, uint32_t)
{
    return 0;
}

uint32_t qk_nf_cache_delete_flows_in_entry(qk_fnf_cache *, qk_fnf_cache_entry *)
{
    return 0;
}

uint32_t qk_nf_cache_delete_flows(qk_fnf_cache *)
{
    return 0;
}
