// Keyed lists: int32 lists and string lists.
#include "qk_list.h"

#include <sched.h>
#include <strings.h>

#include <atomic>
#include <cstring>

#include "qk_assert.h"
#include "qk_build.h"
#include "qk_heap.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

// Fallback pools for lists created with a null pool; the two init functions must run before such a
// list is created.
qk_mempool_t *qk_int32_pool;
qk_mempool_t *qk_char_pool;

#if !QK_BUILD_DATAPATH
// The daemon's table has no row for the list module: its flag word lives here.
uint32_t qk_debug_print_qkint32list = QKDEBUG_DEFAULT_FLAGS;
#endif

#define LIST_LOG(level, format, ...) QK_LOG(qk_debug_print_qkint32list, level, format __VA_OPT__(, ) __VA_ARGS__)

namespace {

// Data path: the lock of each list is a host spin lock made under the name of
// the lock-creation function that the heaps and pools use ("hsw_" and that
// function's name). User world: the list's lock word.
constexpr const char *QK_LIST_LOCK_NAME = "hsw_qk_spin_lock_init";
constexpr const char *QK_HASH_LIST_LOCK_NAME = "hsw_qk_spin_hash_lock_init";
constexpr uint32_t QK_LIST_LOCK_RANK = 10;

#define LIST_LOCK(l) list_lock(&(l)->lock, __func__, __LINE__)
#define LIST_UNLOCK(l) list_unlock(&(l)->lock, __func__, __LINE__)

// In the user world the exchange tries to take the word, and the inner loop only reads it while it
// is taken, so waiters don't keep writing the shared cache line. The first 63 waiting rounds pause
// and later ones yield the processor, so that a holder that lost its processor can run. The spin
// count is not reset when another thread wins the word.
inline void list_lock(qk_list_lock_t *lock, const char *function, int line)
{
    if constexpr (qk_build_datapath) {
        if (lock->host)
            qk_platform_lock_acquire(lock->host, function, line);
    } else {
        std::atomic_ref<uint32_t> w(lock->word);
        unsigned spins = 0;
        while (w.exchange(1, std::memory_order_acquire)) {
            while (w.load(std::memory_order_relaxed)) {
                if (++spins < 64) {
#if defined(__x86_64__) || defined(__i386__)
                    __builtin_ia32_pause();
#endif
                } else {
                    sched_yield();
                }
            }
        }
    }
}

inline void list_unlock(qk_list_lock_t *lock, const char *function, int line)
{
    if constexpr (qk_build_datapath) {
        if (lock->host)
            qk_platform_lock_release(lock->host, function, line);
    } else {
        (void)function;
        (void)line;
        // The release store pairs with the acquire exchange in list_lock: the next holder sees all
        // changes made under the lock.
        std::atomic_ref<uint32_t>(lock->word).store(0, std::memory_order_release);
    }
}

int lock_create(qk_list_lock_t *lock, const char *name)
{
    if constexpr (qk_build_datapath) {
        if (qk_platform_lock_create(&lock->host, name, QK_LIST_LOCK_RANK) != 0) {
            // A null handle makes list_lock, list_unlock and lock_destroy pass over this lock.
            lock->host = nullptr;
            return -1;
        }
    } else {
        (void)name;
        lock->host = nullptr;  // the word clear, the rest of the field too
    }
    return 0;
}

// Clearing host also clears word, because the union's eight bytes are shared.
void lock_destroy(qk_list_lock_t *lock)
{
    if constexpr (qk_build_datapath) {
        if (lock->host)
            qk_platform_lock_destroy(lock->host);
    }
    lock->host = nullptr;  // in the user world: the lock word cleared
}

// Both list kinds are set up here, with header as the offset of their data bytes. An int32 list
// with 4 data bytes needs pool objects of at least 20 + 4 = 24 bytes, which is just what
// qk_int32_list_init asks for.
template <typename List>
int list_create(List *list, uint32_t data_size, qk_mempool_t *pool, qk_mempool_t *shared, uint32_t header,
                const char *lock_name)
{
    if (!list)
        return -1;
    // Whatever the list held is forgotten, not freed, so a list in use must be destroyed before it
    // is created again.
    memset(list, 0, sizeof *list);
    list->data_size = data_size;
    list->pool = pool ? pool : shared;
    // Entries must fit the pool's objects, or adds would write past them.
    if (!list->pool || list->pool->objsize < header + data_size) {
        LIST_LOG(QKDEBUG_ERROR, "%s: pool objects of %u bytes cannot hold %u data bytes\n", __func__,
                 list->pool ? list->pool->objsize : 0, data_size);
        // Without a pool, a later add of a new key fails with -1 instead of writing into an object
        // that is too small.
        list->pool = nullptr;
        return -1;
    }
    return lock_create(&list->lock, lock_name);
}

template <typename List>
void list_destroy_lock(List *list)
{
    lock_destroy(&list->lock);
}

// Whole keys, ignoring case.
inline bool key_match(const char *entry_key, const char *key) { return strcasecmp(entry_key, key) == 0; }

// The caller holds the list's lock. Entries are unsorted, so an absent key costs a walk over the
// whole list.
qk_char_list_entry_t *char_find(const qk_char_list_t *list, const char *key)
{
    for (qk_char_list_entry_t *e = list->first; e; e = e->next)
        if (key_match(e->key, key))
            return e;
    return nullptr;
}

// The constant sizes 4 and 8 let the compiler use a plain load and store in place of a library
// call. With n 0 neither pointer is touched.
inline void copy_data(void *dst, const void *src, uint32_t n)
{
    if (n == 4)
        memcpy(dst, src, 4);  // one word
    else if (n == 8)
        memcpy(dst, src, 8);
    else if (n)
        memcpy(dst, src, n);
}

}  // namespace

