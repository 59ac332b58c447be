// Uplink class queues: the queue record of every uplink with one queue per
// class a queuing policy places on it, programmed into the class's host
// pool on the uplink's port; their references, changes, removals, the
// queue mutex, and operations 462, 470, 554 and 694.
#include <cstring>
#include <iterator>

#include <hsw/qvs_trq_link.h>

#include "agent/qk_dpa_ops.h"
#include "hostport/qk_hostport.h"
#include "platform/qk_platform_vmk.h"
#include "porttable/qk_porttable.h"
#include "qos/qk_qos_queue_int.h"

// Uplink records indexed by ltl; a null slot means the uplink has no record. qk_qos_add_queue
// fills a slot only after every allocation has succeeded, so a record found here has both of its
// pies. Removing an uplink's last queue leaves the record in place; qk_qos_q_cleanup is what frees
// it.
qk_qos_q_uplink *qk_qos_ltl_table[QK_QOS_Q_LTLS];

namespace {

// The lowest rank: the platform's pool, statistics and speed calls take the
// host's port map lock (rank 2) inside it.
constexpr uint32_t QK_QOSQ_LOCK_RANK = 1;
// Guards the uplink table and what hangs off it, the pool counters and the hold list. Where it is
// held together with qk_qos_config_lock, that lock is taken first, as in qk_qos_respool_class; the
// reverse order could deadlock.
qk_spinlock_t qk_qosq_mutex;

// Callers need zeroed memory: qk_qos_add_queue tests the queue and statistics slots of a fresh
// uplink record for null, and alloc_queue_stats makes only what it finds null.
template <typename T>
T *qosq_alloc()
{
    return static_cast<T *>(qos_malloc((uint32_t)sizeof(T)));
}

uint32_t uplink_port_id(uint32_t ltl)
{
    return qk_phys_ltl_to_port_dev(ltl);
}

// Builds a record that is not yet in qk_qos_ltl_table, so the caller either links it or frees it
// together with its two pies. Returns null when the record or one of the pies cannot be allocated;
// an unknown port speed is not a failure.
qk_qos_q_uplink *initialize_uplink_q(uint32_t ltl)
{
    qk_qos_q_uplink *u = qosq_alloc<qk_qos_q_uplink>();
    if (!u) {
        QOSQ_LOG(0x80, "QOSQUEUE_NO_MEM %s: init uplink_q - Failed to allocate %llu bytes for uplink \n", __func__,
                 (unsigned long long)sizeof(qk_qos_q_uplink));
        return nullptr;
    }
    u->congested = 0;
    uint32_t speed = 0;
    // A failed query and a reported speed of 0 are treated alike: 1000 stands in, so the share
    // calculations are never handed a speed of zero from here.
    if (qk_get_port_speed(ltl, &speed) != 0 || speed == 0) {
        QOSQ_LOG(0x80, "QOSQUEUE_INTERNAL_ERR %s: init uplink_q - Error when getting the uplink port speed \n",
                 __func__);
        speed = 1000;
    }
    QOSQ_LOG(0x10, "qkqosq: init uplink_q - port speed: %d \n", speed);
    // An eighth of the port speed, remainder dropped, times 1024. A speed of 1000 gives 125 and
    // then 128000; 100 gives 12 and then 12288, because the shift right comes first. The pie
    // updates and the dump use this scaled value, not the port's own figure.
    u->speed = (speed >> 3) << 10;
    u->pie = qosq_alloc<qk_qos_uplink_pie>();
    // The second pie is tried only when the first exists, so on failure dq_pie is null in either
    // case and freeing pie and the record is enough.
    u->dq_pie = u->pie ? qosq_alloc<qk_qos_uplink_pie>() : nullptr;
    if (!u->pie || !u->dq_pie) {
        QOSQ_LOG(0x80, "QOSQUEUE_NO_MEM %s: init uplink_q - Failed to allocate %llu bytes for uplink pie \n",
                 __func__, (unsigned long long)sizeof(qk_qos_uplink_pie));
        qos_free(&u->pie);
        qos_free(&u);
        return nullptr;
    }
    // Comes after the last step that can fail, so the error paths above have no pgid to give back.
    u->pgid = (uint32_t)qkqos_dq_init(ltl);
    QOSQ_LOG(0x10, "qkqosq: init uplink_q - Allocated pgid %d \n", u->pgid);
    return u;
}

// Shared gate of the two change functions. It must pass before they index qk_qos_ltl_table by ltl
// or the queue array by class, since they have no range checks of their own. That relies on every
// ltl qk_qos_is_uplink accepts being below QK_QOS_Q_LTLS.
bool queue_args_ok(const char *fn, const char *what, uint32_t lclassid, uint32_t ltl, uint64_t bw)
{
    if (lclassid >= QK_QOS_MAX_NODES_PER_LC) {
        QOSQ_LOG(0x80, "QOSQUEUE_INV_ARGS %s: %s - lclassid (%d) is not in the valid range\n", fn, what, lclassid);
        return false;
    }
    if (bw == 0) {
        // The parameter change's text names no "BW".
        QOSQ_LOG(0x80, "QOSQUEUE_INV_ARGS %s: %s - %sshould be greater than 0. For bw 0, we will not create any queue\n",
                 fn, what, strcmp(what, "modify queue bw") == 0 ? "BW " : "");
        return false;
    }
    if (!qk_qos_is_uplink(ltl)) {
        QOSQ_LOG(0x10, "qkqosq: %s - queue can only be applied to an uplink port.\n", what);
        return false;
    }
    // A class without a pool entry is refused too, though this case writes no log line.
    return qk_qos_respool_of(lclassid) != nullptr;
}

// Operation 462: adds one queue from four 32-bit words. A null buffer gives -1; otherwise the
// result of qk_qos_add_queue is passed back unchanged.
uint32_t qk_test_qos_add_queue(uint32_t, void *buf, uint32_t *)
{
    if (!buf)
        return (uint32_t)-1;
    uint32_t w[4];
    memcpy(w, buf, sizeof w);
    qk_qosq_lock();
    // The words arrive as bandwidth, depth, ltl, class, the reverse of the order in which class
    // and ltl are passed on. The words 500, 64, 20, 3 ask for class 3 on ltl 20 with bandwidth 500
    // and depth 64. Policy and table are both 0.
    int32_t r = qk_qos_add_queue(w[3], w[2], w[0], w[1], 0xFFFFFFFFu, 0, 0);
    qk_qosq_unlock();
    if (r == 0)
        QOSQ_LOG(0x10, "KVQ: successful:  added the queue\n");
    else
        QOSQ_LOG(0x10, "KVQ: failed to add the queue. (%d)\n", r);
    return (uint32_t)r;
}

// Operation 470. The mutex is held over the whole dump, so pools and queues are printed as of one
// moment, and no entry read here is freed meanwhile, because qk_qos_del_plat_respool frees under
// the same mutex.
uint32_t qk_qos_dump_queue_info(uint32_t)
{
    qk_qosq_lock();
    QOSQ_LOG(0x10, "------ QUEUE DUMP ------\n");
    QOSQ_LOG(0x10, "===================================\nResource Pools:\n===================================\n");
    for (uint32_t c = 0; c < QK_QOS_MAX_NODES_PER_LC; c++)
        if (const qk_qos_respool *rp = qk_qos_respool_of(c))
            QOSQ_LOG(0x10, "Respool %s for lclassid (%d), global_classid: %d, status: %d \n", rp->name, c,
                     rp->gclassid, rp->state);
    QOSQ_LOG(0x10, "===================================\nQueues:\n===================================\n");
    for (uint32_t ltl = 0; ltl < QK_QOS_Q_LTLS; ltl++) {
        const qk_qos_q_uplink *u = qk_qos_ltl_table[ltl];
        if (!u)
            continue;
        QOSQ_LOG(0x10, "Uplink: %d\n", ltl);
        QOSQ_LOG(0x10, "-------------\n");
        // Prints the scaled speed kept by initialize_uplink_q: a port of speed 1000 shows as
        // 128000.
        QOSQ_LOG(0x10, "Uplink speed: %d \n", u->speed);
        if (u->congested)
            QOSQ_LOG(0x10, "Link congested \n");
        else
            QOSQ_LOG(0x10, "Link not congested\n");
        qk_qos_q_display_uplink_pie(u->pie);
        for (uint32_t c = 0; c < QK_QOS_MAX_NODES_PER_LC; c++) {
            const qk_qos_queue *q = u->queue[c];
            if (!q)
                continue;
            QOSQ_LOG(0x10, "policy-id: %d \n", u->policy_id[c]);
            QOSQ_LOG(0x10, "Deficit %d for class %d \n", (int32_t)u->local_deficit[c], c);
            QOSQ_LOG(0x10, "[%d]: BW: %llu, QDepth: %llu, switchportid: %d \n", c, (unsigned long long)q->bw,
                     (unsigned long long)q->queue_depth, q->switchport_id);
        }
    }
    QOSQ_LOG(0x10, "------ QUEUE DUMP DONE ------\n");
    qk_qosq_unlock();
    return 0;
}

uint32_t op_q_cleanup(uint32_t flag)
{
    return qk_qos_q_cleanup(flag);
}

// Operation 694: pushes the recorded bandwidth and depth of each queue on the uplink to the host
// again, without changing the records. An uplink with no record counts as success, and a class
// that fails is logged and does not stop the others.
uint32_t qk_qos_reprogram_q(uint32_t ltl)
{
    QOSQ_LOG(0x10, "Entered %s(%u)\n", __func__, ltl);
    if (ltl >= QK_QOS_Q_LTLS) {
        QOSQ_LOG(0x80, "QOSQUEUE_INV_ARGS %s: bad ltl %u\n", __func__, ltl);
        return (uint32_t)-1;
    }
    qk_qosq_lock();
    const qk_qos_q_uplink *u = qk_qos_ltl_table[ltl];
    if (!u) {
        QOSQ_LOG(0x10, "%s ltl %d queues not present\n", __func__, ltl);
        qk_qosq_unlock();
        return 0;
    }
    for (uint32_t c = 0; c < QK_QOS_MAX_NODES_PER_LC; c++) {
        const qk_qos_queue *q = u->queue[c];
        if (!q)
            continue;
        const qk_qos_respool *respool = qk_qos_respool_of(c);
        // QK_PLATFORM_ASSERT is used as a test that is true when its condition does not hold, so
        // this branch is the failure case. The pool id comes from the entry; without it there is
        // nothing to program for this class.
        if (QK_PLATFORM_ASSERT(respool)) {
            QOSQ_LOG(0x80, "QOSQUEUE_INTERNAL_ERR %s: No respool for lclassid: %d ltl: %d\n", __func__, c, ltl);
            continue;
        }
        QOSQ_LOG(0x10, "qk_platform_config_resourcepool_queue(%d, %d, %lu, %lu, TRUE)\n", u->switchport_id,
                 respool->pool_id, (unsigned long)q->bw, (unsigned long)q->queue_depth);
        // The port is the one stored by the last qk_qos_add_queue on this uplink; it is not looked
        // up from the ltl again.
        if (qk_platform_config_resourcepool_queue(u->switchport_id, respool->pool_id, q->bw, q->queue_depth, 1) != 0)
            QOSQ_LOG(0x80, "QOSQUEUE_INTERNAL_ERR %s: platform queue config failed - ltl: %d class: %d\n", __func__,
                     ltl, c);
    }
    qk_qosq_unlock();
    return 0;
}

// A handler's column goes with its signature: one without a buffer, one with a buffer, or one with
// a buffer and a further pointer. The size 16 equals the four words qk_test_qos_add_queue copies,
// so the two must change together.
const qk_dpa_op_impl qk_qos_queue_rows[] = {
    {462, "qk_test_qos_add_queue", nullptr, nullptr, qk_test_qos_add_queue, nullptr, 16, 0},
    {470, "qk_qos_dump_queue_info", qk_qos_dump_queue_info, nullptr, nullptr, nullptr, 0, 0},
    {554, "qk_qos_q_cleanup", op_q_cleanup, nullptr, nullptr, nullptr, 0, 0},
    {694, "qk_qos_reprogram_q", qk_qos_reprogram_q, nullptr, nullptr, nullptr, 0, 0},
};

}  // namespace

