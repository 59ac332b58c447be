// Memory pools.
#include "qk_mempool.h"

#include <cstring>

#include "qk_assert.h"
#include "qk_log.h"
#include "qk_platform.h"
#include "qkdebug_flags.h"

#define POOL_LOG(level, ...) QK_LOG(qk_debug_print_qkmempool, level, __VA_ARGS__)

static qk_mempool_t *pool_list;
static qk_spinlock_t pool_list_lock;

uint32_t qk_mempool_adjust_object_size(uint32_t size)
{
    uint32_t adjusted = size < 8 ? 16 : (size + 15) & ~15u;
    POOL_LOG(QKDEBUG_DEBUG, "adjusted object size %d to %d\n", (int)size, (int)adjusted);
    return adjusted;
}

static uint32_t qk_mempool_page_header_size(void)
{
    return (uint32_t)((sizeof(qk_mempool_page_t) + 15) & ~(size_t)15);
}

// A growth of at least this many pages takes them as one block of fresh pages.
inline constexpr uint32_t QK_MEMPOOL_BLOCK_MIN_PAGES = 16;
inline constexpr uint32_t QK_MEMPOOL_MAX_BLOCKS = 64;
inline constexpr uint32_t QK_MEMPOOL_FRESH_OFFSET = 256;

// Pages taken as one block and not all cut yet. Their objects, never used and
// so still zero, come in free-list order after the free list and before the
// objects freed since the block was taken (the late list). A block's pages
// keep the room of their header but are not on the page list (the block is
// given back whole), so nothing of a page is written before one of its
// objects is. Kept in the pool's own page, behind the record.
struct qk_mempool_fresh_t {
    uint8_t *page;         // next page of the block not cut yet
    uint8_t *next;         // next fresh object of the page being cut
    uint32_t left;         // fresh objects left on the page being cut
    uint32_t per_page;     // objects a page
    uint32_t fresh;        // fresh objects left in all
    void *late_head;
    void **late_tail;      // &late_head when empty
    uint32_t nblocks;
    struct {
        uint8_t *base;
        uint32_t pages;
    } blocks[QK_MEMPOOL_MAX_BLOCKS];
};
static_assert(sizeof(qk_mempool_t) <= QK_MEMPOOL_FRESH_OFFSET);
static_assert(QK_MEMPOOL_FRESH_OFFSET + sizeof(qk_mempool_fresh_t) <= 4096);

static qk_mempool_fresh_t *qk_mempool_fresh(qk_mempool_t *mp)
{
    return (qk_mempool_fresh_t *)((uint8_t *)mp + QK_MEMPOOL_FRESH_OFFSET);
}

// Appends a chain of objects (linked, the last one's link null) at the end of
// the free order: behind the fresh objects while there are any.
static void qk_mempool_append(qk_mempool_t *mp, void *first, void **last)
{
    qk_mempool_fresh_t *fr = qk_mempool_fresh(mp);
    if (fr->fresh) {
        *fr->late_tail = first;
        fr->late_tail = last;
    } else {
        *mp->free_tail = first;
        mp->free_tail = last;
    }
}

// Takes the next fresh object; the free list is empty. Nothing of the object
// is written.
static void *qk_mempool_cut_fresh(qk_mempool_t *mp, qk_mempool_fresh_t *fr)
{
    if (fr->left == 0) {
        fr->next = fr->page + qk_mempool_page_header_size();
        fr->page += mp->pagesize;
        fr->left = fr->per_page;
    }
    void *obj = fr->next;
    fr->next += mp->objsize;
    fr->left--;
    mp->avail_objects--;
    if (--fr->fresh == 0) {
        // The objects freed meanwhile are the free list now.
        mp->free_head = fr->late_head;
        mp->free_tail = fr->late_head ? fr->late_tail : &mp->free_head;
        fr->late_head = nullptr;
        fr->late_tail = &fr->late_head;
    }
    return obj;
}


int qk_mempool_init(void)
{
    if (qk_platform_page_size() <= sizeof(qk_mempool_t)) {
        POOL_LOG(QKDEBUG_ERROR, "Mempool structure (%d) is larger than a page (%d)\n",
                 (int)sizeof(qk_mempool_t), (int)qk_platform_page_size());
        return -1;
    }
    pool_list = nullptr;
    // A forced exit leaves the list lock in place; a new start makes it anew.
    qk_spin_lock_destroy(&pool_list_lock);
    if (qk_spin_lock_init(&pool_list_lock, QK_LOCK_RANK_HEAP) != 0)
        return -1;
    return 0;
}

