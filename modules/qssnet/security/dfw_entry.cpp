// Operations on one flow of a port's firewall table (add, delete, replace,
// update, refresh, get) and operation 1087, which adds, deletes and reads
// flows and lists a port's flows, its FTP pairs and its reuse lists.
#include <cstring>

#include <hsw/qk_dpa_indirect.h>

#include "security/qk_dfw.h"

namespace {

// A bucket stored in info is used as it stands, so a caller that changes info->key must clear
// bucket_known first, as ftp_refresh in the lookup does. The mask is applied in both cases and
// keeps the index within the hash buckets.
uint32_t bucket_of(qk_dfw_flow_info *info)
{
    if (info->bucket_known)
        return info->bucket & QK_DFW_BUCKET_MASK;
    return qk_dfw_flow_hash(&info->key) & QK_DFW_BUCKET_MASK;
}

// Equality rests on the first 12 bytes and proto; bytes of the key beyond these may differ without
// making two flows distinct.
bool key_equal(const qk_dfw_flow_key &a, const qk_dfw_flow_key &b)
{
    return memcmp(&a, &b, 12) == 0 && a.proto == b.proto;
}

// The port's table for a writer or a primitive: null (logged) without one.
qk_dfw_port_table *ready_table(qk_port_entry_t *entry, const char *fn)
{
    qk_dfw_port_table *t = qk_dfw_table(entry);
    if (!t)
        QK_DFW_LOG(QKDEBUG_DEBUG, "%s: DFW table on LTL %d not initilized yet\n", fn, (int)entry->ltl);
    return t;
}

// Stops at 0, since an unsigned count taken below it would wrap to 4294967295.
void lower(uint32_t &count)
{
    if (count > 0)
        count--;
}

// The lock-free walk of a chain to the matching live entry.
qk_dfw_flow_entry *find_lockfree(qk_dfw_port_table *t, uint32_t bucket, const qk_dfw_flow_key *key)
{
    // The wanted key is split into its two halves once, and each entry of the chain is compared
    // against the same pair.
    uint64_t a, b;
    qk_dfw_key_halves(key, &a, &b);
    for (qk_dfw_flow_entry *e = qk_dfw_first(&t->head[bucket]); e; e = qk_dfw_next(e)) {
        // A walker can still reach an entry that a delete has just marked, so the mark is tested
        // before the key.
        if (qk_dfw_flags(e) & QK_DFW_DELETED)
            continue;
        if (qk_dfwflow_compare(e, a, b))
            return e;
    }
    // Without the port lock a miss is not final, because an entry may be relinked under the walk.
    // lookup_full therefore repeats a failed get under the lock before it decides.
    return nullptr;
}

// Loads go through qk_dfw_ld because a refresh may touch the entry without the port lock while it
// is copied. hit_count and now are not set here and keep what the caller left in the record.
void fill_rec(qk_dfw_entry_rec *r, qk_dfw_flow_entry *e, uint32_t bucket)
{
    qk_dfw_key_ld(&e->key, &r->key);
    r->flags = qk_dfw_flags(e);
    r->fin_seq1 = qk_dfw_ld(e->fin_seq1);
    r->fin_seq2 = qk_dfw_ld(e->fin_seq2);
    r->est_age_count = qk_dfw_ld(e->est_age_count);
    r->bucket = bucket;
    r->last_seen = qk_dfw_ld(e->last_seen);
}

// Key of flow i of a test series whose first flow is k.
qk_dfw_flow_key series_key(const qk_dfw_flow_key &k, uint32_t i)
{
    qk_dfw_flow_key s = k;
    s.local_ip += i;
    s.remote_ip += i;
    // The casts let ports wrap at 16 bits: local port 65535 with i = 1 becomes 0.
    s.local_port = (uint16_t)(s.local_port + i);
    s.remote_port = (uint16_t)(s.remote_port + i);
    s.proto = 6;
    return s;
}

// A remote port of this value turns an add or delete into a series, and the local port then gives
// the number of flows. With local port 3, the flows have local ports 3, 4, 5 and remote ports
// 7777, 7778, 7779, and both addresses rise by 0, 1, 2.
constexpr uint16_t SERIES_PORT = 7777;
// Flow i of a series gets this plus i as fin_seq1, so the third flow carries 3346.
constexpr uint32_t SERIES_SEQ = 3344;
constexpr uint32_t SERIES_DELETE_MAX = 10000;

// Adds one half-open TCP flow or a series through the normal add, so limits and the duplicate test
// apply here too. Reaching the global limit still counts as success, while a duplicate, the port
// limit or a lack of memory ends the loop with a failure. Flows added before that stay in the
// table.
uint32_t op_add(qk_port_entry_t *pe, qk_dfw_entry_req *req)
{
    qk_dfw_flow_key k = req->rec[0].key;
    // The request's protocol is overridden with TCP and its zero bytes are cleared, so neither can
    // make the key differ from that of a TCP flow.
    k.proto = 6;
    memset(k.zero, 0, sizeof k.zero);
    QK_DFW_LOG(QKDEBUG_DEBUG, "Add DFW entry LTL: %d SIP: %x DIP: %x SP: %d DP: %d, Proto: %d\n", (int)pe->ltl,
               k.local_ip, k.remote_ip, k.local_port, k.remote_port, k.proto);
    uint32_t n = k.remote_port == SERIES_PORT ? k.local_port : 1;
    if (k.remote_port == SERIES_PORT)
        QK_DFW_LOG(QKDEBUG_DEBUG, "Add %d entries\n", (int)n);
    else
        QK_DFW_LOG(QKDEBUG_DEBUG,
                   "Add DFW entry LTL: %d SIP: %x DIP: %x SP: %d DP: %d, Proto: %d, SQ: %d FG: %x\n", (int)pe->ltl,
                   k.local_ip, k.remote_ip, k.local_port, k.remote_port, k.proto, (int)SERIES_SEQ,
                   (unsigned)STATE_SYN_RECV);
    for (uint32_t i = 0; i < n; i++) {
        qk_dfw_flow_info info = {};
        info.key = k.remote_port == SERIES_PORT ? series_key(k, i) : k;
        info.flags = STATE_SYN_RECV;
        info.fin_seq1 = SERIES_SEQ + i;
        uint32_t r = qk_vovad_dfw_add_entry(pe, &info);
        if (r == QK_DFW_OK) {
            QK_DFW_LOG(QKDEBUG_DEBUG, "Added new flow\n");
        } else if (r == QK_DFW_GLOBAL_LIMIT) {
            QK_DFW_LOG(QKDEBUG_DEBUG, "Reached Max flow\n");
        } else {
            QK_DFW_LOG(QKDEBUG_DEBUG, "Failed to add flow\n");
            return QK_DPA_STATUS_FAIL;
        }
    }
    return QK_DPA_STATUS_OK;
}

// A single delete reports failure when the flow is not found, whereas a series only logs such
// misses, carries on and returns OK.
uint32_t op_delete(qk_port_entry_t *pe, qk_dfw_entry_req *req)
{
    qk_dfw_flow_key k = req->rec[0].key;
    k.proto = 6;
    memset(k.zero, 0, sizeof k.zero);
    QK_DFW_LOG(QKDEBUG_DEBUG, "Delete DFW entry LTL: %d SIP: %x DIP: %x SP: %d DP: %d Proto: %d\n", (int)pe->ltl,
               k.local_ip, k.remote_ip, k.local_port, k.remote_port, k.proto);
    if (k.remote_port == SERIES_PORT) {
        // The local port is the count, capped here: 300 asks for 300 deletes, 20000 for 10000.
        uint32_t n = k.local_port < SERIES_DELETE_MAX ? k.local_port : SERIES_DELETE_MAX;
        QK_DFW_LOG(QKDEBUG_DEBUG, "Delete %d entries\n", (int)n);
        for (uint32_t i = 0; i < n; i++) {
            qk_dfw_flow_info info = {};
            info.key = series_key(k, i);
            if (qk_vovad_dfw_delete_entry(pe, &info) == QK_DFW_OK)
                QK_DFW_LOG(QKDEBUG_DEBUG, "Deleted flow\n");
            else
                QK_DFW_LOG(QKDEBUG_DEBUG, "Failed to delete flow\n");
        }
        return QK_DPA_STATUS_OK;
    }
    qk_dfw_flow_info info = {};
    info.key = k;
    if (qk_vovad_dfw_delete_entry(pe, &info) != QK_DFW_OK) {
        QK_DFW_LOG(QKDEBUG_DEBUG, "Failed to delete flow\n");
        return QK_DPA_STATUS_FAIL;
    }
    QK_DFW_LOG(QKDEBUG_DEBUG, "Deleted flow\n");
    return QK_DPA_STATUS_OK;
}

// Answers in place: rec[0] carries the wanted key in and the flow's values out. On failure the
// record is left as it came.
uint32_t op_get(qk_port_entry_t *pe, qk_dfw_entry_req *req)
{
    qk_dfw_flow_info info = {};
    info.key = req->rec[0].key;
    info.key.proto = 6;
    memset(info.key.zero, 0, sizeof info.key.zero);
    QK_DFW_LOG(QKDEBUG_INFO, "Get DFW entry LTL: %d SIP: %x DIP: %x SP: %d DP: %d Proto: %d\n", (int)pe->ltl,
               info.key.local_ip, info.key.remote_ip, info.key.local_port, info.key.remote_port, info.key.proto);
    // The get itself takes no lock, but last_seen and hit_count are read through info.entry after
    // it returns. Holding the port lock for reading keeps deletes and replaces, which need it for
    // writing, from turning the entry into another flow in between.
    qk_read_lock(&pe->dfw_lock);
    if (qk_vovad_dfw_get_entry(pe, &info) != QK_DFW_OK) {
        qk_read_unlock(&pe->dfw_lock);
        QK_DFW_LOG(QKDEBUG_DEBUG, "Failed to get DFW entry\n");
        return QK_DPA_STATUS_FAIL;
    }
    uint32_t seen = qk_dfw_ld(info.entry->last_seen), hits = qk_dfw_ld(info.entry->hit_count);
    qk_read_unlock(&pe->dfw_lock);
    QK_DFW_LOG(QKDEBUG_DEBUG, "Got DFW entry\n");
    qk_dfw_entry_rec &r = req->rec[0];
    r.key = info.key;
    r.flags = info.flags;
    r.fin_seq1 = info.fin_seq1;
    r.fin_seq2 = info.fin_seq2;
    r.est_age_count = info.est_age_count;
    r.last_seen = seen;
    r.hit_count = hits;
    QK_DFW_LOG(QKDEBUG_DEBUG, "DFW entry TS: %d, HC: %d, SQ: %d, SQS: %d, FG: %x\n", (int)r.last_seen,
               (int)r.hit_count, (int)r.fin_seq1, (int)r.fin_seq2, r.flags);
    return QK_DPA_STATUS_OK;
}

// The listings; the caller holds the port lock for reading.
struct lister {
    qk_dfw_entry_req *req;
    // Upper bound on n, the number of records written so far, and so also on the index into
    // req->rec.
    uint32_t limit;
    uint32_t n = 0;
    // True until the flow that carries the resume key has been passed.
    bool resuming;
    bool stopped = false;

