// NetFlow's operations of the call interface: the monitor update and delete
// (814), the port detach (813), the lookup table (468, 469), the decision
// cache (700), ageing (195), the cache's pages and statistics (196, 197),
// the flow timers (699), the flow pool (701) and the immediate delete
// (732). Each runs under the NetFlow call lock: the device serves the tools
// and the daemon at once.
#include <cstring>
#include <iterator>

#include "agent/qk_dpa_ops.h"
#include "monitor/qk_netflow.h"
#include "platform/qk_platform_nop.h"
#include "porttable/qk_porttable.h"
#include "qk_assert.h"

namespace {

constexpr uint32_t MON_HDR = 18, MON_DATA = MON_HDR + QK_NF_FLOW_MON_SIZE;  // 493
// Fields of the monitor record that the update only logs.
constexpr uint32_t MON_REC_DEF_NAME = 140, MON_REC_TEMPLATE = 460, MON_REC_VERSION = 462, MON_REC_DATA_TIMER = 471;
static_assert(MON_REC_DATA_TIMER + 4 == QK_NF_FLOW_MON_SIZE);

uint32_t get32(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}
void put32(uint8_t *p, uint32_t v)
{
    memcpy(p, &v, 4);
}

struct call_guard {
    call_guard() { qk_nf_call_lock(); }
    ~call_guard() { qk_nf_call_unlock(); }
    call_guard(const call_guard &) = delete;
    call_guard &operator=(const call_guard &) = delete;
};


// Sets (update) or clears (delete) the NetFlow stage of every port the
// monitor is installed on, under the port's policy lock of table 0.
void set_stages(qk_nf_mont_t *m, bool on)
{
    for (qk_nf_link *l = m->applied_cfg_list.head; l; l = l->next) {
        auto *r = static_cast<qk_nf_applied_cfg_t *>(l->data);
        qk_nf_port_policy_t *rec = r->ltl < QK_NF_POLICY_LTLS ? qk_nf_policy(0, r->ltl) : nullptr;
        if (!rec) {
            QK_NF_CFG_LOG(0x01, "'%s' could not get policy for LTL %d.", m->name, r->ltl);
            continue;
        }
        QK_NF_CFG_LOG(0x10, on ? "Setting NF stages on ltl %d" : "Clearing NF stages on ltl %d", r->ltl);
        if (!qk_get_ltl_port_entry_valid(r->ltl)) {
            QK_NF_CFG_LOG(0x10, "%s: '%s' could not get port entry for LTL %d.", __func__, m->name, r->ltl);
            continue;
        }
        qk_nf_write_lock(rec);
        if (r->direction == QK_NF_DIR_IN) {
            QK_NF_CFG_LOG(0x10, on ? "%s: Setting Ingress Stage" : "%s: Clearing Ingress Stage", __func__);
            qk_nf_set_port_stage(r->ltl, QK_NF_DIR_IN, on, false);
            if (on)
                qk_nf_set_port_flow_offload_fmask(r->ltl, r->traffic, m->build, QK_NF_DIR_IN);
            else
                qk_nf_clear_port_flow_mask(r->ltl, 1);
        } else if (r->direction == QK_NF_DIR_OUT) {
            QK_NF_CFG_LOG(0x10, on ? "%s: Setting Egress Stage" : "%s: Clearing Egress Stage", __func__);
            qk_nf_set_port_stage(r->ltl, QK_NF_DIR_OUT, on, false);
            if (on)
                qk_nf_set_port_flow_offload_fmask(r->ltl, r->traffic, m->build, QK_NF_DIR_OUT);
            else
                qk_nf_clear_port_flow_mask(r->ltl, 2);
        } else {
            QK_NF_CFG_LOG(0x01, "Invalid traffic direction %d", r->direction);
        }
        qk_nf_write_unlock(rec);
        if (r->direction <= QK_NF_DIR_OUT)
            qk_platform_fastpath_del_ltl(r->ltl, r->direction + 1);
    }
}

bool same_layout(const qk_fnf_cache *c, const flow_def *def)
{
    uint32_t t1 = 0, t2 = 0;
    flow_def_get_field_offset(def, 174, &t1);
    flow_def_get_field_offset(def, 175, &t2);
    return c->entry_size == def->record_size && c->key_size == def->key_size && c->create_time_offset == t1 &&
           c->update_time_offset == t2;
}

// A failed update installs nothing: the flow definition and the build are
// read and checked as a pair before either replaces the monitor's, and a
// monitor made for the request goes again, so the packet path never runs a
// build over a record it was not made for.
uint32_t update_monitor(const uint8_t *b, uint32_t count)
{
    const char *fn = "qk_nf_update_monitor";
    QK_NF_CFG_LOG(0x10, "%s:[E]", fn);
    if (!b || count < MON_DATA) {
        QK_NF_CFG_LOG(0x01, "%s: request of %u bytes", fn, count);
        return 1;
    }
    uint32_t cpm = get32(b), msize = get32(b + 4), fsize = get32(b + 8), bsize = get32(b + 12);
    uint8_t del = b[16], user_delete = b[17];
    QK_NF_CFG_LOG(0x10, "%s:table_id:%d", fn, 0);
    QK_NF_CFG_LOG(0x10, "%s:build_size:%d", fn, bsize);
    QK_NF_CFG_LOG(0x10, "%s:flow_def_size:%d", fn, fsize);
    QK_NF_CFG_LOG(0x10, "%s:flow_mon_size:%d", fn, msize);
    QK_NF_CFG_LOG(0x10, "%s:user_delete:%d", fn, user_delete);
    QK_NF_CFG_LOG(0x10, "%s:Total size:%d", fn, count);
    if (!del && (uint64_t)MON_DATA + fsize + bsize > count) {
        QK_NF_CFG_LOG(0x01, "%s: flow definition %u and build %u bytes exceed the request of %u", fn, fsize, bsize,
                      count);
        return 1;
    }
    auto *req = static_cast<qk_nf_flow_mon_t *>(QK_NF_ALLOC(sizeof(qk_nf_flow_mon_t)));
    if (!req) {
        QK_NF_CFG_LOG(0x01, "Error allocating flow_mon");
        return 1;
    }
    memset(req, 0, sizeof *req);
    memcpy(req, b + MON_HDR, msize < sizeof *req ? msize : sizeof *req);
    req->flow_mon_name[sizeof req->flow_mon_name - 1] = '\0';
    char def_name[QK_NF_NAME_LEN];
    memcpy(def_name, req->rest + (MON_REC_DEF_NAME - 136), sizeof def_name);
    def_name[sizeof def_name - 1] = '\0';
    uint16_t template_id;
    uint32_t data_timer;
    memcpy(&template_id, req->rest + (MON_REC_TEMPLATE - 136), 2);
    memcpy(&data_timer, req->rest + (MON_REC_DATA_TIMER - 136), 4);
    QK_NF_CFG_LOG(0x10, "Monitor Name  %s", req->flow_mon_name);
    QK_NF_CFG_LOG(0x10, "Monitor ID %d", req->monitor_id);
    QK_NF_CFG_LOG(0x10, "Flow Def Name  %s", def_name);
    QK_NF_CFG_LOG(0x10, "Template ID %d", template_id);
    QK_NF_CFG_LOG(0x10, "Exporter Version %d", req->rest[MON_REC_VERSION - 136]);
    QK_NF_CFG_LOG(0x10, "Data Temp Timer %d", data_timer);
    qk_nf_mont_t *m = qk_get_nf_mon_by_name(req->flow_mon_name);
    bool created = false;
    if (!m && del) {
        QK_NF_CFG_LOG(0x10, "Monitor(id = %d) doesnt exist for deletion. Returning.", req->monitor_id);
        QK_NF_FREE(req);
        return 1;
    }
    if (!m) {
        QK_NF_CFG_LOG(0x10, "%s: Monitor doesn't exist; creating it with id %u", fn, req->monitor_id);
        uint32_t st = qk_nf_monitor_create(0, &m, req);
        if (st != 3 || !m) {
            QK_NF_CFG_LOG(0x01, "%s: Error %d creating monitor (%p)", fn, st, (void *)m);
            QK_NF_FREE(req);
            return 17;
        }
        created = true;
    } else {
        QK_NF_CFG_LOG(0x10, "Monitor %s exists.Using it.", m->name);
    }
    uint32_t id = req->monitor_id;
    QK_NF_CFG_LOG(0x10, "monitor_id = %d, cpm_id= %d", id, cpm);
    QK_NF_FREE(req);
    if (del) {
        m->monitor_id = id;
        m->supervisor_id = cpm;
        QK_NF_CFG_LOG(0x10, "Deleting Monitor %d from CPM", m->monitor_id);
        return qk_nf_delete_monitor(m, user_delete);
    }
    QK_NF_CFG_LOG(0x10, "Rx FLOW_DEF");
    QK_NF_CFG_LOG(0x10, m->flags & QK_NF_MON_FLOW_DEF ? "Flow Def exists. Updating the flow def."
                                                      : "Flow Def does not exist. Adding new");
    flow_def *def = nullptr;
    fnf_build *build = nullptr;
    uint32_t rc = 0;
    if (qk_nf_flow_def_deserialize(&def, b + MON_DATA, fsize) != 0) {
        QK_NF_CFG_LOG(0x01, "Monitor [%d]. Error deserializing flow_def", id);
        rc = 1;
    } else {
        QK_NF_CFG_LOG(0x10, "Flow Def serialized properly");
        QK_NF_CFG_LOG(0x10, "Rx FLOW_BUILD");
        QK_NF_CFG_LOG(0x10, m->flags & QK_NF_MON_BUILD ? "Build exists. Updating the Build."
                                                       : "Build does not exist. Adding new");
        build = static_cast<fnf_build *>(QK_NF_ALLOC(sizeof(fnf_build)));
        if (!build) {
            QK_NF_CFG_LOG(0x04, "Monitor [%d]. Error allocating fnf_build", id);
            rc = 1;
        } else if (qk_nf_fnf_build_deserialize(build, b + MON_DATA + fsize, bsize) != 0 ||
                   qk_nf_build_check(build, def) != 0) {
            QK_NF_CFG_LOG(0x04, "Monitor [%d]. Error deserializing flow_build", id);
            rc = 1;
        } else if (m->cache && !same_layout(m->cache, def)) {
            QK_NF_CFG_LOG(0x01, "Monitor [%d]. The flow record does not match the monitor's cache", id);
            rc = 1;
        } else {
            QK_NF_CFG_LOG(0x10, "FNF Build serialized properly, %p, build_size = %d", (void *)build, bsize);
        }
    }
    if (rc != 0) {
        if (def)
            flow_def_delete(&def);
        qk_nf_build_delete(&build);
        if (created)
            qk_nf_monitor_delete(0, &m);
        return rc;
    }
    m->monitor_id = id;
    m->supervisor_id = cpm;
    if (m->cache) {
        QK_NF_CFG_LOG(0x10, "Cache exists. Updating the Cache.");
        // The stages read the build under the cache's read lock: the swap
        // waits for them.
        qk_fnf_cache *c = m->cache;
        qk_nf_wr_lock_at(c->cache_lock, __func__, __LINE__);
        fnf_build *old_build = m->build;
        flow_def *old_def = c->def;
        build->def = def;
        build->cache = c;
        c->def = def;
        m->def = def;
        __atomic_store_n(&m->build, build, __ATOMIC_RELEASE);
        __atomic_fetch_or(&m->flags, QK_NF_MON_FLOW_DEF | QK_NF_MON_BUILD, __ATOMIC_RELEASE);
        qk_nf_wr_unlock_at(c->cache_lock, __func__, __LINE__);
        qk_nf_build_delete(&old_build);
        if (old_def)
            flow_def_delete(&old_def);
    } else {
        QK_NF_CFG_LOG(0x10, "Cache does not exist. Adding new");
        if (m->def)
            flow_def_delete(&m->def);
        qk_nf_build_delete(&m->build);
        m->def = def;
        build->def = def;
        __atomic_store_n(&m->build, build, __ATOMIC_RELEASE);
        __atomic_fetch_or(&m->flags, QK_NF_MON_FLOW_DEF | QK_NF_MON_BUILD, __ATOMIC_RELEASE);
        uint32_t st = qk_nf_cache_create(m, &glbl_flow_timers);
        if (st != 3) {
            QK_NF_CFG_LOG(0x01, "Error %d creating cache data", st);
            return 1;
        }
        m->cache->table_id = 0;
        build->cache = m->cache;
    }
    __atomic_fetch_or(&m->flags, QK_NF_MON_ACTIVE | QK_NF_MON_CACHE, __ATOMIC_RELEASE);
    __atomic_fetch_and(&m->flags, ~QK_NF_MON_PLACEHOLDER, __ATOMIC_RELEASE);
    set_stages(m, true);
    QK_NF_CFG_LOG(0x10, "%s:[X]", fn);
    return 0;
}

uint32_t qk_nf_update_monitor(uint32_t, void *buf, uint32_t *count)
{
    call_guard g;
    return update_monitor(static_cast<const uint8_t *>(buf), count ? *count : 0);
}

uint32_t op_port_detach(uint32_t key, void *buf)
{
    call_guard g;
    return qk_nf_port_detach(key, buf);
}

uint32_t qk_nf_cache_age(uint32_t table, void *buf, uint32_t *size)
{
    call_guard g;
    qk_nf_stat_inc(QK_NF_STAT_AGER_POLLS);
    if (table > 3) {
        QK_NF_CFG_LOG(0x80, "NFCONFIG_INV_ARGS %s: Invalid table id %u", __func__, table);
        qk_nf_stat_fail(QK_NF_STAT_AGER_POLLS_FAIL, 3);
        return 1;
    }
    if (!buf || !size || *size == 0) {
        QK_NF_CFG_LOG(0x80, "NFCONFIG_INV_ARGS %s: Invalid export buffer", __func__);
        qk_nf_stat_fail(QK_NF_STAT_AGER_POLLS_FAIL, 3);
        return 1;
    }
    if (*size != QK_NF_AGED_CACHE_SIZE) {
        QK_ASSERT(*size == QK_NF_AGED_CACHE_SIZE);
        QK_NF_CFG_LOG(0x80, "NFCONFIG_INTERNAL_MSG %s: Export buffer of size %u received; size %d expected", __func__,
                      *size, QK_NF_AGED_CACHE_SIZE);
    }
    qk_nf_cache_run_ager_all(table, static_cast<uint8_t *>(buf), *size);
    return 0;
}

uint32_t qk_nf_show_monitor_cache_entries(uint32_t table, void *buf, uint32_t *count)
{
    call_guard g;
    qk_nf_stat_inc(QK_NF_STAT_SHOW_CACHE);
    if (table > 3) {
        QK_NF_CFG_LOG(0x80, "NFCONFIG_INV_ARGS %s: Invalide table_id %d", __func__, table);
        qk_nf_stat_fail(QK_NF_STAT_SHOW_CACHE_FAIL, 3);
        return 1;
    }
    // The page must hold its header and the monitor id behind it.
    if (!buf || !count || *count < QK_FNF_SHOW_HDR + 4) {
        QK_NF_CFG_LOG(0x80, "NFCONFIG_INV_ARGS %s: Invalid arguments in DPA show cache request", __func__);
        qk_nf_stat_fail(QK_NF_STAT_SHOW_CACHE_FAIL, 3);
        return 1;
    }
    auto *b = static_cast<uint8_t *>(buf);
    uint32_t id = get32(b + 20);
    QK_NF_CFG_LOG(0x10, "%s: mon_id[%d]", __func__, id);
    qk_nf_mont_t *m = qk_get_nf_mon(table, id);
    if (!m) {
        QK_NF_CFG_LOG(0x80, "NFCONFIG_INTERNAL_ERR %s: Invalid mon id [%d] in DPA show cache request", __func__, id);
        qk_nf_stat_fail(QK_NF_STAT_SHOW_CACHE_FAIL, 9);
        return 1;
    }
    if (!m->cache) {
        QK_NF_CFG_LOG(0x80, "NFCONFIG_INTERNAL_ERR %s: Cache not present mon id [%d] in DPA show cache request",
                      __func__, id);
        qk_nf_stat_fail(QK_NF_STAT_SHOW_CACHE_FAIL, 9);
        return 1;
    }
    uint32_t r = qk_nf_show_cache(m->cache, b, *count);
    if (r == 3)
        return 0;
    QK_NF_CFG_LOG(0x80, "NFCONFIG_INTERNAL_ERR %s: Error exporting show cache request for mon [%d]", __func__, id);
    qk_nf_stat_fail(QK_NF_STAT_SHOW_CACHE_FAIL, 3);
    return r;
}

uint32_t qk_nf_get_cache_stats(uint32_t table, void *buf)
{
    call_guard g;
    qk_nf_stat_inc(QK_NF_STAT_GET_CACHE_STATS);
    if (table > 3) {
        QK_NF_CFG_LOG(0x80, "NFCONFIG_INV_ARGS %s: Invalide table_id %d", __func__, table);
        qk_nf_stat_fail(QK_NF_STAT_GET_CACHE_STATS_FAIL, 3);
        return 1;
    }
    if (!buf) {
        QK_NF_CFG_LOG(0x80, "NFCONFIG_INV_ARGS %s: Invalid argument cache stats", __func__);
        qk_nf_stat_fail(QK_NF_STAT_GET_CACHE_STATS_FAIL, 3);
        return 1;
    }
    auto *b = static_cast<uint8_t *>(buf);
    uint32_t id = get32(b);
    QK_NF_CFG_LOG(0x10, "%s : mon_id[%d]", __func__, id);
    qk_nf_mont_t *m = qk_get_nf_mon(table, id);
    if (!m) {
        QK_NF_CFG_LOG(0x80, "NFCONFIG_INTERNAL_ERR %s: Invalid mon id [%d] in DPA cache stats request", __func__, id);
        qk_nf_stat_fail(QK_NF_STAT_GET_CACHE_STATS_FAIL, 9);
        return 1;
    }
    if (!m->cache) {
        QK_NF_CFG_LOG(0x80, "NFCONFIG_INTERNAL_ERR %s: Cache not present mon id [%d] in DPA cache stats request",
                      __func__, id);
        qk_nf_stat_fail(QK_NF_STAT_GET_CACHE_STATS_FAIL, 9);
        return 1;
    }
    if (qk_nf_show_cache_stats(m->cache, b) == 3)
        return 0;
    QK_NF_CFG_LOG(0x80, "NFCONFIG_INTERNAL_ERR %s: Error exporting cache stats request for mon [%d]", __func__, id);
    qk_nf_stat_fail(QK_NF_STAT_GET_CACHE_STATS_FAIL, 3);
    return 1;
}

uint32_t qk_nf_cache_ager_config(uint32_t key, void *buf)
{
    call_guard g;
    QK_NF_CFG_LOG(0x10, "%s: cpm_id: %d", __func__, key);
    if (!buf) {
        QK_NF_CFG_LOG(0x01, "flow_timers is NULL. Returning");
        return 1;
    }
    memcpy(&glbl_flow_timers, buf, sizeof glbl_flow_timers);
    fnf_cache_ager_config(key, &glbl_flow_timers);
    return 0;
}

uint32_t qk_nf_config_decision_cache(uint32_t id, void *buf)
{
    call_guard g;
    uint32_t enable = buf ? get32(static_cast<uint8_t *>(buf)) : 0;
    QK_NF_CFG_LOG(0x10, "%s: mon_id: %d, enable: %u", __func__, id, enable);
    qk_nf_mon_set_decision_cache(qk_nf_lookup_table, id, enable);
    return 0;
}

uint32_t qk_nf_get_flow_pool_info(uint32_t, void *buf)
{
    call_guard g;
    if (!buf)
        return 2;
    auto *b = static_cast<uint8_t *>(buf);
    put32(b, qknf_flow_pool.pool_size);
    put32(b + 4, __atomic_load_n(&qknf_flow_pool.free_count, __ATOMIC_RELAXED));
    put32(b + 8, qk_heap_get_bytes_used_internal(qk_netflow_heap));
    put32(b + 12, qk_nf_lookup_table < 4 ? qk_nf_monitor_list[qk_nf_lookup_table].count : 0);
    QK_NF_CFG_LOG(0x10, "%s: memory_used: %d, total_flows: %d, free_flows:%d", __func__,
                  get32(b + 8), get32(b), get32(b + 4));
    return 0;
}

uint32_t qk_nf_switch_pinst_table(uint32_t table, void *buf)
{
    call_guard g;
    if (!buf || table > 3 || get32(static_cast<uint8_t *>(buf)) > 3)
        return 0;
    if (!qk_nf_port_policy_table_active) {
        QK_NF_CFG_LOG(0x80, "NFCONFIG_INTERNAL_ERR %s: Cannot fetch active policy table ", __func__);
        return 0;
    }
    if (!qk_nf_policy(table, 0)) {
        QK_NF_CFG_LOG(0x80, "NFCONFIG_INTERNAL_ERR %s: Cannot fetch policy table for id %d ",
                      __func__, table);
        return 0;
    }
    if (table == qk_nf_lookup_table) {
        QK_NF_CFG_LOG(0x08, "%s: Active table is same as new table: no action", __func__);
        return 0;
    }
    qk_nf_lookup_table = table;
    __atomic_store_n(&qk_nf_port_policy_table_active, qk_nf_policy(table, 0), __ATOMIC_RELEASE);
    for (uint32_t ltl = 0; ltl < QK_NF_POLICY_LTLS; ltl++) {
        if (!qk_get_ltl_port_entry_valid(ltl))
            continue;
        qk_nf_port_policy_t *rec = qk_nf_policy(table, ltl);
        for (uint32_t dir = 0; dir < 2; dir++) {
            bool on = *qk_nf_get_policy_cfg(rec, dir, QK_NF_TRAFFIC_IPV4) != nullptr;
            qk_nf_set_port_stage(ltl, dir, on, on);
        }
    }
    return 0;
}

uint32_t qk_nf_get_lookup_table(uint32_t, void *buf)
{
    if (!buf)
        return 2;
    put32(static_cast<uint8_t *>(buf), qk_nf_lookup_table);
    return 0;
}

uint32_t op_immediate_delete(uint32_t id)
{
    call_guard g;
    return qk_nf_monitor_immediate_delete(id);
}

const qk_dpa_op_impl qk_nf_ops[] = {
    {195, "qk_nf_cache_age", nullptr, nullptr, qk_nf_cache_age, nullptr, 0, 0},
    {196, "qk_nf_show_monitor_cache_entries", nullptr, nullptr, qk_nf_show_monitor_cache_entries, nullptr, 0, 0},
    {197, "qk_nf_get_cache_stats", nullptr, qk_nf_get_cache_stats, nullptr, nullptr, QK_FNF_CACHE_STATS_SIZE, 0},
    {468, "qk_nf_switch_pinst_table", nullptr, qk_nf_switch_pinst_table, nullptr, nullptr, 4, 0},
    {469, "qk_nf_get_lookup_table", nullptr, qk_nf_get_lookup_table, nullptr, nullptr, 4, 0},
    {699, "qk_nf_cache_ager_config", nullptr, qk_nf_cache_ager_config, nullptr, nullptr, sizeof(qk_nf_flow_timers_t),
     0},
    {700, "qk_nf_config_decision_cache", nullptr, qk_nf_config_decision_cache, nullptr, nullptr, 4, 0},
    {701, "qk_nf_get_flow_pool_info", nullptr, qk_nf_get_flow_pool_info, nullptr, nullptr, 16, 0},
    {732, "qk_nf_monitor_immediate_delete", op_immediate_delete, nullptr, nullptr, nullptr, 0, 0},
    {813, "qk_nf_port_detach", nullptr, op_port_detach, nullptr, nullptr, 6, 0},
    {814, "qk_nf_update_monitor", nullptr, nullptr, qk_nf_update_monitor, nullptr, 0, 0},
};

}  // namespace