void qk_qosq_lock(void)
{
    qk_spin_lock(&qk_qosq_mutex);
}

void qk_qosq_unlock(void)
{
    qk_spin_unlock(&qk_qosq_mutex);
}

// Refreshes a queue that exists both in the table and on the host. Returns -1 when either is
// absent, which qk_qos_add_queue takes as the signal to build the queue rather than as an error.
// The mutex must be held, as the statistics are cleared through a _locked call.
int32_t qk_qos_update_queue_entry(uint32_t lclassid, uint32_t ltl, uint64_t bw, uint64_t queue_depth,
                                  uint32_t pc_ltl, uint32_t, uint32_t tblid)
{
    QOSQ_LOG(0x10, "qkqosq: update queue entry - lclassid(%d), ltl (%d), bw (%llu), queue_depth (%llu)\n", lclassid,
             ltl, (unsigned long long)bw, (unsigned long long)queue_depth);
    if (lclassid >= QK_QOS_MAX_NODES_PER_LC) {
        QOSQ_LOG(0x80, "QOSQUEUE_INV_ARGS %s: update queue entry - lclassid (%d) is not in the valid range\n",
                 __func__, lclassid);
        return -1;
    }
    qk_qos_respool *rp = qk_qos_respool_of(lclassid);
    if (!rp)
        return -1;
    // The host pool is created before the uplink is looked up. On a class's first queue this call
    // therefore still returns -1 but leaves the pool active, and qk_qos_add_queue depends on that
    // when it checks for state 1 afterwards.
    if (rp->state == 0 && qk_qos_respool_create_host(rp, lclassid) != 0)
        return -1;
    qk_qos_q_uplink *u = ltl < QK_QOS_Q_LTLS ? qk_qos_ltl_table[ltl] : nullptr;
    if (!u) {
        QOSQ_LOG(0x10, "qkqosq: update queue entry - q_uplink is not created, so return error \n");
        return -1;
    }
    qk_qos_queue *q = u->queue[lclassid];
    if (!q)
        return -1;
    // Asks the host whether it knows the queue. If the host lost it, the records alone are not
    // enough, and the -1 sends qk_qos_add_queue down the path that programs it anew.
    if (qk_qos_get_per_uplink_qstats(ltl, lclassid) != 0) {
        QOSQ_LOG(0x10, "%s No platform queue %d/%d\n", __func__, ltl, lclassid);
        return -1;
    }
    q->tblid = tblid;
    // The host is called only for a real change. With 500 and 64 on record, a repeated 500 and 64
    // leaves the host queue untouched, while 600 and 64 goes to qk_qos_modify_queue_params.
    if (bw != q->bw || queue_depth != q->queue_depth)
        qk_qos_modify_queue_params(lclassid, ltl, bw, queue_depth);
    else
        QOSQ_LOG(0x10, "%s No change to parameters (Hitless!)\n", __func__);
    QOSQ_LOG(0x10, "%s Clearing the queue stats\n", __func__);
    // Statistics restart at every refresh that gets this far, even when the parameters stayed the
    // same.
    qk_qos_clear_qstats_locked(ltl, lclassid);
    if (q->pc_ltl != pc_ltl)
        q->pc_ltl = pc_ltl;
    return 0;
}