    // Whether e starts the output: with a resume key, only after the flow
    // that carries it.
    bool skip(qk_dfw_flow_entry *e)
    {
        if (!resuming)
            return false;
        qk_dfw_flow_key k;
        qk_dfw_key_ld(&e->key, &k);
        // The flow that matches ends the skipping but is itself still skipped, since the previous
        // answer held it. With flows A, B, C and resume key B, output starts at C.
        if (key_equal(k, req->resume_key))
            resuming = false;
        return true;
    }
    // Records e as the last flow delivered. The caller sends the request back with this key and
    // resume set to get the flows behind it.
    void stop_at(qk_dfw_flow_entry *e)
    {
        qk_dfw_key_ld(&e->key, &req->resume_key);
        req->resume = 1;
        stopped = true;
    }
};

// Whether the resume key names a flow of the list, so that the listing
// starts behind it (else at the head).
template <typename Next>
bool resume_found(qk_dfw_flow_entry *first, const qk_dfw_flow_key &rk, Next next)
{
    for (qk_dfw_flow_entry *e = first; e; e = next(e)) {
        qk_dfw_flow_key k;
        qk_dfw_key_ld(&e->key, &k);
        if (key_equal(k, rk))
            return true;
    }
    return false;
}

// Walks the buckets in index order and writes one record for each flow, or with ftp two for each
// live control flow: the control flow and then its data flow.
void list_buckets(qk_dfw_port_table *t, qk_port_entry_t *pe, lister &L, bool ftp)
{
    uint32_t start = 0;
    if (L.resuming) {
        // Buckets below the resume key's own were finished by earlier requests, so the walk can
        // start at that one.
        start = qk_dfw_flow_hash(&L.req->resume_key) & QK_DFW_BUCKET_MASK;
        // If the flow has gone since the last request, its bucket is listed again from the head.
        // Flows may then be repeated, but without this reset skip() would pass over everything to
        // the end of the table.
        if (!resume_found(qk_dfw_first(&t->head[start]), L.req->resume_key,
                          [](qk_dfw_flow_entry *e) { return qk_dfw_next(e); }))
            L.resuming = false;
    }
    // Read once, so that the ages a reader derives from now and last_seen share one reference.
    uint32_t now = qk_dfw_now();
    for (uint32_t b = start; b < QK_DFW_BUCKETS && !L.stopped; b++) {
        for (qk_dfw_flow_entry *e = qk_dfw_first(&t->head[b]); e; e = qk_dfw_next(e)) {
            // Comes before the FTP filter, so that the resume flow is recognized even if it has
            // stopped being a live control flow.
            if (L.skip(e))
                continue;
            uint16_t f = qk_dfw_flags(e);
            if (ftp && (!(f & QK_DFW_FTP_CTRL) || (f & QK_DFW_DELETED)))
                continue;
            if (L.n + (ftp ? 2 : 1) > L.limit) {
                L.stopped = true;
                break;
            }
            qk_dfw_entry_rec *r = &L.req->rec[L.n++];
            fill_rec(r, e, b);
            if (!ftp) {
                r->now = now;
            } else {
                qk_dfw_entry_rec *d = &L.req->rec[L.n++];
                // A control flow without a live data flow still takes two records, the second all
                // zero, so that the pairs stay aligned.
                memset(d, 0, sizeof *d);
                qk_dfw_flow_info info = {};
                qk_dfw_key_ld(&e->ftp_aux_key, &info.key);
                // Can be called here because the get takes no lock and op_list already holds the
                // port lock for reading.
                if (qk_vovad_dfw_get_entry(pe, &info) == QK_DFW_OK) {
                    d->key = info.key;
                    d->flags = info.flags;
                    d->fin_seq1 = info.fin_seq1;
                    d->fin_seq2 = info.fin_seq2;
                    d->est_age_count = info.est_age_count;
                    d->bucket = b;
                }
            }
            // An FTP listing stops when fewer than two records are left. With a limit of 5, n is 4
            // after two pairs, 4 + 1 reaches the limit, and the fifth record stays unused.
            if (L.n + (ftp ? 1 : 0) >= L.limit) {
                L.stop_at(e);
                break;
            }
        }
    }
}

// The reuse lists have their heads in the same array as the buckets, so the list number serves as
// the index and is also what each record reports as its bucket.
void list_reuse(qk_dfw_port_table *t, lister &L, uint32_t list)
{
    bool est = list == QK_DFW_EST_FREE_LIST;
    // Each list has its own link field, because a flow on the established list remains in its
    // bucket's chain as well.
    auto next = [est](qk_dfw_flow_entry *e) { return est ? e->est_next : e->free_next; };
    qk_dfw_flow_entry *first = t->head[list].first;
    if (L.resuming && !resume_found(first, L.req->resume_key, next))
        L.resuming = false;
    for (qk_dfw_flow_entry *e = first; e; e = next(e)) {
        if (L.skip(e))
            continue;
        fill_rec(&L.req->rec[L.n++], e, list);
        if (L.n >= L.limit) {
            L.stop_at(e);
            break;
        }
    }
}

// Shared by actions 3 (all flows), 4 (FTP pairs) and 5 (one reuse list). A full answer leaves
// resume set, so the caller repeats the request until it comes back as 0; the last round may
// return no records.
uint32_t op_list(qk_port_entry_t *pe, qk_dfw_entry_req *req)
{
    if (req->requested == 0) {
        QK_DFW_LOG(QKDEBUG_DEBUG, "%s: Req count is 0 \n", __func__);
        req->returned = 0;
        return QK_DPA_STATUS_OK;
    }
    // The list number becomes an index into the table's heads, so anything but the two reuse lists
    // is refused.
    if (req->action == 5 && req->list != QK_DFW_EST_FREE_LIST && req->list != QK_DFW_FREE_LIST)
        return QK_DPA_STATUS_FAIL;
    lister L{req, req->requested > QK_DFW_LIST_MAX ? QK_DFW_LIST_MAX : req->requested, 0, req->resume != 0};
    // Cleared only after L has taken its value; stop_at sets it again when the listing fills up.
    req->resume = 0;
    memset(req->rec, 0, sizeof req->rec);
    // Readers of the listings take the port lock for reading: a teardown
    // cannot free the table under them, and the reuse lists stay whole.
    qk_read_lock(&pe->dfw_lock);
    // The table is fetched again under the lock, since it may have gone after the caller's test.
    // The answer is then OK with no records.
    qk_dfw_port_table *t = qk_dfw_table(pe);
    if (t) {
        if (req->action == 5)
            list_reuse(t, L, req->list);
        else
            list_buckets(t, pe, L, req->action == 4);
    }
    qk_read_unlock(&pe->dfw_lock);
    req->returned = (uint8_t)L.n;
    QK_DFW_LOG(QKDEBUG_DEBUG, "%s: dfwflow detail total cnt %d, upd_rem: %d\n", __func__, (int)L.n, (int)req->resume);
    return QK_DPA_STATUS_OK;
}

}  // namespace

