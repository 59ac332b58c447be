// Host resource pools: the pool entry of every queuing class, the host pool
// a class's first queue creates, the hold list a table switch recycles them
// through, the check that a policy fits into the host's pools, packet tags
// and the pool operations 461, 553, 604, 1043, 1044 and 1045.
#include <cstdio>
#include <cstring>
#include <iterator>

#include <hsw/qvs_trq_link.h>

#include "agent/qk_dpa_ops.h"
#include "qos/qk_qos_queue_int.h"

// Pool entry of each class, null where there is none. Slots are filled under the queue mutex but
// emptied under the configuration lock held for writing, so a reader holding that lock keeps its
// entry from being taken away.
qk_qos_respool *qk_qos_respool_table[QK_QOS_MAX_NODES_PER_LC];
// Number of entries in the table, whether or not they own a host pool. The next counter,
// qk_qos_plat_respool_cnt, is the one for host pools, and only that one is held against
// QK_QOS_MAX_PLAT_RESPOOLS.
uint32_t qk_qos_respool_cnt;
uint32_t qk_qos_plat_respool_cnt;
// Goes up for a new entry and again when that entry gets its host pool, so one class with an
// active queue accounts for 2.
uint32_t qk_qos_respool_added;
uint32_t qk_qos_respool_deleted;
uint32_t qk_qos_respool_failed;
uint32_t qk_qos_respool_bad_args;
// Number for the next host pool name; the first is qk_respool.1. It moves on even when the
// creation fails, so a retry uses a fresh name.
uint32_t rp_name_id = 1;
// Entries taken out of the table by qk_qosq_hold_respools, used as a stack: new ones go on at the
// count, and reuse takes the last. Held entries are no longer part of qk_qos_respool_cnt.
qk_qos_respool **qk_qosq_rp_hold;
uint32_t qk_qosq_rp_hold_count;
// Carries the entries from the locked table sweep to the hold list in qk_qosq_hold_respools, and
// needs a slot for each class swept.
qk_qos_respool **qk_qos_switch_scratch;

