// The DHCP snooping binding table: bindings keyed by (MAC, VLAN) on hash
// chains and one list, the index of the static bindings by (LTL, VLAN),
// their pools, heaps and lock, the elementary changes, and the records that
// report bindings to the agent (notifications 9 and 11).
#include <bit>
#include <cstddef>
#include <cstring>

#include "agent/qk_dpa_ops.h"
#include "dhcp/qk_dhcp_bt.h"
#include "dhcp/qk_dhcp_log.h"
#include "platform/qk_platform_vmk.h"
#include "porttable/qk_port_addr.h"
#include "qk_heap.h"
#include "qk_jhash.h"
#include "qk_mempool.h"

// Keeps each binding on a hash chain for lookup by key and on one list for full scans, and gives a
// static binding a second node in a filter index that points back to it. Start-up runs in two
// stages: pools, heaps and lock first, then the bucket arrays, which are taken from those heaps;
// teardown runs the other way round. Insert, update and remove find the node by its key, change
// the table and filter together, and then report to the agent if asked. The searches and changes
// take no lock themselves, so callers bracket them with the lock pair.
qk_dhcps_binding_table_t qk_dhcp_bt;
qk_dhcps_sbt_t qk_dhcps_sbt_filter;
qk_spinlock_t dhcps_bt_lock;
// Highest severity number that is still reported. At the initial 2, the conflict record built here
// with severity 3 is dropped until the level is raised.
uint32_t qk_dhcps_syslog = 2;
// A zero slot counts as empty, which is why zero cannot be removed as an interface index.
uint32_t qkdhcps_pod_table[QKDHCPS_POD_TABLE_SIZE];

