// Doubles of what the senders and the worker threads call of the other
// subsystems: each a provider's source files whole (hsw_stands_for in
// CMakeLists.txt); the tests link the data-path archive built without those
// files, so each function has this one definition.
#include <condition_variable>
#include <cstring>
#include <set>

#include <hsw/qk_dpa_indirect.h>

#include "capture/qk_hsw_filter.h"
#include "card_double.h"
#include "portset_double.h"
#include "ctl_env.h"
#include "bridge/qk_bd.h"
#include "dvs/vmk_portset.h"
#include "overlay/qk_overlay.h"
#include "card/qk_card.h"
#include "platform/qk_platform_sched.h"
#include "platform/qk_platform_vmk.h"
#include "hostport/qk_hostport.h"
#include "qk_hash.h"
#include "qk_heap.h"
#include "qk_mempool.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "security_double.h"
#include "security/qk_dfw_worker.h"
#include "workers/qk_seg_worker.h"
#include "qk_binheap.h"

// ---------------------------------------------------------------------------
// Scheduler, portset, rehash, firewall hooks
// ---------------------------------------------------------------------------

namespace {

// The mutex covers the two vectors, the packet total and both hooks; the atomic counters are read
// and written without it.
struct sched_state {
    std::mutex mu;
    std::vector<sched_call> calls;
    uint64_t packets = 0;
    std::function<void(const sched_call &)> on_call;
    std::function<void()> on_release;
    std::atomic<bool> refuse_portset{false};
    std::atomic<uint64_t> portset_takes{0};
    std::atomic<uint64_t> portset_attempts{0};
    std::atomic<int64_t> portset_held{0};
    std::atomic<uint32_t> rehashes{0};
    std::vector<std::tuple<int, uint32_t, uint32_t>> dfw;
};

sched_state &ss()
{
    // Allocated once and never destroyed, so a thread still running while the process exits can go
    // on recording.
    static sched_state *s = new sched_state;
    return *s;
}

// Portset holds of the current thread; sched_double_list records from it whether the caller held
// the portset when it handed the list over.
thread_local int t_portset_held = 0;

}  // namespace

// The recording list scheduler, registered as the pipeline's entry point.
static void sched_double_list(uint32_t src_ltl, qk_platform_pktlist_t list, uint32_t thread, uint32_t arg)
{
    sched_call c{src_ltl, vmk_PktListGetCount(list), thread, arg, {}, vmk_WorldGetID(), t_portset_held > 0};
    // One tag per packet: its first byte, or 0 for an empty packet, whose mapped pointer is then
    // not read.
    for (vmk_PktHandle *p = vmk_PktListGetFirstPkt(list); p; p = vmk_PktListGetNextPkt(list, p))
        c.tags.push_back(vmk_PktFrameLenGet(p) ? static_cast<const uint8_t *>(vmk_PktFrameMappedPointerGet(p))[0] : 0);
    // The hook is copied under the mutex and called after it is let go, so a hook may itself call
    // calls() or set_on_call() without deadlocking.
    std::function<void(const sched_call &)> fn;
    {
        std::lock_guard<std::mutex> g(ss().mu);
        ss().calls.push_back(c);
        ss().packets += c.packets;
        fn = ss().on_call;
    }
    if (fn)
        fn(c);
    // The list is consumed here as the real entry point would; the hook above ran while its
    // packets were still held.
    vmk_PktListReleaseAllPkts(list);
}

// The portset double's answers: takes counted, refused on request, held
// per thread.
static int portset_take(vmk_Portset **handle)
{
    // Counted before the refusal, so attempts less takes is the number refused: three attempts
    // with one refused leave 3 and 2. A refused take leaves the handle unwritten.
    ss().portset_attempts++;
    if (ss().refuse_portset.load())
        return -1;
    ss().portset_takes++;
    ss().portset_held++;
    t_portset_held++;
    *handle = hsw_portset_handle();
    return 0;
}

