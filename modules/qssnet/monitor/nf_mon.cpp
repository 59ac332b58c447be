// NetFlow monitors: one list per configuration table, creation, look-up by
// id and name, cleanup (the cache goes) and deletion, the immediate delete
// of operation 732, the NetFlow heap helpers and the locks of the port
// policy records.
#include <cstring>

#include "monitor/qk_netflow.h"
#include "qk_assert.h"

// Monitors live in one list per configuration table and are found by walking it. Creation puts a
// zeroed monitor on its table's list; removal is cleanup, which disables it and deletes the cache,
// followed by delete, which unlinks and frees it. Both steps refuse a monitor marked for delayed
// deletion, so a caller that means to remove it must clear the mark first. A table's list must be
// made before the first creation and is closed again on exit. Success is 3 for creation and table
// set-up, but 0 for cleanup and delete.
qk_nf_list qk_nf_monitor_list[QK_NF_CFG_TABLES];

namespace {

// Copies at most QK_NF_NAME_LEN - 1 characters and then terminates, so longer names are cut and
// the result is a valid string in each case.
void copy_name(char *dst, const char *src)
{
    size_t i = 0;
    for (; i < QK_NF_NAME_LEN - 1 && src[i]; i++)
        dst[i] = src[i];
    dst[i] = '\0';
}

}  // namespace

// These four wrappers return 1 without testing anything: the record must exist and its lock must
// have been created.
uint32_t qk_nf_read_lock(qk_nf_port_policy_t *rec)
{
    qk_nf_rd_lock_at(rec->lock, __func__, __LINE__);
    return 1;
}
uint32_t qk_nf_read_unlock(qk_nf_port_policy_t *rec)
{
    qk_nf_rd_unlock_at(rec->lock, __func__, __LINE__);
    return 1;
}
uint32_t qk_nf_write_lock(qk_nf_port_policy_t *rec)
{
    qk_nf_wr_lock_at(rec->lock, __func__, __LINE__);
    return 1;
}
uint32_t qk_nf_write_unlock(qk_nf_port_policy_t *rec)
{
    qk_nf_wr_unlock_at(rec->lock, __func__, __LINE__);
    return 1;
}

const char *fnf_traffic_type_to_string(uint32_t type)
{
    static const char *const names[] = {"Invalid", "ip", "ipv6", "mpls", "layer2"};
    // Type 0 and values past the table both read "Invalid", so any number may be passed for a log
    // line.
    return type < 5 ? names[type] : "Invalid";
}

uint32_t fnf_traffic_type_is_valid(uint32_t type)
{
    return type >= QK_NF_TRAFFIC_IPV4 && type <= QK_NF_TRAFFIC_L2 ? 1 : 0;
}

uint32_t fnf_direction_is_valid(uint32_t dir)
{
    return dir == QK_NF_DIR_IN || dir == QK_NF_DIR_OUT ? 1 : 0;
}

uint32_t fnf_interface_is_valid(uint32_t ltl, uint8_t kind)
{
    // Only kind 1 carries a usable port number; for another kind the number is not even compared
    // with the limit.
    if (kind != 1) {
        QK_NF_MON_LOG(0x01, "Ifindex to LTL conversion incorrect: Type[%d]\n", kind);
        return 0;
    }
    return ltl < QK_NF_POLICY_LTLS ? 1 : 0;
}

// A monitor is in use while at least one applied record is on its list. Null counts as not in use.
uint32_t fnf_mon_in_use(const qk_nf_mont_t *mon)
{
    return mon && mon->applied_cfg_list.count != 0 ? 1 : 0;
}

