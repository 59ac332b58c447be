// The firewall switched on and off: its locks, the global resources (heap
// "dfwflow", pool "dfwflow", the ageing heaps and bitsets), the per-port
// tables, the requested property size, and the operations on the globals,
// a port's usage, counters and TCP sessions, the feature state and the
// worker threads.
#include <cstring>
#include <iterator>
#include <mutex>

#include <hsw/qk_dpa_indirect.h>

#include "agent/qk_dpa_ops.h"
#include "platform/qk_defer.h"
#include "platform/qk_platform_tx.h"
#include "porttable/qk_porttable.h"
#include "security/qk_dfw.h"

namespace {

// Builds and tears down the firewall's global state and hangs a flow table on each VM port.
// Switching on creates the heap, pool and top ageing heap, marks the feature enabled and then
// walks the ports; switching off blocks new tables, stops ageing, unpublishes every table, waits
// for the deferred frees and destroys the globals. The config mutex serialises whole switches, the
// heap lock guards table creation and the ageing heaps, and a port's own lock, taken inside the
// heap lock, guards its table pointer. The operations listed in dfw_rows drive these switches or
// read and clear counters.
constexpr uint32_t OFF = 10;  // qk_vovad_init_dfw_port_table: the feature is off

// The ingress bit lives in stage_mask but the egress bit in flags, so both words must change
// together. The atomic read-modify-write keeps other bits of the same words that another thread
// may be changing.
void stage_bits(qk_port_entry_t *e, bool on)
{
    if (on) {
        __atomic_fetch_or(&e->stage_mask, 1ull << QK_STAGE_INGRESS_DFW, __ATOMIC_RELEASE);
        __atomic_fetch_or(&e->flags, 1ull << QK_STAGE_EGRESS_DFW, __ATOMIC_RELEASE);
    } else {
        __atomic_fetch_and(&e->stage_mask, ~(1ull << QK_STAGE_INGRESS_DFW), __ATOMIC_RELEASE);
        __atomic_fetch_and(&e->flags, ~(1ull << QK_STAGE_EGRESS_DFW), __ATOMIC_RELEASE);
    }
}

// The feature state as the operations read it: another operation may be
// storing it.
uint8_t feature_state(void)
{
    // Acquire pairs with the release store of the flag when the feature is enabled: a reader that
    // sees it on also sees the heap and pool pointers written before it.
    return __atomic_load_n(&dfw_global_flag, __ATOMIC_ACQUIRE);
}

// The feature's switches (operations 1092 and 1089's new limit, the start
// and the exit) run one at a time: each tests the state and then builds or
// frees the globals, and the agent's calls run on several threads at once.
// A sleeping lock, as the switches wait for the ageing and the deferred
// frees; no frame takes it.
std::mutex dfw_config_mutex;

// Set under the heap lock while a switch-off takes the tables down and frees
// the flow heap: a port's table made then would point into the freed heap.
bool dfw_closing;

// Holds dfw_config_mutex for a scope, so that early returns release it too. The mutex is not
// recursive: qk_vovad_enable_dfw and qk_vovad_disable_dfw run with it held by their callers here
// and must not take it themselves. Copying is deleted because a copy would unlock a second time.
struct config_guard {
    config_guard() { dfw_config_mutex.lock(); }
    ~config_guard() { dfw_config_mutex.unlock(); }
    config_guard(const config_guard &) = delete;
    config_guard &operator=(const config_guard &) = delete;
};

void locks_init(void)
{
    // Makes repeated calls harmless, which matters because init calls this and then
    // qk_vovad_enable_dfw calls it again. The flag is plain, so the config mutex is what keeps two
    // first calls apart.
    if (dfw_global_config_init)
        return;
    qk_rwlock_init(&dfwflow_global_lock, QK_LOCK_RANK_DFW_GLOBAL);
    qk_rwlock_init(&dfw_heap_lock, QK_LOCK_RANK_DFW_HEAP);
    dfw_global_config_init = 1;
}

// A table torn down, freed once no frame-path reader can hold it: every
// entry on its chains and its free list back to the pool, then the table.
void free_table(void *obj)
{
    qk_dfw_port_table *t = static_cast<qk_dfw_port_table *>(obj);
    for (uint32_t b = 0; b < QK_DFW_BUCKETS; b++) {
        for (qk_dfw_flow_entry *e = t->head[b].first; e;) {
            // The link is read before the entry goes back to the pool, since the entry may be
            // reused from then on.
            qk_dfw_flow_entry *next = e->next;
            qk_mempool_free(dfwflow_mempool, e);
            e = next;
        }
    }
    // Free entries are linked through free_next, not next as on the bucket chains, so this list
    // needs its own walk.
    for (qk_dfw_flow_entry *e = t->head[QK_DFW_FREE_LIST].first; e;) {
        qk_dfw_flow_entry *next = e->free_next;
        qk_mempool_free(dfwflow_mempool, e);
        e = next;
    }
    qk_heap_free(qk_dfwflow_heap, t);
}

// Calls f(ltl, entry) for the valid ports in turn. Each entry is looked up again and skipped if
// null, as the port may have gone since the walk found its number.
template <typename F> void for_each_port(F f)
{
    // The walk asks for the port after this one, so it starts at the value before 0 to let port 0
    // be found.
    uint32_t ltl = (uint32_t)-1;
    while (qk_get_next_valid_port(ltl, &ltl) == 0) {
        if (ltl >= QK_PORT_TABLE_ENTRIES)
            break;
        if (qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl))
            f(ltl, e);
    }
}