// Must run on the thread that took the portset, since one of the two counts is thread-local. The
// hook runs last, when both counts have already dropped.
static void portset_release(vmk_Portset *handle)
{
    EXPECT_EQ(handle, hsw_portset_handle());
    ss().portset_held--;
    t_portset_held--;
    std::function<void()> fn;
    {
        std::lock_guard<std::mutex> g(ss().mu);
        fn = ss().on_release;
    }
    if (fn)
        fn();
}

// The initialiser is run for its side effect: the hooks are in place from static initialisation
// on, and reset() does not install them again.
static const bool portset_hooks = [] {
    hsw_portset().take = portset_take;
    hsw_portset().release = portset_release;
    return true;
}();

void vxlan_thread_rehash(void)
{
    ss().rehashes++;
}

namespace sched_double {

// Puts the recording scheduler and the firewall hook in place and clears the records. The count of
// held portsets is deliberately not among them: a hold that was never released still shows in
// portset_held() afterwards.
void reset()
{
    qk_platform_set_sched_entries(sched_double_list, nullptr);
    std::lock_guard<std::mutex> g(ss().mu);
    ss().calls.clear();
    ss().packets = 0;
    ss().on_call = nullptr;
    ss().on_release = nullptr;
    ss().refuse_portset = false;
    ss().portset_takes = 0;
    ss().portset_attempts = 0;
    ss().rehashes = 0;
    ss().dfw.clear();
    hsw_security_reset();
    // Set after hsw_security_reset(), so that the reset cannot undo it. The mutex held here is
    // taken again only when a firewall thread entry is called.
    hsw_security().thread_entry = [](int kind, uint32_t ltl, uint32_t index) {
        std::lock_guard<std::mutex> g(ss().mu);
        ss().dfw.emplace_back(kind, ltl, index);
    };
}

// A copy, so the caller can walk it while worker threads go on adding calls.
std::vector<sched_call> calls()
{
    std::lock_guard<std::mutex> g(ss().mu);
    return ss().calls;
}

size_t count()
{
    std::lock_guard<std::mutex> g(ss().mu);
    return ss().calls.size();
}

// The sum over all recorded lists: lists of 3 and 2 packets give 5 here and 2 from count().
uint64_t packets()
{
    std::lock_guard<std::mutex> g(ss().mu);
    return ss().packets;
}

// Applies to later takes; a portset already held stays held and is released as usual.
void set_refuse_portset(bool refuse)
{
    ss().refuse_portset = refuse;
}

uint64_t portset_takes()
{
    return ss().portset_takes;
}

uint64_t portset_attempts()
{
    return ss().portset_attempts;
}

int64_t portset_held()
{
    return ss().portset_held;
}

uint32_t rehashes()
{
    return ss().rehashes;
}

// A call that has already copied the old hook still runs it after this returns, so whatever a hook
// captures by reference must outlive the threads that may call it.
void set_on_call(std::function<void(const sched_call &)> fn)
{
    std::lock_guard<std::mutex> g(ss().mu);
    ss().on_call = std::move(fn);
}

void set_on_portset_release(std::function<void()> fn)
{
    std::lock_guard<std::mutex> g(ss().mu);
    ss().on_release = std::move(fn);
}

std::vector<std::tuple<int, uint32_t, uint32_t>> dfw_calls()
{
    std::lock_guard<std::mutex> g(ss().mu);
    return ss().dfw;
}

}  // namespace sched_double

// ---------------------------------------------------------------------------
// Port identity, card number, port table
// ---------------------------------------------------------------------------

namespace {

// Owns the port table and the segment table with its pool and storage. made_pool_heap notes that
// set_swbd() had to bring the platform up, so that reset() takes it down only in that case.
struct port_state {
    std::mutex mu;
    qk_port_entry_t *table = nullptr;
    qk_mempool_t *swbd_pool = nullptr;
    qk_int32hash_tbl_t *swbd = nullptr;
    std::vector<uint8_t> swbd_storage;
    bool made_pool_heap = false;
};

port_state &ps()
{
    static port_state *s = new port_state;
    return *s;
}

// Port 0 unbinds: LTL 50 with port 7 gives 7, 50 and in use, while LTL 50 with port 0 clears all
// three fields.
void bind(qk_dev_rec_hdr_t *h, uint32_t ltl, uint32_t port)
{
    h->port_id = port;
    h->ltl = port ? ltl : 0;
    h->in_use = port ? 1 : 0;
}

}  // namespace