void *qk_nf_cache_alloc(size_t size, const char *caller, int line)
{
    // The heap takes a 32-bit size, so larger requests are refused first; otherwise the cast would
    // turn 4294967312 bytes into 16. The block comes back zeroed, which the list links rely on.
    void *p = qk_netflow_heap && size <= UINT32_MAX
                  ? qk_heap_alloc_zero_internal(qk_netflow_heap, (uint32_t)size, caller, (uint32_t)line)
                  : nullptr;
    if (!p) {
        QK_NF_MON_LOG(0x01, "%s:%d: Netflow Memory Allocation Failed for size: %d Total Allocated: %d\n", caller, line,
                      (int)size, qk_netflow_heap ? (int)qk_heap_get_bytes_used_internal(qk_netflow_heap) : 0);
        // Running out of memory is asserted as well as logged. Where the assertion returns, the
        // caller still gets null and must handle it.
        QK_ASSERT_FN(!"mem", caller);
        QK_NF_MON_LOG(0x01, "%s:%d Netflow ASSERT: %s\n", __func__, __LINE__, "Insufficent Netflow Memory");
        return nullptr;
    }
    return p;
}

void qk_nf_cache_free(void *block, const char *caller, int line)
{
    // Freeing null is harmless but logged with the caller's place.
    if (!block) {
        QK_NF_MON_LOG(0x01, "%s:%d: Nothing to free\n", caller, line);
        return;
    }
    qk_heap_free(qk_netflow_heap, block);
}

// Gives null both for an invalid table and for an unknown id, and only the first is logged. The
// pointer is valid only until the monitor is deleted, since no reference is taken.
qk_nf_mont_t *qk_get_nf_mon(uint32_t table, uint32_t id)
{
    if (table >= QK_NF_CFG_TABLES) {
        QK_NF_MON_LOG(0x01, "%s: Invalid table id %d\n", __func__, table);
        return nullptr;
    }
    for (qk_nf_link *l = qk_nf_monitor_list[table].head; l; l = l->next) {
        auto *m = static_cast<qk_nf_mont_t *>(l->data);
        if (m->monitor_id == id)
            return m;
    }
    return nullptr;
}

qk_nf_mont_t *qk_get_nf_mon_by_name(const char *name)
{
    // Names are looked up in table 0 only, whichever table is active.
    for (qk_nf_link *l = qk_nf_monitor_list[0].head; l; l = l->next) {
        auto *m = static_cast<qk_nf_mont_t *>(l->data);
        if (strncmp(m->name, name, QK_NF_NAME_LEN) == 0)
            return m;
    }
    return nullptr;
}

// Finds the same monitor as the look-up above, but logs each name it passes.
qk_nf_mont_t *qk_get_nf_mon_from_name(const char *name)
{
    for (qk_nf_link *l = qk_nf_monitor_list[0].head; l; l = l->next) {
        auto *m = static_cast<qk_nf_mont_t *>(l->data);
        QK_NF_MON_LOG(0x10, "Mon_list %s\n", m->name);
        if (strncmp(m->name, name, QK_NF_NAME_LEN) == 0)
            return m;
    }
    return nullptr;
}

void qk_nf_mon_set_decision_cache(uint32_t table, uint32_t id, uint32_t value)
{
    qk_nf_mont_t *m = qk_get_nf_mon(table, id);
    // An unknown monitor or one without a cache is ignored silently. The value is narrowed to 8
    // bits, so 256 would be stored as 0.
    if (m && m->cache)
        __atomic_store_n(&m->cache->decision_cache, (uint8_t)value, __ATOMIC_RELAXED);
}

