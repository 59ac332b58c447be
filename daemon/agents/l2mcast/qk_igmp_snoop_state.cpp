// IGMP snooping state: the heap, pool and BD table, the data mutex, the
// engine's start and stop, BD records, and helper thread 3's ageing scan.
#include <pthread.h>
#include <sys/time.h>

#include <cstring>

#include "core/dpa_helper.h"
#include "framework/qk_agent.h"
#include "framework/qk_notify.h"
#include "qk_igmp_snoop.h"

// Guards the BD records, their groups and members, and the ageing scan. It is null before the
// start and after a complete stop, which qk_igmp_lock treats as a failure to lock.
qkdpa_mutex_t mutex_igmp_data;
qk_heap_t *qk_igmp_snoop_heap;
qk_mempool_t *qk_igmp_snoop_pool;
// Maps a BD number to a pointer to its record. A non-null table also serves as the sign that the
// engine has been set up.
qk_int32hash_tbl_t *qk_igmp_snoop_bd_table;
qk_igmp_snoop_global_t qk_igmp_snoop_global_cfg;

namespace {

void wall_clock(qk_igmp_time_t *now)
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    now->sec = (uint32_t)tv.tv_sec;
    now->usec = (uint32_t)tv.tv_usec;
}

// The scan's resume point, kept across passes (helper thread only).
uint32_t scan_bd;
// Holds the address of the last group examined when a pass ran into its limit, or 0 to begin with
// the BD's first group.
uint32_t scan_group;

// Start and stop both walk this table, so a handler added here is registered and unregistered
// alike.
const qk_dpa_notify_reg_t NOTIFY_REGS[] = {
    {QK_NOTIFY_IGMP_PKT, qk_igmp_snoop_v4_pkt_notify_handler, QK_IGMP_NOTIFY_HEAD},
    {QK_NOTIFY_IGMP_PORT_LEFT_BD, qk_igmp_snoop_clear_port_from_bd_notify_handler, 8},
    {QK_NOTIFY_IGMP_GROUP_DELETED, qk_igmp_snoop_clear_group_notify_handler, 8},
};

}  // namespace

// The engine reads time through this pointer, so another clock can be put in place; the helper
// thread's wait does not use it.
void (*qk_igmp_snoop_clock)(qk_igmp_time_t *now) = wall_clock;

qk_igmp_time_t qk_igmp_now(void)
{
    qk_igmp_time_t t;
    qk_igmp_snoop_clock(&t);
    return t;
}

// Returns 0 with the mutex held and -1 without it, so a caller that gets -1 must leave without
// calling qk_igmp_unlock.
int qk_igmp_lock(const char *fn)
{
    if (!mutex_igmp_data || qkdpa_mutex_lock(mutex_igmp_data) != 0) {
        IGMP_LOG(QKDEBUG_ERROR, "%s: Couldn't acquire lock...\n", fn);
        return -1;
    }
    return 0;
}

void qk_igmp_unlock(const char *fn)
{
    if (qkdpa_mutex_unlock(mutex_igmp_data) != 0)
        IGMP_LOG(QKDEBUG_ERROR, "%s: Couldn't release lock...\n", fn);
}

uint16_t qk_igmp_bd_flags(const qk_igmp_snoop_bd_cfg_t *b) { return __atomic_load_n(&b->flags, __ATOMIC_RELAXED); }

// Gives null until the table exists, so a caller can tell a stopped engine from one with its
// settings at zero.
qk_igmp_snoop_global_t *qk_igmp_snoop_get_global_cfg(void) { return qk_igmp_snoop_bd_table ? &qk_igmp_snoop_global_cfg : nullptr; }

// The table stores pointers, so the read fills b with the record's address and not a copy. Callers
// that use the record hold the data mutex, since deletion frees it.
qk_igmp_snoop_bd_cfg_t *qk_igmp_snoop_get_bd_cfg(uint16_t bd)
{
    qk_igmp_snoop_bd_cfg_t *b = nullptr;
    if (!qk_igmp_snoop_bd_table || qk_int32hash_tbl_read(qk_igmp_snoop_bd_table, bd, &b) != 0)
        return nullptr;
    return b;
}

