// The entry points of an offload engine: the packets and bytes it saw for a
// cached flow, by direction, run through the update part of the flow's
// build program on each of the port's monitors, once the record is checked
// to be still the cache's entry for its key. Nothing on this platform calls
// them; they are the module's interface towards an engine.
#include <cstring>

#include "monitor/qk_netflow.h"
#include "qk_assert.h"

namespace {

// An engine's counts for one cached flow reach the monitors of a port through one routine shared
// by both directions. It holds the port's read lock for the whole walk and each monitor's cache
// read lock for that monitor's turn. The engine's record pointer is used for an update only if its
// flags and a fresh look-up both confirm it as that cache's entry. A monitor that fails a test is
// skipped and the next one tried, so one being removed does not hold up the others. Setup hands
// out the flags and the opaque block that the updates later take back.
static_assert(sizeof(qk_nf_offload_opaque) == 40);
static_assert(sizeof(qk_nf_offload_stats) == 8);
static_assert(sizeof(qk_nf_offload_req) == 48);
// Setup copies both parts by byte size, so the layout is fixed here: 48 bytes in all less 40 of
// opaque data leave 8 in front of it.
static_assert(offsetof(qk_nf_offload_req, opaque) == QK_NF_OFFLOAD_FLAGS_SIZE + 4);
static_assert(sizeof(qk_nf_offload_opaque) == QK_NF_OFFLOAD_OPAQUE_SIZE);

// Returns -1 when the opaque data is null, no policy table is active or the port is out of range.
// Otherwise it returns 0, even if every monitor was skipped, so 0 does not prove that anything was
// counted.
int32_t update_cache_entry(const qk_nf_offload_opaque *o, uint32_t pkts, const qk_nf_offload_stats *st,
                           uint32_t flow_id, uint8_t remove, uint32_t dir, const char *fn)
{
    if (!o) {
        if (dir == QK_NF_DIR_IN)
            QK_NF_LOG(0x01, "\nOpaque data ptr is NULL");
        else
            QK_NF_LOG(0x01, "\n%s: Opaque data ptr is NULL", fn);
        return -1;
    }
    QK_NF_LOG(0x10, "%s: Entering ", fn);
    if (dir == QK_NF_DIR_IN)
        QK_NF_LOG(0x10, " src_ltl %d, dst_ltl %d, feat %d, feat_point %d, dirn %d", o->src_ltl, o->dst_ltl, o->feat,
                  o->feat_point, o->dirn);
    else
        QK_NF_LOG(0x10, " src_ltl %d, dst_ltl %d, feat %d, feat_point %d, dirn %d, flow_id %d", o->src_ltl,
                  o->dst_ltl, o->feat, o->feat_point, o->dirn, flow_id);
    QK_NF_LOG(0x10, "cache_entry from opaque_data = %p", (void *)o->rec);
    qk_nf_print_offload_stats(st);
    QK_NF_LOG(0x10, "%s: running %s stats input feature on LTL %u", fn, fnf_traffic_type_to_string(o->feat),
              dir == QK_NF_DIR_IN ? o->src_ltl : o->dst_ltl);
    const uint32_t notfound = dir == QK_NF_DIR_IN ? QK_NF_STAT_INGRESS_POLICY_NF : QK_NF_STAT_EGRESS_POLICY_NF;
    // The port is the one whose monitors apply: the source on input, the destination on output.
    uint32_t ltl = dir == QK_NF_DIR_IN ? o->src_ltl : o->dst_ltl;
    qk_nf_port_policy_t *active = __atomic_load_n(&qk_nf_port_policy_table_active, __ATOMIC_ACQUIRE);
    // Both tests must come before the address of the record is formed from the table and the port
    // number.
    if (!active || ltl >= QK_NF_POLICY_LTLS) {
        QK_NF_LOG(0x10, "%s: no monitor (none installed)", fn);
        qk_nf_stat_inc(notfound);
        return -1;
    }
    qk_nf_port_policy_t *rec = active + ltl;
    // Held until the walk ends, so that commit cannot replace and free the array under it. Every
    // exit from here on has to release it.
    qk_nf_read_lock(rec);
    // A traffic type or slot beyond the policy and program tables names
    // nothing the engine could have been handed.
    if (o->dirn != dir || o->feat > QK_NF_TRAFFIC_L2 || o->feat_point > 1) {
        // Data made for the other direction, or out of range, is dropped quietly: the result is 0
        // and no statistic is raised.
        qk_nf_read_unlock(rec);
        QK_NF_LOG(0x10, "\n Exiting %s", fn);
        return 0;
    }
    QK_NF_LOG(0x10, dir == QK_NF_DIR_IN ? "%s: Processing Flows on the input direction "
                                        : "%s: Processing Flows on the output direction ",
              fn);
    uint8_t *count = qk_nf_get_policy_count(rec, dir, o->feat);
    qk_nf_applied_cfg_t **cfg = qk_nf_get_policy_cfg(rec, dir, o->feat);
    // The acquire pairs with the release in commit: a count of 1 is seen only once the array
    // behind it is in place. A missing count is taken as 0.
    uint32_t n = count ? __atomic_load_n(count, __ATOMIC_ACQUIRE) : 0;
    for (uint32_t i = 0; i < n && cfg && *cfg; i++) {
        qk_nf_mont_t *m = (*cfg)[i].monitor;
        if (!m) {
            QK_NF_LOG(0x01, "%s: no monitor (bad policy)", fn);
            continue;
        }
        // Cleanup clears this flag before it deletes the cache, so the test turns away a monitor
        // that is on its way out.
        if (!(__atomic_load_n(&m->flags, __ATOMIC_ACQUIRE) & QK_NF_MON_ACTIVE)) {
            QK_NF_LOG(0x10, "%s: no monitor (cleaned up)", fn);
            qk_nf_stat_inc(notfound);
            continue;
        }
        qk_fnf_cache *cache = m->cache;
        // The flag can change right after the test above, so the cache must also grant its read
        // lock. After that, each way out of this turn has to give the lock back.
        if (!cache || !fnf_cache_read_lock(cache)) {
            QK_NF_LOG(0x10, "%s: no monitor (being cleaned up)", fn);
            qk_nf_stat_inc(notfound);
            continue;
        }
        fnf_build *build = m->build;
        if (!build || !build->cache) {
            QK_NF_LOG(0x01, "%s: no %s", fn, build ? "flow builder cache" : "flow builder");
            fnf_cache_read_unlock(cache);
            continue;
        }
        // The program is chosen by direction, by the layer of the traffic type and by the feature
        // point, which is why the last two were bounded before the walk.
        const fnf_build_program &prog =
            build->programs[fnf_build_slot(dir, fnf_build_get_layer_for_feat(o->feat), o->feat_point)];
        if (!prog.code) {
            QK_NF_LOG(0x01, "%s: CMD ptr is NULL,unlock cache ", fn);
            fnf_cache_read_unlock(cache);
            continue;
        }
        QK_NF_LOG(0x10, "%s: CMD ptr is %p for dirn : %d ", fn, (void *)prog.code, dir);
        qk_fnf_cache_entry *e = o->rec;
        uint16_t flags = e ? __atomic_load_n(&e->flags, __ATOMIC_ACQUIRE) : 0;
        // Both flags must be set, in the hash and in the age list. An entry with just one of them
        // is partly inserted or removed and gets no update; a null record reads as flags 0 and
        // fails too.
        if ((flags & (QKNF_IN_HASH | QKNF_IN_OLDEST)) != (QKNF_IN_HASH | QKNF_IN_OLDEST)) {
            QK_NF_LOG(0x01, "%s: entry %p (flags 0x%x, 0x%x) not present; flow_id: %u, in_ht: %d, in_ol: %d", fn,
                      (void *)e, flags, e ? e->ctl->overflow : 0, flow_id, (flags & QKNF_IN_HASH) != 0,
                      (flags & QKNF_IN_OLDEST) != 0);
            fnf_cache_read_unlock(cache);
            continue;
        }
        qk_fnf_cache_entry *found = nullptr;
        // The flags alone do not show which cache the entry is in or whether it is the one found
        // for its key, so the cache is asked again and must give back the very same entry.
        uint32_t s = fnf_cache_lookup_entry(cache, e, &found);
        if (s == 9) {
            QK_NF_LOG(0x01, "%s: Lookup was unsuccessful ", fn);
        } else if (s != 0) {
            QK_NF_LOG(0x10, "%s: Failed, status: %d ", fn, s);
            // A look-up that failed with another status may still have handed over a locked entry,
            // which must be unlocked before the monitor is skipped.
            if (found)
                fnf_cache_unlock_entry(found);
        } else if (found != e) {
            QK_NF_LOG(0x01, "Lookup should always point to the original entry this is  a leaked flow");
            // Another entry now answers for this key. It was locked by the look-up and is released
            // unchanged, and the engine's counts are not added to it.
            fnf_cache_unlock_entry(found);
        }
        if (s != 0 || found != e) {
            fnf_cache_read_unlock(cache);
            continue;
        }
        // A failure here is only logged; the flow list is updated all the same.
        if (qknf_update_fields_internal(build, e, &prog, o->feat, dir, pkts, st) != 0)
            QK_NF_LOG(0x01, dir == QK_NF_DIR_IN ? "%s: Error updating internal fields" : "\n%s: Error update qknf fields",
                      fn);
        // The remove argument chooses whether the engine's flow id leaves the entry's list or
        // joins it. The packets and bytes have been counted by then in both cases, so a last
        // report is not lost.
        uint32_t fl = remove ? qk_nf_cache_remove_flow_from_entry(cache, e, flow_id)
                             : qk_nf_cache_add_flow_to_entry(cache, e, flow_id);
        if (fl != 0)
            QK_NF_LOG(0x01, "%s: Error updating flow list in cache entry", fn);
        fnf_cache_read_unlock(cache);
    }
    qk_nf_read_unlock(rec);
    QK_NF_LOG(0x10, "\n Exiting %s", fn);
    return 0;
}

}  // namespace

