// The ACL flow table: logged hits of the list stages become flows, keyed by
// their identity, LTL, direction and action, hashed (CRC-16) into 8,192
// buckets under reader/writer locks; new flows wait on the new-flow list
// for the agent. Entries come from a pool under per-action limits.
#include <cstring>

#include "acl/qk_acl.h"
#include "acl/qk_aclflow.h"
#include "liveness/qk_liveness.h"
#include "pipeline/qk_hdr.h"
#include "pipeline/qk_packet.h"
#include "platform/qk_platform_vmk.h"
#include "porttable/qk_port_entry.h"
#include "qk_heap.h"
#include "qk_log.h"
#include "qk_mempool.h"
#include "qkdebug_flags.h"

// Turns logged packets into flow entries and keeps their packet counts. qk_aclflow_process builds
// a key from the packet, hashes it to a bucket and adds to the entry found under the read lock; on
// a miss qk_aclflow_setup takes the write lock, looks again if the bucket has changed, and inserts
// an entry that also joins the new-flow list. Bucket chains are guarded by their bucket lock,
// counts by the entry lock, and the list and the per-action totals by one spinlock each.
// qk_aclflow_init must succeed before packets are processed, and packet processing must have
// stopped before qk_aclflow_exit.
qk_aclflow_bucket_t *qk_aclflow_buckets;
// Logging enabled, with room for 5,000 allowed and 5,000 denied flows.
qk_aclflow_cfg_t aclflow_cfg = {0, 5000, 5000};
qk_aclflow_dbgstats_t aclflow_dbgstats;
// Changed under qk_aclflow_cnt_lock but stored atomically, because the statistics operation reads
// them without that lock.
uint16_t qk_aclflow_allow_flows, qk_aclflow_deny_flows;
qk_aclfe_t *qk_aclflow_nf_head;
uint32_t qk_aclflow_nf_count;
qk_spinlock_t qk_aclflow_nf_lock;