// The list call returns 1 when the key is found. Group 0 is a valid key, the router entry, so
// absence is shown by null and not by the address. A null BD record gives null as well.
qk_igmp_snoop_group_t *qk_igmp_find_group(qk_igmp_snoop_bd_cfg_t *b, uint32_t group)
{
    qk_igmp_snoop_group_t *g = nullptr;
    return b && qk_int32_list_get_data(&b->groups, group, &g) == 1 ? g : nullptr;
}

qk_igmp_snoop_member_t *qk_igmp_find_member(qk_igmp_snoop_group_t *g, uint32_t ltl)
{
    qk_igmp_snoop_member_t *m = nullptr;
    return g && qk_int32_list_get_data(&g->members, ltl, &m) == 1 ? m : nullptr;
}

// The tracking entries are freed before their list, and the member last, because both hang off it.
// The caller must already have taken the member out of the group's list.
void qk_igmp_free_member(qk_igmp_snoop_member_t *m)
{
    qk_igmp_snoop_free_eht_entries(m);
    qk_int32_list_destroy(&m->eht);
    qk_heap_free(qk_igmp_snoop_heap, m);
}

// Expects a group that is no longer in its BD's list, or that list would keep a dangling pointer.
void qk_igmp_free_group(qk_igmp_snoop_group_t *g)
{
    for (uint32_t k = 0;;) {
        // Key 0 has to be looked up directly, because find_next uses 0 to say that nothing
        // follows. Stepping on by key rather than by node lets the current member be removed and
        // freed first.
        qk_igmp_snoop_member_t *m = qk_igmp_find_member(g, k);
        if (m) {
            qk_int32_list_remove(&g->members, k);
            qk_igmp_free_member(m);
        }
        k = qk_int32_list_find_next(&g->members, k);
        if (k == 0)
            break;
    }
    qk_int32_list_destroy(&g->members);
    qk_heap_free(qk_igmp_snoop_heap, g);
}

// Sets up the mutex, pool, heap and table in that order, as the table needs both the pool and the
// heap. Handlers are registered and the helper launched last, once the shared state they use is
// ready.
int qk_igmp_snoop_helper_init(void)
{
    const char *fn = __func__;
    if (qkdpa_mutex_create(&mutex_igmp_data) != 0) {
        IGMP_LOG(QKDEBUG_ERROR, "Failed to create mutex_igmp_data.\n");
        return -1;
    }
    qk_igmp_snoop_pool = qk_int32hash_mempool_create("IGMPSnoop Pool", sizeof(void *));
    // Elements are pointer-sized because the lists and the table hold pointers to records; the
    // records themselves come from the heap.
    if (!qk_igmp_snoop_pool) {
        IGMP_LOG(QKDEBUG_ERROR, "Failed to allocate IGMPSnoop mempool.\n");
        return -1;
    }
    qk_mempool_set_max(qk_igmp_snoop_pool, QK_IGMP_POOL_MAX);
    qk_igmp_snoop_heap = qk_heap_create("IGMPSnoop heap", QK_IGMP_HEAP_INITIAL, QK_IGMP_HEAP_MAX);
    if (!qk_igmp_snoop_heap) {
        IGMP_LOG(QKDEBUG_ERROR, "Failed to create IGMPSnoop heap\n");
        qk_mempool_destroy(qk_igmp_snoop_pool);
        qk_igmp_snoop_pool = nullptr;
        return -1;
    }
    qk_igmp_snoop_bd_table =
        qk_int32hash_tbl_create(qk_igmp_snoop_heap, QK_IGMP_BD_BUCKETS, nullptr, sizeof(void *), qk_igmp_snoop_pool);
    if (!qk_igmp_snoop_bd_table) {
        IGMP_LOG(QKDEBUG_ERROR, "Failed to allocate IGMP Snoop BD Hash Table.\n");
        qk_mempool_destroy(qk_igmp_snoop_pool);
        qk_heap_destroy(qk_igmp_snoop_heap, 1);
        qk_igmp_snoop_pool = nullptr;
        qk_igmp_snoop_heap = nullptr;
        return -1;
    }
    memset(&qk_igmp_snoop_global_cfg, 0, sizeof qk_igmp_snoop_global_cfg);
    // Sets all 16 low flag bits after the memset has cleared them, so snooping starts switched on.
    // It must come before the registration, since the packet handler tests these flags.
    __atomic_store_n(&qk_igmp_snoop_global_cfg.flags, 0xFFFF, __ATOMIC_RELAXED);
    scan_bd = scan_group = 0;
    for (const qk_dpa_notify_reg_t &r : NOTIFY_REGS)
        qk_dpa_register_notification(r);
    int rc = qk_launch_helper(QK_HELPER_IGMP);
    if (rc != 0)
        IGMP_LOG(QKDEBUG_ERROR, "%s: error in launching helper thread\n", fn);
    return rc;
}

