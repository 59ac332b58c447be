// The supervisor's flow records: the record list, the parse of a record
// object (five nodes: name, master, template, flow definition, build), the
// decode of a record into the monitors that name it and their install, and
// the removal of a record from its monitors.
#include <cstring>

#include "agents/netflow/qk_nf_agent.h"
#include "agents/netflow/qk_nf_show.h"

qklist_header qk_nf_dpa_flow_rec_list;

namespace {

bool rec_list_made;

// The length of the first data record (type 5) of a node wrapper.
int find_data_tlv(const void *tlv, uint32_t length, uint32_t *out)
{
    if (!tlv) {
        QK_NF_DBG("%s:Null arg", "qk_nf_flow_tlv_array_find_tlv");
        return 1;
    }
    const auto *p = static_cast<const uint8_t *>(tlv);
    if (length < 4)
        return 1;
    uint32_t count = (uint32_t)p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3];
    uint64_t at = 4;
    for (uint32_t i = 0; i < count; i++) {
        if (at + 4 > length)
            return 1;
        uint16_t type = (uint16_t)(p[at] << 8 | p[at + 1]), n = (uint16_t)(p[at + 2] << 8 | p[at + 3]);
        if (type == 5) {
            *out = n;
            return 0;
        }
        at += 4ull + n;
    }
    *out = 0;
    return 0;
}

// Node k decoded into a zeroed heap block of the structure's size: the
// block, or null (logged) when it is absent or does not decode; bad is set
// for a node that does not decode or lies beyond the data.
template <class S>
S *decode_node(const qk_nf_flow_mon_nodes_t *w, uint32_t k, int (*to_struct)(S **, const void *, int, int),
               bool *bad)
{
    const void *node = nullptr;
    uint32_t size = 0;
    int rc = qk_nf_flow_mon_nodes_get_node(w, k, &node, &size);
    if (rc) {
        if (rc != TLVU_ERR_NOT_FOUND)
            *bad = true;
        return nullptr;
    }
    auto *s = static_cast<S *>(qk_nf_heap_alloc("qk_nf_node_decode", QK_NF_MEM_CFG, sizeof(S)));
    if (!s) {
        *bad = true;
        return nullptr;
    }
    S *p = s;
    if (to_struct(&p, node, (int)size, TLVU_DECODE_IN_PLACE) != 0) {
        qk_nf_heap_free("qk_nf_node_decode", QK_NF_MEM_CFG, s);
        *bad = true;
        return nullptr;
    }
    return s;
}

int flow_rec_create(qk_nf_dpa_flow_rec **out, const char *name)
{
    if (qk_nf_dpa_flow_rec_list.count >= QK_NF_MAX_FLOW_RECS) {
        QK_NF_ERR("%s: Error: Flow Rec list full", "qk_nf_flow_rec_create");
        return -1;
    }
    auto *r = static_cast<qk_nf_dpa_flow_rec *>(
        qk_nf_heap_alloc("qk_nf_flow_rec_create", QK_NF_MEM_CFG, sizeof(qk_nf_dpa_flow_rec)));
    if (!r) {
        QK_NF_ERR("%s: Error: alloc failed", "qk_nf_flow_rec_create");
        return -1;
    }
    memcpy(r->name, name, strnlen(name, QK_NF_NAME_LEN - 1));
    if (!qk_nf_dpa_flow_rec_list.action->enqueue(&qk_nf_dpa_flow_rec_list, &r->link, r)) {
        qk_nf_heap_free("qk_nf_flow_rec_create", QK_NF_MEM_CFG, r);
        return -1;
    }
    QK_NF_DBG("list count = %d", (int)qk_nf_dpa_flow_rec_list.count);
    *out = r;
    return 0;
}

void flow_rec_free(qk_nf_dpa_flow_rec *r)
{
    qk_nf_flow_rec_cleanup(r);
    if (r->link.list)
        qk_nf_dpa_flow_rec_list.action->remove(&qk_nf_dpa_flow_rec_list, &r->link, r);
    qk_nf_heap_free("qk_nf_flow_rec_free", QK_NF_MEM_CFG, r);
}

}  // namespace

