// The QoS store: installed policies, nodes and table maps, the policy-map
// name list, the four policy-instance tables with the lookup-table switch,
// the three configuration sessions (open, stage, verify, commit, abort),
// the debug counters, the statistics-export switches, start-up and shutdown.
#include <cstring>
#include <iterator>

#include "agent/qk_dpa_ops.h"
#include "porttable/qk_port_entry.h"
#include "qos/qk_qos_queue.h"
#include "qos/qk_qos_table.h"

qk_rwlock_t qk_qos_config_lock;
qk_qos_policy_entry_t qk_qos_policy_config_table[QK_QOS_MAX_POLICIES];
qk_qos_policy_node_t *qk_qos_pnode_table[QK_QOS_MAX_NODES_PER_LC];
qk_qos_tmap_t qk_qos_tmap[QK_QOS_MAX_TMAPS];
qk_qos_session_t qk_qos_session[QK_QOS_MAX_SESSIONS];
qklist_header qk_pmap_name_lpolicyid_list;
uint32_t qk_qos_lookup_tbl_id;
uint32_t qk_qos_max_classid;
uint32_t qk_qos_session_stats[13];
uint32_t qk_qos_failure_stats[14];
uint32_t qk_qos_config_failure_stats[18];
uint8_t qos_stat_export;
uint8_t qos_stat_full_export;

