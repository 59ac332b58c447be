// The profile, interface and network configuration tables: creation and
// destruction, entry defaults, lookups and entry release.
#include <cstdio>
#include <cstring>

#include "qk_binheap.h"
#include "config/qk_cfg_store.h"
#include "config/qk_cfg_log.h"
#include "qk_list.h"
#include "qk_mempool.h"

// Keeps three hash tables whose slots hold pointers to configuration entries on the data-path
// heap. Init builds the profile, interface and network tables in that order and registers the
// operations last; exit unregisters the operations first, then takes each table down by freeing
// its entries, the table and its pool. Destroying a table does not release the entries with their
// bitmaps, so the free functions must run before it. Lookups return the stored entry itself, not a
// copy, so a pointer is good until that entry is removed.
qk_int32hash_tbl_t *qk_prof_config_table;
qk_int32hash_tbl_t *qk_intf_config_table;
qk_hash_tbl_t *qk_nw_config_table;

namespace {

constexpr uint32_t QK_CFG_TABLE_BUCKETS = 128;
// A slot holds just the entry's pointer, which is why the lookups read into the address of a
// pointer.
constexpr uint32_t QK_CFG_TABLE_DATA = sizeof(void *);

qk_mempool_t *qk_prof_config_pool;
qk_mempool_t *qk_intf_config_pool;
qk_mempool_t *qk_nw_config_pool;

// The sets an entry owns are null when it has none, so null is skipped here.
void qk_cfg_heap_free(void *p)
{
    if (p)
        qk_heap_free(qk_datapath_heap, p);
}

// A profile or interface entry with the sets it owns.
void qk_cfg_free_entry(qk_intf_cfg_t *entry)
{
    // The owned buffers go first, because their pointers are lost with the entry.
    qk_cfg_heap_free(entry->vals.allowed_vlans);
    qk_cfg_heap_free(entry->vals.pvlan_bitmap);
    qk_cfg_heap_free(entry->vals.pvlan_trunk_allowed_vlans);
    qk_cfg_heap_free(entry->vals.pvlan_promis_trunk_table);
    qk_heap_free(qk_datapath_heap, entry);
}

// Removes every key of an int32 table (key 0 too) and hands each entry to
// release; with a key text each key is logged under fn first.
void qk_cfg_free_int32_entries(qk_int32hash_tbl_t *table, void (*release)(qk_intf_cfg_t *), const char *fn = nullptr,
                               const char *key_text = nullptr)
{
    // The table is null when init failed before creating it; exit still comes through here.
    if (!table)
        return;
    auto drop = [&](qk_int32_list_t *list, uint32_t key) {
        qk_intf_cfg_t *entry = nullptr;
        // Key 0 is tried in every bucket whether stored or not, so a miss is normal and ends
        // quietly.
        if (!qk_int32_list_get_data(list, key, &entry))
            return;
        if (key_text)
            QK_CFG_DBG("%s: %s %d \n", fn, key_text, key);
        // Unlinked before the release, so that a lookup cannot return an entry that is already
        // freed.
        qk_int32_list_remove(list, key);
        release(entry);
    };
    for (uint32_t b = 0; b < table->count; b++) {
        qk_int32_list_t *list = &table->buckets[b];
        // find_next returns 0 for the end of the list, so it cannot report a stored key 0, which
        // is dropped separately. With keys 0, 5 and 9 in a bucket, 0 goes first, then the walk
        // yields 5 and 9 and ends on 0.
        drop(list, 0);
        for (uint32_t key = qk_int32_list_find_next(list, 0); key != 0; key = qk_int32_list_find_next(list, key))
            drop(list, key);
    }
}

// Removes and frees every network entry, each GUID logged under fn.
void qk_cfg_free_nw_entries(const char *fn, const char *text)
{
    QK_CFG_DBG("%s:\n", fn);
    if (!qk_nw_config_table)
        return;
    for (uint32_t b = 0; b < qk_nw_config_table->count; b++) {
        qk_char_list_t *list = &qk_nw_config_table->buckets[b];
        // Starts again from the head each time, since the key just visited is gone from the list.
        // The loop ends because each pass removes one key.
        for (const char *k = qk_char_list_find_next(list, nullptr); k; k = qk_char_list_find_next(list, nullptr)) {
            // The key text belongs to the list, so a copy is taken that stays valid through the
            // removal.
            char guid[QK_CFG_NW_GUID_SIZE];
            snprintf(guid, sizeof guid, "%s", k);
            // The text is the format itself and must take two strings, the function name and the
            // GUID.
            QK_CFG_DBG(text, fn, guid);
            qk_nw_cfg_t *entry = nullptr;
            qk_char_list_get_data(list, guid, &entry);
            qk_char_list_remove(list, guid);
            if (entry)
                qk_free_nw_entry(entry);
        }
    }
}

// Creates an int32 table and its entry pool; false, logged under fn, when
// either fails.
bool qk_cfg_int32_table_create(const char *fn, const char *pool_name, const char *pool_what, const char *table_what,
                               qk_mempool_t **pool, qk_int32hash_tbl_t **table)
{
    *pool = qk_int32hash_mempool_create(pool_name, QK_CFG_TABLE_DATA);
    if (!*pool) {
        QK_CFG_ERR("%s: Allocating mempool for %s failed\n", fn, pool_what);
        return false;
    }
    *table = qk_int32hash_tbl_create(qk_datapath_heap, QK_CFG_TABLE_BUCKETS, nullptr, QK_CFG_TABLE_DATA, *pool);
    // The pool stays in *pool on this path, where qk_port_orch_exit finds and destroys it.
    if (!*table) {
        QK_CFG_ERR("%s: %s hash table create failed\n", fn, table_what);
        return false;
    }
    return true;
}

void qk_cfg_int32_table_destroy(qk_int32hash_tbl_t **table, qk_mempool_t **pool)
{
    // The table goes before the pool that its elements come from. Both pointers end up null, so a
    // second call does nothing.
    if (*table)
        qk_int32hash_tbl_destroy(*table);
    *table = nullptr;
    if (*pool)
        qk_mempool_destroy(*pool);
    *pool = nullptr;
}

}  // namespace

