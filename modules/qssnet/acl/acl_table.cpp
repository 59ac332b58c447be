// The ACL table and its life cycle: the records by local id with their
// read-write locks, the statistics bookkeeping, the module's memory and
// debug counters, start-up, shutdown and the reset on an agent restart
// (operation 212), the releases of a record, the reference counts
// (operations 247, 248) and the table's queries (306, 307, 715).
#include <cstring>
#include <iterator>

#include "acl/qk_acl.h"
#include "acl/qk_acl_table.h"
#include "agent/qk_dpa_ops.h"
#include "platform/qk_platform_nop.h"
#include "porttable/qk_port_entry.h"

// Keeps the ACL records by local id and carries them from start-up to release. qk_acl_init makes
// the memory, the lists and the locks and registers the operation rows near its end; qk_acl_exit
// removes the rows before it takes the rest down. qk_acl_cleanup empties the tables while memory,
// locks and rows stay, then enters the ACL names of the ports again. A record leaves its slot
// before qk_acl_release_record frees it. Where locks nest, the one for installed ACLs comes first,
// then that of the slot.
qk_acl_t *qk_acls[QK_ACL_MAX];
qk_heap_t *qk_acl_heap;
qk_mempool_t *qk_ptrs;
qk_mempool_t *qk_acl_mempool;
qk_acl_stat_ent_t *stats_table[QK_ACL_STATS_MAX];
// Kept apart from stats_table because an id can be taken with no entry behind it;
// qk_acl_release_record gives back both.
uint8_t qk_acl_stat_taken[QK_ACL_STATS_MAX];
uint32_t num_stats_ent;
uint32_t qk_acl_next_stat_id = 1;
qk_int32hash_tbl_t *g2l_id_map;
qk_spinlock_t qk_acl_stats_locks[QK_ACL_STATS_MAX];
qk_acl_session_t *qk_acl_sessions[QK_ACL_SESSIONS];
qklist_header qk_acl_name_laclid_list;
qklist_header qk_acl_forward_ref_list;
// The list past the last table is made at start and destroyed at exit. qk_acl_cleanup walks the
// first QK_PACL_TABLES and leaves it alone, and it has no count in qk_num_installed_pacls.
qk_int32_list_t qk_installed_pacls[QK_PACL_TABLES + 1];
uint32_t qk_num_installed_pacls[QK_PACL_TABLES];
uint8_t qk_acl_fwref_flags[6][QK_PACL_LTLS];
qk_acl_lib_ops_t qk_acl_lib[1];

uint32_t qk_acl_session_stats[13];
uint32_t qk_acl_failure_stats[14];
uint32_t qk_acl_config_failure_stats[26];
uint32_t qk_acl_pp_failure_stats[6];

