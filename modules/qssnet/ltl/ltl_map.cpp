// The local-target index map: global LTLs of the supervisor to this host's
// local LTLs (a hash table of bindings, and the fixed rule for global LTLs
// that name a bridge domain). The ports' side is the port table's
// (porttable/qk_port_gltl.cpp).
//
// Bindings are written from the agent's call path; translations run on the
// frame path. The table's buckets lock themselves for each operation.
#include <cstring>

#include <hsw/qk_dpa_indirect.h>

#include "ltl/qk_pixmtable.h"
#include "qk_hash.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "qk_byteorder.h"
#include "ltl/qk_ltl_log.h"

uint32_t pixm_flood_base;
uint32_t pixm_dyn_pool_base;
qk_int32hash_tbl_t *pixm_ltl_table;

namespace {

constexpr uint32_t PIXM_BUCKETS = 1024;
constexpr uint32_t PIXM_DUMP_PAIRS = 50;
constexpr uint32_t PIXM_FLOOD_SPAN = 9300;

alignas(8) uint8_t pixm_ltl_storage[qk_int32hash_tbl_bytes(PIXM_BUCKETS)];
qk_mempool_t *pixm_uni_pool;

uint32_t pixm_hash(const qk_int32hash_tbl_t *table, uint32_t key)
{
    return key % table->count;
}

uint32_t table_lookup(uint32_t gltl)
{
    qk_int32hash_tbl_t *t = __atomic_load_n(&pixm_ltl_table, __ATOMIC_ACQUIRE);
    uint32_t lltl = 0;
    if (!t || qk_int32hash_tbl_read(t, gltl, &lltl) != 0)
        return 0;
    return lltl;
}

}  // namespace

uint32_t qk_pixm_ltl_map_init(void)
{
    if (pixm_ltl_table)
        return 0;
    pixm_uni_pool = qk_int32hash_mempool_create("PIXM_UNI", 4);
    if (!pixm_uni_pool) {
        PIXM_LOG(QKDEBUG_ERROR, "%s: pool PIXM_UNI not created", __func__);
        return 1;
    }
    qk_int32hash_tbl_t *t =
        qk_int32hash_tbl_create_static(pixm_ltl_storage, PIXM_BUCKETS, pixm_hash, 4, pixm_uni_pool);
    if (!t) {
        qk_mempool_destroy(pixm_uni_pool);
        pixm_uni_pool = nullptr;
        return 1;
    }
    pixm_flood_base = 0;
    pixm_dyn_pool_base = 0;
    __atomic_store_n(&pixm_ltl_table, t, __ATOMIC_RELEASE);
    return 0;
}

void qk_pixm_ltl_map_exit(void)
{
    qk_int32hash_tbl_t *t = __atomic_exchange_n(&pixm_ltl_table, nullptr, __ATOMIC_ACQ_REL);
    if (!t)
        return;
    qk_int32hash_tbl_destroy(t);
    qk_mempool_destroy(pixm_uni_pool);
    pixm_uni_pool = nullptr;
}

void qk_pixm_ltl_map_add(uint32_t gltl, uint32_t lltl)
{
    if (qk_int32hash_tbl_t *t = __atomic_load_n(&pixm_ltl_table, __ATOMIC_ACQUIRE))
        qk_int32hash_tbl_add(t, gltl, &lltl);
}

void qk_pixm_ltl_map_remove(uint32_t gltl)
{
    if (qk_int32hash_tbl_t *t = __atomic_load_n(&pixm_ltl_table, __ATOMIC_ACQUIRE))
        qk_int32hash_tbl_remove(t, gltl);
}

// ---- Translations ----

uint32_t qk_gltl_to_lltl(uint32_t gltl)
{
    if (gltl >> 24)
        return table_lookup(gltl);
    return (gltl & 0xffff) + QK_MD_FIRST_LTL;
}

uint32_t qk_gltl_to_lltl_upgrade_AV(uint32_t gltl)
{
    uint32_t base = __atomic_load_n(&pixm_flood_base, __ATOMIC_RELAXED);
    if (gltl >= base && gltl - base < PIXM_FLOOD_SPAN)
        return gltl - base + QK_MD_FIRST_LTL;
    return table_lookup(gltl);
}

// ---- Operations ----

uint32_t qk_pixm_gltl_get_lltl(uint32_t gltl, void *buf)
{
    qk_put_host32(buf, qk_gltl_to_lltl(gltl));
    return QK_DPA_STATUS_OK;
}

uint32_t qk_pixm_clear_tables(uint32_t, void *)
{
    if (qk_int32hash_tbl_t *t = __atomic_load_n(&pixm_ltl_table, __ATOMIC_ACQUIRE))
        qk_int32hash_tbl_remove_entries(t);
    return QK_DPA_STATUS_OK;
}

uint32_t qk_pixm_gltl_set_flood_base(uint32_t, void *buf)
{
    uint32_t v = qk_get_host32(buf);
    __atomic_store_n(&pixm_flood_base, v, __ATOMIC_RELAXED);
    PIXM_LOG(QKDEBUG_DEBUG, "qk_pixm_gltl_set_flood_base set to %d", v);
    return QK_DPA_STATUS_OK;
}

uint32_t qk_pixm_gltl_set_dyn_pool_base(uint32_t, void *buf)
{
    uint32_t v = qk_get_host32(buf);
    __atomic_store_n(&pixm_dyn_pool_base, v, __ATOMIC_RELAXED);
    PIXM_LOG(QKDEBUG_DEBUG, "qk_pixm_gltl_set_dyn_pool_base set to %d", v);
    return QK_DPA_STATUS_OK;
}

uint32_t qk_pixm_gltl_get_lltl_av(uint32_t gltl, void *buf)
{
    qk_put_host32(buf, qk_gltl_to_lltl_upgrade_AV(gltl));
    return QK_DPA_STATUS_OK;
}

// One page of bindings: [0] count, [1] resume key, then up to 50 pairs. The
// page is 408 bytes; a shorter buffer is refused.
uint32_t qk_show_pixm_hash_table(uint32_t, void *buf, uint32_t *count)
{
    if (!buf || !count || *count < QK_PIXM_DUMP_PAGE_SIZE)
        return QK_DPA_STATUS_INVALID;
    auto *w = static_cast<uint8_t *>(buf);
    uint32_t resume = qk_get_host32(w + 4);
    memset(w, 0, *count);
    qk_int32hash_tbl_t *t = __atomic_load_n(&pixm_ltl_table, __ATOMIC_ACQUIRE);
    if (!t)
        return QK_DPA_STATUS_OK;
    uint32_t bucket = resume ? pixm_hash(t, resume) : 0;
    uint32_t after = resume;  // keys of the first bucket must be above it
    uint32_t n = 0;
    for (; bucket < t->count; bucket++, after = 0) {
        qk_int32_list_t *l = &t->buckets[bucket];
        for (uint32_t key = qk_int32_list_find_next(l, after); key != 0; key = qk_int32_list_find_next(l, key)) {
            uint32_t lltl = 0;
            if (qk_int32_list_get_data(l, key, &lltl) != 1)
                continue;
            qk_put_host32(w + 8 + n * 8, key);
            qk_put_host32(w + 12 + n * 8, lltl);
            if (++n == PIXM_DUMP_PAIRS) {
                qk_put_host32(w, n);
                qk_put_host32(w + 4, key);
                return QK_DPA_STATUS_OK;
            }
        }
    }
    qk_put_host32(w, n);
    qk_put_host32(w + 4, 0);
    return QK_DPA_STATUS_OK;
}