int qk_nf_dpa_flow_rec_init(void)
{
    if (rec_list_made)
        return 0;
    if (!qk_list_create(&qk_nf_dpa_flow_rec_list, QK_NF_MAX_FLOW_RECS, "QK NF DPA Flow Record List", 0))
        return 1;
    rec_list_made = true;
    return 0;
}

void qk_nf_dpa_flow_rec_exit(void)
{
    if (!rec_list_made)
        return;
    qk_nf_flow_rec_free_all();
    qk_list_destroy(&qk_nf_dpa_flow_rec_list);
    rec_list_made = false;
}

void qk_nf_flow_rec_free_all(void)
{
    for (qklist_element *e = qk_nf_dpa_flow_rec_list.head, *next; e; e = next) {
        next = e->next;
        auto *r = static_cast<qk_nf_dpa_flow_rec *>(e->data);
        QK_NF_DBG("Deleting record %s", r->name);
        qk_nf_del_flow_rec_from_mon(r);
        flow_rec_free(r);
    }
}

int qk_nf_flow_rec_lookup(qk_nf_dpa_flow_rec **out, const char *name)
{
    if (!out || !name)
        return 3;
    for (qklist_element *e = qk_nf_dpa_flow_rec_list.head; e; e = e->next) {
        auto *r = static_cast<qk_nf_dpa_flow_rec *>(e->data);
        if (strncmp(r->name, name, QK_NF_NAME_LEN) == 0) {
            *out = r;
            return 0;
        }
    }
    *out = nullptr;
    QK_NF_DBG("Flow Record %s not found", name);
    return 9;
}

void qk_nf_flow_rec_cleanup(qk_nf_dpa_flow_rec *r)
{
    if (r && r->rec_from_cpm) {
        tlvu_free(r->rec_from_cpm);
        r->rec_from_cpm = nullptr;
    }
}