// The size column agrees with what the handlers here cast the buffer to: 1 for the two enable
// operations, which read a single byte, and 0 for 1105, which ignores its buffer. Keep it in step
// when a request struct or a handler changes.
const qk_dpa_op_impl dfw_rows[] = {
    {1087, "qk_vovad_get_dfw_entry", nullptr, qk_vovad_get_dfw_entry, nullptr, nullptr, sizeof(qk_dfw_entry_req), 0},
    {1088, "qk_vovad_get_dfw_flow_bucket", nullptr, qk_vovad_get_dfw_flow_bucket, nullptr, nullptr, 2, 0},
    {1089, "qk_vovad_get_dfw_globals", nullptr, qk_vovad_get_dfw_globals, nullptr, nullptr, sizeof(qk_dfw_globals_req), 0},
    {1090, "qk_vovad_get_dfw_port_globals", nullptr, qk_vovad_get_dfw_port_globals, nullptr, nullptr,
     sizeof(qk_dfw_globals_req), 0},
    {1091, "qk_vovad_set_dfw_port_enable", nullptr, qk_vovad_set_dfw_port_enable, nullptr, nullptr, 1, 0},
    {1092, "qk_vovad_set_dfw_feature_enable", nullptr, qk_vovad_set_dfw_feature_enable, nullptr, nullptr, 1, 0},
    {1104, "qk_vovad_get_dfw_port_stats", nullptr, qk_vovad_get_dfw_port_stats, nullptr, nullptr,
     sizeof(qk_dfw_port_stats), 0},
    {1105, "qk_vovad_clear_dfw_port_stats", nullptr, qk_vovad_clear_dfw_port_stats, nullptr, nullptr, 0, 0},
    {1131, "qk_get_dfw_tcp_sess_stats", nullptr, qk_get_dfw_tcp_sess_stats, nullptr, nullptr,
     sizeof(qk_dfw_tcp_sess_stats), 0},
};

}  // namespace

qk_port_entry_t *qk_dfw_op_port(uint32_t ltl)
{
    // The range is tested before the lookup because the number comes from the operation's caller.
    if (ltl >= QK_PORT_TABLE_ENTRIES)
        return nullptr;
    return qk_get_ltl_port_entry_valid(ltl);
}

namespace {

// The opening of a port operation with a buffer: the port, or null after
// logging when the buffer or the port is missing (`fn` names the operation).
qk_port_entry_t *buf_port(uint32_t ltl, const void *buf, const char *fn)
{
    // Operations without a buffer, such as the clearing of counters, must call qk_dfw_op_port
    // directly, or they would be refused here.
    if (!buf) {
        QK_DFW_LOG(QKDEBUG_ERROR, "Invalid args\n");
        return nullptr;
    }
    qk_port_entry_t *e = qk_dfw_op_port(ltl);
    if (!e)
        QK_DFW_LOG(QKDEBUG_ERROR, "%s No port entry found for LTL: %d\n", fn, (int)ltl);
    return e;
}

}  // namespace

// Returns 1 whatever the enabling gave. If the globals could not be built, the state is still
// disabled and operation 1092 can try again later.
uint32_t qk_vovad_dfw_init(void)
{
    config_guard g;
    locks_init();
    qk_vovad_enable_dfw();
    return 1;
}

void qk_vovad_dfw_exit(void)
{
    // The order matters: the worker threads end first, then the tables and globals go, and the
    // locks are destroyed last because disabling takes them. Clearing dfw_global_config_init lets
    // a later init create the locks anew and makes a late qk_vovad_deinit_dfw_port_table return
    // before it touches them.
    config_guard g;
    if (dfw_thr_pltfm_info)
        qk_platform_dfw_dp_thread_exit();
    qk_vovad_disable_dfw();
    if (dfw_global_config_init) {
        qk_rwlock_destroy(&dfwflow_global_lock);
        qk_rwlock_destroy(&dfw_heap_lock);
        dfw_global_config_init = 0;
    }
}