namespace {

// Reply of operation 1043. Its layout is fixed for the caller: six 32-bit words, 24 bytes, with
// the order of the fields differing from that of the counters above.
struct __attribute__((packed)) qk_qos_respool_glb_rec {
    uint32_t deleted, added, cnt, plat_cnt, failed, bad_args;
};
static_assert(sizeof(qk_qos_respool_glb_rec) == 24);

// Request and reply of operation 1044: the caller fills in lclassid and gets the same record back
// with the other four words set.
struct __attribute__((packed)) qk_qos_respool_class_rec {
    uint32_t lclassid, pool_id, state, pinst_ref_count, refcnt;
};
static_assert(sizeof(qk_qos_respool_class_rec) == 20);

// Logs under the name of the entry creation it is the body of.
int32_t add_plat_respool_locked(uint32_t lclassid, uint32_t gclassid, uint32_t state)
{
    const char *const fn = "qk_qos_add_plat_respool";
    QOSQ_LOG(0x10, "qkqosq: add respool - start, classid: %d \n", lclassid);
    if (lclassid >= QK_QOS_MAX_NODES_PER_LC) {
        QOSQ_LOG(0x80, "QOSQUEUE_INV_ARGS %s: add respool - lclassid (%d) is not in the valid range\n", fn,
                 lclassid);
        return -1;
    }
    // An existing entry counts as success and is left as it is: the gclassid and state passed in
    // are not applied to it.
    if (qk_qos_respool *rp = qk_qos_respool_table[lclassid]) {
        QOSQ_LOG(0x80, "QOSQUEUE_INTERNAL_MSG %s: add respool - Respool(%s) for lclassid (%d), already present\n",
                 fn, rp->name, lclassid);
        return 0;
    }
    if (qk_qos_respool_cnt >= QK_QOS_MAX_NODES_PER_LC) {
        qk_qos_respool_failed++;
        QOSQ_LOG(0x80, "QOSQUEUE_INTERNAL_ERR %s: add respool - Per LC resource pool count cannot exceed %d\n",
                 fn, QK_QOS_MAX_NODES_PER_LC);
        return -1;
    }
    qk_qos_respool *rp = nullptr;
    // Takes the last held entry: with a count of 3 it is slot 2, and the count becomes 2. The slot
    // is cleared so that qk_qosq_cleanup_rp_hold cannot free an entry that is back in use.
    if (qk_qosq_rp_hold && qk_qosq_rp_hold_count > 0) {
        rp = qk_qosq_rp_hold[--qk_qosq_rp_hold_count];
        qk_qosq_rp_hold[qk_qosq_rp_hold_count] = nullptr;
        QOSQ_LOG(0x10, "%s reuse resourcepool for lclassid: %d\n", fn, lclassid);
        // A held entry may still own a host pool: give it back before reuse.
        if (rp->state == 1 && qk_platform_delete_resourcepool(rp->pool_id) != 0)
            QOSQ_LOG(0x80, "QOSQUEUE_INTERNAL_ERR %s: Error deleting RP %d\n", fn, rp->pool_id);
        // Removes the old name, pool id and counts, so that the reused entry starts like a new
        // one.
        memset(rp, 0, sizeof *rp);
    } else {
        rp = static_cast<qk_qos_respool *>(qos_malloc(sizeof(qk_qos_respool)));
        if (!rp) {
            qk_qos_respool_failed++;
            QOSQ_LOG(0x80, "QOSQUEUE_INTERNAL_ERR %s: add respool - Failed to allocate %llu bytes \n", fn,
                     (unsigned long long)sizeof(qk_qos_respool));
            return -1;
        }
    }
    rp->state = (uint8_t)state;
    rp->gclassid = gclassid;
    rp->refcnt = 1;
    // Published whole: the packet path reads the slot without this mutex.
    __atomic_store_n(&qk_qos_respool_table[lclassid], rp, __ATOMIC_RELEASE);
    qk_qos_respool_added++;
    qk_qos_respool_cnt++;
    QOSQ_LOG(0x10, "qkqos: add respool - New respool for lclassid %d, gnodeid: %d created on TQL\n", lclassid,
             gclassid);
    return 0;
}

// Operation 461: of the four words copied in, only the last, the class, is used. The entry is made
// with state 0, so no host pool exists until the class gets a queue.
uint32_t qk_test_qos_add_plat_respool(uint32_t, void *buf, uint32_t *)
{
    if (!buf)
        return (uint32_t)-1;
    uint32_t w[4];
    memcpy(w, buf, sizeof w);
    QOSQ_LOG(0x10, "%s: Add respool classid/poolid[%d]\n", __func__, w[3]);
    int32_t r = qk_qos_add_plat_respool(w[3], 0, 0);
    if (r == 0)
        QOSQ_LOG(0x10, "KVQ: successful:  added the resource pool\n");
    else
        QOSQ_LOG(0x10, "KVQ: failed to add the resource pool. (%d)\n", r);
    return (uint32_t)r;
}

uint32_t op_is_queue_supported(uint32_t)
{
    return qk_qos_is_queue_supported();
}

uint32_t op_del_plat_respool(uint32_t lclassid)
{
    return (uint32_t)qk_qos_del_plat_respool(lclassid);
}

// Operation 1043: copies the six counters under the mutex, so they belong together, and writes to
// the caller's buffer after releasing it. A null buffer returns 0 and writes nothing.
uint32_t qk_qos_respool_glb(uint32_t, void *buf)
{
    QOSQ_LOG(0x10, "%s:\n", __func__);
    if (!buf)
        return 0;
    qk_qosq_lock();
    qk_qos_respool_glb_rec r = {qk_qos_respool_deleted, qk_qos_respool_added,   qk_qos_respool_cnt,
                                qk_qos_plat_respool_cnt, qk_qos_respool_failed, qk_qos_respool_bad_args};
    qk_qosq_unlock();
    memcpy(buf, &r, sizeof r);
    return 0;
}

// Operation 1044. Returns 0 with the record filled in, or 2 with the buffer untouched when the
// buffer is null, the class is out of range or has no entry, or its installed node is not a class
// map of queue type.
uint32_t qk_qos_respool_class(uint32_t, void *buf)
{
    if (!buf)
        return 2;
    qk_qos_respool_class_rec r;
    memcpy(&r, buf, sizeof r);
    if (r.lclassid >= QK_QOS_MAX_NODES_PER_LC) {
        QOSQ_LOG(0x10, "%s: Wrong lclassid \n", __func__);
        return 2;
    }
    uint32_t ans = 2;
    // The configuration lock covers the installed node, the mutex covers the entry's fields. This
    // order, configuration lock outside, has to be kept wherever both are held.
    qk_read_lock(&qk_qos_config_lock);
    qk_qosq_lock();
    const qk_qos_respool *rp = qk_qos_respool_table[r.lclassid];
    const qk_qos_policy_node_t *n = qk_qos_installed_node(r.lclassid);
    if (rp && (!n || n->kind != QK_QOS_NODE_CLASSMAP || !qk_qos_is_queue_type(&n->cmap))) {
        QOSQ_LOG(0x10, "%s: Is not of type queue\n", __func__);
    } else if (rp) {
        QOSQ_LOG(0x10, "%s: Print respool values for %d\n", __func__, r.lclassid);
        r = {r.lclassid, rp->pool_id, rp->state, rp->pinst_ref_count, rp->refcnt};
        ans = 0;
    }
    qk_qosq_unlock();
    qk_read_unlock(&qk_qos_config_lock);
    if (ans == 0)
        memcpy(buf, &r, sizeof r);
    return ans;
}

// Operation 1045: the buffer is optional and carries the report flag, which is 0 without one. The
// configuration lock is taken here because qk_check_respool_available reads the installed policy
// without locking it.
uint32_t op_check_respool_available(uint32_t policy_id, void *buf)
{
    uint32_t flag = 0;
    if (buf)
        memcpy(&flag, buf, 4);
    qk_read_lock(&qk_qos_config_lock);
    uint32_t r = qk_check_respool_available(policy_id, flag);
    qk_read_unlock(&qk_qos_config_lock);
    return r;
}

const qk_dpa_op_impl qk_qos_respool_rows[] = {
    {461, "qk_test_qos_add_plat_respool", nullptr, nullptr, qk_test_qos_add_plat_respool, nullptr, 16, 0},
    {553, "qk_qos_is_queue_supported", op_is_queue_supported, nullptr, nullptr, nullptr, 0, 0},
    {604, "qk_qos_del_plat_respool", op_del_plat_respool, nullptr, nullptr, nullptr, 0, 0},
    {1043, "qk_qos_respool_glb", nullptr, qk_qos_respool_glb, nullptr, nullptr, sizeof(qk_qos_respool_glb_rec), 0},
    {1044, "qk_qos_respool_class", nullptr, qk_qos_respool_class, nullptr, nullptr, sizeof(qk_qos_respool_class_rec),
     0},
    {1045, "qk_check_respool_available", nullptr, op_check_respool_available, nullptr, nullptr, 0, 0},
};

}  // namespace

