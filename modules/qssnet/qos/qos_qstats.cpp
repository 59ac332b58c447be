// Queue statistics and rates: the host counters of every class queue with
// the baseline a clear sets, the 8-second rate samples, the class-share pies
// of an uplink, the fair-queuing cycle's rates and local deficits, and
// operations 463, 464, 506, 688, 695 and 721.
#include <cstring>
#include <iterator>

#include <hsw/qk_qos_rec.h>
#include <hsw/qvs_trq_link.h>

#include "agent/qk_dpa_ops.h"
#include "hostport/qk_hostport.h"
#include "qos/qk_qos_queue_int.h"

namespace {

// Reads the host's queue counters per uplink and class and derives counts since a clear, rates and
// deficits from them. The uplinks hang in qk_qos_ltl_table, which the operations use under the
// queue mutex. There, queue_stats holds the latest raw reading and queue_stats_initial the
// baseline subtracted from it. Rates in q_rate come from two places: op_per_qrate_update compares
// with its own prev sample, while qk_qos_q_calc_uplink_rate compares with the queue_stats value it
// is about to replace. The latter also marks uplinks congested, and qk_qos_q_reset_dq_pie takes
// the mark away.
struct __attribute__((packed)) qk_qos_dpa_qstats {
    uint32_t class_id;
    uint32_t reserved;
    uint64_t pkts_in, pkts_out, bytes_in, bytes_out, pkts_drop, bytes_drop;
};
// Two 4-byte and six 8-byte fields make 8 + 48 = 56 with no padding. The record is copied whole
// from and to the caller's buffer, so its layout is an interface.
static_assert(sizeof(qk_qos_dpa_qstats) == 56);

int32_t host_stats(uint32_t port, uint32_t pool, qk_qos_queue_stats *out)
{
    qk_respool_stats_t s;
    int32_t r = qk_platform_get_queue_statistics(port, pool, &s);
    // The values are positional, packets before bytes for in, out and dropped, so a new member
    // order in qk_qos_queue_stats would mix them up without a compile error. On failure out keeps
    // its old content.
    if (r == 0)
        *out = {s.pkts_in, s.bytes_in, s.pkts_out, s.bytes_out, s.pkts_dropped, s.bytes_dropped};
    return r;
}

// Counters since the last clear (queue mutex held): 0, -1 or -2.
int32_t qstats_since_clear(uint32_t ltl, uint32_t cid, qk_qos_queue_stats *out, const char *fn)
{
    const qk_qos_q_uplink *u = ltl < QK_QOS_Q_LTLS ? qk_qos_ltl_table[ltl] : nullptr;
    if (!u)
        return -1;
    // This call refreshes queue_stats[cid] and rejects a cid out of range, so it must come before
    // cid is used as an index below.
    int32_t r = qk_qos_get_per_uplink_qstats(ltl, cid);
    if (r != 0) {
        if (r == -2)
            QOSQ_LOG(0x80, "QOSQUEUE_INTERNAL_MSG %s: Failed to get stats for poolid: %d, ltl: %d\n", fn, cid, ltl);
        return r;
    }
    const qk_qos_queue_stats *c = u->queue_stats[cid];
    // With a baseline of 1,000 packets and a reading of 1,500 the result is 500. A clear makes the
    // two equal, which gives 0.
    const qk_qos_queue_stats *b = u->queue_stats_initial[cid];
    if (!c) {
        QOSQ_LOG(0x10, "qkqosq: get qstats - queue_stats cannot be null \n");
        return -1;
    }
    if (!b) {
        QOSQ_LOG(0x10, "qkqosq: get qstats - queue_stats_current cannot be null \n");
        return -1;
    }
    *out = {c->pkts_in - b->pkts_in,   c->bytes_in - b->bytes_in,     c->pkts_out - b->pkts_out,
            c->bytes_out - b->bytes_out, c->pkts_drop - b->pkts_drop, c->bytes_drop - b->bytes_drop};
    return 0;
}

uint32_t op_get_qstats(uint32_t ltl, void *buf)
{
    if (ltl >= QK_QOS_Q_LTLS)
        return (uint32_t)-1;
    qk_qosq_lock();
    if (!qk_qos_ltl_table[ltl]) {
        qk_qosq_unlock();
        return (uint32_t)-1;
    }
    if (!buf) {
        qk_qosq_unlock();
        QOSQ_LOG(0x10, "qkqosq: get qstats - dpa queue stats structure cannot be null");
        return (uint32_t)-1;
    }
    // The buffer is request and reply at once: class_id comes in with it, and copying the whole
    // record carries class_id and reserved back unchanged. A failed read leaves the buffer as it
    // was.
    qk_qos_dpa_qstats rec;
    memcpy(&rec, buf, sizeof rec);
    qk_qos_queue_stats d;
    int32_t r = qstats_since_clear(ltl, rec.class_id, &d, "qk_qos_get_qstats");
    qk_qosq_unlock();
    if (r != 0)
        return (uint32_t)r;
    rec.pkts_in = d.pkts_in;
    rec.pkts_out = d.pkts_out;
    rec.bytes_in = d.bytes_in;
    rec.bytes_out = d.bytes_out;
    rec.pkts_drop = d.pkts_drop;
    rec.bytes_drop = d.bytes_drop;
    memcpy(buf, &rec, sizeof rec);
    return 0;
}

uint32_t op_clear_qstats(uint32_t ltl, void *buf)
{
    if (ltl >= QK_QOS_Q_LTLS || !buf)
        return (uint32_t)-1;
    uint32_t cid = 0;
    memcpy(&cid, buf, 4);
    qk_qosq_lock();
    int32_t r = qk_qos_clear_qstats_locked(ltl, cid);
    qk_qosq_unlock();
    return (uint32_t)r;
}

uint32_t op_get_qrate(uint32_t ltl, void *buf)
{
    if (ltl >= QK_QOS_Q_LTLS) {
        QOSQ_LOG(0x10, "qkqosq: get qrate - Invalid ltl: %d. Cannot exceed %d \n", ltl, QK_QOS_Q_LTLS - 1);
        return (uint32_t)-1;
    }
    qk_qosq_lock();
    const qk_qos_q_uplink *u = qk_qos_ltl_table[ltl];
    // Failure is the default: r turns 0 only after a record has been written, so the branches
    // below can share one unlock and one return.
    uint32_t r = (uint32_t)-1;
    if (!u) {
        QOSQ_LOG(0x10, "qkqosq: get qrate - Invalid ltl: %d, could not find uplink struct\n", ltl);
    } else if (!buf) {
        QOSQ_LOG(0x10, "qkqosq: get qrate - q_rate cannot be null");
    } else {
        qk_qos_dpa_qrate rec;
        memcpy(&rec, buf, sizeof rec);
        const qk_qos_q_rate *q = rec.class_id < QK_QOS_MAX_NODES_PER_LC ? u->q_rate[rec.class_id] : nullptr;
        if (q) {
            rec.pkts_in = q->pkts_in;
            rec.pkts_out = q->pkts_out;
            rec.bytes_in = q->bytes_in;
            rec.bytes_out = q->bytes_out;
            rec.pkts_drop = q->pkts_drop;
            rec.bytes_drop = q->bytes_drop;
            rec.kind = 3;
            memcpy(buf, &rec, sizeof rec);
            r = 0;
        }
    }
    qk_qosq_unlock();
    return r;
}

uint32_t rate_of(uint64_t now, uint64_t prev)
{
    // A counter that stood still or went back gives 0 instead of a huge unsigned difference.
    // Otherwise the shift divides by the 8 seconds between samples: 9,000 after 1,000 is 8,000 >>
    // 3 = 1,000 per second, and a difference below 8 becomes 0.
    int64_t d = (int64_t)(now - prev);
    return d <= 0 ? 0 : (uint32_t)((uint64_t)d >> 3);
}

uint32_t op_per_qrate_update(uint32_t)
{
    uint32_t n = qk_qos_get_highest_classid();
    if (n == 0)
        return 0;
    if (n > QK_QOS_MAX_NODES_PER_LC)
        n = QK_QOS_MAX_NODES_PER_LC;
    qk_qosq_lock();
    for (uint32_t ltl = 0; ltl < QK_QOS_Q_LTLS; ltl++) {
        qk_qos_q_uplink *u = qk_qos_ltl_table[ltl];
        if (!u)
            continue;
        for (uint32_t c = 0; c < n; c++) {
            qk_qos_q_rate *q = u->q_rate[c];
            const qk_qos_respool *rp = qk_qos_respool_of(c);
            // Without a rate slot, a queue and a respool in state 1 there is nothing to sample,
            // and the class keeps its former rates.
            if (!q || !u->queue[c] || !rp || rp->state != 1)
                continue;
            qk_qos_queue_stats s;
            if (host_stats(u->switchport_id, rp->pool_id, &s) != 0)
                continue;
            // A zero prev.pkts_in stands for no earlier sample. The first pass then just stores
            // its reading; computing from zero would report the queue's whole total as 8 seconds
            // of traffic.
            if (q->prev.pkts_in != 0) {
                q->pkts_in = rate_of(s.pkts_in, q->prev.pkts_in);
                q->bytes_in = rate_of(s.bytes_in, q->prev.bytes_in);
                q->pkts_out = rate_of(s.pkts_out, q->prev.pkts_out);
                q->bytes_out = rate_of(s.bytes_out, q->prev.bytes_out);
                q->pkts_drop = rate_of(s.pkts_drop, q->prev.pkts_drop);
                q->bytes_drop = rate_of(s.bytes_drop, q->prev.bytes_drop);
            }
            q->prev = s;
        }
    }
    qk_qosq_unlock();
    return 0;
}

void qk_qos_display_per_uplink_stats(uint32_t ltl)
{
    const qk_qos_q_uplink *u = ltl < QK_QOS_Q_LTLS ? qk_qos_ltl_table[ltl] : nullptr;
    // A missing uplink makes the loop condition false at once. The values shown are the stored
    // readings, not fresh ones.
    for (uint32_t c = 0; u && c < QK_QOS_MAX_NODES_PER_LC; c++) {
        const qk_qos_queue_stats *s = u->queue_stats[c];
        if (!s)
            continue;
        QOSQ_LOG(0x10, "Queuing stats for uplink %d \n=====================================\n", ltl);
        QOSQ_LOG(0x10, "classid pktsDrop  bytesDrop pktsIn bytesIn pktsOut bytesOut\n");
        QOSQ_LOG(0x10, "=============================================================\n");
        QOSQ_LOG(0x10, "%2d %llu %llu %llu %llu %llu %llu\n", c, (unsigned long long)s->pkts_drop,
                 (unsigned long long)s->bytes_drop, (unsigned long long)s->pkts_in, (unsigned long long)s->bytes_in,
                 (unsigned long long)s->pkts_out, (unsigned long long)s->bytes_out);
    }
}

int32_t qk_qos_get_per_uplink_stats(uint32_t ltl)
{
    if (!qk_qos_is_uplink(ltl)) {
        QOSQ_LOG(0x10, "qkqosq: get uplink stats - ltl %d is not an uplink port.\n", ltl);
        return -1;
    }
    qk_qos_q_uplink *u = qk_qos_ltl_table[ltl];
    if (!u)
        return -1;
    for (uint32_t c = 0; c < QK_QOS_MAX_NODES_PER_LC; c++) {
        const qk_qos_respool *rp = qk_qos_respool_of(c);
        if (!rp || rp->state != 1)
            continue;
        if (!u->queue[c]) {
            QOSQ_LOG(0x10, "qkqosq: get uplink stats - queue for classid %d not found, continue\n", c);
            continue;
        }
        if (!u->queue_stats[c]) {
            QOSQ_LOG(0x10, "qkqosq: get uplink stats - Queue stats for ltl %d is NULL, cannot proceed. \n", ltl);
            return -2;
        }
        // The host's counters land straight in queue_stats, so classes handled before a failure
        // are already refreshed while later ones keep older readings.
        int32_t r = host_stats(u->switchport_id, rp->pool_id, u->queue_stats[c]);
        if (r != 0) {
            QOSQ_LOG(0x80, "QOSQUEUE_INTERNAL_ERR %s: get uplink stats - Failed to get stats for poolid: %d, ltl: %d\n",
                     __func__, rp->pool_id, ltl);
            return r;
        }
    }
    return 0;
}

uint32_t op_test_get_uplink_stats(uint32_t ltl)
{
    qk_qosq_lock();
    int32_t r = qk_qos_get_per_uplink_stats(ltl);
    // Runs even when the refresh failed, so the log then shows whatever readings are stored.
    qk_qos_display_per_uplink_stats(ltl);
    qk_qosq_unlock();
    if (r == 0)
        QOSQ_LOG(0x10, "KVQ: successful:  got per uplink stats.\n");
    else
        QOSQ_LOG(0x10, "KVQ: Failed to get per uplink stats. (%d)\n", r);
    return (uint32_t)r;
}

uint32_t op_delete_queue_from_node(uint32_t, void *, void *)
{
    return 0;
}

// A handler sits in the column that fits its signature: port alone, port and buffer, or three
// arguments. Where a size is given it equals what the handler copies, such as 4 bytes for the
// class id of a clear, and has to change with it.
const qk_dpa_op_impl qk_qos_qstats_rows[] = {
    {463, "qk_test_qos_get_uplink_stats", op_test_get_uplink_stats, nullptr, nullptr, nullptr, 0, 0},
    {464, "qk_qos_get_qstats", nullptr, op_get_qstats, nullptr, nullptr, sizeof(qk_qos_dpa_qstats), 0},
    {506, "qk_qos_get_qrate", nullptr, op_get_qrate, nullptr, nullptr, sizeof(qk_qos_dpa_qrate), 0},
    {688, "qk_qos_delete_queue_from_node", nullptr, nullptr, nullptr, op_delete_queue_from_node, 0, 0},
    {695, "qk_per_qrate_update", op_per_qrate_update, nullptr, nullptr, nullptr, 0, 0},
    {721, "qk_qos_clear_qstats", nullptr, op_clear_qstats, nullptr, nullptr, 4, 0},
};

}  // namespace