// Returns 1 only when a global resource could not be created, and 0 otherwise, even if some ports
// got no table. When the feature is already on, it skips the globals and just gives tables to
// ports that lack one. The caller holds the config mutex.
uint32_t qk_vovad_enable_dfw(void)
{
    locks_init();
    if (feature_state() == QK_DFW_DISABLED) {
        qk_dfwflow_heap = qk_heap_create("dfwflow", QK_DFW_HEAP_BYTES, QK_DFW_HEAP_BYTES);
        if (!qk_dfwflow_heap) {
            QK_DFW_LOG(QKDEBUG_ERROR, "DFWFLOW_INTERNAL_ERR %s: qk_dfwflow_heap not yet created \n", __func__);
            return 1;
        }
        dfwflow_mempool = qk_mempool_create("dfwflow", sizeof(qk_dfw_flow_entry));
        if (!dfwflow_mempool) {
            QK_DFW_LOG(QKDEBUG_ERROR, "DFWFLOW_INTERNAL_ERR %s: failed creating dfwflow mempool\n", __func__);
            QK_DFW_LOG(QKDEBUG_ERROR, "Failed to Initilze DFW Globals\n");
            // Each failure undoes the earlier steps in reverse and nulls their pointers. The state
            // flag has not been touched yet, so the next attempt builds everything from the start.
            qk_heap_destroy(qk_dfwflow_heap, 1);
            qk_dfwflow_heap = nullptr;
            return 1;
        }
        qk_mempool_set_max(dfwflow_mempool, qk_dfw_max_flows());
        qk_mempool_prealloc(dfwflow_mempool, QK_DFW_POOL_PREALLOC);
        l1_bheap = qk_create_bheap(QK_PORT_TABLE_ENTRIES);
        if (!l1_bheap) {
            QK_DFW_LOG(QKDEBUG_ERROR, "DFWFLOW_INTERNAL_ERR %s: failed creating L1 Binary heap\n", __func__);
            qk_mempool_destroy(dfwflow_mempool);
            dfwflow_mempool = nullptr;
            QK_DFW_LOG(QKDEBUG_ERROR, "Failed to Initilze DFW Globals\n");
            qk_heap_destroy(qk_dfwflow_heap, 1);
            qk_dfwflow_heap = nullptr;
            return 1;
        }
        for (uint32_t i = 0; i < QK_PORT_TABLE_ENTRIES; i++) {
            used_buckets[i].size = sizeof used_buckets[i].bits;
            bitset_clear(qk_dfw_used(i));
        }
        __atomic_store_n(&total_dfw_entries, 0, __ATOMIC_RELAXED);
        // Stored before the port walk, because qk_vovad_init_dfw_port_table refuses to work while
        // the feature is off. A caller that wants learn-only mode stores that over this value
        // afterwards.
        __atomic_store_n(&dfw_global_flag, (uint8_t)QK_DFW_ENABLED, __ATOMIC_RELEASE);
        QK_DFW_LOG(QKDEBUG_DEBUG, "Initilized DFW Globals\n");
    } else {
        QK_DFW_LOG(QKDEBUG_DEBUG, "DFW Globals already initliized\n");
    }
    for_each_port([](uint32_t ltl, qk_port_entry_t *e) {
        if (qk_vovad_init_dfw_port_table(e) == 0)
            QK_DFW_LOG(QKDEBUG_DEBUG, "Initilized the DFW Hash Table for ltl %d \n", (int)ltl);
        else
            QK_DFW_LOG(QKDEBUG_DEBUG, "Failed to Initilize the DFW Hash Table for ltl %d \n", (int)ltl);
    });
    qk_start_vovad_dfw_aging_timer_if_needed();
    return 0;
}

void qk_vovad_dfw_aging_halt(void)
{
    // The heap lock is needed only to stop a running timer. The drain below is done either way,
    // since a pass begun earlier may still be finishing after the timer has stopped.
    if (__atomic_load_n(&qk_vovad_dfw_aging_timer_running, __ATOMIC_ACQUIRE) == 1) {
        qk_write_lock(&dfw_heap_lock);
        qk_stop_vovad_dfw_aging_timer_if_needed();
        qk_write_unlock(&dfw_heap_lock);
    }
    qk_vovad_dfw_aging_drain();
}