uint32_t qk_nf_delete_monitor(qk_nf_mont_t *m, uint32_t user_delete)
{
    QK_NF_CFG_LOG(0x10, "%s:[E]", __func__);
    if (user_delete)
        __atomic_fetch_and(&m->flags, ~(QK_NF_MON_ACTIVE | QK_NF_MON_CACHE), __ATOMIC_RELEASE);
    set_stages(m, false);
    m->delayed_delete = user_delete ? 0 : 1;
    QK_NF_CFG_LOG(0x10, user_delete ? "cli triggered delete on Monitor %s" : "Vmotion triggered delete on Monitor %s",
                  m->name);
    __atomic_fetch_or(&m->flags, QK_NF_MON_PLACEHOLDER, __ATOMIC_RELEASE);
    QK_NF_CFG_LOG(0x10, "Cleanup the Monitor");
    qk_nf_monitor_cleanup(m);
    if (fnf_mon_in_use(m)) {
        QK_NF_CFG_LOG(0x10, "The Monitor is being referenced. Dont delete it");
    } else {
        QK_NF_CFG_LOG(0x10, "Nobody is using the Monitor. Delete it");
        qk_nf_monitor_delete(0, &m);
    }
    QK_NF_CFG_LOG(0x10, "%s:[X]", __func__);
    return 0;
}

uint32_t qk_nf_rows_init(void)
{
    if (qk_dpa_op_register(qk_nf_ops, std::size(qk_nf_ops)) != 0)
        return 1;
    if (qk_nf_ses_rows_init() != 0) {
        qk_dpa_op_unregister(qk_nf_ops, std::size(qk_nf_ops));
        return 1;
    }
    if (qk_nf_query_rows_init() != 0) {
        qk_nf_ses_rows_exit();
        qk_dpa_op_unregister(qk_nf_ops, std::size(qk_nf_ops));
        return 1;
    }
    if (qk_nf_dump_rows_init() != 0) {
        qk_nf_query_rows_exit();
        qk_nf_ses_rows_exit();
        qk_dpa_op_unregister(qk_nf_ops, std::size(qk_nf_ops));
        return 1;
    }
    return 0;
}

void qk_nf_rows_exit(void)
{
    qk_nf_dump_rows_exit();
    qk_nf_query_rows_exit();
    qk_nf_ses_rows_exit();
    qk_dpa_op_unregister(qk_nf_ops, std::size(qk_nf_ops));
}