namespace {

// The queue addition's name in the log lines of its steps.
const char QUEUE_FN[] = "qk_qos_add_queue";

// The class's statistics, their initial copy and its rate record on the
// uplink, each made where it is missing (*made_*: made here): whether the
// statistics are both there.
bool alloc_queue_stats(qk_qos_q_uplink *u, uint32_t ltl, uint32_t lclassid, bool *made_stats, bool *made_initial,
                       bool *made_rate)
{
    // The made_ flags start false in the caller and turn true only for a record allocated by this
    // call. The caller's undo needs that distinction, so that records which were already there
    // survive a failure.
    if (!u->queue_stats[lclassid]) {
        QOSQ_LOG(0x10, "qkqosq: add queue - initializing the queue_stats struct for ltl %d, classid: %d \n", ltl,
                 lclassid);
        *made_stats = (u->queue_stats[lclassid] = qosq_alloc<qk_qos_queue_stats>()) != nullptr;
    } else {
        QOSQ_LOG(0x10, "qkqosq: add queue - q_stats is not null for ltl: %d, classid: %d, no need to allocate again \n",
                 ltl, lclassid);
    }
    // Tried only when the first record exists; if that allocation failed, the addition is going to
    // fail anyway and a second record would just have to be freed.
    if (u->queue_stats[lclassid] && !u->queue_stats_initial[lclassid]) {
        QOSQ_LOG(0x10, "qkqosq: add queue - initializing the queue_stats_intitial struct for ltl %d, classid: %d \n",
                 ltl, lclassid);
        *made_initial = (u->queue_stats_initial[lclassid] = qosq_alloc<qk_qos_queue_stats>()) != nullptr;
    } else if (u->queue_stats[lclassid]) {
        QOSQ_LOG(0x10,
                 "qkqosq: add queue - q_stats_initial is not null for ltl: %d, classid: %d, no need to allocate "
                 "again \n",
                 ltl, lclassid);
    }
    const bool stats_ok = u->queue_stats[lclassid] && u->queue_stats_initial[lclassid];
    // The rate record is made only once both statistics exist. Its own failure is not part of the
    // return value, which is why the caller tests q_rate separately.
    if (stats_ok && !u->q_rate[lclassid]) {
        QOSQ_LOG(0x10, "qkqosq: add queue - initializing the q_rate struct for ltl %d, classid: %d \n", ltl, lclassid);
        *made_rate = (u->q_rate[lclassid] = qosq_alloc<qk_qos_q_rate>()) != nullptr;
        if (!*made_rate)
            QOSQ_LOG(0x80, "QOSQUEUE_NO_MEM %s: add queue - Failed to allocate %llu bytes for uplink rate \n",
                     QUEUE_FN, (unsigned long long)sizeof(qk_qos_q_rate));
    } else if (stats_ok) {
        QOSQ_LOG(0x10, "qkqosq: add queue - q_rate is not null for ltl: %d, classid: %d, no need to allocate again \n",
                 ltl, lclassid);
    } else {
        QOSQ_LOG(0x80, "QOSQUEUE_NO_MEM %s: add queue - Failed to allocate %llu bytes for uplink stats \n", QUEUE_FN,
                 (unsigned long long)sizeof(qk_qos_queue_stats));
    }
    return stats_ok;
}

}  // namespace