void qk_nf_print_offload_stats(const qk_nf_offload_stats *st)
{
    if (!st)
        return;
    QK_NF_LOG(0x10, "TCP flags : %d", st->tcp_flags);
    QK_NF_LOG(0x10, "Byte counters: %d", st->byte_counters);
}

void qk_nf_print_offload_req(const qk_nf_offload_req *req)
{
    if (!req)
        return;
    QK_NF_LOG(0x10, "TCP offload : %d", req->tcp_flags_offload);
    QK_NF_LOG(0x10, "Byte Counters: %d", req->byte_counters);
}

// Splits a request into the two parts an engine keeps. Either destination may be null and is then
// skipped; otherwise it must have room for the full fixed size. Only a null request fails, with
// -1.
int32_t qk_netflow_offload_setup(const qk_nf_offload_req *req, void *unused, void *flags, void *opaque)
{
    (void)unused;
    QK_NF_LOG(0x10, " Entering %s", __func__);
    if (!req) {
        QK_NF_LOG(0x01, " Platform argument is NULL ");
        return -1;
    }
    if (flags)
        memcpy(flags, req, QK_NF_OFFLOAD_FLAGS_SIZE);
    qk_nf_print_offload_req(req);
    // The block carries the entry's address as it is and takes no hold on the entry, so the update
    // calls have to check it each time.
    if (opaque)
        memcpy(opaque, &req->opaque, QK_NF_OFFLOAD_OPAQUE_SIZE);
    const qk_nf_offload_opaque &o = req->opaque;
    QK_NF_LOG(0x10, " Cache_entry %p", (void *)o.rec);
    QK_NF_LOG(0x10, " Dest LTL : %d ", o.dst_ltl);
    QK_NF_LOG(0x10, " SRC LTL : %d ", o.src_ltl);
    QK_NF_LOG(0x10, " feat: %d", o.feat);
    QK_NF_LOG(0x10, " feat_point: %d", o.feat_point);
    QK_NF_LOG(0x10, " dirn: %d", o.dirn);
    QK_NF_LOG(0x10, " %s Ptr is %p Copied opaque data successfully of size %d", __func__, opaque,
              QK_NF_OFFLOAD_OPAQUE_SIZE);
    QK_NF_LOG(0x10, "  Exiting %s", __func__);
    return 0;
}

// Not usable on this platform: it logs, asserts and, where the assertion returns, gives 2.
int32_t qk_netflow_offload_stats_cb(void)
{
    QK_NF_LOG(0x01, "%s: Callback is only applicable to LINUX platforms", __func__);
    QK_ASSERT(0);
    return 2;
}

int32_t qk_netflow_update_cache_entry_input(const qk_nf_offload_opaque *o, uint32_t pkts, const qk_nf_offload_stats *st,
                                            uint32_t flow_id, uint8_t remove)
{
    // The entry point's own name is passed along so that the shared routine's log lines show which
    // one was called.
    return update_cache_entry(o, pkts, st, flow_id, remove, QK_NF_DIR_IN, __func__);
}

int32_t qk_netflow_update_cache_entry_output(const qk_nf_offload_opaque *o, uint32_t pkts,
                                             const qk_nf_offload_stats *st, uint32_t flow_id, uint8_t remove)
{
    // With the output direction the destination port's monitors are used, and the opaque data must
    // have been made for output too.
    return update_cache_entry(o, pkts, st, flow_id, remove, QK_NF_DIR_OUT, __func__);
}