// Returns null for a class out of range as well as for one without an entry. The acquire load
// pairs with the release store in add_plat_respool_locked, so the reader sees an entry's fields as
// they were set before publication.
qk_qos_respool *qk_qos_respool_of(uint32_t lclassid)
{
    return lclassid < QK_QOS_MAX_NODES_PER_LC ? __atomic_load_n(&qk_qos_respool_table[lclassid], __ATOMIC_ACQUIRE)
                                              : nullptr;
}

uint32_t qk_qos_is_queue_supported(void)
{
    return qk_platform_is_respool_supported();
}

uint32_t qk_qos_add_plat_respool(uint32_t lclassid, uint32_t gclassid, uint32_t state)
{
    qk_qosq_lock();
    int32_t r = add_plat_respool_locked(lclassid, gclassid, state);
    qk_qosq_unlock();
    return (uint32_t)r;
}

// Gives an entry its host pool, with the mutex held; an entry that already has one returns 0
// unchanged. On failure state stays 0, so the next queue update for the class tries again.
int32_t qk_qos_respool_create_host(qk_qos_respool *rp, uint32_t lclassid)
{
    // The host pool is the queue update's step: its lines carry that name.
    const char *const fn = "qk_qos_update_queue_entry";
    if (rp->state != 0)
        return 0;
    if (qk_qos_plat_respool_cnt >= QK_QOS_MAX_PLAT_RESPOOLS) {
        qk_qos_respool_failed++;
        QOSQ_LOG(0x80, "QOSQUEUE_INTERNAL_ERR %s: add respool - Per LC resource pool count cannot exceed %d\n",
                 fn, QK_QOS_MAX_PLAT_RESPOOLS);
        return -1;
    }
    snprintf(rp->name, sizeof rp->name, "%s.%d", "qk_respool", rp_name_id);
    rp_name_id++;
    QOSQ_LOG(0x10, "%s: Create vmware pool with %s lclassid(%d)\n", fn, rp->name, lclassid);
    uint32_t pool = 0;
    if (qk_platform_create_resourcepool(&pool, rp->name) != 0) {
        qk_qos_respool_failed++;
        QOSQ_LOG(0x80, "QOSQUEUE_INTERNAL_ERR %s: add respool - Failed to create a new resource pool for id %d \n",
                 fn, lclassid);
        return -1;
    }
    // The packet path reads pool_id under the configuration lock.
    __atomic_store_n(&rp->pool_id, pool, __ATOMIC_RELEASE);
    qk_qos_plat_respool_cnt++;
    qk_qos_respool_added++;
    rp->state = 1;
    // The entry was made with refcnt 1, so the first host pool takes it to 2. pinst_ref_count
    // starts at 0 because qk_qos_add_queue counts the uplinks itself.
    rp->refcnt++;
    rp->pinst_ref_count = 0;
    QOSQ_LOG(0x10, "%s:for lclassid %d,created on VMware with ref count %d rp_name_id=%d\n", fn, lclassid,
             rp->refcnt, rp_name_id);
    return 0;
}