namespace {

qk_mempool_t *bt_pool;
qk_mempool_t *sbt_pool;
qk_heap_t *binding_table_heap;
qk_heap_t *static_binding_filter_table_heap;

// Size given to each of the two heaps. Each heap supplies a bucket array, and the binding heap
// also supplies the short-lived record copies made for notifications.
constexpr uint32_t QK_DHCPS_BT_HEAP_BYTES = 20480;


// The VLAN and the MAC lie side by side in a record: one 8-byte word holds
// the whole key, so a chain's node is told by one comparison.
static_assert(offsetof(qk_dhcps_be_t, mac) == offsetof(qk_dhcps_be_t, vlan) + 2);

// Reads the eight bytes from the VLAN onwards: two of VLAN, then six of MAC. The copy through
// memcpy avoids any demand on alignment or aliasing. The result is only good for equality tests,
// as its numeric value depends on the host's byte order.
inline uint64_t be_key(const qk_dhcps_be_t &be)
{
    uint64_t k;
    memcpy(&k, reinterpret_cast<const uint8_t *>(&be) + offsetof(qk_dhcps_be_t, vlan), sizeof k);
    return k;
}

// Bytes in little-endian order (the first the lowest), as the hash's words
// take them.
inline uint32_t le32_at(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return std::endian::native == std::endian::little ? v : __builtin_bswap32(v);
}

inline uint32_t le16_at(const uint8_t *p)
{
    uint16_t v;
    memcpy(&v, p, 2);
    return std::endian::native == std::endian::little ? v : __builtin_bswap16(v);
}

// The word of (MAC, VLAN) as be_key reads it from a record; on a
// little-endian host made in registers (a word stored in pieces and read
// whole would wait for the pieces).
inline uint64_t key_of(const uint8_t *mac, uint16_t vlan)
{
    // For VLAN 5 and MAC 02:00:00:00:00:01 the parts are 0x5, 0x2 << 16 and 0x0100 << 48, giving
    // 0x0100000000020005. That is what be_key loads from the bytes 05 00 02 00 00 00 00 01. The
    // two must agree bit for bit, or lookups would miss existing nodes.
    if constexpr (std::endian::native == std::endian::little)
        return vlan | (uint64_t)le32_at(mac) << 16 | (uint64_t)le16_at(mac + 4) << 48;
    uint8_t b[8];
    // The VLAN is copied in host order, just as it is stored in a record, so this path needs no
    // byte swap.
    memcpy(b, &vlan, 2);
    memcpy(b + 2, mac, 6);
    uint64_t k;
    memcpy(&k, b, sizeof k);
    return k;
}

qk_dhcps_binding_entry *btnode_alloc(void)
{
    auto *n = static_cast<qk_dhcps_binding_entry *>(bt_pool ? qk_mempool_alloc(bt_pool) : nullptr);
    if (!n) {
        DHCPS_BT_LOG(QKDEBUG_ERROR, "DHCPS_MEMORY_FAIL qk_dhcps_btnode_alloc: out of mem\n");
        return nullptr;
    }
    // Pool memory is cleared so that a new node starts with null links and no leftover record
    // fields.
    memset(n, 0, sizeof *n);
    return n;
}

// A filter node for a static node, linked under its (LTL, VLAN).
bool sbt_index(qk_dhcps_binding_entry *n)
{
    qk_dhcps_sbt_filternode_t *f = qk_dhcps_sbt_filternode_alloc();
    if (!f)
        return false;
    // The filter node keeps a pointer to the binding, not a copy of its fields. It must be linked
    // after this assignment, because the insert hashes the port and VLAN through that pointer, and
    // it must be unlinked before the binding is freed.
    f->entry = n;
    qk_dhcps_sbt_filternode_insert(&qk_dhcps_sbt_filter, f);
    return true;
}

// Reports a record refused because a binding of the other type already holds its key on the same
// port. The fields come from the refused record, not from the stored one. A port with no known
// interface index is reported as index 0 instead of suppressing the report.
void send_type7(const qk_dhcps_be_t *rec)
{
    qk_dhcps_syslog_rec s{};
    s.type = QK_DHCPS_SYSLOG_TYPE_CONFLICT;
    s.severity = 3;
    s.count = 1;
    uint32_t ifx = 0;
    if (qk_get_port_veth_if_index(rec->ltl, &ifx) != 0)
        ifx = 0;
    s.if_index = ifx;
    s.ip = rec->ip;
    s.lease_or_tip = rec->lease;
    memcpy(s.mac, rec->mac, 6);
    s.vlan = rec->vlan;
    qk_dhcps_send_syslog(&s);
}

// Steps of an update shared by insert and update: the node re-indexed when
// a static binding moves. 0, or -1 (nothing changed when the old filter
// node is missing; the node stays updated but unindexed when a new one
// cannot be had).
int32_t update_node(qk_dhcps_binding_entry *n, const qk_dhcps_be_t *rec, uint32_t *old_ip, const char *nomem)
{
    // Both callers found the node by the record's own MAC and VLAN and checked that the types
    // match. The writes below therefore leave the table key unchanged, and the node can stay on
    // its hash chain. Only the filter index, which is keyed by port, may need to follow.
    bool reindex = false;
    if (n->be.type == QK_DHCPS_BE_STATIC && (n->be.ltl != rec->ltl || n->be.vlan != rec->vlan)) {
        DHCPS_BT_LOG(QKDEBUG_DEBUG, "SBT hash has changed. Update the entries.\n");
        // The old filter node has to go before any field is overwritten: the search picks the
        // chain from the old port and VLAN and compares them with the live binding. After the
        // overwrite it would no longer match.
        if (!qk_dhcps_static_binding_filter_entry_remove(&qk_dhcps_sbt_filter, n->be.mac, n->be.ltl, n->be.vlan)) {
            DHCPS_BT_LOG(QKDEBUG_ERROR, "DHCPSBINDTABLE_INTERNAL_ERR %s: Could not find the old entry in SBT.\n",
                         "qk_dhcps_binding_entry_insert");
            return -1;
        }
        reindex = true;
    }
    n->be.type = rec->type;
    memcpy(n->be.mac, rec->mac, 6);
    n->be.vlan = rec->vlan;
    n->be.ltl = rec->ltl;
    if (n->be.ip != rec->ip) {
        // The previous address is handed out only when it really changes. Otherwise the caller's
        // variable is left untouched, so it needs a known value before the call.
        if (old_ip)
            *old_ip = n->be.ip;
        n->be.ip = rec->ip;
    }
    n->be.lease = rec->lease;
    // Marking the binding valid again also spares a static one that was marked invalid for a
    // resynchronisation, since the later sweep deletes just those still invalid.
    n->be.state = QK_DHCPS_BE_VALID;
    // An update restarts the lease, because age is measured from this time.
    n->be.learn_time = qk_platform_uptime();
    if (reindex) {
        DHCPS_BT_LOG(QKDEBUG_DEBUG, "%s: SBT hash changed. Updating the entry.\n", "qk_dhcps_binding_entry_insert");
        if (!sbt_index(n)) {
            // The message is a format supplied by the caller and must take exactly one string
            // argument.
            DHCPS_BT_LOG(QKDEBUG_ERROR, nomem, "qk_dhcps_binding_entry_insert");
            return -1;
        }
    }
    return 0;
}

}  // namespace

