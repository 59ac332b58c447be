// The configuration sessions' steps on the ports of a table: the checks of
// verify against the session's copy of each port's counts (several staged
// steps on one port are judged together), and the installation and removal
// of commit. A port carries one monitor per direction and traffic type.
#include <cstring>

#include "monitor/qk_netflow.h"
#include "porttable/qk_porttable.h"
#include "qk_assert.h"

// Verify and commit both work on a slot, the records and count kept for one port, direction and
// traffic type in a table. The live counts are copied into the session, and the checks then move
// only that copy and leave their allocations in the interface record, so a later check sees the
// steps staged before it. Commit tests the live slot again, swaps the array under the port's write
// lock and keeps the monitor's applied list and the global counts in step. The search here answers
// 8 for found, 9 for not found and 3 for a count without an array.
uint32_t qk_nf_mon_sb_search_configs(qk_nf_applied_cfg_t *arr, const qk_nf_mont_t *mon, uint32_t count)
{
    // Zero is tested before the pointer because an empty slot normally has no array; that pair
    // means "not found", not an invalid argument.
    if (count == 0)
        return 9;
    if (!arr) {
        QK_NF_MON_LOG(0x01, "%s: Invalid config list and counter pair; config: %p, counter: %u\n", __func__,
                      (void *)arr, count);
        return 3;
    }
    for (uint32_t i = 0; i < count; i++)
        if (arr[i].monitor == mon) {
            // The search is not read-only: a match also sets the record's mark.
            arr[i].mark = 1;
            return 8;
        }
    return 9;
}

namespace {

// Gives the index of the record that matches monitor, traffic type, direction and port, or -1. A
// null array gives -1 whatever the count, so callers need no test of their own.
int32_t find_equal(qk_nf_applied_cfg_t *arr, uint32_t count, const qk_nf_mont_t *mon, const qk_nf_pol_intf_t *ifc)
{
    for (uint32_t i = 0; arr && i < count; i++)
        if (qk_nf_applied_equal(arr[i], mon, ifc->traffic, ifc->direction, ifc->ltl))
            return (int32_t)i;
    return -1;
}

// Asks the monitor's side of the relation: its own list of applied records, not the port's slot.
// The removal check wants the record in both places.
bool on_applied_list(const qk_nf_mont_t *mon, const qk_nf_pol_intf_t *ifc)
{
    for (qk_nf_link *l = mon->applied_cfg_list.head; l; l = l->next)
        if (qk_nf_applied_equal(*static_cast<qk_nf_applied_cfg_t *>(l->data), mon, ifc->traffic, ifc->direction,
                                ifc->ltl))
            return true;
    return false;
}

// The slot of the record's port, direction and traffic type in the table.
qk_nf_applied_cfg_t **slot_of(uint32_t table, const qk_nf_pol_intf_t *ifc, qk_nf_port_policy_t **rec)
{
    *rec = qk_nf_policy(table, ifc->ltl);
    // A null result covers both a missing port record and a missing slot, so callers that see a
    // non-null slot may use *rec without another test.
    return *rec ? qk_nf_get_policy_cfg(*rec, ifc->direction, ifc->traffic) : nullptr;
}

uint8_t *verify_count(qk_nf_ses_intf_t *s, const qk_nf_pol_intf_t *ifc)
{
    // The traffic type is bounded here because the getter checks only the session and the
    // direction before it indexes the array.
    return ifc->traffic < QK_NF_TRAFFIC_TYPES ? qk_nf_get_policy_count_verify(s, ifc->direction, ifc->traffic)
                                              : nullptr;
}

void count_down(uint32_t traffic, uint32_t dir)
{
    // The counter is raised once for each installed record, so it must be above zero here; at zero
    // the decrement would not give a valid count.
    QK_ASSERT(qk_nf_mon_config_count[traffic][dir] > 0);
    qk_nf_mon_config_count[traffic][dir]--;
}

// 0 when the policy tables are there; 2 otherwise (logged).
uint32_t tables_present(uint32_t table)
{
    // The active table and the table array are tested separately, since a commit needs both even
    // when it works on a table that is not the active one.
    if (!__atomic_load_n(&qk_nf_port_policy_table_active, __ATOMIC_ACQUIRE)) {
        QK_NF_MON_LOG(0x01, "%s: Cannot fetch active policy table \n", __func__);
        return 2;
    }
    if (!qk_nf_port_policy_table) {
        QK_NF_MON_LOG(0x01, "%s: Cannot fetch policy table for id %d \n", __func__, table);
        return 2;
    }
    return 0;
}

}  // namespace

