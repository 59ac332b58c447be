// Pending queues: the queue records a queuing instance's activation leaves
// per table and port, carried out after a commit or a table switch; the
// table switch's preparation, the channels' member lists and the member
// operations 568 and 569, operation 722; the start and stop of the queue
// tables with every queue operation row.
#include <cstring>
#include <iterator>

#include "agent/qk_dpa_ops.h"
#include "qk_binheap.h"
#include "qos/qk_qos_queue_int.h"

namespace {

// Records of all tables lie in one array, table after table, each table holding one record per
// uplink. The arrays in this group are allocated by qk_qos_queue_init and freed by
// qk_qos_queue_exit; while they are null the lookup functions return null.
qk_qos_qinfo *qos_reg_queue_table;  // 4 x 32
qk_qos_qinfo *qos_pc_queue_table;   // 4 x 8
qk_qos_pc_mbr *qos_pc_mbr_info;     // 8

// Returns zeroed memory or null. The byte count is passed on as a 32-bit value, so type size times
// n has to fit in that.
template <typename T>
T *dp_alloc(size_t n)
{
    return static_cast<T *>(qk_heap_alloc_zero(qk_datapath_heap, (uint32_t)(sizeof(T) * n)));
}

// Takes the pointer's address and nulls it, which lets qk_qos_queue_exit run on a half-built set
// of arrays and run again without a second free.
template <typename T>
void dp_free(T **p)
{
    if (*p)
        qk_heap_free(qk_datapath_heap, *p);
    *p = nullptr;
}

void reset_one(qk_qos_qinfo *q)
{
    // A record still as its allocation left it keeps its pages untouched.
    qk_heap_clear(q, sizeof *q);
    // All ones means that the record has no policy. The clear alone would leave 0, which passes
    // the range test for policy ids in qk_qos_setup_queues.
    q->policy_id = 0xFFFFFFFFu;
}

// Carries out the marks left by qk_qos_setup_queues: 2 removes a class's queue, 1 adds it. The
// removals on uplinks and channels run before the additions on either. The caller holds the queue
// lock and passes a valid table id, since the records are used here without a null test.
void create_pending_locked(uint32_t t)
{
    uint32_t n = qk_qos_get_highest_classid();
    // The cap keeps the class number inside the per-class arrays of a record.
    if (n > QK_QOS_MAX_NODES_PER_LC)
        n = QK_QOS_MAX_NODES_PER_LC;
    QOSQ_LOG(0x10, "%s(%u) max_classid: %u\n", "qk_qosq_create_pending", t, n);
    for (uint32_t ltl = QK_QOS_UPLINK_FIRST; ltl <= QK_QOS_UPLINK_LAST; ltl++) {
        qk_qos_qinfo *q = qk_qos_get_reg_qinfo(t, ltl);
        for (uint32_t c = 0; c < n; c++)
            if (q->mark[c] == 2) {
                q->mark[c] = 0;
                // All ones in the channel argument says that the queue belongs to the port's own
                // policy; the channel pass gives the channel's number instead.
                qk_qosq_del_class_on_phy_ltl(ltl, 0xFFFFFFFFu, c);
                q->entry[c].bw = 0;
            }
    }
    for (uint32_t pc = QK_QOS_PC_FIRST; pc <= QK_QOS_PC_LAST; pc++) {
        qk_qos_qinfo *q = qk_qos_get_pc_qinfo(t, pc);
        const qk_qos_pc_mbr *m = qk_qos_pc_members(pc);
        for (uint32_t c = 0; c < n; c++)
            if (q->mark[c] == 2) {
                q->mark[c] = 0;
                for (uint32_t i = 0; i < m->count && i < QK_QOS_MAX_MEMBERS; i++)
                    qk_qosq_del_class_on_phy_ltl(m->member[i], pc, c);
                // A bandwidth of zero is how a record says that the class has no queue, so
                // qk_qos_q_add_pc_member will skip it for later members.
                q->entry[c].bw = 0;
            }
    }
    for (uint32_t ltl = QK_QOS_UPLINK_FIRST; ltl <= QK_QOS_UPLINK_LAST; ltl++) {
        qk_qos_qinfo *q = qk_qos_get_reg_qinfo(t, ltl);
        for (uint32_t c = 0; c < n; c++)
            if (q->mark[c] == 1) {
                // Cleared before the attempt, so a failed addition is logged and not repeated by
                // the next call. The entry itself keeps its bandwidth and depth.
                q->mark[c] = 0;
                if (qk_qos_add_queue(c, ltl, q->entry[c].bw, q->entry[c].queue_depth, 0xFFFFFFFFu, q->policy_id, t) !=
                    0) {
                    QOSQ_LOG(0x80, "QOSQUEUE_INTERNAL_ERR %s: qk_qos_add_queue failed\n", "qk_qosq_create_pending");
                    qk_datapath_syslog_print(3, "ipqos-hsw", "Couldn't create queue ltl %dclassid %d", ltl, c);
                }
            }
    }
    for (uint32_t pc = QK_QOS_PC_FIRST; pc <= QK_QOS_PC_LAST; pc++) {
        qk_qos_qinfo *q = qk_qos_get_pc_qinfo(t, pc);
        const qk_qos_pc_mbr *m = qk_qos_pc_members(pc);
        for (uint32_t c = 0; c < n; c++)
            if (q->mark[c] == 1) {
                q->mark[c] = 0;
                // Each member port gets a queue with the full recorded bandwidth and depth;
                // nothing is divided among them.
                for (uint32_t i = 0; i < m->count && i < QK_QOS_MAX_MEMBERS; i++)
                    if (qk_qos_add_queue(c, m->member[i], q->entry[c].bw, q->entry[c].queue_depth, pc, q->policy_id,
                                         t) != 0) {
                        QOSQ_LOG(0x80, "QOSQUEUE_INTERNAL_ERR %s: qk_qos_add_queue failed\n",
                                 "qk_qosq_create_pending");
                        qk_datapath_syslog_print(3, "ipqos-hsw", "Couldn't create queue pc_ltl %dmember: %d classid %d",
                                                 pc, m->member[i], c);
                    }
            }
    }
}

// Drops one table's references to the uplinks' queues and then clears that table's records,
// pending marks included. The caller holds the queue lock.
int32_t delete_by_table_locked(uint32_t t)
{
    if (t >= QK_QOS_MAX_TABLES) {
        QOSQ_LOG(0x80, "QOSQUEUE_INV_ARGS %s: bad tblid: %d\n", "qk_qosq_delete_by_table", t);
        return -1;
    }
    QOSQ_LOG(0x10, "%s(%d)\n", "qk_qosq_delete_by_table", t);
    for (uint32_t ltl = QK_QOS_UPLINK_FIRST; ltl <= QK_QOS_UPLINK_LAST; ltl++) {
        qk_qos_q_uplink *u = qk_qos_ltl_table[ltl];
        if (!u)
            continue;
        for (uint32_t c = 0; c < QK_QOS_MAX_NODES_PER_LC; c++) {
            qk_qos_qref &r = u->qref[c];
            // A queue can be shared by several tables and goes when no reference is left. With
            // references from tables 0 and 2, dropping table 0 keeps the queue, and dropping table
            // 2 afterwards removes it.
            r.ref[t] = 0;
            if (!r.ref[0] && !r.ref[1] && !r.ref[2] && !r.ref[3])
                qk_qosq_uncond_remove(ltl, c);
        }
    }
    qk_qosq_reset_qinfo(t);
    return 0;
}

// The buffer must hold a whole request, the size given in row 568. A missing buffer counts as
// nothing to do and returns 0, whereas op_delete_pc_member returns all ones for it.
uint32_t op_add_pc_member(uint32_t member, void *buf)
{
    if (!buf) {
        QOSQ_LOG(0x10, "qkqosq: add pc member - pinst_data is null \n");
        return 0;
    }
    qk_qos_add_inst_req req;
    // Copied into a local object because an untyped buffer promises no alignment for the
    // structure.
    memcpy(&req, buf, sizeof req);
    return qk_qos_q_add_pc_member(member, &req);
}

uint32_t op_delete_pc_member(uint32_t member, void *buf)
{
    if (!buf) {
        QOSQ_LOG(0x80, "QOSQUEUE_INV_ARGS %s: del pc member - Invalid pc member %d to be deleted \n",
                 "qk_qos_q_delete_pc_member", member);
        return (uint32_t)-1;
    }
    uint32_t pc = 0;
    memcpy(&pc, buf, 4);
    return qk_qos_q_delete_pc_member(member, pc);
}

// Reads the record in the current lookup table. All ones stands for a port out of range, a port
// without a record and a record without a policy alike, so the caller cannot tell these apart.
uint32_t op_get_queue_policyid(uint32_t ltl)
{
    if (ltl > QK_QOS_PC_LAST)
        return 0xFFFFFFFFu;
    uint32_t t = qk_qos_get_lookup_tbl_id();
    qk_qosq_lock();
    const qk_qos_qinfo *q = qk_qos_is_pc(ltl) ? qk_qos_get_pc_qinfo(t, ltl) : qk_qos_get_reg_qinfo(t, ltl);
    uint32_t r = q ? q->policy_id : 0xFFFFFFFFu;
    qk_qosq_unlock();
    return r;
}

const qk_dpa_op_impl qk_qos_pending_rows[] = {
    {568, "qk_qos_q_add_pc_member", nullptr, op_add_pc_member, nullptr, nullptr, sizeof(qk_qos_add_inst_req), 0},
    {569, "qk_qos_q_delete_pc_member", nullptr, op_delete_pc_member, nullptr, nullptr, 4, 0},
    {722, "qk_get_qos_queue_policyid", op_get_queue_policyid, nullptr, nullptr, nullptr, 0, 0},
};

// Lets qk_qos_queue_tables_exit return at once when nothing was started or the stop has already
// run.
bool qk_qos_queue_started;

}  // namespace