// ---- start and stop ----

int qk_dhcps_binding_init(void)
{
    // This must succeed before qk_dhcps_binding_table_init, which allocates its buckets from the
    // heap created here. Each failure path releases what was already made, so the caller has
    // nothing to clean up after -1.
    bt_pool = qk_mempool_create("DHCP snoop BT", sizeof(qk_dhcps_binding_entry));
    if (!bt_pool) {
        DHCPS_BT_LOG(QKDEBUG_ERROR,
                     "DHCPS_MEMORY_FAIL %s: Init for DHCP binding table failed due to heap creation failure\n",
                     __func__);
        return -1;
    }
    // The pool's limit is the same number as the table's max_cnt, so the count check on insert and
    // the pool agree on capacity.
    qk_mempool_set_max(bt_pool, QK_DHCPS_BT_MAX);
    qk_mempool_prealloc(bt_pool, QK_DHCPS_BT_MAX);
    binding_table_heap = qk_heap_create("DHCP BT", QK_DHCPS_BT_HEAP_BYTES, QK_DHCPS_BT_HEAP_BYTES);
    if (!binding_table_heap) {
        DHCPS_BT_LOG(QKDEBUG_ERROR,
                     "DHCPS_MEMORY_FAIL %s: Init for DHCP binding table failed due to heap allocation failure\n",
                     __func__);
        qk_mempool_destroy(bt_pool);
        bt_pool = nullptr;
        return -1;
    }
    if (qk_spin_lock_init(&dhcps_bt_lock, QK_DHCPS_BT_LOCK_RANK) != 0 || qk_dhcps_static_binding_filter_init() != 0) {
        // The full exit routine is used here because the filter's start may have stopped halfway,
        // with its pool made but no heap. It tests each resource and releases those that exist.
        qk_dhcps_binding_exit();
        return -1;
    }
    return 0;
}

// On a heap failure the pool stays allocated. qk_dhcps_binding_init then calls the exit routine,
// which destroys it.
int qk_dhcps_static_binding_filter_init(void)
{
    sbt_pool = qk_mempool_create("DHCPS SBT", sizeof(qk_dhcps_sbt_filternode_t));
    if (!sbt_pool) {
        DHCPS_BT_LOG(QKDEBUG_ERROR,
                     "DHCPSBINDTABLE_INTERNAL_ERR %s: Init for DHCP static binding filter table failed due to heap "
                     "creation failure\n",
                     __func__);
        return -1;
    }
    qk_mempool_set_max(sbt_pool, QK_DHCPS_BT_MAX);
    qk_mempool_prealloc(sbt_pool, QK_DHCPS_BT_MAX);
    static_binding_filter_table_heap =
        qk_heap_create("DHCP static BT", QK_DHCPS_BT_HEAP_BYTES, QK_DHCPS_BT_HEAP_BYTES);
    if (!static_binding_filter_table_heap) {
        DHCPS_BT_LOG(QKDEBUG_ERROR,
                     "DHCPSBINDTABLE_INTERNAL_ERR %s: Init for DHCP static binding table failed due to heap "
                     "allocation failure\n",
                     __func__);
        return -1;
    }
    return 0;
}

