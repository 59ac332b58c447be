// The MAC table's layout: hash, slots and their locks, the node pool, the
// entry counters and the admission check, the ageing statistics and the
// per-domain count of op 1046.
#include <sched.h>

#include <cstring>

#include "qk_assert.h"
#include "bridge/qk_bd.h"
#include "platform/qk_defer.h"
#include "qk_binheap.h"
#include "qk_heap.h"
#include "qk_log.h"
#include "bridge/qk_mac_table.h"
#include "bridge/qk_mac_hash.h"
#include "bridge/qk_mac_memo.h"
#include "qk_mempool.h"
#include "platform/qk_platform_nop.h"
#include "qkdebug_flags.h"
#include <hsw/qvs_trq.h>
#include "bridge/qk_bridge_log.h"

// Holds the global MAC table and the storage behind it. bridge_rtable_init builds an array of
// slots, each with a lock and a zeroed head whose brt_next starts the node chain, while the nodes
// come from a separate pool set up by qk_rtnode_init. A node that leaves its chain passes through
// qk_rtnode_retire and a deferred callback to qk_rtnode_free, so the pool must outlive pending
// callbacks. The entry counters have two locks of their own, and the admission check takes the
// total lock before the vnic lock.
bridge_rtable ft;
alignas(64) uint32_t bridge_rtgen;
// constinit rules out run-time initialisation, so an access needs no guard check. The initial-exec
// model avoids a call to the TLS resolver, but needs room in the static TLS block if the module is
// loaded at run time.
constinit thread_local bridge_rtmemo bridge_rtmemo_self __attribute__((tls_model("initial-exec"))) = {BRIDGE_RTMEMO_NONE, 0, 0, 0, 0};
qk_ft_aging_stats_t qk_ft_aging_stats;
uint32_t qk_global_aging_counter = QK_FT_DEFAULT_AGING;
uint8_t *bridge_vxlan_macd_flags;
qk_slot_bitmap_t offline_slot_bmp = {128, {}};
uint8_t ignore_offline_slot_bmp;

static qk_mempool_t *rtnode_mempool;

// ---------------------------------------------------------------------------
// Locks
// ---------------------------------------------------------------------------

namespace {

// One step of a wait: a pause, then a yield once the wait has been long.
void rw_backoff(uint32_t *spins)
{
    // Calls 1 to 63 pause; from call 64 on the thread yields the processor.
    if (++*spins < 64)
        __builtin_ia32_pause();
    else
        sched_yield();
}

}  // namespace

int qk_ft_rwlock_init(qk_ft_rwlock_t *lock, uint32_t rank)
{
    // The shift binds tighter than the mask, so a rank too large for its field is cut off. The
    // relaxed store orders nothing, so the lock must be set up before other threads can see it.
    __atomic_store_n(&lock->state, QK_FT_RW_MADE | (rank << QK_FT_RW_RANK_SHIFT & QK_FT_RW_RANK), __ATOMIC_RELAXED);
    return 0;
}

void qk_ft_rwlock_destroy(qk_ft_rwlock_t *lock)
{
    __atomic_fetch_and(&lock->state, ~QK_FT_RW_MADE, __ATOMIC_RELAXED);
}

