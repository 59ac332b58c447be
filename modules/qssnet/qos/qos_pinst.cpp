// QoS policy instances: staging in a session (operations 205, 973), the
// data-path instance built at verify with its counters and policers, its
// activation at commit, its removal (operation 206), the policy-map name
// list's entries and the removal of all QoS state.
#include <cstring>
#include <iterator>

#include "agent/qk_dpa_ops.h"
#include "porttable/qk_port_entry.h"
#include "qos/qk_qos_queue.h"
#include "qos/qk_qos_table.h"

namespace {

void ses_count(uint32_t i)
{
    __atomic_fetch_add(&qk_qos_session_stats[i], 1u, __ATOMIC_RELAXED);
}
void inst_fail(uint32_t c)
{
    __atomic_fetch_add(&qk_qos_failure_stats[8], 1u, __ATOMIC_RELAXED);
    __atomic_fetch_add(&qk_qos_config_failure_stats[c], 1u, __ATOMIC_RELAXED);
}

bool use_ok(uint8_t u)
{
    return u == QK_QOS_USE_IN || u == QK_QOS_USE_OUT || u == QK_QOS_USE_INGRESS_Q || u == QK_QOS_USE_EGRESS_Q;
}

dp_pinst **use_slot(qk_qos_port_row_t *row, uint8_t use)
{
    switch (use) {
    case QK_QOS_USE_IN:
        return &row->in;
    case QK_QOS_USE_OUT:
        return &row->out;
    case QK_QOS_USE_INGRESS_Q:
        return &row->inq;
    case QK_QOS_USE_EGRESS_Q:
        return &row->outq;
    default:
        return nullptr;
    }
}

qk_qos_policy_node_t *find_node(uint32_t session, uint32_t id)
{
    qk_qos_policy_node_t *n = nullptr;
    if (session < QK_QOS_MAX_SESSIONS &&
        qk_int32_list_get_data(&qk_qos_session[session].qos_add_node, id, &n) == 1 && n)
        return n;
    return qk_qos_installed_node(id);
}

dp_pinst *fail_pinst(dp_pinst *p, uint32_t policy_id)
{
    free_dp_pinst(p);
    QOSTBL_LOG(0x80, "QOSTABLE_INTERNAL_ERR %s: alloc pinst - couldn't allocate pinst for %d\n", "alloc_dp_pinst",
               policy_id);
    return nullptr;
}

}  // namespace

void free_all_list_entries(qk_int32_list_t *list)
{
    while (qk_int32_list_count(list)) {
        uint32_t k = qk_int32_list_find_next(list, 0);
        void *b = nullptr;
        qk_int32_list_get_data(list, k, &b);
        qk_int32_list_remove(list, k);
        qos_free(&b);
    }
}

dp_pinst_config *alloc_dp_pinst_config(const qk_qos_pinst_t *p, qk_qos_dp_status *st)
{
    QOSTBL_LOG(0x10, "qkqostable: alloc pinst cfg - pinst id %d policy id %d\n", p->pinst_id, (uint32_t)p->policy_id);
    if (p->policy_id >= QK_QOS_MAX_POLICIES) {
        QOSTBL_LOG(0x10, "qkqostable: alloc pinst cfg - local policyid %x out of range\n", (uint32_t)p->policy_id);
        qos_set_status(st, QK_QOS_ST_POLICY_RANGE, 1588);
        return nullptr;
    }
    auto *c = static_cast<dp_pinst_config *>(qos_malloc(sizeof(dp_pinst_config)));
    if (!c) {
        qos_set_status(st, QK_QOS_ST_NO_MEM, 1600);
        return nullptr;
    }
    memcpy(&c->pinst, p, sizeof(qk_qos_pinst_t));
    return c;
}

void free_dp_pinst_config(dp_pinst_config *c)
{
    if (!c)
        return;
    free_dp_pinst(c->inst);
    c->inst = nullptr;
    qos_free(&c);
}