void qk_dhcps_static_binding_filter_exit(void)
{
    if (static_binding_filter_table_heap)
        qk_heap_destroy(static_binding_filter_table_heap, 1);
    static_binding_filter_table_heap = nullptr;
    if (sbt_pool)
        qk_mempool_destroy(sbt_pool);
    sbt_pool = nullptr;
}

// Each resource is tested and then cleared, so a second call finds nothing to release. The tables
// have to be destroyed first: that step returns nodes to the pools and gives up at once when the
// heap is already gone.
void qk_dhcps_binding_exit(void)
{
    if (dhcps_bt_lock.handle)
        qk_spin_lock_destroy(&dhcps_bt_lock);
    memset(&dhcps_bt_lock, 0, sizeof dhcps_bt_lock);
    if (binding_table_heap)
        qk_heap_destroy(binding_table_heap, 1);
    binding_table_heap = nullptr;
    if (bt_pool)
        qk_mempool_destroy(bt_pool);
    bt_pool = nullptr;
    qk_dhcps_static_binding_filter_exit();
}

// Sets up the given table and then the global filter table, so one call prepares both. Nodes can
// be inserted only after this has returned 0.
int qk_dhcps_binding_table_init(qk_dhcps_binding_table_t *t)
{
    if (!binding_table_heap) {
        DHCPS_BT_LOG(QKDEBUG_ERROR, "%s: assertion QK_HEAP_NULL != binding_table_heap\n", __func__);
        return -1;
    }
    t->max_cnt = QK_DHCPS_BT_MAX;
    t->cur_cnt = 0;
    t->nbuckets = QK_DHCPS_BT_BUCKETS;
    // The mask replaces a modulo and reaches every chain only if the bucket count is a power of
    // two: with 8 buckets the mask is 7 and hash 13 lands in bucket 5.
    t->mask = QK_DHCPS_BT_BUCKETS - 1;
    t->seed = QK_DHCPS_BT_SEED;
    t->list = nullptr;
    t->buckets = static_cast<qk_dhcps_binding_entry **>(
        qk_heap_alloc(binding_table_heap, QK_DHCPS_BT_BUCKETS * sizeof(qk_dhcps_binding_entry *)));
    if (!t->buckets)
        return -1;
    // Empty chains must read as null, since insert and lookup test the bucket heads directly.
    memset(t->buckets, 0, QK_DHCPS_BT_BUCKETS * sizeof(qk_dhcps_binding_entry *));
    return qk_dhcps_static_binding_filter_table_init(&qk_dhcps_sbt_filter);
}

int qk_dhcps_static_binding_filter_table_init(qk_dhcps_sbt_t *t)
{
    if (!static_binding_filter_table_heap) {
        DHCPS_BT_LOG(QKDEBUG_ERROR, "%s: assertion QK_HEAP_NULL != static_binding_filter_table_heap\n", __func__);
        return -1;
    }
    t->max_cnt = QK_DHCPS_BT_MAX;
    t->cur_cnt = 0;
    t->nbuckets = QK_DHCPS_BT_BUCKETS;
    t->mask = QK_DHCPS_BT_BUCKETS - 1;
    t->seed = QK_DHCPS_BT_SEED;
    t->buckets = static_cast<qk_dhcps_sbt_filternode_t **>(
        qk_heap_alloc(static_binding_filter_table_heap, QK_DHCPS_BT_BUCKETS * sizeof(qk_dhcps_sbt_filternode_t *)));
    if (!t->buckets)
        return -1;
    memset(t->buckets, 0, QK_DHCPS_BT_BUCKETS * sizeof(qk_dhcps_sbt_filternode_t *));
    return 0;
}

void qk_dhcps_binding_table_destroy(qk_dhcps_binding_table_t *t)
{
    if (!binding_table_heap || !t->buckets)
        return;
    // Destroying the head moves t->list to the next node, as the head's lprev is the address of
    // t->list itself. The loop therefore ends when the list is empty.
    while (qk_dhcps_binding_entry *n = t->list) {
        // The filter node is removed first because matching it reads the binding that is about to
        // be freed.
        if (n->be.type == QK_DHCPS_BE_STATIC)
            qk_dhcps_static_binding_filter_entry_remove(&qk_dhcps_sbt_filter, n->be.mac, n->be.ltl, n->be.vlan);
        qk_dhcps_btnode_destroy(t, n);
    }
    qk_heap_free(binding_table_heap, t->buckets);
    t->buckets = nullptr;
    qk_dhcps_static_binding_filter_table_destroy(&qk_dhcps_sbt_filter);
}