namespace port_double {

// Has to run while the data-path heap still exists, because the entries' multi-MAC data is given
// back to it.
void reset()
{
    if (qk_veth_port_table != nullptr)
        qk_port_tables_reset();
    memset(qk_veth_ctldev_table, 0, sizeof qk_veth_ctldev_table);
    memset(&qk_veth_arp_ctldev, 0, sizeof qk_veth_arp_ctldev);
    memset(&qk_veth_vns_ctldev, 0, sizeof qk_veth_vns_ctldev);
    std::lock_guard<std::mutex> g(ps().mu);
    hsw_card() = {};
    hsw_card().slot = 1;
    if (ps().table != nullptr) {
        // The bound is inclusive: the table has QK_PORT_LTL_MAX + 1 entries, indexed directly by
        // LTL.
        for (uint32_t i = 0; i <= QK_PORT_LTL_MAX; i++) {
            qk_port_entry_t *e = &ps().table[i];
            // The timer's handle lives in the entry, so it is cancelled before the table is
            // deleted.
            if (e->multi_mac_retry_timer != 0)
                qk_platform_timer_cancel((qk_platform_timer_t)e->multi_mac_retry_timer);
            if (e->multi_mac_data != nullptr)
                qk_heap_free(qk_datapath_heap, e->multi_mac_data);
            delete[] e->vlan_swbd_map;
        }
        // The global is cleared only if it still points at this table; a table installed by
        // someone else is left alone.
        if (qk_port_table_p == ps().table)
            qk_port_table_p = nullptr;
        delete[] ps().table;
        ps().table = nullptr;
    }
    if (ps().swbd != nullptr) {
        if (qk_swbd_table == ps().swbd)
            qk_swbd_table = nullptr;
        // The table goes before the pool its nodes come from, and the pool before the platform
        // heap below.
        qk_int32hash_tbl_destroy(ps().swbd);
        qk_mempool_destroy(ps().swbd_pool);
        ps().swbd = nullptr;
        ps().swbd_pool = nullptr;
    }
    if (ps().made_pool_heap) {
        qk_platform_vmk_exit();
        ps().made_pool_heap = false;
    }
}

// A failed ASSERT returns from this helper only; the calling test runs on with the record
// unchanged.
void set_ctldev(uint32_t ltl, uint32_t port)
{
    ASSERT_TRUE(ltl >= QK_LTL_FIRST_CTLDEV && ltl <= QK_LTL_LAST_CTLDEV);
    qk_veth_ctldev_t *d = &qk_veth_ctldev_table[ltl - QK_LTL_FIRST_CTLDEV];
    bind(&d->hdr, ltl, port);
    // Kept even when port 0 unbinds the record, unlike the header's LTL, which then becomes 0.
    d->fixed_ltl = ltl;
}

void set_veth(uint32_t ltl, uint32_t port)
{
    // This LTL has a record of its own outside the vNIC table, so it is handled before the range
    // check and does not need that table to exist.
    if (ltl == QK_LTL_LACP_INDEX) {
        bind(&qk_veth_arp_ctldev.hdr, ltl, port);
        return;
    }
    ASSERT_TRUE(qk_ltl_is_veth(ltl));
    ASSERT_NE(qk_veth_port_table, nullptr);
    bind(&qk_veth_entry(ltl - QK_LTL_FIRST_VETH)->hdr, ltl, port);
}

void set_uplink(uint32_t ltl, uint32_t port)
{
    ASSERT_TRUE(qk_ltl_is_physical(ltl));
    qk_phys_port_entry_t *e = &qk_phys_port_table[ltl - QK_LTL_FIRST_PHYSICAL];
    e->port_id = port;
    e->ltl = port ? ltl : 0;
    e->in_use = port ? 1 : 0;
}

void set_card(uint32_t card, bool ok)
{
    hsw_card().slot = card;
    hsw_card().slot_refused = !ok;
}

// Creates the zeroed table on first use. The LTL must not exceed QK_PORT_LTL_MAX, and the returned
// pointer is good until reset().
qk_port_entry_t *add_entry(uint32_t ltl)
{
    std::lock_guard<std::mutex> g(ps().mu);
    if (ps().table == nullptr) {
        ps().table = new qk_port_entry_t[QK_PORT_LTL_MAX + 1]();
        qk_port_table_p = ps().table;
    }
    qk_port_entry_t *e = &ps().table[ltl];
    e->valid = 1;
    // Bit 24 is set on top of the LTL: LTL 50 is stored as 0x01000032.
    e->ltl = ltl | (1u << 24);
    return e;
}

void set_swbd(uint32_t segment, uint32_t bd)
{
    std::lock_guard<std::mutex> g(ps().mu);
    if (ps().swbd == nullptr) {
        if (qk_mempool_heap == VMK_INVALID_HEAP_ID) {
            ASSERT_EQ(qk_platform_vmk_init(), 0);
            ps().made_pool_heap = true;
        }
        ps().swbd_pool = qk_int32hash_mempool_create("SWBD", 4);
        ASSERT_NE(ps().swbd_pool, nullptr);
        // The static table is built inside this buffer, which must therefore keep its size and
        // place until reset() has destroyed the table.
        ps().swbd_storage.assign(qk_int32hash_tbl_bytes(64), 0);
        ps().swbd = qk_int32hash_tbl_create_static(ps().swbd_storage.data(), 64, nullptr, 4, ps().swbd_pool);
        ASSERT_NE(ps().swbd, nullptr);
        qk_swbd_table = ps().swbd;
    }
    // Any earlier mapping of the segment is dropped first, so calling again for the same segment
    // replaces its domain.
    qk_int32hash_tbl_remove(ps().swbd, segment);
    qk_add_swbd_to_hwbd(segment, bd);
}

}  // namespace port_double