// ---- int32 lists

int qk_int32_list_init(void)
{
    // The 4 extra bytes let lists with up to 4 data bytes share this pool; larger data needs a
    // pool of the caller's.
    qk_int32_pool = qk_mempool_create("int32", QK_INT32_LIST_ENTRY_SIZE + 4);
    if (!qk_int32_pool) {
        LIST_LOG(QKDEBUG_ERROR, "Can't create int32 pool\n");
        return -1;
    }
    qk_mempool_set_max(qk_int32_pool, QK_LIST_SHARED_POOL_MAX);
    return 0;
}

int qk_int32_list_exit(void)
{
    if (QK_ASSERT(qk_int32_pool != NULL))
        return -1;
    // Lists on the shared pool keep a pointer to it and give their entries back through it, so
    // they must be destroyed first.
    qk_mempool_destroy(qk_int32_pool);
    qk_int32_pool = nullptr;
    return 0;
}

int qk_int32_list_create_data(qk_int32_list_t *list, uint32_t data_size, qk_mempool_t *pool)
{
    return list_create(list, data_size, pool, qk_int32_pool, QK_INT32_LIST_ENTRY_SIZE, QK_LIST_LOCK_NAME);
}

// Differs from qk_int32_list_create_data only in the name given to the lock in the data path.
int qk_int32_hash_list_create_data(qk_int32_list_t *list, uint32_t data_size, qk_mempool_t *pool)
{
    return list_create(list, data_size, pool, qk_int32_pool, QK_INT32_LIST_ENTRY_SIZE, QK_HASH_LIST_LOCK_NAME);
}

// The count is read without the list's lock (the frame path asks whether a
// list is empty while the operations change it).
uint32_t qk_int32_list_count(const qk_int32_list_t *list)
{
    return list ? __atomic_load_n(&list->count, __ATOMIC_RELAXED) : 0;
}

// Walks with the address of the pointer to change, so inserting at the front, in the middle and at
// the end is the same code. Adding 5 to the keys 3 and 9 stops with link at entry 3's next field;
// the new entry takes 9 as its next, 9's prev moves to the new entry's next field, and entry 3
// then points to 5. A key already present keeps its entry and the count, and its data changes only
// when data is given.
int qk_int32_list_add_data(qk_int32_list_t *list, uint32_t key, const void *data)
{
    if (!list)
        return -1;
    LIST_LOCK(list);
    qk_int32_list_entry_t **link = &list->first;
    while (*link && (*link)->key < key)
        link = &(*link)->next;
    if (*link && (*link)->key == key) {
        if (data && list->data_size)
            copy_data((*link)->data, data, list->data_size);
        LIST_UNLOCK(list);
        return 0;
    }
    auto *e = list->pool ? static_cast<qk_int32_list_entry_t *>(qk_mempool_alloc(list->pool)) : nullptr;
    if (!e) {
        // The lock is released before logging, so that it is not held during the output.
        LIST_UNLOCK(list);
        LIST_LOG(QKDEBUG_WARNING, "Can't allocate an int32 list entry!\n");
        return -1;
    }
    e->key = key;
    if (data && list->data_size)
        copy_data(e->data, data, list->data_size);
    // With no cursor, the next iteration step searches by key from the front and so meets the list
    // as it is now.
    list->cursor = nullptr;
    e->next = *link;
    e->prev = link;
    if (e->next)
        e->next->prev = &e->next;
    *link = e;
    // Writers hold the lock, so load, add and store need not be one atomic step; the store is
    // atomic for qk_int32_list_count, which reads without the lock.
    __atomic_store_n(&list->count, list->count + 1, __ATOMIC_RELAXED);
    LIST_UNLOCK(list);
    return 0;
}