int qk_parse_nf_flow_rec_cfg(const void *tlv, uint32_t length)
{
    QK_NF_DBG("%s:[E] , tlv size is %d, tlv_len is %d", __func__, (int)length, (int)length);
    uint32_t data_len = 0;
    if (find_data_tlv(tlv, length, &data_len) != 0 || data_len == 0) {
        QK_NF_ERR("Error finding Rec tlv type ..TLV_DATA, err 0x%x, len %d", 1, (int)data_len);
        return -1;
    }
    qk_nf_flow_mon_nodes_t *w = nullptr;
    if (int rc = qk_nf_flow_mon_nodes_from_tlv(tlv, (int)length, &w); rc != 0 || !w) {
        QK_NF_ERR("Error converting NF flow rec TLV to Struct, err 0x%x", rc);
        return -1;
    }
    QK_NF_DBG("Rec data size len = %d, alloced %d bytes for DeTLV", (int)data_len, (int)(24 + data_len));
    QK_NF_DBG("FLOW REC DATA FROM CPM:");
    QK_NF_DBG("size %d nodes %d flags 0x%x", (int)w->data_size, (int)w->num_nodes, (int)w->flags);
    QK_NF_DBG("node sizes %d %d %d %d %d %d %d", w->node_sz[0], w->node_sz[1], w->node_sz[2], w->node_sz[3],
              w->node_sz[4], w->node_sz[5], w->node_sz[6]);
    if (w->num_nodes != 5)
        QK_NF_INTERNAL_ERR("DPANF_INTERNAL_ERR %s:Number of Nodes is not 5. Check what changed", __func__);
    // Every node the count names must lie inside the data that arrived.
    uint64_t sum = 0;
    for (uint32_t k = 0; k < w->num_nodes && k < QK_NF_FLOW_MON_MAX_NODES; k++)
        sum += w->node_sz[k];
    if (sum > w->data_len) {
        QK_NF_INTERNAL_ERR("DPANF_INTERNAL_ERR %s:node sizes (%d bytes) beyond the %d bytes of data", __func__, (int)sum,
                  (int)w->data_len);
        tlvu_free(w);
        return -1;
    }
    bool bad = false;
    qk_nf_fnf_policy_t *pol = decode_node(w, 0, qk_nf_fnf_policy_to_struct, &bad);
    if (!pol) {
        if (bad)
            QK_NF_INTERNAL_ERR("DPANF_INTERNAL_ERR %s:UnTLVising of qk_nf_fnf_policy_t failed", __func__);
        else
            QK_NF_INTERNAL_ERR("DPANF_INTERNAL_ERR %s:No Policy(Record Name) from CPM. Returning", __func__);
        tlvu_free(w);
        return -1;
    }
    char name[QK_NF_NAME_LEN] = {};
    memcpy(name, pol->name1, QK_NF_NAME_LEN - 1);
    qk_nf_heap_free(__func__, QK_NF_MEM_CFG, pol);
    QK_NF_DBG("Flow Record: %s", name);
    QK_NF_DBG("Search if Record %s is present", name);
    qk_nf_dpa_flow_rec *r = nullptr;
    int rc = qk_nf_flow_rec_lookup(&r, name);
    if (rc == 9) {
        if (flow_rec_create(&r, name) != 0) {
            QK_NF_INTERNAL_ERR("DPANF_INTERNAL_ERR %s:Failed to create the Flow Record", __func__);
            tlvu_free(w);
            return -1;
        }
        QK_NF_DBG("New Flow Record %s created", name);
    } else if (rc != 0) {
        QK_NF_INTERNAL_ERR("DPANF_INTERNAL_ERR %s:flow_rec lookup failed for %s", __func__, name);
        tlvu_free(w);
        return rc;
    } else {
        QK_NF_DBG("Flow rec %s is already created. Something changed", name);
        QK_NF_DBG("Delete the Monitors affected");
        qk_nf_del_flow_rec_from_mon(r);
        QK_NF_DBG("Cleanup the Old Flow Record");
        qk_nf_flow_rec_cleanup(r);
        QK_NF_DBG("Update Flow Record with new config");
    }
    r->rec_from_cpm = w;
    QK_NF_DBG("Updating Monitors with the new flow record");
    qk_nf_add_flow_rec_on_mon(r);
    QK_NF_DBG("%s:[X]", __func__);
    return 0;
}

int qk_nf_update_flow_rec_on_mon(qk_nf_dpa_flow_rec *r, qk_nf_dpa_mon *m)
{
    QK_NF_DBG("Copying flow info from flow_rec->rec_from_cpm to monitor");
    if (!r || !r->rec_from_cpm) {
        QK_NF_ERR("No rec_from_cpm");
        return -1;
    }
    const qk_nf_flow_mon_nodes_t *w = r->rec_from_cpm;
    QK_NF_DBG("node sizes %d %d %d %d %d", w->node_sz[0], w->node_sz[1], w->node_sz[2], w->node_sz[3],
              w->node_sz[4]);
    bool bad = false;
    m->master = decode_node(w, 1, qk_nf_flow_def_master_to_struct, &bad);
    if (bad) {
        QK_NF_INTERNAL_ERR("DPANF_INTERNAL_ERR %s:UnTLVising of flow_def_master_st failed", __func__);
        return -1;
    }
    if (!m->master)
        QK_NF_INTERNAL_ERR("DPANF_INTERNAL_ERR %s:No Flow Def Master from CPM", __func__);
    qk_nf_flow_def_master_print(m->master);
    m->templ = decode_node(w, 2, qk_nf_flow_def_template_to_struct, &bad);
    if (bad) {
        QK_NF_INTERNAL_ERR("DPANF_INTERNAL_ERR %s:UnTLVising of flow_def_template_st failed", __func__);
        return -1;
    }
    if (!m->templ)
        QK_NF_INTERNAL_ERR("DPANF_INTERNAL_ERR %s:No Flow Def Template from CPM", __func__);
    qk_nf_flow_def_template_print(m->templ);
    m->flow_def = decode_node(w, 3, qk_nf_flow_def_to_struct, &bad);
    if (bad) {
        QK_NF_INTERNAL_ERR("DPANF_INTERNAL_ERR %s:UnTLVising of flow_def failed", __func__);
        return -1;
    }
    if (!m->flow_def)
        QK_NF_INTERNAL_ERR("DPANF_INTERNAL_ERR %s:No Flow Def from CPM", __func__);
    qk_nf_flow_def_print(m->flow_def);
    m->build = decode_node(w, 4, qk_nf_fnf_build_to_struct, &bad);
    if (bad) {
        QK_NF_INTERNAL_ERR("DPANF_INTERNAL_ERR %s:UnTLVising of FNF Build failed", __func__);
        return -1;
    }
    if (!m->build)
        QK_NF_INTERNAL_ERR("DPANF_INTERNAL_ERR %s:No FNF Build from CPM", __func__);
    qk_nf_mon_sync_client(m);
    QK_NF_DBG("Done");
    return 0;
}