// Frees just the bucket array. Filter nodes still on a chain would not go back to their pool, so
// the table's destroy empties the filter beforehand.
void qk_dhcps_static_binding_filter_table_destroy(qk_dhcps_sbt_t *t)
{
    if (!static_binding_filter_table_heap || !t->buckets)
        return;
    qk_heap_free(static_binding_filter_table_heap, t->buckets);
    t->buckets = nullptr;
}

// ---- lock and hashing ----

void qk_dhcps_bt_lock(uint32_t *held)
{
    qk_spin_lock(&dhcps_bt_lock);
    // The optional flag is set after the lock is taken and cleared before it is released, so it
    // changes only while the lock is held.
    if (held)
        *held = 1;
}

void qk_dhcps_bt_unlock(uint32_t *held)
{
    if (held)
        *held = 0;
    qk_spin_unlock(&dhcps_bt_lock);
}

uint32_t qk_dhcps_btnode_hash(const qk_dhcps_binding_table_t *t, const uint8_t *mac, uint16_t vlan)
{
    uint32_t a = QK_JHASH_GOLDEN + le32_at(mac);
    // The last two MAC bytes fill bits 0 to 15 and the low VLAN byte bits 16 to 23, so they do not
    // overlap. VLANs 5 and 261 share that low byte and thus, for one MAC, a chain; the lookup
    // still tells them apart by the full key.
    uint32_t b = QK_JHASH_GOLDEN + le16_at(mac + 4) + ((uint32_t)(vlan & 0xff) << 16);
    return qk_jhash_mix(a, b, t->seed) & t->mask;
}

// Insert, lookup and removal must all hash the same port and VLAN through here, or a filter node
// would be sought on the wrong chain. As only the low VLAN byte enters, those searches compare the
// whole VLAN as well.
uint32_t qk_dhcps_sbt_hash(const qk_dhcps_sbt_t *t, uint32_t ltl, uint16_t vlan)
{
    uint32_t a = QK_JHASH_GOLDEN + ltl;
    uint32_t b = QK_JHASH_GOLDEN + ((uint32_t)(vlan & 0xff) << 16) + (ltl ? 0x100u : 0u);
    return qk_jhash_mix(a, b, t->seed) & t->mask;
}

// ---- lookups ----

qk_dhcps_binding_entry *qk_dhcps_binding_node_lookup(qk_dhcps_binding_table_t *t, const uint8_t *mac, uint16_t vlan)
{
    // A table without buckets is treated as empty, so lookups before start or after teardown
    // return null. The pointer returned is to the live node and holds only until that node is
    // destroyed.
    if (!t || !t->buckets || !mac)
        return nullptr;
    const uint64_t key = key_of(mac, vlan);
    for (qk_dhcps_binding_entry *n = t->buckets[qk_dhcps_btnode_hash(t, mac, vlan)]; n; n = n->hnext)
        if (be_key(n->be) == key)
            return n;
    return nullptr;
}

// The hash is keyed by MAC, so an address can be found only by scanning the global list; the cost
// grows with the number of bindings.
qk_dhcps_binding_entry *qk_dhcps_binding_node_ip_lookup(uint32_t ip, uint16_t vlan)
{
    for (qk_dhcps_binding_entry *n = qk_dhcp_bt.list; n; n = n->lnext)
        if (n->be.ip == ip && n->be.vlan == vlan)
            return n;
    return nullptr;
}

// Returns 1 when a static binding ties this address to the port and VLAN. The MAC is not compared,
// and the address is read from the binding itself, so an address change needs no re-indexing.
uint32_t qk_dhcps_static_binding_filter_node_lookup(qk_dhcps_sbt_t *t, uint32_t ltl, uint16_t vlan, uint32_t ip)
{
    if (!t || !t->buckets)
        return 0;
    for (qk_dhcps_sbt_filternode_t *f = t->buckets[qk_dhcps_sbt_hash(t, ltl, vlan)]; f; f = f->next) {
        const qk_dhcps_be_t &be = f->entry->be;
        if (be.ltl == ltl && be.vlan == vlan && be.ip == ip)
            return 1;
    }
    return 0;
}