// Returns 0 also when the feature is already off, so calling it twice does no harm. The caller
// holds the config mutex; the flows in all tables are lost.
uint32_t qk_vovad_disable_dfw(void)
{
    if (feature_state() == QK_DFW_DISABLED) {
        QK_DFW_LOG(QKDEBUG_DEBUG, "%s: Already freed. returning\n", __func__);
        return 0;
    }
    locks_init();
    qk_write_lock(&dfw_heap_lock);
    // Set in the same locked section that stops the timer. A table creator either finished before
    // this, and the walk below finds its table, or gets the lock later, sees the flag and returns
    // OFF.
    dfw_closing = true;
    qk_stop_vovad_dfw_aging_timer_if_needed();
    qk_write_unlock(&dfw_heap_lock);
    // Waits with the heap lock released: an ageing pass under way needs that lock to finish, so
    // waiting while holding it could hang both.
    qk_vovad_dfw_aging_drain();
    // Every table goes, also one of a port the walk of valid ports would
    // pass over (no device): nothing may point into the heap freed below.
    for (uint32_t ltl = 0; ltl < QK_PORT_TABLE_ENTRIES; ltl++) {
        qk_port_entry_t *e = qk_get_ltl_port_entry(ltl);
        if (!e || !__atomic_load_n(&e->dfw_ready, __ATOMIC_ACQUIRE))
            continue;
        qk_vovad_deinit_dfw_port_table(e);
        QK_DFW_LOG(QKDEBUG_DEBUG, "Un-Initilized the DFW Hash Table for ltl %d \n", (int)ltl);
    }
    // Tables of ports gone from the table are freed with the heap; their
    // ageing heaps here.
    qk_dp_defer_barrier();
    qk_write_lock(&dfw_heap_lock);
    for (uint32_t i = 0; i < QK_PORT_TABLE_ENTRIES; i++) {
        if (l2_bheap[i]) {
            qk_destroy_bheap(l2_bheap[i]);
            l2_bheap[i] = nullptr;
        }
    }
    if (l1_bheap) {
        qk_destroy_bheap(l1_bheap);
        l1_bheap = nullptr;
    }
    // The barrier above has let the queued free_table calls run. They return entries to this pool
    // and tables to the heap below, so neither may be destroyed before it.
    qk_mempool_destroy(dfwflow_mempool);
    dfwflow_mempool = nullptr;
    qk_heap_destroy(qk_dfwflow_heap, 1);
    qk_dfwflow_heap = nullptr;
    // The state becomes disabled before dfw_closing is cleared, both under the heap lock. A
    // creator waiting for the lock therefore finds at least one of the two refusing it, with no
    // gap in which it could allocate from the destroyed heap.
    __atomic_store_n(&dfw_global_flag, (uint8_t)QK_DFW_DISABLED, __ATOMIC_RELEASE);
    __atomic_store_n(&total_dfw_entries, 0, __ATOMIC_RELAXED);
    dfw_closing = false;
    qk_write_unlock(&dfw_heap_lock);
    QK_DFW_LOG(QKDEBUG_DEBUG, "%s:Done\n", __func__);
    return 0;
}

// Returns 0 for a new table and also for a null entry or a port that is not a VM's, 1 when the
// table already exists or memory ran out, and OFF when the feature is off or going off. A result
// of 1 thus does not by itself mean failure.
uint32_t qk_vovad_init_dfw_port_table(qk_port_entry_t *entry)
{
    if (!entry) {
        QK_DFW_LOG(QKDEBUG_DEBUG, "Port entry is NULL\n");
        return 0;
    }
    // A cheap early way out without the lock. The answer can be stale by the time the lock is
    // held, so the test is repeated there together with dfw_closing.
    if (!qk_is_dfw_enabled()) {
        QK_DFW_LOG(QKDEBUG_DEBUG, "DFW feature not enabled or DFW heap not initilized\n");
        return OFF;
    }
    // Starts at 0 so that the comparison below has a defined value even if the platform call does
    // not write one.
    uint32_t type = 0;
    qk_platform_get_port_type(entry->platform_device, &type);
    uint32_t ltl = entry->ltl;
    if (!qk_dfw_vm_ltl(ltl) || type == QK_PLATFORM_PORT_VMK) {
        // The fields are reset only while no table is published. Nulling the pointer of a live
        // table would lose it, as teardown frees what it finds there.
        if (!entry->dfw_ready) {
            entry->dfw_table = nullptr;
            entry->dfw_flow_count = 0;
        }
        QK_DFW_LOG(QKDEBUG_DEBUG, "%s Do not initilize LTL: %d as it is not a VM port\n", __func__, (int)ltl);
        return 0;
    }
    // The heap lock keeps two creators and the ageing pass (which reads the
    // port's ageing heap and bitset) apart, and a switch-off under way out.
    qk_write_lock(&dfw_heap_lock);
    if (dfw_closing || !qk_is_dfw_enabled()) {
        QK_DFW_LOG(QKDEBUG_DEBUG, "DFW feature not enabled or DFW heap not initilized\n");
        qk_write_unlock(&dfw_heap_lock);
        return OFF;
    }
    if (entry->dfw_ready) {
        QK_DFW_LOG(QKDEBUG_DEBUG, "%s DF Flow table is already initilized for ltl: %d\n", __func__, (int)ltl);
        // The stage bits are set again even though the table exists, so that a port with a ready
        // table is sure to have its firewall stages on.
        stage_bits(entry, true);
        qk_write_unlock(&dfw_heap_lock);
        return 1;
    }
    qk_dfw_port_table *t =
        static_cast<qk_dfw_port_table *>(qk_heap_alloc(qk_dfwflow_heap, (uint32_t)sizeof(qk_dfw_port_table)));
    if (!t) {
        QK_DFW_LOG(QKDEBUG_ERROR, "DFWFLOW_NO_MEM %s: failed creating dfwflow heap for port\n", __func__);
        qk_write_unlock(&dfw_heap_lock);
        return 1;
    }
    used_buckets[ltl].size = sizeof used_buckets[ltl].bits;
    bitset_clear(qk_dfw_used(ltl));
    // The ageing heaps are indexed by port number, so one left by an earlier port with the same
    // number may still be here and must go before its slot is overwritten.
    if (l2_bheap[ltl])
        qk_destroy_bheap(l2_bheap[ltl]);
    l2_bheap[ltl] = qk_create_bheap(QK_DFW_GROUPS + 1);
    if (!l2_bheap[ltl]) {
        QK_DFW_LOG(QKDEBUG_ERROR, "DFW_NO_MEM %s: failed creating L2 Binary heap for port\n", __func__);
        qk_heap_free(qk_dfwflow_heap, t);
        entry->dfw_table = nullptr;
        qk_write_unlock(&dfw_heap_lock);
        return 1;
    }
    // Zeroing makes every bucket chain and the free list empty, which the walks over the table
    // rely on.
    memset(t, 0, sizeof *t);
    // Teardown leaves the port's lock in place, because readers may still be using it, so a port
    // enabled a second time keeps its lock instead of having it initialised under them.
    if (!entry->dfw_lock.created)
        qk_rwlock_init(&entry->dfw_lock, QK_LOCK_RANK_DFW_PORT);
    qk_write_lock(&entry->dfw_lock);
    __atomic_store_n(&entry->dfw_flow_count, 0, __ATOMIC_RELAXED);
    // The publishing order is count, zeroed table, dfw_ready and last the stage bits. The release
    // stores make sure that whoever sees the pointer sees an initialised table, and frames are
    // sent to the stages only once there is one.
    __atomic_store_n(&entry->dfw_table, t, __ATOMIC_RELEASE);
    __atomic_store_n(&entry->dfw_ready, (uint8_t)1, __ATOMIC_RELEASE);
    qk_write_unlock(&entry->dfw_lock);
    stage_bits(entry, true);
    qk_write_unlock(&dfw_heap_lock);
    QK_DFW_LOG(QKDEBUG_DEBUG, "%s:Done for ltl: %d\n", __func__, (int)ltl);
    return 0;
}

