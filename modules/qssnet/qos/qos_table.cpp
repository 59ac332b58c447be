// The QoS store: installed policies, nodes and table maps, the policy-map
// name list, the rows of the four policy-instance tables, the store's
// allocator, start-up and shutdown. Its configuration sessions are
// qos_session.cpp's, the tables' switch qos_table_switch.cpp's, its
// queries and debug counters qos_queries.cpp's.
#include <cstring>
#include <iterator>

#include "agent/qk_dpa_ops.h"
#include "porttable/qk_port_entry.h"
#include "qos/qk_qos_queue.h"
#include "qos/qk_qos_table.h"

// Keeps the installed QoS state in fixed arrays indexed by id, and builds and tears down
// everything that state rests on. Start-up creates the lock, pools, heap and lists, ties four spin
// locks to each port row and registers the operations at the end, when their storage exists.
// Shutdown takes the operations off first and releases the memory after its users. In between, the
// helpers turn ids into policies, nodes and rows, walk the variable-length filters of a class map
// and check queue bandwidth. Installed state is read and replaced under qk_qos_config_lock.
qk_rwlock_t qk_qos_config_lock;
qk_qos_policy_entry_t qk_qos_policy_config_table[QK_QOS_MAX_POLICIES];
qk_qos_policy_node_t *qk_qos_pnode_table[QK_QOS_MAX_NODES_PER_LC];
qk_qos_tmap_t qk_qos_tmap[QK_QOS_MAX_TMAPS];
qk_qos_session_t qk_qos_session[QK_QOS_MAX_SESSIONS];
qklist_header qk_pmap_name_lpolicyid_list;
uint32_t qk_qos_lookup_tbl_id;
// Holds the highest class id itself; qk_qos_get_highest_classid returns one more, so it can serve
// as an exclusive bound. At the start value 0 it returns 1.
uint32_t qk_qos_max_classid;
uint32_t qk_qos_session_stats[13];
// Entry 0 counts failed start-ups: each failing way out of qk_qos_table_init adds one.
uint32_t qk_qos_failure_stats[14];
uint32_t qk_qos_config_failure_stats[18];
uint8_t qos_stat_export;
// While this is set, qk_qos_get_dao_pinst hands out instances whether or not they are marked as
// changed.
uint8_t qos_stat_full_export;
qk_int32_list_t qos_pending_respool;

namespace {

// Shared by the configuration lock and all the row spin locks.
constexpr uint32_t QK_QOS_LOCK_RANK = 5;

// Backs the sessions' lists and qos_pending_respool, so it has to outlive them all.
qk_mempool_t *qos_pool;
qk_mempool_t *qos_pinst_pool;
qk_heap_t *qos_heap;
// The row spin locks: four per row of each table.
qk_spinlock_t *qk_qos_row_locks;
// Lets qk_qos_table_exit run its steps once; a further call, or one without a start-up, returns at
// once.
bool qk_qos_started;

// ---- Operations ----

uint32_t qk_qos_set_tmap(uint32_t id, void *buf)
{
    if (id >= QK_QOS_MAX_TMAPS || !buf)
        return 2;
    // The map is replaced as a whole under the write lock, so a reader holding the lock sees the
    // old map or the new one and no mixture.
    qk_write_lock(&qk_qos_config_lock);
    memcpy(&qk_qos_tmap[id], buf, sizeof(qk_qos_tmap_t));
    qk_write_unlock(&qk_qos_config_lock);
    return 0;
}

// The four function slots differ in signature: id alone; id and buffer; id, buffer and count; id
// and two buffers. A handler has to stand in the slot that fits it, followed by its request and
// reply sizes.
const qk_dpa_op_impl qk_qos_table_rows[] = {
    {243, "qk_qos_set_tmap", nullptr, qk_qos_set_tmap, nullptr, nullptr, 72, 0},
    {303, "qk_qos_update_policers", qk_qos_update_policers_op, nullptr, nullptr, nullptr, 0, 0},
    {205, "qk_qos_add_inst", nullptr, nullptr, nullptr, qk_qos_add_inst, sizeof(qk_qos_add_inst_req),
     sizeof(qk_qos_dp_status)},
    {206, "qk_qos_del_inst", nullptr, qk_qos_del_inst, nullptr, nullptr, sizeof(qk_qos_pinst_t), 0},
    {973, "qk_qos_add_pinst", nullptr, qk_qos_add_pinst, nullptr, nullptr, sizeof(qk_qos_add_pinst_req), 0},
};

// Nothing is left in a list at shutdown: what is is reported, and goes
// with the list (its entries are the pool's, destroyed after it).
void qk_qos_destroy_empty_list(qk_int32_list_t *list)
{
    if (qk_int32_list_count(list) != 0)
        QOSTBL_LOG(0x80, "QOSTABLE_INTERNAL_ERR %s %d: QK_ASSERT FAILURE\n", __func__, __LINE__);
    qk_int32_list_destroy(list);
}

// Copes with a start-up that got only part of the way: what was not created is null and skipped,
// and the pointers are cleared afterwards. Blocks from qos_malloc live in this heap and must not
// be used after it.
void qk_qos_free_memory(void)
{
    if (qos_heap)
        qk_heap_destroy(qos_heap, 1);
    qos_heap = nullptr;
    if (qos_pinst_pool)
        qk_mempool_destroy(qos_pinst_pool);
    qos_pinst_pool = nullptr;
    if (qos_pool)
        qk_mempool_destroy(qos_pool);
    qos_pool = nullptr;
}

}  // namespace