void qk_ft_read_lock_wait(qk_ft_rwlock_t *lock)
{
    uint32_t spins = 0;
    for (;;) {
        uint32_t s = __atomic_load_n(&lock->state, __ATOMIC_RELAXED);
        // A waiting writer holds back new readers here, so a steady stream of them cannot starve
        // it. For the same reason a thread that already reads under this lock must not come here
        // again: it would wait for the writer, and the writer for its first hold.
        if ((s & (QK_FT_RW_WRITER | QK_FT_RW_WAITERS)) == 0 &&
            __atomic_compare_exchange_n(&lock->state, &s, s + 1, true, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
            return;
        rw_backoff(&spins);
    }
}

void qk_ft_write_lock_wait(qk_ft_rwlock_t *lock)
{
    // Announcing the wait first makes qk_ft_read_lock_wait refuse new readers while the current
    // ones drain.
    __atomic_fetch_add(&lock->state, QK_FT_RW_WAITER, __ATOMIC_RELAXED);
    uint32_t spins = 0;
    for (;;) {
        uint32_t s = __atomic_load_n(&lock->state, __ATOMIC_RELAXED);
        // One exchange takes the writer bit and withdraws this thread's own waiter count. With two
        // writers waiting, the winner leaves a count of one, which keeps waiting readers out until
        // the second has had its turn.
        if ((s & (QK_FT_RW_WRITER | QK_FT_RW_READERS)) == 0 &&
            __atomic_compare_exchange_n(&lock->state, &s, (s - QK_FT_RW_WAITER) | QK_FT_RW_WRITER, true,
                                        __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
            return;
        rw_backoff(&spins);
    }
}

// ---------------------------------------------------------------------------
// Hash
// ---------------------------------------------------------------------------

uint32_t bridge_rthash(uint32_t bd, const uint8_t *mac)
{
    if (mac == nullptr || bd >= QK_MAX_HWBDS) {
        QK_ASSERT(bd < QK_MAX_HWBDS);
        FT_LOG(QKDEBUG_ERROR, "IFBRIDGE_INV_PARAM %s: addr NULL or bd %d\n", __func__, (int)bd);
        // 0 is also a real hash, so the result alone does not show the failure. bridge_rtnode_next
        // checks its arguments before it calls for this reason.
        return 0;
    }
    return bridge_rthash_of_valid(bd, mac);
}

int bridge_mac_cmp(const uint8_t *a, const uint8_t *b)
{
    // Bytes compare as unsigned and the first difference decides: a last byte of 05 against 09
    // gives -4.
    for (int i = 0; i < 6; i++)
        if (a[i] != b[i])
            return (int)a[i] - (int)b[i];
    return 0;
}

// ---------------------------------------------------------------------------
// Table
// ---------------------------------------------------------------------------

void *qk_table_alloc(uint32_t size)
{
    if (QK_ASSERT(qk_datapath_heap != QK_HEAP_NULL))
        return nullptr;
    void *p = qk_heap_alloc(qk_datapath_heap, size);
    if (p == nullptr)
        FT_LOG(QKDEBUG_ERROR, "IFBRIDGE_NO_MEM %s: out of memory\n", __func__);
    return p;
}

void qk_table_free(void *p)
{
    if (p != nullptr && qk_datapath_heap != QK_HEAP_NULL)
        qk_heap_free(qk_datapath_heap, p);
}

uint32_t bridge_rtable_init(bridge_rtable *table, uint32_t, uint32_t nslots)
{
    bridge_rtgen_bump();
    table->rt_nslots = nslots;
    // This works as an index mask only when nslots is a power of two: 1024 slots give 0x3ff.
    table->rt_mask = nslots - 1;
    __atomic_store_n(&table->rt_age_cursor, 0u, __ATOMIC_RELAXED);
    table->rt_export_cursor = 0;
    table->rt_total_entries = 0;
    qk_ft_rwlock_init(&table->rt_total_lock, QK_FT_LOCK_RANK_TOTAL);
    table->rt_vnic_entries = 0;
    qk_ft_rwlock_init(&table->rt_vnic_lock, QK_FT_LOCK_RANK_VNIC);
    // Slots start on a cache line.
    constexpr uint32_t align = alignof(bridge_rtslot);
    // The extra align - 1 bytes leave room to move the start up to a boundary. With an alignment
    // of 64, a block at 0x1010 gives slots at 0x1040. The raw pointer is kept because it is the
    // one to free.
    table->rt_slots_mem = qk_table_alloc(nslots * (uint32_t)sizeof(bridge_rtslot) + align - 1);
    if (table->rt_slots_mem == nullptr) {
        table->rt_slots = nullptr;
        return 12;
    }
    table->rt_slots = reinterpret_cast<bridge_rtslot *>(
        ((uintptr_t)table->rt_slots_mem + align - 1) & ~(uintptr_t)(align - 1));
    // Zeroing the whole array first leaves a null head in slots the loop has not reached, so
    // bridge_rtable_fini can release a table whose setup stopped halfway.
    memset(table->rt_slots, 0, nslots * sizeof(bridge_rtslot));
    for (uint32_t i = 0; i < nslots; i++) {
        bridge_rtslot *s = &table->rt_slots[i];
        s->count = 0;
        for (uint64_t &k : s->key)
            k = BRIDGE_RTKEY_EMPTY;
        qk_ft_rwlock_init(&s->lock, QK_FT_LOCK_RANK_SLOT);
        // The head is a plain 64-byte block, not a pool node. It stands in front of the first real
        // node, so an empty slot is simply a head with a null brt_next.
        s->head = static_cast<bridge_rtnode *>(qk_table_alloc(64));
        if (s->head == nullptr) {
            FT_LOG(QKDEBUG_ERROR, "IFBRIDGE_NO_MEM %s: Cannot allocate memory for l2 tablefailing DP initialisation\n",
                   __func__);
            return 12;
        }
        memset(s->head, 0, 64);
    }
    memset(&qk_ft_aging_stats, 0, sizeof(qk_ft_aging_stats));
    return 0;
}

void bridge_rtable_fini(bridge_rtable *table)
{
    if (table->rt_slots == nullptr)
        return;
    for (uint32_t i = 0; i < table->rt_nslots; i++) {
        bridge_rtslot *s = &table->rt_slots[i];
        if (s->head != nullptr) {
            qk_ft_slot_write_lock(s);
            // The loop reads the head's successor afresh each time, so it ends only because
            // bridge_rtnode_destroy unlinks the node it is given. The slot's write lock is held
            // across these calls.
            while (s->head->brt_next != nullptr)
                bridge_rtnode_destroy(table, s->head->brt_next);
            qk_ft_slot_write_unlock(s);
        }
        qk_ft_rwlock_destroy(&s->lock);
        qk_table_free(s->head);
        s->head = nullptr;
    }
    qk_ft_rwlock_destroy(&table->rt_total_lock);
    qk_ft_rwlock_destroy(&table->rt_vnic_lock);
    qk_table_free(table->rt_slots_mem);
    table->rt_slots_mem = nullptr;
    table->rt_slots = nullptr;
    table->rt_nslots = 0;
}

// ---------------------------------------------------------------------------
// Node pool
// ---------------------------------------------------------------------------

int qk_rtnode_init(void)
{
    if (rtnode_mempool != nullptr)
        return 0;
    rtnode_mempool = qk_mempool_create("l2ft", sizeof(bridge_rtnode));
    if (rtnode_mempool == nullptr)
        return -1;
    qk_mempool_set_max(rtnode_mempool, QK_RTNODE_POOL_MAX);
    qk_mempool_prealloc(rtnode_mempool, QK_RTNODE_POOL_PREALLOC);
    return 0;
}

int qk_rtnode_exit(void)
{
    if (QK_ASSERT(rtnode_mempool != nullptr))
        return -1;
    // Nodes still on their way back to the pool must be in it first.
    qk_dp_defer_barrier();
    // qk_rtnode_pool_put reaches the pool through rtnode_mempool, so a callback that ran after
    // this point would have no pool to return its node to.
    int r = qk_mempool_destroy(rtnode_mempool);
    rtnode_mempool = nullptr;
    return r;
}

bridge_rtnode *qk_rtnode_alloc(void)
{
    void *p = rtnode_mempool != nullptr ? qk_mempool_alloc(rtnode_mempool) : nullptr;
    if (p == nullptr) {
        FT_LOG(QKDEBUG_DEBUG, "IFBRIDGE_NO_MEM %s: out of memory\n", __func__);
        return nullptr;
    }
    // Clearing comes before the handle is set up; the other order would wipe the handle.
    memset(p, 0, sizeof(bridge_rtnode));
    bridge_rtnode *n = static_cast<bridge_rtnode *>(p);
    qk_platform_mactbl_handle_init(&n->brt_mactbl_handle);
    return n;
}

void qk_rtnode_free(bridge_rtnode *node)
{
    if (node != nullptr && rtnode_mempool != nullptr)
        qk_mempool_free(rtnode_mempool, node);
}

bool qk_rtnode_pool_exists(void)
{
    return rtnode_mempool != nullptr;
}

uint32_t qk_rtnode_pool_free_count(void)
{
    if (rtnode_mempool == nullptr)
        return 0;
    qk_spin_lock(&rtnode_mempool->lock);
    uint32_t n = rtnode_mempool->avail_objects;
    qk_spin_unlock(&rtnode_mempool->lock);
    return n;
}

// ---------------------------------------------------------------------------
// Counters and admission
// ---------------------------------------------------------------------------

void qk_ft_incr_total_l2_entries(bridge_rtable *table)
{
    qk_ft_write_lock(&table->rt_total_lock);
    table->rt_total_entries++;
    qk_ft_write_unlock(&table->rt_total_lock);
}

void qk_ft_decr_total_l2_entries(bridge_rtable *table)
{
    qk_ft_write_lock(&table->rt_total_lock);
    // The count stops at zero. An unsigned wrap would look like a full table to the admission
    // check.
    if (table->rt_total_entries > 0)
        table->rt_total_entries--;
    qk_ft_write_unlock(&table->rt_total_lock);
}

void qk_ft_incr_vnic_l2_entries(bridge_rtable *table)
{
    qk_ft_write_lock(&table->rt_vnic_lock);
    table->rt_vnic_entries++;
    qk_ft_write_unlock(&table->rt_vnic_lock);
}

void qk_ft_decr_vnic_l2_entries(bridge_rtable *table)
{
    qk_ft_write_lock(&table->rt_vnic_lock);
    if (table->rt_vnic_entries > 0)
        table->rt_vnic_entries--;
    qk_ft_write_unlock(&table->rt_vnic_lock);
}

uint64_t qk_ft_total_entries(bridge_rtable *table)
{
    qk_ft_read_lock(&table->rt_total_lock);
    uint64_t n = table->rt_total_entries;
    qk_ft_read_unlock(&table->rt_total_lock);
    return n;
}

uint32_t qk_ft_vnic_entries(bridge_rtable *table)
{
    qk_ft_read_lock(&table->rt_vnic_lock);
    uint32_t n = table->rt_vnic_entries;
    qk_ft_read_unlock(&table->rt_vnic_lock);
    return n;
}

static void qk_ft_count_rejected(void)
{
    // Atomic because callers hold rt_total_lock only for reading and can get here together.
    __atomic_add_fetch(&qk_ft_aging_stats.rejected_entries, 1u, __ATOMIC_RELAXED);
}

// Returns 1 when the node may go in and 0 when a limit is reached. It reserves nothing, as the
// counters are raised by separate calls. A node with BRT_MACF_VNIC is held only to the total
// limit.
uint32_t qk_ft_is_space_left_for_l2_entry(bridge_rtable *table, const bridge_rtnode *node)
{
    uint32_t ok = 1;
    qk_ft_read_lock(&table->rt_total_lock);
    uint64_t total = table->rt_total_entries;
    if (total >= QK_FT_MAX_TOTAL) {
        qk_ft_count_rejected();
        FT_LOG(QKDEBUG_ERROR,
               "IFBRIDGE_MAX_L2_ENTRIES %s: No space in MAC table, having %lu total entries,%u vnic entries\n",
               __func__, (unsigned long)total, table->rt_vnic_entries);
        ok = 0;
    } else if (!(node->brt_macflags & BRT_MACF_VNIC)) {
        qk_ft_read_lock(&table->rt_vnic_lock);
        uint32_t vnic = table->rt_vnic_entries;
        // With 1000 entries in total and 200 of them vnic, 800 is held against QK_FT_MAX_DYNAMIC.
        // The first test guards the unsigned subtraction, since the two counters change under
        // different locks and vnic could exceed total for a moment.
        if (total > vnic && total - vnic >= QK_FT_MAX_DYNAMIC) {
            FT_LOG(QKDEBUG_ERROR,
                   "IFBRIDGE_MAX_L2_ENTRIES %s: No space in MAC table for dynamic MACs, having %lu total entries,%u "
                   "vnic entries\n",
                   __func__, (unsigned long)total, vnic);
            qk_ft_count_rejected();
            ok = 0;
        }
        qk_ft_read_unlock(&table->rt_vnic_lock);
    }
    qk_ft_read_unlock(&table->rt_total_lock);
    return ok;
}

qk_ft_aging_stats_t *qk_get_emergency_aging_stats(void)
{
    return &qk_ft_aging_stats;
}

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

void qk_copy_rtnode_to_fte(qk_fte *fte, const bridge_rtnode *node)
{
    fte->ltl = node->brt_ltl;
    fte->svlan = node->brt_svlan;
    memcpy(fte->mac, node->brt_mac, 6);
    fte->start_time = (uint32_t)node->brt_start_time;
    fte->ip = node->brt_ip;
    fte->dsn = node->brt_dsn;
    fte->slot = node->brt_slot;
    fte->encap_id = node->encapid;
    uint8_t f = node->brt_flags, out = 0;
    if (f & IFBAF_STATIC)
        out |= QK_FTE_F_STATIC;
    if (f & IFBAF_SWINSTALL)
        out |= QK_FTE_F_SWINSTALL;
    if (f & IFBAF_PVLAN)
        out |= QK_FTE_F_PVLAN;
    if (f & IFBAF_SECURE)
        out |= QK_FTE_F_SECURE;
    if (f & IFBAF_SECURE_PENDING)
        out |= QK_FTE_F_SECURE_PENDING;
    if (f & IFBAF_DROP)
        out |= QK_FTE_F_DROP;
    fte->flags = out;
}

void qk_fte_flags_to_brt_flags(uint8_t fte_flags, uint8_t *brt_flags)
{
    if (brt_flags == nullptr)
        return;
    // As a mask, 0xff matches a node with any flag bit set.
    if (fte_flags == QK_FTE_F_ALL) {
        *brt_flags = 0xff;
        return;
    }
    // These four bits pass through unchanged, so their QK_FTE_F_ and IFBAF_ values have to agree.
    // The drop flag is translated separately.
    uint8_t out = fte_flags & (QK_FTE_F_STATIC | QK_FTE_F_PVLAN | QK_FTE_F_SECURE | QK_FTE_F_SECURE_PENDING);
    if (fte_flags & QK_FTE_F_DROP)
        out |= IFBAF_DROP;
    *brt_flags = out;
}

// Conditions combine with AND, and one that is not asked for is passed over; dynamic_only together
// with static_only matches nothing. The domain is not tested, so a caller that wants one domain
// must pick its records first.
uint32_t qk_check_mac_address(const qk_mac_count_filter *req, const qk_fte *fte)
{
    if (req->match_mac && memcmp(req->mac, fte->mac, 6) != 0)
        return 0;
    if (req->dynamic_only && (fte->flags & QK_FTE_F_STATIC))
        return 0;
    if (req->static_only && !(fte->flags & QK_FTE_F_STATIC))
        return 0;
    if (req->secure_only && !(fte->flags & QK_FTE_F_SECURE))
        return 0;
    if (req->match_ltl)
        return fte->ltl == req->ltl;
    return 1;
}

uint32_t qk_get_mac_count_for_bd(uint32_t, void *buf)
{
    auto *req = static_cast<qk_mac_count_filter *>(buf);
    if (req == nullptr)
        return 2;
    uint32_t bd = req->bd;
    if (bd < QK_MAX_HWBDS) {
        uint8_t cursor[6] = {};
        qk_fte fte;
        int found = bridge_rtnode_first(&ft, bd, &fte);
        // The slot lock is dropped between steps, so the result is not a snapshot. Matches are
        // added to req->count, which is not reset here.
        while (found) {
            if (qk_check_mac_address(req, &fte))
                req->count++;
            memcpy(cursor, fte.mac, 6);
            found = bridge_rtnode_next(&ft, cursor, bd, &fte);
        }
    }
    // A domain out of range also ends as done, with the count unchanged.
    req->done = 1;
    return 0;
}

// A node that has left the table goes back to the pool once no reader that
// may still hold it is left.
static void qk_rtnode_pool_put(void *node)
{
    qk_rtnode_free(static_cast<bridge_rtnode *>(node));
}

void qk_rtnode_retire(bridge_rtnode *node)
{
    qk_dp_defer_free(node, qk_rtnode_pool_put);
}