uint32_t qk_qos_add_inst(uint32_t session, void *req_buf, void *status)
{
    ses_count(7);
    auto *st = static_cast<qk_qos_dp_status *>(status);
    auto *req = static_cast<qk_qos_add_inst_req *>(req_buf);
    if (!req || session >= QK_QOS_MAX_SESSIONS) {
        QOSTBL_LOG(0x01, "Session ID maxed out or pinst data is NULL\n");
        inst_fail(11);
        qos_set_status(st, QK_QOS_ST_BAD_SESSION, 1749);
        return 2;
    }
    qk_qos_pinst_t p;
    memcpy(&p, &req->pinst, sizeof p);
    if (!use_ok(p.use_flags)) {
        QOSTBL_LOG(0x80, "QOSTABLE_INTERNAL_ERR %s: add inst - use_flags not usable %d\n", __func__, p.use_flags);
        inst_fail(12);
        qos_set_status(st, QK_QOS_ST_USE_FLAGS, 1765);
        return 1;
    }
    // Only ports have rows: a target beyond them is never installed.
    if (p.target_kind == 0 && p.target >= QK_QOS_LTLS) {
        QOSTBL_LOG(0x80, "QOSTABLE_POLICY_ERR %s: add inst - couldn't allocate policy data\n", __func__);
        inst_fail(11);
        qos_set_status(st, QK_QOS_ST_BAD_SESSION, 1749);
        return 2;
    }
    dp_pinst_config *c = st ? alloc_dp_pinst_config(&p, st) : nullptr;
    if (!c) {
        QOSTBL_LOG(0x80, "QOSTABLE_POLICY_ERR %s: add inst - couldn't allocate policy data\n", __func__);
        inst_fail(13);
        return 1;
    }
    qk_qos_add_inst_req copy;
    memcpy(&copy, req, sizeof copy);
    if (copy.member_count > QK_QOS_MAX_MEMBERS)
        copy.member_count = QK_QOS_MAX_MEMBERS;
    qk_qos_upd_pc_mbr_info(&copy);
    qk_qos_session_t *s = &qk_qos_session[session];
    uint32_t id;
    memcpy(&id, &req->pinst_id, 4);
    if (qk_int32_list_find(&s->qos_add_pinst, id)) {
        QOSTBL_LOG(0x04, "%s: Pinst already present\n", __func__);
        dp_pinst_config *old = nullptr;
        qk_int32_list_get_data(&s->qos_add_pinst, id, &old);
        if (old) {
            QOSTBL_LOG(0x10, "Freeing the earlier config\n");
            free_dp_pinst_config(old);
        }
        qk_int32_list_remove(&s->qos_add_pinst, id);
    }
    if (qk_int32_list_add_data(&s->qos_add_pinst, id, &c) != 0) {
        free_dp_pinst_config(c);
        QOSTBL_LOG(0x80, "QOSTABLE_INTERNAL_ERR %s: add inst -  couldn't insert into pending list\n", __func__);
        inst_fail(5);
        __atomic_fetch_add(&qk_qos_config_failure_stats[15], 1u, __ATOMIC_RELAXED);
        qos_set_status(st, QK_QOS_ST_NO_MEM, 1819);
        return 1;
    }
    return 0;
}

