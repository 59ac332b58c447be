// The rate limiter of the packet-too-big messages and the solicit-map-
// requests: 19 buckets of records in the "lispdb" heap, each under its own
// lock; the start and exit steps of the data path, and operation 538, which
// the agent's LISP ageing timer calls to age the records out.
#include "overlay/qk_lisp_ratelimit.h"

#include <cstring>

#include "agent/qk_dpa_ops.h"
#include "overlay/qk_hdr_utils.h"
#include "overlay/qk_lisp_control.h"
#include "overlay/qk_overlay.h"
#include "platform/qk_platform_vmk.h"
#include "qk_heap.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

// Suppresses repeats of a message between the same pair of addresses while a record of that pair
// exists. A sender's check hashes the pair to a bucket and searches it under the read lock; when
// nothing is found the message may go out and a record is added under the write lock. The lookups
// do not look at a record's age, so a suppression ends only when the ager removes the record. The
// init step must succeed before a check or an ageing pass, because it creates the heap and the
// bucket locks they use.
#define RL_LOG(level, ...) QK_LOG(qk_debug_print_qklispdb, (level), __VA_ARGS__)

// Null until init succeeds and again after exit, which uses that to tell whether there is a table
// to tear down.
qk_heap_t *qk_lispdb_heap;
qk_lispdb_bucket qk_lispdb_rl_table[QK_LISPDB_BUCKETS];

namespace {

// The type is not hashed, so both kinds of record for one pair share a bucket and the search must
// compare the type. Example: 0x0A000001 and 0x0A000002 are ORed to 0x0A000003, which modulo 19
// gives bucket 16.
uint32_t bucket_v4(uint32_t local, uint32_t remote)
{
    return (local | remote) % QK_LISPDB_BUCKETS;
}

// Folds the four ORed word pairs together with XOR. Lookup and add must both use this function, or
// a record would sit in a bucket that is never searched for it.
uint32_t bucket_v6(const uint8_t *local, const uint8_t *remote)
{
    uint32_t h = 0;
    for (int i = 0; i < 4; i++) {
        uint32_t a, b;
        memcpy(&a, local + 4 * i, 4);  // little-endian words on this host
        memcpy(&b, remote + 4 * i, 4);
        h ^= a | b;
    }
    return h % QK_LISPDB_BUCKETS;
}

uint32_t word(const uint8_t *a)
{
    // Copied bytewise because the pointer refers to a byte array, which need not be aligned for a
    // 32-bit load.
    uint32_t v;
    memcpy(&v, a, 4);
    return v;
}

// The caller must hold the bucket's lock, and the returned pointer is good only while it is held,
// since the ager may free the record afterwards.
qk_lispdb_rl_entry *find_v4(const qk_lispdb_bucket &b, uint32_t local, uint32_t remote, uint32_t type)
{
    for (qk_lispdb_rl_entry *e = b.head; e; e = e->next) {
        RL_LOG(QKDEBUG_DEBUG, "%s: Check Local EID %s Remote RLOC %s Type %d\n", __func__, ip_print_addr(word(e->local)),
               ip_print_addr(word(e->remote)), (int)e->type);
        if (word(e->local) == local && word(e->remote) == remote && e->type == type)
            return e;
    }
    return nullptr;
}

qk_lispdb_rl_entry *find_v6(const qk_lispdb_bucket &b, const uint8_t *local, const uint8_t *remote)
{
    for (qk_lispdb_rl_entry *e = b.head; e; e = e->next) {
        RL_LOG(QKDEBUG_DEBUG, "%s: Check Local EID %s Remote RLOC %s Type %d\n", __func__,
               ipv6_print_addr(e->local, 1), ipv6_print_addr(e->remote, 1), (int)e->type);
        // The IPv6 calls take no type because they record packet-too-big messages only; the type
        // is fixed here and in the add.
        if (e->type == QK_LISPDB_TYPE_PKTTOOBIG && memcmp(e->local, local, 16) == 0 &&
            memcmp(e->remote, remote, 16) == 0)
            return e;
    }
    return nullptr;
}

// Needs the write lock. pprev holds the address of whichever pointer leads to the record, either
// the bucket's head or the previous record's next, so unlink needs no bucket argument.
void insert(qk_lispdb_bucket &b, qk_lispdb_rl_entry *e)
{
    e->next = b.head;
    e->pprev = &b.head;
    if (b.head)
        b.head->pprev = &e->next;
    b.head = e;
}

void unlink(qk_lispdb_rl_entry *e)
{
    *e->pprev = e->next;
    if (e->next)
        e->next->pprev = e->pprev;
}

qk_lispdb_rl_entry *new_entry(uint32_t type)
{
    auto *e = static_cast<qk_lispdb_rl_entry *>(qk_heap_alloc(qk_lispdb_heap, sizeof(qk_lispdb_rl_entry)));
    if (!e)
        return nullptr;
    // An IPv4 record fills only 4 of the 16 bytes of each address, so the rest must start as zero.
    memset(e, 0, sizeof *e);
    e->type = type;
    e->created = qk_platform_uptime();
    return e;
}

// The register and unregister calls pass a literal count of 1, so a second row needs both changed.
const qk_dpa_op_impl rl_rows[] = {
    {538, "qk_lispdb_rl_ager", qk_lispdb_rl_ager, nullptr, nullptr, nullptr, 0, 0},
};

}  // namespace