// With 32 uplinks per table, the third uplink of table 2 is at 2 * 32 + 2 = 66. Null for a port
// that is no uplink is an expected answer: callers use it to tell uplinks from channels.
qk_qos_qinfo *qk_qos_get_reg_qinfo(uint32_t tblid, uint32_t ltl)
{
    if (!qos_reg_queue_table || tblid >= QK_QOS_MAX_TABLES || !qk_qos_is_uplink(ltl))
        return nullptr;
    return &qos_reg_queue_table[tblid * QK_QOS_UPLINKS + (ltl - QK_QOS_UPLINK_FIRST)];
}

// The same layout with 8 channels per table: the last channel of table 1 is at 1 * 8 + 7 = 15.
qk_qos_qinfo *qk_qos_get_pc_qinfo(uint32_t tblid, uint32_t ltl)
{
    if (!qos_pc_queue_table || tblid >= QK_QOS_MAX_TABLES || !qk_qos_is_pc(ltl))
        return nullptr;
    return &qos_pc_queue_table[tblid * QK_QOS_PCS + (ltl - QK_QOS_PC_FIRST)];
}

// Member lists are kept once per channel, not per table, so a change applies whichever table is in
// use.
qk_qos_pc_mbr *qk_qos_pc_members(uint32_t pc_ltl)
{
    return qos_pc_mbr_info && qk_qos_is_pc(pc_ltl) ? &qos_pc_mbr_info[pc_ltl - QK_QOS_PC_FIRST] : nullptr;
}

