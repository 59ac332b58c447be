// The bridge-domain VTEP cache: the remote VTEPs of each software bridge
// domain as the L2 agent hands them in, stamped with the download sequence
// number they came under, pushed into a bridge domain created in the data
// path, and cleared of the stale ones after a resynchronisation.
#include <cstring>

#include "agents/vxlan/qk_vxlan_agent.h"
#include "qk_bd_log.h"
#include "qk_bdagent.h"
#include "agents/cdm/qk_cdm_table.h"
#include "codec/qk_agent_heap.h"

// dpa_global_vtep_count follows the VTEP records held in the cache. The two cleared counts
// describe the latest run of vxlan_remove_dirty_vteps, which zeroes them at its start, and the two
// totals on the next line add up over the runs.
uint32_t dpa_global_vtep_count, dpa_stale_vteps_cleared, dpa_swbds_stale_vtep_cleared;
uint32_t dpa_total_stale_vteps_cleared, dpa_total_swbds_stale_vtep_cleared;

namespace {

// A bridge domain has two download sequences, one for BGP VTEPs and one for the rest. With bd_dsn
// 7 and bd_bgp_dsn 3, a VTEP with the BGP flag gets 3 and another gets 7. The flags must be set
// before the call.
void stamp(const qk_bd_cache_entry *e, qk_bd_vtep_entry *vt)
{
    vt->dsn = (vt->flags & QK_VTEP_FLAG_BGP) ? e->bd_bgp_dsn : e->bd_dsn;
}

qk_bd_vtep_entry *vtep_of(qk_int32_list_t *list, uint32_t ip)
{
    qk_bd_vtep_entry *vt = nullptr;
    if (qk_int32_list_find(list, ip) != 1)
        return nullptr;
    qk_int32_list_get_data(list, ip, &vt);
    return vt;
}

}  // namespace

qk_bd_cache_entry *qk_find_bd_cache_entry(uint32_t swbd)
{
    return qk_bd_cache_table ? qk_cdm_read_ptr<qk_bd_cache_entry>(qk_bd_cache_table, swbd) : nullptr;
}

// Adds an empty cache entry for swbd, with its sequence numbers and VTEP count at 0. Its list
// holds pointers to separately allocated VTEP records. If the insertion fails, or there is no
// table, the list and the entry are released again and nullptr is returned.
qk_bd_cache_entry *qk_alloc_add_bd_cache_entry(uint32_t swbd)
{
    const char *fn = __func__;
    auto *e = static_cast<qk_bd_cache_entry *>(qk_heap_alloc(qk_agent_heap, sizeof(qk_bd_cache_entry)));
    if (!e) {
        BD_LOG(QKDEBUG_LOG, "BDAGENT_NO_MEM %s: BD cache node alloc failed", fn);
        return nullptr;
    }
    memset(e, 0, sizeof *e);
    qk_int32_list_create_data(&e->vtep_list, sizeof(qk_bd_vtep_entry *), qk_vtep_list_mempool);
    e->swbd = swbd;
    if (!qk_bd_cache_table || qk_int32hash_tbl_add(qk_bd_cache_table, swbd, &e) != 0) {
        BD_LOG(QKDEBUG_LOG, "BDAGENT_INTERNAL_ERR%s: add vlan %d to table failed", fn, (int)swbd);
        qk_int32_list_destroy(&e->vtep_list);
        qk_heap_free(qk_agent_heap, e);
        return nullptr;
    }
    BD_LOG(QKDEBUG_DEBUG, "%s: added swbd %d to qk_bd_cache_table ", fn, (int)swbd);
    return e;
}

// Frees the VTEP records and the entry, and lowers the global count for each record. The stale
// counters stay as they are, and the key in qk_bd_cache_table is left for the caller to remove.
void qk_free_bd_cache_entry(qk_bd_cache_entry *e)
{
    if (!e) {
        BD_LOG(QKDEBUG_LOG, "BDAGENT_INVALID_ARGS %s: invalid arg", __func__);
        return;
    }
    // The addresses stay in the list during the loop, so that the search can go on from ip after
    // its record is freed.
    for (uint32_t ip = qk_int32_list_find_next(&e->vtep_list, 0); ip; ip = qk_int32_list_find_next(&e->vtep_list, ip)) {
        qk_bd_vtep_entry *vt = nullptr;
        qk_int32_list_get_data(&e->vtep_list, ip, &vt);
        if (vt) {
            qk_heap_free(qk_agent_heap, vt);
            dpa_global_vtep_count--;
        }
    }
    qk_int32_list_remove_entries(&e->vtep_list);
    qk_int32_list_destroy(&e->vtep_list);
    qk_heap_free(qk_agent_heap, e);
}