// Replaces the stored reading of one class with a fresh one from the host; the caller holds the
// queue mutex. The result tells two failures apart: -2 means the host read itself failed, and -1
// means there was no uplink, respool, queue or storage to read for.
int32_t qk_qos_get_per_uplink_qstats(uint32_t ltl, uint32_t lclassid)
{
    if (!qk_qos_is_uplink(ltl)) {
        QOSQ_LOG(0x10, "qkqosq: per uplink qstats - ltl %d is not an uplink port.\n", ltl);
        return -1;
    }
    uint32_t port = qk_phys_ltl_to_port_dev(ltl);
    if (lclassid >= QK_QOS_MAX_NODES_PER_LC) {
        QOSQ_LOG(0x10, "qkqosq: per uplink qstats - lclassid (%d) is not in the valid range\n", lclassid);
        return -1;
    }
    const qk_qos_respool *rp = qk_qos_respool_of(lclassid);
    if (!rp || rp->state != 1)
        return -1;
    qk_qos_q_uplink *u = qk_qos_ltl_table[ltl];
    if (!u) {
        QOSQ_LOG(0x10, "qkqosq: per uplink qstats - uplink is null, return \n");
        return -1;
    }
    if (!u->queue[lclassid]) {
        QOSQ_LOG(0x10, "qkqosq: per uplink qstats - queue for classid %d not found, continue\n", lclassid);
        return -1;
    }
    if (!u->queue_stats[lclassid]) {
        QOSQ_LOG(0x10, "qkqosq: per uplink qstats - queue_stats parameter cannot be null \n");
        return -1;
    }
    if (host_stats(port, rp->pool_id, u->queue_stats[lclassid]) != 0) {
        QOSQ_LOG(0x10, "qkqosq: per uplink qstats - failed stats for poolid: %d, ltl: %d\n", rp->pool_id, ltl);
        return -2;
    }
    return 0;
}

