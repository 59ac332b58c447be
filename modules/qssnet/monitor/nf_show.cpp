// A cache's statistics (the sums of its per-CPU counters, operation 197)
// and its entries page by page (operation 196).
#include <cstddef>
#include <cstring>

#include "monitor/qk_netflow.h"

namespace {

void put32(uint8_t *p, uint32_t v)
{
    memcpy(p, &v, 4);
}
void put64(uint8_t *p, uint64_t v)
{
    memcpy(p, &v, 8);
}
uint32_t get32(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

struct show_walk {
    uint8_t *buf;
    uint32_t capacity;
    uint32_t written;
    uint32_t entry_size;
};

uint32_t fnf_cache_show_flow_walker(void *ctx, qk_fnf_cache_entry *e)
{
    auto *w = static_cast<show_walk *>(ctx);
    if (w->written >= w->capacity) {
        put32(w->buf + 8, 0);
        return 1;
    }
    if (e->flags & QKNF_AGED) {
        QK_NF_CACHE_LOG(0x10, "%s: not showing entry %p (flags 0x%x, 0x%x); already aged\n", __func__, (void *)e,
                        e->flags, e->ctl->overflow);
        return 0;
    }
    memcpy(w->buf + QK_FNF_SHOW_HDR + (size_t)w->written * w->entry_size, e, w->entry_size);
    w->written++;
    return 0;
}

}  // namespace

uint32_t qk_nf_show_cache_stats(qk_fnf_cache *cache, uint8_t *rec)
{
    if (!cache || !rec) {
        QK_NF_CACHE_LOG(0x01, "%s: invalid args; cache: %p, host_stats: %p\n", __func__, (void *)cache, (void *)rec);
        return 0;
    }
    int64_t active = 0;
    uint64_t added = 0, packets = 0, not_added = 0, aged[QKNF_AGE_REASONS] = {}, collisions = 0;
    for (uint32_t i = 0; i < cache->cpus; i++) {
        const qk_fnf_cache_cpu_stats &s = cache->stats[i];
        active += __atomic_load_n(&s.active_flows, __ATOMIC_RELAXED);
        added += __atomic_load_n(&s.flows_added, __ATOMIC_RELAXED);
        packets += __atomic_load_n(&s.packets_added, __ATOMIC_RELAXED);
        not_added += __atomic_load_n(&s.flows_not_added, __ATOMIC_RELAXED);
        for (uint32_t r = 0; r < QKNF_AGE_REASONS; r++)
            aged[r] += __atomic_load_n(&s.aged[r], __ATOMIC_RELAXED);
        collisions += __atomic_load_n(&s.hash_collisions, __ATOMIC_RELAXED);
    }
    put32(rec + offsetof(qk_fnf_cache_stats, cache_type), 1);
    put32(rec + offsetof(qk_fnf_cache_stats, cache_size), (uint32_t)active * 28);
    put32(rec + offsetof(qk_fnf_cache_stats, active_flows), (uint32_t)active);
    put64(rec + offsetof(qk_fnf_cache_stats, flows_added), added);
    put64(rec + offsetof(qk_fnf_cache_stats, packets_added), packets);
    put64(rec + offsetof(qk_fnf_cache_stats, flows_not_added), not_added);
    for (uint32_t r = 0; r < QKNF_AGE_REASONS; r++)
        put64(rec + offsetof(qk_fnf_cache_stats, aged) + 8 * r, aged[r]);
    put64(rec + offsetof(qk_fnf_cache_stats, hash_collisions), collisions);
    return 3;
}

uint32_t qk_nf_show_cache(qk_fnf_cache *cache, uint8_t *buf, uint32_t count)
{
    if (!cache) {
        QK_NF_CACHE_LOG(0x01, "%s: Invalid cache argument\n", __func__);
        return 0;
    }
    uint32_t start = get32(buf + 4);
    // The capacity asked is bounded by the room the call brought.
    uint32_t capacity = get32(buf + 12);
    uint32_t room = count > QK_FNF_SHOW_HDR ? (count - QK_FNF_SHOW_HDR) / cache->entry_size : 0;
    if (capacity > room)
        capacity = room;
    QK_NF_CACHE_LOG(0x10, "%s num_of_entries: %d, start_entry: %d\n", __func__, capacity, start);
    put32(buf + 8, 1);
    if (!fnf_cache_read_lock(cache))
        return 25;
    qk_fnf_cache_entry *first = nullptr;
    if (start != 0) {
        qk_nf_spin_lock(cache->oldest_lock);
        qk_nf_link *el = cache->oldest.head;
        for (uint32_t i = 0; el && i < start; i++)
            el = el->next;
        first = el ? static_cast<qk_fnf_cache_entry *>(el->data) : nullptr;
        qk_nf_spin_unlock(cache->oldest_lock);
        if (!first) {
            put32(buf + 12, 0);
            put32(buf + 4, 0);
            fnf_cache_read_unlock(cache);
            return 3;
        }
    }
    put32(buf + 16, cache->entry_size);
    show_walk w{buf, capacity, 0, cache->entry_size};
    qk_nf_spin_lock(cache->aging_lock);
    fnf_cache_resume_walk(cache, &w, first, fnf_cache_show_flow_walker);
    qk_nf_spin_unlock(cache->aging_lock);
    put32(buf + 12, w.written);
    put32(buf + 4, start + w.written);
    fnf_cache_read_unlock(cache);
    return 3;
}
