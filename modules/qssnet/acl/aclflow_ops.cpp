// The ACL-logging agent's operations on the flow table: the counts, the
// drain of new flows, the active probe (reports and clears the packets of
// each flow, ages idle ones), the filtered listing, the flush, the debug
// counters with the helper notification of their clear, and the logging
// settings.
#include <cstring>
#include <iterator>

#include "acl/qk_aclflow.h"
#include "agent/qk_dpa_ops.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

namespace {

// Serves the logging agent's requests against the shared flow table and registers the handlers
// under their operation numbers. A flow first leaves through the new-flow drain; after that the
// active probe reports its packets and removes it once a probe finds none, while the detail
// listing reads without changing anything. Listing and probe walk the buckets in index order and
// return a cookie holding the last flow reported, from which the next request resumes. Locks nest
// from bucket to new-flow list to entry, and handlers must keep that order because the packet path
// uses the same locks.
uint8_t acllog_config[QK_ACLLOG_CONFIG_SIZE];
uint8_t acllog_dbgstats[QK_ACLLOG_DBGSTATS_SIZE];

// Relaxed ordering is enough, since the counters are plain statistics and no other data is
// published through them.
inline void count(uint32_t i, uint64_t n = 1)
{
    __atomic_fetch_add(&aclflow_dbgstats.c[i], n, __ATOMIC_RELAXED);
}

// Caps a requested count at what one reply may carry, so a larger request is answered in several
// rounds through the cookie or the remaining count.
uint32_t limit_of(uint32_t n)
{
    return n < QK_ACLFLOW_RESP_MAX ? n : QK_ACLFLOW_RESP_MAX;
}

// The packet figure is passed in because the callers report different ones: the current count, the
// count just cleared, or the share from before the drain.
void fill(qk_aclflow_data_t *d, const qk_aclfe_t *fe, uint64_t packets)
{
    d->flow = fe->flow;
    d->packets = packets;
    d->sec = fe->last_sec;
    d->msec = fe->last_msec;
    d->if_index = fe->if_index;
}

// The start bucket of a walk: the cookie's flow's bucket, else 0.
uint32_t start_bucket(const qk_aclflow_cookie_t &c, uint16_t *hash)
{
    *hash = 0;
    // Any value other than 1 starts the walk at bucket 0, as does a cookie whose flow type cannot
    // be hashed.
    if (c.valid != 1)
        return 0;
    qk_aclflow_ctx_t k = c.flow;
    if (qk_aclflow_compute_hash(&k, hash) != 0)
        return 0;
    return *hash & QK_ACLFLOW_BUCKET_MASK;
}

// The first entry of a bucket to walk: after the cookie's flow in the start
// bucket when it is found there (*found), else the head.
qk_aclfe_t *first_entry(qk_aclflow_bucket_t *b, const qk_aclflow_cookie_t *c, bool *found)
{
    *found = false;
    if (c) {
        qk_aclflow_ctx_t k = c->flow;
        for (qk_aclfe_t *fe = b->head; fe; fe = fe->next)
            if (qk_aclflow_compare(&fe->flow, &k)) {
                *found = true;
                // Null when the cookie's flow was the last in its chain; the walk then moves on to
                // the next bucket. New flows are inserted at the head, so those added since the
                // previous reply are passed over in this round.
                return fe->next;
            }
    }
    // If the cookie's flow has gone in the meantime, the bucket is walked from its head, so some
    // flows may be reported again but none of its entries is skipped.
    return b->head;
}

// Needs the bucket's write lock. prev points at whichever pointer leads to this entry, the head or
// a neighbour's next, so the first entry needs no special case. The generation change tells a
// packet that missed under the read lock that its lookup is out of date.
void unlink(qk_aclflow_bucket_t *b, qk_aclfe_t *fe)
{
    *fe->prev = fe->next;
    if (fe->next)
        fe->next->prev = fe->prev;
    fe->in_table = 0;
    __atomic_store_n(&b->count, b->count - 1, __ATOMIC_RELAXED);
    b->generation++;
}

uint32_t qk_get_aclflow_stats(uint32_t, void *buf)
{
    ACLFLOW_LOG(QKDEBUG_DEBUG,
                "%s: size of qk_aclflow_data_t %lu qk_aclflow_cookie_t %lu qk_aclflow_updmsg_t %lu qk_aclflow_stats_t "
                "%lu qk_aclflow_resp_new_t %lu \n",
                __func__, (unsigned long)sizeof(qk_aclflow_data_t), (unsigned long)sizeof(qk_aclflow_cookie_t),
                (unsigned long)sizeof(qk_aclflow_updmsg_t), (unsigned long)sizeof(qk_aclflow_stats_t),
                (unsigned long)sizeof(qk_aclflow_resp_new_t));
    if (!buf) {
        ACLFLOW_LOG(QKDEBUG_DEBUG, "%s: Invalid Arg \n", __func__);
        return 2;
    }
    // Each counter is read on its own without a lock, so the three figures need not belong to the
    // same instant.
    qk_aclflow_stats_t s;
    s.allow_flows = __atomic_load_n(&qk_aclflow_allow_flows, __ATOMIC_RELAXED);
    s.deny_flows = __atomic_load_n(&qk_aclflow_deny_flows, __ATOMIC_RELAXED);
    s.new_flows = __atomic_load_n(&qk_aclflow_nf_count, __ATOMIC_RELAXED);
    memcpy(buf, &s, sizeof s);
    return 0;
}

// Works in two passes: entries are first unlinked bucket by bucket and chained through tmp_next,
// then released with no bucket lock held.
uint32_t qk_flush_aclflows(uint32_t)
{
    qk_aclfe_t *gone = nullptr;
    for (uint32_t i = 0; i < QK_ACLFLOW_BUCKETS; i++) {
        qk_aclflow_bucket_t *b = &qk_aclflow_buckets[i];
        qk_write_lock(&b->lock);
        while (qk_aclfe_t *fe = b->head) {
            unlink(b, fe);
            fe->tmp_next = gone;
            gone = fe;
        }
        qk_write_unlock(&b->lock);
    }
    while (qk_aclfe_t *fe = gone) {
        gone = fe->tmp_next;
        // Has to come before the free, otherwise the new-flow list would still point at the entry
        // and the next drain would pop released memory.
        qk_aclflow_remove_nflist(fe);
        qk_aclfe_free(fe, fe->flow.action);
    }
    ACLFLOW_LOG(QKDEBUG_DEBUG, "%s: Flushed %d Entries \n", __func__, (int)QK_ACLFLOW_BUCKETS);
    return 0;
}

// Lists flows without clearing counts or ageing entries, so read locks suffice. Flows still
// waiting on the new-flow list are included.
uint32_t qk_get_aclflows_detail(uint32_t, void *in, void *out)
{
    if (!in || !out) {
        ACLFLOW_LOG(QKDEBUG_DEBUG, "%s: Invalid Arg idx %p msg %p\n", __func__, in, out);
        return 2;
    }
    qk_aclflow_detail_req_t req;
    memcpy(&req, in, sizeof req);
    if (req.count == 0) {
        ACLFLOW_LOG(QKDEBUG_DEBUG, "%s: Req count is 0 \n", __func__);
        return 0;
    }
    auto *m = static_cast<qk_aclflow_updmsg_t *>(out);
    uint16_t hash;
    uint32_t start = start_bucket(req.cookie, &hash);
    bool resume = req.cookie.valid == 1;
    m->count = 0;
    m->cookie.valid = 0;
    ACLFLOW_LOG(QKDEBUG_DEBUG, "%s: Handling aclflow detail bufsize %lu hash: %d hashbuck_idx %d\n", __func__,
                (unsigned long)sizeof(qk_aclflow_updmsg_t), (int)hash, (int)start);
    uint32_t limit = limit_of(req.count), n = 0;
    for (uint32_t i = start; i < QK_ACLFLOW_BUCKETS && limit > 0; i++) {
        qk_aclflow_bucket_t *b = &qk_aclflow_buckets[i];
        qk_read_lock(&b->lock);
        bool found;
        qk_aclfe_t *fe = first_entry(b, i == start && resume ? &req.cookie : nullptr, &found);
        for (; fe && limit > 0; fe = fe->next) {
            // In a request, action 2 matches either action and flow type 4 matches all types.
            if ((req.action != 2 && fe->flow.action != req.action) ||
                (req.flow_type != 4 && fe->flow.flow_type != req.flow_type))
                continue;
            // Packets add to the counts while holding just the bucket's read lock, so the entry
            // lock is what keeps count and time stamp consistent here.
            qk_spin_lock(&fe->lock);
            fill(&m->flows[n++], fe, fe->curr_packets);
            qk_spin_unlock(&fe->lock);
            // The cookie is set whenever the limit is reached, even if no flow follows. With 2
            // flows in the table and a limit of 2, the first reply has both and a valid cookie,
            // and the follow-up has count 0 and no valid cookie.
            if (--limit == 0) {
                m->cookie.flow = fe->flow;
                m->cookie.valid = 1;
            }
        }
        qk_read_unlock(&b->lock);
    }
    m->count = n;
    ACLFLOW_LOG(QKDEBUG_DEBUG, "%s: aclflow detail total cnt %d\n", __func__, (int)n);
    return 0;
}

// Reports each flow's packets since the last probe, sets them to zero and removes flows that had
// none. For example, a flow that collected 5 packets is reported with 5, and if it stays quiet it
// is removed when a later probe reaches it.
uint32_t qk_aclflow_query_clear(const qk_aclflow_active_req_t *req, qk_aclflow_updmsg_t *m)
{
    if (!req || !m) {
        ACLFLOW_LOG(QKDEBUG_DEBUG, "%s: Invalid Arg msg %p req %p\n", __func__, (void *)m, (const void *)req);
        return 22;
    }
    // Reset before the count is tested, so a request for 0 flows still gets a well-formed empty
    // reply.
    m->count = 0;
    m->cookie.valid = 0;
    if (req->count == 0) {
        ACLFLOW_LOG(QKDEBUG_DEBUG, "%s: Req count is 0 \n", __func__);
        return 0;
    }
    count(9);
    uint16_t hash;
    uint32_t start = start_bucket(req->cookie, &hash);
    bool resume = req->cookie.valid == 1;
    if (!resume)
        count(11);
    uint32_t limit = limit_of(req->count), n = 0;
    for (uint32_t i = start; i < QK_ACLFLOW_BUCKETS && limit > 0; i++) {
        qk_aclflow_bucket_t *b = &qk_aclflow_buckets[i];
        qk_aclfe_t *idle = nullptr;
        // The write lock is needed because idle entries are unlinked during the walk. It also
        // keeps out the packet path, which updates counts under the read lock.
        qk_write_lock(&b->lock);
        bool found = false;
        qk_aclfe_t *fe = first_entry(b, i == start && resume ? &req->cookie : nullptr, &found);
        // Counters 12 and 13 tell apart resumed walks whose cookie flow was still present from
        // those where it had disappeared.
        if (i == start && resume)
            count(found ? 12 : 13);
        while (fe && limit > 0) {
            qk_aclfe_t *next = fe->next;
            // Flows the agent has not drained yet are neither reported nor aged. Freeing one here
            // would leave the new-flow list pointing at released memory.
            if (fe->on_nflist) {
                fe = next;
                continue;
            }
            qk_spin_lock(&fe->lock);
            // Read and reset form one step under the entry lock, so no packet is lost between two
            // reports or counted in both.
            uint64_t p = fe->curr_packets;
            fe->curr_packets = 0;
            qk_spin_unlock(&fe->lock);
            if (p > 0) {
                fill(&m->flows[n++], fe, p);
                // Once the limit is reached the walk stops, so the entries behind this one keep
                // their counts for the next request.
                if (--limit == 0) {
                    m->cookie.flow = fe->flow;
                    m->cookie.valid = 1;
                }
            } else {
                // Collected on a local chain and freed after the unlock, which keeps the time
                // under the write lock short.
                unlink(b, fe);
                fe->tmp_next = idle;
                idle = fe;
            }
            fe = next;
        }
        qk_write_unlock(&b->lock);
        while (qk_aclfe_t *x = idle) {
            idle = x->tmp_next;
            qk_aclfe_free(x, x->flow.action);
        }
    }
    m->count = n;
    count(10);
    count(14, n);
    return 0;
}

uint32_t qk_get_aclflows_active(uint32_t, void *in, void *out)
{
    ACLFLOW_LOG(QKDEBUG_DEBUG, "%s: periodic probe\n", __func__);
    if (!in || !out) {
        ACLFLOW_LOG(QKDEBUG_LOG, "ACLFLOW_INV_ARGS %s: Invalid Arg req %p msg %p \n", __func__, in, out);
        return 2;
    }
    qk_aclflow_active_req_t req;
    memcpy(&req, in, sizeof req);
    // The result can be ignored: both pointers are known to be non-null here, and that is the one
    // case that returns an error.
    qk_aclflow_query_clear(&req, static_cast<qk_aclflow_updmsg_t *>(out));
    return 0;
}

// Hands over flows from the head of the new-flow list, oldest first, and takes them off it, which
// opens them to the active probe. Unlike the other two listings, a count of 0 is an error here.
uint32_t qk_get_aclflows_new(uint32_t, void *in, void *out)
{
    if (!in || !out) {
        ACLFLOW_LOG(QKDEBUG_LOG, "ACLFLOW_INV_ARGS %s: Invalid Arguments \n", __func__);
        return 2;
    }
    qk_aclflow_new_req_t req;
    memcpy(&req, in, sizeof req);
    if (req.count == 0) {
        ACLFLOW_LOG(QKDEBUG_LOG, "ACLFLOW_INV_ARGS %s: Req count 0 \n", __func__);
        return 2;
    }
    count(6);
    auto *r = static_cast<qk_aclflow_resp_new_t *>(out);
    r->count = 0;
    r->remaining = 0;
    uint32_t n = 0, limit = limit_of(req.count);
    // Held for the whole drain because qk_aclflow_nflist_pop expects it, and so that the remaining
    // count matches what was popped.
    qk_spin_lock(&qk_aclflow_nf_lock);
    if (!qk_aclflow_nf_head)
        ACLFLOW_LOG(QKDEBUG_DEBUG, "%s: No new flows to respond \n", __func__);
    while (n < limit) {
        qk_aclfe_t *fe = qk_aclflow_nflist_pop();
        if (!fe)
            break;
        qk_spin_lock(&fe->lock);
        // Gives the packets that created the flow, since later hits raise both counts. A flow
        // created by 3 packets and hit by 5 more has total 8 and current 5: the drain reports 3
        // and the next probe the other 5.
        fill(&r->flows[n++], fe, fe->total_packets - fe->curr_packets);
        qk_spin_unlock(&fe->lock);
    }
    r->remaining = qk_aclflow_nf_count;
    qk_spin_unlock(&qk_aclflow_nf_lock);
    r->count = n;
    ACLFLOW_LOG(QKDEBUG_DEBUG, "%s: Returned %d Rem %d\n", __func__, (int)n, (int)r->remaining);
    count(7);
    count(8, n);
    return 0;
}

// Spreads the raw settings into the fields the packet path reads: byte 0 is the disable switch,
// bytes 2-3 the deny limit and bytes 4-5 the allow limit, in native byte order. The limits are
// checked when an entry is allocated, so lowering one does not evict existing flows.
void apply_limits(void)
{
    uint16_t deny, allow;
    memcpy(&deny, acllog_config + 2, 2);
    memcpy(&allow, acllog_config + 4, 2);
    __atomic_store_n(&aclflow_cfg.disabled, (uint16_t)acllog_config[0], __ATOMIC_RELAXED);
    __atomic_store_n(&aclflow_cfg.max_allow_flows, allow, __ATOMIC_RELAXED);
    __atomic_store_n(&aclflow_cfg.max_deny_flows, deny, __ATOMIC_RELAXED);
    ACLFLOW_LOG(QKDEBUG_DEBUG, "%s: updated acllog_disable = %d, max_deny_flows = %d, max_allow_flows = %d\n",
                "qk_set_acllog_config", (int)acllog_config[0], (int)deny, (int)allow);
}

uint32_t qk_set_acllog_config(uint32_t, void *buf)
{
    ACLFLOW_LOG(QKDEBUG_DEBUG, "%s: Acllog config \n", __func__);
    if (!buf) {
        ACLFLOW_LOG(QKDEBUG_LOG, "ACLFLOW_INV_ARGS %s: Null pointer passed\n", __func__);
        return 2;
    }
    // The whole block is kept, including the bytes apply_limits does not read, so the get
    // operation returns exactly what was set.
    memcpy(acllog_config, buf, sizeof acllog_config);
    apply_limits();
    return 0;
}

uint32_t qk_get_acllog_config(uint32_t, void *buf)
{
    ACLFLOW_LOG(QKDEBUG_DEBUG, "%s: Acllog config \n", __func__);
    if (!buf) {
        ACLFLOW_LOG(QKDEBUG_LOG, "ACLFLOW_INV_ARGS %s: Null pointer passed\n", __func__);
        return 2;
    }
    memcpy(buf, acllog_config, sizeof acllog_config);
    return 0;
}

uint32_t qk_get_aclflow_dbgstats(uint32_t, void *buf)
{
    if (!buf)
        return 2;
    qk_aclflow_dbgstats_t s = {};
    for (uint32_t i = 0; i < QK_ACLFLOW_BUCKETS; i++) {
        uint32_t c = __atomic_load_n(&qk_aclflow_buckets[i].count, __ATOMIC_RELAXED);
        // Slots 0 to 6 count the buckets with exactly that many entries and slot 7 those with 7 or
        // more, so a bucket of 12 lands in slot 7.
        s.hist[c < 7 ? c : 7]++;
    }
    // Slot 15 is no running counter but the present length of the new-flow list. It must be
    // refreshed before the copy loop below picks it up.
    __atomic_store_n(&aclflow_dbgstats.c[15], (uint64_t)__atomic_load_n(&qk_aclflow_nf_count, __ATOMIC_RELAXED),
                     __ATOMIC_RELAXED);
    for (uint32_t i = 0; i < 24; i++)
        s.c[i] = __atomic_load_n(&aclflow_dbgstats.c[i], __ATOMIC_RELAXED);
    memcpy(buf, &s, sizeof s);
    return 0;
}

// Tells the logging helper that the counters were cleared. If no message can be allocated the
// notice is dropped, while the clear itself stands.
void qk_ntfy_clear_dbgstats(void)
{
    ACLFLOW_LOG(QKDEBUG_DEBUG, "%s: Generate new flow ntfy\n", __func__);
    qk_helper_ntfymsg_t *m = nullptr;
    if (qk_alloc_helper_ntfymsg(&m) != 0) {
        ACLFLOW_LOG(QKDEBUG_LOG, "ACLFLOW_INTERNAL_ERR %s: Failed to alloc helper notify msg\n", __func__);
        return;
    }
    m->payload[0] = 2;
    m->helper_id = QK_HELPER_ACLLOG;
    m->len = 88;
    qk_send_helper_ntfymsg(m);
    qk_free_helper_ntfymsg(m);
    count(16);
}

uint32_t qk_clear_aclflow_dbgstats(uint32_t)
{
    for (uint32_t i = 0; i < 24; i++)
        __atomic_store_n(&aclflow_dbgstats.c[i], (uint64_t)0, __ATOMIC_RELAXED);
    // Runs after the loop, so the notice counted in slot 16 survives the clear, and that slot
    // restarts at 1 when a message could be allocated.
    qk_ntfy_clear_dbgstats();
    return 0;
}

// These bytes are kept for the agent and handed back as they came; the flow table's own counters
// live in aclflow_dbgstats.
uint32_t qk_update_acllog_dbgstats(uint32_t, void *buf)
{
    if (!buf)
        return 2;
    memcpy(acllog_dbgstats, buf, sizeof acllog_dbgstats);
    return 0;
}

uint32_t qk_clear_acllog_dbgstats(uint32_t)
{
    memset(acllog_dbgstats, 0, sizeof acllog_dbgstats);
    return 0;
}

uint32_t qk_get_acllog_dbgstats(uint32_t, void *buf)
{
    if (!buf)
        return 2;
    memcpy(buf, acllog_dbgstats, sizeof acllog_dbgstats);
    return 0;
}

// Updates the stored settings and the live switch together, so that a later read of the
// configuration agrees with what the packet path does. Both limits stay as they are.
uint32_t set_enabled(uint8_t disabled, const char *fn)
{
    acllog_config[0] = disabled;
    __atomic_store_n(&aclflow_cfg.disabled, (uint16_t)disabled, __ATOMIC_RELAXED);
    ACLFLOW_LOG(QKDEBUG_DEBUG, "%s: updated acllog_disable = %d \n", fn, (int)disabled);
    return 0;
}

uint32_t qk_set_acllog_enable(uint32_t)
{
    ACLFLOW_LOG(QKDEBUG_DEBUG, "%s: Acllog enable \n", __func__);
    return set_enabled(0, __func__);
}

uint32_t qk_set_acllog_disable(uint32_t)
{
    ACLFLOW_LOG(QKDEBUG_DEBUG, "%s: Acllog disable \n", __func__);
    return set_enabled(1, __func__);
}

// A handler's arguments decide its column: key alone in the first, key and one buffer in the
// second, key with request and reply in the fourth. The first size belongs to the single buffer,
// whichever way it is copied, or to the request; the second is the size of the reply.
const qk_dpa_op_impl qk_aclflow_rows[] = {
    {650, "qk_get_aclflow_stats", nullptr, qk_get_aclflow_stats, nullptr, nullptr, sizeof(qk_aclflow_stats_t), 0},
    {651, "qk_flush_aclflows", qk_flush_aclflows, nullptr, nullptr, nullptr, 0, 0},
    {652, "qk_get_aclflows_detail", nullptr, nullptr, nullptr, qk_get_aclflows_detail,
     sizeof(qk_aclflow_detail_req_t), sizeof(qk_aclflow_updmsg_t)},
    {653, "qk_get_aclflows_active", nullptr, nullptr, nullptr, qk_get_aclflows_active,
     sizeof(qk_aclflow_active_req_t), sizeof(qk_aclflow_updmsg_t)},
    {654, "qk_get_aclflows_new", nullptr, nullptr, nullptr, qk_get_aclflows_new, sizeof(qk_aclflow_new_req_t),
     sizeof(qk_aclflow_resp_new_t)},
    {666, "qk_set_acllog_config", nullptr, qk_set_acllog_config, nullptr, nullptr, QK_ACLLOG_CONFIG_SIZE, 0},
    {667, "qk_get_acllog_config", nullptr, qk_get_acllog_config, nullptr, nullptr, QK_ACLLOG_CONFIG_SIZE, 0},
    {668, "qk_get_aclflow_dbgstats", nullptr, qk_get_aclflow_dbgstats, nullptr, nullptr,
     sizeof(qk_aclflow_dbgstats_t), 0},
    {669, "qk_clear_aclflow_dbgstats", qk_clear_aclflow_dbgstats, nullptr, nullptr, nullptr, 0, 0},
    {683, "qk_update_acllog_dbgstats", nullptr, qk_update_acllog_dbgstats, nullptr, nullptr, QK_ACLLOG_DBGSTATS_SIZE,
     0},
    {684, "qk_clear_acllog_dbgstats", qk_clear_acllog_dbgstats, nullptr, nullptr, nullptr, 0, 0},
    {685, "qk_get_acllog_dbgstats", nullptr, qk_get_acllog_dbgstats, nullptr, nullptr, QK_ACLLOG_DBGSTATS_SIZE, 0},
    {907, "qk_set_acllog_enable", qk_set_acllog_enable, nullptr, nullptr, nullptr, 0, 0},
    {908, "qk_set_acllog_disable", qk_set_acllog_disable, nullptr, nullptr, nullptr, 0, 0},
};

}  // namespace

// Must run after the table and its locks are set up, because the handlers can be called once
// registered. Unregistering first drops rows left over from an earlier init.
uint32_t qk_aclflow_ops_init(void)
{
    memset(acllog_config, 0, sizeof acllog_config);
    memset(acllog_dbgstats, 0, sizeof acllog_dbgstats);
    qk_dpa_op_unregister(qk_aclflow_rows, (uint32_t)std::size(qk_aclflow_rows));
    return qk_dpa_op_register(qk_aclflow_rows, (uint32_t)std::size(qk_aclflow_rows)) == 0 ? 0 : 1;
}

void qk_aclflow_ops_exit(void)
{
    qk_dpa_op_unregister(qk_aclflow_rows, (uint32_t)std::size(qk_aclflow_rows));
}