int qk_nf_mon_finish_flow_rec(qk_nf_dpa_mon *m, bool record_arrived)
{
    if (!m->master || !m->flow_def) {
        QK_NF_DBG("Monitor %s: the record lacks its master or flow definition", m->name);
        return 0;
    }
    if (qk_nf_flow_def_master_fdef_list_init(m->master) != 0) {
        if (record_arrived)
            QK_NF_INTERNAL_ERR("DPANF_INTERNAL_ERR %s:Master(%s) failed to create - Failed to init. lists",
                               "qk_nf_add_flow_rec_on_mon", m->name);
        else
            QK_NF_INTERNAL_ERR("DPANF_INTERNAL_ERR %s:Master(%s) Failed to init. lists", "qk_parse_nf_mon_cfg",
                               m->name);
        qk_nf_flow_def_master_fdef_list_destroy(m->master);
        return 1;
    }
    m->flow_def->master = m->master;
    flow_def_lock(m->flow_def);
    QK_NF_DBG("Flow def refcount = %d", (int)m->flow_def->users);
    if (m->flags & MON_CACHE_SHOW_CREATED) {
        QK_NF_DBG("cache_show is already created for Monitor %s", m->name);
    } else {
        QK_NF_DBG("Creating cache_show for Monitor %s", m->name);
        if (qk_nf_mon_create_cache_show(m) != 0) {
            QK_NF_INTERNAL_ERR("DPANF_INTERNAL_ERR %s:qk_nf_mon_create_cache_show failed", __func__);
            return -1;
        }
    }
    return 0;
}

