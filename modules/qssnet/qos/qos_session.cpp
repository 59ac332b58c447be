// The QoS store's three configuration sessions: open, the staged adds and
// deletes of policies and policy nodes, verify, commit and abort, with the
// session and failure counters they keep.
#include <cstring>
#include <iterator>

#include "agent/qk_dpa_ops.h"
#include "qos/qk_qos_queue.h"
#include "qos/qk_qos_table.h"

namespace {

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

bool session_ok(uint32_t s)
{
    return s < QK_QOS_MAX_SESSIONS;
}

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
    if (qk_int32_list_get_data(&s->qos_add_policy, req->policy_id, &old) == 1)
        qos_free(&old);
    if (qk_int32_list_add_data(&s->qos_add_policy, req->policy_id, &body) != 0) {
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
    if (qk_int32_list_find(&s->qos_add_node, req->node_id)) {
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
    if (qk_int32_list_add_data(&s->qos_add_node, req->node_id, &copy) != 0) {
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
        if (qk_int32_list_find(&s->qos_add_respool, req->node_id)) {
            QOSTBL_LOG(0x80, "QOSTABLE_NODE_ERR %s: nodeid: %d already in session\n", __func__, req->node_id);
            return 0;
        }
        if (qk_int32_list_add_data(&s->qos_add_respool, req->node_id, &req->gclassid) != 0) {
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
    qk_qos_delete_plat_respool_entry(id, qk_qos_get_lookup_tbl_id());
    qk_write_lock(&qk_qos_config_lock);
    qos_free(&qk_qos_pnode_table[id]);
    qk_write_unlock(&qk_qos_config_lock);
    return 0;
}

uint32_t qk_qos_abort_key(uint32_t session)
{
    return qk_qos_abort(session);
}

const qk_dpa_op_impl qk_qos_session_rows[] = {
    {230, "qk_qos_open", nullptr, qk_qos_open, nullptr, nullptr, 4, 0},
    {200, "qk_qos_add_policy", nullptr, nullptr, qk_qos_add_policy, nullptr, 0, 0},
    {203, "qk_qos_add_pnode", nullptr, nullptr, qk_qos_add_pnode, nullptr, 0, 0},
    {202, "qk_qos_del_policy", nullptr, qk_qos_del_policy, nullptr, nullptr, 16, 0},
    {204, "qk_qos_del_pnode", qk_qos_del_pnode, nullptr, nullptr, nullptr, 0, 0},
    {231, "qk_qos_verify", nullptr, qk_qos_verify, nullptr, nullptr, 16, 0},
    {207, "qk_qos_commit", nullptr, qk_qos_commit, nullptr, nullptr, 16, 0},
    {208, "qk_qos_abort", qk_qos_abort_key, nullptr, nullptr, nullptr, 0, 0},
};

}  // namespace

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
    // Every pending id lies below the highest class id.
    if (qk_int32_list_count(&qos_pending_respool) != 0)
        QOSTBL_LOG(0x80, "QOSTABLE_INTERNAL_ERR %s %d: QK_ASSERT FAILURE\n", __func__, __LINE__);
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
    free_all_list_entries(&s->qos_add_policy);
    free_all_list_entries(&s->qos_add_node);
    qk_int32_list_remove_entries(&s->qos_add_respool);
    // The walk never yields key 0: when it ends with entries left, that
    // one is key 0.
    while (qk_int32_list_count(&s->qos_add_pinst)) {
        uint32_t k = qk_int32_list_find_next(&s->qos_add_pinst, 0);
        dp_pinst_config *c = nullptr;
        qk_int32_list_get_data(&s->qos_add_pinst, k, &c);
        qk_int32_list_remove(&s->qos_add_pinst, k);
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
    for (uint32_t k = qk_int32_list_find_next(&s->qos_add_pinst, 0); k;
         k = qk_int32_list_find_next(&s->qos_add_pinst, k)) {
        dp_pinst_config *c = nullptr;
        qk_int32_list_get_data(&s->qos_add_pinst, k, &c);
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
    QOSTBL_LOG(0x10, "qkqostable: commit - called pinst size %d\n", qk_int32_list_count(&s->qos_add_pinst));
    qk_write_lock(&qk_qos_config_lock);
    for (uint32_t id = 0; id < QK_QOS_MAX_NODES_PER_LC; id++) {
        qk_qos_policy_node_t *n = nullptr;
        if (qk_int32_list_get_data(&s->qos_add_node, id, &n) != 1)
            continue;
        qk_int32_list_remove(&s->qos_add_node, id);
        qos_free(&qk_qos_pnode_table[id]);
        qk_qos_pnode_table[id] = n;
        if (!n)
            continue;
        if (n->kind == QK_QOS_NODE_CLASSMAP) {
            QOSTBL_LOG(0x10, "qkqostable: commit - Installing node %d op %d there are %d filters\n", id, n->cmap.op,
                       n->cmap.filter_count);
            uint32_t g = 0;
            if (qk_int32_list_get_data(&s->qos_add_respool, id, &g) == 1) {
                qk_int32_list_remove(&s->qos_add_respool, id);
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
        if (qk_int32_list_get_data(&s->qos_add_policy, id, &b) != 1)
            continue;
        qk_int32_list_remove(&s->qos_add_policy, id);
        qos_free(&qk_qos_policy_config_table[id].body);
        qk_qos_policy_config_table[id].body = b;
        qk_qos_policy_config_table[id].len =
            b ? b->class_array_size * (uint32_t)sizeof(qk_qos_action_group_t) + 4 : 0;
        if (b)
            QOSTBL_LOG(0x10, "qkqostable: commit - Installing policy %d len %d there are %d classes in it\n", id,
                       qk_qos_policy_config_table[id].len, b->class_array_size);
    }
    activate_pinst(session, &s->qos_add_pinst);
    qk_write_unlock(&qk_qos_config_lock);
    if (s->table_id == qk_qos_get_lookup_tbl_id()) {
        qk_qos_add_respools();
        qk_qosq_create_pending(s->table_id);
    }
    while (qk_int32_list_count(&s->qos_free_pinst)) {
        uint32_t k = qk_int32_list_find_next(&s->qos_free_pinst, 0);
        dp_pinst *p = nullptr;
        qk_int32_list_get_data(&s->qos_free_pinst, k, &p);
        qk_int32_list_remove(&s->qos_free_pinst, k);
        free_dp_pinst(p);
    }
    return 0;
}

uint32_t qk_qos_session_ops_init(void)
{
    return qk_dpa_op_register(qk_qos_session_rows, (uint32_t)std::size(qk_qos_session_rows)) == 0 ? 0 : 1;
}

void qk_qos_session_ops_exit(void)
{
    qk_dpa_op_unregister(qk_qos_session_rows, (uint32_t)std::size(qk_qos_session_rows));
}