// Adds or refreshes a class's queue on an uplink, with the mutex held by the caller. It first
// tries qk_qos_update_queue_entry; if that fails, it finds or makes the uplink and queue records,
// programs the host, and links the records last. Returns 0 on success and -1 otherwise.
int32_t qk_qos_add_queue(uint32_t lclassid, uint32_t ltl, uint64_t bw, uint64_t queue_depth, uint32_t pc_ltl,
                         uint32_t policy_id, uint32_t tblid)
{
    QOSQ_LOG(0x10,
             "qkqos: add queue - pc_ltl (%d) lclassid(%d), ltl (%d), bw (%llu), queue_depth (%llu), policy id: %d\n",
             pc_ltl, lclassid, ltl, (unsigned long long)bw, (unsigned long long)queue_depth, policy_id);
    if (lclassid >= QK_QOS_MAX_NODES_PER_LC) {
        QOSQ_LOG(0x80, "QOSQUEUE_INV_ARGS %s: add queue - lclassid (%d) is not in the valid range\n", __func__,
                 lclassid);
        return -1;
    }
    if (bw == 0) {
        QOSQ_LOG(0x80,
                 "QOSQUEUE_INV_ARGS %s: add queue - BW should be greater than 0. For bw 0, we will not create any "
                 "queue\n",
                 __func__);
        return -1;
    }
    if (!qk_qos_is_uplink(ltl)) {
        QOSQ_LOG(0x80, "QOSQUEUE_INTERNAL_ERR %s: add queue - queue can only be applied to an uplink port.\n",
                 __func__);
        return -1;
    }
    uint32_t port = uplink_port_id(ltl);
    QOSQ_LOG(0x10, "qkqosq: add queue - switchport id got from ltl %d is %d \n", ltl, port);
    qk_qos_respool *rp = qk_qos_respool_of(lclassid);
    if (!rp) {
        QOSQ_LOG(0x80, "QOSQUEUE_INTERNAL_ERR %s: No respool for lclassid: %d\n", __func__, lclassid);
        return -1;
    }
    // Has two effects: it may refresh the existing queue, which ends the addition here, and it
    // creates the class's host pool if there is none yet.
    int32_t up = qk_qos_update_queue_entry(lclassid, ltl, bw, queue_depth, pc_ltl, policy_id, tblid);
    if (up == 0) {
        QOSQ_LOG(0x10, "qkqosq: add queue -  queue entry updated with new lclassid %d \n", lclassid);
        qk_qos_set_qref(ltl, lclassid, pc_ltl, tblid);
        return 0;
    }
    // Without its host pool the class would program another class's pool.
    if (rp->state != 1)
        return -1;
    qk_qos_q_uplink *u = qk_qos_ltl_table[ltl];
    bool new_uplink = false;
    if (!u) {
        u = initialize_uplink_q(ltl);
        if (!u) {
            QOSQ_LOG(0x80, "QOSQUEUE_INTERNAL_ERR %s: add queue - Failed to allocated %llu bytes \n", __func__,
                     (unsigned long long)sizeof(qk_qos_q_uplink));
            return -1;
        }
        new_uplink = true;
    } else {
        QOSQ_LOG(0x10, "qkqosq: add queue - q_uplink already present for ltl %d \n", ltl);
    }
    // Renewed at each addition that gets this far; qk_qos_reprogram_q and qk_qosq_uncond_remove
    // address the host by this stored port.
    u->switchport_id = port;
    qk_qos_queue *q = u->queue[lclassid];
    bool new_queue = false;
    // A queue can be on record here although the refresh failed, for example when the host no
    // longer has it. The record is then kept and programmed again, and the pool's count stays as
    // it is.
    if (q) {
        QOSQ_LOG(0x10,
                 "qkqosq: add queue - queue for ltl: %d and lclassid: %d already present, just modify params.\n", ltl,
                 lclassid);
    } else {
        q = qosq_alloc<qk_qos_queue>();
        if (!q) {
            QOSQ_LOG(0x80, "QOSQUEUE_NO_MEM %s: add queue - Failed to allocate %llu bytes \n", __func__,
                     (unsigned long long)sizeof(qk_qos_queue));
            if (new_uplink) {
                qos_free(&u->pie);
                qos_free(&u->dq_pie);
                qos_free(&u);
            }
            return -1;
        }
        new_queue = true;
        q->refcnt = 0;
        u->policy_id[lclassid] = policy_id;
        if (rp->state == 1) {
            // Counts one per uplink that has a queue in this class, so it goes up only for a new
            // queue. When it falls back to 0, qk_qosq_uncond_remove deletes the host pool.
            rp->pinst_ref_count++;
            QOSQ_LOG(0x10, "%s: ltl (%d) is referring pool of lclassid(%d)pinst_ref_count = %d\n", __func__, ltl,
                     lclassid, rp->pinst_ref_count);
        }
        QOSQ_LOG(0x10, "qkqosq: add queue - queue created. refcnt set to 0, uplink->policy_id[%d] set to %d\n",
                 lclassid, policy_id);
    }
    QOSQ_LOG(0x10, "%s: Calling config queue for %s\n", __func__, rp->name);
    // A host failure is logged and the addition goes on, so the records hold the requested values;
    // qk_qos_reprogram_q sends those values again when it is called.
    int32_t st = qk_platform_config_resourcepool_queue(port, rp->pool_id, bw, queue_depth, 1);
    if (st != 0)
        QOSQ_LOG(0x80, "QOSQUEUE_INTERNAL_MSG %s: add queue - Failed to configure the queue. (%d)\n", __func__, st);
    q->bw = bw;
    // Both pies start from the same share. Later they can differ: qk_qos_modify_queue_params
    // writes pie, and qk_qos_modify_queue_bw writes dq_pie.
    qk_qos_q_update_uplink_pie(u->pie, lclassid, (uint32_t)bw, u->speed);
    qk_qos_q_update_uplink_pie(u->dq_pie, lclassid, (uint32_t)bw, u->speed);
    q->queue_depth = queue_depth;
    q->switchport_id = port;
    q->pc_ltl = pc_ltl;
    QOSQ_LOG(0x10, "qkqosq: add queue - Overwriting queue tblid from %d to new %d\n", q->tblid, tblid);
    q->tblid = tblid;
    // For a new queue policy_id was stored above, so the comparison holds and refcnt goes from 0
    // to 1. If an existing queue of policy 7 comes through here again with policy 7, it goes to 2;
    // with policy 9 the stored id changes and refcnt stays.
    if (u->policy_id[lclassid] == policy_id) {
        q->refcnt++;
        QOSQ_LOG(0x10, "qkqosq: add queue - queue refcnt updated: %u\n", q->refcnt);
    } else {
        u->policy_id[lclassid] = policy_id;
        QOSQ_LOG(0x10, "qkqosq: add queue - uplink->policy_id[%d]: %d\n", lclassid, policy_id);
    }
    bool made_stats = false, made_initial = false, made_rate = false;
    const bool stats_ok = alloc_queue_stats(u, ltl, lclassid, &made_stats, &made_initial, &made_rate);
    // Undoes only what this call made. Neither the new queue nor a new uplink is linked yet, so
    // freeing the local pointers leaves nothing dangling in the table.
    if (!stats_ok || !u->q_rate[lclassid]) {
        if (made_stats)
            qos_free(&u->queue_stats[lclassid]);
        if (made_initial)
            qos_free(&u->queue_stats_initial[lclassid]);
        if (made_rate)
            qos_free(&u->q_rate[lclassid]);
        if (new_queue) {
            // Takes back the reference counted for the new queue; without this the pool would
            // never reach 0 and would outlive its last queue.
            if (rp->state == 1 && rp->pinst_ref_count > 0)
                rp->pinst_ref_count--;
            qos_free(&q);
        }
        if (new_uplink) {
            qos_free(&u->pie);
            qos_free(&u->dq_pie);
            qos_free(&u);
        }
        return -1;
    }
    // Linked only now that nothing further can fail. qk_qos_set_qref finds the queue through
    // qk_qos_ltl_table, so it has to come after both assignments.
    u->queue[lclassid] = q;
    qk_qos_ltl_table[ltl] = u;
    qk_qos_set_qref(ltl, lclassid, pc_ltl, tblid);
    QOSQ_LOG(0x10, "qkqosq: add queue - successful \n");
    return 0;
}