// Pass a nonzero locked when the bucket's lock is already held. The result is 1 or 0, and a caller
// that wants the record gets a copy made under the lock; the list pointers in that copy must not
// be followed later.
uint32_t qk_lispdb_get_rl_ipv4_entry(uint32_t local, uint32_t remote, uint32_t type, qk_lispdb_rl_entry *out,
                                     uint32_t locked)
{
    qk_lispdb_bucket &b = qk_lispdb_rl_table[bucket_v4(local, remote)];
    RL_LOG(QKDEBUG_DEBUG, "%s: Looking for Local EID %s Remote RLOC %s\n", __func__, ip_print_addr(local),
           ip_print_addr(remote));
    if (!locked)
        qk_read_lock(&b.lock);
    qk_lispdb_rl_entry *e = find_v4(b, local, remote, type);
    if (e && out)
        *out = *e;
    if (!locked)
        qk_read_unlock(&b.lock);
    return e ? 1 : 0;
}

void qk_lispdb_add_rl_ipv4_entry(uint32_t local, uint32_t remote, uint32_t type)
{
    qk_lispdb_bucket &b = qk_lispdb_rl_table[bucket_v4(local, remote)];
    qk_write_lock(&b.lock);
    // Looks again under the write lock, because another thread may have added the pair since the
    // caller's own check. An existing record keeps its creation time, so repeats do not prolong
    // the suppression.
    if (qk_lispdb_get_rl_ipv4_entry(local, remote, type, nullptr, 1)) {
        RL_LOG(QKDEBUG_DEBUG, "qkipdb: Trying to add already existing entry for Local EID %s Remote RLOC %s\n",
               ip_print_addr(local), ip_print_addr(remote));
    } else if (qk_lispdb_rl_entry *e = new_entry(type)) {
        memcpy(e->local, &local, 4);
        memcpy(e->remote, &remote, 4);
        insert(b, e);
    }
    qk_write_unlock(&b.lock);
}

uint32_t qk_lispdb_get_rl_ipv6_entry(const uint8_t *local, const uint8_t *remote, qk_lispdb_rl_entry *out,
                                     uint32_t locked)
{
    qk_lispdb_bucket &b = qk_lispdb_rl_table[bucket_v6(local, remote)];
    RL_LOG(QKDEBUG_DEBUG, "%s: Looking for Local EID %s Remote RLOC %s\n", __func__, ipv6_print_addr(local, 1),
           ipv6_print_addr(remote, 1));
    if (!locked)
        qk_read_lock(&b.lock);
    qk_lispdb_rl_entry *e = find_v6(b, local, remote);
    if (e && out)
        *out = *e;
    if (!locked)
        qk_read_unlock(&b.lock);
    return e ? 1 : 0;
}

void qk_lispdb_add_rl_ipv6_entry(const uint8_t *local, const uint8_t *remote)
{
    qk_lispdb_bucket &b = qk_lispdb_rl_table[bucket_v6(local, remote)];
    qk_write_lock(&b.lock);
    // The lookup computes the same bucket from the same addresses, so the lock held here is the
    // one it needs and locked is passed as 1.
    if (qk_lispdb_get_rl_ipv6_entry(local, remote, nullptr, 1)) {
        RL_LOG(QKDEBUG_DEBUG, "qklispdb: Trying to add already existing entry for Local EID %s Remote RLOC %s\n",
               ipv6_print_addr(local, 1), ipv6_print_addr(remote, 1));
    } else if (qk_lispdb_rl_entry *e = new_entry(QK_LISPDB_TYPE_PKTTOOBIG)) {
        memcpy(e->local, local, 16);
        memcpy(e->remote, remote, 16);
        insert(b, e);
    }
    qk_write_unlock(&b.lock);
}

// Returns 1 when the message must be held back. A 0 means it may go out, and the pair is then
// already recorded; if the heap had no room for the record, the next message passes too.
uint32_t qk_lisp_db_ratelimit_pkttoobig(uint32_t local_eid, uint32_t remote_rloc)
{
    RL_LOG(QKDEBUG_DEBUG, "%s RL Check: PKTTOOBIG: Local EID %s Remote RLOC %s\n", __func__, ip_print_addr(local_eid),
           ip_print_addr(remote_rloc));
    if (qk_lispdb_get_rl_ipv4_entry(local_eid, remote_rloc, QK_LISPDB_TYPE_PKTTOOBIG, nullptr, 0)) {
        RL_LOG(QKDEBUG_DEBUG, "%s: Rate limiting PKTTOOBIG for Local EID %s Remote RLOC %s\n", __func__,
               ip_print_addr(local_eid), ip_print_addr(remote_rloc));
        return 1;
    }
    qk_lispdb_add_rl_ipv4_entry(local_eid, remote_rloc, QK_LISPDB_TYPE_PKTTOOBIG);
    return 0;
}