void qk_remove_bd_cache_entry(uint32_t swbd)
{
    if (qk_bd_cache_entry *e = qk_find_bd_cache_entry(swbd)) {
        qk_free_bd_cache_entry(e);
        qk_int32hash_tbl_remove(qk_bd_cache_table, swbd);
    }
}

// Frees the entries but leaves their keys in the table. The caller has to empty or drop the table
// before the next lookup, which would otherwise return freed memory.
void qk_free_all_bd_cache_entries(void)
{
    qk_int32hash_tbl_t *t = qk_bd_cache_table;
    if (!t)
        return;
    for (uint32_t b = 0; b < t->count; b++)
        for (uint32_t k = qk_int32_list_find_next(&t->buckets[b], 0); k; k = qk_int32_list_find_next(&t->buckets[b], k))
            if (qk_bd_cache_entry *e = qk_find_bd_cache_entry(k))
                qk_free_bd_cache_entry(e);
}

// Adds a VTEP, or refreshes the one with the same address. Returns 0 on success, 1 for a null
// argument or failed allocation, and -1 when the list refuses the record.
int qk_alloc_add_bd_vtep_entry(qk_bd_cache_entry *e, const qk_vtep_cache_entry_t *rec)
{
    const char *fn = __func__;
    if (!e || !rec)
        return 1;
    if (qk_bd_vtep_entry *vt = vtep_of(&e->vtep_list, rec->addr)) {
        BD_LOG(QKDEBUG_DEBUG, "VTEP IP already present. Update the flags and slot");
        vt->flags = rec->flags;
        vt->slot = rec->slot;
        // A VTEP handed in again is stamped anew even when nothing else changed; this keeps it
        // from being taken for stale after a resynchronisation. It follows the flags, since they
        // choose the sequence.
        stamp(e, vt);
        BD_LOG(QKDEBUG_DEBUG, "VTEP IP 0x%x DSN 0x%x Slot %d ", vt->ip, (unsigned)vt->dsn, (int)vt->slot);
        return 0;
    }
    auto *vt = static_cast<qk_bd_vtep_entry *>(qk_heap_alloc(qk_agent_heap, sizeof(qk_bd_vtep_entry)));
    if (!vt) {
        BD_LOG(QKDEBUG_LOG, "BDAGENT_NO_MEM %s: VTEP alloc failed", fn);
        return 1;
    }
    memset(vt, 0, sizeof *vt);
    vt->ip = rec->addr;
    vt->flags = rec->flags;
    vt->slot = rec->slot;
    stamp(e, vt);
    if (qk_int32_list_add_data(&e->vtep_list, vt->ip, &vt) != 0) {
        BD_LOG(QKDEBUG_LOG, "BDAGENT_LIST_INSERT_FAIL %s Unable to add IP 0x%x ", fn, rec->addr);
        qk_heap_free(qk_agent_heap, vt);
        return -1;
    }
    // The counts go up only once the record is in the list, so the failure paths above have
    // nothing to undo.
    e->vtep_count++;
    dpa_global_vtep_count++;
    BD_LOG(QKDEBUG_DEBUG, "VTEP IP 0x%x DSN 0x%x Slot %d ", vt->ip, (unsigned)vt->dsn, (int)vt->slot);
    return 0;
}

// Creates the bridge domain's entry on first use. This happens before rec is tested, so a null rec
// returns 1 but leaves the new entry in the cache.
int qk_add_vtep_bd_cache(uint32_t swbd, const qk_vtep_cache_entry_t *rec)
{
    qk_bd_cache_entry *e = qk_find_bd_cache_entry(swbd);
    if (!e && !(e = qk_alloc_add_bd_cache_entry(swbd)))
        return 1;
    if (!rec)
        return 1;
    return qk_alloc_add_bd_vtep_entry(e, rec);
}

int qk_remove_bd_vtep_entry(qk_int32_list_t *list, const qk_vtep_cache_entry_t *rec, qk_bd_cache_entry *e, int stale,
                            int *removed)
{
    if (!list || !rec)
        return 0;
    // The record may be the VTEP entry itself: nothing is read after the free.
    uint32_t ip = rec->addr;
    if (qk_bd_vtep_entry *vt = vtep_of(list, ip)) {
        qk_heap_free(qk_agent_heap, vt);
        // e may be null, in which case the bridge domain's own count is not lowered; the global
        // one is.
        if (e)
            e->vtep_count--;
        dpa_global_vtep_count--;
        // removed is set for stale clearing only. An ordinary removal touches neither it nor the
        // stale counters.
        if (stale) {
            dpa_stale_vteps_cleared++;
            dpa_total_stale_vteps_cleared++;
            if (removed)
                *removed = 1;
        }
    }
    return qk_int32_list_remove(list, ip) == 0 ? 0 : -1;
}