int qk_mempool_exit(int force)
{
    if (force)
        return 0;
    qk_spin_lock(&pool_list_lock);
    if (pool_list) {
        POOL_LOG(QKDEBUG_ERROR, "mempool_exit: Memory pools still exist!\n");
        for (qk_mempool_t *mp = pool_list; mp; mp = mp->next)
            POOL_LOG(QKDEBUG_WARNING, "Memory pool %s, pages %d, objects %d\n", mp->name,
                     (int)mp->total_pages, (int)mp->total_objects);
        qk_spin_unlock(&pool_list_lock);
        return -1;
    }
    qk_spin_unlock(&pool_list_lock);
    qk_spin_lock_destroy(&pool_list_lock);
    return 0;
}

static qk_mempool_t *qk_mempool_find_locked(const char *name)
{
    for (qk_mempool_t *mp = pool_list; mp; mp = mp->next)
        if (strncmp(mp->name, name, QK_MEMPOOL_NAME_SIZE) == 0)
            return mp;
    return nullptr;
}

qk_mempool_t *qk_mempool_create(const char *name, uint32_t object_size)
{
    if (QK_ASSERT(name != NULL))
        return nullptr;
    if (QK_ASSERT(object_size > 0))
        return nullptr;
    if (QK_ASSERT(strlen(name) <= (QK_MEMPOOL_NAME_SIZE - 1)))
        return nullptr;
    uint32_t objsize = qk_mempool_adjust_object_size(object_size);
    qk_mempool_t *mp;
    if (QK_ASSERT(sizeof *mp < qk_platform_page_size()))
        return nullptr;

    mp = (qk_mempool_t *)qk_platform_alloc_page_sleep();
    if (!mp) {
        POOL_LOG(QKDEBUG_ERROR, "qk_mempool_create: can't allocated %d bytes\n", (int)sizeof *mp);
        return nullptr;
    }
    memset(mp, 0, sizeof *mp);
    qk_mempool_fresh_t *fr = qk_mempool_fresh(mp);
    memset(fr, 0, sizeof *fr);
    fr->late_tail = &fr->late_head;
    mp->objsize = objsize;
    mp->pagesize = qk_platform_page_size();
    mp->objs_per_page = mp->pagesize / objsize;
    mp->min = 0;
    mp->max = QK_MEMPOOL_DEFAULT_MAX;
    mp->lwm = QK_MEMPOOL_DEFAULT_LWM;
    mp->hwm = 0;
    strncpy(mp->name, name, QK_MEMPOOL_NAME_SIZE - 1);
    mp->name[QK_MEMPOOL_NAME_SIZE - 1] = '\0';
    mp->free_head = nullptr;
    mp->free_tail = &mp->free_head;
    mp->pages = nullptr;

    qk_spin_lock(&pool_list_lock);
    if (qk_mempool_find_locked(mp->name)) {
        qk_spin_unlock(&pool_list_lock);
        POOL_LOG(QKDEBUG_ERROR, "Memory pool %s already exists; can't create\n", mp->name);
        qk_platform_free_page(mp);
        return nullptr;
    }
    if (qk_spin_lock_init(&mp->lock, QK_LOCK_RANK_HEAP) != 0) {
        qk_spin_unlock(&pool_list_lock);
        qk_platform_free_page(mp);
        return nullptr;
    }
    mp->next = pool_list;
    mp->prev = &pool_list;
    if (pool_list)
        pool_list->prev = &mp->next;
    pool_list = mp;
    qk_spin_unlock(&pool_list_lock);
    return mp;
}