// Adjusts the counters only when the host has really deleted the pool, and leaves state alone, so
// the caller must free the entry or reset it.
int32_t qk_qos_respool_delete_host(qk_qos_respool *rp)
{
    int32_t st = qk_platform_delete_resourcepool(rp->pool_id);
    if (st == 0) {
        if (qk_qos_plat_respool_cnt > 0)
            qk_qos_plat_respool_cnt--;
        qk_qos_respool_deleted++;
    }
    return st;
}

// Takes the entry out of the table and hands it to the caller, who then owns it; null if there was
// none. It takes the configuration lock for writing, so it must not be called with that lock or
// the queue mutex held.
qk_qos_respool *qk_qos_respool_detach(uint32_t lclassid)
{
    if (lclassid >= QK_QOS_MAX_NODES_PER_LC)
        return nullptr;
    qk_write_lock(&qk_qos_config_lock);
    qk_qos_respool *rp = __atomic_exchange_n(&qk_qos_respool_table[lclassid], nullptr, __ATOMIC_ACQ_REL);
    qk_write_unlock(&qk_qos_config_lock);
    return rp;
}

// Second half of a deletion: expects the mutex held and an entry that is already out of the table.
// The caller's pointer is not valid afterwards.
void qk_qos_respool_free_detached(uint32_t lclassid, qk_qos_respool *rp)
{
    const char *const fn = "qk_qos_del_plat_respool";
    if (rp->state == 1) {
        QOSQ_LOG(0x10, "%s: Pool being deleted on vmware for lclassid %d %s\n", fn, lclassid, rp->name);
        int32_t st = qk_qos_respool_delete_host(rp);
        if (st != 0)
            QOSQ_LOG(0x80, "QOSQUEUE_INTERNAL_ERR %s: del respool - Failed to delete the resource pool %d\n",
                     fn, st);
    } else {
        QOSQ_LOG(0x10, "%s: Pool is not created on vmware for lclassid %d\n", fn, lclassid);
    }
    if (qk_qos_respool_cnt > 0)
        qk_qos_respool_cnt--;
    qos_free(&rp);
    QOSQ_LOG(0x10, "%s: qkqos: del respool - Deleted respool %d successfully \n", fn, lclassid);
}

// Deletes a class's entry and its host pool in two steps, detaching under the configuration lock
// and freeing under the mutex, which are never held together here. A class without an entry is a
// success, so it may be called twice; only a class out of range gives -1.
int32_t qk_qos_del_plat_respool(uint32_t lclassid)
{
    QOSQ_LOG(0x10, "qkqosq: del respool - Start, for lclassid: %d \n", lclassid);
    if (lclassid >= QK_QOS_MAX_NODES_PER_LC) {
        qk_qosq_lock();
        qk_qos_respool_bad_args++;
        qk_qosq_unlock();
        QOSQ_LOG(0x80, "QOSQUEUE_INV_ARGS %s: del respool - lclassid (%d) is not in the valid range\n", __func__,
                 lclassid);
        return -1;
    }
    // Out of the table under the configuration lock: no frame is tagged
    // with the entry once this returns.
    qk_qos_respool *rp = qk_qos_respool_detach(lclassid);
    if (!rp) {
        QOSQ_LOG(0x01, "qkqosq: del respool - Respool for lclassid (%d), not found\n", lclassid);
        return 0;
    }
    qk_qosq_lock();
    qk_qos_respool_free_detached(lclassid, rp);
    qk_qosq_unlock();
    return 0;
}

