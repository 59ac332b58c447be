// Keyed lists: the int32 list (doubly linked, ascending unsigned 32-bit keys)
// and the string list (case-insensitive string keys in insertion order). Each
// entry carries the list's fixed number of data bytes; entries come from a
// memory pool; the list remembers a cursor for iteration.
//
// Every operation holds the list's lock: a host spin lock of rank 10 in the
// data path, the list's own lock word in the user world (a spin lock that
// yields the processor while it waits). Callers that read or write an entry's
// data in place through the cursor after an iteration step own the list for
// that time (the data follows the entry's key field).
#pragma once
#include <cstddef>
#include <cstdint>

#include "qk_mempool.h"
#include "qk_platform.h"

struct qk_int32_list_entry_t {
    qk_int32_list_entry_t *next;
    qk_int32_list_entry_t **prev;  // the previous entry's next field, or the list's first
    uint32_t key;
    uint8_t data[];                // the list's data_size bytes
};
inline constexpr uint32_t QK_INT32_LIST_ENTRY_SIZE = 20;  // data starts here
static_assert(offsetof(qk_int32_list_entry_t, data) == QK_INT32_LIST_ENTRY_SIZE);

struct qk_char_list_entry_t {
    qk_char_list_entry_t *next;
    qk_char_list_entry_t **prev;
    char *key;                     // private copy on the "infra" heap
    uint8_t data[];
};
inline constexpr uint32_t QK_CHAR_LIST_ENTRY_SIZE = 24;
static_assert(offsetof(qk_char_list_entry_t, data) == QK_CHAR_LIST_ENTRY_SIZE);

// The lock of a list: the host spin lock in the data path; in the user world a
// word inside the list, 1 while taken (no allocation, no extra cache line per
// operation).
union qk_list_lock_t {
    qk_platform_lock_t host;
    uint32_t word;
};
static_assert(sizeof(qk_list_lock_t) == 8);

struct qk_int32_list_t {
    qk_int32_list_entry_t *first;   // smallest key
    qk_int32_list_entry_t *cursor;  // entry last found by an iteration step, or null
    qk_list_lock_t lock;
    uint32_t count;
    uint32_t data_size;
    qk_mempool_t *pool;
};
static_assert(sizeof(qk_int32_list_t) == 40);

struct qk_char_list_t {
    qk_char_list_entry_t *first;
    qk_char_list_entry_t *cursor;
    qk_list_lock_t lock;
    uint32_t count;
    uint32_t data_size;
    qk_mempool_t *pool;
};
static_assert(sizeof(qk_char_list_t) == 40);

// The shared pools of entries without data.
inline constexpr uint32_t QK_LIST_SHARED_POOL_MAX = 1000000;
extern qk_mempool_t *qk_int32_pool;
extern qk_mempool_t *qk_char_pool;

// ---- int32 lists

int qk_int32_list_init(void);
int qk_int32_list_exit(void);

// Initialises an empty list (pool null: the shared "int32" pool): 0, or -1
// when the lock cannot be made or the pool's objects cannot hold an entry.
int qk_int32_list_create_data(qk_int32_list_t *list, uint32_t data_size, qk_mempool_t *pool);
int qk_int32_hash_list_create_data(qk_int32_list_t *list, uint32_t data_size, qk_mempool_t *pool);
uint32_t qk_int32_list_count(const qk_int32_list_t *list);
// Adds the key, or updates the data of an existing key: 0, or -1.
int qk_int32_list_add_data(qk_int32_list_t *list, uint32_t key, const void *data);
int qk_int32_list_add(qk_int32_list_t *list, uint32_t key);
int qk_int32_list_remove(qk_int32_list_t *list, uint32_t key);
// The smallest key above the given one (it becomes the cursor), or 0: an
// iteration starts at 0 and ends at 0, so key 0 is never visited.
uint32_t qk_int32_list_find_next(qk_int32_list_t *list, uint32_t key);
// The iteration step: the cursor's successor when the cursor holds key.
uint32_t qk_int32_list_next(qk_int32_list_t *list, uint32_t key);
// The walk's first steps under one lock: up to max keys above the given one,
// in order, into keys; their number. The cursor is left where the walk of
// those steps leaves it (at the last key copied, or past the end when the
// list had no more).
uint32_t qk_int32_list_keys(qk_int32_list_t *list, uint32_t key, uint32_t *keys, uint32_t max);
int qk_int32_list_find(qk_int32_list_t *list, uint32_t key);
int qk_int32_list_get_data(qk_int32_list_t *list, uint32_t key, void *dest);
// Replaces the data of a key that is present: 1, or 0 (nothing added) when it
// is absent.
int qk_int32_list_set_data(qk_int32_list_t *list, uint32_t key, const void *data);
void qk_int32_list_remove_entries(qk_int32_list_t *list);
void qk_int32_list_destroy(qk_int32_list_t *list);
void qk_int32_hash_list_destroy(qk_int32_list_t *list);

// ---- string lists (keys match in full, ignoring case)

int qk_char_list_init(void);
int qk_char_list_exit(void);

int qk_char_list_create_data(qk_char_list_t *list, uint32_t data_size, qk_mempool_t *pool);
uint32_t qk_char_list_count(const qk_char_list_t *list);
int qk_char_list_add_data(qk_char_list_t *list, const char *key, const void *data);
int qk_char_list_add(qk_char_list_t *list, const char *key);
int qk_char_list_remove(qk_char_list_t *list, const char *key);
// Null key: the first key. Otherwise the key after the matching entry (it
// becomes the cursor), or null.
const char *qk_char_list_find_next(qk_char_list_t *list, const char *key);
int qk_char_list_get_data(qk_char_list_t *list, const char *key, void *dest);
void qk_char_list_remove_entries(qk_char_list_t *list);
void qk_char_list_destroy(qk_char_list_t *list);