// Undoes the port setup in the opposite order: stages off, not ready, pointer cleared, then the
// memory handed to a deferred free. It returns without doing anything if the port has no table, so
// repeated calls are harmless.
void qk_vovad_deinit_dfw_port_table(qk_port_entry_t *entry)
{
    // Before the first init and after the exit the heap lock does not exist, so nothing below may
    // run then.
    if (!dfw_global_config_init)
        return;
    if (!entry) {
        QK_DFW_LOG(QKDEBUG_DEBUG, "Port entry is NULL\n");
        return;
    }
    uint32_t ltl = entry->ltl;
    qk_write_lock(&dfw_heap_lock);
    if (!entry->dfw_ready) {
        QK_DFW_LOG(QKDEBUG_DEBUG, "%s DF Flow table is not initilized yet for ltl: %d\n", __func__, (int)ltl);
        qk_write_unlock(&dfw_heap_lock);
        return;
    }
    stage_bits(entry, false);
    __atomic_store_n(&entry->dfw_ready, (uint8_t)0, __ATOMIC_RELEASE);
    qk_write_lock(&entry->dfw_lock);
    qk_dfw_port_table *t = entry->dfw_table;
    // Counts the flows to take off the global total, leaving out entries already marked deleted.
    // With three entries on the chains and one of them deleted, live is 2 and the total drops by
    // 2.
    int32_t live = 0;
    if (t) {
        for (uint32_t b = 0; b < QK_DFW_BUCKETS; b++)
            for (qk_dfw_flow_entry *e = t->head[b].first; e; e = e->next)
                if (!(e->flags & QK_DFW_DELETED))
                    live++;
    }
    // Cleared under the port's write lock, so a reader holding the read lock either keeps the
    // table until it unlocks or finds null.
    __atomic_store_n(&entry->dfw_table, (qk_dfw_port_table *)nullptr, __ATOMIC_RELEASE);
    __atomic_store_n(&entry->dfw_flow_count, 0, __ATOMIC_RELAXED);
    qk_write_unlock(&entry->dfw_lock);
    if (live)
        qk_dfw_decr_total_entries(live);
    // Still under the heap lock, which keeps the ageing pass from reading this port's heap while
    // it is destroyed.
    if (l2_bheap[ltl]) {
        qk_destroy_bheap(l2_bheap[ltl]);
        l2_bheap[ltl] = nullptr;
    }
    qk_write_unlock(&dfw_heap_lock);
    // Frames under way may still walk the table: it goes once they are done.
    if (t)
        qk_dp_defer_free(t, free_table);
    QK_DFW_LOG(QKDEBUG_DEBUG, "%s:Done for LTL %d\n", __func__, (int)ltl);
}

