// The NetFlow agent's ageing: the per-table monitor-id maps, the export
// buffer and the ageing timer that fetches aged flow records from the data
// path (operation 195), the walk that hands each record to its monitor's
// exporters (also notification 5's), the end of a delayed monitor delete
// (notification 7), and the monitor counts and look-ups by id.
#include <cstring>

#include "agents/netflow/qk_nf_agent.h"
#include "aipc/dpa_platform_timer.h"
#include "dpa_call.h"
#include "qk_hash.h"
#include "qk_mempool.h"
#include "qk_notify.h"
#include "qk_byteorder.h"

namespace {

constexpr uint32_t MAP_BUCKETS = 64;
// A section's head: monitor id, record count, record size.
constexpr uint32_t SECTION_HDR = 12, BUFFER_HDR = 8;

// Backs the maps of all tables, so it is created before them and destroyed after them.
qk_mempool_t *nf_map_pool;
qk_int32hash_tbl_t *nf_map[QK_NF_CFG_TABLES];
// Entries held by each map, changed only when an add or remove really took effect.
int32_t nf_map_count[QK_NF_CFG_TABLES];
// One buffer reused on every timer tick; the timer has to be stopped before it is freed.
uint8_t *nf_aged_buf;
// Zero means that no timer is running, which is what qk_nf_agent_timer_running tests.
uint64_t nf_age_timer;
uint32_t nf_age = QK_NF_AGE_MS;


// A notification length of UINT32_MAX is turned into 0, which the walk refuses as shorter than its
// 8-byte head. Otherwise it would be clamped to the full cache size and read past what arrived.
int process_nf_cache_aged_entries(void *data)
{
    uint32_t length = qk_dpa_notify_length();
    if (!data)
        return 0;
    qk_nf_walk_aged_entries(static_cast<const uint8_t *>(data), length == UINT32_MAX ? 0 : length);
    return 0;
}

// Takes the monitor id from the payload's first word and looks it up in table 0 only. It returns 0
// in every case, so failures show only in the log.
int process_nf_monitor_delayed_delete(void *data)
{
    if (!data) {
        QK_NF_ERR("DPANF_NULL_ARG %s : Null pointer rececived\n\n", __func__);
        return 0;
    }
    uint32_t id = qk_get_host32(static_cast<const uint8_t *>(data));
    qk_nf_dpa_mon *mon = nullptr;
    if (qk_nf_dpa_mon_lookup_by_id(&mon, id, 0) != 0 || !mon) {
        QK_NF_ERR("DPANF_INVALID_ARG Monitor with id %d does not exist\n\n", (int)id);
        return 0;
    }
    if (mon->delayed_export)
        QK_NF_DBG("Delayed export for monitor id %d", (int)id);
    QK_NF_DBG("Delayed export is done for Monitor %s", mon->name);
    QK_NF_DBG("Reset the MON_SENT_TO_DP flag");
    // Cleared before the count below, or this monitor would still be counted and the timer could
    // not stop with the last one.
    mon->flags &= ~MON_SENT_TO_DP;
    uint32_t count = qk_nf_mon_count_on_dp();
    QK_NF_DBG("mon_count = %d", (int)count);
    if (count == 0) {
        QK_NF_DBG("Stop the timer");
        qk_nf_agent_timer_exit();
    }
    return 0;
}

int aging_timer_handler(void *)
{
    // Passed in as the buffer's capacity through the count argument.
    uint32_t count = QK_NF_AGED_CACHE_SIZE;
    uint32_t rc = qk_dpa_call_indirect1(QK_NF_OP_AGE, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT | QK_DPA_FLAG_COUNT,
                                        nf_aged_buf, 0, &count);
    if (rc)
        qk_nf_agent_dbgs(1, "%s():%d DPANF_INTERNAL_ERR %s failed : error[%d]\n\n", "qk_nf_aging_timer_handler",
                         __LINE__, "qk_nf_aging_timer_handler", (int)rc);
    // With the table word zeroed, the walk looks up the monitor ids in table 0, whatever the fetch
    // left there.
    memset(nf_aged_buf, 0, 4);  // the table word
    qk_nf_walk_aged_entries(nf_aged_buf, QK_NF_AGED_CACHE_SIZE);
    return 0;
}

}  // namespace