// Cuts a page into objects and puts it on the pool; the lock is held. A page
// on which no object fits is given back.
static void qk_mempool_add_page(qk_mempool_t *mp, void *page)
{
    uint32_t header = qk_mempool_page_header_size();
    POOL_LOG(QKDEBUG_DEBUG, "Adding page header %p length %d\n", page, (int)header);
    uint32_t bytesleft = mp->pagesize - header;
    uint32_t objectsize = mp->objsize;
    if (QK_ASSERT(bytesleft > objectsize)) {
        qk_platform_free_page(page);
        return;
    }
    qk_mempool_page_t *pg = (qk_mempool_page_t *)page;
    uint8_t *obj = (uint8_t *)page + header;
    POOL_LOG(QKDEBUG_DEBUG, "Adding page %p, objectsize %d, bytesleft %d\n", (void *)obj,
             (int)objectsize, (int)bytesleft);
    pg->first = obj;
    // New objects start zeroed; a user that re-initialises only some fields
    // of an object it takes then never sees heap garbage in the others.
    memset(obj, 0, bytesleft);
    uint32_t count = 0;
    while (bytesleft > objectsize) {
        void **link = (void **)obj;
        *link = nullptr;
        qk_mempool_append(mp, obj, link);
        mp->avail_objects++;
        mp->total_objects++;
        count++;
        obj += objectsize;
        bytesleft -= objectsize;
    }
    pg->objects = count;
    pg->next = mp->pages;
    pg->prev = &mp->pages;
    if (mp->pages)
        mp->pages->prev = &pg->next;
    mp->pages = pg;
    mp->total_pages++;
}

void qk_mempool_alloc_add_one_page(qk_mempool_t *mp)
{
    if (QK_ASSERT(qk_spin_is_locked(&((mp)->lock))))
        return;
    if (mp->total_objects >= mp->max)
        return;
    POOL_LOG(QKDEBUG_DEBUG, "Attempting to allocate a page of size %d\n", (int)mp->pagesize);
    void *page = qk_platform_alloc_page();
    if (!page)
        return;
    POOL_LOG(QKDEBUG_DEBUG, "Allocated page %p\n", page);
    qk_mempool_add_page(mp, page);
}

// The next object in free order; *fresh tells whether it was never used.
static void *qk_mempool_take(qk_mempool_t *mp, bool *fresh)
{
    void *obj = mp->free_head;
    *fresh = false;
    if (!obj) {
        qk_mempool_fresh_t *fr = qk_mempool_fresh(mp);
        if (!fr->fresh)
            return nullptr;
        *fresh = true;
        return qk_mempool_cut_fresh(mp, fr);
    }
    mp->free_head = *(void **)obj;
    if (!mp->free_head)
        mp->free_tail = &mp->free_head;
    *(void **)obj = nullptr;  // the free list's link is no part of what the user gets
    mp->avail_objects--;
    return obj;
}

// The lock's takes are reported under the caller's name (qk_mempool_alloc
// or qk_mempool_alloc_zero), as when each took the lock itself.
static void *qk_mempool_alloc_fresh(qk_mempool_t *mp, bool *fresh, const char *caller)
{
    qk_spin_lock_at(&mp->lock, caller, __LINE__);
    void *obj = qk_mempool_take(mp, fresh);
    if (!obj) {
        qk_mempool_alloc_add_one_page(mp);
        obj = qk_mempool_take(mp, fresh);
    }
    qk_spin_unlock_at(&mp->lock, caller, __LINE__);
    return obj;
}

void *qk_mempool_alloc(qk_mempool_t *mp)
{
    bool fresh;
    return qk_mempool_alloc_fresh(mp, &fresh, __func__);
}

void *qk_mempool_alloc_zero(qk_mempool_t *mp, uint32_t size)
{
    bool fresh;
    void *obj = qk_mempool_alloc_fresh(mp, &fresh, __func__);
    if (obj && !fresh)
        memset(obj, 0, size);
    return obj;
}

uint32_t qk_mempool_alloc_batch(qk_mempool_t *mp, void **objects, uint32_t n)
{
    uint32_t got = 0;
    qk_spin_lock(&mp->lock);
    while (got < n) {
        // A walk down the free list, then one update of its head and count.
        void *obj = mp->free_head;
        void **out = objects + got;
        void **const end = objects + n;
#pragma GCC unroll 2
        while (obj && out != end) {
            void *next = *(void **)obj;
            *(void **)obj = nullptr;  // the free list's link is no part of what the user gets
            *out++ = obj;
            obj = next;
        }
        uint32_t took = (uint32_t)(out - (objects + got));
        got += took;
        mp->free_head = obj;
        if (!obj)
            mp->free_tail = &mp->free_head;
        mp->avail_objects -= took;
        if (got == n)
            break;
        qk_mempool_fresh_t *fr = qk_mempool_fresh(mp);
        if (fr->fresh) {
            while (got < n && fr->fresh)
                objects[got++] = qk_mempool_cut_fresh(mp, fr);
            continue;
        }
        uint32_t avail = mp->avail_objects;
        qk_mempool_alloc_add_one_page(mp);
        if (mp->avail_objects == avail)
            break;
    }
    qk_spin_unlock(&mp->lock);
    return got;
}