// The steps stop at the first failure, and nothing made so far is undone here. The caller has to
// run qk_port_orch_exit, which copes with tables and pools that were not created.
uint32_t qk_port_orch_init(void)
{
    if (!qk_cfg_int32_table_create(__func__, "PROFILE_CONFIG", "Profile", "Profile", &qk_prof_config_pool,
                                   &qk_prof_config_table) ||
        !qk_cfg_int32_table_create(__func__, "INTF_CONFIG", "intf cfg", "Intf.", &qk_intf_config_pool,
                                   &qk_intf_config_table))
        return (uint32_t)-1;
    qk_nw_config_pool = qk_int32hash_mempool_create("NETWORK_CONFIG", QK_CFG_TABLE_DATA);
    if (!qk_nw_config_pool) {
        QK_CFG_ERR("%s: Allocating mempool for Network failed\n", __func__);
        return (uint32_t)-1;
    }
    qk_nw_config_table =
        qk_hash_tbl_create(qk_datapath_heap, QK_CFG_TABLE_BUCKETS, nullptr, QK_CFG_TABLE_DATA, qk_nw_config_pool);
    if (!qk_nw_config_table) {
        QK_CFG_ERR("%s: Network hash table create failed\n", __func__);
        return (uint32_t)-1;
    }
    // Registered last, so that no operation can arrive before the tables it works on exist.
    if (qk_cfg_store_ops_register() != 0)
        return (uint32_t)-1;
    return 0;
}

int qk_port_orch_exit(void)
{
    // Must come first: an operation arriving later would find its table half emptied or gone.
    qk_cfg_store_ops_unregister();
    qk_free_all_profile_entries();
    qk_cfg_int32_table_destroy(&qk_prof_config_table, &qk_prof_config_pool);

    qk_free_all_intf_entries();
    qk_cfg_int32_table_destroy(&qk_intf_config_table, &qk_intf_config_pool);

    qk_free_all_nw_entries();
    if (qk_nw_config_table)
        qk_hash_tbl_destroy(qk_nw_config_table);
    qk_nw_config_table = nullptr;
    // Just the network pool's result is reported; it stays 0 when that pool was never created.
    int r = 0;
    if (qk_nw_config_pool)
        r = qk_mempool_destroy(qk_nw_config_pool);
    qk_nw_config_pool = nullptr;
    return r;
}

// ---------------------------------------------------------------------------
// Lookups
// ---------------------------------------------------------------------------

qk_intf_cfg_t *qk_get_prof_cfg(uint32_t pp_id)
{
    // A missing table and a missing key both give null, so callers need no check that init has
    // run.
    qk_intf_cfg_t *entry = nullptr;
    if (!qk_prof_config_table || qk_int32hash_tbl_read(qk_prof_config_table, pp_id, &entry) != 0)
        return nullptr;
    return entry;
}

qk_intf_cfg_t *qk_get_intf_list(uint32_t ltl)
{
    qk_intf_cfg_t *entry = nullptr;
    if (!qk_intf_config_table || qk_int32hash_tbl_read(qk_intf_config_table, ltl, &entry) != 0)
        return nullptr;
    return entry;
}

qk_nw_cfg_t *qk_get_nw_cfg(const char *nw_guid)
{
    if (!nw_guid || !qk_nw_config_table)
        return nullptr;
    char key[QK_CFG_NW_GUID_SIZE];
    // The copy bounds the read for a GUID without a terminator and cuts a longer one. "abc" gives
    // n = 3 and a terminator at key[3]. An empty GUID gives n = 0 and counts as not found without
    // a table read.
    size_t n = strnlen(nw_guid, QK_CFG_NW_GUID_SIZE - 1);
    memcpy(key, nw_guid, n);
    key[n] = '\0';
    qk_nw_cfg_t *entry = nullptr;
    if (n == 0 || qk_hash_tbl_read(qk_nw_config_table, key, (uint32_t)n, &entry) != 0)
        return nullptr;
    return entry;
}