uint8_t *qk_nf_get_policy_count_verify(qk_nf_ses_intf_t *s, uint32_t dir, uint32_t traffic)
{
    // Only directions 0 and 1 are accepted. The traffic type is not checked, so the caller must
    // keep it below QK_NF_TRAFFIC_TYPES.
    if (!s || dir > 1)
        return nullptr;
    return &s->policy_count_verify[dir][traffic];
}

// Seeds the session's copy from the live counts of its port. It has to run before the checks of
// verify, and running it again drops whatever they had staged in the counts.
uint32_t qk_nf_set_intf_policy_count(uint32_t table, qk_nf_ses_intf_t *s)
{
    if (table > 3) {
        QK_NF_LOG(0x80, "NFPARSER_INV_ARGS %s: Invalid table_id %d", __func__, table);
        return 3;
    }
    qk_nf_port_policy_t *rec = s ? qk_nf_policy(table, s->ltl) : nullptr;
    if (!rec)
        return 3;
    // The counts of both directions and all traffic types go over in one copy, so one seeding
    // serves every step on this port.
    memcpy(s->policy_count_verify, rec->policy_count, sizeof s->policy_count_verify);
    return 0;
}

// Tells whether the policy's monitor is already on the port, through ifc->installed, and whether
// the slot can take it. The return is 0 when the monitor is there or the slot is free,
// QK_NF_IN_USE when something else holds it or is staged for it, and 3 on bad input.
uint32_t fnf_mon_check_interface_config(uint32_t table, const qk_nf_pol_inst_t *pol, qk_nf_pol_intf_t *ifc,
                                        qk_nf_ses_intf_t *s)
{
    if (table >= QK_NF_CFG_TABLES) {
        QK_NF_MON_LOG(0x01, "%s: Invalid table id %d\n", __func__, table);
        return 3;
    }
    if (!pol || !ifc || !s) {
        QK_NF_MON_LOG(0x01, "%s: Invalid arguments; nf_pol: %p, nf_intf: %p, ses_intf: %p\n", __func__,
                      (const void *)pol, (void *)ifc, (void *)s);
        return 3;
    }
    qk_nf_port_policy_t *rec;
    qk_nf_applied_cfg_t **cfg = slot_of(table, ifc, &rec);
    uint8_t *count = verify_count(s, ifc);
    if (!cfg || !count)
        return 3;
    // The repair comes before the first read of the count, so the decisions below rest on what it
    // leaves. Verify hands it the session's count, commit the live one.
    qk_nf_slot_repair(count, cfg, ifc->ltl, table, pol->monitor_id, ifc->direction, ifc->traffic);
    if (qk_nf_mont_t *mon = qk_get_nf_mon(table, pol->monitor_id)) {
        uint32_t live = *qk_nf_get_policy_count(rec, ifc->direction, ifc->traffic);
        // The array holds live records only, so the smaller count bounds the search. A staged
        // install has session 1 and live 0: nothing is searched, and the slot is reported in use.
        // A staged removal has session 0 and live 1: the record is ignored, and the slot is free.
        uint32_t st = qk_nf_mon_sb_search_configs(*cfg, mon, *count < live ? *count : live);
        if (st == 8) {
            ifc->installed = 1;
            return 0;
        }
        if (st == 3)
            return 3;
    }
    ifc->installed = 0;
    // Reached when the monitor is unknown or not in the slot; any count left then belongs to
    // another installed or staged monitor.
    return *count ? (uint32_t)QK_NF_IN_USE : 0u;
}

// Stages an installation: it allocates the record that commit will publish and raises the
// session's count. The live slot's count is not raised, and a failed allocation leaves the
// session's count as it was.
uint32_t qk_nf_monitor_install_check(uint32_t table, qk_nf_pol_intf_t *ifc, qk_nf_mont_t *mon, qk_nf_ses_intf_t *s)
{
    if (table >= QK_NF_CFG_TABLES) {
        QK_NF_MON_LOG(0x01, "%s: Invalid table_id %d\n", __func__, table);
        return 3;
    }
    if (!ifc || !mon || !s)
        return 3;
    if (ifc->ltl >= QK_NF_POLICY_LTLS) {
        QK_NF_MON_LOG(0x01, "'%s' could not get policy for LTL %d.\n", mon->name, ifc->ltl);
        return 2;
    }
    qk_nf_port_policy_t *rec;
    qk_nf_applied_cfg_t **cfg = slot_of(table, ifc, &rec);
    uint8_t *count = verify_count(s, ifc);
    if (!cfg || !count)
        return 3;
    qk_nf_slot_repair(count, cfg, ifc->ltl, table, mon->monitor_id, ifc->direction, ifc->traffic);
    QK_NF_MON_LOG(0x10, "#Counters currently installed: %d\n", *count);
    // One monitor per slot: a session count of 1, live or staged, refuses the next. After a staged
    // removal has brought it from 1 to 0, a replacement passes in the same session.
    if (*count)
        return QK_NF_IN_USE;
    auto *arr = static_cast<qk_nf_applied_cfg_t *>(QK_NF_ALLOC(sizeof(qk_nf_applied_cfg_t)));
    if (!arr) {
        QK_NF_MON_LOG(0x01, "%s: Config malloc failure for mon[%s] ltl[%d]\n", __func__, mon->name, ifc->ltl);
        return 2;
    }
    // A repeated check on the same interface record would otherwise lose the array that the
    // earlier one left there.
    if (ifc->prepared_array)
        QK_NF_FREE(ifc->prepared_array);
    // The interface record owns the array until commit takes it. prepared_rec points into that
    // same block and must not be freed by itself.
    ifc->prepared_array = arr;
    ifc->prepared_rec = &arr[0];
    (*count)++;
    return 0;
}