void qk_mempool_free_batch(qk_mempool_t *mp, void *const *objects, uint32_t n)
{
    if (n == 0)
        return;
    // The objects linked in order first, then appended as one chain.
    for (uint32_t i = 0; i + 1 < n; i++)
        *(void **)objects[i] = objects[i + 1];
    void **last = (void **)objects[n - 1];
    *last = nullptr;
    qk_spin_lock(&mp->lock);
    qk_mempool_append(mp, objects[0], last);
    mp->avail_objects += n;
    qk_spin_unlock(&mp->lock);
}

void qk_mempool_free_batch_first(qk_mempool_t *mp, void *const *objects, uint32_t n)
{
    if (n == 0)
        return;
    // Each object linked to the next, the one read last kept for the next
    // link (four to a turn).
    void *prev = objects[0];
#pragma GCC unroll 4
    for (uint32_t i = 1; i < n; i++) {
        void *obj = objects[i];
        *(void **)prev = obj;
        prev = obj;
    }
    void **last = (void **)objects[n - 1];
    qk_spin_lock(&mp->lock);
    *last = mp->free_head;
    if (!mp->free_head)
        mp->free_tail = last;
    mp->free_head = objects[0];
    mp->avail_objects += n;
    qk_spin_unlock(&mp->lock);
}

void qk_mempool_free(qk_mempool_t *mp, void *object)
{
    qk_spin_lock(&mp->lock);
    void **link = (void **)object;
    *link = nullptr;
    qk_mempool_append(mp, object, link);
    mp->avail_objects++;
    qk_spin_unlock(&mp->lock);
}

// The pages the growth loop below would add one at a time for n free
// objects; the lock is held.
static uint32_t qk_mempool_pages_for(const qk_mempool_t *mp, uint32_t per_page, uint32_t n)
{
    uint32_t pages = 0;
    uint64_t total = mp->total_objects, avail = mp->avail_objects;
    while (total < mp->max) {
        pages++;
        total += per_page;
        avail += per_page;
        if (avail >= n)
            break;
    }
    return pages;
}

// A large growth: the same pages and counts as the loop's, taken as one block
// of fresh pages that are cut as they are used. False when the growth is
// small, a block is still being cut, or the block can't be had.
static bool qk_mempool_add_block(qk_mempool_t *mp, uint32_t n)
{
    uint32_t header = qk_mempool_page_header_size();
    if (mp->pagesize != 4096 || mp->pagesize - header <= mp->objsize)
        return false;
    uint32_t per_page = (mp->pagesize - header - 1) / mp->objsize;
    qk_mempool_fresh_t *fr = qk_mempool_fresh(mp);
    qk_spin_lock(&mp->lock);
    bool free_slot = !fr->fresh && fr->nblocks < QK_MEMPOOL_MAX_BLOCKS;
    uint32_t pages = free_slot ? qk_mempool_pages_for(mp, per_page, n) : 0;
    qk_spin_unlock(&mp->lock);
    if (pages < QK_MEMPOOL_BLOCK_MIN_PAGES)
        return false;
    uint8_t *block = (uint8_t *)qk_platform_alloc_zero_pages_sleep(pages);
    if (!block)
        return false;
    qk_spin_lock(&mp->lock);
    if (fr->fresh || fr->nblocks >= QK_MEMPOOL_MAX_BLOCKS || qk_mempool_pages_for(mp, per_page, n) != pages) {
        qk_spin_unlock(&mp->lock);
        qk_platform_free_zero_pages(block, pages);
        return false;
    }
    fr->blocks[fr->nblocks].base = block;
    fr->blocks[fr->nblocks].pages = pages;
    fr->nblocks++;
    fr->page = block;
    fr->left = 0;
    fr->per_page = per_page;
    fr->fresh = pages * per_page;
    mp->total_pages += pages;
    mp->total_objects += pages * per_page;
    mp->avail_objects += pages * per_page;
    qk_spin_unlock(&mp->lock);
    return true;
}