namespace {

// One lock to a slot, kept outside the record, so that a thread can wait on it while the record is
// replaced or freed.
qk_rwlock_t qk_acl_rwlocks[QK_ACL_MAX];
uint8_t qk_acl_locks_made;
// Taken before the list, heap and statistics locks.
constexpr uint32_t QK_ACL_PINST_LOCK_RANK = 3;
// Held around the walks of the installed ACLs. qk_acl_cleanup holds it while qk_free_acl takes a
// slot's write lock, so code that holds a slot's lock must not ask for this one, or the two can
// deadlock.
qk_spinlock_t qk_acl_pinst_lock;
bool qk_acl_started;

// One row of the reply to operation 307, packed because its byte layout is fixed: 12 + 4 + 12 + 65
// = 93 bytes, with stat_id at 12 + 2 = 14 and name at 16 + 12 = 28.
struct __attribute__((packed)) qk_acl_id_row_t {
    uint32_t acl_id;
    uint32_t ref_cnt;
    uint32_t orig_numrules;
    uint8_t protocol;
    uint8_t has_stats;
    uint16_t stat_id;
    uint32_t permit;
    uint32_t deny;
    uint32_t no_match;
    char name[65];
};
static_assert(sizeof(qk_acl_id_row_t) == 93);
static_assert(offsetof(qk_acl_id_row_t, stat_id) == 14);
static_assert(offsetof(qk_acl_id_row_t, name) == 28);

uint32_t qk_acl_cleanup_key(uint32_t)
{
    return qk_acl_cleanup();
}

// The four function fields are the forms of handler, by what follows the key: nothing, a buffer, a
// buffer with its length, or two buffers. A row fills one of them. The last two fields are buffer
// lengths in bytes, 0 where the handler is given the length or has no buffer; operation 710 has 52
// for its 13 counters of 4 bytes.
const qk_dpa_op_impl qk_acl_table_rows[] = {
    {212, "qk_acl_cleanup", qk_acl_cleanup_key, nullptr, nullptr, nullptr, 0, 0},
    {247, "qk_acl_inc_ref_cnt", nullptr, qk_acl_inc_ref_cnt, nullptr, nullptr, 4, 0},
    {248, "qk_acl_dec_ref_cnt", nullptr, nullptr, nullptr, qk_acl_dec_ref_cnt, 4, 4},
    {306, "qk_get_num_acls", nullptr, qk_get_num_acls, nullptr, nullptr, 4, 0},
    {307, "qk_acl_get_id_info", nullptr, nullptr, qk_acl_get_id_info, nullptr, 0, 0},
    {715, "qk_clear_acl_dbgstats", qk_clear_acl_dbgstats, nullptr, nullptr, nullptr, 0, 0},
    {85, "qk_open_acl_ses", nullptr, qk_open_acl_ses, nullptr, nullptr, sizeof(qk_ses_info_t), 0},
    {86, "qk_add_acl", nullptr, nullptr, qk_add_acl, nullptr, 0, 0},
    {87, "qk_del_acl", nullptr, nullptr, qk_del_acl, nullptr, 0, 0},
    {88, "qk_replace_acl", nullptr, nullptr, qk_replace_acl, nullptr, 0, 0},
    {89, "qk_add_acl_pinst", nullptr, qk_add_acl_pinst, nullptr, nullptr, sizeof(qk_acl_pinst_t), 0},
    {90, "qk_del_acl_pinst", nullptr, qk_del_acl_pinst, nullptr, nullptr, sizeof(qk_acl_pinst_t), 0},
    {91, "qk_add_acl_node", nullptr, nullptr, qk_add_acl_node, nullptr, 0, 0},
    {92, "qk_del_acl_node", nullptr, nullptr, qk_del_acl_node, nullptr, 0, 0},
    {93, "qk_replace_acl_node", nullptr, nullptr, qk_replace_acl_node, nullptr, 0, 0},
    {109, "qk_ses_verify", qk_ses_verify, nullptr, nullptr, nullptr, 0, 0},
    {110, "qk_ses_commit", qk_ses_commit, nullptr, nullptr, nullptr, 0, 0},
    {111, "qk_ses_abort", qk_ses_abort, nullptr, nullptr, nullptr, 0, 0},
    {166, "qk_hcuts_get_numrules", nullptr, nullptr, nullptr, qk_hcuts_get_numrules, 4, 2},
    {167, "qk_hcuts_get_maxdim", nullptr, nullptr, nullptr, qk_hcuts_get_maxdim, 4, 2},
    {181, "qk_add_vacl", nullptr, nullptr, qk_add_vacl, nullptr, 0, 0},
    {182, "qk_del_vacl", nullptr, qk_del_vacl, nullptr, nullptr, 4, 0},
    {183, "qk_replace_vacl", nullptr, nullptr, qk_replace_vacl, nullptr, 0, 0},
    {191, "qk_add_vacl_pinst", nullptr, qk_add_vacl_pinst, nullptr, nullptr, 11, 0},
    {192, "qk_del_vacl_pinst", nullptr, qk_del_vacl_pinst, nullptr, nullptr, 11, 0},
    {225, "qk_acl_send_stats_req", nullptr, nullptr, qk_acl_send_stats_req, nullptr, 0, 0},
    {226, "qk_acl_get_stats", nullptr, nullptr, qk_acl_get_stats, nullptr, 0, 0},
    {310, "qk_print_acl", nullptr, qk_print_acl, nullptr, nullptr, 4, 0},
    {369, "qk_clear_acl", qk_clear_acl, nullptr, nullptr, nullptr, 0, 0},
    {710, "qk_get_acl_ses_dbgstats", nullptr, qk_get_acl_ses_dbgstats, nullptr, nullptr, 52, 0},
    {711, "qk_get_acl_failure_dbgstats", nullptr, qk_get_acl_failure_dbgstats, nullptr, nullptr, 56, 0},
    {714, "qk_get_acl_packet_path_failure_dbgstats", nullptr, qk_get_acl_packet_path_failure_dbgstats, nullptr,
     nullptr, 24, 0},
    {716, "qk_get_acl_config_failure_dbgstats", nullptr, qk_get_acl_config_failure_dbgstats, nullptr, nullptr, 104,
     0},
    {308, "qk_get_num_acl_pinsts", nullptr, qk_get_num_acl_pinsts, nullptr, nullptr, 4, 0},
    {309, "qk_acl_get_pinst_info", nullptr, nullptr, qk_acl_get_pinst_info, nullptr, 0, 0},
    {366, "qk_acl_get_lookup_table", nullptr, qk_acl_get_lookup_table, nullptr, nullptr, 4, 0},
    {367, "qk_cleanup_pacl_table", qk_cleanup_pacl_table, nullptr, nullptr, nullptr, 0, 0},
    {368, "qk_acl_print_pacl_info", qk_acl_print_pacl_info, nullptr, nullptr, nullptr, 0, 0},
    {370, "qk_acl_switch_pinst_table", nullptr, qk_acl_switch_pinst_table, nullptr, nullptr, 4, 0},
    {810, "qk_detach_acl_port", nullptr, qk_detach_acl_port, nullptr, nullptr, 71, 0},
};

void qk_acl_zero_counters(void)
{
    memset(qk_acl_session_stats, 0, sizeof qk_acl_session_stats);
    memset(qk_acl_failure_stats, 0, sizeof qk_acl_failure_stats);
    memset(qk_acl_config_failure_stats, 0, sizeof qk_acl_config_failure_stats);
    memset(qk_acl_pp_failure_stats, 0, sizeof qk_acl_pp_failure_stats);
}

// Also undoes a start that failed half way, so each part is tested first. Once qk_acl_heap is
// null, qk_acl_heap_zalloc returns null and qk_acl_free_mem does nothing.
void qk_acl_free_memory(void)
{
    if (qk_acl_mempool)
        qk_mempool_destroy(qk_acl_mempool);
    qk_acl_mempool = nullptr;
    if (qk_acl_heap)
        qk_heap_destroy(qk_acl_heap, 1);
    qk_acl_heap = nullptr;
    if (qk_ptrs)
        qk_mempool_destroy(qk_ptrs);
    qk_ptrs = nullptr;
}

// Empties every slot of qk_acls; with locking (a reset while traffic flows)
// each slot is emptied under its write lock.
void qk_acl_empty_table(bool locking)
{
    for (uint32_t id = 0; id < QK_ACL_MAX; id++) {
        qk_acl_t *acl = qk_acls[id];
        if (!acl)
            continue;
        uint32_t st = 0;
        if (locking && qk_write_lock_acl(id, &st)) {
            __atomic_store_n(&qk_acls[id], (qk_acl_t *)nullptr, __ATOMIC_RELEASE);
            qk_write_unlock_acl(id, &st);
        } else {
            if (locking)
                qk_write_unlock_acl(id, &st);
            __atomic_store_n(&qk_acls[id], (qk_acl_t *)nullptr, __ATOMIC_RELEASE);
        }
        qk_acl_release_record(acl, id);
    }
}

}  // namespace