// Returns 3 on success and 1 on failure. *out is cleared first, so a failed creation does not
// leave an old pointer with the caller.
uint32_t qk_nf_monitor_create(uint32_t table, qk_nf_mont_t **out, const qk_nf_flow_mon_t *req)
{
    if (out)
        *out = nullptr;
    if (table >= QK_NF_CFG_TABLES || !out || !req) {
        QK_NF_MON_LOG(0x01, "%s: Invalid table id %d\n", __func__, table);
        return 1;
    }
    auto *m = static_cast<qk_nf_mont_t *>(QK_NF_ALLOC(sizeof(qk_nf_mont_t)));
    if (!m) {
        QK_NF_MON_LOG(0x01, "Malloc failure for qk_nf_mont_t\n");
        return 1;
    }
    qk_nf_list_make(&m->applied_cfg_list, 0);
    // Fails when the table's list was not made or is full. The monitor is on no list then, so
    // freeing it is enough.
    if (qk_nf_list_push_head(&qk_nf_monitor_list[table], &m->link, m) != 0) {
        QK_NF_MON_LOG(0x01, "%s: Add monitor to monitor list failed\n", __func__);
        QK_NF_FREE(m);
        return 1;
    }
    // The first monitor of a table sets the flow pool's size from its request; the cache size
    // asked for by later ones is not used here.
    if (qk_nf_monitor_list[table].count == 1)
        qk_nf_cache_update_flow_pool_size(req->cache_size);
    m->monitor_id = req->monitor_id;
    copy_name(m->name, req->flow_mon_name);
    copy_name(m->description, req->flow_mon_desc);
    *out = m;
    QK_NF_MON_LOG(0x10, "%s: Monitor creation succeeded!\n", __func__);
    return 3;
}

// Takes the cache away but leaves the monitor listed and allocated; delete does the rest. It
// returns 0 when done, 13 when deletion is delayed, and otherwise the status of the cache's
// deletion.
uint32_t qk_nf_monitor_cleanup(qk_nf_mont_t *mon)
{
    QK_NF_MON_LOG(0x10, "%s: [E]\n", __func__);
    if (!mon)
        return 3;
    if (mon->delayed_delete) {
        QK_NF_MON_LOG(0x10, "Monitor [%s] flaged for vmotion. Skipping cleanup\n", mon->name);
        return 13;
    }
    // The flags go first, so that a data path which tests them, as the offload update does, passes
    // over the monitor before its cache is taken down.
    __atomic_fetch_and(&mon->flags, ~(QK_NF_MON_ACTIVE | QK_NF_MON_CACHE), __ATOMIC_RELEASE);
    uint32_t rc = fnf_cache_delete(mon);
    if (rc != 0) {
        QK_NF_MON_LOG(0x01, "%s: '%s' could not delete cache - status %d\n", __func__, mon->name, rc);
        return rc;
    }
    QK_NF_MON_LOG(0x10, "%s: Deleted the cache\n", __func__);
    QK_NF_MON_LOG(0x10, "%s: [X]\n", __func__);
    return 0;
}

// Meant to follow cleanup. On success it frees the monitor and clears the caller's pointer; on 3
// or 13 the monitor stays listed.
uint32_t qk_nf_monitor_delete(uint32_t table, qk_nf_mont_t **ref)
{
    QK_NF_MON_LOG(0x10, "%s: [E]\n", __func__);
    if (table >= QK_NF_CFG_TABLES) {
        QK_NF_MON_LOG(0x01, "%s: invalid table id %d\n", __func__, table);
        return 3;
    }
    if (!ref || !*ref) {
        QK_NF_MON_LOG(0x01, " could not be deleted.\n");
        return 3;
    }
    qk_nf_mont_t *m = *ref;
    if (m->delayed_delete) {
        QK_NF_MON_LOG(0x10, "Monitor [%s] flaged for vmotion. Putting monitor in delete list\n", m->name);
        return 13;
    }
    // Unlinked before it is freed, as the list link is inside the monitor.
    qk_nf_list_remove(&qk_nf_monitor_list[table], &m->link);
    // A monitor never configured (or whose cache could not be made) still
    // owns its definition and build.
    if (!m->cache) {
        if (m->def)
            flow_def_delete(&m->def);
        qk_nf_build_delete(&m->build);
    }
    m->def = nullptr;
    QK_NF_MON_LOG(0x10, " '%s' deleted.\n", m->name);
    *ref = nullptr;
    QK_NF_FREE(m);
    QK_NF_MON_LOG(0x10, "%s: [X]\n", __func__);
    return 0;
}