// The same walk as the lock-free one. With the port lock held, the entry found stays that flow
// until the lock is released, and null means the flow is not in the table.
qk_dfw_flow_entry *qk_dfw_find_locked(qk_dfw_port_table *table, uint32_t bucket, const qk_dfw_flow_key *key)
{
    return find_lockfree(table, bucket, key);
}

// Takes the port lock itself, so the caller must not hold it. QK_DFW_ERR also stands for a key
// already present, which lookup_full reads as a flow added meanwhile by another frame;
// QK_DFW_PORT_LIMIT makes it try a replace.
uint32_t qk_vovad_dfw_add_entry(qk_port_entry_t *entry, qk_dfw_flow_info *info)
{
    if (!entry || !info) {
        QK_DFW_LOG(QKDEBUG_DEBUG, "%s Invalid arguments \n", __func__);
        return QK_DFW_ERR;
    }
    uint32_t bucket = bucket_of(info);
    qk_write_lock(&entry->dfw_lock);
    qk_dfw_port_table *t = ready_table(entry, __func__);
    if (!t) {
        qk_write_unlock(&entry->dfw_lock);
        return QK_DFW_ERR;
    }
    // Search and linking happen under one hold of the write lock, so two adds of the same key
    // cannot both succeed.
    if (qk_dfw_find_locked(t, bucket, &info->key)) {
        qk_write_unlock(&entry->dfw_lock);
        return QK_DFW_ERR;
    }
    // The global limit is tested and a flow of it reserved at once, under
    // the count's lock, so that concurrent adds never pass the maximum.
    if (qk_dfw_reserve_total_entry() != QK_DFW_OK) {
        QK_DFW_LOG(QK_DFW_TRACE, "Reached Max Global Flow limit (%d). Total Flows on LTL: %d is %d\n",
                   (int)total_dfw_entries, (int)entry->ltl, (int)entry->dfw_flow_count);
        qk_write_unlock(&entry->dfw_lock);
        return QK_DFW_GLOBAL_LIMIT;
    }
    if (entry->dfw_flow_count >= QK_DFW_PORT_MAX_FLOWS) {
        QK_DFW_LOG(QK_DFW_TRACE, "Reached Max Flow limit per Port (%d). Total Flows on LTL: %d is %d\n",
                   (int)QK_DFW_PORT_MAX_FLOWS, (int)entry->ltl, (int)entry->dfw_flow_count);
        qk_write_unlock(&entry->dfw_lock);
        // From the reservation on, each failing path has to give the reserved flow back, or the
        // global count would creep up to its maximum.
        qk_dfw_decr_total_entries(1);
        return QK_DFW_PORT_LIMIT;
    }
    uint32_t recycled = 0;
    // recycled is set when the entry was taken from a flow that is still counted, rather than from
    // one already deleted.
    qk_dfw_flow_entry *e = qk_vovad_get_free_list_entry(t, entry, &recycled);
    if (e) {
        QK_DFW_LOG(QKDEBUG_DEBUG, "%s Got free entry from the free pool\n", __func__);
    } else {
        e = static_cast<qk_dfw_flow_entry *>(qk_mempool_alloc(dfwflow_mempool));
        if (!e) {
            QK_DFW_LOG(QKDEBUG_DEBUG, "%s: DFW mempool Alloc fail %p\n", __func__, (void *)dfwflow_mempool);
            qk_write_unlock(&entry->dfw_lock);
            qk_dfw_decr_total_entries(1);
            return QK_DFW_NO_ENTRY;
        }
        QK_DFW_LOG(QKDEBUG_DEBUG, "%s Allocated a new entry\n", __func__);
        // Pool memory may hold old contents. Zeroing also gives both cookies their starting value.
        memset(e, 0, sizeof *e);
    }
    // An entry from a reuse list may still be read by a lock-free walker:
    // the cookies tell it the entry is changing.
    qk_dfw_write_begin(e);
    e->free_next = e->est_next = nullptr;
    e->free_back = e->est_back = nullptr;
    qk_dfw_key_st(&e->key, &info->key);
    qk_dfw_key_st(&e->ftp_aux_key, &info->ftp_aux_key);
    qk_dfw_st(e->hit_count, 0);
    qk_dfw_st(e->fin_seq1, info->fin_seq1);
    qk_dfw_st(e->fin_seq2, info->fin_seq2);
    qk_dfw_st(e->est_age_count, info->est_age_count);
    qk_dfw_touch(e);
    // The deleted mark is stripped, because with it every lookup would pass over the new flow.
    qk_dfw_set_flags(e, (uint16_t)(info->flags & ~QK_DFW_DELETED));
    // Cookies equal again, 1 and 1 for a fresh entry.
    __atomic_store_n(&e->exit_cookie, __atomic_load_n(&e->entry_cookie, __ATOMIC_RELAXED), __ATOMIC_RELEASE);
    // Linked last, so that a walker coming through the bucket finds the fields complete.
    qk_dfw_link_to_bucket(t, bucket, e);
    // A taken-over flow leaves both counts as they were. With 100 flows in total, the reservation
    // makes 101 and the decrement below restores 100.
    if (!recycled)
        qk_dfw_incr_port_entries(entry);
    qk_write_unlock(&entry->dfw_lock);
    if (recycled)
        qk_dfw_decr_total_entries(1);  // the taken-over flow is still counted
    return QK_DFW_OK;
}