void *qk_acl_heap_zalloc(uint32_t size, const char *caller, uint32_t line)
{
    if (!qk_acl_heap)
        return nullptr;
    void *p = qk_heap_alloc_internal(qk_acl_heap, size ? size : 1, caller, line);
    if (p)
        memset(p, 0, size);
    return p;
}

void qk_acl_free_mem(void *p)
{
    if (p && qk_acl_heap)
        qk_heap_free(qk_acl_heap, p);
}

// ---- Locks ----

uint32_t qk_acl_init_locks(void)
{
    for (qk_rwlock_t &l : qk_acl_rwlocks)
        qk_rwlock_init(&l, 6);
    qk_spin_lock_init(&qk_acl_pinst_lock, QK_ACL_PINST_LOCK_RANK);
    // Stored last and with release order: a thread that reads 1 through qk_acl_locks_created also
    // sees the locks initialized.
    __atomic_store_n(&qk_acl_locks_made, 1, __ATOMIC_RELEASE);
    return 0;
}

void qk_acl_destroy_locks(void)
{
    __atomic_store_n(&qk_acl_locks_made, 0, __ATOMIC_RELEASE);
    for (qk_rwlock_t &l : qk_acl_rwlocks)
        qk_rwlock_destroy(&l);
    qk_spin_lock_destroy(&qk_acl_pinst_lock);
}

void qk_acl_pinsts_lock(void)
{
    qk_spin_lock(&qk_acl_pinst_lock);
}

void qk_acl_pinsts_unlock(void)
{
    qk_spin_unlock(&qk_acl_pinst_lock);
}

uint32_t qk_acl_init_stats_locks(void)
{
    for (qk_spinlock_t &l : qk_acl_stats_locks)
        qk_spin_lock_init(&l, 7);
    return 0;
}

