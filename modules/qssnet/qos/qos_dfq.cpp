// Dynamic fair queuing: the port groups of uplinks that share a host port
// group, their class-deficit sums, and the cycle (operation 537) that moves
// shares from the surplus class to deficit classes of a congested uplink;
// operation 507 switches it on and off and tells the agent (notification 21).
#include <cstring>
#include <iterator>

#include "agent/qk_dpa_ops.h"
#include "hostport/qk_hostport.h"
#include "platform/qk_platform_timer.h"
#include "qos/qk_qos_queue_int.h"

// The index of a slot is the group id that qkqos_dq_init returns and
// qkqos_dq_update_global_class_deficit takes. A null slot is free. The table owns each group and,
// through it, the class sums and the sorted list entries, which qkqos_dq_cleanup_pg_table frees.
qkqos_dq_uplink_pg *uplink_pg_table[QK_QOS_DQ_MAX_PG];
// Flipped between 0 and 1 by op_dq_start under the queue lock.
uint8_t qk_qos_dfq_active;

namespace {

constexpr uint32_t QK_QOS_DQ_NOTIFY = 21;
constexpr uint32_t QK_QOS_DQ_ON = 10;
constexpr uint32_t QK_QOS_DQ_OFF = 20;

// Returns the slot of the group with this name, or -1, on which the caller creates one. Free slots
// are passed over and do not end the search.
int32_t qkqos_dq_get_pgid_from_name(const char *name)
{
    for (uint32_t i = 0; i < QK_QOS_DQ_MAX_PG; i++)
        if (uplink_pg_table[i] && strncmp(uplink_pg_table[i]->name, name, QK_QOS_PG_NAME_LEN) == 0)
            return (int32_t)i;
    return -1;
}

// Joins the uplink to the group named after its host port group, creating the group if needed, and
// returns its index, or -1 when memory or slots run out. The name buffer is temporary, so every
// way out after its allocation frees it.
int32_t qkqos_dq_initialize_pg(uint32_t ltl)
{
    QOSDQ_LOG(0x10, "qkqosdq: initiatize pg - ltl: %d \n", ltl);
    char *name = static_cast<char *>(qos_malloc(QK_QOS_PG_NAME_LEN));
    if (!name) {
        QOSDQ_LOG(0x80, "QOS_DQ_MALLOC_ERR qkqosdq: initiaize pg - Failed to allocate %d bytes for pg name. \n",
                  QK_QOS_PG_NAME_LEN);
        return -1;
    }
    // No host port-group name: the uplinks without one share the empty name.
    qk_get_pg_name(ltl, name, QK_QOS_PG_NAME_LEN);
    // Forced to zero so that the log line and the name comparison stop inside the buffer, whatever
    // qk_get_pg_name wrote.
    name[QK_QOS_PG_NAME_LEN - 1] = 0;
    QOSDQ_LOG(0x10, "%s: port-gorup name: %s \n", __func__, name);
    int32_t id = qkqos_dq_get_pgid_from_name(name);
    if (id >= 0) {
        uplink_pg_table[id]->member[ltl] = 1;
        uplink_pg_table[id]->num_uplinks++;
        qos_free(&name);
        return id;
    }
    QOSDQ_LOG(0x10, "qkqosdq: initialize pg - Add a new uplink port-group \n");
    // The group is allocated before a free slot is looked for, so a full table has to give it back
    // at the end.
    auto *pg = static_cast<qkqos_dq_uplink_pg *>(qos_malloc(sizeof(qkqos_dq_uplink_pg)));
    if (!pg) {
        QOSDQ_LOG(0x80, "QOS_DQ_MALLOC_ERR qkqosdq: initialize pg. Failed to allocate %llu bytes for uplink \n",
                  (unsigned long long)sizeof(qkqos_dq_uplink_pg));
        qos_free(&name);
        return -1;
    }
    for (uint32_t i = 0; i < QK_QOS_DQ_MAX_PG; i++) {
        if (uplink_pg_table[i])
            continue;
        // From here the table owns the group, and the success path frees the name buffer alone.
        uplink_pg_table[i] = pg;
        pg->member[ltl] = 1;
        pg->num_uplinks = 1;
        memcpy(pg->name, name, QK_QOS_PG_NAME_LEN - 1);
        QOSDQ_LOG(0x10, "qkqosdq: initialize pg - new uplink pg allocated, added at idx: %d \n", i);
        qos_free(&name);
        return (int32_t)i;
    }
    QOSDQ_LOG(0x10, "qkqosdq: initialize pg - Cannot create an uplink port-group. Max limit reached \n");
    qos_free(&pg);
    qos_free(&name);
    return -1;
}

// The entries of the sums stay allocated and just go back to zero, class id included;
// qkqos_dq_update_global_class_deficit writes the id again with the next amount. The restore
// argument is handed on and has no effect on the sums.
void qkqos_dq_reset(uint8_t restore)
{
    QOSDQ_LOG(0x10, "qkqosdq: reset pie - start \n");
    qk_qos_q_reset_dq_pie(restore);
    for (qkqos_dq_uplink_pg *pg : uplink_pg_table)
        for (uint32_t c = 0; pg && c < QK_QOS_MAX_NODES_PER_LC; c++)
            if (pg->global_class_deficit[c])
                *pg->global_class_deficit[c] = {0, 0};
}

// Copies the group's sums into class_list and orders them from the most negative deficit to the
// largest surplus. Since the entries are copies, corrections made to the list while one uplink is
// handled leave the group's sums alone, and the next uplink starts from those sums again.
void qkqos_dq_sort_by_global_deficit(qkqos_dq_uplink_pg *pg, uint32_t ltl)
{
    // Only the classes queued on this uplink take part: the list is rebuilt
    // from them, so no position keeps a class of an earlier sort or names a
    // class another uplink of the group queues (its reprogramming here
    // would fail and end the balancing).
    const qk_qos_q_uplink *u = qk_qos_ltl_table[ltl];
    // Counts filled positions separately from the class number, so the list has no gaps: classes
    // 0, 2 and 5 land in positions 0, 1 and 2.
    uint32_t k = 0;
    for (uint32_t c = 0; u && c < QK_QOS_MAX_NODES_PER_LC; c++) {
        const qkqos_dq_class_deficit *g = pg->global_class_deficit[c];
        if (!g || !u->queue[c])
            continue;
        // An entry is allocated the first time its position is needed and then reused by later
        // sorts.
        if (!pg->class_list[k]) {
            pg->class_list[k] = static_cast<qkqos_dq_class_deficit *>(qos_malloc(sizeof(qkqos_dq_class_deficit)));
            if (!pg->class_list[k]) {
                QOSDQ_LOG(0x10, "qkqosdq: sort deficit list - Failed to allocate %llu bytes for dq stats \n",
                          (unsigned long long)sizeof(qkqos_dq_class_deficit));
                // Running out of memory shortens the list instead of failing the sort: the classes
                // placed so far are still ordered and used.
                break;
            }
            QOSDQ_LOG(0x10, "qkqosdq: sort deficit list - Initialize sorted stats , idx: %d, count: %d \n", c, k);
        }
        *pg->class_list[k] = {c, g->deficit};
        k++;
    }
    // Marks the valid part of the list. Positions from k on may still hold entries of an earlier,
    // longer sort and must not be read.
    pg->num_classes = k;
    QOSDQ_LOG(0x10, "qkqosdq: sort deficit list - num of classes: %d \n", k);
    // The swap exchanges the contents while the pointers keep their places. Deficits 30, -50, 10
    // become -50, 30, 10 in the first round and -50, 10, 30 in the second.
    for (uint32_t i = 0; i < k; i++)
        for (uint32_t j = i + 1; j < k; j++)
            if (pg->class_list[i]->deficit > pg->class_list[j]->deficit) {
                qkqos_dq_class_deficit t = *pg->class_list[i];
                *pg->class_list[i] = *pg->class_list[j];
                *pg->class_list[j] = t;
            }
    for (uint32_t i = 0; i < k; i++)
        QOSDQ_LOG(0x10, "qkqosdq: sort deficit list -  IDX [%d] deficit: [%d] \n", i, pg->class_list[i]->deficit);
}

// Looks at one position alone: the last of the ascending list, or the one before it when the last
// is the deficit class itself. With three classes and skip 2 it takes position 1; with one class
// and skip 0 it returns -1 and leaves surplus unwritten.
int32_t qkqos_dq_get_surplus_class(qkqos_dq_uplink_pg *pg, int32_t skip, int32_t *surplus)
{
    int32_t pos = (int32_t)pg->num_classes - 1;
    if (pos == skip) {
        QOSDQ_LOG(0x10, "qkqosdq: get surplus - no need to check this idx. Same as deficit cid %d \n", pos);
        pos--;
    }
    if (pos < 0 || !pg->class_list[pos])
        return -1;
    *surplus = pg->class_list[pos]->deficit;
    QOSDQ_LOG(0x10, "qkqosdq: get surplus - surplus %d found for classid: %d \n", *surplus,
              pg->class_list[pos]->classid);
    return (int32_t)pg->class_list[pos]->classid;
}

// min(-deficit, surplus), taken on signed 64-bit values, cut to 32 bits.
int32_t qkqos_dq_get_correction(uint32_t, uint32_t cid, int64_t deficit, int64_t surplus)
{
    QOSDQ_LOG(0x10, "qkqosdq: get correction - classid: %d, global_class_deficit: %lld \n", cid, (long long)deficit);
    // A deficit of -500 against a surplus of 300 gives 300, and -200 against 300 gives 200.
    // Negating in 64 bits matters because the lowest 32-bit value has no positive 32-bit
    // counterpart.
    int64_t corr = -deficit < surplus ? -deficit : surplus;
    QOSDQ_LOG(0x10, "qkqosdq: get correction - correction(min): %lld\n", (long long)corr);
    return (int32_t)corr;
}

// The first of the list's n positions naming the class: its entry, or null.
qkqos_dq_class_deficit *dq_list_entry(qkqos_dq_uplink_pg *pg, uint32_t cid, uint32_t n, uint32_t *idx, bool increase)
{
    // The caller's count limits the search to the valid part of the list, and the second bound
    // keeps it inside the array. The increase flag merely selects the log text for a null
    // position.
    for (uint32_t i = 0; i < n && i < QK_QOS_MAX_NODES_PER_LC; i++) {
        qkqos_dq_class_deficit *e = pg->class_list[i];
        if (!e) {
            if (increase)
                QOSDQ_LOG(0x80, "QOS_DQ_DEFICIT_NULL qkqosdq: increase deficit - this should not have been null \n");
            else
                QOSDQ_LOG(0x10, "qkqosdq: reduce surplus -  this should not have been null \n");
            continue;
        }
        if (e->classid == cid) {
            *idx = i;
            return e;
        }
    }
    return nullptr;
}

void qkqos_dq_increase_deficit_class(qkqos_dq_uplink_pg *pg, uint32_t cid, int32_t amount, uint32_t n)
{
    uint32_t i = 0;
    qkqos_dq_class_deficit *e = dq_list_entry(pg, cid, n, &i, true);
    if (!e)
        return;
    // Added as unsigned values, because overflow of a signed sum would be undefined behaviour.
    e->deficit = (int32_t)((uint32_t)e->deficit + (uint32_t)amount);
    QOSDQ_LOG(0x10, "qkqosdq: increase deficit - of class: %d, idx: %d by %d \n", cid, i, amount);
}

void qkqos_dq_reduce_surplus_class(qkqos_dq_uplink_pg *pg, uint32_t cid, int32_t amount, uint32_t n)
{
    uint32_t i = 0;
    qkqos_dq_class_deficit *e = dq_list_entry(pg, cid, n, &i, false);
    if (!e)
        return;
    e->deficit = (int32_t)((uint32_t)e->deficit - (uint32_t)amount);
    QOSDQ_LOG(0x10, "qkqosdq: reduce surplus - of class: %d, idx: %d by %d, new deficit: %d \n", cid, i, amount,
              e->deficit);
}

// Each call flips the state; there are no separate requests for on and off. The result is the new
// state, 1 or 0, or all ones when the message cannot be allocated.
uint32_t op_dq_start(uint32_t)
{
    // Allocated before the flag is touched, so that a failure leaves the state as it was and no
    // change goes unannounced.
    auto *msg = static_cast<qkqos_dq_notify_msg *>(qos_malloc(sizeof(qkqos_dq_notify_msg)));
    if (!msg) {
        QOSDQ_LOG(0x10, "qkqosdq: dfq start - Failed to allocate %llu bytes for dq_notify_msg \n",
                  (unsigned long long)sizeof(qkqos_dq_notify_msg));
        return (uint32_t)-1;
    }
    qk_qosq_lock();
    uint32_t r;
    if (!qk_qos_dfq_active) {
        qk_qos_dfq_active = 1;
        msg->code = QK_QOS_DQ_ON;
        r = 1;
    } else {
        qk_qos_dfq_active = 0;
        msg->code = QK_QOS_DQ_OFF;
        r = 0;
    }
    // The code in the message and r were both set under the lock. What follows uses them and does
    // not read the flag again, so another flip in between cannot alter what this call reports.
    qk_qosq_unlock();
    qk_dp_send_notify(QK_QOS_DQ_NOTIFY, msg, sizeof *msg);
    if (r)
        QOSDQ_LOG(0x10, "qkqosdq: - DFQ activated \n");
    else
        QOSDQ_LOG(0x10, "qkqosdq: DFQ de-activated \n");
    qos_free(&msg);
    return r;
}

uint32_t op_dq_timer_hdl(uint32_t)
{
    // qkqos_dq_cycle takes no lock itself, so the handler holds it across the reset, the rate
    // calculation and the rebalancing.
    qk_qosq_lock();
    uint32_t r = qkqos_dq_cycle();
    qk_qosq_unlock();
    return r;
}

// Registration and removal both pass this array with its computed length, so a new row needs no
// change in either.
const qk_dpa_op_impl qk_qos_dfq_rows[] = {
    {507, "qk_qos_dq_start", op_dq_start, nullptr, nullptr, nullptr, 0, 0},
    {537, "qkqos_dq_timer_hdl", op_dq_timer_hdl, nullptr, nullptr, nullptr, 0, 0},
};

}  // namespace