// Takes the port lock itself. The entry goes to the port's free list and not back to the pool,
// because a lock-free walker may still be standing on it.
uint32_t qk_vovad_dfw_delete_entry(qk_port_entry_t *entry, qk_dfw_flow_info *info)
{
    if (!entry || !info) {
        QK_DFW_LOG(QKDEBUG_ERROR, "%s Invalid arguments \n", __func__);
        return QK_DFW_ERR;
    }
    uint32_t bucket = bucket_of(info);
    qk_write_lock(&entry->dfw_lock);
    qk_dfw_port_table *t = ready_table(entry, __func__);
    if (!t) {
        qk_write_unlock(&entry->dfw_lock);
        return QK_DFW_ERR;
    }
    qk_dfw_flow_entry *e = qk_dfw_find_locked(t, bucket, &info->key);
    if (!e) {
        qk_write_unlock(&entry->dfw_lock);
        return QK_DFW_NOT_FOUND;
    }
    // Opens the change before anything else, so that a get copying the entry sees its cookies
    // differ and discards the copy.
    qk_dfw_write_begin(e);
    qk_dfw_unlink_from_bucket(t, e);
    // Has to be tested before the flags are overwritten below, or the entry would stay on the
    // established list while also joining the free list.
    if (e->flags & QK_DFW_EST_FREE) {
        QK_DFW_LOG(QKDEBUG_DEBUG, "%s: Deleting the ESTABLISHED_FREE entry from est_freelist\n", __func__);
        qk_vovad_dfw_delete_entry_from_est_freelist(t, e);
    }
    lower(t->head[bucket].count);
    qk_dfw_set_flags(e, QK_DFW_DELETED);
    qk_vovad_dfw_add_entry_to_freelist(t, e);
    qk_dfw_cleanup_entry(e);
    __atomic_store_n(&e->entry_cookie, 0u, __ATOMIC_RELAXED);
    __atomic_store_n(&e->exit_cookie, 0u, __ATOMIC_RELEASE);
    qk_dfw_decr_port_entries(entry, 1);
    qk_write_unlock(&entry->dfw_lock);
    qk_dfw_decr_total_entries(1);
    return QK_DFW_OK;
}