void qk_acl_destroy_stats_locks(void)
{
    for (qk_spinlock_t &l : qk_acl_stats_locks)
        qk_spin_lock_destroy(&l);
}

uint32_t qk_acl_locks_created(void)
{
    return __atomic_load_n(&qk_acl_locks_made, __ATOMIC_ACQUIRE);
}

// Null has two meanings. With an id out of range or no locks made, no lock is held; with an empty
// slot, the lock is held. qk_read_unlock_acl makes the same two tests, so a caller can unlock in
// both cases. A record returned here may be used until that unlock.
qk_acl_t *qk_read_lock_acl(uint32_t acl_id, uint32_t *state)
{
    if (acl_id >= QK_ACL_MAX || !qk_acl_locks_created())
        return nullptr;
    qk_read_lock(&qk_acl_rwlocks[acl_id]);
    if (state)
        *state = 1;
    return __atomic_load_n(&qk_acls[acl_id], __ATOMIC_ACQUIRE);
}

void qk_read_unlock_acl(uint32_t acl_id, uint32_t *)
{
    if (acl_id >= QK_ACL_MAX || !qk_acl_locks_created())
        return;
    qk_read_unlock(&qk_acl_rwlocks[acl_id]);
}

// Waits until the readers of the slot have left. Null can come with the lock held, as for the read
// lock; qk_clear_acl and qk_acl_release_lock tell the cases apart with qk_acl_locks_created.
qk_acl_t *qk_write_lock_acl(uint32_t acl_id, uint32_t *state)
{
    if (acl_id >= QK_ACL_MAX || !qk_acl_locks_created())
        return nullptr;
    qk_write_lock(&qk_acl_rwlocks[acl_id]);
    if (state)
        *state = 1;
    return qk_acls[acl_id];
}

void qk_write_unlock_acl(uint32_t acl_id, uint32_t *)
{
    if (acl_id >= QK_ACL_MAX || !qk_acl_locks_created())
        return;
    qk_write_unlock(&qk_acl_rwlocks[acl_id]);
}

// ---- Start, stop, reset ----