// Changes bandwidth and depth of an existing queue and its share in pie; dq_pie is left as it is.
// It takes no lock itself: qk_qos_update_queue_entry calls it with the mutex held.
int32_t qk_qos_modify_queue_params(uint32_t lclassid, uint32_t ltl, uint64_t bw, uint64_t queue_depth)
{
    if (!queue_args_ok(__func__, "modify queue params", lclassid, ltl, bw))
        return -1;
    qk_qos_q_uplink *u = qk_qos_ltl_table[ltl];
    qk_qos_queue *q = u ? u->queue[lclassid] : nullptr;
    if (!q) {
        QOSQ_LOG(0x80, "QOSQUEUE_INTERNAL_ERR %s: modify queue params - queue for ltl %d and classid: %d, not found \n",
                 __func__, ltl, lclassid);
        return -1;
    }
    const qk_qos_respool *rp = qk_qos_respool_of(lclassid);
    QOSQ_LOG(0x10, "%s: Calling config queue for %s\n", __func__, rp->name);
    int32_t st = qk_platform_config_resourcepool_queue(uplink_port_id(ltl), rp->pool_id, bw, queue_depth, 1);
    if (st != 0)
        QOSQ_LOG(0x80,
                 "QOSQUEUE_INTERNAL_MSG %s: modify queue params - Failed to modify the queue configuration (%d)\n",
                 __func__, st);
    // The new values are recorded whatever the host answered, unlike in qk_qos_modify_queue_bw,
    // where a refusal leaves the record alone.
    q->bw = bw;
    q->queue_depth = queue_depth;
    qk_qos_q_update_uplink_pie(u->pie, lclassid, (uint32_t)bw, u->speed);
    return 0;
}