// Takes over the oldest half-open flow in the bucket of the new key. The entry is rewritten in its
// place, so no relinking is needed and the port and global counts do not change. Without a
// half-open flow in that bucket it returns QK_DFW_NOT_FOUND, even if other buckets have some.
uint32_t qk_vovad_dfw_replace_entry(qk_port_entry_t *entry, qk_dfw_flow_info *info)
{
    if (!entry || !info) {
        QK_DFW_LOG(QKDEBUG_DEBUG, "%s Invalid arguments \n", __func__);
        return QK_DFW_ERR;
    }
    uint32_t bucket = bucket_of(info);
    qk_write_lock(&entry->dfw_lock);
    qk_dfw_port_table *t = ready_table(entry, __func__);
    if (!t) {
        qk_write_unlock(&entry->dfw_lock);
        return QK_DFW_ERR;
    }
    qk_dfw_flow_entry *oldest = nullptr;
    uint32_t now = qk_dfw_now();
    for (qk_dfw_flow_entry *e = t->head[bucket].first; e; e = e->next) {
        // Other states are passed over, so an established connection is not given up for a new
        // one.
        if ((e->flags & QK_DFW_LIVE_MASK) != STATE_SYN_RECV)
            continue;
        // Oldest by age, so that the tick counter's wrap does not matter.
        if (!oldest || now - e->last_seen > now - oldest->last_seen)
            oldest = e;
    }
    if (!oldest) {
        QK_DFW_LOG(QKDEBUG_DEBUG, "%s: No entries in SYN state\n", __func__);
        qk_write_unlock(&entry->dfw_lock);
        return QK_DFW_NOT_FOUND;
    }
    qk_dfw_write_begin(oldest);
    qk_dfw_key_st(&oldest->key, &info->key);
    qk_dfw_set_flags(oldest, (uint16_t)(info->flags & ~QK_DFW_DELETED));
    qk_dfw_st(oldest->fin_seq1, info->fin_seq1);
    qk_dfw_st(oldest->fin_seq2, info->fin_seq2);
    qk_dfw_st(oldest->est_age_count, info->est_age_count);
    qk_dfw_write_end(oldest);
    qk_dfw_touch(oldest);
    qk_dfw_count(entry, QK_DFW_CTR_REPLACED);
    qk_write_unlock(&entry->dfw_lock);
    return QK_DFW_OK;
}