// Takes no lock itself: delete_by_table_locked calls it with the lock held, and qk_qos_init_queues
// during start. Marks not yet carried out are lost.
void qk_qosq_reset_qinfo(uint32_t tblid)
{
    for (uint32_t ltl = QK_QOS_UPLINK_FIRST; ltl <= QK_QOS_UPLINK_LAST; ltl++)
        if (qk_qos_qinfo *q = qk_qos_get_reg_qinfo(tblid, ltl))
            reset_one(q);
    for (uint32_t pc = QK_QOS_PC_FIRST; pc <= QK_QOS_PC_LAST; pc++)
        if (qk_qos_qinfo *q = qk_qos_get_pc_qinfo(tblid, pc))
            reset_one(q);
}

namespace {

// Replaces the channel's whole list with the one in the request. A target that is no channel is
// ignored, and a count above the maximum leaves the old list standing. The caller holds the queue
// lock.
void upd_pc_mbr_info_locked(const qk_qos_add_inst_req *req)
{
    uint32_t pc = req->pinst.target;
    qk_qos_pc_mbr *m = qk_qos_pc_members(pc);
    if (!m)
        return;
    uint32_t count = req->member_count;
    if (count > QK_QOS_MAX_MEMBERS) {
        QOSQ_LOG(0x80, "QOSQUEUE_INTERNAL_ERR %s: bad member count: %d\n", "qk_qos_upd_pc_mbr_info", count);
        return;
    }
    memcpy(m->member, req->members, sizeof(uint32_t) * count);
    // Slots past a shorter new count keep their old port numbers, so readers must stop at count.
    m->count = count;
    QOSQ_LOG(0x10, "%s pc_ltl: %d count: %d\n", "qk_qos_upd_pc_mbr_info", pc, count);
}

}  // namespace