// Operation 973 carries a count word and no length: a count above 255, or
// records past the buffer the call brought, are refused whole.
uint32_t qk_qos_add_pinst(uint32_t session, void *buf)
{
    QOSTBL_LOG(0x10, "%s  Inside session_id %u\n", __func__, session);
    if (!buf) {
        QOSTBL_LOG(0x01, "%s  NULL input\n", __func__);
        return 1;
    }
    auto *req = static_cast<qk_qos_add_pinst_req *>(buf);
    QOSTBL_LOG(0x01, "%s pinst_req->num_pinst %u\n", __func__, req->num_pinst);
    uint32_t n = req->num_pinst;
    uint32_t len = qk_dpa_call_len1();
    if (n > 255 || (len && (uint64_t)sizeof(qk_qos_add_pinst_req) + (uint64_t)n * sizeof(qk_qos_add_inst_req) > len)) {
        QOSTBL_LOG(0x01, "%s  NULL input\n", __func__);
        return 1;
    }
    for (uint32_t i = 0; i < n; i++) {
        qk_qos_dp_status st = {};
        qk_qos_add_inst(session, &req->reqs[i], &st);
    }
    return 0;
}

dp_pinst *alloc_dp_pinst(uint32_t session, dp_pinst_config *c, qk_qos_dp_status *st)
{
    const qk_qos_pinst_t &pi = c->pinst;
    uint32_t pid = (uint32_t)pi.policy_id;
    const qk_qos_policy_t *body = nullptr;
    if (session < QK_QOS_MAX_SESSIONS) {
        qk_qos_policy_t *b = nullptr;
        if (qk_int32_list_get_data(&qk_qos_session[session].qos_add_policy, pid, &b) == 1)
            body = b;
    }
    if (!body)
        body = qk_qos_installed_policy(pid);
    if (!body) {
        qos_set_status(st, QK_QOS_ST_NO_POLICY, 1335);
        QOSTBL_LOG(0x10, "qkqostable: alloc pinst - policy not found %d\n", pid);
        return nullptr;
    }
    auto *p = static_cast<dp_pinst *>(qos_malloc(sizeof(dp_pinst)));
    if (!p) {
        QOSTBL_LOG(0x80, "QOSTABLE_NO_MEM %s: alloc pinst - Out of memory - failed to allocate pinst\n", __func__);
        qk_datapath_syslog_print(3, "ipqos-hsw", "alloc pinst - Out of memory - failed to allocate pinstpolicy id %d\n",
                                 pid);
        qos_set_status(st, QK_QOS_ST_NO_MEM, 1349);
        return nullptr;
    }
    p->policy_id = pid;
    p->classmap_cnt = body->class_array_size;
    uint32_t n = p->classmap_cnt;
    bool counters = !(pi.flags & 1);
    // An empty policy still gets (empty, non-null) arrays.
    uint32_t alloc_n = n ? n : 1;
    if (counters) {
        p->counters = static_cast<qk_qos_class_counters_t *>(qos_malloc(alloc_n * sizeof(qk_qos_class_counters_t)));
        if (!p->counters) {
            qos_set_status(st, QK_QOS_ST_NO_MEM, 1363);
            return fail_pinst(p, pid);
        }
    }
    p->policers = static_cast<dp_policer **>(qos_malloc(alloc_n * sizeof(dp_policer *)));
    if (!p->policers) {
        qos_set_status(st, QK_QOS_ST_NO_MEM, 1374);
        return fail_pinst(p, pid);
    }
    for (uint32_t i = 0; counters && i < n; i++) {
        uint32_t cid = (uint32_t)body->classes[i].class_id;
        qk_qos_policy_node_t *node = find_node(session, cid);
        if (!node) {
            QOSTBL_LOG(0x80, "QOSTABLE_INTERNAL_ERR %s: alloc pinst - Couldn't find classmap %d\n", __func__, cid);
            qk_datapath_syslog_print(3, "ipqos-hsw", "function %s Couldn't find classmap %d", __func__, cid);
            qos_set_status(st, QK_QOS_ST_NO_CLASSMAP, 1405);
            return fail_pinst(p, pid);
        }
        if (node->kind == QK_QOS_NODE_CLASSMAP && node->cmap.op == QK_QOS_OP_OR && node->cmap.filter_count) {
            uint32_t fc = node->cmap.filter_count;
            p->counters[i].filters = static_cast<qk_qos_counter_t *>(qos_malloc(fc * sizeof(qk_qos_counter_t)));
            if (!p->counters[i].filters) {
                QOSTBL_LOG(0x80, "QOSTABLE_INTERNAL_ERR %s: alloc pinst - Couldn't allocate %d filter counters\n",
                           __func__, fc);
                qk_datapath_syslog_print(3, "ipqos-hsw", "function %s Couldn't allocate%d filter counters", __func__,
                                         fc);
                qos_set_status(st, QK_QOS_ST_NO_MEM, 1425);
                return fail_pinst(p, pid);
            }
        }
    }
    for (uint32_t i = 0; i < n; i++) {
        uint32_t pol = (uint32_t)body->classes[i].policer_id;
        if (pol >= QK_QOS_MAX_NODES_PER_LC)
            continue;
        const qk_qos_policer_t *cfg = qk_qos_get_policer((int32_t)session, pol);
        if (!cfg) {
            QOSTBL_LOG(0x10, "qkqostable: alloc pinst - policer id %d not found\n", pol);
            qos_set_status(st, QK_QOS_ST_NO_POLICER, 1446);
            return fail_pinst(p, pid);
        }
        uint32_t speed = pi.target_kind == 0 ? qk_qos_port_speed(pi.target) : 1000;
        dp_policer *dp = (cfg->flags & QK_QOS_PF_UNUSABLE) ? nullptr : qk_qos_alloc_policer(session, pol, speed);
        if (!dp) {
            QOSTBL_LOG(0x10, "qkqostable: alloc pinst - policer id %d not found\n", pol);
            qos_set_status(st, QK_QOS_ST_BAD_POLICER, 1470);
            return fail_pinst(p, pid);
        }
        p->policers[i] = dp;
    }
    if (pi.use_flags == QK_QOS_USE_EGRESS_Q) {
        uint32_t ltl = pi.target;
        if (ltl >= 18 && ltl <= 49) {
            if (qk_qos_validate_queue_bw(body, session) == (uint32_t)-1) {
                QOSTBL_LOG(0x80, "QOSTABLE_INTERNAL_ERR %s: alloc pinst - bw validation failed", __func__);
                qos_set_status(st, QK_QOS_ST_BW, 1493);
                return fail_pinst(p, pid);
            }
            for (uint32_t i = 0; i < n; i++) {
                uint32_t cid = (uint32_t)body->classes[i].class_id;
                qk_qos_policy_node_t *node = find_node(session, cid);
                if (!node) {
                    QOSTBL_LOG(0x80, "QOSTABLE_INTERNAL_ERR %s: alloc pinst - Couldn't find classmap %d\n", __func__,
                               cid);
                    qk_datapath_syslog_print(3, "ipqos-hsw", "function %s Couldn't find classmap %d", __func__, cid);
                    qos_set_status(st, QK_QOS_ST_NO_CLASSMAP, 1521);
                    return fail_pinst(p, pid);
                }
                if (node->kind == QK_QOS_NODE_CLASSMAP && qk_qos_is_queue_type(&node->cmap) && pi.target_kind != 0) {
                    QOSTBL_LOG(0x80, "QOSTABLE_INTERNAL_ERR %s: Bad pinst type: %d ltl: %d\n", __func__,
                               pi.target_kind, ltl);
                    qos_set_status(st, QK_QOS_ST_BAD_TARGET, 1537);
                    return fail_pinst(p, pid);
                }
            }
        } else if (ltl >= 1040 && ltl <= 1047) {
            QOSTBL_LOG(0x10, "qkqostable: alloc pinst - this is a pc ltl: %d \n", ltl);
            if (qk_qos_validate_queue_bw(body, session) == (uint32_t)-1) {
                qos_set_status(st, QK_QOS_ST_BW, 1562);
                return fail_pinst(p, pid);
            }
        }
    }
    return p;
}