// Stages a removal: the record must be on the monitor's list and in the port's slot. It prepares
// the array that remains without it, and lowers the session's count only once nothing more can
// fail.
uint32_t qk_nf_monitor_uninstall_check(uint32_t table, qk_nf_pol_intf_t *ifc, qk_nf_mont_t *mon,
                                       qk_nf_ses_intf_t *s)
{
    if (table >= QK_NF_CFG_TABLES) {
        QK_NF_MON_LOG(0x01, "%s: Invalid table id %d\n", __func__, table);
        return 3;
    }
    if (!ifc || !mon || !s)
        return 3;
    if (ifc->ltl >= QK_NF_POLICY_LTLS) {
        QK_NF_MON_LOG(0x01, "%s: '%s' could not get policy for LTL %d.\n", __func__, mon->name, ifc->ltl);
        return 3;
    }
    if (ifc->traffic < 1 || ifc->traffic > 4) {
        QK_NF_MON_LOG(0x01, "%s: Invalid traffic type [%d] for mon [%s]\n", __func__, ifc->traffic, mon->name);
        return 3;
    }
    if (!on_applied_list(mon, ifc)) {
        QK_NF_MON_LOG(0x01, "%s: NF policy for mon[%s] ltl[%d] not found on applied_cfg_list\n", __func__, mon->name,
                      ifc->ltl);
        return 9;
    }
    qk_nf_port_policy_t *rec;
    qk_nf_applied_cfg_t **cfg = slot_of(table, ifc, &rec);
    uint8_t *count = verify_count(s, ifc);
    if (!cfg || !count) {
        QK_NF_MON_LOG(0x01, "%s: NF policy [%p] counter [%p] invalid\n", __func__, (void *)cfg, (void *)count);
        return 3;
    }
    qk_nf_slot_repair(count, cfg, ifc->ltl, table, mon->monitor_id, ifc->direction, ifc->traffic);
    // A second removal staged in the same session ends here, because the first has already brought
    // the count to 0.
    if (!*cfg || *count == 0) {
        QK_NF_MON_LOG(0x01, "%s: Trying to remove mon[%s] from ltl[%d] but doesnt exist\n", __func__, mon->name,
                      ifc->ltl);
        return 9;
    }
    uint32_t live = *qk_nf_get_policy_count(rec, ifc->direction, ifc->traffic);
    // The smaller of the two counts keeps the search inside the live array, as staged installs
    // raise the session's count without adding records to it.
    uint32_t n = *count < live ? *count : live;
    int32_t at = find_equal(*cfg, n, mon, ifc);
    if (at < 0) {
        QK_NF_MON_LOG(0x01, "%s: NF policy for mon[%s] ltl[%d] not found on port entry\n", __func__, mon->name,
                      ifc->ltl);
        return 9;
    }
    if (ifc->prepared_array)
        QK_NF_FREE(ifc->prepared_array);
    // Both pointers are cleared before the allocation, so a failure below leaves no pointer to the
    // freed block.
    ifc->prepared_array = ifc->prepared_rec = nullptr;
    // With a single record nothing is prepared: the slot becomes empty, and commit stores a null
    // array.
    if (n > 1) {
        auto *arr = static_cast<qk_nf_applied_cfg_t *>(QK_NF_ALLOC(sizeof(qk_nf_applied_cfg_t) * (n - 1)));
        if (!arr) {
            QK_NF_MON_LOG(0x01, "%s: Config malloc failure for mon[%s] ltl[%d]\n", __func__, mon->name, ifc->ltl);
            return 2;
        }
        // The first n-1 records are copied and the last one fills the gap. With n = 3 and at = 0,
        // the copy holds records 0 and 1, then record 2 overwrites the first place, leaving 2 and
        // 1. If the last record goes, the copy alone is enough.
        memcpy(arr, *cfg, sizeof *arr * (n - 1));
        if ((uint32_t)at != n - 1)
            arr[at] = (*cfg)[n - 1];
        ifc->prepared_array = arr;
    }
    (*count)--;
    return 0;
}