// ---------------------------------------------------------------------------
// Multi-MAC move cache
// ---------------------------------------------------------------------------

qk_multi_mac_vmotion_cache_t multi_mac_vmotion_cache;
uint32_t multi_mac_cache_lock_flags;

namespace {

// The double's own records under their own mutex; the cache's lists are guarded by the cache's
// read-write lock instead. done is set by the first exit and cleared by the next successful init.
struct cache_state {
    std::mutex mu;
    std::vector<clean_call> cleaned;
    std::function<void(const clean_call &)> on_clean;
    uint32_t exits = 0;
    std::atomic<uint32_t> allocs{0};
    bool done = false;
    bool fail_init = false;
};

cache_state &cs()
{
    static cache_state *s = new cache_state;
    return *s;
}

// The domain is not compared because callers walk only the list of the node's own domain. All of
// vteps is compared, unused slots included, so those must be zeroed as alloc and clone do.
bool equal(const qk_multi_mac_vmotion_cache_node *a, const qk_multi_mac_vmotion_cache_node *b)
{
    return a->module == b->module && memcmp(a->vteps, b->vteps, sizeof a->vteps) == 0;
}

qk_multi_mac_vmotion_cache_t &cache()
{
    return multi_mac_vmotion_cache;
}

}  // namespace

// Returns 1 on success and 0 on failure; a failure leaves the cache untouched.
int qk_multi_mac_vmotion_cache_list_init(void)
{
    if (cs().fail_init)
        return 0;
    vmk_Lock lock = VMK_LOCK_INVALID;
    vmk_SpinlockCreateProps p = {};
    p.moduleID = vmk_ModuleCurrentID;
    p.heapID = vmk_ModuleGetHeapID(p.moduleID);
    vmk_NameInitialize(&p.name, "hsw_qk_rwlock_init");
    p.type = VMK_SPINLOCK_RW;
    if (vmk_SpinlockCreate(&p, &lock) != VMK_OK)
        return 0;
    memset(static_cast<void *>(&cache()), 0, sizeof cache());
    // Stored after the memset, which would wipe it. enabled follows last with release order, so a
    // thread that reads it as 1 with acquire order also sees the lock and the empty lists.
    cache().lock = lock;
    __atomic_store_n(&cache().enabled, (uint64_t)1, __ATOMIC_RELEASE);
    std::lock_guard<std::mutex> g(cs().mu);
    cs().done = false;
    return 1;
}