int qk_int32_list_add(qk_int32_list_t *list, uint32_t key) { return qk_int32_list_add_data(list, key, nullptr); }

namespace {

// The entry holding key, or null; the caller holds the list's lock.
qk_int32_list_entry_t *int32_entry_locked(qk_int32_list_t *list, uint32_t key)
{
    // Keys ascend, so the walk can stop at the first key not below the wanted one.
    qk_int32_list_entry_t *e = list->first;
    while (e && e->key < key)
        e = e->next;
    return e && e->key == key ? e : nullptr;
}

}  // namespace

// prev is the address of whichever pointer leads to the entry, so unlinking the first entry needs
// no case of its own. An absent key gives -1 and leaves list and cursor as they were.
int qk_int32_list_remove(qk_int32_list_t *list, uint32_t key)
{
    if (!list)
        return -1;
    LIST_LOCK(list);
    qk_int32_list_entry_t *e = int32_entry_locked(list, key);
    if (!e) {
        LIST_UNLOCK(list);
        return -1;
    }
    *e->prev = e->next;
    if (e->next)
        e->next->prev = e->prev;
    __atomic_store_n(&list->count, list->count - 1, __ATOMIC_RELAXED);
    // The cursor may be the very entry that goes back to the pool on the next line.
    list->cursor = nullptr;
    qk_mempool_free(list->pool, e);
    LIST_UNLOCK(list);
    return 0;
}

namespace {

// The key itself need not be in the list. With keys 4 and 7, key 0 gives 4, 4 and 5 both give 7,
// and 7 gives 0 with a null cursor.
uint32_t int32_find_next_locked(qk_int32_list_t *list, uint32_t key)
{
    qk_int32_list_entry_t *e = list->first;
    while (e && e->key <= key)
        e = e->next;
    list->cursor = e;
    return e ? e->key : 0;
}

}  // namespace

uint32_t qk_int32_list_find_next(qk_int32_list_t *list, uint32_t key)
{
    if (!list)
        return 0;
    LIST_LOCK(list);
    uint32_t k = int32_find_next_locked(list, key);
    LIST_UNLOCK(list);
    return k;
}

// While the cursor still stands on key, the step costs one pointer move instead of a search. If
// another walk moved the cursor, or an add or remove cleared it, the search by key gives the same
// answer, so entries may be removed during an iteration.
uint32_t qk_int32_list_next(qk_int32_list_t *list, uint32_t key)
{
    if (!list)
        return 0;
    LIST_LOCK(list);
    uint32_t k;
    if (list->cursor && list->cursor->key == key) {
        list->cursor = list->cursor->next;
        k = list->cursor ? list->cursor->key : 0;
    } else {
        k = int32_find_next_locked(list, key);
    }
    LIST_UNLOCK(list);
    return k;
}

// With keys 1, 3, 5, 7, a call with key 1 and max 2 copies 3 and 5 and leaves the cursor on 5, so
// qk_int32_list_next(5) reaches 7 without a search. With max 3 it copies 3, 5 and 7, and the
// cursor is null. To go on, the caller passes the last key it received.
uint32_t qk_int32_list_keys(qk_int32_list_t *list, uint32_t key, uint32_t *keys, uint32_t max)
{
    if (!list || max == 0)
        return 0;
    LIST_LOCK(list);
    qk_int32_list_entry_t *e = list->first;
    while (e && e->key <= key)
        e = e->next;
    uint32_t n = 0;
    qk_int32_list_entry_t *last = nullptr;
    for (; e && n < max; e = e->next) {
        keys[n++] = e->key;
        last = e;
    }
    // The walk stops on its last key when it stopped early, past the end
    // when it found them all.
    list->cursor = e ? last : nullptr;
    LIST_UNLOCK(list);
    return n;
}