// ---- Helpers for the other files ----

void *qos_malloc(uint32_t size)
{
    if (!qos_heap || size == 0)
        return nullptr;
    void *p = qk_heap_alloc(qos_heap, size);
    if (p)
        memset(p, 0, size);
    return p;
}

// Takes the address of the caller's pointer, not the pointer itself: passing the block would make
// its first word be taken for the address to free. The pointer is nulled, so a repeated call does
// nothing.
void qos_free(void *ref)
{
    void **r = static_cast<void **>(ref);
    if (r && *r) {
        qk_heap_free(qos_heap, *r);
        *r = nullptr;
    }
}

void qos_set_status(qk_qos_dp_status *st, uint32_t code, uint32_t check)
{
    if (!st)
        return;
    st->code = code;
    st->check = check;
    st->minus_one = -1;
}

// The tables lie one after another in a single array, so the row for table 2 and port 5 is at 2 *
// QK_QOS_LTLS + 5. Null means an id out of range or no port table, and callers have to check for
// it.
qk_qos_port_row_t *qk_qos_row(uint32_t table, uint32_t ltl)
{
    qk_qos_port_row_t *t = __atomic_load_n(&qk_qos_port_table, __ATOMIC_ACQUIRE);
    if (!t || table >= QK_QOS_MAX_TABLES || ltl >= QK_QOS_LTLS)
        return nullptr;
    return &t[table * QK_QOS_LTLS + ltl];
}

uint32_t qk_qos_get_highest_classid(void)
{
    return qk_qos_max_classid + 1;
}

// Null stands for an id out of range as well as an empty slot. The body still belongs to the
// table, so the configuration lock must be held for as long as it is used.
const qk_qos_policy_t *qk_qos_installed_policy(uint32_t id)
{
    return id < QK_QOS_MAX_POLICIES ? qk_qos_policy_config_table[id].body : nullptr;
}

qk_qos_policy_node_t *qk_qos_installed_node(uint32_t id)
{
    return id < QK_QOS_MAX_NODES_PER_LC ? qk_qos_pnode_table[id] : nullptr;
}

// Packet length and RTP filters carry a count in the first 4 bytes of param and 8 bytes for each
// entry, so 3 entries add 24 bytes to the fixed part. The walkers below depend on this to find the
// next filter.
uint32_t qk_qos_filter_size(const qk_qos_filter_t *f)
{
    if (f->type == QK_QOS_MATCH_PKTLEN || f->type == QK_QOS_MATCH_RTP) {
        uint32_t n;
        memcpy(&n, f->param, 4);
        return (uint32_t)sizeof(qk_qos_filter_t) + 8u * n;
    }
    return sizeof(qk_qos_filter_t);
}