int32_t qk_qos_clear_qstats_locked(uint32_t ltl, uint32_t lclassid)
{
    const qk_qos_q_uplink *u = ltl < QK_QOS_Q_LTLS ? qk_qos_ltl_table[ltl] : nullptr;
    if (!u || lclassid >= QK_QOS_MAX_NODES_PER_LC)
        return -1;
    // A clear leaves the host counters alone and moves the baseline up to them. The refresh has to
    // come first, or packets counted since the last reading would show up as new. With the host at
    // 7,000 the baseline becomes 7,000, and a later 7,200 reads as 200.
    int32_t r = qk_qos_get_per_uplink_qstats(ltl, lclassid);
    if (r != 0) {
        if (r == -2)
            QOSQ_LOG(0x80, "QOSQUEUE_INTERNAL_ERR %s: Failed to get stats for poolid: %d, ltl: %d\n",
                     "qk_qos_clear_qstats", lclassid, ltl);
        return r;
    }
    if (!u->queue_stats[lclassid]) {
        QOSQ_LOG(0x10, "qkqosq: get qstats - queue_stats cannot be null \n");
        return -1;
    }
    if (!u->queue_stats_initial[lclassid])
        return -1;
    *u->queue_stats_initial[lclassid] = *u->queue_stats[lclassid];
    return 0;
}