void qk_qos_upd_pc_mbr_info(const qk_qos_add_inst_req *req)
{
    qk_qosq_lock();
    upd_pc_mbr_info_locked(req);
    qk_qosq_unlock();
}

// Records what the policy wants for a port or channel in the given table without touching a queue;
// qk_qosq_create_pending does that later from the marks.
void qk_qos_setup_queues(uint32_t session, dp_pinst_config *config, uint32_t table)
{
    QOSTBL_LOG(0x10, "%s(%d, %p)\n", __func__, session, (void *)config);
    if (session == 0 || !config) {
        QOSTBL_LOG(0x80, "QOSTABLE_INTERNAL_ERR %s: Bad session ID\n", __func__);
        return;
    }
    uint32_t ltl = config->pinst.target;
    qk_qosq_lock();
    qk_qos_qinfo *q = qk_qos_get_pc_qinfo(table, ltl);
    if (!q)
        q = qk_qos_get_reg_qinfo(table, ltl);
    if (!q) {
        QOSTBL_LOG(0x80, "QOSTABLE_INTERNAL_ERR %s: Invalid ltl %d for queueing\n", __func__, ltl);
        qk_qosq_unlock();
        return;
    }
    uint32_t pid = (uint32_t)config->pinst.policy_id;
    const qk_qos_policy_t *p = pid < QK_QOS_MAX_POLICIES ? qk_qos_installed_policy(pid) : nullptr;
    if (!p) {
        QOSTBL_LOG(0x80, "QOSTABLE_POLICY_ERR %s: Can't find policy\n", __func__);
        qk_qosq_unlock();
        return;
    }
    // Every class queued so far is first marked for removal, and the policy's classes then
    // overwrite that with 1. If the old policy queued classes 1 and 3 and the new one 3 and 4,
    // class 1 ends with mark 2, and classes 3 and 4 with mark 1.
    if (q->policy_id != 0xFFFFFFFFu)
        for (uint32_t c = 0; c <= qk_qos_max_classid && c < QK_QOS_MAX_NODES_PER_LC; c++)
            if (q->entry[c].bw != 0)
                q->mark[c] = 2;
    QOSTBL_LOG(0x10, "%s policy->class_array_size %u\n", __func__, p->class_array_size);
    for (uint32_t i = 0; i < p->class_array_size; i++) {
        const qk_qos_action_group_t &g = p->classes[i];
        uint64_t cid = g.class_id;
        const qk_qos_policy_node_t *n = cid < QK_QOS_MAX_NODES_PER_LC ? qk_qos_installed_node((uint32_t)cid) : nullptr;
        if (!n) {
            QOSTBL_LOG(0x80, "QOSTABLE_INTERNAL_ERR %s: alloc pinst - Couldn't find classmap %d\n", __func__,
                       (uint32_t)cid);
            qk_datapath_syslog_print(3, "ipqos-hsw", "function %s Couldn't find classmap %d", __func__, (uint32_t)cid);
            break;
        }
        if (n->kind != QK_QOS_NODE_CLASSMAP || !qk_qos_is_queue_type(&n->cmap)) {
            QOSTBL_LOG(0x10, "Non Queue type \n");
            continue;
        }
        uint64_t bw = 0, ql = 0;
        // At most two set actions are read, and bandwidth and queue limit may come in either
        // order. Without a limit action the recorded depth is 0.
        uint32_t cnt = g.set_count < 2 ? g.set_count : 2;
        for (uint32_t k = 0; k < cnt; k++) {
            const qk_qos_set_action_t &s = g.set_actions[k];
            if (s.kind == QK_QOS_SET_BW) {
                qk_qos_set_action_bw_t b;
                memcpy(&b, s.value, sizeof b);
                bw = b.bw;
                QOSTBL_LOG(0x10, "%s -  SET BW (%llu) \n", __func__, (unsigned long long)bw);
            } else if (s.kind == QK_QOS_SET_QLEN) {
                qk_qos_set_action_ql_t l;
                memcpy(&l, s.value, sizeof l);
                ql = l.qlimit;
                QOSTBL_LOG(0x10, "%s - SET QLEN (%llu) \n", __func__, (unsigned long long)ql);
            }
        }
        // A class without bandwidth gets no queue. If it had one before, the removal mark set
        // above stays in force.
        if (!bw) {
            QOSTBL_LOG(0x10, "%s queues not set, because bw not set\n", __func__);
            continue;
        }
        q->entry[cid] = {bw, ql};
        q->mark[cid] = 1;
        q->policy_id = pid;
    }
    qk_qosq_unlock();
}

