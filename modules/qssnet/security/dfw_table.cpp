// The firewall's flow tables: the bucket hash and key compare, state names,
// the port and total flow counts, the free and established-free lists, the
// return of deleted entries to the pool after their grace, and operation
// 1088 (a bucket's flow count).
#include <cstring>

#include <hsw/qk_dpa_indirect.h>

#include "porttable/qk_porttable.h"
#include "security/qk_dfw.h"

// Keeps the flow entries' lists and counts. A deleted entry waits on its port's free list until
// its grace has passed, then is either handed out again by qk_vovad_get_free_list_entry or
// returned to the pool by qk_vovad_dfw_free_flowentry_ltl. A port with many flows can instead take
// over an entry from the established-free list, which is still linked in its bucket. Each list has
// its own pair of link fields, so one entry can be in a bucket and on the established-free list
// together. The list functions take no lock; their callers must keep other writers of the table
// out.
uint8_t dfw_global_flag;
// Changed under dfwflow_global_lock, with atomic stores so that it can also be read without the
// lock.
int32_t total_dfw_entries;
uint32_t max_dfw_flows = QK_DFW_DEFAULT_MAX_FLOWS;
qk_heap_t *qk_dfwflow_heap;
qk_mempool_t *dfwflow_mempool;
uint32_t vovad_uptime;
qk_rwlock_t dfwflow_global_lock;
qk_rwlock_t dfw_heap_lock;
uint8_t dfw_global_config_init;

namespace {

// Indexed by state number, so the order must follow the state values; a name put in the middle
// would shift all those after it.
const char *const state_names[] = {"CLOSED",      "SYN-SENT", "SYN-RECEIVED",   "ESTABLISHED", "FIN-WAIT-1",
                                   "FIN-WAIT-2",  "LAST-ACK", "STATE_FTP_DATA", "STATE_END"};

// The free lists use slots of the same head array as the buckets, so a bucket index must be
// checked before use.
qk_dfw_list_head &free_head(qk_dfw_port_table *t)
{
    return t->head[QK_DFW_FREE_LIST];
}
qk_dfw_list_head &est_head(qk_dfw_port_table *t)
{
    return t->head[QK_DFW_EST_FREE_LIST];
}

// Stops at zero, since an unsigned count would otherwise wrap to its largest value.
void lower(uint32_t &count)
{
    if (count > 0)
        count--;
}

// Unlinks an entry from the free list.
void free_unlink(qk_dfw_port_table *t, qk_dfw_flow_entry *e)
{
    qk_dfw_list_head &h = free_head(t);
    *e->free_back = e->free_next;
    // free_back holds the address of the pointer that leads to this entry, so no walk is needed.
    // For the last entry the tail must move back: to null if that pointer is the list head, else
    // to the entry whose free_next it is, found by subtracting the field's offset.
    if (e->free_next)
        e->free_next->free_back = e->free_back;
    else
        h.tail = e->free_back == &h.first ? nullptr
                                          : reinterpret_cast<qk_dfw_flow_entry *>(
                                                reinterpret_cast<char *>(e->free_back) -
                                                offsetof(qk_dfw_flow_entry, free_next));
    e->free_next = nullptr;
    e->free_back = nullptr;
    lower(h.count);
}

}  // namespace

uint32_t qk_dfw_flow_hash(const qk_dfw_flow_key *key)
{
    return qk_dfw_flow_hash_inline(key);
}

// Splits the 16-byte key into two words for qk_dfwflow_compare. The key's unused bytes must be
// zero, as the hash and compare code expects.
void qk_dfw_key_halves(const qk_dfw_flow_key *key, uint64_t *first_half, uint64_t *second_half)
{
    memcpy(first_half, key, 8);
    memcpy(second_half, reinterpret_cast<const uint8_t *>(key) + 8, 8);
}

uint32_t qk_dfwflow_compare(const qk_dfw_flow_entry *entry, uint64_t first_half, uint64_t second_half)
{
    // The halves' words: the two addresses, then the port word and the
    // protocol byte (the three bytes after it are zero).
    return qk_dfw_key_matches(entry, (uint32_t)first_half, (uint32_t)(first_half >> 32), (uint32_t)second_half,
                              (uint8_t)(second_half >> 32));
}

const char *qk_dfw_state_name(uint32_t state)
{
    return state < QK_DFW_STATES ? state_names[state] : "STATE_ERROR";
}

