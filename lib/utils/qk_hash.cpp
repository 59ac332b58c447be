// Hash tables of keyed lists.
#include "qk_hash.h"

#include <cstring>

namespace {

template <typename Table, typename Hash, typename Create, typename Destroy>
Table *table_init(Table *t, qk_heap_t *heap, uint32_t count, Hash hash, Hash dflt, uint32_t data_size,
                  qk_mempool_t *pool, Create create, Destroy destroy)
{
    t->count = count;
    t->hash = hash ? hash : dflt;
    t->heap = heap;
    for (uint32_t i = 0; i < count; i++) {
        if (create(&t->buckets[i], data_size, pool) != 0) {
            while (i-- > 0)
                destroy(&t->buckets[i]);
            return nullptr;
        }
    }
    return t;
}

// Bucket of an index from the table's hash function; null when the function
// gives no bucket of this table.
template <typename Table>
auto *bucket(Table *t, int64_t index)
{
    return index >= 0 && index < t->count ? &t->buckets[index] : nullptr;
}

inline int fold(int c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

}  // namespace

qk_mempool_t *qk_int32hash_mempool_create(const char *name, uint32_t data_size)
{
    return qk_mempool_create(name, data_size + QK_HASH_ENTRY_OVERHEAD);
}

qk_mempool_t *qk_hash_mempool_create(const char *name, uint32_t data_size)
{
    return qk_mempool_create(name, data_size + QK_HASH_ENTRY_OVERHEAD);
}

// ---- int32 tables

uint32_t qk_int32_hash(const qk_int32hash_tbl_t *table, uint32_t key) { return key % table->count; }

qk_int32hash_tbl_t *qk_int32hash_tbl_create(qk_heap_t *heap, uint32_t count, qk_int32hash_fn_t hash,
                                            uint32_t data_size, qk_mempool_t *pool)
{
    size_t bytes = qk_int32hash_tbl_bytes(count);
    if (count == 0 || bytes > UINT32_MAX)
        return nullptr;
    auto *t = static_cast<qk_int32hash_tbl_t *>(
        qk_heap_alloc_internal(heap, static_cast<uint32_t>(bytes), "qk_int32hash_tbl_create", __LINE__));
    if (!t)
        return nullptr;
    if (!table_init(t, heap, count, hash, &qk_int32_hash, data_size, pool, qk_int32_hash_list_create_data,
                    qk_int32_hash_list_destroy)) {
        qk_heap_free(heap, t);
        return nullptr;
    }
    return t;
}

qk_int32hash_tbl_t *qk_int32hash_tbl_create_static(void *storage, uint32_t count, qk_int32hash_fn_t hash,
                                                   uint32_t data_size, qk_mempool_t *pool)
{
    if (!storage || count == 0)
        return nullptr;
    return table_init(static_cast<qk_int32hash_tbl_t *>(storage), nullptr, count, hash, &qk_int32_hash, data_size,
                      pool, qk_int32_hash_list_create_data, qk_int32_hash_list_destroy);
}

int qk_int32hash_tbl_add(qk_int32hash_tbl_t *table, uint32_t key, const void *data)
{
    if (!table)
        return -1;
    qk_int32_list_t *b = bucket(table, table->hash(table, key));
    return b ? qk_int32_list_add_data(b, key, data) : -1;
}

int qk_int32hash_tbl_remove(qk_int32hash_tbl_t *table, uint32_t key)
{
    if (!table)
        return -1;
    qk_int32_list_t *b = bucket(table, table->hash(table, key));
    return b ? qk_int32_list_remove(b, key) : -1;
}

int qk_int32hash_tbl_read(qk_int32hash_tbl_t *table, uint32_t key, void *dest)
{
    if (!table)
        return 1;
    qk_int32_list_t *b = bucket(table, table->hash(table, key));
    return b && qk_int32_list_get_data(b, key, dest) ? 0 : 1;
}

void qk_int32hash_tbl_remove_entries(qk_int32hash_tbl_t *table)
{
    if (!table)
        return;
    for (uint32_t i = 0; i < table->count; i++)
        qk_int32_list_remove_entries(&table->buckets[i]);
}

void qk_int32hash_tbl_destroy(qk_int32hash_tbl_t *table)
{
    if (!table)
        return;
    for (uint32_t i = 0; i < table->count; i++)
        qk_int32_hash_list_destroy(&table->buckets[i]);
    if (table->heap)
        qk_heap_free(table->heap, table);
}

// ---- string tables

// Words of 4 bytes (little-endian) while they fit, then the remaining bytes
// as signed values; the key's letters are folded to lower case first, so that
// keys equal but for case land in one bucket (the lists match them ignoring
// case).
int32_t qk_hash(const qk_hash_tbl_t *table, const char *s, uint32_t n)
{
    if (!table || !s || n == 0)
        return -1;
    uint32_t sum = 0, i = 0;
    for (; n - i >= 4; i += 4)
        sum += uint32_t(uint8_t(fold(s[i]))) | uint32_t(uint8_t(fold(s[i + 1]))) << 8 |
               uint32_t(uint8_t(fold(s[i + 2]))) << 16 | uint32_t(uint8_t(fold(s[i + 3]))) << 24;
    for (; i < n; i++)
        sum += static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(fold(s[i]))));
    return static_cast<int32_t>(sum % table->count);
}