uint32_t qk_acl_init(void)
{
    // Comes first, because the failures below are counted in qk_acl_failure_stats[0].
    qk_acl_zero_counters();
    qk_ptrs = qk_mempool_create("ACL PTRS", 32);
    if (!qk_ptrs) {
        ACL_LOG(QKDEBUG_LOG, "ACL_MALLOC_ERROR %s: allocating qk_ptrs failed", __func__);
        qk_acl_failure_stats[0]++;
        return (uint32_t)-1;
    }
    qk_mempool_set_max(qk_ptrs, 6272);
    qk_mempool_prealloc(qk_ptrs, 1664);
    qk_acl_heap = qk_heap_create("acl", 20480, 10485760);
    if (!qk_acl_heap) {
        qk_acl_free_memory();
        ACL_LOG(QKDEBUG_LOG, "ACL_MALLOC_ERROR %s allocating qk_acl_heap failed ", __func__);
        qk_acl_failure_stats[0]++;
        return (uint32_t)-1;
    }
    qk_acl_mempool = qk_mempool_create("ACL pinst", 13);
    if (!qk_acl_mempool) {
        qk_acl_free_memory();
        ACL_LOG(QKDEBUG_LOG, "ACL_MALLOC_ERROR %s: allocating qk_acl_mempool failed", __func__);
        qk_acl_failure_stats[0]++;
        return (uint32_t)-1;
    }
    qk_mempool_set_max(qk_acl_mempool, 256);
    qk_mempool_prealloc(qk_acl_mempool, 128);

    // Has to be filled before a record is released, since qk_acl_release_record takes free_acl
    // from this table.
    qk_acl_lib[ACLIB_STATIC_ACL] = {qk_dp_hcuts_add_node,  qk_dp_hcuts_del_node, qk_dp_hcuts_replace_node,
                                    qk_dp_hcuts_verify_acl, qk_dp_hcuts_free_acl, qk_dp_hcuts_lookup};
    // The 8 bytes of data hold a pointer to a qk_acl_pinst_t. The lists are built on qk_ptrs, so
    // the pool is made before them and destroyed after them.
    for (uint32_t t = 0; t <= QK_PACL_TABLES; t++) {
        qk_int32_list_create_data(&qk_installed_pacls[t], 8, qk_ptrs);
        if (t < QK_PACL_TABLES)
            qk_num_installed_pacls[t] = 0;
    }
    // The globals keep their values over an exit and a new start, so the bookkeeping is set back
    // here. Statistics ids begin at 1, because qk_acl_release_record takes 0 as no statistics.
    num_stats_ent = 0;
    qk_acl_next_stat_id = 1;
    qk_acl_stats_handle_reset();
    memset(stats_table, 0, sizeof stats_table);
    memset(qk_acl_stat_taken, 0, sizeof qk_acl_stat_taken);
    g2l_id_map = qk_int32hash_tbl_create(qk_acl_heap, 64, nullptr, 8, qk_ptrs);
    memset(qk_acl_sessions, 0, sizeof qk_acl_sessions);
    for (uint32_t ltl = 0; ltl < QK_PACL_LTLS; ltl++) {
        if (qk_acl_init_pacl_tbl_entry(ltl) != 0) {
            ACL_LOG(QKDEBUG_DEBUG, "%s: Error in initialzing the PACL Tables for ltl %d ", "qk_init_pacls", ltl);
            ACL_LOG(QKDEBUG_LOG, "ACL_INIT_ERROR Failed to Initialize the PACL tables ");
            qk_acl_failure_stats[0]++;
            return (uint32_t)-1;
        }
    }
    if (!qk_list_create(&qk_acl_name_laclid_list, 3072, "acl name and laclid list", 0))
        ACL_LOG(QKDEBUG_LOG, "ACL_INIT_ERROR Failed to create acl name and laclid list");
    if (!qk_list_create(&qk_acl_forward_ref_list, 3072, "acl name forward ref list", 0))
        ACL_LOG(QKDEBUG_LOG, "ACL_INIT_ERROR Failed to create acl name forward ref list");
    qk_acl_init_locks();
    qk_acl_init_stats_locks();
    ACL_LOG(QKDEBUG_DEBUG, "%s: succeeded", __func__);
    qk_register_offload_action(2, qk_acl_offload_config, 68, qk_acl_stats_cb, 148);
    qk_register_offload_action(3, qk_acl_offload_config, 68, qk_acl_stats_cb, 148);
    memset(qk_acl_fwref_flags, 0, sizeof qk_acl_fwref_flags);
    // Registered after the tables and locks are made, because an operation can arrive from here on
    // and needs them.
    if (qk_dpa_op_register(qk_acl_table_rows, (uint32_t)std::size(qk_acl_table_rows)) != 0 ||
        qk_storm_control_ops_init() != 0) {
        ACL_LOG(QKDEBUG_LOG, "ACL_INIT_ERROR %s: operation rows not registered", __func__);
        qk_acl_failure_stats[0]++;
        return (uint32_t)-1;
    }
    qk_acl_started = true;
    return 0;
}

void qk_acl_exit(void)
{
    // No heap means that the module was not started or has already stopped. A start that failed
    // with the heap still in place is taken down by the steps below.
    if (!qk_acl_heap)
        return;
    qk_storm_control_ops_exit();
    // The rows go before the tables, so that no new operation is led to tables being taken down.
    qk_dpa_op_unregister(qk_acl_table_rows, (uint32_t)std::size(qk_acl_table_rows));
    qk_acl_abort_all_sessions();
    qk_acl_pinsts_lock();
    for (uint32_t t = 0; t < QK_PACL_TABLES; t++) {
        ACL_LOG(QKDEBUG_DEBUG, "%s: Deleting installed pacls ", __func__);
        qk_int32_list_t *l = &qk_installed_pacls[t];
        // The walk goes on from the key and not from a node, so it does not hold on to the entry
        // being uninstalled. Key 0 starts the walk and also ends it.
        for (uint32_t key = qk_int32_list_find_next(l, 0); key; key = qk_int32_list_find_next(l, key)) {
            qk_acl_pinst_t *p = nullptr;
            if (qk_int32_list_get_data(l, key, &p) != 1 || !p)
                continue;
            ACL_LOG(QKDEBUG_DEBUG, "%s: delete key= %d ", __func__, key);
            uint32_t acl_id = p->acl_id;
            // acl_id was copied above so that p need not be read after this call. When the
            // uninstall fails, the record is dropped whatever its reference count and p is freed
            // here.
            if (qk_port_uninstall_pacl_ab((uint8_t)t, p->ltl, p, 1) != 0) {
                qk_free_acl_cdm(acl_id);
                ACL_LOG(QKDEBUG_LOG, "ACL_CLEANUP_ERROR qkacl: Freeing pinst");
                qk_acl_free_mem(p);
            }
        }
        qk_int32_list_destroy(l);
        qk_num_installed_pacls[t] = 0;
    }
    qk_acl_pinsts_unlock();
    qk_clear_aclName_laclid_node(&qk_acl_name_laclid_list);
    qk_clear_aclName_laclid_node(&qk_acl_forward_ref_list);
    memset(qk_acl_fwref_flags, 0, sizeof qk_acl_fwref_flags);
    // Has to come before the map, the locks and the heap go: the release of a record reads
    // g2l_id_map and frees to qk_acl_heap.
    qk_acl_empty_table(false);
    qk_acl_stats_handle_reset();
    if (g2l_id_map)
        qk_int32hash_tbl_destroy(g2l_id_map);
    g2l_id_map = nullptr;
    qk_acl_destroy_locks();
    qk_acl_destroy_stats_locks();
    for (uint32_t ltl = 0; ltl < QK_PACL_LTLS; ltl++)
        qk_acl_destroy_pacl_tbl_entry(ltl);
    qk_int32_list_destroy(&qk_installed_pacls[QK_PACL_TABLES]);
    qk_acl_free_memory();
    qk_acl_started = false;
}