// Deletes an idle monitor of the active table. The result is 0 when the delete was carried out, 1
// when ports or a running cache deletion still hold it, and 2 when the table or id is not valid.
uint32_t qk_nf_monitor_immediate_delete(uint32_t id)
{
    QK_NF_MON_LOG(0x10, "%s: monitor_id: %u\n", __func__, id);
    uint32_t table = qk_nf_lookup_table;
    if (table >= QK_NF_CFG_TABLES) {
        QK_NF_MON_LOG(0x01, "%s: Invalid table id [%u]\n", __func__, table);
        return 2;
    }
    QK_NF_MON_LOG(0x10, "%s: table_id: %u\n", __func__, table);
    qk_nf_mont_t *m = qk_get_nf_mon(table, id);
    if (!m) {
        QK_NF_MON_LOG(0x01, "%s: Invalid monitor id [%u]\n", __func__, id);
        return 2;
    }
    if (fnf_mon_in_use(m)) {
        QK_NF_MON_LOG(0x01, "%s: Monitor [%s] is still in use\n", __func__, m->name);
        return 1;
    }
    if (m->cache && fnf_cache_is_being_deleted(m->cache)) {
        QK_NF_MON_LOG(0x01, "%s: Monitor [%s] and its cache are already being deleted\n", __func__, m->name);
        return 1;
    }
    // A monitor kept back by a removal without a user's delete still has this mark; unless it is
    // cleared, both calls below would return 13 and leave it in place.
    m->delayed_delete = 0;
    if (m->cache)
        m->cache->age_all = 0;
    qk_nf_monitor_cleanup(m);
    qk_nf_monitor_delete(table, &m);
    return 0;
}

uint32_t qk_nf_cache_init(void)
{
    // Only table 0 is made here; the other tables need qk_nf_cache_init_table before monitors can
    // be added to them.
    qk_nf_list_make(&qk_nf_monitor_list[0], QK_NF_MAX_MONITORS);
    return qknf_cache_init_module();
}

int32_t qk_nf_cache_init_table(uint32_t table)
{
    if (table >= QK_NF_CFG_TABLES) {
        QK_NF_MON_LOG(0x01, "%s: Invalid table_id %d\n", __func__, table);
        return -1;
    }
    qk_nf_list_make(&qk_nf_monitor_list[table], QK_NF_MAX_MONITORS);
    return 3;
}

int32_t qk_nf_cache_exit_table(uint32_t table)
{
    if (table >= QK_NF_CFG_TABLES) {
        QK_NF_MON_LOG(0x01, "%s: Invalid table_id %d\n", __func__, table);
        return -1;
    }
    // Every monitor goes: those in use through the forced delete, the
    // others (and a delayed delete) here, their entries back in the pool.
    qk_nf_link *l = qk_nf_monitor_list[table].head;
    while (l) {
        auto *m = static_cast<qk_nf_mont_t *>(l->data);
        // The successor is read now, because this monitor may be freed before the next turn.
        l = l->next;
        if (fnf_mon_in_use(m))
            qk_nf_monitor_delete_forced(table, m);
        bool listed = false;
        // The forced delete may already have freed the monitor, so the list is searched by
        // comparing pointers; the monitor itself is not read until it is found there.
        for (qk_nf_link *k = qk_nf_monitor_list[table].head; k && !listed; k = k->next)
            listed = k->data == m;
        if (listed) {
            // Clears a delayed delete, which would otherwise make cleanup and delete skip the
            // monitor.
            m->delayed_delete = 0;
            if (m->cache)
                qk_nf_monitor_cleanup(m);
            qk_nf_monitor_delete(table, &m);
        }
    }
    // From here on insertions into this list are refused until the table is initialised again.
    qk_nf_monitor_list[table].made = 0;
    return 3;
}

uint32_t qk_nf_cache_exit(void)
{
    // Table 0 is emptied first, while the cache module that its monitors' caches belong to is
    // still up.
    qk_nf_cache_exit_table(0);
    qknf_cache_exit_module();
    return 3;
}