// Forgets the record of a port or channel. Live queues are deleted just when the table is the one
// used for lookups; for another table, clearing the record is enough to cancel what was pending.
uint32_t qk_qos_dealloc_queue_from_pinst(uint32_t ltl, uint32_t, uint32_t table)
{
    bool lookup = table == qk_qos_get_lookup_tbl_id();
    if (!lookup)
        QOSTBL_LOG(0x10, "%s during mod ins.\n", __func__);
    qk_qosq_lock();
    uint32_t r = 0;
    if (qk_qos_qinfo *q = qk_qos_get_reg_qinfo(table, ltl)) {
        reset_one(q);
        if (lookup)
            qk_qosq_delete_by_phy_ltl_locked(ltl, 0xFFFFFFFFu);
    } else if ((q = qk_qos_get_pc_qinfo(table, ltl)) != nullptr) {
        if (lookup)
            qk_qosq_delete_by_pc_ltl(ltl);
        reset_one(q);
    } else {
        QOSTBL_LOG(0x80, "QOSTABLE_INTERNAL_ERR %s: bad lltl: %d\n", __func__, ltl);
        r = (uint32_t)-1;
    }
    qk_qosq_unlock();
    return r;
}

void qk_qosq_create_pending(uint32_t table)
{
    if (table >= QK_QOS_MAX_TABLES)
        return;
    qk_qosq_lock();
    create_pending_locked(table);
    qk_qosq_unlock();
}

int32_t qk_qosq_delete_by_table(uint32_t table)
{
    qk_qosq_lock();
    int32_t r = delete_by_table_locked(table);
    qk_qosq_unlock();
    return r;
}

// The id is tested here as well as in delete_by_table_locked, because a bad one must also keep
// qk_qosq_hold_respools from running. That call is made after the lock is released.
void qk_qosq_table_switch_prep(uint32_t prev_table)
{
    if (prev_table >= QK_QOS_MAX_TABLES) {
        QOSQ_LOG(0x80, "QOSQUEUE_INV_ARGS %s: bad tblid %d\n", __func__, prev_table);
        return;
    }
    QOSQ_LOG(0x10, "%s(%u)\n", __func__, prev_table);
    qk_qosq_lock();
    delete_by_table_locked(prev_table);
    qk_qosq_unlock();
    qk_qosq_hold_respools(qk_qos_get_highest_classid());
}