const char *qk_dfw_feature_name(uint32_t state)
{
    switch (state) {
    case QK_DFW_DISABLED:
        return "DISABLED";
    case QK_DFW_ENABLED:
        return "ENABLED";
    case QK_DFW_LEARN_ONLY:
        return "LEARN_ONLY";
    default:
        return "Unknown";
    }
}

uint32_t qk_is_dfw_enabled(void)
{
    return __atomic_load_n(&dfw_global_flag, __ATOMIC_ACQUIRE);
}

void qk_dfw_incr_port_entries(qk_port_entry_t *entry)
{
    if (!entry)
        return;
    // The addition itself is not atomic, just the store: readers need no lock, but two writers at
    // once would lose a count.
    __atomic_store_n(&entry->dfw_flow_count, entry->dfw_flow_count + 1, __ATOMIC_RELAXED);
}

// Never goes below zero: taking 5 from 3 logs an error and stores 0.
void qk_dfw_decr_port_entries(qk_port_entry_t *entry, int32_t n)
{
    if (!entry || entry->dfw_flow_count <= 0)
        return;
    int32_t v = entry->dfw_flow_count - n;
    if (v < 0) {
        QK_DFW_LOG(QKDEBUG_ERROR, "%s Total Port Flow Entries went below Zero. Shouldnt Happen!!\n", __func__);
        v = 0;
    }
    __atomic_store_n(&entry->dfw_flow_count, v, __ATOMIC_RELAXED);
}

void qk_dfw_incr_total_entries(void)
{
    qk_write_lock(&dfwflow_global_lock);
    __atomic_store_n(&total_dfw_entries, total_dfw_entries + 1, __ATOMIC_RELAXED);
    qk_write_unlock(&dfwflow_global_lock);
}

// Tests the limit and takes the place under one lock, so two callers cannot both get the last one.
// A caller that then creates no flow must give the place back with qk_dfw_decr_total_entries.
uint32_t qk_dfw_reserve_total_entry(void)
{
    uint32_t r = QK_DFW_OK;
    qk_write_lock(&dfwflow_global_lock);
    // The sign is tested first, because a negative total cast to unsigned would look far above the
    // limit.
    if (total_dfw_entries >= 0 && (uint32_t)total_dfw_entries >= qk_dfw_max_flows())
        r = QK_DFW_GLOBAL_LIMIT;
    else
        __atomic_store_n(&total_dfw_entries, total_dfw_entries + 1, __ATOMIC_RELAXED);
    qk_write_unlock(&dfwflow_global_lock);
    return r;
}

void qk_dfw_decr_total_entries(int32_t n)
{
    qk_write_lock(&dfwflow_global_lock);
    if (total_dfw_entries > 0) {
        int32_t v = total_dfw_entries - n;
        if (v < 0) {
            QK_DFW_LOG(QKDEBUG_ERROR, "%s Total Flow Entries went below Zero. Shouldnt Happen!!\n", __func__);
            v = 0;
        }
        __atomic_store_n(&total_dfw_entries, v, __ATOMIC_RELAXED);
    }
    qk_write_unlock(&dfwflow_global_lock);
}

// Appends at the tail, so the list stays in order of deletion and a search from the front meets
// the oldest first. The entry must not be on the list already.
uint32_t qk_vovad_dfw_add_entry_to_freelist(qk_dfw_port_table *table, qk_dfw_flow_entry *entry)
{
    if (!table || !entry)
        return 0;
    qk_dfw_touch(entry);
    qk_dfw_list_head &h = free_head(table);
    entry->free_next = nullptr;
    if (h.tail) {
        h.tail->free_next = entry;
        entry->free_back = &h.tail->free_next;
    } else {
        h.first = entry;
        entry->free_back = &h.first;
    }
    h.tail = entry;
    h.count++;
    QK_DFW_LOG(QKDEBUG_DEBUG, "%s: Add to free list IPSA: %x, IPDA: %x SP: %d DP: %d\n", __func__,
               entry->key.local_ip, entry->key.remote_ip, entry->key.local_port, entry->key.remote_port);
    return 0;
}

// Adds at the front, so the newest candidate is taken over first. The entry stays in its bucket
// and must not already be on this list.
uint32_t qk_vovad_dfw_add_entry_to_est_freelist(qk_dfw_port_table *table, qk_dfw_flow_entry *entry)
{
    if (!table || !entry)
        return 0;
    qk_dfw_list_head &h = est_head(table);
    entry->est_next = h.first;
    entry->est_back = &h.first;
    if (h.first)
        h.first->est_back = &entry->est_next;
    h.first = entry;
    h.count++;
    QK_DFW_LOG(QKDEBUG_DEBUG, "%s: Add to free list IPSA: %x, IPDA: %x SP: %d DP: %d\n", __func__,
               entry->key.local_ip, entry->key.remote_ip, entry->key.local_port, entry->key.remote_port);
    return 0;
}