void free_dp_pinst(dp_pinst *p)
{
    if (!p) {
        QOSTBL_LOG(0x10, "qkqostable: %s NULL PINST\n", __func__);
        return;
    }
    QOSTBL_LOG(0x10, "qkqostable: %s pinst->classmap_cnt %u\n", __func__, p->classmap_cnt);
    for (uint32_t i = 0; i < p->classmap_cnt; i++) {
        if (p->policers && p->policers[i]) {
            QOSTBL_LOG(0x10, "qkqostable: free pinst -now free a dp_policer %x!\n", p->policers[i]->policer_id);
            qk_police_bucket_stop(&p->policers[i]->bucket);
            qos_free(&p->policers[i]);
        }
        if (p->counters)
            qos_free(&p->counters[i].filters);
    }
    qos_free(&p->policers);
    qos_free(&p->counters);
    qos_free(&p);
}

dp_policer *qk_qos_alloc_policer(uint32_t session, uint32_t policer_id, uint32_t speed)
{
    const qk_qos_policer_t *cfg = qk_qos_get_policer((int32_t)session, policer_id);
    if (!cfg)
        return nullptr;
    auto *dp = static_cast<dp_policer *>(qos_malloc(sizeof(dp_policer)));
    if (!dp)
        return nullptr;
    dp->policer_id = policer_id;
    QOSTBL_LOG(0x10, "qkqostable: allocated a dp_policer %x!\n", policer_id);
    dp->bucket.flags = cfg->rate_unit == QK_QOS_RATE_PPS ? 0 : QK_POLICE_BYTES;
    qk_police_bucket_start(&dp->bucket, QK_QOS_BUCKET_PERIOD_US, "qos_bucket");
    qk_qos_init_bucket(&dp->bucket, speed, cfg);
    return dp;
}