uint32_t qk_qos_get_qstats(uint32_t ltl, uint32_t class_id, uint64_t *bytes_in, uint64_t *pkts_in,
                           uint64_t *bytes_drop, uint64_t *pkts_drop)
{
    qk_qos_queue_stats d;
    qk_qosq_lock();
    int32_t r = qstats_since_clear(ltl, class_id, &d, "qk_qos_get_qstats");
    qk_qosq_unlock();
    // The detailed codes -1 and -2 collapse to 1 here, and the outputs are written on success
    // alone.
    if (r != 0)
        return 1;
    *bytes_in = d.bytes_in;
    *pkts_in = d.pkts_in;
    *bytes_drop = d.bytes_drop;
    *pkts_drop = d.pkts_drop;
    return 0;
}

uint32_t qk_qos_get_qrate(uint32_t ltl, uint32_t class_id, uint32_t *bytes_in_rate, uint32_t *bytes_out_rate)
{
    // Stands for a port or class out of range, a missing uplink or a missing rate slot; the
    // outputs are then left untouched.
    uint32_t r = 1;
    qk_qosq_lock();
    const qk_qos_q_uplink *u = ltl < QK_QOS_Q_LTLS ? qk_qos_ltl_table[ltl] : nullptr;
    const qk_qos_q_rate *q = u && class_id < QK_QOS_MAX_NODES_PER_LC ? u->q_rate[class_id] : nullptr;
    if (q) {
        *bytes_in_rate = q->bytes_in;
        *bytes_out_rate = q->bytes_out;
        r = 0;
    }
    qk_qosq_unlock();
    return r;
}