// Unlike qk_acl_exit this leaves the module running, with its lists empty and ready for use.
// Installed ACLs go before the records, since qk_free_acl needs the record to count down its
// references. Without a completed start there is nothing to reset and 0 is returned.
uint32_t qk_acl_cleanup(void)
{
    if (!qk_acl_started)
        return 0;
    ACL_LOG(QKDEBUG_DEBUG, "%s: Calling qk_acl_cleanup", __func__);
    ACL_LOG(QKDEBUG_DEBUG, "%s: Doing ses_abort for all available sessions ", __func__);
    qk_acl_abort_all_sessions();
    ACL_LOG(QKDEBUG_DEBUG, "%s: Deleting installed pacls (if any)", __func__);
    qk_acl_pinsts_lock();
    for (uint32_t t = 0; t < QK_PACL_TABLES; t++) {
        qk_int32_list_t *l = &qk_installed_pacls[t];
        for (uint32_t key = qk_int32_list_find_next(l, 0); key; key = qk_int32_list_find_next(l, key)) {
            qk_acl_pinst_t *p = nullptr;
            if (qk_int32_list_get_data(l, key, &p) != 1 || !p)
                continue;
            uint32_t acl_id = p->acl_id;
            uint32_t rc = qk_port_uninstall_pacl_ab((uint8_t)t, p->ltl, p, 0);
            // A result of 4 leaves the rest to this caller: one reference is dropped and p is
            // freed. After 0 nothing remains to be done here, and another result ends the reset,
            // with the lock given back first.
            if (rc == 4) {
                qk_free_acl(acl_id);
                qk_acl_free_mem(p);
            } else if (rc != 0) {
                qk_acl_pinsts_unlock();
                return QK_ACL_EINVAL;
            }
        }
        qk_int32_list_destroy(l);
        ACL_LOG(QKDEBUG_DEBUG, "%s: Resetting number of installed pacls to 0", __func__);
        qk_num_installed_pacls[t] = 0;
        qk_int32_list_create_data(l, 8, qk_ptrs);
    }
    qk_acl_pinsts_unlock();
    // Both name lists are cleared before the ports are walked below; clearing them later would
    // drop the references that qk_dp_add_acl enters there.
    qk_clear_aclName_laclid_node(&qk_acl_name_laclid_list);
    qk_clear_aclName_laclid_node(&qk_acl_forward_ref_list);
    qk_acl_empty_table(true);
    // The ports keep the names their configuration gave them: each is a
    // forward reference again, bound once an ACL of that name is committed.
    for (uint32_t ltl = 1; ltl < QK_PACL_LTLS; ltl++) {
        qk_port_entry_t *port = qk_get_ltl_port_entry_valid(ltl);
        if (!port)
            continue;
        for (uint32_t slot = 0; slot < 6; slot++) {
            char name[QK_ACL_NAME_LEN];
            memcpy(name, port->acl_names[slot], sizeof name);
            name[sizeof name - 1] = '\0';
            // The six slots are three pairs: slot % 2 + 1 gives 1 or 2 and slot / 2 gives 0 to 2,
            // so slot 3 is passed as 2 and 1. Empty names are passed over, and a failure is logged
            // without stopping the rest.
            if (name[0] && qk_dp_add_acl(name, (uint8_t)(slot % 2 + 1), ltl, slot / 2) != 0)
                ACL_LOG(QKDEBUG_ERROR, "%s: ltl %u keeps no reference to %s", __func__, ltl, name);
        }
    }
    return 0;
}

// ---- Releases ----