uint32_t qk_vovad_dfw_delete_entry_from_est_freelist(qk_dfw_port_table *table, qk_dfw_flow_entry *entry)
{
    // A null est_back means the entry is not on the list, so a repeated call changes nothing and
    // the count stays right.
    if (!table || !entry || !entry->est_back)
        return 0;
    *entry->est_back = entry->est_next;
    if (entry->est_next)
        entry->est_next->est_back = entry->est_back;
    entry->est_next = nullptr;
    entry->est_back = nullptr;
    lower(est_head(table).count);
    return 0;
}

// Takes the entry out for new readers but leaves its own next pointer alone, so a reader already
// standing on it can finish its walk. The bucket's count is not lowered here; the caller does
// that.
void qk_dfw_unlink_from_bucket(qk_dfw_port_table *table, qk_dfw_flow_entry *entry)
{
    (void)table;
    if (!entry->bucket_back)
        return;
    qk_dfw_flow_entry *next = entry->next;
    __atomic_store_n(entry->bucket_back, next, __ATOMIC_RELEASE);
    if (next)
        next->bucket_back = entry->bucket_back;
    entry->bucket_back = nullptr;
}

// Fills the entry's links before it becomes visible, and raises the bucket's count itself, unlike
// the unlink function.
void qk_dfw_link_to_bucket(qk_dfw_port_table *table, uint32_t bucket, qk_dfw_flow_entry *entry)
{
    qk_dfw_list_head &h = table->head[bucket];
    qk_dfw_flow_entry *first = h.first;
    __atomic_store_n(&entry->next, first, __ATOMIC_RELAXED);
    entry->bucket_back = &h.first;
    if (first)
        first->bucket_back = &entry->next;
    // Published whole: a reader that sees the entry sees its fields.
    __atomic_store_n(&h.first, entry, __ATOMIC_RELEASE);
    h.count++;
}

qk_dfw_flow_entry *qk_vovad_get_est_free_list_entry(qk_dfw_port_table *table, qk_port_entry_t *entry)
{
    // Live flows are not given up until the port holds at least QK_DFW_TAKEOVER_FLOWS.
    if (!table || !entry || entry->dfw_flow_count < QK_DFW_TAKEOVER_FLOWS)
        return nullptr;
    for (qk_dfw_flow_entry *e = est_head(table).first; e; e = e->est_next) {
        if (!(e->flags & QK_DFW_EST_FREE))
            continue;
        qk_vovad_dfw_delete_entry_from_est_freelist(table, e);
        // The bucket is worked out from the entry's key, so the key must not be overwritten before
        // this point.
        uint32_t bucket = qk_dfw_flow_hash(&e->key) & QK_DFW_BUCKET_MASK;
        qk_dfw_unlink_from_bucket(table, e);
        lower(table->head[bucket].count);
        return e;
    }
    return nullptr;
}

// Sets recycled to 1 for an entry taken over from a live flow. The port and total counts have not
// been lowered for it, so the caller must not count it as an additional flow.
qk_dfw_flow_entry *qk_vovad_get_free_list_entry(qk_dfw_port_table *table, qk_port_entry_t *entry, uint32_t *recycled)
{
    if (recycled)
        *recycled = 0;
    if (!table)
        return nullptr;
    qk_dfw_flow_entry *e = qk_vovad_get_est_free_list_entry(table, entry);
    if (e) {
        if (recycled)
            *recycled = 1;
        return e;
    }
    // The longest deleted first: the first entry past its grace.
    uint32_t now = qk_dfw_now();
    for (e = free_head(table).first; e; e = e->free_next) {
        // Unsigned subtraction stays right when the tick counter wraps: now 5 and last_seen
        // 0xFFFFFFFB give 10. The grace keeps an entry from being reused while a reader may still
        // be on it.
        if (now - qk_dfw_ld(e->last_seen) > QK_DFW_GRACE_TICKS) {
            free_unlink(table, e);
            return e;
        }
    }
    return nullptr;
}