// Adds the filters' sizes to the fixed 7 bytes. 0 means the node holds a filter type that cannot
// be measured; a class map without filters gives 7, so the two cannot be confused.
uint32_t qk_qos_cmap_node_size(const qk_qos_policy_node_t *n)
{
    uint32_t size = 7;
    const uint8_t *p = n->cmap.filters;
    for (uint32_t i = 0; i < n->cmap.filter_count; i++) {
        auto *f = reinterpret_cast<const qk_qos_filter_t *>(p);
        if (f->type == QK_QOS_MATCH_ANY || f->type > QK_QOS_MATCH_PROTOCOL_Q)
            return 0;
        uint32_t sz = qk_qos_filter_size(f);
        size += sz;
        p += sz;
    }
    return size;
}

// The first queue or queuing-protocol filter decides for the whole class. The walk gives 0 for a
// class without filters, and also at a type whose size is unknown, since it could not find the
// filter behind it.
uint32_t qk_qos_is_queue_type(const qk_qos_classmap_t *cmap)
{
    const uint8_t *p = cmap->filters;
    for (uint32_t i = 0; i < cmap->filter_count; i++) {
        auto *f = reinterpret_cast<const qk_qos_filter_t *>(p);
        QOSTBL_LOG(0x10, "filter->type %u\n", f->type);
        if (f->type == QK_QOS_MATCH_QUEUE || f->type == QK_QOS_MATCH_PROTOCOL_Q) {
            QOSTBL_LOG(0x10, "qkqostable: is queue type\n");
            return 1;
        }
        if (f->type == QK_QOS_MATCH_ANY || f->type > QK_QOS_MATCH_PROTOCOL_Q)
            return 0;
        p += qk_qos_filter_size(f);
    }
    return 0;
}

// Adds the bandwidth actions of the queuing classes and accepts a total of up to 100: 60 and 40
// pass, 60 and 41 are refused with -1. Other classes do not count towards it.
uint32_t qk_qos_validate_queue_bw(const qk_qos_policy_t *policy, uint32_t session)
{
    uint64_t total = 0;
    for (uint32_t i = 0; i < policy->class_array_size; i++) {
        const qk_qos_action_group_t &g = policy->classes[i];
        uint32_t cid = (uint32_t)g.class_id;
        qk_qos_policy_node_t *n = nullptr;
        // A node staged in the session takes precedence over the installed one with the same id,
        // so the policy is judged with the class maps being configured alongside it. A session
        // number out of range limits the search to installed nodes.
        if (!(session < QK_QOS_MAX_SESSIONS &&
              qk_int32_list_get_data(&qk_qos_session[session].qos_add_node, cid, &n) == 1 && n))
            n = qk_qos_installed_node(cid);
        if (!n) {
            QOSTBL_LOG(0x80, "QOSTABLE_INTERNAL_ERR %s alloc pinst - Couldn't find classmap %d\n", __func__, cid);
            qk_datapath_syslog_print(3, "ipqos-hsw", "function %s Couldn't find classmap %d", __func__, cid);
            return (uint32_t)-1;
        }
        if (n->kind != QK_QOS_NODE_CLASSMAP || !qk_qos_is_queue_type(&n->cmap))
            continue;
        // No more than two set actions are read, whatever set_count claims.
        uint32_t cnt = g.set_count < 2 ? g.set_count : 2;
        for (uint32_t k = 0; k < cnt; k++) {
            if (g.set_actions[k].kind != QK_QOS_SET_BW)
                continue;
            qk_qos_set_action_bw_t bw;
            memcpy(&bw, g.set_actions[k].value, sizeof bw);
            total += bw.bw;
            QOSTBL_LOG(0x10, "qkqostable: validate bw - (%llu) \n", (unsigned long long)total);
        }
    }
    if (total <= 100)
        return 0;
    qk_datapath_syslog_print(3, "ipqos-hsw", "Cannot configure service policy with total bw %llu",
                             (unsigned long long)total);
    return (uint32_t)-1;
}

// Searches in one of two ways: with a name, both name and type must match and policy_id is
// ignored; without one, the id alone decides and type is ignored. The first match in list order is
// returned, null if there is none.
qk_pmap_name_node_t *qk_get_pmap_id_node(const char *name, uint32_t policy_id, uint8_t type, qklist_header *list)
{
    for (qklist_element *e = list->head; e; e = e->next) {
        auto *n = static_cast<qk_pmap_name_node_t *>(e->data);
        if (!n)
            continue;
        if (name ? (n->pmap_type == type && strcmp(n->pmap_name, name) == 0) : n->pmap_id == policy_id)
            return n;
    }
    return nullptr;
}