namespace {

qk_heap_t *qk_aclflow_heap;
qk_mempool_t *qk_aclflow_pool;
qk_spinlock_t qk_aclflow_cnt_lock;
// Address of the pointer that the next append fills: the head while the list is empty, otherwise
// nf_next of the last entry. Appending therefore needs no walk and no empty case.
qk_aclfe_t **qk_aclflow_nf_tail = &qk_aclflow_nf_head;
uint16_t crc_table[256];
// Any value but 1 means that crc_table has not been filled. It is not reset on exit, so a later
// init reuses the table.
uint32_t crc_built = 0xffffffffu;

// The bucket array and the heap's own bookkeeping.
constexpr uint32_t QK_ACLFLOW_HEAP_BYTES = QK_ACLFLOW_BUCKETS * sizeof(qk_aclflow_bucket_t) + 8192;

inline void count(uint32_t i, uint64_t n = 1)
{
    __atomic_fetch_add(&aclflow_dbgstats.c[i], n, __ATOMIC_RELAXED);
}
// Keeps a high-water mark, used for the longest lookup and the longest complete pass.
inline void raise_to(uint32_t i, uint64_t v)
{
    if (v > __atomic_load_n(&aclflow_dbgstats.c[i], __ATOMIC_RELAXED))
        __atomic_store_n(&aclflow_dbgstats.c[i], v, __ATOMIC_RELAXED);
}

// Fills the table for the bit-reflected CRC-16 polynomial 0xA001, one entry per byte value. Entry
// 0 stays 0, and entry 1 becomes 0xC0C1 after its eight shifts.
void crc_build(void)
{
    for (uint32_t n = 0; n < 256; n++) {
        uint32_t c = n;
        for (int k = 0; k < 8; k++)
            c = (c & 1) ? (c >> 1) ^ 0xA001 : c >> 1;
        crc_table[n] = (uint16_t)c;
    }
    crc_built = 1;
}

// Starts from 0xffff and consumes one byte per table step. A single byte 0xff selects entry 0,
// which leaves 0x00ff; no input at all returns 0xffff.
uint16_t crc16(const uint8_t *p, size_t n)
{
    uint16_t c = 0xffff;
    for (size_t i = 0; i < n; i++)
        c = (uint16_t)((c >> 8) ^ crc_table[(c ^ p[i]) & 0xff]);
    return c;
}

// Copying through memcpy makes the access valid at any alignment of the byte buffer. Values stay
// in the byte order in which the packet context holds them.
template <typename T> void put(uint8_t *b, size_t at, T v)
{
    memcpy(b + at, &v, sizeof v);
}
template <typename T> T get(const uint8_t *b, size_t at)
{
    T v;
    memcpy(&v, b + at, sizeof v);
    return v;
}

// The identity bytes of a flow type, 0 for an unknown type.
size_t id_bytes(uint8_t type)
{
    // The sizes follow the layouts written by qk_aclflow_get_ctx: MAC 6 + 6 + 2 = 14, IPv4 4 + 4 +
    // 2 + 2 + 2 = 14, ZTG the same plus two 2-byte tags = 18, IPv6 16 + 16 + 2 + 2 + 2 = 38.
    // Layout and size have to change together, or the comparison would miss bytes.
    switch (type) {
    case QK_ACLFLOW_MAC:
    case QK_ACLFLOW_IPV4: return 14;
    case QK_ACLFLOW_ZTG: return 18;
    case QK_ACLFLOW_IPV6: return 38;
    default: return 0;
    }
}

// Parses on demand and just when a wanted field is missing. It reports nothing back, so callers
// check l2_valid or l3_type afterwards.
void need(qk_packet_context *pc, uint32_t mask)
{
    if ((pc->parsed_mask & mask) != mask && pc->platform_pkt)
        qk_packet_parse_header(pc, mask);
}

// Ports are taken for TCP (6) and UDP (17). For other protocols the bytes stay zero, so all ICMP
// between two addresses on the same port, direction and action forms a single flow.
void ports(qk_packet_context *pc, uint8_t proto, uint8_t *id, size_t at)
{
    if (proto != 6 && proto != 17)
        return;
    need(pc, QK_HF_L4_SPORT | QK_HF_L4_DPORT);
    put<uint16_t>(id, at, pc->l4_sport);
    put<uint16_t>(id, at + 2, pc->l4_dport);
}

// Builds the lookup key from the packet, returning 22 when a required header is absent or the LTL
// is out of range. pkt_ltl is used for the log text alone.
uint32_t qk_aclflow_get_ctx(qk_packet_context *pc, uint32_t action, uint32_t dir, uint32_t type, uint32_t pkt_ltl,
                            qk_aclflow_ctx_t *key)
{
    if (!pc || !key) {
        ACLFLOW_LOG(QKDEBUG_LOG, "ACLFLOW_INV_ARGS %s: Invalid Args: pkt %p flowctx %p \n", __func__, (void *)pc,
                    (void *)key);
        return 22;
    }
    // Direction 0 takes the source LTL, the other direction the destination. A denied packet may
    // have had its destination cleared to 0, in which case the last one is used: dest_ltl 0 with
    // last_dest_ltl 60 gives 60.
    uint32_t ltl = dir == 0 ? pc->src_ltl : action == QK_ACLFLOW_DENY && pc->dest_ltl == 0 ? pc->last_dest_ltl
                                                                                           : pc->dest_ltl;
    // Unsigned: an LTL that reads negative as a signed number is no port
    // either.
    if (ltl >= QK_ACLFLOW_LTLS) {
        ACLFLOW_LOG(QKDEBUG_LOG,
                    "ACLFLOW_INTERNAL_ERR %s: Not a valid ltl %d dir %d action %d max size %d source_ltl %d pkt_ltl "
                    "%d dest_ltl %d\n",
                    __func__, (int)ltl, (int)dir, (int)action, (int)QK_ACLFLOW_LTLS, (int)pc->src_ltl, (int)pkt_ltl,
                    (int)pc->dest_ltl);
        return 22;
    }
    // Bytes not written below, such as the ports of a packet that is neither TCP nor UDP, must be
    // zero, since hash and comparison read them.
    memset(key, 0, sizeof *key);
    uint8_t *id = key->id;
    switch (type) {
    case QK_ACLFLOW_MAC:
        need(pc, QK_HF_L2);
        if (!pc->l2_valid) {
            ACLFLOW_LOG(QKDEBUG_LOG, "ACLFLOW_INTERNAL_ERR %s: Could not fetch l2 contents from pc\n", __func__);
            return 22;
        }
        memcpy(id, pc->sa, 6);
        memcpy(id + 6, pc->da, 6);
        put<uint16_t>(id, 12, pc->ethertype);
        break;
    case QK_ACLFLOW_IPV4:
    case QK_ACLFLOW_ZTG:
        need(pc, QK_HF_IPV4);
        if (pc->l3_type != QK_L3_IPV4) {
            ACLFLOW_LOG(QKDEBUG_DEBUG, "%s: Could not fetch l3 contents from pc\n", __func__);
            return 22;
        }
        put<uint32_t>(id, 0, pc->ip_sa);
        put<uint32_t>(id, 4, pc->ip_da);
        ports(pc, pc->ip_proto, id, 8);
        put<uint16_t>(id, 12, pc->ip_proto);
        if (type == QK_ACLFLOW_ZTG) {
            put<uint16_t>(id, 14, pc->incoming_sgt);
            // The second tag comes from the port the flow is keyed on and stays 0 if that port has
            // no valid entry.
            if (qk_port_entry_t *p = qk_get_ltl_port_entry_valid(ltl))
                put<uint16_t>(id, 16, p->sgt);
        }
        break;
    case QK_ACLFLOW_IPV6:
        need(pc, QK_HF_IPV6);
        if (pc->l3_type == QK_L3_IPV6) {
            memcpy(id, pc->ip6_sa, 16);
            memcpy(id + 16, pc->ip6_da, 16);
            ports(pc, pc->ip_proto, id, 32);
            put<uint16_t>(id, 36, pc->ip_proto);
        }
        ACLFLOW_LOG(QKDEBUG_DEBUG, "ACLFLOW_INTERNAL_MSG %s: IPv6 packet type in packet context\n", __func__);
        break;
    default:
        ACLFLOW_LOG(QKDEBUG_LOG, "ACLFLOW_INTERNAL_MSG %s: Unsupported Flow Type \n", __func__);
        return 22;
    }
    key->ltl = (uint16_t)ltl;
    key->dir = (uint8_t)dir;
    key->action = (uint8_t)action;
    key->flow_type = (uint8_t)type;
    return 0;
}

void stamp(qk_aclfe_t *fe)
{
    qk_get_cpm_time_sec_msec(&fe->last_sec, &fe->last_msec);
}

// LTLs 50 to 1039 report the port's veth index and the others its plain interface index. On
// failure the output is left untouched.
uint32_t qk_aclflow_getifindex(uint32_t ltl, uint32_t *if_index)
{
    if (!if_index || ltl >= QK_ACLFLOW_LTLS) {
        ACLFLOW_LOG(QKDEBUG_DEBUG, "%s:Invalid args ltl %d if_index %p\n", __func__, (int)ltl, (void *)if_index);
        return 22;
    }
    qk_port_entry_t *p = qk_get_ltl_port_entry_valid(ltl);
    if (!p)
        return 4;
    *if_index = ltl >= 50 && ltl <= 1039 ? p->veth_if_index : p->if_index;
    return 0;
}

// Takes an entry from the pool if its action is below its limit. Returns 28 when the limit is
// reached and 12 when the pool is empty; actions other than deny count as allowed.
uint32_t qk_aclfe_alloc(qk_aclfe_t **out, uint32_t action)
{
    if (!out)
        return 22;
    uint16_t *counter = action == QK_ACLFLOW_DENY ? &qk_aclflow_deny_flows : &qk_aclflow_allow_flows;
    uint16_t limit = __atomic_load_n(action == QK_ACLFLOW_DENY ? &aclflow_cfg.max_deny_flows : &aclflow_cfg.max_allow_flows,
                                     __ATOMIC_RELAXED);
    uint32_t rc = 0;
    // Test and increment share one lock because setups in different buckets run in parallel. At a
    // limit of 5,000 the count may go from 4,999 to 5,000, and the next request is refused; a
    // limit of 0 refuses them all.
    qk_spin_lock(&qk_aclflow_cnt_lock);
    if (*counter < limit) {
        *out = static_cast<qk_aclfe_t *>(qk_mempool_alloc(qk_aclflow_pool));
        if (*out) {
            __atomic_store_n(counter, (uint16_t)(*counter + 1), __ATOMIC_RELAXED);
        } else {
            count(2);
            ACLFLOW_LOG(QKDEBUG_DEBUG, "%s: Alloc fail %p\n", __func__, (void *)*out);
            rc = 12;
        }
    } else {
        count(3);
        ACLFLOW_LOG(QKDEBUG_DEBUG, "%s: No flow space. action %d cfg %d curr_flows %d\n", __func__, (int)action,
                    (int)limit, (int)*counter);
        rc = 28;
    }
    qk_spin_unlock(&qk_aclflow_cnt_lock);
    return rc;
}

// Appends at the tail, so the agent receives flows in the order they were created. The caller
// still holds the bucket's write lock, which fixes the nesting as bucket first, then list.
void qk_aclflow_insert_nflist(qk_aclfe_t *fe)
{
    qk_spin_lock(&qk_aclflow_nf_lock);
    fe->nf_next = nullptr;
    *qk_aclflow_nf_tail = fe;
    qk_aclflow_nf_tail = &fe->nf_next;
    fe->on_nflist = 1;
    __atomic_store_n(&qk_aclflow_nf_count, qk_aclflow_nf_count + 1, __ATOMIC_RELAXED);
    qk_spin_unlock(&qk_aclflow_nf_lock);
}

// The caller must hold the bucket lock, for reading at least, and keep it for as long as it uses
// the result.
qk_aclfe_t *find(qk_aclflow_bucket_t *b, const qk_aclflow_ctx_t *key)
{
    for (qk_aclfe_t *fe = b->head; fe; fe = fe->next)
        if (qk_aclflow_compare(&fe->flow, key))
            return fe;
    return nullptr;
}

// Creates the flow for a packet that found none, returning 0 only if a new entry was inserted. 17
// means that another packet had created it meanwhile and the counts went there; 12 means that no
// entry could be had.
uint32_t qk_aclflow_setup(const qk_aclflow_ctx_t *key, uint32_t idx, uint64_t packets, uint32_t generation)
{
    if (idx >= QK_ACLFLOW_BUCKETS || !key) {
        ACLFLOW_LOG(QKDEBUG_LOG, "ACLFLOW_INV_ARGS %s: Invalid Args flowctx %p hash_idx %d p_newfe %p \n", __func__,
                    (const void *)key, (int)idx, nullptr);
        return 22;
    }
    qk_aclflow_bucket_t *b = &qk_aclflow_buckets[idx];
    qk_write_lock(&b->lock);
    // The caller dropped the read lock before coming here, so the chain may have changed. If two
    // packets of one flow both miss at generation 4, the first inserts and makes it 5; the second
    // sees 5, searches again and adds to that entry instead of creating a duplicate. An unchanged
    // number spares the second search.
    if (b->generation != generation) {
        count(17);
        if (qk_aclfe_t *fe = find(b, key)) {
            count(18);
            // The entry lock too: the drain of new flows reads the counts
            // under it alone.
            qk_spin_lock(&fe->lock);
            fe->total_packets += packets;
            fe->curr_packets += packets;
            stamp(fe);
            qk_spin_unlock(&fe->lock);
            qk_write_unlock(&b->lock);
            return 17;
        }
    }
    qk_aclfe_t *fe = nullptr;
    if (qk_aclfe_alloc(&fe, key->action) != 0) {
        ACLFLOW_LOG(QKDEBUG_DEBUG, "%s: Failed to alloc acl flow entry\n", __func__);
        qk_write_unlock(&b->lock);
        return 12;
    }
    ACLFLOW_LOG(QKDEBUG_DEBUG, "%s: Init FE\n", "qk_aclfe_init");
    // Pool memory can still hold an earlier flow. Clearing it also sets curr_packets to 0, so the
    // creating packets appear in total_packets alone, which is how the drain tells them from later
    // hits. The lock must be initialised after this step.
    memset(fe, 0, sizeof *fe);
    fe->flow = *key;
    qk_spin_lock_init(&fe->lock, 8);
    stamp(fe);
    fe->bucket = (uint16_t)idx;
    fe->in_table = 1;
    fe->total_packets = packets;
    // A failure is tolerated: if_index then keeps the 0 from the clearing above.
    qk_aclflow_getifindex(key->ltl, &fe->if_index);
    // Inserts at the head. The old first entry's prev must move to the new entry's next, or a
    // later unlink of it would overwrite the bucket head.
    fe->next = b->head;
    if (b->head)
        b->head->prev = &fe->next;
    b->head = fe;
    fe->prev = &b->head;
    // Written under the lock but stored atomically, because the debug histogram reads it without
    // one.
    __atomic_store_n(&b->count, b->count + 1, __ATOMIC_RELAXED);
    b->generation++;
    // On the list before the bucket opens: a probe skips it until the agent
    // drained it.
    qk_aclflow_insert_nflist(fe);
    qk_write_unlock(&b->lock);
    return 0;
}

// The hash buffers by flow type (20 bytes, zeroed by the caller) and their
// CRC-16.
uint16_t qk_aclflow_l2hash(const uint8_t *id, uint8_t *b)
{
    memcpy(b, id, 12);  // both MACs
    // The type goes to offset 16; bytes 12 to 15 and 18 to 19 stay zero. Like the other hashes,
    // this one leaves out LTL, direction and action, so flows differing just in those share a
    // bucket and qk_aclflow_compare separates them.
    put<uint16_t>(b, 16, get<uint16_t>(id, 12));
    return crc16(b, 20);
}

uint16_t qk_aclflow_v4hash(const uint8_t *id, uint8_t *b)
{
    memcpy(b, id, 12);  // addresses and ports
    put<uint16_t>(b, 16, get<uint16_t>(id, 12));
    return crc16(b, 20);
}

// Uses the same buffer as the IPv4 hash but fills the gap at 12 to 15 with the two tags, so that
// flows with equal addresses and different tags can spread over buckets.
uint16_t qk_ztgflow_v4hash(const uint8_t *id, uint8_t *b)
{
    memcpy(b, id, 12);
    memcpy(b + 12, id + 14, 2);  // sgt
    memcpy(b + 14, id + 16, 2);  // dgt
    put<uint16_t>(b, 16, get<uint16_t>(id, 12));
    return crc16(b, 20);
}

// Folds each 16-byte address to 4 bytes by XOR of its words so that both fit the 20-byte buffer:
// 2001:db8::1 becomes the bytes 20 01 0d b9. Different addresses may fold alike, which costs a
// longer chain but no wrong match, as the comparison uses the full addresses.
uint16_t qk_aclflow_v6hash(const uint8_t *id, uint8_t *b)
{
    uint32_t s = 0, d = 0;
    for (int w = 0; w < 4; w++) {
        s ^= get<uint32_t>(id, 4 * w);
        d ^= get<uint32_t>(id, 16 + 4 * w);
    }
    put<uint32_t>(b, 0, s);
    put<uint32_t>(b, 4, d);
    memcpy(b + 8, id + 32, 4);
    put<uint16_t>(b, 16, get<uint16_t>(id, 36));
    return crc16(b, 20);
}

}  // namespace