void activate_pinst(uint32_t session, qk_int32_list_t *list)
{
    if (session >= QK_QOS_MAX_SESSIONS)
        return;
    qk_qos_session_t *s = &qk_qos_session[session];
    uint32_t T = s->table_id;
    while (qk_int32_list_count(list)) {
        uint32_t id = qk_int32_list_find_next(list, 0);
        dp_pinst_config *c = nullptr;
        qk_int32_list_get_data(list, id, &c);
        qk_int32_list_remove(list, id);
        if (!c) {
            QOSTBL_LOG(0x80, "QOSTABLE_INTERNAL_ERR %s: activate pinst - Could assert here - list entry is corrupt\n",
                       __func__);
            continue;
        }
        if (!c->inst) {
            QOSTBL_LOG(0x80, "QOSTABLE_INTERNAL_ERR %s: activate pinst - Could assert here - the pinst is now gone\n",
                       __func__);
            free_dp_pinst_config(c);
            continue;
        }
        qk_qos_port_row_t *row = c->pinst.target_kind == 0 ? qk_qos_row(T, c->pinst.target) : nullptr;
        dp_pinst **slot = row ? use_slot(row, c->pinst.use_flags) : nullptr;
        if (!slot) {
            free_dp_pinst_config(c);
            continue;
        }
        uint32_t ltl = c->pinst.target;
        QOSTBL_LOG(0x10, "qkqostable: activate pinst - Installing pinst ltl %x to policy %d\n", ltl,
                   c->inst->policy_id);
        uint8_t use = c->pinst.use_flags;
        if (*slot && qk_int32_list_add_data(&s->qos_free_pinst, id, slot) != 0)
            QOSTBL_LOG(0x80, "QOSTABLE_INTERNAL_MSG %s: activate pinst - couldn't insert %s into free list\n", __func__,
                       (use == QK_QOS_USE_OUT || use == QK_QOS_USE_EGRESS_Q) ? "egress" : "ingress");
        if (use == QK_QOS_USE_EGRESS_Q) {
            if (!qk_check_respool_available(c->inst->policy_id, 1)) {
                uint32_t pid = c->inst->policy_id;
                qk_write_unlock(&qk_qos_config_lock);
                qk_qos_dealloc_queue_from_pinst(ltl, pid, qk_qos_get_lookup_tbl_id());
                qk_write_lock(&qk_qos_config_lock);
                free_dp_pinst(c->inst);
                c->inst = nullptr;
                *slot = nullptr;
                QOSTBL_LOG(0x01, "%s: Cant apply policy %d on ltl %d\n", __func__, pid, ltl);
                free_dp_pinst_config(c);
                continue;
            }
            *slot = c->inst;
            qk_qos_setup_queues(session, c, T);
        } else {
            *slot = c->inst;
        }
        if (T == qk_qos_get_lookup_tbl_id()) {
            qk_port_entry_t *port = qk_get_ltl_port_entry_valid(ltl);
            if (port) {
                if (use == QK_QOS_USE_IN || use == QK_QOS_USE_INGRESS_Q) {
                    __atomic_fetch_or(&port->parse_flags, 7u, __ATOMIC_RELEASE);
                    __atomic_fetch_or(&port->stage_mask, 1ull << QK_STAGE_INGRESS_QOS, __ATOMIC_RELEASE);
                } else {
                    __atomic_fetch_or(&port->egress_flags, 7u, __ATOMIC_RELEASE);
                    __atomic_fetch_or(&port->flags, 1ull << QK_STAGE_EGRESS_QOS, __ATOMIC_RELEASE);
                }
            }
        } else {
            QOSTBL_LOG(0x10,
                       "qkqostable: activate pinst - tbl id: %d is not same as lkup tbl: %d, skip setting stage till "
                       "switch table. \n",
                       T, qk_qos_get_lookup_tbl_id());
        }
        c->inst = nullptr;
        free_dp_pinst_config(c);
    }
}