// ---- Start and stop ----

uint32_t qk_qos_table_init(void)
{
    qk_qos_zero_counters();
    if (qk_rwlock_init(&qk_qos_config_lock, QK_QOS_LOCK_RANK) != 0) {
        qk_qos_failure_stats[0]++;
        return (uint32_t)-1;
    }
    memset(qk_qos_policy_config_table, 0, sizeof qk_qos_policy_config_table);
    memset(qk_qos_pnode_table, 0, sizeof qk_qos_pnode_table);
    qk_qos_lookup_tbl_id = 0;
    qk_qos_max_classid = 0;
    qos_stat_export = qos_stat_full_export = 0;
    qos_pool = qk_mempool_create("qos pool", 32);
    // At this point only the lock exists, so it is all that has to be undone.
    if (!qos_pool) {
        QOSTBL_LOG(0x80, "QOSTABLE_POLICY_ERR %s: table init - mempool allocation failed\n", __func__);
        qk_qos_failure_stats[0]++;
        qk_rwlock_destroy(&qk_qos_config_lock);
        return (uint32_t)-1;
    }
    qos_pinst_pool = qk_mempool_create("qos_pinst_pool", 43);
    if (!qos_pinst_pool)
        QOSTBL_LOG(0x80, "QOSTABLE_NO_MEM %s: table init - mempool allocation failed\n", __func__);
    qos_heap = qos_pinst_pool ? qk_heap_create("qos heap", 20480, 16777216) : nullptr;
    if (qos_pinst_pool && !qos_heap)
        QOSTBL_LOG(0x80, "QOSTABLE_NO_MEM %s: table init - failed to create qos heap\n", __func__);
    // The pool, the heap and the list depend on each other in a chain, so listed is false if any
    // of them failed, and the single clean-up below serves all three cases.
    bool listed = qos_heap && qk_list_create(&qk_pmap_name_lpolicyid_list, QK_QOS_MAX_POLICIES,
                                             "PMAP NAME and lpolicyid Listi", 0);
    if (qos_heap && !listed)
        QOSTBL_LOG(0x80, "QOSTABLE_NO_MEM %s: table init - failed to createqk_pmap_name_lpolicyid_list \n",
                   __func__);
    if (!listed) {
        qk_qos_free_memory();
        qk_qos_failure_stats[0]++;
        qk_rwlock_destroy(&qk_qos_config_lock);
        return (uint32_t)-1;
    }
    size_t nlocks = (size_t)QK_QOS_MAX_TABLES * QK_QOS_LTLS * 4;
    qk_qos_row_locks = static_cast<qk_spinlock_t *>(qos_malloc((uint32_t)(nlocks * sizeof(qk_spinlock_t))));
    // The port table is not created here; it has to be in place before this function runs, or
    // start-up fails.
    bool ok = qk_qos_row_locks != nullptr && qk_qos_port_table != nullptr;
    for (uint32_t i = 0; ok && i < QK_QOS_MAX_SESSIONS; i++) {
        qk_qos_session_t *s = &qk_qos_session[i];
        s->table_id = 0;
        ok = qk_int32_list_create_data(&s->qos_add_policy, 8, qos_pool) == 0 &&
             qk_int32_list_create_data(&s->qos_add_node, 8, qos_pool) == 0 &&
             qk_int32_list_create_data(&s->qos_add_respool, 4, qos_pool) == 0 &&
             qk_int32_list_create_data(&s->qos_add_pinst, 8, qos_pool) == 0 &&
             qk_int32_list_create_data(&s->qos_free_pinst, 8, qos_pool) == 0;
    }
    ok = ok && qk_int32_list_create_data(&qos_pending_respool, 4, qos_pool) == 0;
    if (ok) {
        // A row is cleared before its lock pointers are set, since the memset would wipe them. The
        // locks lie four to a row: table 0, port 3 gets 12 to 15, for ingress, egress, ingress
        // queue and egress queue in that order.
        for (uint32_t t = 0; t < QK_QOS_MAX_TABLES; t++)
            for (uint32_t ltl = 0; ltl < QK_QOS_LTLS; ltl++) {
                qk_qos_port_row_t *r = qk_qos_row(t, ltl);
                memset(r, 0, sizeof *r);
                qk_spinlock_t *l = &qk_qos_row_locks[((size_t)t * QK_QOS_LTLS + ltl) * 4];
                for (uint32_t k = 0; k < 4; k++)
                    qk_spin_lock_init(&l[k], QK_QOS_LOCK_RANK);
                r->in_lock = &l[0];
                r->out_lock = &l[1];
                r->inq_lock = &l[2];
                r->outq_lock = &l[3];
            }
    }
    // Maps 1 to 14 start as the identity, so 10 maps to 10, while the maps at 0 and 15 start as
    // all zeros.
    for (uint32_t m = 1; m <= 14; m++) {
        for (uint32_t i = 0; i < 64; i++)
            qk_qos_tmap[m].map[i] = (uint8_t)i;
        qk_qos_tmap[m].w1 = 0;
        qk_qos_tmap[m].w2 = 255;
    }
    memset(&qk_qos_tmap[0], 0, sizeof(qk_qos_tmap_t));
    memset(&qk_qos_tmap[15], 0, sizeof(qk_qos_tmap_t));
    // The chain stops at the first failure, and nothing is registered when an earlier step failed.
    // The handlers work on the storage set up above, so registration has to stay behind it.
    if (!ok || qk_qos_queue_tables_init() != 0 ||
        qk_dpa_op_register(qk_qos_table_rows, (uint32_t)std::size(qk_qos_table_rows)) != 0 ||
        qk_qos_session_ops_init() != 0 || qk_qos_switch_ops_init() != 0 || qk_qos_query_ops_init() != 0 ||
        qk_qos_stats_ops_init() != 0 || qk_qos_attach_ops_init() != 0 || qk_qos_stage_ops_init() != 0) {
        QOSTBL_LOG(0x80, "QOSTABLE_NO_MEM %s: table init - failed\n", __func__);
        qk_qos_failure_stats[0]++;
        // Set even though start-up failed, because qk_qos_table_exit would otherwise return
        // without undoing anything.
        qk_qos_started = true;
        qk_qos_table_exit();
        return (uint32_t)-1;
    }
    qk_qos_started = true;
    return 0;
}