int qk_nf_add_flow_rec_on_mon(qk_nf_dpa_flow_rec *r)
{
    if (!is_flow_record_valid(r)) {
        QK_NF_INTERNAL_ERR("DPANF_INTERNAL_ERR %s:Flow Record not valid. Returning", __func__);
        return -1;
    }
    for (qklist_element *e = qk_nf_dpa_mon_list[0].head; e; e = e->next) {
        auto *m = static_cast<qk_nf_dpa_mon *>(e->data);
        if (!m->flow_mon)
            continue;
        QK_NF_DBG("Monitor %s has flow_rec %s", m->name, (const char *)m->flow_mon->flow_def_master_name);
        if (strncmp((const char *)m->flow_mon->flow_def_master_name, r->name, QK_NF_NAME_LEN) != 0)
            continue;
        QK_NF_DBG("Configuring Record %s on Monitor %s", r->name, m->name);
        if (qk_nf_update_flow_rec_on_mon(r, m) != 0)
            return -1;
        int rc = qk_nf_mon_finish_flow_rec(m, true);
        if (rc == 1)
            continue;
        if (rc != 0)
            return -1;
        QK_NF_DBG("mon %p monitor->template_id  %d", (void *)m, (int)m->template_id);
        if (is_monitor_valid(m) && !(m->flags & MON_SENT_TO_DP) && qk_nf_mon_has_refs(m)) {
            QK_NF_DBG("Flow Record present in Monitor %s.Sending to DP ", m->name);
            if (qk_nf_update_monitor_on_dp(m, 0) != 0) {
                QK_NF_INTERNAL_ERR("DPANF_INTERNAL_ERR %s:Failed to send Monitor %s on DP.", __func__, m->name);
                return -1;
            }
            m->flags |= MON_SENT_TO_DP;
        } else {
            QK_NF_DBG("Flow Record not present/No Intfs on Monitor/Already sent to DP. Not sending to DP ");
        }
        for (char *n : m->exp_name) {
            if (!n)
                continue;
            flow_exp *x = nullptr;
            if (flow_exp_lookup(&x, 0, n, 0) != 0 || !x) {
                QK_NF_DBG("Forward Referenced Exporter %s", n);
                continue;
            }
            QK_NF_DBG("Exporter %s found. Activating Exporter", n);
            qk_nf_mon_activate_exp(m, n, 0);
        }
    }
    QK_NF_DBG("%s:[X]", __func__);
    return 0;
}

int qk_nf_del_flow_rec_from_mon(qk_nf_dpa_flow_rec *r)
{
    for (qklist_element *e = qk_nf_dpa_mon_list[0].head; e; e = e->next) {
        auto *m = static_cast<qk_nf_dpa_mon *>(e->data);
        if (!m->flow_mon || strncmp((const char *)m->flow_mon->flow_def_master_name, r->name, QK_NF_NAME_LEN) != 0)
            continue;
        QK_NF_DBG("Deleting Record %s from Monitor %s", r->name, m->name);
        if (m->flags & MON_SENT_TO_DP) {
            QK_NF_DBG("Deleting Monitor %s from DP.", m->name);
            m->flags |= USER_DELETE;
            if (qk_nf_update_monitor_on_dp(m, 1) != 0) {
                QK_NF_INTERNAL_ERR("DPANF_INTERNAL_ERR %s:Failed to delete Monitor %s from DP.", __func__, m->name);
                continue;
            }
            m->flags &= ~MON_SENT_TO_DP;
        }
        while (m->fnf_exp_list.count) {
            auto *a = static_cast<fnf_mon_exporter_st *>(m->fnf_exp_list.action->dequeue(&m->fnf_exp_list));
            if (!a)
                break;
            QK_NF_DBG("Found Referenced Exporter '%s'.Deactivating it as Record was deleted",
                      a->exp ? a->exp->name : "");
            fnf_mon_remove_exporter(a);
        }
        QK_NF_DBG("Freeing Flow Record from Monitor %s", m->name);
        qk_nf_mon_flow_cleanup(m);
    }
    return 0;
}

int qk_nf_flow_rec_cfg_delete(cdm_oid_t *oid)
{
    if (!oid || oid->type != CDM_OID_TYPE_POLICY || !(oid->flags & CDM_OID_FLAG_STR))
        return 0;
    char name[QK_NF_NAME_LEN] = {};
    if (oid->id.str)
        memcpy(name, oid->id.str, oid->id_len < QK_NF_NAME_LEN ? oid->id_len : QK_NF_NAME_LEN - 1);
    QK_NF_DBG("[E]");
    QK_NF_DBG("Deleting record %s", name);
    qk_nf_dpa_flow_rec *r = nullptr;
    if (qk_nf_flow_rec_lookup(&r, name) != 0 || !r) {
        QK_NF_ERR("Couldn't find record %s", name);
        return -1;
    }
    qk_nf_del_flow_rec_from_mon(r);
    flow_rec_free(r);
    QK_NF_DBG("[X]");
    return 0;
}