uint32_t qk_aclflow_compute_hash(const qk_aclflow_ctx_t *key, uint16_t *hash)
{
    if (!key || !hash) {
        ACLFLOW_LOG(QKDEBUG_LOG, "ACLFLOW_INV_ARGS %s: Invalid Args: flowctx %p hash %p \n", __func__,
                    (const void *)key, (void *)hash);
        return 22;
    }
    // The hash functions leave gaps in the buffer. Without the zeroing, stack leftovers would send
    // the same flow to different buckets.
    uint8_t b[20] = {};
    switch (key->flow_type) {
    case QK_ACLFLOW_MAC: *hash = qk_aclflow_l2hash(key->id, b); return 0;
    case QK_ACLFLOW_IPV4: *hash = qk_aclflow_v4hash(key->id, b); return 0;
    case QK_ACLFLOW_ZTG: *hash = qk_ztgflow_v4hash(key->id, b); return 0;
    case QK_ACLFLOW_IPV6: *hash = qk_aclflow_v6hash(key->id, b); return 0;
    default: return 22;
    }
}

// Returns 1 for the same flow and 0 otherwise. An unknown flow type has an identity length of 0
// and so matches nothing, not even itself.
uint32_t qk_aclflow_compare(const qk_aclflow_ctx_t *a, const qk_aclflow_ctx_t *b)
{
    uint32_t r = 0;
    size_t n = id_bytes(a->flow_type);
    if (a->ltl == b->ltl && a->dir == b->dir && a->flow_type == b->flow_type && a->action == b->action && n != 0)
        r = memcmp(a->id, b->id, n) == 0;
    ACLFLOW_LOG(QKDEBUG_DEBUG, "%s: Compare result %d\n", __func__, (int)r);
    return r;
}