qk_hash_tbl_t *qk_hash_tbl_create(qk_heap_t *heap, uint32_t count, qk_hash_fn_t hash, uint32_t data_size,
                                  qk_mempool_t *pool)
{
    size_t bytes = qk_hash_tbl_bytes(count);
    if (count == 0 || bytes > UINT32_MAX)
        return nullptr;
    auto *t = static_cast<qk_hash_tbl_t *>(
        qk_heap_alloc_internal(heap, static_cast<uint32_t>(bytes), "qk_hash_tbl_create", __LINE__));
    if (!t)
        return nullptr;
    if (!table_init(t, heap, count, hash, &qk_hash, data_size, pool, qk_char_list_create_data,
                    qk_char_list_destroy)) {
        qk_heap_free(heap, t);
        return nullptr;
    }
    return t;
}

qk_hash_tbl_t *qk_hash_tbl_create_static(void *storage, uint32_t count, qk_hash_fn_t hash, uint32_t data_size,
                                         qk_mempool_t *pool)
{
    if (!storage || count == 0)
        return nullptr;
    return table_init(static_cast<qk_hash_tbl_t *>(storage), nullptr, count, hash, &qk_hash, data_size, pool,
                      qk_char_list_create_data, qk_char_list_destroy);
}

int qk_hash_tbl_add(qk_hash_tbl_t *table, const char *key, uint32_t len, const void *data)
{
    if (!table || !key || len == 0)
        return -1;
    qk_char_list_t *b = bucket(table, table->hash(table, key, len));
    return b ? qk_char_list_add_data(b, key, data) : -1;
}

int qk_hash_tbl_remove(qk_hash_tbl_t *table, const char *key, uint32_t len)
{
    if (!table || !key || len == 0)
        return -1;
    qk_char_list_t *b = bucket(table, table->hash(table, key, len));
    return b ? qk_char_list_remove(b, key) : -1;
}

int qk_hash_tbl_read(qk_hash_tbl_t *table, const char *key, uint32_t len, void *dest)
{
    if (!table || !key || len == 0)
        return 1;
    qk_char_list_t *b = bucket(table, table->hash(table, key, len));
    return b && qk_char_list_get_data(b, key, dest) ? 0 : 1;
}

void qk_hash_tbl_remove_entries(qk_hash_tbl_t *table)
{
    if (!table)
        return;
    for (uint32_t i = 0; i < table->count; i++)
        qk_char_list_remove_entries(&table->buckets[i]);
}

void qk_hash_tbl_destroy(qk_hash_tbl_t *table)
{
    if (!table)
        return;
    for (uint32_t i = 0; i < table->count; i++)
        qk_char_list_destroy(&table->buckets[i]);
    if (table->heap)
        qk_heap_free(table->heap, table);
}