int32_t qk_qos_q_calc_uplink_rate(uint32_t ltl)
{
    qk_qos_q_uplink *u = ltl < QK_QOS_Q_LTLS ? qk_qos_ltl_table[ltl] : nullptr;
    if (!u)
        return -1;
    u->rate_in = 0;
    u->rate_out = 0;
    QOSQ_LOG(0x10, "qkqosq: calc rate - start rate calc for ltl: %d \n", ltl);
    uint32_t speed = u->speed;
    for (uint32_t c = 0; c < QK_QOS_MAX_NODES_PER_LC; c++) {
        const qk_qos_respool *rp = qk_qos_respool_of(c);
        if (!rp || rp->state != 1)
            continue;
        qk_qos_q_rate *q = u->q_rate[c];
        if (!q) {
            QOSQ_LOG(0x10, "qkqosq: calc rate - Queue rate for ltl %d, classid: %d is null. continue\n", ltl, c);
            continue;
        }
        // Copied before the refresh, which overwrites queue_stats in place; a pointer would see
        // the new values on both sides and give zero rates.
        qk_qos_queue_stats old = u->queue_stats[c] ? *u->queue_stats[c] : qk_qos_queue_stats{};
        int32_t r = qk_qos_get_per_uplink_qstats(ltl, c);
        if (r != 0) {
            QOSQ_LOG(0x10, "qkqosq: calc rate - Failed to get stats for poolid: %d, ltl: %d\n", c, ltl);
            return r;
        }
        if (!u->queue_stats[c]) {
            QOSQ_LOG(0x10, "qkqosq: calc rate - Queue stats for ltl %d are null. return \n", ltl);
            return -1;
        }
        const qk_qos_queue_stats &nw = *u->queue_stats[c];
        // Dropped packets are added to the arrivals: going from in 100, drop 10 to in 400, drop 40
        // gives (300 + 30) / 3 = 110.
        q->pkts_in = (uint32_t)((nw.pkts_in + nw.pkts_drop - old.pkts_drop - old.pkts_in) / 3);
        // 3072 is 3 x 1,024, so byte rates are scaled down by a further 1,024 against packet
        // rates: a difference of 3,072,000 bytes gives 1,000.
        q->bytes_in = (uint32_t)((nw.bytes_in - old.bytes_in) / 3072);
        q->pkts_out = (uint32_t)((nw.pkts_out - old.pkts_out) / 3);
        q->bytes_out = (uint32_t)((nw.bytes_out - old.bytes_out) / 3072);
        q->pkts_drop = (uint32_t)((nw.pkts_drop - old.pkts_drop) / 3);
        q->bytes_drop = (uint32_t)((nw.bytes_drop - old.bytes_drop) / 3072);
        u->rate_in += q->bytes_in;
        u->rate_out += q->bytes_out;
        uint32_t conf = u->pie ? (uint32_t)u->pie->bytes[c] : 0xFFFFFFFFu;
        // The class's output with 5 percent added, minus its bytes from the pie. Output 1,000
        // counts as 1,050: against 800 the result is 250, against 2,000 it is -950, kept as a
        // wrapped unsigned value that the log call below casts back to signed.
        uint32_t deficit = (uint32_t)(q->bytes_out * 105u) / 100u - conf;
        u->local_deficit[c] = deficit;
        qkqos_dq_update_global_class_deficit(u->pgid, c, deficit);
        QOSQ_LOG(0x10, "[ltl:%d, inrate:%d, outrate:%d]\n", ltl, u->rate_in, u->rate_out);
        QOSQ_LOG(0x10,
                 "ltl:%d [cid:%d, confrate: %llu, inrate:%d, outrate:%d deficit:%d ro before: %llu, aft: %llu]\n",
                 ltl, c, (unsigned long long)(u->pie ? u->pie->bytes[c] : 0), q->bytes_in, q->bytes_out,
                 (int32_t)deficit, (unsigned long long)old.bytes_out, (unsigned long long)nw.bytes_out);
    }
    // 85 percent of the speed: 10,000 gives 8,500, and a rate_out of exactly 8,500 is not yet
    // congested. The flag is set here but not cleared, so it outlasts this call until
    // qk_qos_q_reset_dq_pie runs.
    uint32_t thresh = (uint32_t)(speed * 85u) / 100u;
    QOSQ_LOG(0x10, "Total: ltl: %d, uplink speed: %d, cong-thresh: %d, rate_in: %d, rate_out: %d \n", ltl, speed,
             thresh, u->rate_in, u->rate_out);
    if (u->rate_out > thresh) {
        u->congested = 1;
        QOSQ_LOG(0x10, "%s: set uplink %d to congested \n", "qk_qos_q_calc_uplink_rate", ltl);
    }
    return 0;
}