int32_t qkqos_dq_init(uint32_t ltl)
{
    return qkqos_dq_initialize_pg(ltl);
}

// The amount is signed although its type is not: adding 0xFFFFFFCE to a sum of 30 gives -20.
// Amounts pile up in the sum until qkqos_dq_reset clears it.
void qkqos_dq_update_global_class_deficit(uint32_t pgid, uint32_t lclassid, uint32_t deficit)
{
    // A group id of -1 from qkqos_dq_init arrives here as the largest unsigned value, fails the
    // range test and is dropped with a log line.
    qkqos_dq_uplink_pg *pg = pgid < QK_QOS_DQ_MAX_PG ? uplink_pg_table[pgid] : nullptr;
    if (!pg || lclassid >= QK_QOS_MAX_NODES_PER_LC) {
        QOSDQ_LOG(0x10, "qkqosdq: update global class deficit - port group is null. \n");
        return;
    }
    // A reference to the group's own slot, so the entry allocated below is stored in the group at
    // once.
    qkqos_dq_class_deficit *&g = pg->global_class_deficit[lclassid];
    if (!g) {
        g = static_cast<qkqos_dq_class_deficit *>(qos_malloc(sizeof(qkqos_dq_class_deficit)));
        if (!g) {
            QOSDQ_LOG(0x10, "qkqosdq: update global class deficit - Failed to allocate %llu bytes for dq stats \n",
                      (unsigned long long)sizeof(qkqos_dq_class_deficit));
            return;
        }
    }
    g->classid = lclassid;
    g->deficit = (int32_t)((uint32_t)g->deficit + deficit);
    QOSDQ_LOG(0x10, "qkqosdq: update global class deficit - classid: %d, global class deficit updated: %d \n",
              lclassid, g->deficit);
}