int qk_mempool_alloc_add_pages(qk_mempool_t *mp, uint32_t n)
{
    qk_spin_lock(&mp->lock);
    if (n == 0)
        n = mp->lwm;
    bool enough = mp->avail_objects >= n;
    qk_spin_unlock(&mp->lock);
    if (enough)
        return 0;
    if (qk_mempool_add_block(mp, n))
        return 0;
    for (;;) {
        qk_spin_lock(&mp->lock);
        bool below = mp->total_objects < mp->max;
        qk_spin_unlock(&mp->lock);
        if (!below)
            break;
        void *page = qk_platform_alloc_page_sleep();
        if (!page) {
            POOL_LOG(QKDEBUG_WARNING, "alloc_add_pages() can't allocate any more pages!\n");
            break;
        }
        qk_spin_lock(&mp->lock);
        if (mp->total_objects >= mp->max) {
            qk_spin_unlock(&mp->lock);
            POOL_LOG(QKDEBUG_WARNING, "alloc_add_pages someone else allocated objects!\n");
            qk_platform_free_page(page);
            break;
        }
        uint32_t before = mp->total_objects;
        qk_mempool_add_page(mp, page);
        bool done = mp->avail_objects >= n || mp->total_objects == before;
        qk_spin_unlock(&mp->lock);
        if (done)
            break;
    }
    return 0;
}

int qk_mempool_prealloc(qk_mempool_t *mp, uint32_t n)
{
    POOL_LOG(QKDEBUG_DEBUG, "qk_mempool_prealloc(%p, %d)\n", (void *)mp, (int)n);
    return qk_mempool_alloc_add_pages(mp, n);
}

void *qk_mempool_alloc_wait(qk_mempool_t *mp)
{
    qk_spin_lock(&mp->lock);
    bool low = mp->avail_objects < mp->lwm;
    uint32_t step = mp->objs_per_page;
    qk_spin_unlock(&mp->lock);
    if (low)
        qk_mempool_alloc_add_pages(mp, step);
    return qk_mempool_alloc(mp);
}

int qk_mempool_set_max(qk_mempool_t *mp, uint32_t value)
{
    qk_spin_lock(&mp->lock);
    if (value < mp->min) {
        uint32_t min = mp->min;
        qk_spin_unlock(&mp->lock);
        POOL_LOG(QKDEBUG_WARNING, "qk_mempool_set_max(%d) min %d\n", (int)value, (int)min);
        return -1;
    }
    mp->max = value;
    qk_spin_unlock(&mp->lock);
    return 0;
}

int qk_mempool_set_min(qk_mempool_t *mp, uint32_t value)
{
    qk_spin_lock(&mp->lock);
    if (value > mp->max) {
        uint32_t max = mp->max;
        qk_spin_unlock(&mp->lock);
        POOL_LOG(QKDEBUG_WARNING, "qk_mempool_set_min(%d) max %d\n", (int)value, (int)max);
        return -1;
    }
    mp->min = value;
    qk_spin_unlock(&mp->lock);
    return 0;
}

int qk_mempool_set_lwm(qk_mempool_t *mp, uint32_t value)
{
    qk_spin_lock(&mp->lock);
    if (value > mp->max || value > mp->hwm) {
        uint32_t hwm = mp->hwm, max = mp->max;
        qk_spin_unlock(&mp->lock);
        POOL_LOG(QKDEBUG_WARNING, "qk_mempool_set_lwm(%d) hwm %d max %d\n", (int)value, (int)hwm,
                 (int)max);
        return -1;
    }
    mp->lwm = value;
    qk_spin_unlock(&mp->lock);
    return 0;
}

int qk_mempool_set_hwm(qk_mempool_t *mp, uint32_t value)
{
    qk_spin_lock(&mp->lock);
    if (value < mp->lwm || value > mp->max) {
        uint32_t lwm = mp->lwm, max = mp->max;
        qk_spin_unlock(&mp->lock);
        POOL_LOG(QKDEBUG_WARNING, "qk_mempool_set_hwm(%d) lwm %d max %d\n", (int)value, (int)lwm,
                 (int)max);
        return -1;
    }
    mp->hwm = value;
    qk_spin_unlock(&mp->lock);
    return 0;
}

int qk_mempool_register_notify(qk_mempool_t *mp, qk_mempool_notify_t notify, void *data)
{
    if (QK_ASSERT(notify != NULL))
        return -1;
    if (QK_ASSERT(mp->notify == NULL))
        return -1;
    mp->notify = notify;
    mp->notify_data = data;
    return 0;
}