void qk_acl_release_record(qk_acl_t *acl, uint32_t acl_id)
{
    // The caller must have taken the record out of its slot, so that nobody can find it there
    // while it is freed.
    if (!acl)
        return;
    if (g2l_id_map) {
        uint8_t d[8] = {};
        if (qk_int32hash_tbl_read(g2l_id_map, acl->root_node_id, d) == 0) {
            uint32_t l;
            memcpy(&l, d, 4);
            // The map may already lead to another record with the same root. If root 500 has moved
            // from local id 7 to 9, releasing 7 reads 9 and leaves the entry, so that the newer
            // ACL is still found.
            if (l == acl_id)
                qk_int32hash_tbl_remove(g2l_id_map, acl->root_node_id);
        }
    }
    uint32_t sid = acl->stat_id;
    // An id that is not marked taken is left alone, so num_stats_ent goes down once for a taken
    // id.
    if (sid > 0 && sid < QK_ACL_STATS_MAX && qk_acl_stat_taken[sid]) {
        if (stats_table[sid]) {
            ACL_LOG(QKDEBUG_DEBUG, "%s: freeing stats_table[%d]", __func__, sid);
            qk_acl_stat_ent_t *e = stats_table[sid];
            stats_table[sid] = nullptr;
            qk_acl_free_mem(e);
        }
        qk_acl_stat_taken[sid] = 0;
        if (num_stats_ent)
            num_stats_ent--;
        ACL_LOG(QKDEBUG_DEBUG, "%s: num_stats_ent is decremented by 1, it is now %d", __func__, num_stats_ent);
    }
    const qk_acl_lib_ops_t &ops = qk_acl_lib[ACLIB_STATIC_ACL];
    if (ops.free_acl)
        ops.free_acl(acl);
    qk_acl_free_mem(acl);
    ACL_LOG(QKDEBUG_DEBUG, "%s: after freeing ACL struct", __func__);
}

namespace {

// The common start of the three releases: the record under the write lock,
// or null (the lock released) when it cannot be had.
qk_acl_t *qk_acl_release_lock(uint32_t acl_id, uint32_t *st)
{
    qk_acl_t *acl = qk_write_lock_acl(acl_id, st);
    if (!acl) {
        if (qk_acl_locks_created())
            qk_write_unlock_acl(acl_id, st);
        ACL_LOG(QKDEBUG_ERROR, "Unable to access write lock ");
    }
    return acl;
}

}  // namespace

// Drops one reference and releases the record when none is left: a count of 2 becomes 1 and the
// record stays, 1 becomes 0 and it goes. The count is tested and the slot emptied under one write
// lock, so a second caller finds the slot empty; the memory is freed after the unlock.
uint32_t qk_free_acl(uint32_t acl_id)
{
    if (acl_id >= QK_ACL_MAX) {
        ACL_LOG(QKDEBUG_ERROR, "ACL_POLICY_GET_ERROR Invalid acl_id %u ", acl_id);
        return QK_ACL_EINVAL;
    }
    uint32_t st = 0;
    qk_acl_t *acl = qk_acl_release_lock(acl_id, &st);
    if (!acl)
        return QK_ACL_EINVAL;
    ACL_LOG(QKDEBUG_DEBUG, "%s: Free ACL ses id %u acl id %u", __func__, 0u, acl_id);
    uint32_t before = acl->ref_cnt;
    acl->ref_cnt--;
    ACL_LOG(QKDEBUG_DEBUG, "%s: acl id %u ref-count changed from %d to %d", __func__, acl_id, before, acl->ref_cnt);
    bool release = acl->ref_cnt == 0;
    if (release)
        __atomic_store_n(&qk_acls[acl_id], (qk_acl_t *)nullptr, __ATOMIC_RELEASE);
    qk_write_unlock_acl(acl_id, &st);
    if (release)
        qk_acl_release_record(acl, acl_id);
    return 0;
}

// Drops one reference but leaves the record in its slot, even at 0. ses_id serves the log alone.
uint32_t qk_free_acl_ab(uint32_t ses_id, uint32_t acl_id)
{
    if (acl_id >= QK_ACL_MAX) {
        ACL_LOG(QKDEBUG_ERROR, " Invalid acl_id %u ", acl_id);
        return QK_ACL_EINVAL;
    }
    uint32_t st = 0;
    qk_acl_t *acl = qk_acl_release_lock(acl_id, &st);
    if (!acl)
        return QK_ACL_EINVAL;
    ACL_LOG(QKDEBUG_DEBUG, "%s: Free ACL ses id %u acl id %u", __func__, ses_id, acl_id);
    uint32_t before = acl->ref_cnt;
    acl->ref_cnt--;
    ACL_LOG(QKDEBUG_DEBUG, "%s: acl id %u ref-count changed from %d to %d", __func__, acl_id, before, acl->ref_cnt);
    qk_write_unlock_acl(acl_id, &st);
    return 0;
}

