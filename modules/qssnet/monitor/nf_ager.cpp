// Cache ageing: the watermark, inactive and active passes of operation 195
// into the caller's buffer, the immediate export of a flow whose counter is
// about to wrap (notification 5), the emergency export, and the end of a
// delayed monitor delete (notification 7). A section is filled through the
// export slot of the thread that runs the export, on its own stack: no slot
// is shared with a switching thread.
#include <cstring>

#include "agent/qk_dpa_ops.h"
#include "monitor/qk_netflow.h"

namespace {

enum : uint32_t { QK_NF_NOTIFY_AGED = 5, QK_NF_NOTIFY_MON_DELETED = 7 };
constexpr uint32_t SECTION_HDR = sizeof(qk_nf_export_block), BUF_HDR = sizeof(qk_nf_export_buffer);

thread_local qk_fnf_export_slot *export_cur;

// Entries on the cache's oldest list (the stages append meanwhile).
uint32_t oldest_count(qk_fnf_cache *c)
{
    qk_nf_spin_lock(c->oldest_lock);
    uint32_t n = c->oldest.count;
    qk_nf_spin_unlock(c->oldest_lock);
    return n;
}

void put32(uint8_t *p, uint32_t v)
{
    memcpy(p, &v, 4);
}
uint32_t get32(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

bool fnf_cache_timer_expired(uint32_t timeout_ms, uint32_t off, const qk_fnf_cache_entry *e)
{
    const uint8_t *p = reinterpret_cast<const uint8_t *>(e) + off;
    uint32_t stamp = (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
    return (uint32_t)(qk_nf_uptime_ms() - stamp) >= timeout_ms;
}

uint32_t age(qk_fnf_cache_entry *e, uint8_t reason)
{
    e->flags |= QKNF_EXPORT_PENDING;
    e->ctl->age_reason = reason;
    return 2;
}

uint32_t fnf_cache_watermark_age_walker(void *ctx, qk_fnf_cache_entry *e)
{
    auto *c = static_cast<qk_fnf_cache *>(ctx);
    QK_NF_AGER_LOG(0x10, "%s entries_to_age: %d, watermark: %d\n", __func__, c->entries_to_age, c->free_flows_mark);
    if (c->entries_to_age == 0 || c->free_flows_mark == 0)
        return 1;
    c->entries_to_age--;
    c->free_flows_mark--;
    return age(e, QKNF_AGE_WATERMARK);
}

uint32_t fnf_cache_ager_inactive_walker(void *ctx, qk_fnf_cache_entry *e)
{
    auto *c = static_cast<qk_fnf_cache *>(ctx);
    if (c->entries_to_age == 0)
        return 1;
    // A definition without the last-packet stamp never times out idle.
    if (!c->age_all && (c->update_time_offset == 0 ||
                        !fnf_cache_timer_expired(c->inactive_timeout * 1000, c->update_time_offset, e)))
        return 0;
    c->entries_to_age--;
    QK_NF_AGER_LOG(0x10, "Aging cache_entry= %p because of inactive timer\n", (void *)e);
    return age(e, QKNF_AGE_INACTIVE);
}

uint32_t fnf_cache_ager_active_walker(void *ctx, qk_fnf_cache_entry *e)
{
    auto *c = static_cast<qk_fnf_cache *>(ctx);
    if (c->entries_to_age == 0) {
        QK_NF_AGER_LOG(0x10, "%s: not aging entry %p (flags 0x%x, 0x%x); buffer full\n", __func__, (void *)e,
                       e->flags, e->ctl->overflow);
        return 1;
    }
    // Without the first-packet stamp there is no active timeout.
    if (c->create_time_offset == 0 || !fnf_cache_timer_expired(c->active_timeout * 1000, c->create_time_offset, e)) {
        QK_NF_AGER_LOG(0x10, "%s: not aging entry %p (flags 0x%x, 0x%x); not expired\n", __func__, (void *)e,
                       e->flags, e->ctl->overflow);
        return 1;
    }
    if (e->flags & QKNF_AGED) {
        QK_NF_AGER_LOG(0x10, "%s: not aging entry %p (flags 0x%x, 0x%x); already aged\n", __func__, (void *)e,
                       e->flags, e->ctl->overflow);
        return 0;
    }
    QK_NF_AGER_LOG(0x10, "%s: aging entry %p (flags 0x%x, 0x%x)\n", __func__, (void *)e, e->flags, e->ctl->overflow);
    c->entries_to_age--;
    return age(e, QKNF_AGE_ACTIVE);
}

uint32_t fnf_cache_emergency_age_walker(void *ctx, qk_fnf_cache_entry *e)
{
    auto *c = static_cast<qk_fnf_cache *>(ctx);
    if (c->emergency_quota == 0)
        return 1;
    c->emergency_quota--;
    return age(e, QKNF_AGE_EMERGENCY);
}

// A one-section buffer {table, 1 section, header, records} sent as
// notification 5.
void send_section(uint8_t *buf, const qk_fnf_export_slot &slot)
{
    uint32_t n = get32(slot.section + 4);
    if (n == 0)
        return;
    put32(buf + 4, 1);
    uint32_t len = (uint32_t)(slot.write - buf);
    QK_NF_AGER_LOG(0x10, "%s: sending notification to dpa; records: %u, entries: %u, entry sz: %u\n", __func__, n, n,
                   get32(slot.section + 8));
    if (qk_dp_send_notify(QK_NF_NOTIFY_AGED, buf, len) != 0)
        QK_NF_AGER_LOG(0x01, "%s: notification of %u bytes not sent\n", __func__, len);
}

void open_section(qk_fnf_export_slot *slot, uint8_t *at, uint32_t monitor_id, uint32_t entry_size)
{
    slot->section = at;
    put32(at, monitor_id);
    put32(at + 4, 0);
    put32(at + 8, entry_size);
    slot->write = at + SECTION_HDR;
}

}  // namespace

void fnf_cache_call_ager_callback(qk_fnf_cache *cache, qk_fnf_cache_entry *e)
{
    if (cache && cache->monitor)
        fnf_cache_export_record(cache->monitor, e);
}

uint32_t fnf_cache_export_record(qk_nf_mont_t *mon, qk_fnf_cache_entry *e)
{
    qk_fnf_export_slot *slot = export_cur;
    qk_fnf_cache *c = mon->cache;
    if (!slot || !c)
        return 1;
    put32(slot->section, mon->monitor_id);
    put32(slot->section + 4, get32(slot->section + 4) + 1);
    memcpy(slot->write, e, c->entry_size);
    slot->write += c->entry_size;
    uint8_t r = e->ctl->age_reason < QKNF_AGE_REASONS ? e->ctl->age_reason : QKNF_AGE_REASONS - 1;
    __atomic_fetch_add(&fnf_cache_cpu_stats(c)->aged[r], 1, __ATOMIC_RELAXED);
    return 1;
}

void fnf_cache_set_ager_timers(qk_fnf_cache *cache, const qk_nf_flow_timers_t *t)
{
    if (!cache || !t) {
        QK_NF_AGER_LOG(0x01, "%s: Invalid Arguments: cache: %p, flow_timers:%p\n", __func__, (void *)cache,
                       (const void *)t);
        return;
    }
    uint32_t inactive = 15, active = 1800;
    if (t->inactive) {
        if (t->inactive <= 604800)
            inactive = t->inactive;
        else
            QK_NF_AGER_LOG(0x01, "%s: Invalid Inactive Timeout: %d", __func__, t->inactive);
    }
    if (t->active) {
        if (t->active <= 604800)
            active = t->active;
        else
            QK_NF_AGER_LOG(0x01, "%s: Invalid Active Timeout: %d", __func__, t->active);
    }
    __atomic_store_n(&cache->inactive_timeout, inactive, __ATOMIC_RELAXED);
    __atomic_store_n(&cache->active_timeout, active, __ATOMIC_RELAXED);
    __atomic_store_n(&cache->session_age, (uint32_t)t->session_age, __ATOMIC_RELAXED);
}

void fnf_cache_set_ager(qk_fnf_cache *cache, qk_nf_mont_t *mon, const qk_nf_flow_timers_t *timers)
{
    cache->monitor = mon;
    cache->entries_to_age = 64;
    cache->create_time_offset = 0;
    cache->update_time_offset = 0;
    flow_def_get_field_offset(cache->def, 174, &cache->create_time_offset);
    flow_def_get_field_offset(cache->def, 175, &cache->update_time_offset);
    QK_NF_AGER_LOG(0x10, "%s: create_time_offset: %u, update_time_offset: %u\n", __func__, cache->create_time_offset,
                   cache->update_time_offset);
    fnf_cache_set_ager_timers(cache, timers);
}

void fnf_cache_ager_config(uint32_t key, const qk_nf_flow_timers_t *timers)
{
    QK_NF_AGER_LOG(0x10, "%s: CPM ID: %d\n", __func__, key);
    for (qk_nf_link *l = qk_nf_monitor_list[0].head; l; l = l->next) {
        auto *m = static_cast<qk_nf_mont_t *>(l->data);
        fnf_cache_set_ager_timers(m->cache, timers);
    }
}

void fnf_cache_immediate_age_entry(qk_fnf_cache *cache, qk_fnf_cache_entry *e)
{
    QK_NF_AGER_LOG(0x10, "%s: immediate aging entry %p (flags 0x%x, 0x%x)\n", __func__, (void *)e, e->flags,
                   e->ctl->overflow);
    uint8_t buf[BUF_HDR + SECTION_HDR + QKNF_FLOW_MAX_SIZE];
    put32(buf, cache->table_id);
    put32(buf + 4, 0);
    qk_fnf_export_slot slot;
    open_section(&slot, buf + BUF_HDR, cache->monitor ? cache->monitor->monitor_id : 0, cache->entry_size);
    qk_fnf_export_slot *saved = export_cur;
    export_cur = &slot;
    fnf_cache_call_ager_callback(cache, e);
    export_cur = saved;
    send_section(buf, slot);
}

uint32_t fnf_cache_emergency_age(uint32_t table)
{
    if (table > 3) {
        QK_NF_AGER_LOG(0x01, "%s: Invalid table id %d\n", __func__, table);
        return 3;
    }
    uint32_t mons = qk_nf_monitor_list[table].count;
    if (mons == 0)
        return 24;
    uint32_t share = qknf_flow_pool.pool_size / mons;
    for (qk_nf_link *l = qk_nf_monitor_list[table].head; l; l = l->next) {
        auto *m = static_cast<qk_nf_mont_t *>(l->data);
        qk_fnf_cache *c = m->cache;
        if (!c || !fnf_cache_read_lock(c))
            continue;
        qk_nf_spin_lock(c->aging_lock);
        if (__atomic_load_n(&qknf_flow_pool.free_count, __ATOMIC_RELAXED) > 9) {
            qk_nf_spin_unlock(c->aging_lock);
            fnf_cache_read_unlock(c);
            return 0;
        }
        if (mons <= 1 || oldest_count(c) >= share) {
            QK_NF_AGER_LOG(0x10, "%s: Emergency Cache Export: %d flows\n", __func__, 10);
            uint32_t size = BUF_HDR + SECTION_HDR + 10 * c->entry_size;
            uint8_t buf[BUF_HDR + SECTION_HDR + 10 * QKNF_FLOW_MAX_SIZE];
            (void)size;
            put32(buf, c->table_id);
            put32(buf + 4, 0);
            qk_fnf_export_slot slot;
            open_section(&slot, buf + BUF_HDR, m->monitor_id, c->entry_size);
            qk_fnf_export_slot *saved = export_cur;
            export_cur = &slot;
            c->emergency_quota = 10;
            fnf_cache_resume_walk(c, c, nullptr, fnf_cache_emergency_age_walker);
            export_cur = saved;
            qk_nf_spin_unlock(c->aging_lock);
            fnf_cache_read_unlock(c);
            if (get32(slot.section + 4)) {
                send_section(buf, slot);
                return 0;
            }
            continue;
        }
        qk_nf_spin_unlock(c->aging_lock);
        fnf_cache_read_unlock(c);
    }
    return 24;
}

void qk_nf_cache_run_ager_all(uint32_t table, uint8_t *buf, uint32_t size)
{
    if (!buf || table > 3 || size == 0 || size < BUF_HDR) {
        QK_NF_AGER_LOG(0x01, "%s: invalid arg; table_id %u, export_data: %p, size: %u\n", __func__, table,
                       (void *)buf, size);
        return;
    }
    put32(buf, table);
    put32(buf + 4, 0);
    uint8_t *pos = buf + BUF_HDR;
    uint32_t left = size - BUF_HDR;
    qk_fnf_export_slot slot;
    qk_fnf_export_slot *saved = export_cur;
    export_cur = &slot;
    for (uint32_t pass = 0; pass < 3; pass++) {
        qk_nf_link *l = qk_nf_monitor_list[table].head;
        while (l) {
            auto *m = static_cast<qk_nf_mont_t *>(l->data);
            l = l->next;  // the monitor may go below
            qk_fnf_cache *c = m->cache;
            if (!c || !fnf_cache_read_lock(c))
                continue;
            if (oldest_count(c) != 0) {
                if (left <= SECTION_HDR || (left - SECTION_HDR) / c->entry_size == 0) {
                    QK_NF_AGER_LOG(0x10, "%s: export buffer exhausted\n", __func__);
                    fnf_cache_read_unlock(c);
                    export_cur = saved;
                    return;
                }
                open_section(&slot, pos, m->monitor_id, c->entry_size);
                c->entries_to_age = (left - SECTION_HDR) / c->entry_size;
                c->age_all = m->delayed_delete ? 1 : 0;
                if (pass == 1) {
                    fnf_cache_walk(c, c, fnf_cache_ager_inactive_walker);
                } else if (pass == 2) {
                    fnf_cache_walk(c, c, fnf_cache_ager_active_walker);
                } else {
                    uint32_t watermark = qknf_flow_pool.pool_size * 5 / 100;
                    uint32_t free_now = __atomic_load_n(&qknf_flow_pool.free_count, __ATOMIC_RELAXED);
                    if (free_now < watermark) {
                        QK_NF_AGER_LOG(0x10, "%s: free flows (%u) below watermark (%d)\n", __func__, free_now,
                                       watermark);
                        uint32_t mons = qk_nf_monitor_list[c->table_id < 4 ? c->table_id : 0].count;
                        uint32_t mark = watermark;
                        if (mons > 1) {
                            uint32_t share = qknf_flow_pool.pool_size / mons;
                            uint32_t held = oldest_count(c);
                            mark = held >= share ? held + 1 - share : 0;
                        }
                        c->free_flows_mark = mark < watermark ? mark : watermark;
                        if (c->free_flows_mark)
                            fnf_cache_walk(c, c, fnf_cache_watermark_age_walker);
                    }
                }
                uint32_t n = get32(slot.section + 4);
                if (n) {
                    put32(buf + 4, get32(buf + 4) + 1);
                    pos = slot.write;
                    left -= SECTION_HDR + n * c->entry_size;
                }
            }
            if (m->delayed_delete && oldest_count(c) == 0 && !fnf_mon_in_use(m)) {
                QK_NF_AGER_LOG(0x10, "Delayed Delete complete. Send notification\n");
                m->delayed_delete = 0;
                c->age_all = 0;
                uint32_t note[2] = {m->monitor_id, table};
                qk_dp_send_notify(QK_NF_NOTIFY_MON_DELETED, note, sizeof note);
                QK_NF_AGER_LOG(0x10, "Now cleanup monitor\n");
                fnf_cache_read_unlock(c);
                qk_nf_monitor_cleanup(m);
                qk_nf_mont_t *ref = m;
                qk_nf_monitor_delete(table, &ref);
            } else {
                fnf_cache_read_unlock(c);
                qk_nf_cache_delete_flows(c);
            }
        }
    }
    export_cur = saved;
}