// Removes one VTEP on request. A bridge domain without a cache entry counts as success.
int qk_remove_vtep_bd_cache(uint32_t swbd, const qk_vtep_cache_entry_t *rec)
{
    qk_bd_cache_entry *e = qk_find_bd_cache_entry(swbd);
    if (!e)
        return 0;
    return qk_remove_bd_vtep_entry(&e->vtep_list, rec, e, 0, nullptr);
}

// Drops the VTEPs whose stamp differs from their bridge domain's current sequence number. Bit 0x4
// of clear_flags covers BGP VTEPs and bit 0x8 the others, so 0xC clears both kinds. offline may be
// null; otherwise it must point to a bitmap of 1024 slots.
void vxlan_remove_dirty_vteps(const void *offline, uint8_t manual, uint8_t clear_flags)
{
    const auto *offline_slots = static_cast<const bmp1024 *>(offline);
    const char *fn = __func__;
    dpa_stale_vteps_cleared = 0;
    dpa_swbds_stale_vtep_cleared = 0;
    qk_int32hash_tbl_t *t = qk_bd_cache_table;
    if (!t)
        return;
    for (uint32_t b = 0; b < t->count; b++)
        for (uint32_t swbd = qk_int32_list_find_next(&t->buckets[b], 0); swbd;
             swbd = qk_int32_list_find_next(&t->buckets[b], swbd)) {
            qk_bd_cache_entry *e = qk_find_bd_cache_entry(swbd);
            if (!e)
                continue;
            // A bridge domain still marked for resynchronisation keeps its VTEPs, whatever their
            // stamps.
            if (qk_vxlan_version_node *node = vxlan_version_node_lookup(swbd);
                node && (node->flags & VXLAN_VTEP_NEEDS_RESYNC))
                continue;
            int removed = 0, counted = 0;
            uint32_t ip = qk_int32_list_find_next(&e->vtep_list, 0);
            while (ip) {
                // The successor is fetched first, because the entry at ip may be removed below.
                uint32_t next = qk_int32_list_find_next(&e->vtep_list, ip);
                qk_bd_vtep_entry *vt = vtep_of(&e->vtep_list, ip);
                bool is_stale = false;
                if (vt && (vt->flags & QK_VTEP_FLAG_BGP)) {
                    is_stale = (clear_flags & 0x4) && vt->dsn != e->bd_bgp_dsn;
                } else if (vt && (clear_flags & 0x8) && vt->dsn != e->bd_dsn) {
                    // Unless the clearing is manual, a VTEP on an offline slot is kept. With
                    // bd_dsn 7, a VTEP stamped 6 on offline slot 12 stays when manual is 0 and
                    // goes when it is 1. A slot of 1024 or more lies outside the bitmap and is not
                    // looked up.
                    is_stale = manual || !(offline_slots && vt->slot < 1024 &&
                                           bmp1024_is_bit_set(offline_slots, (int)vt->slot));
                }
                if (is_stale) {
                    BD_LOG(QKDEBUG_DEBUG, "%s: Removing vtep list entry %x from bd: %d", fn, vt->ip, (int)swbd);
                    qk_vtep_cache_entry_t rec = {vt->ip, vt->flags, vt->slot, 0};
                    qk_remove_bd_vtep_entry(&e->vtep_list, &rec, e, 1, &removed);
                    // removed stays 1 after the first removal, so counted is what limits a bridge
                    // domain to one: three stale VTEPs in it add 3 to the VTEP count and 1 to the
                    // bridge domain count.
                    if (removed && !counted) {
                        counted = 1;
                        dpa_swbds_stale_vtep_cleared++;
                        dpa_total_swbds_stale_vtep_cleared++;
                    }
                }
                ip = next;
            }
        }
    if (dpa_stale_vteps_cleared)
        BD_LOG(QKDEBUG_LOG, "Clear-stale-VTEPs(DPA): Cleared %d VTEPs from %d swbds", (int)dpa_stale_vteps_cleared,
               (int)dpa_swbds_stale_vtep_cleared);
}