// The caller must hold the queue lock. The member list stays as it is, and a number that is no
// channel has no list, so nothing happens and 0 is returned.
uint32_t qk_qosq_delete_by_pc_ltl(uint32_t pc_ltl)
{
    const qk_qos_pc_mbr *m = qk_qos_pc_members(pc_ltl);
    for (uint32_t i = 0; m && i < m->count && i < QK_QOS_MAX_MEMBERS; i++)
        qk_qosq_delete_by_phy_ltl_locked(m->member[i], pc_ltl);
    return 0;
}

// Stores the request's member list, then gives the one new member a queue for each class recorded
// for the channel in the lookup table. The member itself is not added to the list here, so the
// request must already name it.
uint32_t qk_qos_q_add_pc_member(uint32_t member, const qk_qos_add_inst_req *req)
{
    if (!req) {
        QOSQ_LOG(0x10, "qkqosq: add pc member - pinst_data is null \n");
        return 0;
    }
    uint32_t t = qk_qos_get_lookup_tbl_id();
    qk_qosq_lock();
    upd_pc_mbr_info_locked(req);
    uint32_t pc = req->pinst.target;
    qk_qos_qinfo *q = qk_qos_get_pc_qinfo(t, pc);
    if (!q) {
        QOSQ_LOG(0x80, "QOSQUEUE_INTERNAL_ERR %s: Invalid pc_ltl: %u\n", __func__, pc);
        qk_qosq_unlock();
        return (uint32_t)-1;
    }
    // Without a policy there are no queues to create, yet the member list stored above remains for
    // a later policy.
    if (q->policy_id == 0xFFFFFFFFu) {
        QOSQ_LOG(0x10, "%s No policy on pc_ltl: %d\n", __func__, pc);
        qk_qosq_unlock();
        return 0;
    }
    uint32_t n = qk_qos_get_highest_classid();
    if (n > QK_QOS_MAX_NODES_PER_LC)
        n = QK_QOS_MAX_NODES_PER_LC;
    QOSQ_LOG(0x10, "%s Add new pc(%d) member %d\n", __func__, pc, member);
    QOSQ_LOG(0x10, "%s(%u) max_classid: %u\n", __func__, t, n);
    int32_t r = 0;
    for (uint32_t c = 0; c < n; c++) {
        if (q->entry[c].bw == 0)
            continue;
        r = qk_qos_add_queue(c, member, q->entry[c].bw, q->entry[c].queue_depth, pc, q->policy_id, t);
        if (r != 0)
            QOSQ_LOG(0x80, "QOSQUEUE_INTERNAL_ERR %s: Failed to add queue for new member %d\n", __func__, member);
    }
    qk_qosq_unlock();
    return (uint32_t)r;
}

// Takes the port off the channel's list and deletes the queues it holds for that channel. The
// queues are dealt with even if the list did not name the port.
uint32_t qk_qos_q_delete_pc_member(uint32_t member, uint32_t pc_ltl)
{
    // The member number indexes qk_qos_ltl_table further down, so it has to be in range.
    if (member >= QK_QOS_Q_LTLS) {
        QOSQ_LOG(0x80, "QOSQUEUE_INV_ARGS %s: del pc member - Invalid pc member %d to be deleted \n", __func__,
                 member);
        return (uint32_t)-1;
    }
    if (!qk_qos_is_pc(pc_ltl)) {
        QOSQ_LOG(0x80, "QOSQUEUE_INTERNAL_ERR %s: Bad pc ltl: %d\n", __func__, pc_ltl);
        return (uint32_t)-1;
    }
    QOSQ_LOG(0x10, "%s(%d, %d)\n", __func__, member, pc_ltl);
    qk_qosq_lock();
    qk_qos_pc_mbr *m = qk_qos_pc_members(pc_ltl);
    bool found = false;
    for (uint32_t i = 0; m && i < m->count && i < QK_QOS_MAX_MEMBERS; i++) {
        if (m->member[i] != member)
            continue;
        // The last member fills the gap, so order is not kept: removing 5 from 5, 7, 9 leaves 9, 7
        // and a count of 2. If the port is itself last, it is copied onto itself and then zeroed.
        m->member[i] = m->member[m->count - 1];
        m->member[m->count - 1] = 0;
        m->count--;
        found = true;
        break;
    }
    if (!found)
        QOSQ_LOG(0x80, "QOSQUEUE_INTERNAL_MSG %s: pc_ltl: %d has no member ltl %d\n", __func__, pc_ltl, member);
    if (qk_qos_ltl_table[member])
        qk_qosq_delete_by_phy_ltl_locked(member, pc_ltl);
    else
        QOSQ_LOG(0x80, "QOSQUEUE_INTERNAL_ERR %s: del pc member - q_ulink is already NULL, return \n", __func__);
    qk_qosq_unlock();
    return 0;
}