int qk_nf_map_pool_init(void)
{
    nf_map_pool = qk_int32hash_mempool_create("NF MAP", 4);
    if (!nf_map_pool) {
        QK_NF_ERR("NF allocating mempool for nf map failed");
        return -1;
    }
    return 0;
}

void qk_nf_map_pool_exit(void)
{
    if (nf_map_pool)
        qk_mempool_destroy(nf_map_pool);
    nf_map_pool = nullptr;
}

void qk_nf_age_notify_register(void)
{
    qk_dpa_register_notification({QK_NF_NOTIFY_AGED, process_nf_cache_aged_entries, BUFFER_HDR});
    qk_dpa_register_notification({QK_NF_NOTIFY_DELAYED_DELETE, process_nf_monitor_delayed_delete, 8});
}

void qk_nf_age_notify_unregister(void)
{
    qk_dpa_unregister_notification({QK_NF_NOTIFY_AGED, process_nf_cache_aged_entries, 0});
    qk_dpa_unregister_notification({QK_NF_NOTIFY_DELAYED_DELETE, process_nf_monitor_delayed_delete, 0});
}

// Needs the heap and the map pool to exist already. A failure returns at once and leaves the maps
// made so far in nf_map, where qk_nf_age_maps_exit finds them.
int qk_nf_age_maps_init(void)
{
    for (uint32_t t = 0; t < QK_NF_CFG_TABLES; t++) {
        nf_map[t] = qk_int32hash_tbl_create(qk_nf_heap, MAP_BUCKETS, nullptr, 4, nf_map_pool);
        nf_map_count[t] = 0;
        if (!nf_map[t]) {
            QK_NF_ERR("NF creating nf map failed");
            return -1;
        }
    }
    nf_aged_buf = static_cast<uint8_t *>(qk_nf_heap_alloc(__func__, QK_NF_MEM_BUF, QK_NF_AGED_CACHE_SIZE));
    if (!nf_aged_buf) {
        QK_NF_ERR("NF Agent creating aged cache failed");
        return -1;
    }
    return 0;
}

// Pointers are cleared after the destroy, so a second call does nothing and later adds or removes
// see that there is no map.
void qk_nf_age_maps_exit(void)
{
    for (uint32_t t = 0; t < QK_NF_CFG_TABLES; t++) {
        if (nf_map[t])
            qk_int32hash_tbl_destroy(nf_map[t]);
        nf_map[t] = nullptr;
        nf_map_count[t] = 0;
    }
}

void qk_nf_age_buf_exit(void)
{
    if (nf_aged_buf)
        qk_nf_heap_free(__func__, QK_NF_MEM_BUF, nf_aged_buf);
    nf_aged_buf = nullptr;
}