// Gives 0 when the port or its table is missing and the bare header size when the table has no
// flows. The count is read without the port's lock, so the size is a snapshot and flows may be
// added before the caller uses it.
uint32_t qk_dfw_requested_pod_size(uint32_t ltl)
{
    qk_port_entry_t *e = qk_dfw_op_port(ltl);
    if (!e) {
        QK_DFW_LOG(QKDEBUG_DEBUG, "%s: NULL port entry for ltl %d\n", __func__, (int)ltl);
        return 0;
    }
    if (!qk_dfw_table(e))
        return 0;
    int32_t n = __atomic_load_n(&e->dfw_flow_count, __ATOMIC_RELAXED);
    if (n <= 0)
        return QK_DFW_POD_HEADER;
    // Twelve bytes per flow plus the header: 10 flows need 120 bytes and the header.
    uint32_t required = 12u * (uint32_t)n + QK_DFW_POD_HEADER;
    // Rounds to the next step strictly above the need. A need that is an exact multiple, say two
    // steps, gives three, so there is some room left for flows that arrive in the meantime.
    uint32_t requested = (required / QK_DFW_POD_STEP + 1) * QK_DFW_POD_STEP;
    QK_DFW_LOG(QKDEBUG_DEBUG, "%s: (ltl %d) flow_count = %d, required_pod_size = %d,requested_pod_size = %d\n",
               __func__, (int)ltl, (int)n, (int)required, (int)requested);
    return requested;
}

uint32_t qk_vovad_get_dfw_globals(uint32_t, void *buf)
{
    if (!buf) {
        QK_DFW_LOG(QKDEBUG_ERROR, "Invalid args\n");
        return QK_DPA_STATUS_FAIL;
    }
    qk_dfw_globals_req *g = static_cast<qk_dfw_globals_req *>(buf);
    // The same struct carries request and reply: action is read first, and max_flows is an output
    // for the get action but an input for the set action.
    if (g->action == QK_DFW_ACTION_GET_GLOBALS) {
        QK_DFW_LOG(QKDEBUG_DEBUG, "Get DFW globals\n");
        g->feature_state = feature_state();
        g->total_flows = (uint32_t)__atomic_load_n(&total_dfw_entries, __ATOMIC_RELAXED);
        g->max_flows = qk_dfw_max_flows();
        g->tick = qk_dfw_now();
    } else if (g->action == QK_DFW_ACTION_SET_MAX) {
        QK_DFW_LOG(QKDEBUG_DEBUG, "Set max DFW flows to %d\n", (int)g->max_flows);
        // Taken only on this path, as reading the globals needs no switch lock. It covers the
        // store and the whole rebuild, so no other switch can come in between off and on.
        config_guard cg;
        // Stored before the rebuild, because the pool is given its maximum only when
        // qk_vovad_enable_dfw creates it. With the feature off, storing the limit is all that
        // happens.
        __atomic_store_n(&max_dfw_flows, g->max_flows, __ATOMIC_RELAXED);
        // Remembered because the rebuild leaves the state at enabled: a learn-only firewall is put
        // back to learn-only, and only if the rebuild succeeded. The rebuild drops all current
        // flows.
        uint8_t was = feature_state();
        if (was != QK_DFW_DISABLED) {
            qk_vovad_disable_dfw();
            if (qk_vovad_enable_dfw() == 0)
                __atomic_store_n(&dfw_global_flag, was, __ATOMIC_RELEASE);
        }
    } else {
        QK_DFW_LOG(QKDEBUG_DEBUG, "Invalid action\n");
    }
    return QK_DPA_STATUS_OK;
}