// Differs from qk_qos_del_plat_respool in that a class without an entry is an error here and
// returns -1.
int32_t qk_qos_delete_plat_respool_entry(uint32_t lclassid, uint32_t)
{
    if (!qk_qos_respool_of(lclassid)) {
        QOSQ_LOG(0x10, "qkqosq: del respool entry -  respool for node_id: %d is already null \n", lclassid);
        return -1;
    }
    if (qk_qos_del_plat_respool(lclassid) == 0) {
        QOSQ_LOG(0x10, "qkqosq: del respool entry - Deleted platform respool for lclassid: %d \n", lclassid);
        return 0;
    }
    QOSQ_LOG(0x80,
             "QOSQUEUE_INTERNAL_ERR %s: del respool entry - Failed to delete the platform respool for lclassid "
             "%d \n",
             __func__, lclassid);
    return -1;
}

// Returns 1 if the policy's classes fit into the host's pools and 0 if they do not, or if the
// policy is not installed or names a class out of range. The caller holds the configuration lock;
// the mutex is taken here.
uint32_t qk_check_respool_available(uint32_t policy_id, uint32_t report)
{
    QOSQ_LOG(0x10, "%s: Policy id %d\n", __func__, policy_id);
    const qk_qos_policy_t *p = policy_id < QK_QOS_MAX_POLICIES ? qk_qos_installed_policy(policy_id) : nullptr;
    if (!p) {
        QOSQ_LOG(0x01, "%s: Policy id %d is not installed \n", __func__, policy_id);
        return 0;
    }
    qk_qosq_lock();
    uint32_t needed = 0;
    for (uint32_t i = 0; i < p->class_array_size; i++) {
        uint64_t cid = p->classes[i].class_id;
        if (cid >= QK_QOS_MAX_NODES_PER_LC) {
            QOSQ_LOG(0x01, "%s: Invalid classid %d\n", __func__, (uint32_t)cid);
            qk_qosq_unlock();
            return 0;
        }
        // Only classes without an active host pool need a new one; an active pool is already part
        // of the number in use.
        const qk_qos_respool *rp = qk_qos_respool_table[cid];
        if (!rp) {
            QOSQ_LOG(0x10, "%s: respool not created for %d\n", __func__, (uint32_t)cid);
            needed++;
        } else if (rp->state == 0) {
            QOSQ_LOG(0x10, "%s: respool is inactive %d\n", __func__, (uint32_t)cid);
            needed++;
        }
    }
    uint32_t in_use = qk_qos_plat_respool_cnt;
    qk_qosq_unlock();
    // Only for the messages. The comparison keeps the unsigned subtraction from wrapping when more
    // pools are in use than the limit.
    uint32_t available = in_use < QK_QOS_MAX_PLAT_RESPOOLS ? QK_QOS_MAX_PLAT_RESPOOLS - in_use : 0;
    // With 3 pools in use and a policy of five classes, two of them active, needed is 3 and the
    // sum is 6, so the policy fits if the limit is 6 or more.
    if (needed + in_use <= QK_QOS_MAX_PLAT_RESPOOLS) {
        QOSQ_LOG(0x10, "%s: Respool needed %d, Available %d \n", __func__, needed, available);
        return 1;
    }
    QOSQ_LOG(0x01, "%s: This policy %d needs %d respools, only %d available\n", __func__, policy_id, needed,
             available);
    if (report)
        qk_datapath_syslog_print(1, "ipqos-hsw", "Fail: This policy %d needs %d respools, only %d available\n",
                                 policy_id, needed, available);
    return 0;
}

// Marks a frame with its class's host pool. Returns -1 if the class has no entry, otherwise the
// platform's own result.
uint32_t qk_qos_tag_packet(uint32_t lclassid, qk_platform_pkt_t pkt)
{
    // The caller holds the configuration lock for reading.
    const qk_qos_respool *rp = qk_qos_respool_of(lclassid);
    if (!rp)
        return (uint32_t)-1;
    uint32_t pool = __atomic_load_n(&rp->pool_id, __ATOMIC_ACQUIRE);
    int32_t r = qk_platform_tag_packet(pkt, pool);
    if (r != 0)
        QOSQ_LOG(0x80, "QOSQUEUE_INTERNAL_ERR %s: Tag packet failed. poold id: %d, ret:%d\n", __func__, pool, r);
    return (uint32_t)r;
}