// Releases the record without looking at its count; qk_acl_exit uses it when an uninstall fails.
uint32_t qk_free_acl_cdm(uint32_t acl_id)
{
    if (acl_id >= QK_ACL_MAX) {
        ACL_LOG(QKDEBUG_ERROR, " Invalid acl_id %u ", acl_id);
        return QK_ACL_EINVAL;
    }
    uint32_t st = 0;
    qk_acl_t *acl = qk_acl_release_lock(acl_id, &st);
    if (!acl)
        return QK_ACL_EINVAL;
    ACL_LOG(QKDEBUG_DEBUG, "%s: Free ACL acl id %u", __func__, acl_id);
    __atomic_store_n(&qk_acls[acl_id], (qk_acl_t *)nullptr, __ATOMIC_RELEASE);
    qk_write_unlock_acl(acl_id, &st);
    qk_acl_release_record(acl, acl_id);
    return 0;
}

// ---- Operations ----

uint32_t qk_acl_inc_ref_cnt(uint32_t, void *buf)
{
    if (!buf)
        return 1;
    uint32_t id;
    memcpy(&id, buf, 4);
    if (id >= QK_ACL_MAX || !qk_acls[id])
        return 1;
    qk_acls[id]->ref_cnt++;
    return 0;
}

uint32_t qk_acl_dec_ref_cnt(uint32_t key, void *buf1, void *buf2)
{
    if (!buf1 || !buf2)
        return 1;
    uint32_t id;
    memcpy(&id, buf1, 4);
    if (id >= QK_ACL_MAX || !qk_acls[id])
        return 1;
    // The id comes in through buf1 and the reply in buf2 is 0. The key is passed on as the session
    // id, and the record stays in its slot even if its count falls to 0.
    const uint32_t zero = 0;
    memcpy(buf2, &zero, 4);
    qk_free_acl_ab(key, id);
    return 0;
}

uint32_t qk_get_num_acls(uint32_t, void *buf)
{
    if (!buf)
        return 2;
    uint32_t n = 0;
    for (qk_acl_t *a : qk_acls)
        n += a != nullptr;
    memcpy(buf, &n, 4);
    return 0;
}

uint32_t qk_acl_get_id_info(uint32_t, void *buf, uint32_t *len)
{
    if (!buf || !len)
        return 2;
    uint32_t n = 0;
    for (qk_acl_t *a : qk_acls)
        n += a != nullptr;
    // The length has to match exactly, so the caller needs the number of ACLs first, which
    // operation 306 gives: 3 ACLs take 3 * 93 = 279 bytes. If the number has changed since, 1 is
    // returned and nothing is written.
    if (*len != n * sizeof(qk_acl_id_row_t))
        return 1;
    uint32_t rows = 0;
    auto *out = static_cast<uint8_t *>(buf);
    // Stopping at n rows keeps an ACL added during the walk from being written past the buffer.
    // Slot 0 is not listed.
    for (uint32_t id = 1; id < QK_ACL_MAX && rows < n; id++) {
        qk_acl_t *a = qk_acls[id];
        if (!a)
            continue;
        // Zeroed first, so that an ACL without a statistics entry reports 0 for its totals.
        qk_acl_id_row_t r = {};
        r.acl_id = id;
        r.ref_cnt = a->ref_cnt;
        r.orig_numrules = a->trie ? a->trie->orig_numrules : 0;
        r.protocol = a->protocol;
        qk_acl_stat_ent_t *e = a->stat_id < QK_ACL_STATS_MAX ? stats_table[a->stat_id] : nullptr;
        r.has_stats = e != nullptr;
        r.stat_id = (uint16_t)a->stat_id;
        if (e) {
            r.permit = e->permit;
            r.deny = e->deny;
            r.no_match = e->no_match;
        }
        memcpy(r.name, a->name, sizeof a->name);
        ACL_LOG(QKDEBUG_DEBUG, "%s: Acl id %d ref cnt %d", __func__, id, a->ref_cnt);
        memcpy(out + rows * sizeof r, &r, sizeof r);
        rows++;
    }
    *len = rows * (uint32_t)sizeof(qk_acl_id_row_t);
    return 0;
}

uint32_t qk_clear_acl_dbgstats(uint32_t)
{
    qk_acl_zero_counters();
    return 0;
}