// Takes no lock: the caller holds the port lock for writing from its own get up to this call, as
// update_flow and ftp_data_add do. The stored values are all overwritten from info, so a field
// left at zero there erases the flow's old value.
uint32_t qk_vovad_dfw_update_entry(qk_port_entry_t *entry, qk_dfw_flow_info *info)
{
    if (!entry || !info) {
        QK_DFW_LOG(QKDEBUG_DEBUG, "%s Invalid arguments \n", __func__);
        return QK_DFW_ERR;
    }
    qk_dfw_port_table *t = ready_table(entry, __func__);
    if (!t)
        return QK_DFW_ERR;
    qk_dfw_flow_entry *e = qk_dfw_find_locked(t, bucket_of(info), &info->key);
    if (!e)
        return QK_DFW_ERR;
    qk_dfw_write_begin(e);
    // Compares old flags with new, so it must run before the new ones are stored. A flow that
    // loses the mark has to leave the list, or its entry could be handed to another flow while in
    // use.
    if ((e->flags & QK_DFW_EST_FREE) && !(info->flags & QK_DFW_EST_FREE)) {
        QK_DFW_LOG(QKDEBUG_DEBUG, "%s: Removing the entry from the est_free_list\n", __func__);
        qk_vovad_dfw_delete_entry_from_est_freelist(t, e);
    }
    qk_dfw_set_flags(e, (uint16_t)(info->flags & ~QK_DFW_DELETED));
    qk_dfw_st(e->fin_seq1, info->fin_seq1);
    qk_dfw_st(e->fin_seq2, info->fin_seq2);
    qk_dfw_st(e->est_age_count, info->est_age_count);
    qk_dfw_key_st(&e->ftp_aux_key, &info->ftp_aux_key);
    qk_dfw_touch(e);
    qk_dfw_write_end(e);
    return QK_DFW_OK;
}