// Works back from the start: the helper and the notifications go first, so that nothing new
// reaches the tables while they are taken down.
int qk_igmp_snoop_helper_exit(void)
{
    const char *fn = __func__;
    if (qk_cleanup_helper(QK_HELPER_IGMP) != 0)
        IGMP_LOG(QKDEBUG_ERROR, "%s: error in cleaning the helper thread\n", fn);
    for (const qk_dpa_notify_reg_t &r : NOTIFY_REGS)
        qk_dpa_unregister_notification(r);
    if (!qk_igmp_snoop_bd_table)
        return 0;
    // Deleting a BD locks the mutex and returns memory to the heap, so this has to run before
    // either is destroyed.
    for (uint32_t bd = 1; bd <= QK_IGMP_MAX_BD; bd++)
        qk_igmp_delete_bd_cfg((uint16_t)bd);
    // The table was created from the pool and the heap, so it is destroyed before them.
    qk_int32hash_tbl_destroy(qk_igmp_snoop_bd_table);
    qk_igmp_snoop_bd_table = nullptr;
    qk_mempool_destroy(qk_igmp_snoop_pool);
    qk_igmp_snoop_pool = nullptr;
    qk_heap_destroy(qk_igmp_snoop_heap, 1);
    qk_igmp_snoop_heap = nullptr;
    qkdpa_mutex_destroy(mutex_igmp_data);
    mutex_igmp_data = nullptr;
    return 0;
}

// Returns 1 for a new record, 0 when the BD already has one, which is left unchanged, and -1 on
// failure.
int qk_igmp_create_bd_cfg(uint16_t bd)
{
    const char *fn = __func__;
    if (!qk_igmp_snoop_bd_table || qk_igmp_lock(fn) != 0)
        return -1;
    int rc;
    if (qk_igmp_snoop_get_bd_cfg(bd)) {
        IGMP_LOG(QKDEBUG_DEBUG, "%s: IGMP cfg already exists for BD %d.\n", fn, (int)bd);
        rc = 0;
    } else if (auto *b = (qk_igmp_snoop_bd_cfg_t *)qk_heap_alloc(qk_igmp_snoop_heap, sizeof(qk_igmp_snoop_bd_cfg_t));
               !b) {
        IGMP_LOG(QKDEBUG_ERROR, "%s: Failed to allocate IGMP BD data.\n", fn);
        rc = -1;
    } else {
        memset(b, 0, sizeof *b);
        b->bd = bd;
        // A new BD starts with all its flags on, including snooping, link-local suppression, fast
        // leave and explicit tracking.
        b->flags = 0xFFFF;
        b->last_mbr_query_int = 1;
        b->robustness = 2;
        qk_int32_list_create_data(&b->groups, sizeof(void *), qk_igmp_snoop_pool);
        // The address of b is passed because the table's value is the pointer itself. The record
        // is complete by now, and if the add fails its list and memory are released here, as
        // nothing else refers to them.
        if (qk_int32hash_tbl_add(qk_igmp_snoop_bd_table, bd, &b) != 0) {
            IGMP_LOG(QKDEBUG_ERROR, "%s: Can't add IGMP cfg for SWBD %d. \n", fn, (int)bd);
            qk_int32_list_destroy(&b->groups);
            qk_heap_free(qk_igmp_snoop_heap, b);
            rc = -1;
        } else {
            IGMP_LOG(QKDEBUG_DEBUG, "%s: Added IGMP cfg for SWBD %d. \n", fn, (int)bd);
            rc = 1;
        }
    }
    qk_igmp_unlock(fn);
    return rc;
}

