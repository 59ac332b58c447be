// The IP-SGT database: two int32 maps of IPv4 address -> {SGT, source}, one
// active for the frame path while the other is changed, and operations
// 1117 (apply an update), 1118 (count) and 1119 (copy out).
#include <cstring>
#include <initializer_list>

#include <hsw/qkdebug_level.h>

#include "qk_heap.h"
#include "qk_log.h"
#include "qk_mempool.h"
#include "qkdebug_flags.h"
#include "security/qk_ztg.h"
#include "security/qk_ztg_rbacl.h"

#define ZTG_LOG(level, ...) QK_LOG(qk_debug_print_qkztg, (level), __VA_ARGS__)

qk_int32hash_tbl_t *ipSgtMap1, *ipSgtMap2, *ipSgtMapActive;

namespace {

qk_mempool_t *ztg_ipsgt_mempool;
// Bindings held by each map: the pool's pages may hold a few objects more
// than its 50,000, which both maps share.
uint32_t ipsgt_held[2];

uint32_t &held_of(const qk_int32hash_tbl_t *map)
{
    return ipsgt_held[map == ipSgtMap2];
}

void empty_map(qk_int32hash_tbl_t *map)
{
    qk_int32hash_tbl_remove_entries(map);
    held_of(map) = 0;
}

enum : uint32_t { CONTENT_INCREMENTAL = 1, CONTENT_FULL = 2 };

// The map that is not active, or null when the pointers are inconsistent
// (missing maps log missing, the update's and the reads' texts differ).
qk_int32hash_tbl_t *standby_map(const char *fn, const char *missing = "[%s] null sgtMaps")
{
    if (!ipSgtMap1 || !ipSgtMap2) {
        ZTG_LOG(QKDEBUG_ERROR, missing, fn);
        return nullptr;
    }
    if (ipSgtMapActive == ipSgtMap1)
        return ipSgtMap2;
    if (ipSgtMapActive == ipSgtMap2)
        return ipSgtMap1;
    ZTG_LOG(QKDEBUG_ERROR, "[%s] ERROR in ipSgtMapActive table pointer.", fn);
    return nullptr;
}

// Applies n records to one map: 0, or 1 when a binding could not be added
// (the pool is full); the remaining records are still applied.
uint32_t qk_ipsgt_db_add_entries(qk_int32hash_tbl_t *map, const uint8_t *recs, uint32_t n)
{
    uint32_t rc = 0;
    for (uint32_t i = 0; i < n; i++) {
        qk_ztg_msg_ipv4sgt_rec rec;
        memcpy(&rec, recs + QK_ZTG_IPSGT_REC * i, sizeof rec);
        const uint32_t source = rec.source, opcode = rec.opcode, ip = rec.ip_addr;
        const uint16_t sgt = rec.sgt;
        if (qk_int32hash_tbl_remove(map, ip) == 0)
            held_of(map)--;
        if (opcode != 1)
            continue;
        qk_ztg_ipsgt_data d = {};
        d.sgt = sgt;
        d.source = source;
        if (ipsgt_held[0] + ipsgt_held[1] >= QK_ZTG_IPSGT_POOL_MAX || qk_int32hash_tbl_add(map, ip, &d) != 0) {
            ZTG_LOG(QKDEBUG_ERROR, "[%s] IPSGT PTRS pool full, ip = %x not added", __func__, ip);
            rc = 1;
            continue;
        }
        held_of(map)++;
        ZTG_LOG(QKDEBUG_DEBUG, "[%s] Adding new ip/sgt entry into hashtable, ip = %x, sgt = %u, source = %d",
                __func__, ip, (unsigned)sgt, (int)source);
    }
    return rc;
}

}  // namespace

uint32_t qk_ztg_ipsgt_hashtables_init(void)
{
    ztg_ipsgt_mempool = qk_int32hash_mempool_create("IPSGT PTRS", sizeof(qk_ztg_ipsgt_data));
    if (!qk_ztg_heap || !ztg_ipsgt_mempool) {
        ZTG_LOG(QKDEBUG_ERROR, "ZTG mempool allocation failed!");
        qk_ztg_ipsgt_maps_exit();
        return 2;
    }
    qk_mempool_set_max(ztg_ipsgt_mempool, QK_ZTG_IPSGT_POOL_MAX);
    qk_mempool_prealloc(ztg_ipsgt_mempool, QK_ZTG_IPSGT_POOL_PREALLOC);
    ipSgtMap1 = qk_int32hash_tbl_create(qk_ztg_heap, QK_ZTG_IPSGT_BUCKETS, nullptr, sizeof(qk_ztg_ipsgt_data),
                                        ztg_ipsgt_mempool);
    ipSgtMap2 = qk_int32hash_tbl_create(qk_ztg_heap, QK_ZTG_IPSGT_BUCKETS, nullptr, sizeof(qk_ztg_ipsgt_data),
                                        ztg_ipsgt_mempool);
    if (!ipSgtMap1 || !ipSgtMap2) {
        ZTG_LOG(QKDEBUG_ERROR, "[%s] the IP-SGT maps cannot be made", __func__);
        qk_ztg_ipsgt_maps_exit();
        return 1;
    }
    ipSgtMapActive = ipSgtMap1;
    ipsgt_held[0] = ipsgt_held[1] = 0;
    return 0;
}

