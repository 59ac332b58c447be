// Memory pools: fixed-size objects cut from whole pages, taken one page at a
// time and kept until the pool is destroyed. Free objects are reused first in,
// first out. A large growth (a preallocation) takes its pages as one block of
// fresh zero pages and cuts them when they are first used, so the pages of an
// idle pool are never written; the counts are those of pages cut at once.
// Every pool has its own lock (real mutual exclusion in both builds);
// qk_mempool_alloc and qk_mempool_free take it themselves.
#pragma once
#include <cstdint>

#include "qk_lock.h"

inline constexpr uint32_t QK_MEMPOOL_NAME_SIZE = 16;
inline constexpr uint32_t QK_MEMPOOL_DEFAULT_MAX = 3072;
inline constexpr uint32_t QK_MEMPOOL_DEFAULT_LWM = 8;

struct qk_mempool_t;
typedef void (*qk_mempool_notify_t)(qk_mempool_t *pool, void *data);

// The header at the start of every object page.
struct qk_mempool_page_t {
    qk_mempool_page_t *next;
    qk_mempool_page_t **prev;
    uint32_t objects;  // objects cut from this page
    void *first;       // address of the first object
};
static_assert(sizeof(qk_mempool_page_t) == 32);

// The pool record, at the start of a page of its own.
struct qk_mempool_t {
    qk_mempool_t *next;
    qk_mempool_t **prev;     // previous element's next field, or the list head
    uint32_t objsize;        // adjusted object size
    uint32_t pagesize;
    uint32_t objs_per_page;  // pagesize / objsize
    uint32_t total_pages;
    uint32_t min;
    uint32_t max;            // maximum total objects (consulted when a page is added)
    uint32_t total_objects;
    uint32_t avail_objects;
    uint32_t lwm;
    uint32_t hwm;
    char name[QK_MEMPOOL_NAME_SIZE];
    qk_mempool_notify_t notify;  // stored only
    void *notify_data;
    qk_spinlock_t lock;
    void *free_head;         // singly linked through each free object's first word
    void **free_tail;        // last next field (&free_head when empty)
    qk_mempool_page_t *pages;
};
static_assert(sizeof(qk_mempool_t) == 136);

// Object size after adjustment: below 8 -> 16, else rounded up to 16.
uint32_t qk_mempool_adjust_object_size(uint32_t size);

int qk_mempool_init(void);
int qk_mempool_exit(int force);

qk_mempool_t *qk_mempool_create(const char *name, uint32_t object_size);
int qk_mempool_destroy(qk_mempool_t *pool);

void *qk_mempool_alloc(qk_mempool_t *pool);
void qk_mempool_free(qk_mempool_t *pool, void *object);
// Up to n objects under one take of the lock (adding pages as alloc does):
// the number taken, into objects[0..).
uint32_t qk_mempool_alloc_batch(qk_mempool_t *pool, void **objects, uint32_t n);
// Returns n objects under one take of the lock, in the order given.
void qk_mempool_free_batch(qk_mempool_t *pool, void *const *objects, uint32_t n);
// The same, but at the head of the free list: the objects are taken again
// first, in the order given, ahead of those freed before them (for a user
// whose objects are still in the processor's caches when it returns them).
void qk_mempool_free_batch_first(qk_mempool_t *pool, void *const *objects, uint32_t n);
void *qk_mempool_alloc_wait(qk_mempool_t *pool);
// qk_mempool_alloc with the object's first size bytes zero; an object that
// has never been used is known zero and is not written.
void *qk_mempool_alloc_zero(qk_mempool_t *pool, uint32_t size);

// With the pool's lock held: adds one page when the pool is below max.
void qk_mempool_alloc_add_one_page(qk_mempool_t *pool);
// Grows the pool until n objects are free (0: lwm) or max is reached. 0.
int qk_mempool_alloc_add_pages(qk_mempool_t *pool, uint32_t n);
int qk_mempool_prealloc(qk_mempool_t *pool, uint32_t n);

int qk_mempool_set_max(qk_mempool_t *pool, uint32_t value);
int qk_mempool_set_min(qk_mempool_t *pool, uint32_t value);
int qk_mempool_set_lwm(qk_mempool_t *pool, uint32_t value);
int qk_mempool_set_hwm(qk_mempool_t *pool, uint32_t value);

int qk_mempool_register_notify(qk_mempool_t *pool, qk_mempool_notify_t notify, void *data);
int qk_mempool_unregister_notify(qk_mempool_t *pool, qk_mempool_notify_t notify, void *data);
int qk_mempool_maint(void);

qk_mempool_t *qk_mempool_find(const char *name);
qk_mempool_t *qk_mempool_find_next(qk_mempool_t *pool);
int qk_mempool_list_pools(void);