void qk_multi_mac_vmotion_cache_list_exit(void)
{
    {
        std::lock_guard<std::mutex> g(cs().mu);
        // Every call is counted, but only the first after an init frees anything; a repeat returns
        // before touching the destroyed lock.
        cs().exits++;
        if (cs().done)
            return;
        cs().done = true;
    }
    vmk_SpinlockWriteLock(cache().lock);
    for (auto &head : cache().heads) {
        while (head) {
            // head is a reference into the cache, so advancing it unlinks the node before it is
            // freed and leaves the list empty at the end.
            qk_multi_mac_vmotion_cache_node *n = head;
            head = n->next;
            qk_heap_free(qk_datapath_heap, n);
        }
    }
    vmk_SpinlockWriteUnlock(cache().lock);
    vmk_SpinlockDestroy(cache().lock);
    // nodes() tests for this value and answers 0 instead of taking a destroyed lock.
    cache().lock = VMK_LOCK_INVALID;
}

qk_multi_mac_vmotion_cache_node *qk_multi_mac_vmotion_cache_node_alloc(void)
{
    // Counts attempts, failed ones included; clones are not counted.
    cs().allocs++;
    void *p = qk_heap_alloc(qk_datapath_heap, sizeof(qk_multi_mac_vmotion_cache_node));
    if (p)
        memset(p, 0, sizeof(qk_multi_mac_vmotion_cache_node));
    return static_cast<qk_multi_mac_vmotion_cache_node *>(p);
}

// For nodes that are on no list: nothing is unlinked here.
void qk_multi_mac_vmotion_cache_node_free(qk_multi_mac_vmotion_cache_node *node)
{
    if (node)
        qk_heap_free(qk_datapath_heap, node);
}

// The copy is on no list and belongs to the caller until qk_multi_mac_clean_macs() frees it.
qk_multi_mac_vmotion_cache_node *qk_multi_mac_vmotion_cache_node_clone(qk_multi_mac_vmotion_cache_node *node)
{
    auto *c = static_cast<qk_multi_mac_vmotion_cache_node *>(
        qk_heap_alloc(qk_datapath_heap, sizeof(qk_multi_mac_vmotion_cache_node)));
    if (!c)
        return nullptr;
    memset(c, 0, sizeof *c);
    c->hwbd = node->hwbd;
    c->module = node->module;
    c->num_vteps = node->num_vteps;
    for (uint32_t i = 0; i < node->num_vteps && i < 4; i++)
        c->vteps[i] = node->vteps[i];
    c->state = QK_MMAC_NODE_WALKING;
    return c;
}

// The cache owns the node from here until the list exit frees it. hwbd indexes the heads directly,
// so it must be in range.
void qk_multi_mac_vmotion_cache_node_insert(qk_multi_mac_vmotion_cache_node *node)
{
    vmk_SpinlockWriteLock(cache().lock);
    node->next = cache().heads[node->hwbd];
    cache().heads[node->hwbd] = node;
    node->state = QK_MMAC_NODE_UNPROCESSED;
    __atomic_fetch_add(&cache().pending, 1, __ATOMIC_ACQ_REL);
    vmk_SpinlockWriteUnlock(cache().lock);
}

// Matches by value, so a clone can be passed for the listed node. Answers 0 when nothing matches;
// among equal nodes the newest is found first.
uint32_t qk_get_multi_mac_vmotion_cache_node_state(qk_multi_mac_vmotion_cache_node *node)
{
    uint32_t state = 0;
    vmk_SpinlockReadLock(cache().lock);
    for (auto *n = cache().heads[node->hwbd]; n; n = n->next)
        if (equal(n, node)) {
            state = n->state;
            break;
        }
    vmk_SpinlockReadUnlock(cache().lock);
    return state;
}