// The buffer is an 8-byte head (table id, section count) followed by sections, each a 12-byte head
// and n records of z bytes. With 3 records of 40 bytes in the first section, the second starts at
// 8 + 12 + 120 = 140. Every record goes to each exporter attached to its monitor. The first
// malformed section ends the walk, because the position of the next one depends on it.
void qk_nf_walk_aged_entries(const uint8_t *buf, uint32_t length)
{
    if (!buf || length < BUFFER_HDR)
        return;
    if (length > QK_NF_AGED_CACHE_SIZE)
        length = QK_NF_AGED_CACHE_SIZE;
    uint32_t table = qk_get_host32(buf), sections = qk_get_host32(buf + 4);
    // Kept in 64 bits so that adding section sizes taken from the buffer cannot wrap round the
    // length checks.
    uint64_t at = BUFFER_HDR;
    for (uint32_t s = 0; s < sections; s++) {
        if (at + SECTION_HDR > length) {
            QK_NF_ERR("DPANF_INTERNAL_ERR section %d of %d lies beyond the %d bytes received\n\n", (int)s,
                      (int)sections, (int)length);
            return;
        }
        const uint8_t *sec = buf + at;
        uint32_t id = qk_get_host32(sec), n = qk_get_host32(sec + 4), z = qk_get_host32(sec + 8);
        QK_NF_DBG("Exporting %d entries from Monitor %d", (int)n, (int)id);
        qk_nf_dpa_mon *mon = nullptr;
        // An unknown monitor ends the whole walk, so the sections after it are not exported
        // either.
        if (qk_nf_dpa_mon_lookup_by_id(&mon, id, table) != 0 || !mon) {
            QK_NF_ERR("DPANF_INTERNAL_ERR Monitor with id %d does not exist for config table id %d\n\n", (int)id,
                      (int)table);
            return;
        }
        // Stays 0 for a monitor without a flow definition, so that records of any non-zero size
        // are refused below.
        uint32_t rec_size = 0;
        if (mon->flow_def)
            flow_def_get_record_size(mon->flow_def, &rec_size);
        // Widened before multiplying: 65536 records of 65536 bytes would give 0 in 32 bits and
        // pass the length check.
        uint64_t bytes = (uint64_t)n * z;
        // An empty section skips this check, so its record size does not matter and the walk moves
        // on by the 12-byte head alone.
        if (n && (z != rec_size || at + SECTION_HDR + bytes > length)) {
            QK_NF_ERR("DPANF_INTERNAL_ERR Monitor %d: %d records of %d bytes (record size %d) do not fit the %d "
                      "bytes received\n\n",
                      (int)id, (int)n, (int)z, (int)rec_size, (int)length);
            return;
        }
        const uint8_t *rec = sec + SECTION_HDR;
        for (uint32_t i = 0; i < n; i++, rec += z) {
            for (qklist_element *e = mon->fnf_exp_list.head; e; e = e->next) {
                auto *a = static_cast<fnf_mon_exporter_st *>(e->data);
                if (!a->layout) {
                    QK_NF_ERR("DPANF_INTERNAL_WARN Exporter layout not created for conf table id %d.\n\n",
                              (int)table);
                    return;
                }
                QK_NF_DBG("Exporting to %s", a->exp ? a->exp->name : "");
                // A failed send is only logged; the remaining exporters and records still get
                // their turn.
                if (a->send(a->layout, rec) != 0)
                    QK_NF_ERR("DPANF_INTERNAL_ERR  '%s' couldn't export flow# %d to exporter '%s' for config table "
                              "id %d.\n",
                              mon->name, (int)i, a->exp ? a->exp->name : "", (int)table);
            }
        }
        at += SECTION_HDR + bytes;
    }
}

// Cancels a running timer first, so calling it again restarts the timer instead of leaving two.
// The period passed is 50 * 1000 = 50000 with the default age. Returns -1 if the start gives no
// handle.
int qk_nf_agent_timer_init(void)
{
    QK_NF_DBG("Starting DP cache aging timer");
    if (nf_age_timer)
        dpa_platform_timer_cancel(nf_age_timer);
    nf_age_timer = dpa_platform_timer_start_periodic(aging_timer_handler, nullptr, nf_age * 1000,
                                                     "qk_nf_dpa_aging_timer");
    return nf_age_timer ? 0 : -1;
}

// Does nothing when no timer runs, so the delayed delete, the table switch and the agent's exit
// may each call it.
void qk_nf_agent_timer_exit(void)
{
    QK_NF_DBG("Stopping DP cache aging timer");
    if (nf_age_timer) {
        dpa_platform_timer_cancel(nf_age_timer);
        nf_age_timer = 0;
    }
}

int qk_nf_agent_timer_running(void) { return nf_age_timer != 0; }

// An id that is not in the map, or a table whose map is gone, still returns 0 and leaves the
// counter alone; only a table id out of range gives -22.
int qk_nf_map_free_lmon_id(uint32_t mon_id, uint32_t table)
{
    if (table >= QK_NF_CFG_TABLES) {
        qk_nf_agent_dbgs(1, "%s():%d DPANF_INVALID_ARG %s: Got table id %d\n\n", __func__, __LINE__, __func__,
                         (int)table);
        return -22;
    }
    if (nf_map[table] && qk_int32hash_tbl_remove(nf_map[table], mon_id) == 0)
        nf_map_count[table]--;
    return 0;
}