void qk_ztg_ipsgt_maps_exit(void)
{
    ipSgtMapActive = nullptr;
    for (qk_int32hash_tbl_t **m : {&ipSgtMap1, &ipSgtMap2})
        if (*m) {
            qk_int32hash_tbl_remove_entries(*m);
            qk_int32hash_tbl_destroy(*m);
            *m = nullptr;
        }
    if (ztg_ipsgt_mempool)
        qk_mempool_destroy(ztg_ipsgt_mempool);
    ztg_ipsgt_mempool = nullptr;
}

uint32_t qk_update_ipsgt_db(uint32_t, void *buf, uint32_t *count)
{
    if (!buf || !count) {
        ZTG_LOG(QKDEBUG_ERROR, "[%s] receive null structure from DPA", __func__);
        return 1;
    }
    qk_int32hash_tbl_t *standby = standby_map(__func__, "[%s] null sgtMap");
    if (!standby)
        return 1;
    const uint8_t *b = static_cast<const uint8_t *>(buf);
    qk_ztg_ipsgt_update head;
    memcpy(&head, b, sizeof head);
    const uint32_t content = head.content;
    uint32_t n = head.count;
    if (content != CONTENT_INCREMENTAL && content != CONTENT_FULL) {
        ZTG_LOG(QKDEBUG_ERROR, "[%s] Invalid ipsgt content value.", __func__);
        return 1;
    }
    // Only the records the request holds.
    const uint32_t room = *count >= QK_ZTG_IPSGT_HEAD ? (*count - QK_ZTG_IPSGT_HEAD) / QK_ZTG_IPSGT_REC : 0;
    if (n > room)
        n = room;
    const uint8_t *recs = b + QK_ZTG_IPSGT_HEAD;
    qk_int32hash_tbl_t *before = ipSgtMapActive;
    uint32_t rc = 0;
    if (content == CONTENT_INCREMENTAL) {
        ZTG_LOG(QKDEBUG_DEBUG, "[%s] update standby/active table.", __func__);
        rc |= qk_ipsgt_db_add_entries(standby, recs, n);
    } else {
        empty_map(standby);
        rc |= qk_ipsgt_db_add_entries(standby, recs, n);
    }
    qk_write_lock(&qk_ztg_ipsgt_lock);
    ipSgtMapActive = standby;
    qk_write_unlock(&qk_ztg_ipsgt_lock);
    if (content == CONTENT_FULL)
        empty_map(before);
    rc |= qk_ipsgt_db_add_entries(before, recs, n);
    if (content == CONTENT_FULL)
        ZTG_LOG(QKDEBUG_DEBUG, "[%s] done refreshing the tables.", __func__);
    return rc;
}

uint32_t qk_get_num_ipsgts(uint32_t, void *buf)
{
    ZTG_LOG(QKDEBUG_DEBUG, "[%s] called to get ip/sgt number", __func__);
    qk_int32hash_tbl_t *standby = standby_map(__func__);
    if (!standby || !buf)
        return 1;
    uint32_t total = 0;
    for (uint32_t i = 0; i < standby->count; i++)
        total += qk_int32_list_count(&standby->buckets[i]);
    memcpy(buf, &total, 4);
    return 0;
}

uint32_t qk_ztg_get_ipsgt_pairs(uint32_t, void *buf, uint32_t *count)
{
    qk_int32hash_tbl_t *standby = standby_map(__func__);
    if (!standby)
        return 1;
    const uint32_t cap = buf && count ? *count / QK_ZTG_IPSGT_REC : 0;
    ZTG_LOG(QKDEBUG_DEBUG, "[%s] called to get ip/sgt pairs, num_ipsgt = %d", __func__, (int)cap);
    uint8_t *out = static_cast<uint8_t *>(buf);
    uint32_t used = 0;
    for (uint32_t i = 0; i < standby->count && used < cap; i++) {
        qk_int32_list_t *l = &standby->buckets[i];
        for (uint32_t key = qk_int32_list_find_next(l, 0); key != 0 && used < cap;
             key = qk_int32_list_find_next(l, key)) {
            qk_ztg_ipsgt_data d;
            if (qk_int32_list_get_data(l, key, &d) != 1)
                continue;
            qk_ztg_msg_ipv4sgt_rec rec = {};
            rec.source = d.source;
            rec.ip_addr = key;
            rec.sgt = d.sgt;
            memcpy(out + QK_ZTG_IPSGT_REC * used++, &rec, sizeof rec);
            ZTG_LOG(QKDEBUG_DEBUG, "[%s] DP to show command: ip_addr = %x, sgt = %d, source = %d", __func__, key,
                    (int)d.sgt, (int)d.source);
        }
    }
    return 0;
}

int qk_ztg_ipsgt_lookup(uint32_t ip, uint16_t *sgt)
{
    qk_read_lock(&qk_ztg_ipsgt_lock);
    qk_int32hash_tbl_t *m = ipSgtMapActive;
    qk_ztg_ipsgt_data d;
    // The bucket the map's own hash names (always below its count: a
    // remainder), read straight from its sorted list.
    int found = m && qk_int32_list_get_data(&m->buckets[m->hash(m, ip)], ip, &d) == 1;
    qk_read_unlock(&qk_ztg_ipsgt_lock);
    if (found)
        *sgt = d.sgt;
    return found;
}