// Returns an entry to the pool and lowers its action's total. The entry must already be out of
// reach of bucket walks. The action is passed by value because the entry may not be read once it
// is back in the pool.
uint32_t qk_aclfe_free(qk_aclfe_t *fe, uint32_t action)
{
    if (!fe) {
        ACLFLOW_LOG(QKDEBUG_LOG, "ACLFLOW_INV_ARGS %s: Invalid Arg\n", __func__);
        return 22;
    }
    if (action > 1) {
        ACLFLOW_LOG(QKDEBUG_LOG, "ACLFLOW_INV_ARGS %s: Invalid action %d \n", __func__, (int)action);
        return 22;
    }
    qk_spin_lock_destroy(&fe->lock);
    qk_mempool_free(qk_aclflow_pool, fe);
    uint16_t *counter = action == QK_ACLFLOW_DENY ? &qk_aclflow_deny_flows : &qk_aclflow_allow_flows;
    qk_spin_lock(&qk_aclflow_cnt_lock);
    // Keeps the 16-bit total from wrapping from 0 to 65,535, which would block new flows of that
    // action.
    if (*counter)
        __atomic_store_n(counter, (uint16_t)(*counter - 1), __ATOMIC_RELAXED);
    qk_spin_unlock(&qk_aclflow_cnt_lock);
    return 0;
}