// Changes the bandwidth alone, passing the recorded depth back to the host unchanged. A host
// failure is returned as the host's own status, with the recorded bandwidth and the share still at
// their old values.
int32_t qk_qos_modify_queue_bw(uint32_t lclassid, uint32_t ltl, uint64_t bw)
{
    if (!queue_args_ok(__func__, "modify queue bw", lclassid, ltl, bw))
        return -1;
    qk_qos_q_uplink *u = qk_qos_ltl_table[ltl];
    qk_qos_queue *q = u ? u->queue[lclassid] : nullptr;
    if (!q) {
        QOSQ_LOG(0x80, "QOSQUEUE_INTERNAL_ERR %s: modify queue bw - queue for ltl %d and classid: %d, not found \n",
                 __func__, ltl, lclassid);
        return -1;
    }
    uint32_t port = uplink_port_id(ltl);
    QOSQ_LOG(0x10, "qkqosq: modify queue bw - switchport id got from ltl %d is %d \n", ltl, port);
    const qk_qos_respool *rp = qk_qos_respool_of(lclassid);
    int32_t st = qk_platform_config_resourcepool_queue(port, rp->pool_id, bw, q->queue_depth, 1);
    if (st != 0) {
        QOSQ_LOG(0x80, "QOSQUEUE_INTERNAL_ERR %s: modify queue bw - Failed to modify the queue configuration (%d)\n",
                 __func__, st);
        return st;
    }
    q->bw = bw;
    // Only dq_pie follows this change, so pie still shows the share set by the addition or by the
    // last parameter change.
    qk_qos_q_update_uplink_pie(u->dq_pie, lclassid, (uint32_t)bw, u->speed);
    return 0;
}

// Records who uses a queue, which must already be linked in the table. The references kept here,
// not refcnt, decide in qk_qosq_del_class_on_phy_ltl whether the queue goes.
void qk_qos_set_qref(uint32_t ltl, uint32_t lclassid, uint32_t pc_ltl, uint32_t tblid)
{
    qk_qos_q_uplink *uplink = ltl < QK_QOS_Q_LTLS ? qk_qos_ltl_table[ltl] : nullptr;
    if (QK_PLATFORM_ASSERT(uplink && (lclassid < QK_QOS_MAX_NODES_PER_LC) && (tblid < QK_QOS_MAX_TABLES))) {
        QOSQ_LOG(0x80, "QOSQUEUE_INTERNAL_ERR %s: uplink: %p\n", __func__, (void *)uplink);
        return;
    }
    if (QK_PLATFORM_ASSERT(uplink->queue[lclassid])) {
        QOSQ_LOG(0x80, "QOSQUEUE_INTERNAL_ERR %s: queue: %p\n", __func__, (void *)uplink->queue[lclassid]);
        return;
    }
    qk_qos_qref &r = uplink->qref[lclassid];
    // A flag per table, not a count: setting the same reference twice changes nothing. The range
    // check on tblid above keeps this write inside the array.
    r.ref[tblid] = 1;
    // One call sets one of the two fields. A queue placed on the uplink itself and also through a
    // pc_ltl therefore needs two calls, and then holds both references.
    if (qk_qos_is_pc(pc_ltl))
        r.pc_ltl = pc_ltl;
    else
        r.ltl = ltl;
    QOSQ_LOG(0x10, "%s ref set\n", __func__);
}