// The remote EID is not part of the key: within one suppression, a request for another remote EID
// behind the same local EID and remote RLOC is held back as well.
void qk_lisp_db_send_ratelimited_smr(uint32_t local_rloc, uint32_t remote_rloc, uint32_t local_eid,
                                     uint32_t remote_eid, uint32_t remote_pkt)
{
    RL_LOG(QKDEBUG_DEBUG, "%s RL Check: SMR: Local EID %s Remote RLOC %s rem_pkt %d\n", __func__,
           ip_print_addr(local_eid), ip_print_addr(remote_rloc), (int)remote_pkt);
    if (qk_lispdb_get_rl_ipv4_entry(local_eid, remote_rloc, QK_LISPDB_TYPE_SMR, nullptr, 0)) {
        RL_LOG(QKDEBUG_DEBUG, "%s: Rate limiting SMR for Local EID %s Remote RLOC %s rem_pkt %d\n", __func__,
               ip_print_addr(local_eid), ip_print_addr(remote_rloc), (int)remote_pkt);
        return;
    }
    qk_lisp_send_ipv4_smr(local_rloc, remote_rloc, local_eid, remote_eid, remote_pkt);
    qk_lispdb_add_rl_ipv4_entry(local_eid, remote_rloc, QK_LISPDB_TYPE_SMR);
}

uint32_t qk_lisp_db_ratelimit_v6_pkttoobig(const uint8_t *local_eid, const uint8_t *remote_rloc)
{
    RL_LOG(QKDEBUG_DEBUG, "%s RL Check: PKTTOOBIG: Local EID %s Remote RLOC %s\n", __func__,
           ipv6_print_addr(local_eid, 1), ipv6_print_addr(remote_rloc, 1));
    if (qk_lispdb_get_rl_ipv6_entry(local_eid, remote_rloc, nullptr, 0)) {
        RL_LOG(QKDEBUG_DEBUG, "%s: Rate limiting PKTTOOBIG for Local EID %s Remote RLOC %s\n", __func__,
               ipv6_print_addr(local_eid, 1), ipv6_print_addr(remote_rloc, 1));
        return 1;
    }
    qk_lispdb_add_rl_ipv6_entry(local_eid, remote_rloc);
    return 0;
}

uint32_t qk_lispdb_rl_ager(uint32_t)
{
    RL_LOG(QKDEBUG_DEBUG, "%s: Walking RL DB to age out entries older than %d seconds\n", __func__,
           (int)QK_LISPDB_AGE_S);
    const uint32_t now = qk_platform_uptime();
    for (qk_lispdb_bucket &b : qk_lispdb_rl_table) {
        qk_write_lock(&b.lock);
        for (qk_lispdb_rl_entry *e = b.head, *next; e; e = next) {
            // Read first, because e may be freed below.
            next = e->next;
            // Strictly greater, so a record exactly QK_LISPDB_AGE_S seconds old stays until a
            // later pass.
            if (now - e->created > QK_LISPDB_AGE_S) {
                RL_LOG(QKDEBUG_DEBUG, "%s: Aging out Node of type %d\n", __func__, (int)e->type);
                unlink(e);
                qk_heap_free(qk_lispdb_heap, e);
            }
        }
        qk_write_unlock(&b.lock);
    }
    return 0;
}

uint32_t qk_lispdb_init(void)
{
    qk_lispdb_heap = qk_heap_create("lispdb", QK_LISPDB_HEAP_INITIAL, QK_LISPDB_HEAP_MAX);
    if (!qk_lispdb_heap) {
        RL_LOG(QKDEBUG_ERROR, "LISP_NO_MEM ipdb: failed to create lispdb heap\n");
        return (uint32_t)-1;
    }
    // The locks and heads are set up before the row is registered, since the ager can be called
    // from then on and walks every bucket.
    for (qk_lispdb_bucket &b : qk_lispdb_rl_table) {
        qk_rwlock_init(&b.lock, QK_LISPDB_LOCK_RANK);
        b.head = nullptr;
    }
    qk_dpa_op_register(rl_rows, 1);
    return 0;
}

// Takes no bucket lock while freeing, so the data path must have stopped using the table before
// this runs.
void qk_lispdb_exit(void)
{
    qk_dpa_op_unregister(rl_rows, 1);
    // Without a heap, init never reached the lock setup, so there are no locks to destroy.
    if (!qk_lispdb_heap)
        return;
    for (qk_lispdb_bucket &b : qk_lispdb_rl_table) {
        for (qk_lispdb_rl_entry *e = b.head, *next; e; e = next) {
            next = e->next;
            qk_heap_free(qk_lispdb_heap, e);
        }
        b.head = nullptr;
        qk_rwlock_destroy(&b.lock);
    }
    // Comes after the walk, because the records live in this heap.
    qk_heap_destroy(qk_lispdb_heap, 1);
    qk_lispdb_heap = nullptr;
}