// Commits a staged installation on the live slot. 0 means installed and 8 that the monitor was
// there already; on other codes the slot keeps its array and count apart from what the repair did.
uint32_t qk_nf_monitor_install(uint32_t table, qk_nf_pol_intf_t *ifc, qk_nf_mont_t *mon)
{
    if (table >= QK_NF_CFG_TABLES) {
        QK_NF_MON_LOG(0x01, "%s: Invalid table_id %d\n", __func__, table);
        return 3;
    }
    if (uint32_t rc = tables_present(table))
        return rc;
    if (!ifc || !mon)
        return 3;
    // Settings of the port itself are touched only for the table in use for look-ups; other tables
    // are filled without effect on traffic.
    bool active = table == qk_nf_lookup_table;
    if (ifc->ltl >= QK_NF_POLICY_LTLS || !qk_get_ltl_port_entry_valid(ifc->ltl)) {
        QK_NF_MON_LOG(0x01, "%s '%s' could not get port entry for LTL %d table_id (%d).\n", __func__, mon->name,
                      ifc->ltl, table);
        return 2;
    }
    qk_nf_port_policy_t *rec;
    qk_nf_applied_cfg_t **cfg = slot_of(table, ifc, &rec);
    uint8_t *count = rec ? qk_nf_get_policy_count(rec, ifc->direction, ifc->traffic) : nullptr;
    if (!cfg || !count)
        return 3;
    qk_nf_slot_repair(count, cfg, ifc->ltl, table, mon->monitor_id, ifc->direction, ifc->traffic);
    uint32_t st = qk_nf_mon_sb_search_configs(*cfg, mon, *count);
    // These returns come before the prepared array is taken, so it still belongs to the interface
    // record.
    if (st == 8 || st == 3)
        return st;
    qk_nf_applied_cfg_t *arr = ifc->prepared_array, *r = ifc->prepared_rec;
    // Ownership moves to this function, which is why each failure below frees arr. Clearing both
    // pointers keeps a later check from freeing the block again.
    ifc->prepared_array = ifc->prepared_rec = nullptr;
    if (!arr || !r) {
        QK_NF_MON_LOG(0x01, "%s: Config malloc failure for mon[%s] ltl[%d]\n", __func__, mon->name, ifc->ltl);
        if (arr)
            QK_NF_FREE(arr);
        return 2;
    }
    // The prepared array holds the slot's records as verify saw them: with
    // one monitor per slot it is the new record alone, so the slot must be
    // empty still.
    if (*count) {
        QK_NF_FREE(arr);
        return QK_NF_IN_USE;
    }
    // The list link lies inside the prepared record, so the block must stay allocated for as long
    // as the monitor lists it.
    if (!qk_nf_mon_add_applied_config_entry(mon, r)) {
        QK_NF_FREE(arr);
        return 2;
    }
    // The record is filled in before the array is published below, so a reader of the slot does
    // not meet a half-written one.
    r->monitor = mon;
    r->mark = 1;
    r->direction = ifc->direction;
    r->ltl = ifc->ltl;
    r->traffic = ifc->traffic;
    qk_nf_mon_config_count[ifc->traffic][ifc->direction]++;
    // Readers walk the slot under the read lock, as the offload update does; the write lock keeps
    // them out while the array changes.
    qk_nf_write_lock(rec);
    qk_nf_applied_cfg_t *old = *cfg;
    __atomic_store_n(cfg, arr, __ATOMIC_RELEASE);
    // The count is still the old one here, so 0 means the first record of the slot, the moment at
    // which the port's stage and flow mask must be switched on.
    if (active && *count == 0) {
        qk_nf_set_port_stage(ifc->ltl, ifc->direction, true, true);
        qk_nf_set_port_flow_offload_fmask(ifc->ltl, ifc->traffic, mon->build, ifc->direction);
    }
    qk_nf_write_unlock(rec);
    // Freed after the exchange: a reader that held the old array had to drop its read lock before
    // the write lock was granted.
    if (old)
        QK_NF_FREE(old);
    // Readers bound their loop by the count, so it rises only after the array is in place. One
    // that still sees 0 just skips the slot.
    __atomic_store_n(count, (uint8_t)(*count + 1), __ATOMIC_RELEASE);
    return 0;
}