// Only renews the time the flow was last seen, which needs neither the port lock nor the cookies.
uint32_t qk_vovad_dfw_refresh_entry(qk_port_entry_t *entry, qk_dfw_flow_info *info)
{
    if (!entry || !info) {
        QK_DFW_LOG(QKDEBUG_DEBUG, "%s Invalid arguments \n", __func__);
        return QK_DFW_ERR;
    }
    // An entry left by an earlier get saves the hash and the walk. A caller that switches to
    // another key must clear it, or the old flow is refreshed instead.
    if (info->entry) {
        qk_dfw_touch(info->entry);
        return QK_DFW_OK;
    }
    qk_dfw_port_table *t = ready_table(entry, __func__);
    if (!t)
        return QK_DFW_ERR;
    qk_dfw_flow_entry *e = find_lockfree(t, bucket_of(info), &info->key);
    if (!e)
        return QK_DFW_ERR;
    qk_dfw_touch(e);
    return QK_DFW_OK;
}

// Copies a flow without a lock and accepts the copy only if no writer was at work meanwhile. On
// failure info is unchanged, so lookup_full continues with the zeroed values it started from.
// QK_DFW_ERR covers both a missing flow and a disturbed read.
uint32_t qk_vovad_dfw_get_entry(qk_port_entry_t *entry, qk_dfw_flow_info *info)
{
    if (!entry || !info) {
        QK_DFW_LOG(QKDEBUG_ERROR, "%s Invalid arguments \n", __func__);
        return QK_DFW_ERR;
    }
    qk_dfw_port_table *t = ready_table(entry, __func__);
    if (!t)
        return QK_DFW_ERR;
    uint32_t bucket = bucket_of(info);
    QK_DFW_LOG(QKDEBUG_DEBUG, "%s: hash = %d\n", __func__, (int)bucket);
    qk_dfw_flow_entry *e = find_lockfree(t, bucket, &info->key);
    if (!e)
        return QK_DFW_ERR;
    // Read before the fields, and with acquire, so that the field loads cannot move ahead of it.
    uint32_t in = __atomic_load_n(&e->entry_cookie, __ATOMIC_ACQUIRE);
    uint16_t flags = qk_dfw_flags(e);
    uint32_t s1 = qk_dfw_ld(e->fin_seq1), s2 = qk_dfw_ld(e->fin_seq2), age = qk_dfw_ld(e->est_age_count);
    qk_dfw_flow_key aux, key;
    qk_dfw_key_ld(&e->ftp_aux_key, &aux);
    qk_dfw_key_ld(&e->key, &key);
    // Keeps the field loads ahead of the second look at the cookies; otherwise a change made
    // during the copy could go unnoticed.
    __atomic_thread_fence(__ATOMIC_ACQUIRE);
    uint32_t out = __atomic_load_n(&e->exit_cookie, __ATOMIC_RELAXED);
    uint32_t again = __atomic_load_n(&e->entry_cookie, __ATOMIC_RELAXED);
    // Differing cookies mean a writer was under way or came in between. The key is compared once
    // more because the entry may have been reused for another flow after the walk matched it.
    if (in != out || in != again || (flags & QK_DFW_DELETED) || !key_equal(key, info->key)) {
        QK_DFW_LOG(QKDEBUG_DEBUG, "%s Entry & Exit Cookie Mis-match\n", __func__);
        return QK_DFW_ERR;
    }
    info->flags = flags;
    info->fin_seq1 = s1;
    info->fin_seq2 = s2;
    info->est_age_count = age;
    info->ftp_aux_key = aux;
    // Together with entry, this lets a following refresh or delete with the same info skip the
    // hash.
    info->bucket = bucket;
    info->bucket_known = 1;
    info->entry = e;
    return QK_DFW_OK;
}