// Clears what a former flow would pass on to the next one, such as the key of its FTP partner. The
// flow key, flags and list links are left for the caller.
uint32_t qk_dfw_cleanup_entry(qk_dfw_flow_entry *entry)
{
    if (!entry) {
        QK_DFW_LOG(QKDEBUG_DEBUG, "%s: entry is NULL\n", __func__);
        return 0;
    }
    qk_dfw_st(entry->fin_seq1, 0);
    qk_dfw_st(entry->fin_seq2, 0);
    qk_dfw_st(entry->est_age_count, 0);
    qk_dfw_flow_key zero = {};
    qk_dfw_key_st(&entry->ftp_aux_key, &zero);
    return 1;
}

// Returns 1 when there is nothing to work on and 0 after a pass, even if no entry was old enough
// to free.
uint32_t qk_vovad_dfw_free_flowentry_ltl(qk_port_entry_t *entry)
{
    if (!entry) {
        QK_DFW_LOG(QKDEBUG_DEBUG, "%s Port entry is NULL \n", __func__);
        return 1;
    }
    if (!entry->dfw_ready) {
        QK_DFW_LOG(QKDEBUG_DEBUG, "%s: DFW table on LTL %d not initilized yet\n", __func__, (int)entry->ltl);
        return 1;
    }
    if (!qk_dfw_vm_ltl(entry->ltl))
        return 1;
    qk_write_lock(&entry->dfw_lock);
    qk_dfw_port_table *t = entry->dfw_table;
    if (!t) {
        qk_write_unlock(&entry->dfw_lock);
        QK_DFW_LOG(QKDEBUG_DEBUG, "%s Port hash table is NULL \n", __func__);
        return 1;
    }
    uint32_t now = qk_dfw_now();
    // Entries past their grace go back to the pool; younger ones stay.
    for (qk_dfw_flow_entry *e = free_head(t).first, *next; e; e = next) {
        // Read before the entry can be freed, because both free_unlink and the pool make its link
        // unusable.
        next = e->free_next;
        if (now - qk_dfw_ld(e->last_seen) > QK_DFW_GRACE_TICKS) {
            free_unlink(t, e);
            qk_mempool_free(dfwflow_mempool, e);
        }
    }
    if (!free_head(t).first)
        free_head(t).tail = nullptr;
    qk_write_unlock(&entry->dfw_lock);
    return 0;
}

void qk_vovad_dfw_free_flowentry(void)
{
    uint32_t ltl = (uint32_t)-1;
    while (qk_get_next_valid_port(ltl, &ltl) == 0 && ltl < QK_PORT_TABLE_ENTRIES) {
        qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
        if (e)
            qk_vovad_dfw_free_flowentry_ltl(e);
    }
}

// Returns the characters used, terminator included, so the next field starts at src plus the
// result: "ab,c" with a comma and limit 4 gives "ab" and 3. Without a terminator within limit it
// returns 0, and dst then holds a partial copy with no closing zero.
uint32_t qk_memcpy_until_terminator(char *dst, const char *src, char terminator, uint32_t limit)
{
    for (uint32_t i = 0; i < limit; i++) {
        if (src[i] == terminator) {
            dst[i] = '\0';
            return i + 1;
        }
        if (i + 1 == limit)
            break;
        dst[i] = src[i];
    }
    return 0;
}

// The same two bytes of buf carry the bucket number in and the flow count out; on failure they are
// unchanged. A port without a table reports 0 flows and success.
uint32_t qk_vovad_get_dfw_flow_bucket(uint32_t ltl, void *buf)
{
    if (!buf) {
        QK_DFW_LOG(QKDEBUG_ERROR, "Invalid args\n");
        return QK_DPA_STATUS_FAIL;
    }
    qk_port_entry_t *e = qk_dfw_op_port(ltl);
    if (!e) {
        QK_DFW_LOG(QKDEBUG_ERROR, "%s No port entry found for LTL: %d\n", __func__, (int)ltl);
        return QK_DPA_STATUS_FAIL;
    }
    uint16_t bucket;
    memcpy(&bucket, buf, 2);
    QK_DFW_LOG(QKDEBUG_DEBUG, "Get no entries for ltl: %d, bucket: %d\n", (int)ltl, (int)bucket);
    // Keeps the index to real buckets, so the free lists' counts cannot be read through this
    // operation.
    if (bucket >= QK_DFW_BUCKETS)
        return QK_DPA_STATUS_FAIL;
    uint16_t count = 0;
    qk_read_lock(&e->dfw_lock);
    if (qk_dfw_port_table *t = qk_dfw_table(e))
        count = (uint16_t)t->head[bucket].count;
    qk_read_unlock(&e->dfw_lock);
    memcpy(buf, &count, 2);
    return QK_DPA_STATUS_OK;
}