// ---- elementary changes ----

uint32_t qk_dhcps_btnode_insert(qk_dhcps_binding_table_t *t, qk_dhcps_binding_entry *n)
{
    // Puts the node at the head of both its chain and the list without checking for duplicates or
    // capacity; qk_dhcps_binding_entry_insert does both first.
    qk_dhcps_binding_entry **b = &t->buckets[qk_dhcps_btnode_hash(t, n->be.mac, n->be.vlan)];
    n->hnext = *b;
    if (*b)
        (*b)->hprev = &n->hnext;
    // Back links hold the address of the pointer that leads to the node, be it a bucket head or a
    // neighbour's hnext. Unlinking can then write through it without rehashing or treating the
    // head specially.
    n->hprev = b;
    *b = n;
    n->lnext = t->list;
    if (t->list)
        t->list->lprev = &n->lnext;
    n->lprev = &t->list;
    t->list = n;
    t->cur_cnt++;
    return 0;
}

// Unlinks the node from chain and list and returns it to the pool, so nothing may read it
// afterwards. The filter is not touched here; callers drop a static binding's filter node first.
void qk_dhcps_btnode_destroy(qk_dhcps_binding_table_t *t, qk_dhcps_binding_entry *n)
{
    *n->hprev = n->hnext;
    if (n->hnext)
        n->hnext->hprev = n->hprev;
    *n->lprev = n->lnext;
    if (n->lnext)
        n->lnext->lprev = n->lprev;
    t->cur_cnt--;
    qk_mempool_free(bt_pool, n);
}

qk_dhcps_sbt_filternode_t *qk_dhcps_sbt_filternode_alloc(void)
{
    auto *f = static_cast<qk_dhcps_sbt_filternode_t *>(sbt_pool ? qk_mempool_alloc(sbt_pool) : nullptr);
    if (!f) {
        DHCPS_BT_LOG(QKDEBUG_ERROR, "DHCPSBINDTABLE_NO_MEM %s: out of mem\n", __func__);
        return nullptr;
    }
    memset(f, 0, sizeof *f);
    return f;
}

uint32_t qk_dhcps_sbt_filternode_insert(qk_dhcps_sbt_t *t, qk_dhcps_sbt_filternode_t *f)
{
    qk_dhcps_sbt_filternode_t **b = &t->buckets[qk_dhcps_sbt_hash(t, f->entry->be.ltl, f->entry->be.vlan)];
    f->next = *b;
    if (*b)
        (*b)->prev = &f->next;
    f->prev = b;
    *b = f;
    t->cur_cnt++;
    return 0;
}

void qk_dhcps_sbt_filternode_destroy(qk_dhcps_sbt_t *t, qk_dhcps_sbt_filternode_t *f)
{
    *f->prev = f->next;
    if (f->next)
        f->next->prev = f->prev;
    t->cur_cnt--;
    qk_mempool_free(sbt_pool, f);
}

// Several static bindings can share a port and VLAN, so the MAC picks the right one. The return
// value is 1 if a node was removed and 0 if none matched. Leaving straight after the destroy
// matters, as the loop would otherwise read the freed node's next.
uint32_t qk_dhcps_static_binding_filter_entry_remove(qk_dhcps_sbt_t *t, const uint8_t *mac, uint32_t ltl,
                                                     uint16_t vlan)
{
    if (!t || !t->buckets)
        return 0;
    for (qk_dhcps_sbt_filternode_t *f = t->buckets[qk_dhcps_sbt_hash(t, ltl, vlan)]; f; f = f->next) {
        const qk_dhcps_be_t &be = f->entry->be;
        if (be.ltl == ltl && be.vlan == vlan && memcmp(be.mac, mac, 6) == 0) {
            qk_dhcps_sbt_filternode_destroy(t, f);
            return 1;
        }
    }
    return 0;
}