uint32_t qk_vovad_get_dfw_port_globals(uint32_t ltl, void *buf)
{
    qk_port_entry_t *e = buf_port(ltl, buf, __func__);
    if (!e)
        return QK_DPA_STATUS_FAIL;
    // The snapshot of the state and counts is filled in for every action, before the action is
    // looked at. A refused start or an unknown action therefore still leaves these values in the
    // buffer.
    qk_dfw_globals_req *g = static_cast<qk_dfw_globals_req *>(buf);
    QK_DFW_LOG(QKDEBUG_DEBUG, "Get DFW port: %d globals\n", (int)ltl);
    g->feature_state = feature_state();
    g->total_flows = (uint32_t)__atomic_load_n(&total_dfw_entries, __ATOMIC_RELAXED);
    g->port_table_ready = __atomic_load_n(&e->dfw_ready, __ATOMIC_ACQUIRE);
    g->port_flow_count = (uint32_t)__atomic_load_n(&e->dfw_flow_count, __ATOMIC_RELAXED);
    g->tick = qk_dfw_now();
    g->requested_pod_size = qk_dfw_requested_pod_size(ltl);
    // The read lock keeps the table from being unpublished while the head of its free list is
    // read.
    qk_read_lock(&e->dfw_lock);
    if (qk_dfw_port_table *t = qk_dfw_table(e)) {
        const qk_dfw_list_head &h = t->head[QK_DFW_FREE_LIST];
        g->free_list_len = h.count;
        QK_DFW_LOG(QKDEBUG_DEBUG, "free list head %p tail %p count %d\n", (void *)h.first, (void *)h.tail,
                   (int)h.count);
    }
    qk_read_unlock(&e->dfw_lock);
    switch (g->action) {
    case QK_DFW_ACTION_STOP_THREADS:
        QK_DFW_LOG(QKDEBUG_DEBUG, "Stop DFW threads for LTL: %d\n", (int)ltl);
        // The thread record is one for the whole module, so this stops the workers whichever port
        // was named; the port number only goes into the log.
        if (dfw_thr_pltfm_info)
            qk_platform_dfw_dp_thread_exit();
        break;
    case QK_DFW_ACTION_THREAD_INFO:
        QK_DFW_LOG(QKDEBUG_DEBUG, "Get DFW threads Info for LTL: %d\n", (int)ltl);
        qk_dfw_thread_info(g);
        break;
    case QK_DFW_ACTION_START_THREADS:
        QK_DFW_LOG(QKDEBUG_DEBUG, "Start DFW threads for LTL: %d, write: %d, read: %d\n", (int)ltl,
                   (int)g->write_threads, (int)g->read_threads);
        // The reply has room for QK_DFW_MAX_THREADS records: more are refused.
        if ((uint64_t)g->write_threads + g->read_threads > QK_DFW_MAX_THREADS)
            return QK_DPA_STATUS_FAIL;
        // The casts lose nothing, as both counts have passed the limit. The check adds them in 64
        // bits: 0xFFFFFFFF and 1 make 4294967296 and are refused, where a 32-bit sum would wrap to
        // 0 and pass.
        qk_platform_dfw_dp_thread_init(ltl, (int32_t)g->write_threads, (int32_t)g->read_threads);
        QK_DFW_LOG(QKDEBUG_DEBUG, "DFW threads started for LTL: %d, write: %d, read: %d\n", (int)ltl,
                   (int)g->write_threads, (int)g->read_threads);
        break;
    default:
        QK_DFW_LOG(QKDEBUG_DEBUG, "Invalid action: %d\n", (int)g->action);
        break;
    }
    return QK_DPA_STATUS_OK;
}

uint32_t qk_vovad_set_dfw_port_enable(uint32_t ltl, void *buf)
{
    qk_port_entry_t *e = buf_port(ltl, buf, __func__);
    if (!e)
        return QK_DPA_STATUS_FAIL;
    uint8_t want = *static_cast<uint8_t *>(buf);
    uint8_t ready = __atomic_load_n(&e->dfw_ready, __ATOMIC_ACQUIRE);
    QK_DFW_LOG(QKDEBUG_DEBUG, "Set Port DFW to: %d, current state: %d\n", (int)want, (int)ready);
    // dfw_ready is 0 or 1, so this compares the wanted state with the present one. The test is
    // made without the heap lock; setup and teardown test again under it, so a change in between
    // does no harm.
    if (want == ready) {
        QK_DFW_LOG(QKDEBUG_DEBUG, "Port DFW is already %s\n", ready == 1 ? "ENABLED" : "DISABLED");
    } else if (qk_dfw_vm_ltl(ltl)) {
        // Only 1 creates a table; any other value that differs from the current state takes it
        // down. For a port that is not a VM's nothing is done and the operation still reports
        // success.
        if (want == 1)
            qk_vovad_init_dfw_port_table(e);
        else
            qk_vovad_deinit_dfw_port_table(e);
    }
    return QK_DPA_STATUS_OK;
}

uint32_t qk_vovad_set_dfw_feature_enable(uint32_t, void *buf)
{
    if (!buf) {
        QK_DFW_LOG(QKDEBUG_ERROR, "Invalid args\n");
        return QK_DPA_STATUS_FAIL;
    }
    uint8_t want = *static_cast<uint8_t *>(buf);
    QK_DFW_LOG(QKDEBUG_DEBUG, "Set DFW feature to: %d, current state: %d\n", (int)want, (int)feature_state());
    // The states are numbered up to learn-only, so one comparison refuses every unknown value
    // before the mutex is taken.
    if (want > QK_DFW_LEARN_ONLY)
        return QK_DPA_STATUS_FAIL;
    config_guard g;
    // Compared only once the mutex is held, since another thread's switch may have changed the
    // state while this one waited.
    if (want == feature_state()) {
        QK_DFW_LOG(QKDEBUG_DEBUG, "DFW Feature is already in %s mode\n", qk_dfw_feature_name(want));
        return QK_DPA_STATUS_OK;
    }
    if (want == QK_DFW_DISABLED) {
        qk_vovad_disable_dfw();
    } else if (qk_vovad_enable_dfw() == 0) {
        // Enabling itself stores the enabled state, so the wanted mode is written afterwards.
        // Going from enabled to learn-only takes this path too and keeps the globals and flows.
        __atomic_store_n(&dfw_global_flag, want, __ATOMIC_RELEASE);
    }
    // The state is read again instead of printing the wanted one, because a failed build leaves
    // the feature disabled.
    QK_DFW_LOG(QKDEBUG_DEBUG, "Set DFW feature to %s\n", qk_dfw_feature_name(feature_state()));
    return QK_DPA_STATUS_OK;
}