// Takes an entry out of the middle of the list, walking from the head because the links run one
// way. Null or an entry not on the list is accepted and changes nothing.
uint32_t qk_aclflow_remove_nflist(qk_aclfe_t *fe)
{
    qk_spin_lock(&qk_aclflow_nf_lock);
    if (fe && fe->on_nflist && qk_aclflow_nf_count) {
        qk_aclfe_t **pp = &qk_aclflow_nf_head;
        while (*pp && *pp != fe)
            pp = &(*pp)->nf_next;
        if (*pp) {
            *pp = fe->nf_next;
            // If the last entry goes, the tail must step back to the pointer before it. Removing B
            // from A, B leaves the tail at A's nf_next; otherwise the next append would write into
            // B.
            if (qk_aclflow_nf_tail == &fe->nf_next)
                qk_aclflow_nf_tail = pp;
            fe->nf_next = nullptr;
            fe->on_nflist = 0;
            __atomic_store_n(&qk_aclflow_nf_count, qk_aclflow_nf_count - 1, __ATOMIC_RELAXED);
        }
    }
    qk_spin_unlock(&qk_aclflow_nf_lock);
    return 0;
}

// Pops the new-flow list's head (under the caller's list lock), or null.
qk_aclfe_t *qk_aclflow_nflist_pop(void)
{
    qk_aclfe_t *fe = qk_aclflow_nf_head;
    if (!fe)
        return nullptr;
    qk_aclflow_nf_head = fe->nf_next;
    // Once the list is empty the tail must return to the head, or the next append would hang
    // itself on the entry just popped and the list would look empty.
    if (!qk_aclflow_nf_head)
        qk_aclflow_nf_tail = &qk_aclflow_nf_head;
    fe->nf_next = nullptr;
    fe->on_nflist = 0;
    __atomic_store_n(&qk_aclflow_nf_count, qk_aclflow_nf_count - 1, __ATOMIC_RELAXED);
    return fe;
}