// For each class in deficit, starting with the worst, takes bytes from the surplus class at the
// end of the list, then gives the total to the deficit class in a single change. Returns 0, or the
// status of the first bandwidth change that fails, which ends the pass for this uplink.
int32_t qkqos_dq_perform_dfq(qkqos_dq_uplink_pg *pg, uint32_t ltl)
{
    qkqos_dq_sort_by_global_deficit(pg, ltl);
    uint32_t n = pg->num_classes;
    QOSDQ_LOG(0x10, "qkqosdq: perform dfq - num of classes: %d \n", n);
    for (uint32_t i = 0; i < n; i++) {
        qkqos_dq_class_deficit *e = pg->class_list[i];
        if (!e) {
            QOSDQ_LOG(0x10, "qkqosdq: perform dfq - class_list is empty %d, done \n", i);
            return 0;
        }
        uint32_t d = e->classid;
        QOSDQ_LOG(0x10, "qkqosdq: perform dfq - handling i: %d, deficit classid: %d \n", i, d);
        if (e->deficit >= 0) {
            QOSDQ_LOG(0x10, "qkqosdq: perform dfq - not a deficit, skip it (%d)\n", e->deficit);
            continue;
        }
        QOSDQ_LOG(0x10, "qkqosdq: perform dfq - global_class_deficit is: %d, local deficit: %d \n", e->deficit,
                  (int32_t)qk_qos_q_get_local_deficit(ltl, d));
        // The part of the deficit still open, while inc gathers the bytes taken for it.
        int64_t run = e->deficit;
        uint32_t inc = 0;
        uint32_t nb = 0;
        while (run < 0) {
            int32_t sur = 0;
            int32_t s = qkqos_dq_get_surplus_class(pg, (int32_t)i, &sur);
            QOSDQ_LOG(0x10, "qkqosdq: perform dfq - surplus cid: %d, global_class_deficit: %d \n", s, (int32_t)run);
            if (s < 0)
                break;
            int32_t corr = qkqos_dq_get_correction(ltl, (uint32_t)s, run, sur);
            QOSDQ_LOG(0x10, "qkqosdq: perform dfq - correction: %d \n", corr);
            // A step that moves nothing would repeat for ever: it ends this
            // class's steps, and the class gets what the earlier ones gave.
            if (corr == 0)
                break;
            uint64_t pb = qk_qos_q_get_uplink_pie_bytes(ltl, (uint32_t)s);
            // The surplus is a sum over the group, so it can exceed what the class has on this
            // uplink. Then 70 percent of the local amount is taken: with 1000 bytes here and a
            // correction of 1500, 700 move and 300 stay.
            if (pb < (uint64_t)(int64_t)corr)
                corr = (int32_t)(pb * 70 / 100);
            nb = (uint32_t)(pb - (uint64_t)(int64_t)corr);
            inc += (uint32_t)corr;
            // The surplus class is set to the shares of what it keeps, an absolute value, not a
            // difference.
            uint32_t ns = qk_qos_q_convert_bytes_to_shares(nb, ltl);
            QOSDQ_LOG(0x10, "qkqosdq: perform dfq - correction: %d, correction (shares): %d, inc deficit: %d \n", nb,
                      ns, inc);
            int32_t st = qk_qos_modify_queue_bw((uint32_t)s, ltl, ns);
            if (st != 0) {
                QOSDQ_LOG(0x80, "QOS_DQ_BW_MOD_ERR qkqosdq: perform dfq - failed to modify queue bw to %d \n", nb);
                return st;
            }
            run += corr;
            qkqos_dq_reduce_surplus_class(pg, (uint32_t)s, sur, n);
        }
        // Here the converted bytes are an increment, added to the shares the deficit class already
        // has on this uplink.
        uint32_t sh = qk_qos_q_convert_bytes_to_shares(inc, ltl);
        uint32_t cfg = qk_qos_q_get_uplink_pie_shares(ltl, d);
        QOSDQ_LOG(0x10,
                  "qkqosdq: perform dfq - increase deficit (shares) of deficit class by: %d(%d), prev config_share: "
                  "%d \n",
                  inc, cfg + sh, cfg);
        int32_t st = qk_qos_modify_queue_bw(d, ltl, cfg + sh);
        if (st != 0) {
            QOSDQ_LOG(0x80, "QOS_DQ_BW_MOD_ERR qkqosdq: perform dfq - failed to modify queue bw to %d \n", nb);
            return st;
        }
        qkqos_dq_increase_deficit_class(pg, d, (int32_t)inc, n);
    }
    return 0;
}