// Takes ownership of the copy and frees it at the end.
void qk_multi_mac_clean_macs(qk_multi_mac_vmotion_cache_node *copy)
{
    clean_call c{copy->hwbd, copy->module, copy->num_vteps, {}, vmk_WorldGetID()};
    memcpy(c.vteps, copy->vteps, sizeof c.vteps);
    std::function<void(const clean_call &)> fn;
    {
        std::lock_guard<std::mutex> g(cs().mu);
        cs().cleaned.push_back(c);
        fn = cs().on_clean;
    }
    // Runs with no lock held and before the state changes, so a hook that blocks here keeps the
    // listed node unprocessed and still counted as pending.
    if (fn)
        fn(c);
    vmk_SpinlockWriteLock(cache().lock);
    // One node changes per call: with two equal unprocessed nodes, pending goes from 2 to 1 and
    // the older one waits for the next call. The node stays on its list.
    for (auto *n = cache().heads[copy->hwbd]; n; n = n->next)
        if (equal(n, copy) && n->state == QK_MMAC_NODE_UNPROCESSED) {
            n->state = QK_MMAC_NODE_PROCESSED;
            __atomic_fetch_sub(&cache().pending, 1, __ATOMIC_ACQ_REL);
            break;
        }
    vmk_SpinlockWriteUnlock(cache().lock);
    qk_heap_free(qk_datapath_heap, copy);
}

namespace cache_double {

// Clears the records and hooks only; the cache's nodes, its lock and the done flag are left as
// they are.
void reset()
{
    std::lock_guard<std::mutex> g(cs().mu);
    cs().cleaned.clear();
    cs().on_clean = nullptr;
    cs().exits = 0;
    cs().allocs = 0;
    cs().fail_init = false;
}

std::vector<clean_call> cleaned()
{
    std::lock_guard<std::mutex> g(cs().mu);
    return cs().cleaned;
}

void set_on_clean(std::function<void(const clean_call &)> fn)
{
    std::lock_guard<std::mutex> g(cs().mu);
    cs().on_clean = std::move(fn);
}

// Counts processed nodes too, since cleaning does not unlink them.
size_t nodes()
{
    if (cache().lock == VMK_LOCK_INVALID)
        return 0;
    size_t n = 0;
    vmk_SpinlockReadLock(cache().lock);
    for (auto *h : cache().heads)
        for (auto *x = h; x; x = x->next)
            n++;
    vmk_SpinlockReadUnlock(cache().lock);
    return n;
}

uint32_t allocs()
{
    return cs().allocs;
}

uint32_t exits()
{
    std::lock_guard<std::mutex> g(cs().mu);
    return cs().exits;
}

// Takes effect at the next init and lasts until changed here or by reset().
void set_fail_init(bool fail)
{
    std::lock_guard<std::mutex> g(cs().mu);
    cs().fail_init = fail;
}

}  // namespace cache_double

// The same answer for every packet; neither argument is looked at.
int32_t prefix_evaluation(uint32_t, qk_packet_context *)
{
    return 1;
}
void qk_clear_all_filters(void) {}
uint32_t qk_hsw_filter_init(void)
{
    return 0;
}

void qk_hsw_filter_exit(void) {}

// The overlay's entry points these tests reach: as a data path without the overlay answers.

uint32_t qk_lispdb_init(void)
{
    return 0;
}

void qk_lispdb_exit(void) {}

uint32_t qk_l3_init(void)
{
    return 0;
}

void qk_l3_exit(void) {}

void qk_l3_enable_stage(qk_packet_context *) {}
uint32_t qk_vnsegment_encap_prep(qk_packet_context *, uint32_t *skip_lookup)
{
    // The caller may pass null; otherwise the flag is always written, so it never keeps an earlier
    // value.
    if (skip_lookup)
        *skip_lookup = 0;
    return 2;
}
// The frame senders' tests run without the segment workers' dispatch: no
// leaf-mode hand-off, the frame is decapsulated in place.
uint32_t vovad_sw_rss(qk_packet_context *, uint16_t, uint32_t)
{
    return 0;
}
void qk_l2lisp_mtu_update_cache(uint32_t) {}
void qk_l2lisp_clear_port_stats(uint32_t) {}