// Entry point for a logged packet. Apart from a missing context or an unusable key it returns 0,
// even when no flow could be created, because the limits and pool failures are counted in
// qk_aclfe_alloc.
uint32_t qk_aclflow_process(qk_packet_context *pc, uint32_t action, uint32_t dir, uint32_t type, uint32_t pkt_ltl)
{
    if (!pc) {
        ACLFLOW_LOG(QKDEBUG_LOG, "ACLFLOW_INV_ARGS %s: Invalid Args \n", __func__);
        return 22;
    }
    qk_aclflow_ctx_t key;
    if (qk_aclflow_get_ctx(pc, action, dir, type, pkt_ltl, &key) != 0) {
        ACLFLOW_LOG(QKDEBUG_DEBUG, "%s: Failed to get flowctx from packet\n", __func__);
        count(4);
        return 22;
    }
    // One context can stand for a batch of packets. A count of 0 means a single packet, so a batch
    // of 4 adds 4 and an unset count adds 1.
    uint64_t packets = pc->list_count ? pc->list_count : 1;
    count(19);
    uint64_t start = qk_platform_cycle_counter();
    uint16_t hash = 0;
    qk_aclflow_compute_hash(&key, &hash);
    // The low bits of the hash select the bucket: with 8,192 buckets, hash 0xABCD gives 0x0BCD,
    // which is bucket 3021.
    uint32_t idx = hash & QK_ACLFLOW_BUCKET_MASK;
    qk_aclflow_bucket_t *b = &qk_aclflow_buckets[idx];
    uint64_t lookup_end;
    // Hits take the read lock alone, so packets of different flows in a bucket do not wait for
    // each other; the entry lock covers the counts.
    qk_read_lock(&b->lock);
    if (qk_aclfe_t *fe = find(b, &key)) {
        lookup_end = qk_platform_cycle_counter();
        qk_spin_lock(&fe->lock);
        fe->total_packets += packets;
        fe->curr_packets += packets;
        stamp(fe);
        qk_spin_unlock(&fe->lock);
        qk_read_unlock(&b->lock);
    } else {
        // Must be read before the unlock, so that it describes the very chain that was searched.
        uint32_t generation = b->generation;
        qk_read_unlock(&b->lock);
        lookup_end = qk_platform_cycle_counter();
        ACLFLOW_LOG(QKDEBUG_DEBUG, "Flow not found. Create new flow and setup pkt stats\n");
        if (qk_aclflow_setup(&key, idx, packets, generation) == 0)
            count(action == QK_ACLFLOW_DENY ? 1 : 0);
    }
    uint64_t end = qk_platform_cycle_counter();
    // Cycle figures are recorded only if the counter moved forward, since the unsigned difference
    // would otherwise be huge. Slots 20 and 21 hold sum and maximum of the lookup, 22 and 23 those
    // of the whole pass.
    if (lookup_end > start) {
        count(20, lookup_end - start);
        raise_to(21, lookup_end - start);
        if (end > start) {
            count(22, end - start);
            raise_to(23, end - start);
        }
    }
    return 0;
}