// Each allocation is attempted just when the one before succeeded, so testing the last pointer
// covers them all, and qk_qos_queue_exit frees whatever was obtained.
uint32_t qk_qos_queue_init(void)
{
    qos_pc_queue_table = dp_alloc<qk_qos_qinfo>((size_t)QK_QOS_MAX_TABLES * QK_QOS_PCS);
    qos_reg_queue_table = qos_pc_queue_table ? dp_alloc<qk_qos_qinfo>((size_t)QK_QOS_MAX_TABLES * QK_QOS_UPLINKS)
                                             : nullptr;
    qos_pc_mbr_info = qos_reg_queue_table ? dp_alloc<qk_qos_pc_mbr>(QK_QOS_PCS) : nullptr;
    qk_qosq_rp_hold = qos_pc_mbr_info ? dp_alloc<qk_qos_respool *>(QK_QOS_MAX_PLAT_RESPOOLS) : nullptr;
    qk_qos_switch_scratch = qk_qosq_rp_hold ? dp_alloc<qk_qos_respool *>(QK_QOS_MAX_NODES_PER_LC) : nullptr;
    if (!qk_qos_switch_scratch) {
        qk_qos_queue_exit();
        return (uint32_t)-1;
    }
    qk_qosq_rp_hold_count = 0;
    // Zeroed records would read as policy 0, so each one has to be set to the no-policy value
    // before use.
    qk_qos_init_queues();
    return 0;
}

void qk_qos_init_queues(void)
{
    for (uint32_t t = 0; t < QK_QOS_MAX_TABLES; t++)
        qk_qosq_reset_qinfo(t);
}

void qk_qos_queue_exit(void)
{
    dp_free(&qos_reg_queue_table);
    dp_free(&qos_pc_queue_table);
    dp_free(&qos_pc_mbr_info);
    dp_free(&qk_qosq_rp_hold);
    dp_free(&qk_qos_switch_scratch);
}

// Allocates the arrays before registering any operation, because the handlers read them. Returns
// 0, or 1 after undoing what was started.
uint32_t qk_qos_queue_tables_init(void)
{
    if (qk_qos_queue_init() != 0)
        return 1;
    if (qk_qos_queue_ops_init() != 0) {
        qk_qos_queue_exit();
        return 1;
    }
    if (qk_dpa_op_register(qk_qos_pending_rows, (uint32_t)std::size(qk_qos_pending_rows)) != 0 ||
        qk_qos_respool_ops_init() != 0 || qk_qos_qstats_ops_init() != 0 || qk_qos_dfq_ops_init() != 0) {
        // Set although the start failed, since qk_qos_queue_tables_exit would otherwise return
        // without undoing anything. It then withdraws every group of rows, including those the
        // failed chain did not reach.
        qk_qos_queue_started = true;
        qk_qos_queue_tables_exit();
        return 1;
    }
    qk_qos_queue_started = true;
    return 0;
}

// Undoes the start in reverse: operations are withdrawn first, so that none is still registered
// when the arrays it reads are freed, and the lock goes last. A second call does nothing.
void qk_qos_queue_tables_exit(void)
{
    if (!qk_qos_queue_started)
        return;
    qk_qos_queue_started = false;
    qk_qos_dfq_ops_exit();
    qk_qos_qstats_ops_exit();
    qk_qos_respool_ops_exit();
    qk_dpa_op_unregister(qk_qos_pending_rows, (uint32_t)std::size(qk_qos_pending_rows));
    qk_qos_queue_ops_exit();
    qk_qos_queue_exit();
    qk_qos_queue_lock_exit();
}