// ---- insert, update, remove ----

int32_t qk_dhcps_binding_entry_insert(qk_dhcps_binding_table_t *t, const qk_dhcps_be_t *rec, uint32_t notify,
                                      uint32_t *old_ip)
{
    if (!t || !t->buckets || !rec)
        return -1;
    qk_dhcps_binding_entry *n = qk_dhcps_binding_node_lookup(t, rec->mac, rec->vlan);
    // A matching key and type makes this an update, which is handled before the capacity check, so
    // existing bindings can still be refreshed when the table is full.
    if (n && n->be.type == rec->type) {
        if (update_node(n, rec, old_ip, "DHCPSBINDTABLE_INTERNAL_ERR %s: qk_dhcps_sbt_filternode_alloc failed\n") != 0)
            return -1;
        if (notify) {
            qk_dhcps_notify_dpa(&n->be, QK_DHCPS_ACTION_UPDATE);
            DHCPS_BT_LOG(QKDEBUG_DEBUG, "%s notification sent to DPA\n", __func__);
        }
        return 0;
    }
    if (n) {
        DHCPS_BT_LOG(QKDEBUG_ERROR, "DHCPS_ENTRY_TYPE_FAIL %s: Entry update not possible, entry types differ\n",
                     __func__);
        // Results differ by port: a type clash on the same port is reported and gives -1, while a
        // clash with a binding on another port gives -2.
        if (n->be.ltl == rec->ltl) {
            send_type7(rec);
            return -1;
        }
        DHCPS_BT_LOG(QKDEBUG_ERROR, "DHCPS_ENTRY_TYPE_FAIL %s: Entries on different ltls\n", __func__);
        return -2;
    }
    if (t->cur_cnt >= t->max_cnt) {
        DHCPS_BT_LOG(QKDEBUG_ERROR, "%s Max cnt reached for SBT\n", __func__);
        return -1;
    }
    // A new binding may not claim an address already bound in the same VLAN; the same address in a
    // different VLAN is accepted.
    if (qk_dhcps_binding_node_ip_lookup(rec->ip, rec->vlan)) {
        DHCPS_BT_LOG(QKDEBUG_ERROR, "%s: duplicate IP address\n", __func__);
        return -2;
    }
    n = btnode_alloc();
    if (!n) {
        DHCPS_BT_LOG(QKDEBUG_ERROR, "DHCPSBINDTABLE_INTERNAL_ERR %s: qk_dhcps_btnode_alloc failed\n", __func__);
        return -1;
    }
    n->be = *rec;
    // The caller's learn time and state are overridden, so the lease of a new binding runs from
    // its insertion.
    n->be.learn_time = qk_platform_uptime();
    n->be.state = QK_DHCPS_BE_VALID;
    qk_dhcps_btnode_insert(t, n);
    if (n->be.type == QK_DHCPS_BE_STATIC && !sbt_index(n)) {
        // A static binding the filter cannot find would pass nothing and
        // could not be told from an indexed one: the insert is undone.
        DHCPS_BT_LOG(QKDEBUG_ERROR, "DHCPSBINDTABLE_INTERNAL_ERR %s: qk_dhcps_sbt_filternode_alloc failed\n",
                     __func__);
        qk_dhcps_btnode_destroy(t, n);
        return -1;
    }
    // The agent is told last, once the filter step can no longer undo the insert.
    if (notify)
        qk_dhcps_notify_dpa(&n->be, QK_DHCPS_ACTION_ADD);
    return 0;
}