int32_t qk_qos_q_calc_rate(void)
{
    for (uint32_t ltl = 0; ltl < QK_QOS_Q_LTLS; ltl++) {
        if (!qk_qos_ltl_table[ltl])
            continue;
        // The first failing uplink ends the cycle, so those with a higher ltl keep their former
        // rates. No lock is taken here, although the table is the one the operations guard with
        // the queue mutex.
        if (qk_qos_q_calc_uplink_rate(ltl) != 0) {
            QOSQ_LOG(0x10, "qkqosq: calc rate - Error ltl %d \n", ltl);
            return -1;
        }
    }
    return 0;
}

void qk_qos_q_reset_dq_pie(uint8_t restore)
{
    for (uint32_t ltl = 0; ltl < QK_QOS_Q_LTLS; ltl++) {
        qk_qos_q_uplink *u = qk_qos_ltl_table[ltl];
        if (!u)
            continue;
        // The comparison needs both pies. If one is missing the classes are skipped, yet the
        // congestion mark below is still removed.
        for (uint32_t c = 0; u->pie && u->dq_pie && c < QK_QOS_MAX_NODES_PER_LC; c++) {
            // A difference means the share in dq_pie has moved away from the configured one in
            // pie. With restore 0 it is merely logged.
            if (!u->queue[c] || u->pie->shares[c] == u->dq_pie->shares[c])
                continue;
            QOSQ_LOG(0x10,
                     "qkqosq: reset dq pie - DQ shares (%d), must have changed from %d in last timer, reset \n",
                     u->dq_pie->shares[c], u->pie->shares[c]);
            if (restore) {
                QOSQ_LOG(0x10, "qkqosq: reset dq pie - Restore shares to configured values \n");
                qk_qos_modify_queue_bw(c, ltl, u->pie->shares[c]);
            }
        }
        // Cleared whatever restore says, so the next rate calculation decides afresh.
        u->congested = 0;
    }
}