// Entry point of the operation: key is the port's LTL and buf holds the request, which is also
// where the answer is written.
uint32_t qk_vovad_get_dfw_entry(uint32_t key, void *buf)
{
    if (!buf) {
        QK_DFW_LOG(QKDEBUG_ERROR, "Invalid args\n");
        return QK_DPA_STATUS_FAIL;
    }
    qk_port_entry_t *pe = qk_dfw_op_port(key);
    if (!pe) {
        QK_DFW_LOG(QKDEBUG_ERROR, "%s No port entry found for LTL: %d\n", __func__, (int)key);
        return QK_DPA_STATUS_FAIL;
    }
    // An early test made without the lock; the operations fetch the table again for themselves and
    // handle its absence.
    if (!qk_dfw_table(pe)) {
        QK_DFW_LOG(QKDEBUG_DEBUG, "%s: DFW table on LTL %d not initilized yet\n", __func__, (int)key);
        return QK_DPA_STATUS_FAIL;
    }
    qk_dfw_entry_req *req = static_cast<qk_dfw_entry_req *>(buf);
    switch (req->action) {
    case 0:
        return op_add(pe, req);
    case 1:
        return op_delete(pe, req);
    case 2:
        return op_get(pe, req);
    case 3:
    case 4:
    case 5:
        return op_list(pe, req);
    default:
        QK_DFW_LOG(QKDEBUG_DEBUG, "Invalid action\n");
        return QK_DPA_STATUS_FAIL;
    }
}