// ---------------------------------------------------------------------------
// Defaults
// ---------------------------------------------------------------------------

void qk_dp_profile_init(qk_intf_cfg_t *entry)
{
    // Zeroing overwrites the owned pointers without freeing them, so this is for a new entry, not
    // for one that already holds bitmaps or a mapping table.
    memset(entry, 0, sizeof(*entry));
    qk_intf_cfg_vals_t *v = &entry->vals;
    // The port stays down until a download says otherwise.
    v->admin_state = 2;
    v->port_mode = 0;
    v->access_vlan = 1;
    v->native_vlan = 1;
    v->mtu = 1500;
    v->speed = 1000;
    v->primary_vlan = 0;
    v->secondary_vlan = 0;
    v->pvlan_native_vlan = 1;
    v->pvlan_port_mode = 0;
    v->pvlan_bitmap = nullptr;
    v->pvlan_trunk_allowed_vlans = nullptr;
    v->pvlan_promis_trunk_table = nullptr;
}

void qk_dp_intf_init(qk_intf_cfg_t *entry)
{
    qk_dp_profile_init(entry);
}

void qk_set_prof_intf_cfg_defaults(qk_cfg_for_dp_t *cfg)
{
    if (!cfg)
        return;
    // Attributes not set below default to zero. The resyncs feed this record to the copy
    // functions, so a value changed here also changes what a dropped attribute falls back to.
    memset(cfg, 0, sizeof(*cfg));
    cfg->admin_state = 2;
    cfg->port_mode = 0;
    cfg->access_vlan = 1;
    cfg->native_vlan = 1;
    cfg->primary_vlan = 0;
    cfg->secondary_vlan = 0;
    cfg->pvlan_native_vlan = 1;
    cfg->pvlan_port_mode = 0;
    const uint32_t size = bmp4096_bytes;
    // The bitmap field starts with its size in bytes, written with memcpy, which needs no
    // alignment; the rest stays zero from the memset, so no VLAN is set.
    memcpy(cfg->pvlan_bitmap, &size, sizeof size);
    cfg->speed = 1000;
    cfg->mtu = 1500;
    cfg->duplex = 2;
}

// ---------------------------------------------------------------------------
// Release
// ---------------------------------------------------------------------------

void qk_free_prof_entry(qk_intf_cfg_t *entry)
{
    if (!entry) {
        QK_CFG_ERR("%s: prof NULL\n", __func__);
        return;
    }
    qk_cfg_free_entry(entry);
}

void qk_free_intf_entry(qk_intf_cfg_t *entry)
{
    if (!entry) {
        QK_CFG_ERR("%s: intf NULL\n", __func__);
        return;
    }
    qk_cfg_free_entry(entry);
}

void qk_free_nw_entry(qk_nw_cfg_t *entry)
{
    if (!entry)
        return;
    qk_cfg_heap_free(entry->allowed_vlans);
    qk_heap_free(qk_datapath_heap, entry);
}

void qk_free_all_intf_entries(void)
{
    QK_CFG_DBG("%s:\n", __func__);
    // No key text is passed, so the interface keys are not logged here, unlike in
    // qk_free_and_remove_all_intf_entries.
    qk_cfg_free_int32_entries(qk_intf_config_table, qk_free_intf_entry);
}

void qk_free_all_nw_entries(void)
{
    qk_cfg_free_nw_entries(__func__, "%s: nw_guid %s\n");
}

void qk_free_all_profile_entries(void)
{
    QK_CFG_DBG("%s:\n", __func__);
    qk_cfg_free_int32_entries(qk_prof_config_table, qk_free_prof_entry, __func__, "pp_id");
}

void qk_free_and_remove_all_profile_entries(void)
{
    QK_CFG_DBG("%s:\n", __func__);
    qk_cfg_free_int32_entries(qk_prof_config_table, qk_free_prof_entry, __func__, "pp_id");
}

void qk_free_and_remove_all_intf_entries(void)
{
    QK_CFG_DBG("%s:\n", __func__);
    qk_cfg_free_int32_entries(qk_intf_config_table, qk_free_intf_entry, __func__, "ltl");
}

void qk_free_and_remove_all_nw_entries(void)
{
    qk_cfg_free_nw_entries(__func__, "%s: nw_guid %s \n");
}

void qk_free_remove_from_intf_tbl(uint32_t ltl)
{
    // The pointer is fetched first because it is needed after the table has let go of the key. Any
    // pointer to this entry that a caller still holds is dead once this returns.
    qk_intf_cfg_t *entry = qk_get_intf_list(ltl);
    if (!entry)
        return;
    QK_CFG_DBG("%s: removing ltl %d from table\n", __func__, ltl);
    qk_int32hash_tbl_remove(qk_intf_config_table, ltl);
    qk_free_intf_entry(entry);
}
