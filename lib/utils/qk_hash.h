// Hash tables: a fixed array of keyed-list buckets. The int32 table's buckets
// are int32 lists, the string table's string lists (qk_list.h). Bucket count,
// hash function, data bytes per entry and entry pool are fixed at creation; a
// table never grows. Each bucket has its own lock; the header is read-only
// after creation.
#pragma once
#include <cstddef>
#include <cstdint>

#include "qk_heap.h"
#include "qk_list.h"

struct qk_int32hash_tbl_t;
struct qk_hash_tbl_t;

// Bucket index of a key.
typedef uint32_t (*qk_int32hash_fn_t)(const qk_int32hash_tbl_t *table, uint32_t key);
// Bucket index of a key string of the given length, -1 for none.
typedef int32_t (*qk_hash_fn_t)(const qk_hash_tbl_t *table, const char *key, uint32_t len);

struct qk_int32hash_tbl_t {
    uint32_t count;  // buckets
    qk_int32hash_fn_t hash;
    qk_heap_t *heap;  // null for a table in caller storage
    qk_int32_list_t buckets[];
};
static_assert(sizeof(qk_int32hash_tbl_t) == 24);

struct qk_hash_tbl_t {
    uint32_t count;
    qk_hash_fn_t hash;
    qk_heap_t *heap;
    qk_char_list_t buckets[];
};
static_assert(sizeof(qk_hash_tbl_t) == 24);

// Bytes of a table of n buckets (header and buckets in one block).
inline constexpr size_t qk_int32hash_tbl_bytes(uint32_t n) { return sizeof(qk_int32hash_tbl_t) + size_t(n) * sizeof(qk_int32_list_t); }
inline constexpr size_t qk_hash_tbl_bytes(uint32_t n) { return sizeof(qk_hash_tbl_t) + size_t(n) * sizeof(qk_char_list_t); }
static_assert(qk_int32hash_tbl_bytes(1) == 24 + 40);

// Entry pools: objects of data bytes + 24 (the entry header).
inline constexpr uint32_t QK_HASH_ENTRY_OVERHEAD = 24;
qk_mempool_t *qk_int32hash_mempool_create(const char *name, uint32_t data_size);
qk_mempool_t *qk_hash_mempool_create(const char *name, uint32_t data_size);

// ---- int32 tables

uint32_t qk_int32_hash(const qk_int32hash_tbl_t *table, uint32_t key);
// Null when the heap refuses the block (or for 0 buckets). Hash null: qk_int32_hash;
// pool null: the shared "int32" pool (entries without data).
qk_int32hash_tbl_t *qk_int32hash_tbl_create(qk_heap_t *heap, uint32_t count, qk_int32hash_fn_t hash,
                                            uint32_t data_size, qk_mempool_t *pool);
// In storage of qk_int32hash_tbl_bytes(count) bytes.
qk_int32hash_tbl_t *qk_int32hash_tbl_create_static(void *storage, uint32_t count, qk_int32hash_fn_t hash,
                                                   uint32_t data_size, qk_mempool_t *pool);
int qk_int32hash_tbl_add(qk_int32hash_tbl_t *table, uint32_t key, const void *data);
int qk_int32hash_tbl_remove(qk_int32hash_tbl_t *table, uint32_t key);
// 0 and the data copied when the key is present, 1 otherwise.
int qk_int32hash_tbl_read(qk_int32hash_tbl_t *table, uint32_t key, void *dest);
void qk_int32hash_tbl_remove_entries(qk_int32hash_tbl_t *table);
void qk_int32hash_tbl_destroy(qk_int32hash_tbl_t *table);

// ---- string tables

int32_t qk_hash(const qk_hash_tbl_t *table, const char *key, uint32_t len);
qk_hash_tbl_t *qk_hash_tbl_create(qk_heap_t *heap, uint32_t count, qk_hash_fn_t hash, uint32_t data_size,
                                  qk_mempool_t *pool);
qk_hash_tbl_t *qk_hash_tbl_create_static(void *storage, uint32_t count, qk_hash_fn_t hash, uint32_t data_size,
                                         qk_mempool_t *pool);
int qk_hash_tbl_add(qk_hash_tbl_t *table, const char *key, uint32_t len, const void *data);
int qk_hash_tbl_remove(qk_hash_tbl_t *table, const char *key, uint32_t len);
int qk_hash_tbl_read(qk_hash_tbl_t *table, const char *key, uint32_t len, void *dest);
void qk_hash_tbl_remove_entries(qk_hash_tbl_t *table);
void qk_hash_tbl_destroy(qk_hash_tbl_t *table);