// Must run with the queue lock held. The result of each rebalancing is dropped, so a failure on
// one uplink does not keep the others from their turn, and the cycle returns 0.
uint32_t qkqos_dq_cycle(void)
{
    QOSDQ_LOG(0x10, "qkqosdq: timer handler start\n");
    // Has to come first: the sums are added to, never overwritten, by
    // qkqos_dq_update_global_class_deficit, so amounts of the previous cycle would otherwise count
    // again.
    qkqos_dq_reset(0);
    qk_qos_q_calc_rate();
    for (uint32_t g = 0; g < QK_QOS_DQ_MAX_PG; g++) {
        qkqos_dq_uplink_pg *pg = uplink_pg_table[g];
        // A group with a single uplink is left alone.
        if (!pg || pg->num_uplinks < 2)
            continue;
        QOSDQ_LOG(0x10, "qkqosdq: timer handler - uplink pg %d \n", g);
        for (uint32_t ltl = 0; ltl < QK_QOS_Q_LTLS; ltl++) {
            // The record is tested before the congestion query, which is therefore not made for a
            // member without an uplink record.
            if (pg->member[ltl] != 1 || !qk_qos_ltl_table[ltl] || !qk_qos_q_is_uplink_congested(ltl))
                continue;
            QOSDQ_LOG(0x10, "qkqosdq: timer handler - uplink %d is congested, perform DFQ \n", ltl);
            qkqos_dq_perform_dfq(pg, ltl);
        }
    }
    return 0;
}