uint32_t qk_vovad_get_dfw_port_stats(uint32_t ltl, void *buf)
{
    qk_port_entry_t *e = buf_port(ltl, buf, __func__);
    if (!e)
        return QK_DPA_STATUS_FAIL;
    // Each counter is read whole, but frames may be counted between two reads, so the values need
    // not belong to one moment.
    qk_dfw_port_stats *s = static_cast<qk_dfw_port_stats *>(buf);
    for (uint32_t i = 0; i < QK_PORT_DFW_STATS; i++)
        s->c[i] = __atomic_load_n(&e->stats.dfw[i], __ATOMIC_RELAXED);
    return QK_DPA_STATUS_OK;
}

uint32_t qk_vovad_clear_dfw_port_stats(uint32_t ltl, void *)
{
    qk_port_entry_t *e = qk_dfw_op_port(ltl);
    if (!e) {
        QK_DFW_LOG(QKDEBUG_ERROR, "%s No port entry found for LTL: %d\n", __func__, (int)ltl);
        return QK_DPA_STATUS_FAIL;
    }
    // Counters are zeroed one after another without stopping traffic, so some may already be
    // counting again when the last is cleared.
    for (uint32_t i = 0; i < QK_PORT_DFW_STATS; i++)
        __atomic_store_n(&e->stats.dfw[i], 0ull, __ATOMIC_RELAXED);
    return QK_DPA_STATUS_OK;
}

uint32_t qk_get_dfw_tcp_sess_stats(uint32_t ltl, void *buf)
{
    qk_port_entry_t *e = buf_port(ltl, buf, __func__);
    if (!e)
        return QK_DPA_STATUS_FAIL;
    qk_dfw_tcp_sess_stats *s = static_cast<qk_dfw_tcp_sess_stats *>(buf);
    // Held over the whole walk, so a teardown cannot unpublish the table midway. The time it is
    // held grows with the number of flows.
    qk_read_lock(&e->dfw_lock);
    qk_dfw_port_table *t = qk_dfw_table(e);
    if (!t) {
        qk_read_unlock(&e->dfw_lock);
        QK_DFW_LOG(QKDEBUG_DEBUG, "%s: DFW table on LTL %d not initilized yet\n", __func__, (int)ltl);
        return QK_DPA_STATUS_OK;
    }
    for (uint32_t b = 0; b < QK_DFW_BUCKETS; b++) {
        for (qk_dfw_flow_entry *f = qk_dfw_first(&t->head[b]); f; f = qk_dfw_next(f)) {
            // The state is taken from one read of the flags and checked before it is used as an
            // index, so an unexpected value is logged and skipped instead of writing past the
            // array.
            uint32_t st = qk_dfw_state_of(qk_dfw_flags(f));
            if (st >= QK_DFW_STATES) {
                QK_DFW_LOG(QKDEBUG_DEBUG, "%s: Invalid state %d\n", __func__, (int)st);
                continue;
            }
            // Adds to what the buffer already holds, as nothing here clears it first. When the
            // port has no table, the buffer is left as it came.
            s->state[st]++;
        }
    }
    qk_read_unlock(&e->dfw_lock);
    return QK_DPA_STATUS_OK;
}

int dfw_thread_entry_add(uint32_t ltl, uint32_t index)
{
    QK_DFW_LOG(QKDEBUG_DEBUG, "%s - %d LTL: %d THD-ID: %d\n", __func__, __LINE__, (int)ltl, (int)index);
    return 0;
}

int dfw_thread_entry_read(uint32_t ltl, uint32_t index)
{
    QK_DFW_LOG(QKDEBUG_DEBUG, "%s - %d LTL: %d THD-ID: %d\n", __func__, __LINE__, (int)ltl, (int)index);
    return 0;
}

int dfw_thread_entry_delete(uint32_t ltl, uint32_t index)
{
    QK_DFW_LOG(QKDEBUG_DEBUG, "%s - %d LTL: %d THD-ID: %d\n", __func__, __LINE__, (int)ltl, (int)index);
    return 0;
}

uint32_t qk_vovad_dfw_rows_init(void)
{
    // Turns the registration result into 0 for success and 1 for any failure.
    return qk_dpa_op_register(dfw_rows, (uint32_t)std::size(dfw_rows)) == 0 ? 0 : 1;
}

void qk_vovad_dfw_rows_exit(void)
{
    // Passes the same array and count as the registration, so a row added to dfw_rows is covered
    // on both sides.
    qk_dpa_op_unregister(dfw_rows, (uint32_t)std::size(dfw_rows));
}