// Commits a removal and, if that was the monitor's last record, goes on to delete the monitor.
// After a return of 0 the caller's own pointer may name freed memory, since only the local copy is
// cleared.
uint32_t qk_nf_monitor_uninstall(uint32_t table, qk_nf_pol_intf_t *ifc, qk_nf_mont_t *mon)
{
    if (table >= QK_NF_CFG_TABLES) {
        QK_NF_MON_LOG(0x01, "%s: Invalid table_id %d\n", __func__, table);
        return 3;
    }
    if (uint32_t rc = tables_present(table))
        return rc;
    if (!ifc || !mon)
        return 3;
    bool active = table == qk_nf_lookup_table;
    // A port entry that has gone is logged but does not stop the removal, because the record must
    // still leave the slot and the monitor. Only the port's stage and mask are then left alone.
    bool port = ifc->ltl < QK_NF_POLICY_LTLS && qk_get_ltl_port_entry_valid(ifc->ltl);
    if (!port)
        QK_NF_MON_LOG(0x01, "%s '%s' could not get port entry for LTL %d table_id[%d].\n", __func__, mon->name,
                      ifc->ltl, table);
    if (ifc->ltl >= QK_NF_POLICY_LTLS) {
        QK_NF_MON_LOG(0x01, "%s: '%s' could not get policy for LTL %d.\n", __func__, mon->name, ifc->ltl);
        return 3;
    }
    qk_nf_port_policy_t *rec;
    qk_nf_applied_cfg_t **cfg = slot_of(table, ifc, &rec);
    uint8_t *count = rec ? qk_nf_get_policy_count(rec, ifc->direction, ifc->traffic) : nullptr;
    if (!cfg || !count) {
        QK_NF_MON_LOG(0x01, "%s: NF policy [%p] counter [%p] invalid\n", __func__, (void *)cfg, (void *)count);
        return 3;
    }
    qk_nf_slot_repair(count, cfg, ifc->ltl, table, mon->monitor_id, ifc->direction, ifc->traffic);
    int32_t at = find_equal(*cfg, *count, mon, ifc);
    if (at < 0) {
        QK_NF_MON_LOG(0x01, "%s: NF policy for mon[%s] ltl[%d] not found on port entry\n", __func__, mon->name,
                      ifc->ltl);
        return 9;
    }
    count_down(ifc->traffic, ifc->direction);
    qk_nf_applied_cfg_t *old = *cfg, *fresh = nullptr;
    qk_nf_write_lock(rec);
    // While records remain, the array prepared by verify takes over. Otherwise fresh stays null
    // and the port's stage and mask are switched off.
    if (*count > 1) {
        fresh = ifc->prepared_array;
        ifc->prepared_array = nullptr;
    } else if (active && port) {
        QK_NF_MON_LOG(0x10, ifc->direction == QK_NF_DIR_IN ? "%s: Clearing Ingress Stage\n"
                                                           : "%s: Clearing Egress Stage\n",
                      __func__);
        qk_nf_set_port_stage(ifc->ltl, ifc->direction, false, false);
        qk_nf_clear_port_flow_mask(ifc->ltl, ifc->direction == QK_NF_DIR_IN ? 1u : 2u);
    }
    // The reverse of installation: the count falls before the array is replaced, so the published
    // count does not exceed the records behind it.
    __atomic_store_n(count, (uint8_t)(*count - 1), __ATOMIC_RELEASE);
    __atomic_store_n(cfg, fresh, __ATOMIC_RELEASE);
    // The link is part of the old array and must leave the monitor's list before that array is
    // freed.
    qk_nf_list_remove(&mon->applied_cfg_list, &old[at].link);
    qk_nf_write_unlock(rec);
    QK_NF_FREE(old);
    bool unused = !fnf_mon_in_use(mon);
    // If the last record goes without a user's delete, the monitor is kept: the flag makes both
    // cleanup and delete below return 13 without touching it.
    if (!ifc->user_delete && unused) {
        QK_NF_MON_LOG(0x10, "Vmotion triggered delete on Monitor [%s]\n", mon->name);
        mon->delayed_delete = 1;
    } else {
        mon->delayed_delete = 0;
    }
    // Copied now because the monitor may be freed a few lines below.
    ifc->delayed_delete = mon->delayed_delete;
    // The cache's delete waits for the frames in flight: outside the lock.
    if (unused) {
        qk_nf_monitor_cleanup(mon);
        qk_nf_monitor_delete(table, &mon);
    }
    return 0;
}