uint32_t qkqos_dq_cleanup_pg_table(void)
{
    QOSDQ_LOG(0x10, "qkqosdq: cleanup.\n");
    for (qkqos_dq_uplink_pg *&pg : uplink_pg_table) {
        if (!pg)
            continue;
        // The class entries go before the group, because the pointers to them are stored in it.
        for (uint32_t c = 0; c < QK_QOS_MAX_NODES_PER_LC; c++) {
            qos_free(&pg->global_class_deficit[c]);
            qos_free(&pg->class_list[c]);
        }
        qos_free(&pg);
    }
    QOSDQ_LOG(0x10, "qkqosdq: cleanup complete... \n");
    return 0;
}

void qkqos_dq_cancel_timer(void)
{
    // The agent owns the fair-queuing timer: the data path has none, and
    // the platform refuses the empty handle.
    QOSDQ_LOG(0x10, "qkqosdq: cancel timer \n");
    (void)qk_platform_timer_cancel(0);
}

uint32_t qk_qos_dfq_ops_init(void)
{
    // Turns a non-zero registration result into 1, which qk_qos_queue_tables_init treats as a
    // failed start.
    return qk_dpa_op_register(qk_qos_dfq_rows, (uint32_t)std::size(qk_qos_dfq_rows)) == 0 ? 0 : 1;
}

void qk_qos_dfq_ops_exit(void)
{
    qk_dpa_op_unregister(qk_qos_dfq_rows, (uint32_t)std::size(qk_qos_dfq_rows));
}