void qk_qos_table_exit(void)
{
    if (!qk_qos_started)
        return;
    qk_qos_started = false;
    // The operations go first, in the reverse order of their registration, so that no new request
    // arrives while the store is being taken apart.
    qk_qos_stage_ops_exit();
    qk_qos_attach_ops_exit();
    qk_qos_stats_ops_exit();
    qk_qos_query_ops_exit();
    qk_qos_switch_ops_exit();
    qk_qos_session_ops_exit();
    qk_dpa_op_unregister(qk_qos_table_rows, (uint32_t)std::size(qk_qos_table_rows));
    if (qk_qos_row_locks && qk_qos_port_table)
        qk_qos_cleanup();
    qk_qos_q_cleanup(0);
    qk_qos_queue_tables_exit();
    for (qk_qos_session_t &s : qk_qos_session) {
        qk_qos_destroy_empty_list(&s.qos_add_policy);
        qk_qos_destroy_empty_list(&s.qos_add_node);
        qk_qos_destroy_empty_list(&s.qos_add_respool);
        qk_qos_destroy_empty_list(&s.qos_add_pinst);
        qk_qos_destroy_empty_list(&s.qos_free_pinst);
    }
    qk_qos_destroy_empty_list(&qos_pending_respool);
    qk_list_destroy(&qk_pmap_name_lpolicyid_list);
    if (qk_qos_row_locks) {
        // The locks are destroyed, then the rows that point to them are wiped, and then the block
        // is freed, so no row is left pointing into freed memory. qos_free needs the heap and must
        // come before qk_qos_free_memory.
        for (size_t i = 0; i < (size_t)QK_QOS_MAX_TABLES * QK_QOS_LTLS * 4; i++)
            qk_spin_lock_destroy(&qk_qos_row_locks[i]);
        if (qk_qos_port_table)
            for (uint32_t t = 0; t < QK_QOS_MAX_TABLES; t++)
                for (uint32_t ltl = 0; ltl < QK_QOS_LTLS; ltl++)
                    memset(qk_qos_row(t, ltl), 0, sizeof(qk_qos_port_row_t));
        qos_free(&qk_qos_row_locks);
    }
    qk_qos_free_memory();
    qk_rwlock_destroy(&qk_qos_config_lock);
}