uint32_t qk_qos_get_packet_tag(qk_packet_context *ctx)
{
    return (uint32_t)qk_platform_get_packet_tag(ctx ? ctx->platform_pkt : nullptr);
}

// Clears the first n classes from the table and parks their entries for reuse by
// add_plat_respool_locked. Called with neither lock held; qk_qos_switch_scratch must be allocated,
// as it is not checked here.
void qk_qosq_hold_respools(uint32_t n)
{
    if (n > QK_QOS_MAX_NODES_PER_LC)
        n = QK_QOS_MAX_NODES_PER_LC;
    // Out of the table under the configuration lock, then onto the hold list.
    qk_write_lock(&qk_qos_config_lock);
    // Each exchange empties the slot and keeps the old pointer, so that the host calls and frees
    // can wait until the configuration lock is released.
    for (uint32_t c = 0; c < n; c++)
        qk_qos_switch_scratch[c] = __atomic_exchange_n(&qk_qos_respool_table[c], nullptr, __ATOMIC_ACQ_REL);
    qk_write_unlock(&qk_qos_config_lock);
    qk_qosq_lock();
    for (uint32_t c = 0; c < n; c++) {
        qk_qos_respool *rp = qk_qos_switch_scratch[c];
        if (!rp)
            continue;
        qk_qos_switch_scratch[c] = nullptr;
        if (qk_qos_respool_cnt > 0)
            qk_qos_respool_cnt--;
        // The list takes at most QK_QOS_MAX_PLAT_RESPOOLS entries; without a list, each entry is
        // freed below.
        if (qk_qosq_rp_hold && qk_qosq_rp_hold_count < QK_QOS_MAX_PLAT_RESPOOLS) {
            qk_qosq_rp_hold[qk_qosq_rp_hold_count++] = rp;
            continue;
        }
        // No room on the hold list: the entry goes now.
        if (rp->state == 1 && qk_platform_delete_resourcepool(rp->pool_id) != 0)
            QOSQ_LOG(0x80, "QOSQUEUE_INTERNAL_ERR %s: Error deleting RP %d\n", __func__, rp->pool_id);
        qos_free(&rp);
    }
    QOSQ_LOG(0x10, "%s qk_qosq_rp_hold_count: %d\n", __func__, qk_qosq_rp_hold_count);
    // Pools created from now on count from 0. Host pools still owned by held entries are left out,
    // which is why neither reuse nor qk_qosq_cleanup_rp_hold lowers this counter when deleting
    // them.
    qk_qos_plat_respool_cnt = 0;
    qk_qosq_unlock();
}

// Frees the entries that were not reused, deleting the host pool of those in state 1. The array
// itself stays allocated; if there is none, just the count is reset.
void qk_qosq_cleanup_rp_hold(void)
{
    qk_qosq_lock();
    QOSQ_LOG(0x10, "%s qk_qosq_rp_hold_count: %d\n", __func__, qk_qosq_rp_hold_count);
    for (uint32_t i = 0; qk_qosq_rp_hold && i < qk_qosq_rp_hold_count; i++) {
        qk_qos_respool *rp = qk_qosq_rp_hold[i];
        if (!rp)
            continue;
        QOSQ_LOG(0x10, "%s delete RP id: %d\n", __func__, rp->pool_id);
        if (rp->state == 1) {
            int32_t st = qk_platform_delete_resourcepool(rp->pool_id);
            if (st != 0)
                QOSQ_LOG(0x80, "QOSQUEUE_INTERNAL_ERR %s: Error %d deleting RP\n", __func__, st);
        }
        qos_free(&qk_qosq_rp_hold[i]);
    }
    qk_qosq_rp_hold_count = 0;
    qk_qosq_unlock();
}

// Uses the queue mutex in its operations, so qk_qos_queue_ops_init, which sets that mutex up, has
// to come first. Returns 0 on success and 1 on failure.
uint32_t qk_qos_respool_ops_init(void)
{
    return qk_dpa_op_register(qk_qos_respool_rows, (uint32_t)std::size(qk_qos_respool_rows)) == 0 ? 0 : 1;
}

// Must come before qk_qos_queue_lock_exit, since these operations take the queue mutex.
void qk_qos_respool_ops_exit(void)
{
    qk_dpa_op_unregister(qk_qos_respool_rows, (uint32_t)std::size(qk_qos_respool_rows));
}