// A BD without a record also gives 0, so the stop code can call this for the whole range; -1 means
// the lock was not obtained.
int qk_igmp_delete_bd_cfg(uint16_t bd)
{
    const char *fn = __func__;
    if (!qk_igmp_snoop_bd_table)
        return 0;
    if (qk_igmp_lock(fn) != 0)
        return -1;
    if (qk_igmp_snoop_bd_cfg_t *b = qk_igmp_snoop_get_bd_cfg(bd)) {
        // The record leaves the table first so that no lookup can find it while its groups are
        // cleared; its memory goes last, because clearing still uses it.
        qk_int32hash_tbl_remove(qk_igmp_snoop_bd_table, bd);
        IGMP_LOG(QKDEBUG_DEBUG, "%s: Removed IGMP cfg for SWBD %d. \n", fn, (int)bd);
        qk_igmp_snoop_clear_bd_groups(b, 0);
        qk_int32_list_destroy(&b->groups);
        qk_heap_free(qk_igmp_snoop_heap, b);
    }
    qk_igmp_unlock(fn);
    return 0;
}

namespace {

// Ages one group; true when the scan goes on after it.
void age_group(uint32_t now, qk_igmp_snoop_bd_cfg_t *b, qk_igmp_snoop_group_t *g)
{
    const char *fn = "qk_igmp_snoop_thread";
    // Kept in a local variable because it is still needed after the group has been freed.
    uint32_t addr = g->group;
    IGMP_LOG(QKDEBUG_DEBUG, "%s: Check timed-out members in %d.%d.%d.%d, BD: %d\n", fn, IGMP_IP4(addr), (int)b->bd);
    bool removed = false;
    for (uint32_t k = 0;;) {
        if (qk_igmp_snoop_member_t *m = qk_igmp_find_member(g, k))
            removed |= qk_igmp_snoop_check_memb_timeout(now, b, g, m) == 1;
        // Continues from the port number and not from m, which the timeout check may have removed.
        k = qk_int32_list_find_next(&g->members, k);
        if (k == 0)
            break;
    }
    // One update after the walk covers all members removed from this group in the pass.
    if (removed)
        qk_igmp_snoop_update_dp(b, addr, &g->members);
    if (qk_int32_list_count(&g->members) != 0)
        return;
    IGMP_LOG(QKDEBUG_DEBUG, "%s: Deleting group %d.%d.%d.%d from BD %d.\n", fn, IGMP_IP4(addr), (int)b->bd);
    // The group must be off the list before it is freed, otherwise the list would point at
    // released memory.
    if (qk_int32_list_remove(&b->groups, addr) != 0) {
        IGMP_LOG(QKDEBUG_ERROR, "%s: Couldn't delete group %d.%d.%d.%d from BD %d.\n", fn, IGMP_IP4(addr),
                 (int)b->bd);
        return;  // stays listed, and is tried again next pass
    }
    qk_igmp_free_group(g);
    // Losing group 0 means the BD has no querier any more: the stored query times no longer apply,
    // and the dynamic groups are cleared, in line with reports being ignored until the next
    // general query.
    if (addr == 0) {
        memset(b->query_times, 0, sizeof b->query_times);
        qk_igmp_snoop_clear_bd_dynamic_groups_on_querier_del(b);
    }
}

}  // namespace