// Never creates a binding: a missing one gives -1. A type mismatch is only logged and returns 0,
// unlike the insert, which reports it as an error.
int32_t qk_dhcps_binding_table_update(qk_dhcps_binding_table_t *t, const qk_dhcps_be_t *rec, uint32_t notify)
{
    qk_dhcps_binding_entry *n = rec ? qk_dhcps_binding_node_lookup(t, rec->mac, rec->vlan) : nullptr;
    if (!n) {
        DHCPS_BT_LOG(QKDEBUG_ERROR, "DHCPS_BT_ENTRY_MISSING %s : Entry to be updated doesnot exist\n", __func__);
        return -1;
    }
    if (n->be.type != rec->type) {
        DHCPS_BT_LOG(QKDEBUG_INFO, "%s: Update not possible, entry type differs\n", __func__);
        return 0;
    }
    if (update_node(n, rec, nullptr, "DHCPSBINDTABLE_NO_MEM %s: qk_dhcps_sbt_filternode_alloc failed\n") != 0)
        return -1;
    if (notify)
        qk_dhcps_notify_dpa(&n->be, QK_DHCPS_ACTION_UPDATE);
    return 0;
}

// The type must match as well as the key, so a request to remove a dynamic binding cannot take out
// a static one.
int32_t qk_dhcps_binding_entry_remove(qk_dhcps_binding_table_t *t, const uint8_t *mac, uint16_t vlan, uint8_t type,
                                      uint32_t notify)
{
    qk_dhcps_binding_entry *n = qk_dhcps_binding_node_lookup(t, mac, vlan);
    if (!n || n->be.type != type)
        return -1;
    // The notification reads the node's record and so has to come before the node is freed.
    if (notify)
        qk_dhcps_notify_dpa(&n->be, QK_DHCPS_ACTION_DELETE);
    if (n->be.type == QK_DHCPS_BE_STATIC) {
        DHCPS_BT_LOG(QKDEBUG_DEBUG, "Static entry. Removing from filter_table.\n");
        qk_dhcps_static_binding_filter_entry_remove(&qk_dhcps_sbt_filter, n->be.mac, n->be.ltl, n->be.vlan);
    }
    qk_dhcps_btnode_destroy(t, n);
    return 0;
}

// ---- reports ----

void qk_dhcps_notify_dpa(const qk_dhcps_be_t *rec, uint32_t action)
{
    if (!rec)
        return;
    // A private copy is sent because the port and state fields are rewritten for the agent, while
    // the table's own record must keep its values. If no memory is left the report is dropped, but
    // the table change stands.
    auto *copy = static_cast<qk_dhcps_be_t *>(
        binding_table_heap ? qk_heap_alloc(binding_table_heap, sizeof(qk_dhcps_be_t)) : nullptr);
    if (!copy) {
        DHCPS_BT_LOG(QKDEBUG_ERROR, "%s: Heap allocation failure\n", __func__);
        return;
    }
    memcpy(copy, rec, sizeof *copy);
    // For a restore the record goes out exactly as stored. For other actions the port becomes an
    // interface index, or 0 if unknown, and the state field carries the action code.
    if (action != QK_DHCPS_ACTION_RESTORE) {
        uint32_t ifx = 0;
        if (qk_get_port_veth_if_index(rec->ltl, &ifx) != 0) {
            DHCPS_BT_LOG(QKDEBUG_ERROR, "%s: failed to get ltl %d ifindex\n", __func__, (int)rec->ltl);
            ifx = 0;
        }
        copy->ltl = ifx;
        copy->state = action;
    }
    qk_dp_send_notify(QK_DP_NOTIFY_DHCPS_BINDING, copy, sizeof *copy);
    qk_heap_free(binding_table_heap, copy);
}

void qk_dhcps_send_syslog(const qk_dhcps_syslog_rec *rec)
{
    // A lower number is more severe: at level 3 a record of severity 3 is sent and one of severity
    // 6 is not. The relaxed load reads the level without tearing but orders no other memory
    // access.
    if (rec && __atomic_load_n(&qk_dhcps_syslog, __ATOMIC_RELAXED) >= rec->severity)
        qk_dp_send_notify(QK_DP_NOTIFY_DHCPS_SYSLOG, rec, sizeof *rec);
}

void qkpod_dhcps_entry_remove(uint32_t if_index)
{
    if (if_index == 0)
        return;
    for (uint32_t &slot : qkdhcps_pod_table) {
        if (slot == if_index) {
            slot = 0;
            BT_LOG(QKDEBUG_DEBUG, "%s: ifindex removed from the POD table\n", "qkpod_dhcps_entry_remove");
            return;
        }
    }
}