uint32_t qk_aclflow_log_disabled(void)
{
    return __atomic_load_n(&aclflow_cfg.disabled, __ATOMIC_RELAXED) != 0;
}

// Builds heap, notification pool, bucket array and entry pool in that order, and a failing step
// releases the earlier ones in reverse. The operations are registered last, when all that their
// handlers touch is ready.
uint32_t qk_aclflow_init(void)
{
    ACLFLOW_LOG(QKDEBUG_DEBUG, "%s: Start \n", __func__);
    qk_aclflow_heap = qk_heap_create("aclflow", QK_ACLFLOW_HEAP_BYTES, QK_ACLFLOW_HEAP_BYTES);
    if (!qk_aclflow_heap) {
        ACLFLOW_LOG(QKDEBUG_LOG, "ACLFLOW_INTERNAL_ERR %s: qk_aclflow_heap not yet created \n", __func__);
        return 22;
    }
    if (qk_init_helper_ntfy_pool() != 0) {
        ACLFLOW_LOG(QKDEBUG_LOG, "ACLFLOW_INTERNAL_ERR %s: qk_init_helper_ntfy_pool failed \n", __func__);
        qk_heap_destroy(qk_aclflow_heap, 1);
        qk_aclflow_heap = nullptr;
        return 12;
    }
    uint32_t bytes = QK_ACLFLOW_BUCKETS * sizeof(qk_aclflow_bucket_t);
    qk_aclflow_buckets = static_cast<qk_aclflow_bucket_t *>(qk_heap_alloc_internal(qk_aclflow_heap, bytes, __func__, __LINE__));
    if (!qk_aclflow_buckets) {
        ACLFLOW_LOG(QKDEBUG_LOG, "ACLFLOW_NO_MEM %s: failed creating aclflow heap\n", __func__);
        qk_clean_helper_ntfy_pool();
        qk_heap_destroy(qk_aclflow_heap, 1);
        qk_aclflow_heap = nullptr;
        return 12;
    }
    qk_aclflow_pool = qk_mempool_create("aclflow", sizeof(qk_aclfe_t));
    if (!qk_aclflow_pool) {
        ACLFLOW_LOG(QKDEBUG_LOG, "ACLFLOW_INTERNAL_ERR %s: failed creating aclflow mempool\n", __func__);
        qk_heap_free(qk_aclflow_heap, qk_aclflow_buckets);
        qk_aclflow_buckets = nullptr;
        qk_clean_helper_ntfy_pool();
        qk_heap_destroy(qk_aclflow_heap, 1);
        qk_aclflow_heap = nullptr;
        return 12;
    }
    qk_mempool_set_max(qk_aclflow_pool, QK_ACLFLOW_POOL_MAX);
    qk_mempool_prealloc(qk_aclflow_pool, 1000);
    // Gives each bucket an empty chain, count 0 and generation 0. It has to precede the lock
    // initialisation, which it would otherwise wipe out.
    memset(qk_aclflow_buckets, 0, bytes);
    for (uint32_t i = 0; i < QK_ACLFLOW_BUCKETS; i++)
        qk_rwlock_init(&qk_aclflow_buckets[i].lock, 7);
    aclflow_cfg = {0, 5000, 5000};
    memset(&aclflow_dbgstats, 0, sizeof aclflow_dbgstats);
    qk_aclflow_allow_flows = qk_aclflow_deny_flows = 0;
    qk_spin_lock_init(&qk_aclflow_cnt_lock, 8);
    qk_aclflow_nf_head = nullptr;
    qk_aclflow_nf_tail = &qk_aclflow_nf_head;
    qk_aclflow_nf_count = 0;
    qk_spin_lock_init(&qk_aclflow_nf_lock, 8);
    if (crc_built != 1)
        crc_build();
    if (qk_aclflow_ops_init() != 0) {
        // All resources exist at this point, so the normal exit path can undo everything.
        qk_aclflow_exit();
        return 22;
    }
    return 0;
}