int qk_mempool_unregister_notify(qk_mempool_t *mp, qk_mempool_notify_t notify, void *notify_data)
{
    int rc = 0;
    if (QK_ASSERT(mp->notify == notify))
        rc = -1;
    if (QK_ASSERT(mp->notify_data == notify_data))
        rc = -1;
    mp->notify = nullptr;
    mp->notify_data = nullptr;
    return rc;
}

int qk_mempool_maint(void)
{
    POOL_LOG(QKDEBUG_WARNING, "qk_mempool_maint not yet implemented\n");
    return 0;
}

int qk_mempool_destroy(qk_mempool_t *mp)
{
    qk_spin_lock(&pool_list_lock);
    if (mp->prev) {
        *mp->prev = mp->next;
        if (mp->next)
            mp->next->prev = mp->prev;
        mp->next = nullptr;
        mp->prev = nullptr;
    }
    qk_spin_unlock(&pool_list_lock);

    qk_spin_lock(&mp->lock);
    if (QK_ASSERT(mp->avail_objects == mp->total_objects)) {
        qk_print("Memory pool name %s\n", mp->name);
        qk_print("Memory pool %d has %d unfreed objects\n", (int)mp->total_objects,
                 (int)mp->avail_objects);
    }
    qk_mempool_fresh_t *fr = qk_mempool_fresh(mp);
    qk_mempool_page_t *pg = mp->pages;
    while (pg) {
        qk_mempool_page_t *next = pg->next;
        POOL_LOG(QKDEBUG_DEBUG, "Freeing page %p\n", (void *)pg);
        mp->total_pages--;
        mp->total_objects -= pg->objects;
        qk_platform_free_page(pg);
        pg = next;
    }
    mp->pages = nullptr;
    for (uint32_t i = 0; i < fr->nblocks; i++) {
        POOL_LOG(QKDEBUG_DEBUG, "Freeing page %p\n", (void *)fr->blocks[i].base);
        mp->total_pages -= fr->blocks[i].pages;
        mp->total_objects -= fr->blocks[i].pages * fr->per_page;
        qk_platform_free_zero_pages(fr->blocks[i].base, fr->blocks[i].pages);
    }
    memset(fr, 0, sizeof *fr);
    fr->late_tail = &fr->late_head;
    if (QK_ASSERT(mp->total_pages == 0))
        qk_print("Memory pool has unfreed pages %d\n", (int)mp->total_pages);
    if (QK_ASSERT(mp->total_objects == 0))
        qk_print("Memory pool has unfreed objects %d\n", (int)mp->total_objects);
    mp->avail_objects = 0;
    mp->free_head = nullptr;
    mp->free_tail = &mp->free_head;
    qk_spin_unlock(&mp->lock);
    qk_spin_lock_destroy(&mp->lock);
    qk_platform_free_page(mp);
    return 0;
}

qk_mempool_t *qk_mempool_find(const char *name)
{
    if (!name)
        return nullptr;
    qk_spin_lock(&pool_list_lock);
    qk_mempool_t *mp = qk_mempool_find_locked(name);
    qk_spin_unlock(&pool_list_lock);
    return mp;
}

qk_mempool_t *qk_mempool_find_next(qk_mempool_t *pool)
{
    qk_spin_lock(&pool_list_lock);
    qk_mempool_t *found = nullptr;
    if (!pool) {
        found = pool_list;
    } else {
        for (qk_mempool_t *mp = pool_list; mp; mp = mp->next)
            if (mp == pool) {
                found = mp->next;
                break;
            }
    }
    qk_spin_unlock(&pool_list_lock);
    return found;
}

int qk_mempool_list_pools(void)
{
    qk_spin_lock(&pool_list_lock);
    qk_print("      Pool Name  OSize  Pages    Min    Max    LWM    HWM  Total  Avail\n");
    // The counters are read without the pools' locks (locks of one rank are
    // never nested).
    for (qk_mempool_t *mp = pool_list; mp; mp = mp->next)
        qk_print("%15s %6d %6d %6d %6d %6d %6d %6d %6d\n", mp->name, (int)mp->objsize,
                 (int)mp->total_pages, (int)mp->min, (int)mp->max, (int)mp->lwm, (int)mp->hwm,
                 (int)mp->total_objects, (int)mp->avail_objects);
    qk_spin_unlock(&pool_list_lock);
    return 0;
}