// Removes a class's queue from an uplink whatever references remain, and with the last queue of
// the class also the host pool. The mutex must be held. An unknown uplink, a class out of range or
// a slot without a queue is logged and otherwise ignored, so repeated calls do no harm.
void qk_qosq_uncond_remove(uint32_t ltl, uint32_t lclassid)
{
    QOSQ_LOG(0x10, "KVQ: %s: for classid: %d from ltl: %d \n", __func__, lclassid, ltl);
    qk_qos_q_uplink *u = ltl < QK_QOS_Q_LTLS ? qk_qos_ltl_table[ltl] : nullptr;
    if (!u || lclassid >= QK_QOS_MAX_NODES_PER_LC || !u->queue[lclassid]) {
        QOSQ_LOG(0x10, "%s: Queue is NULL\n", __func__);
        return;
    }
    // The host queue is addressed by the entry's pool id, so queues have to be removed while the
    // class's entry is still in the table; qk_qos_q_cleanup keeps to this order.
    qk_qos_respool *rp = qk_qos_respool_of(lclassid);
    if (!rp) {
        QOSQ_LOG(0x80, "QOSQUEUE_INTERNAL_ERR %s: No respool for lclassid: %d\n", __func__, lclassid);
        return;
    }
    const qk_qos_qref &r = u->qref[lclassid];
    QOSQ_LOG(0x10, "%s ref ltl: %d class: %d pc_ltl: %d tables %d %d %d %d\n", __func__, r.ltl, lclassid, r.pc_ltl,
             r.ref[0], r.ref[1], r.ref[2], r.ref[3]);
    QOSQ_LOG(0x10, "%s: Unlinking from port (%x) for poolid (%d) \n", __func__, u->switchport_id, rp->pool_id);
    // The queue is unlinked from the port before the pool may be deleted further down.
    int32_t st = qk_platform_remove_resourcepool_queue(u->switchport_id, rp->pool_id);
    if (st != 0)
        QOSQ_LOG(0x80,
                 "QOSQUEUE_INTERNAL_MSG %s: Failed to remove the resource pool queue configuration.ret:(%d), ltl: "
                 "%d, classid: %d \n",
                 __func__, st, ltl, lclassid);
    if (!u->queue[lclassid]) {
        QOSQ_LOG(0x01, "%s: Queue is NULL:: Probably deleted by differen thread\n", __func__);
        return;
    }
    // With class 3 on two uplinks the count is 2. The first removal lowers it to 1 and the host
    // pool stays; the second lowers it to 0 and the pool is deleted below. The test for 0 keeps
    // the unsigned count from wrapping.
    if (rp->state == 1) {
        if (rp->pinst_ref_count == 0)
            QOSQ_LOG(0x01, "%s: Pinst ref count cant be %d\n", __func__, rp->pinst_ref_count);
        else
            rp->pinst_ref_count--;
    }
    QOSQ_LOG(0x10, "%s: Number of pinsts referring respool is %d\n", __func__, rp->pinst_ref_count);
    qos_free(&u->queue_stats[lclassid]);
    qos_free(&u->queue_stats_initial[lclassid]);
    qos_free(&u->q_rate[lclassid]);
    // The class's part is taken out of both pies, so that a removed queue no longer holds a share
    // of the uplink.
    for (qk_qos_uplink_pie *p : {u->pie, u->dq_pie})
        if (p) {
            p->shares[lclassid] = 0;
            p->bytes[lclassid] = 0;
        }
    qos_free(&u->queue[lclassid]);
    // Clears the table flags and both port references, so a queue added here later does not
    // inherit them.
    memset(&u->qref[lclassid], 0, sizeof(qk_qos_qref));
    // Only the host pool goes. The entry itself stays in the table, ready for the next queue of
    // this class.
    if (rp->pinst_ref_count == 0 && rp->state == 1) {
        QOSQ_LOG(0x10, "%s: Deleting poolid (%s) \n", __func__, rp->name);
        st = qk_platform_delete_resourcepool(rp->pool_id);
        if (st == 0) {
            qk_qos_respool_deleted++;
            QOSQ_LOG(0x10, "%s: qkqos: del respool - Deleted respool for lclassid %d successfully \n", __func__,
                     lclassid);
        } else {
            QOSQ_LOG(0x80, "QOSQUEUE_INTERNAL_ERR %s: del respool - Failed to delete the resource pool %d\n",
                     __func__, st);
        }
        QOSQ_LOG(0x10, "%s:%d: Respool status is active for lclassid %d\n", __func__, __LINE__, lclassid);
        if (qk_qos_plat_respool_cnt > 0)
            qk_qos_plat_respool_cnt--;
        // State 0 makes the next qk_qos_update_queue_entry for this class create a host pool
        // again.
        rp->state = 0;
    } else if (rp->pinst_ref_count == 0) {
        QOSQ_LOG(0x10, "%s:%d: Respool status is inactive for lclassid %d\n", __func__, __LINE__, lclassid);
    }
}

// Drops one reference, either that of pc_ltl or that of the uplink itself, and removes the queue
// when neither is left. The mutex must be held.
void qk_qosq_del_class_on_phy_ltl(uint32_t ltl, uint32_t pc_ltl, uint32_t lclassid)
{
    if (!qk_qos_is_uplink(ltl)) {
        QOSQ_LOG(0x80, "QOSQUEUE_INTERNAL_ERR %s: LTL %d is not phy port\n", __func__, ltl);
        return;
    }
    qk_qos_q_uplink *u = qk_qos_ltl_table[ltl];
    if (!u) {
        QOSQ_LOG(0x80, "QOSQUEUE_INTERNAL_ERR %s: No uplink queue\n", __func__);
        return;
    }
    if (lclassid >= QK_QOS_MAX_NODES_PER_LC)
        return;
    qk_qos_qref &r = u->qref[lclassid];
    if (qk_qos_is_pc(pc_ltl))
        r.pc_ltl = 0;
    else
        r.ltl = 0;
    // Zero stands for no reference. If a queue is held by ltl 20 and by a pc_ltl, dropping the
    // first clears ltl and the queue stays; dropping the second leaves both at 0 and the queue is
    // removed.
    if (r.ltl == 0 && r.pc_ltl == 0)
        qk_qosq_uncond_remove(ltl, lclassid);
    else
        QOSQ_LOG(0x10, "%s - ref to queue remaining ltl: %u pc_ltl: %u\n", __func__, r.ltl, r.pc_ltl);
}