// Examines at most QK_IGMP_SCAN_GROUPS groups, so the data mutex is held for a bounded amount of
// ageing, and the next pass resumes where this one stopped. The caller holds the mutex.
void qk_igmp_snoop_age_pass(uint32_t now)
{
    uint32_t examined = 0;
    uint32_t start = scan_bd;
    uint32_t bd = start;
    uint32_t from = scan_group;
    do {
        qk_igmp_snoop_bd_cfg_t *b = bd <= QK_IGMP_MAX_BD ? qk_igmp_snoop_get_bd_cfg((uint16_t)bd) : nullptr;
        if (b) {
            // The group at the resume address is examined first, then the
            // ones above it.
            uint32_t addr = from;
            // On a BD entered from the top the address is 0, so this direct lookup is what finds
            // the router entry; find_next cannot report key 0. If the resume group has gone since
            // the last pass, the search moves to the next higher address.
            bool have = qk_igmp_find_group(b, addr) != nullptr;
            if (!have)
                addr = qk_int32_list_find_next(&b->groups, addr), have = addr != 0;
            while (have) {
                if (qk_igmp_snoop_group_t *g = qk_igmp_find_group(b, addr))
                    age_group(now, b, g);
                if (++examined >= QK_IGMP_SCAN_GROUPS) {
                    // The group just examined becomes the resume point, so the next pass looks at
                    // it again before moving on.
                    scan_bd = bd;
                    scan_group = addr;
                    return;
                }
                // Searching by address still works when age_group has freed this group or cleared
                // others with it.
                addr = qk_int32_list_find_next(&b->groups, addr);
                have = addr != 0;
            }
        }
        // The resume address belongs to the first BD alone; the following ones start at group 0.
        from = 0;
        // Wraps from 65535 to 0, so a pass starting at BD 5 visits 5 up to 65535, then 0 to 4.
        // Numbers above QK_IGMP_MAX_BD are passed over without a lookup.
        bd = (bd + 1) & 0xFFFF;
    } while (bd != start);
    // After a full circle the start BD's groups below the resume address have not been seen in
    // this pass. Setting the group to 0 lets the next pass begin with them.
    scan_bd = bd;
    scan_group = 0;
}

void qk_igmp_snoop_scan_cursor(uint32_t *bd, uint32_t *group)
{
    *bd = scan_bd;
    *group = scan_group;
}

// Each round checks for shutdown, waits, then ages under the lock. A round that cannot get the
// lock is skipped and the thread carries on.
void *qk_igmp_snoop_thread(void *arg)
{
    const char *fn = __func__;
    auto *info = static_cast<dpa_helper_thread_info_t *>(arg);
    for (;;) {
        if (qk_dpa_shutdown_flag_is_set())
            return nullptr;
        // The pass ages by the engine's clock; the wait runs on the wall clock.
        qk_igmp_time_t now = qk_igmp_now();
        struct timeval wall;
        gettimeofday(&wall, nullptr);
        // The deadline is an absolute time, so the current time is part of it; 250000 microseconds
        // become 250000000 nanoseconds, which stays below one second.
        struct timespec until = {wall.tv_sec + (time_t)QK_IGMP_WAKE_SECS, wall.tv_usec * 1000};
        // The result is not looked at: a signal and a timeout both lead to an ageing pass.
        qkdpa_cond_timedwait(info->cond, info->mutex, &until);
        IGMP_LOG(QKDEBUG_DEBUG, "%s: IGMP Snoop Thread waken up\n", fn);
        // No cancellation while the tables are held.
        int old;
        // A cancellation inside the pass would leave the mutex locked and the lists half changed.
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old);
        if (qk_igmp_lock(fn) == 0) {
            // The time was read before the wait, so query times stored during the wait can be
            // later than it.
            qk_igmp_snoop_age_pass(now.sec);
            qk_igmp_unlock(fn);
        }
        pthread_setcancelstate(old, nullptr);
        // A request that arrived during the pass can take effect here, with the lock already
        // released.
        pthread_testcancel();
    }
}