void qk_aclflow_exit(void)
{
    ACLFLOW_LOG(QKDEBUG_DEBUG, "%s: Releasing Mem\n", __func__);
    // First, so that the agent's operations are withdrawn before the buckets they walk are
    // released.
    qk_aclflow_ops_exit();
    if (qk_aclflow_buckets) {
        for (uint32_t i = 0; i < QK_ACLFLOW_BUCKETS; i++) {
            qk_aclflow_bucket_t *b = &qk_aclflow_buckets[i];
            qk_write_lock(&b->lock);
            // Moves the head along without mending prev links or generations, since the whole
            // chain is going away.
            while (qk_aclfe_t *fe = b->head) {
                b->head = fe->next;
                qk_aclfe_free(fe, fe->flow.action);
            }
            __atomic_store_n(&b->count, 0u, __ATOMIC_RELAXED);
            qk_write_unlock(&b->lock);
            qk_rwlock_destroy(&b->lock);
        }
        qk_heap_free(qk_aclflow_heap, qk_aclflow_buckets);
        qk_aclflow_buckets = nullptr;
    }
    // The list is reset, not walked: its entries also belonged to the buckets and were freed
    // above.
    qk_aclflow_nf_head = nullptr;
    qk_aclflow_nf_tail = &qk_aclflow_nf_head;
    qk_aclflow_nf_count = 0;
    if (qk_aclflow_pool)
        qk_mempool_destroy(qk_aclflow_pool);
    qk_aclflow_pool = nullptr;
    // Must stay after the loop over the buckets, because qk_aclfe_free takes this lock for each
    // entry.
    qk_spin_lock_destroy(&qk_aclflow_cnt_lock);
    qk_clean_helper_ntfy_pool();
    qk_spin_lock_destroy(&qk_aclflow_nf_lock);
    // Last, because the bucket array was allocated from this heap.
    if (qk_aclflow_heap)
        qk_heap_destroy(qk_aclflow_heap, 1);
    qk_aclflow_heap = nullptr;
}