namespace {

constexpr uint32_t QK_QOS_LOCK_RANK = 5;

qk_mempool_t *qos_pool;
qk_mempool_t *qos_pinst_pool;
qk_heap_t *qos_heap;
qk_int32_list_t qos_pending_respool;
uint32_t qk_qos_table_switch;
// The row spin locks: four per row of each table.
qk_spinlock_t *qk_qos_row_locks;
bool qk_qos_started;

void ses_count(uint32_t i)
{
    __atomic_fetch_add(&qk_qos_session_stats[i], 1u, __ATOMIC_RELAXED);
}
void fail_count(uint32_t f, uint32_t c)
{
    __atomic_fetch_add(&qk_qos_failure_stats[f], 1u, __ATOMIC_RELAXED);
    if (c < std::size(qk_qos_config_failure_stats))
        __atomic_fetch_add(&qk_qos_config_failure_stats[c], 1u, __ATOMIC_RELAXED);
}

const char *cmap_op_name(uint8_t op)
{
    switch (op) {
    case QK_QOS_OP_DEFAULT:
        return "op_DEFAULT";
    case QK_QOS_OP_OR:
        return "op_OR";
    case QK_QOS_OP_AND:
        return "op_AND";
    default:
        return "unknown";
    }
}

void qk_qos_zero_counters(void)
{
    memset(qk_qos_session_stats, 0, sizeof qk_qos_session_stats);
    memset(qk_qos_failure_stats, 0, sizeof qk_qos_failure_stats);
    memset(qk_qos_config_failure_stats, 0, sizeof qk_qos_config_failure_stats);
}

bool session_ok(uint32_t s)
{
    return s < QK_QOS_MAX_SESSIONS;
}

void set_stage_bits(qk_port_entry_t *port, bool in, bool out)
{
    if (in) {
        __atomic_fetch_or(&port->stage_mask, 1ull << QK_STAGE_INGRESS_QOS, __ATOMIC_RELEASE);
        __atomic_fetch_or(&port->parse_flags, 7u, __ATOMIC_RELEASE);
    } else {
        __atomic_fetch_and(&port->stage_mask, ~(1ull << QK_STAGE_INGRESS_QOS), __ATOMIC_RELEASE);
    }
    if (out) {
        __atomic_fetch_or(&port->flags, 1ull << QK_STAGE_EGRESS_QOS, __ATOMIC_RELEASE);
        __atomic_fetch_or(&port->egress_flags, 7u, __ATOMIC_RELEASE);
    } else {
        __atomic_fetch_and(&port->flags, ~(1ull << QK_STAGE_EGRESS_QOS), __ATOMIC_RELEASE);
    }
}

// ---- Operations ----

uint32_t qk_qos_open(uint32_t session, void *buf)
{
    ses_count(0);
    if (!buf || session >= QK_QOS_MAX_SESSIONS) {
        QOSTBL_LOG(0x01, "qkqostable: Open failure: tbl_id is NULL or session_id > MAX");
        fail_count(1, 0);
        return 2;
    }
    uint32_t tbl;
    memcpy(&tbl, buf, 4);
    // Only four tables exist: a larger id would index past them at commit.
    if (tbl >= QK_QOS_MAX_TABLES) {
        QOSTBL_LOG(0x01, "qkqostable: Open failure: tbl_id is NULL or session_id > MAX");
        fail_count(1, 0);
        return 2;
    }
    QOSTBL_LOG(0x10, "qkqostable: open - setting pinst tbl %d\n", tbl);
    qk_qos_session[session].table_id = tbl;
    // What an earlier session left staged is freed, as an abort does.
    qk_qos_free_staged(session);
    return 0;
}

uint32_t qk_qos_add_policy(uint32_t session, void *buf, uint32_t *count)
{
    ses_count(1);
    if (!buf || !count || session >= QK_QOS_MAX_SESSIONS) {
        QOSTBL_LOG(0x01, "Session ID maxed out or policy data NULL\n");
        fail_count(2, 1);
        return 2;
    }
    auto *req = static_cast<qk_qos_add_policy_req *>(buf);
    uint32_t len = *count;
    if (len <= sizeof(qk_qos_add_policy_req)) {
        QOSTBL_LOG(0x80, "QOSTABLE_POLICY_ERR %s: Invalid policy len %d\n", __func__, 0);
        fail_count(2, 2);
        return 2;
    }
    if (req->policy_id >= QK_QOS_MAX_POLICIES) {
        QOSTBL_LOG(0x01, "Session ID maxed out or policy data NULL\n");
        fail_count(2, 1);
        return 2;
    }
    uint32_t blen = len - (uint32_t)sizeof(qk_qos_add_policy_req);
    uint32_t classes;
    memcpy(&classes, req->policy, 4);
    uint64_t need = (uint64_t)classes * sizeof(qk_qos_action_group_t) + 4;
    if (blen < need) {
        QOSTBL_LOG(0x80, "QOSTABLE_POLICY_ERR %s: add policy - policy is whacked. len: %d actual: %d\n", __func__,
                   blen, (int)need);
        QOSTBL_LOG(0x80, "QOSTABLE_POLICY_ERR %s: add policy - Key sizes: %d %d %d\n", __func__, 4, classes, 82);
        fail_count(2, 4);
        return 1;
    }
    void *body = qos_malloc(blen);
    if (!body) {
        QOSTBL_LOG(0x80, "QOSTABLE_POLICY_ERR %s: Cannot allocate QOS policy. policy id %d\n", __func__,
                   req->policy_id);
        qk_datapath_syslog_print(3, "ipqos-hsw", "Cannot allocate policy policy id %d\n", req->policy_id);
        fail_count(2, 3);
        return 1;
    }
    memcpy(body, req->policy, blen);
    qk_qos_session_t *s = &qk_qos_session[session];
    void *old = nullptr;
    if (qk_int32_list_get_data(&s->add_policy, req->policy_id, &old) == 1)
        qos_free(&old);
    if (qk_int32_list_add_data(&s->add_policy, req->policy_id, &body) != 0) {
        QOSTBL_LOG(0x01, "List Add Failed\n");
        qos_free(&body);
        fail_count(2, 5);
        return 1;
    }
    char name[QK_QOS_PMAP_NAME_LEN];
    memcpy(name, req->pmap_name, sizeof name);
    name[sizeof name - 1] = 0;
    if (qk_get_pmap_id_node(name, 0, req->pmap_type, &qk_pmap_name_lpolicyid_list))
        return 0;
    auto *node = static_cast<qk_pmap_name_node_t *>(qos_malloc(sizeof(qk_pmap_name_node_t)));
    if (!node) {
        QOSTBL_LOG(0x01, "Node Alloc Failed\n");
        fail_count(2, 99);
        return 1;
    }
    memcpy(node->pmap_name, name, sizeof name);
    node->pmap_type = req->pmap_type;
    node->pmap_id = req->policy_id;
    if (qk_add_pmapname_lpolicyid_entry(node, &qk_pmap_name_lpolicyid_list))
        return 0;
    QOSTBL_LOG(0x01, "%s: Failed to add entry to the list\n", __func__);
    qos_free(&node);
    return 1;
}

uint32_t qk_qos_add_pnode(uint32_t session, void *buf, uint32_t *count)
{
    ses_count(4);
    if (!buf || !count || session >= QK_QOS_MAX_SESSIONS) {
        QOSTBL_LOG(0x80, "QOSTABLE_INV_ARGS %s: add pnode - Invalid session id %d or node data/len is NULL\n",
                   __func__, session);
        fail_count(5, 6);
        return 2;
    }
    auto *req = static_cast<qk_qos_add_pnode_req *>(buf);
    uint32_t len = *count;
    if (len < sizeof(qk_qos_add_pnode_req)) {
        fail_count(5, 8);
        return 2;
    }
    if (req->node_id >= QK_QOS_MAX_NODES_PER_LC) {
        QOSTBL_LOG(0x80, "QOSTABLE_NODE_ERR %s: Invalid node id %d\n", __func__, req->node_id);
        fail_count(5, 7);
        return 2;
    }
    if (req->node_id > qk_qos_max_classid)
        qk_qos_max_classid = req->node_id;
    uint32_t nlen = len - (uint32_t)sizeof(qk_qos_add_pnode_req);
    if (nlen == 0) {
        QOSTBL_LOG(0x80, "QOSTABLE_NODE_ERR %s: add pnode - Invalid node len %d\n", __func__, 0);
        fail_count(5, 8);
        return 2;
    }
    qk_qos_session_t *s = &qk_qos_session[session];
    if (qk_int32_list_find(&s->add_node, req->node_id)) {
        __atomic_fetch_add(&qk_qos_config_failure_stats[9], 1u, __ATOMIC_RELAXED);
        return 0;
    }
    const auto *node = reinterpret_cast<const qk_qos_policy_node_t *>(req->node);
    // A node must hold its whole record: a policer its 73 bytes, a class map
    // its filters as their strides say.
    bool whole = false;
    if (nlen >= 4 + sizeof(qk_qos_classmap_t)) {
        if (node->kind == QK_QOS_NODE_POLICER) {
            whole = nlen >= sizeof(qk_qos_policy_node_t);
        } else if (node->kind == QK_QOS_NODE_CLASSMAP) {
            uint32_t off = 7;
            whole = true;
            for (uint32_t i = 0; i < node->cmap.filter_count; i++) {
                if (off + sizeof(qk_qos_filter_t) > nlen) {
                    whole = false;
                    break;
                }
                auto *f = reinterpret_cast<const qk_qos_filter_t *>(req->node + off);
                uint32_t sz = qk_qos_filter_size(f);
                if (off + sz > nlen) {
                    whole = false;
                    break;
                }
                off += sz;
            }
        } else {
            whole = true;
        }
    }
    if (!whole) {
        QOSTBL_LOG(0x80, "QOSTABLE_NODE_ERR %s: add pnode - Invalid node len %d\n", __func__, nlen);
        fail_count(5, 8);
        return 2;
    }
    void *copy = qos_malloc(nlen);
    if (!copy) {
        QOSTBL_LOG(0x80, "QOSTABLE_NODE_ERR %s: Cannot allocate policy node. node id %d\n", __func__, req->node_id);
        qk_datapath_syslog_print(3, "ipqos-hsw", "Cannot allocate policy node. node id %d\n", req->node_id);
        fail_count(5, 3);
        return 1;
    }
    memcpy(copy, req->node, nlen);
    auto *n = static_cast<qk_qos_policy_node_t *>(copy);
    if (n->kind != QK_QOS_NODE_POLICER && n->kind != QK_QOS_NODE_CLASSMAP) {
        qos_free(&copy);
        QOSTBL_LOG(0x01, "Can't recognize node type\n");
        fail_count(5, 10);
        return 1;
    }
    if (n->kind == QK_QOS_NODE_POLICER)
        QOSTBL_LOG(0x10, "qkqostable: add pnode - adding policer %d - flags %x\n", req->node_id, n->policer.flags);
    else
        QOSTBL_LOG(0x10, "qkqostable: add pnode - classmap op %s with %d filters node: id %d\n",
                   cmap_op_name(n->cmap.op), n->cmap.filter_count, req->node_id);
    if (qk_int32_list_add_data(&s->add_node, req->node_id, &copy) != 0) {
        qos_free(&copy);
        QOSTBL_LOG(0x01, "List add failed\n");
        fail_count(5, 5);
        return 1;
    }
    if (n->kind == QK_QOS_NODE_CLASSMAP && qk_qos_is_queue_type(&n->cmap)) {
        if (qk_qos_is_queue_supported() != 0) {
            QOSTBL_LOG(0x80,
                       "QOSTABLE_INTERNAL_MSG %s: add pnode - Queuing classmap cannot be supported on a 4.0 host \n",
                       __func__);
            return 1;
        }
        if (qk_int32_list_find(&s->add_respool, req->node_id)) {
            QOSTBL_LOG(0x80, "QOSTABLE_NODE_ERR %s: nodeid: %d already in session\n", __func__, req->node_id);
            return 0;
        }
        if (qk_int32_list_add_data(&s->add_respool, req->node_id, &req->gclassid) != 0) {
            QOSTBL_LOG(0x80, "QOSTABLE_NODE_ERR %s: Unable to add node %d to respool list\n", __func__,
                       req->node_id);
            return 1;
        }
    }
    return 0;
}

uint32_t qk_qos_del_policy(uint32_t id, void *status)
{
    ses_count(2);
    auto *st = static_cast<qk_qos_dp_status *>(status);
    if (id >= QK_QOS_MAX_POLICIES) {
        fail_count(3, 17);
        qos_set_status(st, QK_QOS_ST_POLICY_RANGE, 202);
        return 2;
    }
    qk_write_lock(&qk_qos_config_lock);
    if (qk_qos_policy_config_table[id].body) {
        QOSTBL_LOG(0x10, "%s Free the config\n", __func__);
        qos_free(&qk_qos_policy_config_table[id].body);
        qk_qos_policy_config_table[id].len = 0;
    }
    qk_pmap_name_node_t *n = qk_get_pmap_id_node(nullptr, id, 0, &qk_pmap_name_lpolicyid_list);
    if (n) {
        qk_list_remove_element(&qk_pmap_name_lpolicyid_list, &n->elem);
        qos_free(&n);
    } else {
        QOSTBL_LOG(0x10, "%s Entry not present for policy_id %u\n", __func__, id);
    }
    qk_write_unlock(&qk_qos_config_lock);
    return 0;
}

uint32_t qk_qos_del_pnode(uint32_t id)
{
    ses_count(5);
    if (id >= QK_QOS_MAX_NODES_PER_LC)
        return 2;
    qk_qosq_delete_by_class(id);
    qk_qos_delete_plat_respool_entry(id);
    qk_write_lock(&qk_qos_config_lock);
    qos_free(&qk_qos_pnode_table[id]);
    qk_write_unlock(&qk_qos_config_lock);
    return 0;
}

uint32_t qk_qos_abort_key(uint32_t session)
{
    return qk_qos_abort(session);
}

uint32_t qk_qos_switch_pinst_table(uint32_t new_id, void *buf)
{
    uint32_t old_id = 0;
    if (buf)
        memcpy(&old_id, buf, 4);
    QOSTBL_LOG(0x10, "qk_qos_switch_pinst_table new_tbl_id: %d, lookup_id :%d, 0ld_tbl_id: %d\n", new_id,
               qk_qos_lookup_tbl_id, old_id);
    if (new_id == 255) {
        if (old_id != 0)
            return 2;
        __atomic_store_n(&qk_qos_lookup_tbl_id, 0u, __ATOMIC_RELEASE);
        return 0;
    }
    if (new_id >= QK_QOS_MAX_TABLES || old_id >= QK_QOS_MAX_TABLES)
        return 2;
    uint32_t prev = qk_qos_lookup_tbl_id;
    qk_write_lock(&qk_qos_config_lock);
    __atomic_store_n(&qk_qos_table_switch, 1u, __ATOMIC_RELEASE);
    __atomic_store_n(&qk_qos_lookup_tbl_id, new_id, __ATOMIC_RELEASE);
    for (uint32_t ltl = 0; ltl < QK_QOS_LTLS; ltl++) {
        qk_port_entry_t *port = qk_get_ltl_port_entry_valid(ltl);
        qk_qos_port_row_t *row = qk_qos_row(new_id, ltl);
        if (!port || !row)
            continue;
        set_stage_bits(port, row->in || row->inq, row->out || row->outq);
    }
    qk_write_unlock(&qk_qos_config_lock);
    qk_qosq_table_switch_prep(prev);
    qk_qos_add_respools();
    qk_qosq_create_pending(new_id);
    qk_qosq_cleanup_rp_hold();
    __atomic_store_n(&qk_qos_table_switch, 0u, __ATOMIC_RELEASE);
    return 0;
}

uint32_t qk_qos_cleanup_tbl(uint32_t t)
{
    QOSTBL_LOG(0x10, "qkqostable: cleanup tbl %d, lkup_tbl: %d \n", t, qk_qos_lookup_tbl_id);
    qk_qosq_delete_by_table(t);
    qk_int32_list_remove_entries(&qos_pending_respool);
    if (t >= QK_QOS_MAX_TABLES)
        return 0;
    for (uint32_t ltl = 0; ltl < QK_QOS_LTLS; ltl++) {
        qk_qos_port_row_t *row = qk_qos_row(t, ltl);
        dp_pinst **slots[4] = {&row->in, &row->out, &row->inq, &row->outq};
        for (dp_pinst **slot : slots) {
            if (!*slot)
                continue;
            qk_write_lock(&qk_qos_config_lock);
            dp_pinst *p = *slot;
            *slot = nullptr;
            qk_write_unlock(&qk_qos_config_lock);
            free_dp_pinst(p);
        }
    }
    return 0;
}

uint32_t qk_qos_clear_tables(uint32_t, void *)
{
    qk_qos_cleanup();
    return 0;
}

uint32_t qk_qos_set_tmap(uint32_t id, void *buf)
{
    if (id >= QK_QOS_MAX_TMAPS || !buf)
        return 2;
    qk_write_lock(&qk_qos_config_lock);
    memcpy(&qk_qos_tmap[id], buf, sizeof(qk_qos_tmap_t));
    qk_write_unlock(&qk_qos_config_lock);
    return 0;
}

uint32_t qk_qos_get_policy(uint32_t id, void *buf, uint32_t *count)
{
    if (id >= QK_QOS_MAX_POLICIES || !qk_qos_policy_config_table[id].body || !buf || !count)
        return 1;
    uint32_t n = qk_qos_policy_config_table[id].len;
    if (*count < n)
        n = *count;
    memcpy(buf, qk_qos_policy_config_table[id].body, n);
    *count = n;
    return 0;
}

uint32_t qk_qos_get_policy_size(uint32_t id, void *buf)
{
    if (!buf)
        return 2;
    if (id >= QK_QOS_MAX_POLICIES || !qk_qos_policy_config_table[id].body)
        return 1;
    memcpy(buf, &qk_qos_policy_config_table[id].len, 4);
    return 0;
}

// The size that 249 and 259 report: 73 for a policer, the class map's
// walked size, 0 for other kinds.
uint32_t node_report_size(const qk_qos_policy_node_t *n)
{
    if (n->kind == QK_QOS_NODE_POLICER || n->kind == QK_QOS_NODE_POLICY)
        return sizeof(qk_qos_policy_node_t);
    if (n->kind > QK_QOS_NODE_POLICY)
        return 0;
    return qk_qos_cmap_node_size(n);
}

uint32_t qk_qos_get_pnode(uint32_t id, void *buf, uint32_t *count)
{
    if (id >= QK_QOS_MAX_NODES_PER_LC || !qk_qos_pnode_table[id])
        return 3;
    if (!buf || !count)
        return 2;
    const qk_qos_policy_node_t *n = qk_qos_pnode_table[id];
    uint32_t sz = node_report_size(n);
    if (sz == 0) {
        *count = 0;
        return 0;
    }
    if (*count < sz)
        return 2;
    memcpy(buf, n, sz);
    *count = sz;
    return 0;
}

uint32_t qk_qos_get_pnode_sz(uint32_t id, void *buf)
{
    if (id >= QK_QOS_MAX_NODES_PER_LC || !qk_qos_pnode_table[id])
        return 3;
    if (!buf)
        return 2;
    uint32_t sz = node_report_size(qk_qos_pnode_table[id]);
    memcpy(buf, &sz, 4);
    return 0;
}

uint32_t qk_qos_get_lookup_pinst_tbl_id(uint32_t, void *buf)
{
    if (!buf)
        return 2;
    uint32_t t = qk_qos_get_lookup_tbl_id();
    memcpy(buf, &t, 4);
    return 0;
}

uint32_t qk_qos_get_current_lookup_tbl_id(uint32_t)
{
    return qk_qos_get_lookup_tbl_id();
}

int32_t pid_or_minus(dp_pinst *p)
{
    return p ? (int32_t)p->policy_id : -1;
}

uint32_t qk_qos_dump_pinst_tbls(uint32_t)
{
    QOSTBL_LOG(0x10, "qkqostable: -1 indicates policy is not configured for the specific type in the respective "
                     "direction\n");
    for (uint32_t t = 0; t < QK_QOS_MAX_TABLES; t++) {
        QOSTBL_LOG(0x10, "qkqostable: Table %d\n", t);
        QOSTBL_LOG(0x10, "qkqostable:------------------------------------------------\n");
        QOSTBL_LOG(0x10, "qkqostable: LTL  Ingress Egress  Ingress-queue Egress-queue\n");
        for (uint32_t ltl = 0; ltl < QK_QOS_LTLS; ltl++) {
            qk_qos_port_row_t *r = qk_qos_row(t, ltl);
            if (!r || !(r->in || r->out || r->inq || r->outq))
                continue;
            QOSTBL_LOG(0x10, "qkqostable: %2d %7d %7d %7d %7d\n", ltl, pid_or_minus(r->in), pid_or_minus(r->out),
                       pid_or_minus(r->inq), pid_or_minus(r->outq));
        }
    }
    return 0;
}

uint32_t qk_qos_is_pinst_present(uint32_t ltl, void *buf)
{
    uint32_t use = 0;
    if (buf)
        memcpy(&use, buf, 4);
    return qk_qos_get_dao_pinst(ltl, use) ? 0 : 1;
}

uint32_t qk_get_qos_ses_dbgstats(uint32_t, void *buf)
{
    if (!buf)
        return 2;
    memcpy(buf, qk_qos_session_stats, sizeof qk_qos_session_stats);
    return 0;
}

uint32_t qk_get_qos_failure_dbgstats(uint32_t, void *buf)
{
    if (!buf)
        return 2;
    memcpy(buf, qk_qos_failure_stats, sizeof qk_qos_failure_stats);
    return 0;
}

uint32_t qk_get_qos_config_failure_dbgstats(uint32_t, void *buf)
{
    if (!buf)
        return 2;
    memcpy(buf, qk_qos_config_failure_stats, sizeof qk_qos_config_failure_stats);
    return 0;
}

uint32_t qk_clear_qos_dbgstats(uint32_t)
{
    qk_qos_zero_counters();
    return 0;
}

uint32_t qk_set_qos(uint32_t op, void *buf)
{
    if (!buf) {
        QOSTBL_LOG(0x01, "%s Invalid Arguments\n", __func__);
        return 2;
    }
    uint32_t v;
    memcpy(&v, buf, 4);
    if (op == 1) {
        __atomic_store_n(&qos_stat_export, (uint8_t)(v != 0), __ATOMIC_RELEASE);
    } else if (op == 2) {
        __atomic_store_n(&qos_stat_full_export, (uint8_t)(v != 0), __ATOMIC_RELEASE);
    } else {
        QOSTBL_LOG(0x01, "%s Invalid operation type\n", __func__);
        return 2;
    }
    return 0;
}

uint32_t qk_qos_get_stat_state(uint32_t, void *buf)
{
    if (!buf)
        return 2;
    uint32_t v = __atomic_load_n(&qos_stat_export, __ATOMIC_ACQUIRE);
    memcpy(buf, &v, 4);
    return 0;
}

const qk_dpa_op_impl qk_qos_table_rows[] = {
    {230, "qk_qos_open", nullptr, qk_qos_open, nullptr, nullptr, 4, 0},
    {200, "qk_qos_add_policy", nullptr, nullptr, qk_qos_add_policy, nullptr, 0, 0},
    {203, "qk_qos_add_pnode", nullptr, nullptr, qk_qos_add_pnode, nullptr, 0, 0},
    {202, "qk_qos_del_policy", nullptr, qk_qos_del_policy, nullptr, nullptr, 16, 0},
    {204, "qk_qos_del_pnode", qk_qos_del_pnode, nullptr, nullptr, nullptr, 0, 0},
    {231, "qk_qos_verify", nullptr, qk_qos_verify, nullptr, nullptr, 16, 0},
    {207, "qk_qos_commit", nullptr, qk_qos_commit, nullptr, nullptr, 16, 0},
    {208, "qk_qos_abort", qk_qos_abort_key, nullptr, nullptr, nullptr, 0, 0},
    {374, "qk_qos_switch_pinst_table", nullptr, qk_qos_switch_pinst_table, nullptr, nullptr, 4, 0},
    {372, "qk_qos_cleanup_tbl", qk_qos_cleanup_tbl, nullptr, nullptr, nullptr, 0, 0},
    {242, "qk_qos_clear_tables", nullptr, qk_qos_clear_tables, nullptr, nullptr, 4, 0},
    {243, "qk_qos_set_tmap", nullptr, qk_qos_set_tmap, nullptr, nullptr, 72, 0},
    {201, "qk_qos_get_policy", nullptr, nullptr, qk_qos_get_policy, nullptr, 0, 0},
    {288, "qk_qos_get_policy_size", nullptr, qk_qos_get_policy_size, nullptr, nullptr, 4, 0},
    {249, "qk_qos_get_pnode", nullptr, nullptr, qk_qos_get_pnode, nullptr, 0, 0},
    {259, "qk_qos_get_pnode_sz", nullptr, qk_qos_get_pnode_sz, nullptr, nullptr, 4, 0},
    {373, "qk_qos_get_lookup_pinst_tbl_id", nullptr, qk_qos_get_lookup_pinst_tbl_id, nullptr, nullptr, 4, 0},
    {566, "qk_qos_get_current_lookup_tbl_id", qk_qos_get_current_lookup_tbl_id, nullptr, nullptr, nullptr, 0, 0},
    {371, "qk_qos_dump_pinst_tbls", qk_qos_dump_pinst_tbls, nullptr, nullptr, nullptr, 0, 0},
    {992, "qk_qos_is_pinst_present", nullptr, qk_qos_is_pinst_present, nullptr, nullptr, 4, 0},
    {712, "qk_get_qos_ses_dbgstats", nullptr, qk_get_qos_ses_dbgstats, nullptr, nullptr, 52, 0},
    {713, "qk_get_qos_failure_dbgstats", nullptr, qk_get_qos_failure_dbgstats, nullptr, nullptr, 56, 0},
    {718, "qk_get_qos_config_failure_dbgstats", nullptr, qk_get_qos_config_failure_dbgstats, nullptr, nullptr, 72,
     0},
    {717, "qk_clear_qos_dbgstats", qk_clear_qos_dbgstats, nullptr, nullptr, nullptr, 0, 0},
    {1122, "qk_set_qos", nullptr, qk_set_qos, nullptr, nullptr, 4, 0},
    {1123, "qk_qos_get_stat_state", nullptr, qk_qos_get_stat_state, nullptr, nullptr, 4, 0},
    {303, "qk_qos_update_policers", qk_qos_update_policers_op, nullptr, nullptr, nullptr, 0, 0},
    {205, "qk_qos_add_inst", nullptr, nullptr, nullptr, qk_qos_add_inst, sizeof(qk_qos_add_inst_req),
     sizeof(qk_qos_dp_status)},
    {206, "qk_qos_del_inst", nullptr, qk_qos_del_inst, nullptr, nullptr, sizeof(qk_qos_pinst_t), 0},
    {973, "qk_qos_add_pinst", nullptr, qk_qos_add_pinst, nullptr, nullptr, sizeof(qk_qos_add_pinst_req), 0},
};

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

qk_qos_port_row_t *qk_qos_row(uint32_t table, uint32_t ltl)
{
    qk_qos_port_row_t *t = __atomic_load_n(&qk_qos_port_table, __ATOMIC_ACQUIRE);
    if (!t || table >= QK_QOS_MAX_TABLES || ltl >= QK_QOS_LTLS)
        return nullptr;
    return &t[table * QK_QOS_LTLS + ltl];
}

uint32_t qk_qos_get_lookup_tbl_id(void)
{
    return __atomic_load_n(&qk_qos_lookup_tbl_id, __ATOMIC_ACQUIRE);
}

uint32_t qk_qos_is_table_switch(void)
{
    return __atomic_load_n(&qk_qos_table_switch, __ATOMIC_ACQUIRE);
}

uint32_t qk_qos_get_highest_classid(void)
{
    return qk_qos_max_classid + 1;
}

const qk_qos_policy_t *qk_qos_installed_policy(uint32_t id)
{
    return id < QK_QOS_MAX_POLICIES ? qk_qos_policy_config_table[id].body : nullptr;
}

qk_qos_policy_node_t *qk_qos_installed_node(uint32_t id)
{
    return id < QK_QOS_MAX_NODES_PER_LC ? qk_qos_pnode_table[id] : nullptr;
}

uint32_t qk_qos_filter_size(const qk_qos_filter_t *f)
{
    if (f->type == QK_QOS_MATCH_PKTLEN || f->type == QK_QOS_MATCH_RTP) {
        uint32_t n;
        memcpy(&n, f->param, 4);
        return (uint32_t)sizeof(qk_qos_filter_t) + 8u * n;
    }
    return sizeof(qk_qos_filter_t);
}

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

uint32_t qk_qos_validate_queue_bw(const qk_qos_policy_t *policy, uint32_t session)
{
    uint64_t total = 0;
    for (uint32_t i = 0; i < policy->class_array_size; i++) {
        const qk_qos_action_group_t &g = policy->classes[i];
        uint32_t cid = (uint32_t)g.class_id;
        qk_qos_policy_node_t *n = nullptr;
        if (!(session < QK_QOS_MAX_SESSIONS && qk_int32_list_get_data(&qk_qos_session[session].add_node, cid, &n) == 1 &&
              n))
            n = qk_qos_installed_node(cid);
        if (!n) {
            QOSTBL_LOG(0x80, "QOSTABLE_INTERNAL_ERR %s alloc pinst - Couldn't find classmap %d\n", __func__, cid);
            qk_datapath_syslog_print(3, "ipqos-hsw", "function %s Couldn't find classmap %d", __func__, cid);
            return (uint32_t)-1;
        }
        if (n->kind != QK_QOS_NODE_CLASSMAP || !qk_qos_is_queue_type(&n->cmap))
            continue;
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

dp_pinst *qk_qos_lookup_pinst(const qk_qos_pinst_t *rec)
{
    uint32_t t = qk_qos_get_lookup_tbl_id();
    if (t >= QK_QOS_MAX_TABLES || rec->target >= QK_QOS_LTLS || rec->target_kind != 0)
        return nullptr;
    qk_qos_port_row_t *row = qk_qos_row(t, rec->target);
    if (!row)
        return nullptr;
    switch (rec->use_flags) {
    case QK_QOS_USE_IN:
        return row->in;
    case QK_QOS_USE_OUT:
        return row->out;
    case QK_QOS_USE_INGRESS_Q:
        return row->inq;
    case QK_QOS_USE_EGRESS_Q:
        return row->outq;
    default:
        return nullptr;
    }
}

dp_pinst *qk_qos_get_dao_pinst(uint32_t ltl, uint32_t use)
{
    uint32_t t = qk_qos_get_lookup_tbl_id();
    if (ltl >= QK_QOS_LTLS || t >= QK_QOS_MAX_TABLES) {
        QOSTBL_LOG(0x10, "%s No QoS Entry for ltl %u\n", __func__, ltl);
        return nullptr;
    }
    qk_qos_port_row_t *row = qk_qos_row(t, ltl);
    if (!row)
        return nullptr;
    qk_spinlock_t *lock;
    dp_pinst *p;
    uint64_t *touched;
    switch (use) {
    case QK_QOS_USE_IN:
        lock = row->in_lock, p = row->in, touched = &row->in_touched;
        break;
    case QK_QOS_USE_OUT:
        lock = row->out_lock, p = row->out, touched = &row->out_touched;
        break;
    case QK_QOS_USE_EGRESS_Q:
        lock = row->outq_lock, p = row->outq, touched = &row->outq_touched;
        break;
    default:
        return nullptr;
    }
    if (__atomic_load_n(&qos_stat_full_export, __ATOMIC_ACQUIRE))
        return p;
    dp_pinst *r = nullptr;
    qk_spin_lock(lock);
    if (*touched & 0xff) {
        QOSTBL_LOG(0x10, "LTL %u TYPE %u UPDATED\n", ltl, use);
        *touched = 0;
        r = p;
    }
    qk_spin_unlock(lock);
    return r;
}

void qk_qos_add_respools(void)
{
    bool failed = false;
    uint32_t hi = qk_qos_get_highest_classid();
    for (uint32_t id = 0; id < hi && id < QK_QOS_MAX_NODES_PER_LC; id++) {
        uint32_t g = 0;
        if (qk_int32_list_get_data(&qos_pending_respool, id, &g) != 1)
            continue;
        qk_int32_list_remove(&qos_pending_respool, id);
        if (qk_qos_add_plat_respool(id, g, 0) == 0) {
            QOSTBL_LOG(0x10, "%s Added respool class: %d\n", __func__, id);
        } else {
            QOSTBL_LOG(0x80, "QOSTABLE_INTERNAL_ERR %s: Unable to add platform respool %d\n", __func__, id);
            failed = true;
        }
    }
    if (failed)
        qk_datapath_syslog_print(3, "ipqos-hsw", "function %s Unable to create respools for queueing", __func__);
}

uint32_t qk_qos_abort(uint32_t session)
{
    ses_count(12);
    if (session_ok(session))
        qk_qos_free_staged(session);
    return 0;
}

void qk_qos_free_staged(uint32_t session)
{
    qk_qos_session_t *s = &qk_qos_session[session];
    free_all_list_entries(&s->add_policy);
    free_all_list_entries(&s->add_node);
    qk_int32_list_remove_entries(&s->add_respool);
    // The walk never yields key 0: when it ends with entries left, that
    // one is key 0.
    while (qk_int32_list_count(&s->add_pinst)) {
        uint32_t k = qk_int32_list_find_next(&s->add_pinst, 0);
        dp_pinst_config *c = nullptr;
        qk_int32_list_get_data(&s->add_pinst, k, &c);
        qk_int32_list_remove(&s->add_pinst, k);
        free_dp_pinst_config(c);
    }
}

uint32_t qk_qos_verify(uint32_t session, void *status)
{
    ses_count(10);
    QOSTBL_LOG(0x10, "qkqostable: qos policy being verified\n");
    auto *st = static_cast<qk_qos_dp_status *>(status);
    if (!session_ok(session))
        return 1;
    qk_qos_session_t *s = &qk_qos_session[session];
    for (uint32_t k = qk_int32_list_find_next(&s->add_pinst, 0); k; k = qk_int32_list_find_next(&s->add_pinst, k)) {
        dp_pinst_config *c = nullptr;
        qk_int32_list_get_data(&s->add_pinst, k, &c);
        if (!c) {
            QOSTBL_LOG(0x01, "qkqostable: Verify Failure. dp_pinst_config is NULL \n");
            fail_count(11, 16);
            qos_set_status(st, QK_QOS_ST_NO_CONFIG, 231);
            return 1;
        }
        if (session == 0) {
            QOSTBL_LOG(0x80, "QOSTABLE_INTERNAL_ERR %s: Bad session ID\n", __func__);
            qos_set_status(st, QK_QOS_ST_SESSION0, 1321);
        }
        if (c->inst)
            free_dp_pinst(c->inst);
        c->inst = alloc_dp_pinst(session, c, st);
        if (!c->inst) {
            QOSTBL_LOG(0x80, "QOSTABLE_INTERNAL_ERR %s: verify - couldn't allocate pinst for %d\n", __func__, k);
            fail_count(11, 13);
            return 1;
        }
        QOSTBL_LOG(0x10, "qkqostable: verify - allocated dp_pinst for id %x\n", k);
    }
    return 0;
}

uint32_t qk_qos_commit(uint32_t session, void *status)
{
    auto *st = static_cast<qk_qos_dp_status *>(status);
    qos_set_status(st, QK_QOS_ST_COMMIT, 207);
    ses_count(11);
    if (!session_ok(session))
        return 0;
    qk_qos_session_t *s = &qk_qos_session[session];
    QOSTBL_LOG(0x10, "qkqostable: commit - called pinst size %d\n", qk_int32_list_count(&s->add_pinst));
    qk_write_lock(&qk_qos_config_lock);
    for (uint32_t id = 0; id < QK_QOS_MAX_NODES_PER_LC; id++) {
        qk_qos_policy_node_t *n = nullptr;
        if (qk_int32_list_get_data(&s->add_node, id, &n) != 1)
            continue;
        qk_int32_list_remove(&s->add_node, id);
        qos_free(&qk_qos_pnode_table[id]);
        qk_qos_pnode_table[id] = n;
        if (!n)
            continue;
        if (n->kind == QK_QOS_NODE_CLASSMAP) {
            QOSTBL_LOG(0x10, "qkqostable: commit - Installing node %d op %d there are %d filters\n", id, n->cmap.op,
                       n->cmap.filter_count);
            uint32_t g = 0;
            if (qk_int32_list_get_data(&s->add_respool, id, &g) == 1) {
                qk_int32_list_remove(&s->add_respool, id);
                if (qk_int32_list_add_data(&qos_pending_respool, id, &g) != 0) {
                    QOSTBL_LOG(0x80, "QOSTABLE_INTERNAL_ERR %s: Unable to add respool classid: %d\n", __func__, id);
                    qos_set_status(st, QK_QOS_ST_RESPOOL, 2070);
                    qk_datapath_syslog_print(3, "ipqos-hsw", "function %s Unable to add respool classid: %d",
                                             __func__, id);
                }
            }
        }
    }
    for (uint32_t id = 0; id < QK_QOS_MAX_POLICIES; id++) {
        qk_qos_policy_t *b = nullptr;
        if (qk_int32_list_get_data(&s->add_policy, id, &b) != 1)
            continue;
        qk_int32_list_remove(&s->add_policy, id);
        qos_free(&qk_qos_policy_config_table[id].body);
        qk_qos_policy_config_table[id].body = b;
        qk_qos_policy_config_table[id].len =
            b ? b->class_array_size * (uint32_t)sizeof(qk_qos_action_group_t) + 4 : 0;
        if (b)
            QOSTBL_LOG(0x10, "qkqostable: commit - Installing policy %d len %d there are %d classes in it\n", id,
                       qk_qos_policy_config_table[id].len, b->class_array_size);
    }
    activate_pinst(session, &s->add_pinst);
    qk_write_unlock(&qk_qos_config_lock);
    if (s->table_id == qk_qos_get_lookup_tbl_id()) {
        qk_qos_add_respools();
        qk_qosq_create_pending(s->table_id);
    }
    while (qk_int32_list_count(&s->free_pinst)) {
        uint32_t k = qk_int32_list_find_next(&s->free_pinst, 0);
        dp_pinst *p = nullptr;
        qk_int32_list_get_data(&s->free_pinst, k, &p);
        qk_int32_list_remove(&s->free_pinst, k);
        free_dp_pinst(p);
    }
    return 0;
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
    if (!qos_pool) {
        QOSTBL_LOG(0x80, "QOSTABLE_POLICY_ERR %s: table init - mempool allocation failed\n", __func__);
        qk_qos_failure_stats[0]++;
        qk_rwlock_destroy(&qk_qos_config_lock);
        return (uint32_t)-1;
    }
    qos_pinst_pool = qk_mempool_create("qos_pinst_pool", 43);
    qos_heap = qos_pinst_pool ? qk_heap_create("qos heap", 20480, 16777216) : nullptr;
    if (!qos_heap || !qk_list_create(&qk_pmap_name_lpolicyid_list, QK_QOS_MAX_POLICIES,
                                     "PMAP NAME and lpolicyid Listi", 0)) {
        QOSTBL_LOG(0x80, "QOSTABLE_NO_MEM %s: table init - failed to create qos heap\n", __func__);
        qk_qos_free_memory();
        qk_qos_failure_stats[0]++;
        qk_rwlock_destroy(&qk_qos_config_lock);
        return (uint32_t)-1;
    }
    size_t nlocks = (size_t)QK_QOS_MAX_TABLES * QK_QOS_LTLS * 4;
    qk_qos_row_locks = static_cast<qk_spinlock_t *>(qos_malloc((uint32_t)(nlocks * sizeof(qk_spinlock_t))));
    bool ok = qk_qos_row_locks != nullptr && qk_qos_port_table != nullptr;
    for (uint32_t i = 0; ok && i < QK_QOS_MAX_SESSIONS; i++) {
        qk_qos_session_t *s = &qk_qos_session[i];
        s->table_id = 0;
        ok = qk_int32_list_create_data(&s->add_policy, 8, qos_pool) == 0 &&
             qk_int32_list_create_data(&s->add_node, 8, qos_pool) == 0 &&
             qk_int32_list_create_data(&s->add_respool, 4, qos_pool) == 0 &&
             qk_int32_list_create_data(&s->add_pinst, 8, qos_pool) == 0 &&
             qk_int32_list_create_data(&s->free_pinst, 8, qos_pool) == 0;
    }
    ok = ok && qk_int32_list_create_data(&qos_pending_respool, 4, qos_pool) == 0;
    if (ok) {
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
    for (uint32_t m = 1; m <= 14; m++) {
        for (uint32_t i = 0; i < 64; i++)
            qk_qos_tmap[m].map[i] = (uint8_t)i;
        qk_qos_tmap[m].w1 = 0;
        qk_qos_tmap[m].w2 = 255;
    }
    memset(&qk_qos_tmap[0], 0, sizeof(qk_qos_tmap_t));
    memset(&qk_qos_tmap[15], 0, sizeof(qk_qos_tmap_t));
    if (!ok || qk_qos_queue_tables_init() != 0 ||
        qk_dpa_op_register(qk_qos_table_rows, (uint32_t)std::size(qk_qos_table_rows)) != 0 ||
        qk_qos_stats_ops_init() != 0 || qk_qos_attach_ops_init() != 0 || qk_qos_stage_ops_init() != 0) {
        QOSTBL_LOG(0x80, "QOSTABLE_NO_MEM %s: table init - failed\n", __func__);
        qk_qos_failure_stats[0]++;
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
    qk_qos_stage_ops_exit();
    qk_qos_attach_ops_exit();
    qk_qos_stats_ops_exit();
    qk_dpa_op_unregister(qk_qos_table_rows, (uint32_t)std::size(qk_qos_table_rows));
    if (qk_qos_row_locks && qk_qos_port_table)
        qk_qos_cleanup();
    qk_qos_q_cleanup(0);
    qk_qos_queue_tables_exit();
    for (qk_qos_session_t &s : qk_qos_session) {
        qk_int32_list_destroy(&s.add_policy);
        qk_int32_list_destroy(&s.add_node);
        qk_int32_list_destroy(&s.add_respool);
        qk_int32_list_destroy(&s.add_pinst);
        qk_int32_list_destroy(&s.free_pinst);
    }
    qk_int32_list_destroy(&qos_pending_respool);
    qk_list_destroy(&qk_pmap_name_lpolicyid_list);
    if (qk_qos_row_locks) {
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