uint8_t qk_qos_q_is_uplink_congested(uint32_t ltl)
{
    return qk_qos_ltl_table[ltl]->congested;
}

uint32_t qk_qos_q_get_local_deficit(uint32_t ltl, uint32_t lclassid)
{
    // A signed difference held unsigned: 4,294,966,346 stands for -950, a class whose output is
    // below its bytes in the pie.
    return qk_qos_ltl_table[ltl]->local_deficit[lclassid];
}

uint64_t qk_qos_q_get_uplink_pie_bytes(uint32_t ltl, uint32_t lclassid)
{
    const qk_qos_q_uplink *u = ltl < QK_QOS_Q_LTLS ? qk_qos_ltl_table[ltl] : nullptr;
    // The all-ones result says that no value exists; 0 could not, since it is the proper amount
    // for a class with no shares.
    if (!u || !u->pie || lclassid >= QK_QOS_MAX_NODES_PER_LC)
        return ~0ull;
    return u->pie->bytes[lclassid];
}

uint32_t qk_qos_q_get_uplink_pie_shares(uint32_t ltl, uint32_t lclassid)
{
    const qk_qos_q_uplink *u = ltl < QK_QOS_Q_LTLS ? qk_qos_ltl_table[ltl] : nullptr;
    if (!u || !u->pie || lclassid >= QK_QOS_MAX_NODES_PER_LC)
        return 0xFFFFFFFFu;
    return u->pie->shares[lclassid];
}

uint32_t qk_qos_q_convert_bytes_to_shares(uint32_t bytes, uint32_t ltl)
{
    const qk_qos_q_uplink *u = ltl < QK_QOS_Q_LTLS ? qk_qos_ltl_table[ltl] : nullptr;
    // A zero speed would divide by zero, so it yields 0 like a missing uplink. Otherwise the
    // remainder is dropped: 2,500 bytes at speed 10,000 are 25 shares.
    if (!u || u->speed == 0)
        return 0;
    // In 64 bits: a 32-bit product wraps on fast uplinks.
    return (uint32_t)((uint64_t)bytes * 100u / u->speed);
}

int32_t qk_qos_q_update_uplink_pie(qk_qos_uplink_pie *pie, uint32_t lclassid, uint32_t shares, uint32_t capacity)
{
    if (!pie || lclassid >= QK_QOS_MAX_NODES_PER_LC)
        return -1;
    // Shares are percent, and bytes follows from them: capacity 10,000 with 25 shares gives 2,500.
    // The two are written together so that they stay in step.
    if (pie->shares[lclassid] != shares) {
        pie->shares[lclassid] = shares;
        // In 64 bits: capacity x shares wraps 32 bits on 400G uplinks.
        pie->bytes[lclassid] = (uint64_t)capacity * shares / 100u;
    }
    QOSQ_LOG(0x10, "qkqosq: update pie - classid: %d, shares: %d, bytes: %llu \n", lclassid, shares,
             (unsigned long long)pie->bytes[lclassid]);
    return 0;
}

void qk_qos_q_display_uplink_pie(const qk_qos_uplink_pie *pie)
{
    if (!pie)
        return;
    uint32_t total = 0;
    for (uint32_t c = 0; c < QK_QOS_MAX_NODES_PER_LC; c++)
        if (pie->shares[c]) {
            QOSQ_LOG(0x10, "qkqosq: display pie - [%d : %d], ", c, pie->shares[c]);
            total += pie->shares[c];
        }
    QOSQ_LOG(0x10, "qkqosq: display pie - Total: %d\n", total);
}

uint32_t qk_qos_qstats_ops_init(void)
{
    // A registration error of whatever value becomes 1. The count comes from the array itself, so
    // a new row needs no second edit.
    return qk_dpa_op_register(qk_qos_qstats_rows, (uint32_t)std::size(qk_qos_qstats_rows)) == 0 ? 0 : 1;
}

void qk_qos_qstats_ops_exit(void)
{
    qk_dpa_op_unregister(qk_qos_qstats_rows, (uint32_t)std::size(qk_qos_qstats_rows));
}