// Drops the same reference for each class on the uplink, for callers that already hold the mutex.
// Classes without a queue pass through harmlessly, as qk_qosq_uncond_remove returns at once for
// them.
int32_t qk_qosq_delete_by_phy_ltl_locked(uint32_t ltl, uint32_t pc_ltl)
{
    if (!qk_qos_is_uplink(ltl)) {
        QOSQ_LOG(0x80, "QOSQUEUE_INTERNAL_ERR %s: delete queue - LTL %d is not phy port\n", __func__, ltl);
        return -1;
    }
    if (!qk_qos_ltl_table[ltl]) {
        QOSQ_LOG(0x80, "QOSQUEUE_INTERNAL_ERR %s: No uplink queue\n", __func__);
        return -1;
    }
    // Used as an exclusive bound and capped by the array size: a value of 5 covers classes 0 to 4.
    uint32_t n = qk_qos_get_highest_classid();
    for (uint32_t c = 0; c < n && c < QK_QOS_MAX_NODES_PER_LC; c++)
        qk_qosq_del_class_on_phy_ltl(ltl, pc_ltl, c);
    return 0;
}

// For callers that do not hold the mutex; calling it with the mutex held would deadlock.
int32_t qk_qosq_delete_by_phy_ltl(uint32_t ltl, uint32_t pc_ltl)
{
    qk_qosq_lock();
    int32_t r = qk_qosq_delete_by_phy_ltl_locked(ltl, pc_ltl);
    qk_qosq_unlock();
    return r;
}

// Removes the class from each uplink without looking at the references, so queues still in use
// through a pc_ltl go as well. Takes the mutex itself. The host pool goes with the last of these
// queues, while the class's entry stays.
int32_t qk_qosq_delete_by_class(uint32_t lclassid)
{
    if (lclassid >= QK_QOS_MAX_NODES_PER_LC) {
        QOSQ_LOG(0x80, "QOSQUEUE_INV_ARGS %s: bad lclassid: %d\n", __func__, lclassid);
        return -1;
    }
    qk_qosq_lock();
    for (uint32_t ltl = QK_QOS_UPLINK_FIRST; ltl <= QK_QOS_UPLINK_LAST; ltl++)
        if (qk_qos_ltl_table[ltl] && qk_qos_ltl_table[ltl]->queue[lclassid])
            qk_qosq_uncond_remove(ltl, lclassid);
    qk_qosq_unlock();
    return 0;
}

// Counts the classes that have a queue on the uplink; an ltl out of range or without a record
// gives 0. It takes no lock itself.
uint32_t qk_qos_get_uplink_class_num(uint32_t ltl)
{
    const qk_qos_q_uplink *u = ltl < QK_QOS_Q_LTLS ? qk_qos_ltl_table[ltl] : nullptr;
    uint32_t n = 0;
    for (uint32_t c = 0; u && c < QK_QOS_MAX_NODES_PER_LC; c++)
        n += u->queue[c] != nullptr;
    return n;
}

// Operation 554: removes the queues and uplink records, then, only for flag 0, the pool entries as
// well, and finally resets the counters. The mutex is released in between and must not be held on
// entry.
uint32_t qk_qos_q_cleanup(uint32_t flag)
{
    if (!qk_qosq_mutex.handle)
        return 0;  // the queue tables never started
    qk_qosq_lock();
    qkqos_dq_cancel_timer();
    for (uint32_t ltl = 0; ltl < QK_QOS_Q_LTLS; ltl++) {
        qk_qos_q_uplink *u = qk_qos_ltl_table[ltl];
        if (!u)
            continue;
        // Queues go before the record that holds them, since their removal still needs the stored
        // port and the pies.
        for (uint32_t c = 0; c < QK_QOS_MAX_NODES_PER_LC; c++)
            if (u->queue[c])
                qk_qosq_uncond_remove(ltl, c);
        qos_free(&u->pie);
        qos_free(&u->dq_pie);
        qos_free(&qk_qos_ltl_table[ltl]);
    }
    qk_qosq_unlock();
    // Runs without the mutex because qk_qos_del_plat_respool takes the configuration lock for
    // writing and then this mutex itself. Holding it here would deadlock.
    if (flag == 0)
        for (uint32_t c = 0; c < QK_QOS_MAX_NODES_PER_LC; c++)
            if (qk_qos_respool_of(c) && qk_qos_del_plat_respool(c) != 0)
                QOSQ_LOG(0x10, "qkqosq: cleanup - Failed to delete the resource pool %d\n", c);
    // The counters are reset last because the deletions above still change them.
    qk_qosq_lock();
    qkqos_dq_cleanup_pg_table();
    QOSQ_LOG(0x10, "%s: Cleaning up respool counters \n", __func__);
    qk_qos_plat_respool_cnt = 0;
    qk_qos_respool_added = 0;
    qk_qos_respool_deleted = 0;
    qk_qos_respool_failed = 0;
    qk_qos_respool_bad_args = 0;
    qk_qosq_unlock();
    return 0;
}

// The mutex is set up before the operations are registered, as a registered operation may be
// called at once and takes it. If registration fails, the mutex is destroyed again; returns 0 on
// success and 1 on failure.
uint32_t qk_qos_queue_ops_init(void)
{
    if (qk_spin_lock_init(&qk_qosq_mutex, QK_QOSQ_LOCK_RANK) != 0)
        return 1;
    if (qk_dpa_op_register(qk_qos_queue_rows, (uint32_t)std::size(qk_qos_queue_rows)) != 0) {
        qk_spin_lock_destroy(&qk_qosq_mutex);
        return 1;
    }
    return 0;
}

// Leaves the mutex in place, because qk_qos_q_cleanup and the removal calls need it for as long as
// queues are being torn down.
void qk_qos_queue_ops_exit(void)
{
    qk_dpa_op_unregister(qk_qos_queue_rows, (uint32_t)std::size(qk_qos_queue_rows));
}

// Belongs after qk_qos_queue_ops_exit and after the last call that locks the queue tables.
void qk_qos_queue_lock_exit(void)
{
    qk_spin_lock_destroy(&qk_qosq_mutex);
}