// Leaves the cursor alone, so it can be called in the middle of an iteration.
int qk_int32_list_find(qk_int32_list_t *list, uint32_t key)
{
    if (!list)
        return 0;
    LIST_LOCK(list);
    int found = int32_entry_locked(list, key) != nullptr;
    LIST_UNLOCK(list);
    return found;
}

// dest needs room for data_size bytes. The copy is made under the lock, so it can't mix old and
// new bytes of an update by qk_int32_list_set_data. A null dest only asks whether the key is
// present.
int qk_int32_list_get_data(qk_int32_list_t *list, uint32_t key, void *dest)
{
    if (!list)
        return 0;
    LIST_LOCK(list);
    qk_int32_list_entry_t *e = int32_entry_locked(list, key);
    int found = e != nullptr;
    if (found && dest)
        copy_data(dest, e->data, list->data_size);
    LIST_UNLOCK(list);
    return found;
}

int qk_int32_list_set_data(qk_int32_list_t *list, uint32_t key, const void *data)
{
    if (!list)
        return 0;
    LIST_LOCK(list);
    qk_int32_list_entry_t *e = int32_entry_locked(list, key);
    int found = e != nullptr;
    // Null data changes nothing, and the result still tells whether the key is present.
    if (found && data && list->data_size)
        copy_data(e->data, data, list->data_size);
    LIST_UNLOCK(list);
    return found;
}

void qk_int32_list_remove_entries(qk_int32_list_t *list)
{
    if (!list) {
        LIST_LOG(QKDEBUG_ERROR, "%s: int32 list passed is NULL\n", "qk_int32_list_remove_entries");
        return;
    }
    LIST_LOCK(list);
    qk_int32_list_entry_t *e = list->first;
    while (e) {
        // The successor is read first, because the entry belongs to the pool once it is freed.
        qk_int32_list_entry_t *next = e->next;
        qk_mempool_free(list->pool, e);
        e = next;
    }
    // The lock, pool and data size stay, so the emptied list can be filled again.
    list->first = nullptr;
    list->cursor = nullptr;
    __atomic_store_n(&list->count, 0u, __ATOMIC_RELAXED);
    LIST_UNLOCK(list);
}

// Entries go first because removing them takes the lock. No other thread may still use the list;
// the list structure itself is not freed.
void qk_int32_list_destroy(qk_int32_list_t *list)
{
    qk_int32_list_remove_entries(list);
    if (list)
        list_destroy_lock(list);
}

void qk_int32_hash_list_destroy(qk_int32_list_t *list) { qk_int32_list_destroy(list); }

// ---- string lists

int qk_char_list_init(void)
{
    // No data bytes are added to the request here, so a string list with data should bring its own
    // pool.
    qk_char_pool = qk_mempool_create("char", QK_CHAR_LIST_ENTRY_SIZE);
    if (!qk_char_pool) {
        LIST_LOG(QKDEBUG_ERROR, "Can't create char list pool\n");
        return -1;
    }
    qk_mempool_set_max(qk_char_pool, QK_LIST_SHARED_POOL_MAX);
    return 0;
}

int qk_char_list_exit(void)
{
    if (QK_ASSERT(qk_char_pool != NULL))
        return -1;
    qk_mempool_destroy(qk_char_pool);
    qk_char_pool = nullptr;
    return 0;
}

int qk_char_list_create_data(qk_char_list_t *list, uint32_t data_size, qk_mempool_t *pool)
{
    return list_create(list, data_size, pool, qk_char_pool, QK_CHAR_LIST_ENTRY_SIZE, QK_LIST_LOCK_NAME);
}

uint32_t qk_char_list_count(const qk_char_list_t *list) { return list ? list->count : 0; }