uint32_t qk_qos_del_inst(uint32_t session, void *buf)
{
    if (!buf)
        return 1;
    qk_qos_pinst_t p;
    memcpy(&p, buf, sizeof p);
    QOSTBL_LOG(0x10, "qkqostable: del inst - session id: %d, lltl: %d \n", session, p.target);
    QOSTBL_LOG(0x10, "qkqostable: del inst - policy id: %d \n", (uint32_t)p.policy_id);
    if (session >= QK_QOS_MAX_SESSIONS) {
        QOSTBL_LOG(0x10, "qkqostable: Invalid session_id %u\n", session);
        return 2;
    }
    uint32_t T = session == 0 ? qk_qos_get_lookup_tbl_id() : qk_qos_session[session].table_id;
    qk_qos_port_row_t *row = nullptr;
    dp_pinst **slot = nullptr;
    if (!use_ok(p.use_flags) || p.target_kind != 0) {
        QOSTBL_LOG(0x10, "qkqostable :: Invalid use_flags %u\n", p.use_flags);
    } else if (!(row = qk_qos_row(T, p.target))) {
        QOSTBL_LOG(0x10, "qkqostable :: Null entry \n");
    } else if (!*(slot = use_slot(row, p.use_flags))) {
        QOSTBL_LOG(0x10, "qkqostable :: Calling free NULL PINST%u\n", p.use_flags);
        slot = nullptr;
    }
    if (!slot) {
        QOSTBL_LOG(0x01, "%s del_fail\n", __func__);
        return 1;
    }
    qk_port_entry_t *port = qk_get_ltl_port_entry_valid(p.target);
    if (!port)
        QOSTBL_LOG(0x10, "qkqostable :: Null port:: probably deleted\n");
    else if ((p.use_flags == QK_QOS_USE_IN && !row->inq) || (p.use_flags == QK_QOS_USE_INGRESS_Q && !row->in))
        __atomic_fetch_and(&port->stage_mask, ~(1ull << QK_STAGE_INGRESS_QOS), __ATOMIC_RELEASE);
    else if ((p.use_flags == QK_QOS_USE_OUT && !row->outq) || (p.use_flags == QK_QOS_USE_EGRESS_Q && !row->out))
        __atomic_fetch_and(&port->flags, ~(1ull << QK_STAGE_EGRESS_QOS), __ATOMIC_RELEASE);
    qk_write_lock(&qk_qos_config_lock);
    dp_pinst *old = *slot;
    *slot = nullptr;
    qk_write_unlock(&qk_qos_config_lock);
    QOSTBL_LOG(0x10, "qkqostable :: Calling free %u\n", p.use_flags);
    if (p.use_flags == QK_QOS_USE_EGRESS_Q)
        qk_qos_dealloc_queue_from_pinst(p.target, old->policy_id, T);
    free_dp_pinst(old);
    return 0;
}