// Filled when a monitor is created on the data path, so that the counter
// follows what the map holds.
int qk_nf_map_add_lmon_id(uint32_t mon_id, uint32_t table)
{
    if (table >= QK_NF_CFG_TABLES || !nf_map[table])
        return -22;
    uint32_t word = mon_id;
    // An id already present counts as success without touching the counter, so adding id 7 twice
    // leaves it at 1 and a single remove brings it back to 0.
    if (qk_int32hash_tbl_read(nf_map[table], mon_id, &word) == 0)
        return 0;
    if (qk_int32hash_tbl_add(nf_map[table], mon_id, &word) != 0)
        return -1;
    nf_map_count[table]++;
    return 0;
}

// Reports the length of the monitor list, not nf_map_count, so monitors that were never sent to
// the data path are included.
int qk_nf_dpa_mon_count(uint32_t *count, uint32_t table)
{
    if (!count || table >= QK_NF_CFG_TABLES)
        return 3;
    *count = qk_nf_dpa_mon_list[table].count;
    return 0;
}

// Walks the table's list from its head. A miss returns 9 and sets the result to null, but a bad
// table id returns 3 without writing it, so callers start with a null pointer and test both.
int qk_nf_dpa_mon_lookup_by_id(qk_nf_dpa_mon **out, uint32_t mon_id, uint32_t table)
{
    if (!out || table >= QK_NF_CFG_TABLES)
        return 3;
    for (qklist_element *e = qk_nf_dpa_mon_list[table].head; e; e = e->next) {
        auto *m = static_cast<qk_nf_dpa_mon *>(e->data);
        if (m->mon_id == mon_id) {
            *out = m;
            return 0;
        }
    }
    *out = nullptr;
    QK_NF_DBG("Monitor %d not found in conf table %d", (int)mon_id, (int)table);
    return 9;
}

// Looks at table 0 only; monitors in the other tables do not keep the ageing timer alive.
uint32_t qk_nf_mon_count_on_dp(void)
{
    uint32_t n = 0;
    for (qklist_element *e = qk_nf_dpa_mon_list[0].head; e; e = e->next) {
        auto *m = static_cast<qk_nf_dpa_mon *>(e->data);
        QK_NF_DBG("Found Monitor %s", m->name);
        if (m->flags & MON_SENT_TO_DP) {
            QK_NF_DBG("sent to DP");
            n++;
        }
    }
    return n;
}

// A monitor counts as valid only with the MON_CREATED_ON_CPM flag and all of its flow monitor,
// master, flow definition with fields, and build in place; one missing piece gives 0.
int is_monitor_valid(const qk_nf_dpa_mon *m)
{
    if (!m)
        return 0;
    if (!(m->flags & MON_CREATED_ON_CPM)) {
        QK_NF_DBG("%s: Monitor %s not created on CPM", __func__, m->name);
        return 0;
    }
    if (m->flow_mon && m->master && m->flow_def && m->flow_def->fields && m->build) {
        QK_NF_DBG("%s: Monitor %s valid", __func__, m->name);
        return 1;
    }
    QK_NF_DBG("%s: Monitor %s invalid", __func__, m->name);
    return 0;
}

int is_flow_record_valid(const qk_nf_dpa_flow_rec *r)
{
    // The node count is tested before node_sz[1] is read. A record with a single node, or with an
    // empty second one, is invalid.
    if (r && r->rec_from_cpm && r->rec_from_cpm->num_nodes > 1 && r->rec_from_cpm->node_sz[1]) {
        QK_NF_DBG("%s: Record %s valid", __func__, r->name);
        return 1;
    }
    QK_NF_DBG("%s: Record %s Invalid", __func__, r ? r->name : "");
    return 0;
}