// The key is copied before an entry is taken, so a failure has at most the copy to undo. The
// spelling added first stays: adding "ETH0" when "eth0" is present updates the data and keeps
// "eth0".
int qk_char_list_add_data(qk_char_list_t *list, const char *key, const void *data)
{
    if (!list || !key) {
        LIST_LOG(QKDEBUG_WARNING, "Can't allocate a char list entry!\n");
        return -1;
    }
    LIST_LOCK(list);
    if (qk_char_list_entry_t *e = char_find(list, key)) {
        if (data && list->data_size)
            copy_data(e->data, data, list->data_size);
        LIST_UNLOCK(list);
        return 0;
    }
    size_t len = strlen(key);
    qk_heap_t *infra = qk_heap_infra();
    // The size passed is 32 bits wide and includes the terminator; a length of UINT32_MAX would
    // wrap it to 0.
    char *copy = infra && len < UINT32_MAX
                     ? static_cast<char *>(qk_heap_alloc_internal(infra, static_cast<uint32_t>(len + 1),
                                                                  "qk_char_list_alloc", __LINE__))
                     : nullptr;
    if (!copy) {
        LIST_UNLOCK(list);
        LIST_LOG(QKDEBUG_ERROR, "%s: Failed to allocate memory for key\n", "qk_char_list_alloc");
        LIST_LOG(QKDEBUG_WARNING, "Can't allocate a char list entry!\n");
        return -1;
    }
    memcpy(copy, key, len + 1);
    auto *e = list->pool ? static_cast<qk_char_list_entry_t *>(qk_mempool_alloc(list->pool)) : nullptr;
    if (!e) {
        // No entry owns the copy yet, so it is freed here or lost.
        qk_heap_free(infra, copy);
        LIST_UNLOCK(list);
        LIST_LOG(QKDEBUG_WARNING, "Can't allocate a char list entry!\n");
        return -1;
    }
    e->key = copy;
    if (data && list->data_size)
        copy_data(e->data, data, list->data_size);
    list->cursor = nullptr;
    // There is no tail pointer: each new key walks to the end, which keeps insertion order.
    qk_char_list_entry_t **link = &list->first;
    while (*link)
        link = &(*link)->next;
    e->next = nullptr;
    e->prev = link;
    *link = e;
    list->count++;
    LIST_UNLOCK(list);
    return 0;
}

int qk_char_list_add(qk_char_list_t *list, const char *key) { return qk_char_list_add_data(list, key, nullptr); }

// The key may be the entry's own string, as qk_char_list_find_next returns it: it is last read by
// char_find, before the free.
int qk_char_list_remove(qk_char_list_t *list, const char *key)
{
    if (!list || !key)
        return -1;
    LIST_LOCK(list);
    qk_char_list_entry_t *e = char_find(list, key);
    if (!e) {
        LIST_UNLOCK(list);
        return -1;
    }
    *e->prev = e->next;
    if (e->next)
        e->next->prev = e->prev;
    list->count--;
    list->cursor = nullptr;
    // The key has to go before the entry, which holds the only pointer to it.
    qk_heap_free(qk_heap_infra(), e->key);
    qk_mempool_free(list->pool, e);
    LIST_UNLOCK(list);
    return 0;
}

// The result points at the entry's own key, not a copy, and is valid only until that entry is
// removed. An absent key ends the walk with null, since unsorted keys give no place to resume; a
// caller that removes while walking fetches the next key first. A null key leaves the cursor
// unchanged.
const char *qk_char_list_find_next(qk_char_list_t *list, const char *key)
{
    if (!list)
        return nullptr;
    LIST_LOCK(list);
    const char *k;
    if (!key) {
        k = list->first ? list->first->key : nullptr;
    } else {
        qk_char_list_entry_t *e = char_find(list, key);
        list->cursor = e ? e->next : nullptr;
        k = list->cursor ? list->cursor->key : nullptr;
    }
    LIST_UNLOCK(list);
    return k;
}

int qk_char_list_get_data(qk_char_list_t *list, const char *key, void *dest)
{
    if (!list || !key)
        return 0;
    LIST_LOCK(list);
    qk_char_list_entry_t *e = char_find(list, key);
    if (e && dest)
        copy_data(dest, e->data, list->data_size);
    LIST_UNLOCK(list);
    return e != nullptr;
}

void qk_char_list_remove_entries(qk_char_list_t *list)
{
    if (!list) {
        LIST_LOG(QKDEBUG_ERROR, "%s: char list passed is NULL\n", "qk_char_list_remove_entries");
        return;
    }
    LIST_LOCK(list);
    qk_char_list_entry_t *e = list->first;
    while (e) {
        qk_char_list_entry_t *next = e->next;
        // Two owners per entry: the key goes back to the heap, the entry to the list's pool.
        qk_heap_free(qk_heap_infra(), e->key);
        qk_mempool_free(list->pool, e);
        e = next;
    }
    list->first = nullptr;
    list->cursor = nullptr;
    list->count = 0;
    LIST_UNLOCK(list);
}

void qk_char_list_destroy(qk_char_list_t *list)
{
    qk_char_list_remove_entries(list);
    if (list)
        list_destroy_lock(list);
}