uint32_t qk_add_pmapname_lpolicyid_entry(qk_pmap_name_node_t *node, qklist_header *list)
{
    QOSTBL_LOG(0x10, "%s:%d add pmap name and lpolcyid pair, name %s, lpolicylid %d\n", __func__, 1, node->pmap_name,
               node->pmap_id);
    if (qk_get_pmap_id_node(node->pmap_name, 0, node->pmap_type, list))
        return 1;
    QOSTBL_LOG(0x10, "%s:%d node doesn't exist for pmap name %s, add it\n", __func__, 2, node->pmap_name);
    if (!qk_list_enqueue_default(list, &node->elem, node)) {
        QOSTBL_LOG(0x10, "%s:%d requeue to glist failed for pmap %s\n", __func__, 4, node->pmap_name);
        return 0;
    }
    QOSTBL_LOG(0x10, "%s:%d requeue to glist SUCCESS for pmap %s\n", __func__, 3, node->pmap_name);
    return 1;
}

void qk_clear_pmap_name_lpolicyd_list(qklist_header *list)
{
    while (qklist_element *e = list->head) {
        auto *n = static_cast<qk_pmap_name_node_t *>(e->data);
        qk_list_remove_element(list, e);
        qos_free(&n);
    }
}

void qk_qos_cleanup(void)
{
    QOSTBL_LOG(0x10, "%s\n", __func__);
    for (uint32_t s = 0; s < QK_QOS_MAX_SESSIONS; s++)
        qk_qos_abort(s);
    // Each row's instances are taken under the lock and freed after it:
    // nothing reaches them once the lock is released.
    for (uint32_t ltl = 0; ltl < QK_QOS_LTLS; ltl++) {
        qk_port_entry_t *port = qk_get_ltl_port_entry_valid(ltl);
        for (uint32_t t = 0; t < QK_QOS_MAX_TABLES; t++) {
            qk_qos_port_row_t *row = qk_qos_row(t, ltl);
            if (!row)
                continue;
            dp_pinst *taken[4];
            uint32_t n = 0;
            qk_write_lock(&qk_qos_config_lock);
            if (port && t == 0) {
                __atomic_fetch_and(&port->stage_mask, ~(1ull << QK_STAGE_INGRESS_QOS), __ATOMIC_RELEASE);
                __atomic_fetch_and(&port->flags, ~(1ull << QK_STAGE_EGRESS_QOS), __ATOMIC_RELEASE);
            }
            for (dp_pinst **slot : {&row->in, &row->out, &row->inq, &row->outq}) {
                if (*slot)
                    taken[n++] = *slot;
                *slot = nullptr;
            }
            qk_write_unlock(&qk_qos_config_lock);
            for (uint32_t i = 0; i < n; i++)
                free_dp_pinst(taken[i]);
        }
    }
    for (auto &e : qk_qos_policy_config_table) {
        qos_free(&e.body);
        e.len = 0;
    }
    for (auto &node : qk_qos_pnode_table)
        qos_free(&node);
    qk_clear_pmap_name_lpolicyd_list(&qk_pmap_name_lpolicyid_list);
}
